#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CompressionTestSupport.h"
#include "compression/CCompressor.h"
#include "platform/Thread.h"

namespace compression_test {
namespace {

constexpr uint32_t kCapacity = 8192;
constexpr uint8_t kSentinel = 0xA5;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<uint8_t> Inflate(const uint8_t* data, uint32_t length, size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    uLongf outLength = static_cast<uLongf>(out.size());
    EXPECT_EQ(Z_OK, uncompress(out.data(), &outLength, data, length));
    out.resize(outLength);
    return out;
}

class CompressorTest : public CompressionTest {
protected:
    // A compressor initialised with the technique; fails the test when it does not initialise.
    std::unique_ptr<CCompressor> Make(uint32_t technique) {
        auto compressor = std::make_unique<CCompressor>();
        EXPECT_EQ(0, compressor->InitialiseCompressor(technique));
        return compressor;
    }

    // Runs CompressData into a destination of kCapacity bytes (plus one sentinel byte).
    int32_t Compress(CCompressor& compressor, const std::vector<uint8_t>& payload,
                     uint32_t capacity = kCapacity) {
        m_out.assign(kCapacity + 1, kSentinel);
        m_outLength = 77;
        return compressor.CompressData(payload.data(), static_cast<uint32_t>(payload.size()),
                                       m_out.data(), capacity, m_outLength);
    }
    std::string Output() const {
        return std::string(reinterpret_cast<const char*>(m_out.data()), m_outLength);
    }

