#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CompressionTestSupport.h"
#include "compression/CCompressor.h"
#include "compression/CCompressorToThreadMapper.h"

namespace compression_test {
namespace {

const std::string kClass = "CCompressorToThreadMapper";

class MapperTest : public CompressionTest {
protected:
    static std::unique_ptr<CCompressor> NewCompressor() {
        auto compressor = std::make_unique<CCompressor>();
        EXPECT_EQ(0, compressor->InitialiseCompressor(CCompressor::kTechniqueLibrary));
        return compressor;
    }
};

TEST_F(MapperTest, AddedCompressorIsFoundByItsThreadOnly) {
    CCompressorToThreadMapper mapper;
    auto compressor = NewCompressor();
    CCompressor* raw = compressor.get();
    ASSERT_EQ(0, mapper.AddToMapper(812, compressor.release()));

    EXPECT_EQ(raw, mapper.GetMapperInfo(812));
    CCompressor* found = nullptr;
    EXPECT_EQ(1, mapper.GetMapperInfo(812, found));
    EXPECT_EQ(raw, found);

    // Never added: null and 0, and nothing logged.
    EXPECT_EQ(nullptr, mapper.GetMapperInfo(813));
    found = raw;
    EXPECT_EQ(0, mapper.GetMapperInfo(813, found));
    EXPECT_EQ(nullptr, found);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MapperTest, SecondCompressorForSameThreadIsRefusedAndFirstStays) {
    CCompressorToThreadMapper mapper;
    auto first = NewCompressor();
    CCompressor* firstRaw = first.get();
    ASSERT_EQ(0, mapper.AddToMapper(812, first.release()));
    auto second = NewCompressor();
    EXPECT_EQ(-1, mapper.AddToMapper(812, second.get()));  // stays ours, freed by unique_ptr
    EXPECT_EQ(firstRaw, mapper.GetMapperInfo(812));
    EXPECT_EQ((std::vector<std::string>{
                  Line(-9925, kClass, "AddToMapper", -498, "Compressor exists for Thread Id : 812"),
              }),
              Lines());
}

TEST_F(MapperTest, NullCompressorAndThreadZeroAreRefused) {
    CCompressorToThreadMapper mapper;
    auto compressor = NewCompressor();
    EXPECT_EQ(-1, mapper.AddToMapper(812, nullptr));
    EXPECT_EQ(-1, mapper.AddToMapper(0, compressor.get()));
    EXPECT_EQ(-1, mapper.AddToMapper(0, nullptr));  // the null compressor is checked first
    EXPECT_EQ(nullptr, mapper.GetMapperInfo(0));
    CCompressor* found = compressor.get();
    EXPECT_EQ(0, mapper.GetMapperInfo(0, found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(nullptr, mapper.GetMapperInfo(812));
    EXPECT_EQ((std::vector<std::string>{
                  Line(-9950, kClass, "AddToMapper", -498, "Parameter passed null"),
                  Line(-9986, kClass, "AddToMapper", -498, ""),
                  Line(-9950, kClass, "AddToMapper", -498, "Parameter passed null"),
                  Line(-9986, kClass, "GetMapperInfo", -498, ""),
                  Line(-9986, kClass, "GetMapperInfo", -498, ""),
              }),
              Lines());
}

TEST_F(MapperTest, ResetAndDestructionDestroyEveryCompressorHeld) {
    CFaultingLibrary library;
    CCompressionLibrary::SetLibrary(&library);
    {
        CCompressorToThreadMapper mapper;
        for (uint32_t id : {11u, 12u, 13u}) ASSERT_EQ(0, mapper.AddToMapper(id, NewCompressor().release()));
        mapper.ResetMapperList();
        EXPECT_EQ(3, library.nDestroy);
        EXPECT_EQ(3, library.nShutdown);
        for (uint32_t id : {11u, 12u, 13u}) EXPECT_EQ(nullptr, mapper.GetMapperInfo(id));

        // Emptied, it takes compressors again; destruction destroys those too.
        for (uint32_t id : {11u, 14u, 15u}) ASSERT_EQ(0, mapper.AddToMapper(id, NewCompressor().release()));
    }
    EXPECT_EQ(6, library.nDestroy);
    EXPECT_EQ(6, library.nShutdown);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MapperTest, DestructionWithoutUtilityManagerStillDestroysCompressors) {
    CFaultingLibrary library;
    CCompressionLibrary::SetLibrary(&library);
    auto mapper = std::make_unique<CCompressorToThreadMapper>();
    for (uint32_t id : {21u, 22u}) ASSERT_EQ(0, mapper->AddToMapper(id, NewCompressor().release()));

    CUtilityManager* manager = g_pcUtilityManager;
    g_pcUtilityManager = nullptr;
    auto compressor = std::make_unique<CCompressor>();
    EXPECT_EQ(-1, mapper->AddToMapper(23, compressor.get()));
    EXPECT_EQ(nullptr, mapper->GetMapperInfo(21));
    mapper.reset();
    g_pcUtilityManager = manager;

    EXPECT_EQ(2, library.nDestroy);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace compression_test