    std::vector<uint8_t> m_out;
    uint32_t m_outLength = 0;
};

const std::string kCompressData = "CompressData";
const std::string kValidateData = "ValidateData";
const std::string kInitialise = "InitialiseCompressor";

TEST_F(CompressorTest, CopyTechniqueCopiesPayloadUnchanged) {
    auto compressor = Make(CCompressor::kTechniqueNone);
    std::vector<uint8_t> payload = Bytes("0123456789");
    ASSERT_EQ(1, Compress(*compressor, payload));
    EXPECT_EQ(10u, m_outLength);
    EXPECT_EQ(0, std::memcmp(payload.data(), m_out.data(), 10));
    EXPECT_EQ(kSentinel, m_out[10]);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CompressorTest, Base64OfAbcAndOfA) {
    auto compressor = Make(CCompressor::kTechniqueBase64);
    ASSERT_EQ(1, Compress(*compressor, Bytes("abc")));
    EXPECT_EQ("YWJj", Output());
    EXPECT_EQ(kSentinel, m_out[4]) << "no terminating zero after the text";
    ASSERT_EQ(1, Compress(*compressor, Bytes("a")));
    EXPECT_EQ("YQ==", Output());
    EXPECT_EQ(4u, m_outLength);
}

TEST_F(CompressorTest, ZeroLengthPayloadGivesEmptyBodyForCopyAndBase64) {
    for (uint32_t technique : {CCompressor::kTechniqueNone, CCompressor::kTechniqueBase64}) {
        auto compressor = Make(technique);
        uint8_t source = 'x';
        m_out.assign(4, kSentinel);
        uint32_t outLength = 77;
        EXPECT_EQ(1, compressor->CompressData(&source, 0, m_out.data(), 0, outLength)) << technique;
        EXPECT_EQ(0u, outLength);
        EXPECT_EQ(kSentinel, m_out[0]);
    }
    EXPECT_TRUE(Lines().empty());
}

// The body must fit the capacity the caller gives; a body one byte too long is refused whole.
TEST_F(CompressorTest, BodyLongerThanCapacityFailsWith9928AndOutputLengthZero) {
    struct Case {
        uint32_t technique;
        size_t payloadLength;
        uint32_t capacity;
        int32_t expected;
    };
    const Case cases[] = {
        {CCompressor::kTechniqueNone, 10, 10, 1},
        {CCompressor::kTechniqueNone, 10, 9, 0},
        {CCompressor::kTechniqueNone, 1, 0, 0},
        {CCompressor::kTechniqueBase64, 3, 4, 1},
        {CCompressor::kTechniqueBase64, 3, 3, 0},
        {CCompressor::kTechniqueBase64, 6144, kCapacity, 1},  // exactly 8192 characters
        {CCompressor::kTechniqueBase64, 6145, kCapacity, 0},  // 8196 characters
    };
    size_t failures = 0;
    for (const Case& c : cases) {
        auto compressor = Make(c.technique);
        std::vector<uint8_t> payload(c.payloadLength, 'q');
        EXPECT_EQ(c.expected, Compress(*compressor, payload, c.capacity))
            << c.technique << " " << c.payloadLength << " " << c.capacity;
        if (c.expected == 0) {
            EXPECT_EQ(0u, m_outLength);
            ++failures;
        }
    }
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(failures, lines.size());
    for (const std::string& line : lines) {
        EXPECT_EQ(Line(-9928, "CCompressor", kCompressData, -499, ""), line);
    }
}

TEST_F(CompressorTest, PayloadOf8192PassesAnd8193FailsValidationForEveryTechnique) {
    for (uint32_t technique : {CCompressor::kTechniqueNone, CCompressor::kTechniqueLibrary,
                               CCompressor::kTechniqueBase64}) {
        auto compressor = Make(technique);
        std::vector<uint8_t> largest(8192, 0);  // compresses well, so technique 2 fits too
        uint8_t destination[1];
        uint32_t outLength = 0;
        EXPECT_EQ(1, compressor->ValidateData(largest.data(), 8192, destination, outLength));
        if (technique != CCompressor::kTechniqueBase64) {
            EXPECT_EQ(1, Compress(*compressor, largest)) << technique;
        }
        std::vector<uint8_t> tooLarge(8193, 0);
        EXPECT_EQ(0, Compress(*compressor, tooLarge)) << technique;
        EXPECT_EQ(0u, m_outLength);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back(
            Line(-10000, "CCompressor", kValidateData, -499, "Source Buffer too large"));
        expected.push_back(Line(-9929, "CCompressor", kCompressData, -499, ""));
    }
    EXPECT_EQ(expected, Lines());
}

TEST_F(CompressorTest, NullPointersAreRefusedWithTheirLines) {
    auto compressor = Make(CCompressor::kTechniqueNone);
    uint8_t source[4] = {1, 2, 3, 4};
    uint8_t destination[8] = {};
    uint32_t outLength = 77;
    EXPECT_EQ(0, compressor->CompressData(source, 4, nullptr, 8, outLength));
    EXPECT_EQ(0, compressor->CompressData(nullptr, 4, destination, 8, outLength));
    EXPECT_EQ(77u, outLength) << "refusals before the technique runs leave the length alone";
    EXPECT_EQ(0, compressor->ValidateData(nullptr, 4, destination, outLength));
    EXPECT_EQ(0, compressor->ValidateData(source, 4, nullptr, outLength));
    // The length is checked first.
    EXPECT_EQ(0, compressor->ValidateData(nullptr, 8193, nullptr, outLength));
    EXPECT_EQ((std::vector<std::string>{
                  Line(-9950, "CCompressor", kCompressData, -499, "Compressed Data pointer null"),
                  Line(-9950, "CCompressor", kCompressData, -499, "Source data pointer null."),
                  Line(-9950, "CCompressor", kValidateData, -499, "Source pointer null"),
                  Line(-9950, "CCompressor", kValidateData, -499, "Destination pointer null"),
                  Line(-10000, "CCompressor", kValidateData, -499, "Source Buffer too large"),
              }),
              Lines());
}

TEST_F(CompressorTest, UnknownTechniqueFailsInitialisationAndEveryCompression) {
    for (uint32_t technique : {1u, 4u, 0xFFFFFFFFu}) {
        CCompressor compressor;
        EXPECT_EQ(-1, compressor.InitialiseCompressor(technique)) << technique;
        std::vector<uint8_t> payload = Bytes("abc");
        EXPECT_EQ(0, Compress(compressor, payload));
    }
    CCompressor neverInitialised;
    EXPECT_EQ(0, Compress(neverInitialised, Bytes("abc")));

    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back(Line(-9931, "CCompressor", kInitialise, -499, "Invalid compression."));
        expected.push_back(Line(-9930, "CCompressor", kCompressData, -499, ""));
    }
    expected.push_back(Line(-9930, "CCompressor", kCompressData, -499, ""));
    EXPECT_EQ(expected, Lines());
}

TEST_F(CompressorTest, LibraryTechniqueWritesOneZlibStreamThatInflatesToThePayload) {
    auto compressor = Make(CCompressor::kTechniqueLibrary);
    // The same instance serves payload after payload; each body stands alone.
    const std::vector<std::vector<uint8_t>> payloads = {
        Bytes("order 4711 filled at 101.25; order 4712 filled at 101.25; order 4713 open"),
        RandomBytes(5161),
        std::vector<uint8_t>(8192, 'z'),
        {},
    };
    for (const auto& payload : payloads) {
        m_out.assign(kCapacity + 1, kSentinel);
        const uint8_t none = 0;  // a valid source pointer for the empty payload
        ASSERT_EQ(1, compressor->CompressData(payload.empty() ? &none : payload.data(),
                                              static_cast<uint32_t>(payload.size()), m_out.data(),
                                              kCapacity, m_outLength))
            << payload.size();
        ASSERT_GE(m_outLength, 2u);
        // RFC 1950 header: deflate method, check bits over the first two bytes.
        EXPECT_EQ(8, m_out[0] & 0x0F);
        EXPECT_EQ(0, (m_out[0] * 256 + m_out[1]) % 31);
        EXPECT_EQ(payload, Inflate(m_out.data(), m_outLength, payload.size()));
        EXPECT_EQ(kSentinel, m_out[m_outLength]);
    }
    EXPECT_LT(m_outLength, 20u) << "the empty payload gives only the stream's frame";
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CompressorTest, LibraryOutputLargerThanCapacityFailsWith9928) {
    auto compressor = Make(CCompressor::kTechniqueLibrary);
    // Random bytes do not shrink; the stream's frame makes the body longer than 8192.
    EXPECT_EQ(0, Compress(*compressor, RandomBytes(8192)));
    EXPECT_EQ(0u, m_outLength);
    std::vector<uint8_t> payload = Bytes("still works afterwards");
    ASSERT_EQ(1, Compress(*compressor, payload));
    EXPECT_EQ(payload, Inflate(m_out.data(), m_outLength, payload.size()));
    EXPECT_EQ((std::vector<std::string>{Line(-9928, "CCompressor", kCompressData, -499, "")}),
              Lines());
}

// Two threads sharing one compressor: its lock keeps the library instance to one payload at a time.
struct SharedCompressorJob {
    CCompressor* pCompressor = nullptr;
    std::vector<uint8_t> payload;
    int nGood = 0;
};

int CompressRepeatedly(void* parameter) {
    auto* job = static_cast<SharedCompressorJob*>(parameter);
    std::vector<uint8_t> out(kCapacity);
    for (int i = 0; i < 200; ++i) {
        uint32_t outLength = 0;
        if (job->pCompressor->CompressData(job->payload.data(),
                                           static_cast<uint32_t>(job->payload.size()), out.data(),
                                           kCapacity, outLength) != 1) {
            continue;
        }
        std::vector<uint8_t> back(job->payload.size());
        uLongf backLength = static_cast<uLongf>(back.size());
        if (uncompress(back.data(), &backLength, out.data(), outLength) == Z_OK &&
            back == job->payload) {
            ++job->nGood;
        }
    }
    return 0;
}

TEST_F(CompressorTest, CompressorSharedByTwoThreadsGivesEachThreadItsOwnStream) {
    auto compressor = Make(CCompressor::kTechniqueLibrary);
    SharedCompressorJob first{compressor.get(), RandomBytes(3000, 1)};
    SharedCompressorJob second{compressor.get(), std::vector<uint8_t>(5000, 'k')};
    auto one = keelway::platform::Thread::Start(CompressRepeatedly, &first, 0);
    auto two = keelway::platform::Thread::Start(CompressRepeatedly, &second, 0);
    ASSERT_TRUE(one && two);
    one->Join();
    two->Join();
    EXPECT_EQ(200, first.nGood);
    EXPECT_EQ(200, second.nGood);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CompressorTest, LibraryInstanceAndBufferAreMadeOnceAndReleasedAtDestruction) {
    CFaultingLibrary library;
    CCompressionLibrary::SetLibrary(&library);
    {
        auto compressor = Make(CCompressor::kTechniqueLibrary);
        EXPECT_EQ(1, library.nInitialise);
        EXPECT_EQ(1, library.nCreate);
        EXPECT_EQ(1, library.nAlloc);
        EXPECT_EQ(8192u, library.nLastAllocSize);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(1, Compress(*compressor, Bytes("abcabcabc")));
        ASSERT_EQ(0, Compress(*compressor, RandomBytes(8192)));  // too long, still released
        EXPECT_EQ(1, library.nCreate);
        EXPECT_EQ(4, library.nCompress);
        EXPECT_EQ(4, library.nFree) << "each output is released before the next payload";
    }
    EXPECT_EQ(5, library.nFree) << "the input buffer is released at destruction";
    EXPECT_EQ(1, library.nDestroy);
    EXPECT_EQ(1, library.nShutdown);

    // Copy and Base64 never touch the library.
    { auto compressor = Make(CCompressor::kTechniqueBase64); }
    { auto compressor = Make(CCompressor::kTechniqueNone); }
    EXPECT_EQ(1, library.nInitialise);
    EXPECT_EQ(1, library.nShutdown);
}

TEST_F(CompressorTest, FailedCompressLogsLibraryResultCodeAndDescription) {
    CFaultingLibrary library;
    library.nCompressResult = CCompressionLibrary::kResultOutOfMemory;
    library.bHandBackOutputOnFailure = true;
    CCompressionLibrary::SetLibrary(&library);
    auto compressor = Make(CCompressor::kTechniqueLibrary);
    EXPECT_EQ(0, Compress(*compressor, Bytes("abc")));
    EXPECT_EQ(0u, m_outLength);
    EXPECT_EQ(1, library.nDescribe);
    EXPECT_EQ(1, library.nFree) << "an output handed back with a failure is released too";

    library.nCompressResult = -3;  // a code the library does not know, widened with sign
    library.bHandBackOutputOnFailure = false;
    EXPECT_EQ(0, Compress(*compressor, Bytes("abc")));
    EXPECT_EQ((std::vector<std::string>{
                  Line(-9927, "CCompressor", kCompressData, -499,
                       "Not enough memory to compress the data.", 4),
                  Line(-9927, "CCompressor", kCompressData, -499,
                       "Unknown compression library result code -3.", 0xFFFFFFFDu),
              }),
              Lines());
}

TEST_F(CompressorTest, LibraryInstanceOrBufferMissingFailsInitialisation) {
    CFaultingLibrary library;
    CCompressionLibrary::SetLibrary(&library);
    library.bFailCreate = true;
    {
        CCompressor compressor;
        EXPECT_EQ(-1, compressor.InitialiseCompressor(CCompressor::kTechniqueLibrary));
        EXPECT_EQ(0, Compress(compressor, Bytes("abc")));
    }
    library.bFailCreate = false;
    library.bFailAlloc = true;
    {
        CCompressor compressor;
        EXPECT_EQ(-1, compressor.InitialiseCompressor(CCompressor::kTechniqueLibrary));
    }
    EXPECT_EQ(2, library.nInitialise);
    EXPECT_EQ(2, library.nShutdown);
    EXPECT_EQ(1, library.nDestroy) << "the instance of the second attempt is destroyed";
    EXPECT_EQ((std::vector<std::string>{
                  Line(-9950, "CCompressor", kInitialise, -499, ""),
                  Line(-9930, "CCompressor", kCompressData, -499, ""),
                  Line(-9950, "CCompressor", kInitialise, -499,
                       "Error Allcating memory using XzAlloc(CompDecompBuffer)."),
              }),
              Lines());
}

TEST_F(CompressorTest, WithoutUtilityManagerEveryOperationFailsSilently) {
    auto compressor = Make(CCompressor::kTechniqueNone);
    CUtilityManager* manager = g_pcUtilityManager;
    g_pcUtilityManager = nullptr;
    CCompressor other;
    EXPECT_EQ(-1, other.InitialiseCompressor(CCompressor::kTechniqueNone));
    EXPECT_EQ(-1, other.InitialiseCompressor(7));
    EXPECT_EQ(0, Compress(*compressor, Bytes("abc")));
    uint32_t outLength = 0;
    EXPECT_EQ(0, compressor->ValidateData(nullptr, 9000, nullptr, outLength));
    g_pcUtilityManager = manager;
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace compression_test
