// The simulator's own parts that its verdict rests on: the records it hands the library, and
// the decoding of delivered bodies.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "tools/keelway-host/CBodyDecoder.h"
#include "tools/keelway-host/CHostOptions.h"
#include "tools/keelway-host/CPayloadSource.h"
#include "tools/keelway-host/CRecordBuilder.h"

namespace {

using keelway::host::CBodyDecoder;
using keelway::host::CHostOptions;
using keelway::host::CPayloadSource;
using keelway::host::CRecordBuilder;

template <typename T>
T At(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof(T));
    return value;
}

std::string Text(const void* record, size_t offset, size_t size) {
    const char* field = static_cast<const char*>(record) + offset;
    return std::string(field, strnlen(field, size));
}

TEST(HostRecordsTest, RecordsCarryTheirFieldsAtTheContractOffsets) {
    CHostOptions options;
    options.m_vInstances = {{7, ".\\private$\\rec7", 1, "Recovery 7"},
                            {9, "DIRECT=TCP:10.0.0.5\\private$\\rec9", 0, "Recovery 9"}};
    options.m_nSendThreadCount = 3;
    options.m_nCompressionTechnique = 2;
    options.m_strLogFileName = "A25CharacterLogFileName.t";  // exactly 25 characters
    const ChannelInitialisationParameters init = CRecordBuilder::Initialisation(options, 1700000000u);
    EXPECT_EQ(At<int16_t>(&init, 0), 10200);
    EXPECT_EQ(At<uint32_t>(&init, 32), 1700000000u);
    // A path name goes in as its direct format name; a direct format name as it is.
    EXPECT_EQ(Text(&init, 36 + 257, 257), "DIRECT=OS:.\\private$\\rec7");
    EXPECT_EQ(At<int16_t>(&init, 36 + 514), 7);
    EXPECT_EQ(At<int16_t>(&init, 36 + 520), 1);
    EXPECT_EQ(Text(&init, 36 + 522 + 257, 257), "DIRECT=TCP:10.0.0.5\\private$\\rec9");
    EXPECT_EQ(At<int16_t>(&init, 36 + 522 + 514), 9);
    EXPECT_EQ(At<int16_t>(&init, 36 + 522 + 520), 0);
    // Entries beyond the count stay zero.
    EXPECT_EQ(At<int16_t>(&init, 36 + 2 * 522 + 514), 0);
    EXPECT_EQ(At<int32_t>(&init, 2646), 2);
    EXPECT_EQ(At<int16_t>(&init, 2703), 3);
    EXPECT_EQ(At<int16_t>(&init, 2707), 2);
    EXPECT_EQ(Text(&init, 2709, 26), "A25CharacterLogFileName.t");
    EXPECT_EQ(At<char>(&init, 2734), '\0');

    const KeelwayStateMsg state = CRecordBuilder::State(2, 9);
    EXPECT_EQ(At<int16_t>(&state, 0), 10205);
    EXPECT_EQ(At<int16_t>(&state, 32), 2);
    EXPECT_EQ(At<int16_t>(&state, 34), 9);

    const SyncKeelwayMsg entity = CRecordBuilder::SyncEntity({"ABCDE", "Entity ABCDE", 9});
    EXPECT_EQ(At<int16_t>(&entity, 0), 10211);
    EXPECT_EQ(Text(&entity, 32, 6), "ABCDE");
    EXPECT_EQ(At<int16_t>(&entity, 32 + 22), 9);

    // A shorter payload after a longer one leaves no stale bytes behind its length.
    SendToKeelwayMsg send{};
    CRecordBuilder::FillSend(send, 10207, 32767, std::string(100, 'x'), 0);
    CRecordBuilder::FillSend(send, 10209, 9, "abc", 100);
    EXPECT_EQ(At<int16_t>(&send, 0), 10209);
    EXPECT_EQ(Text(&send, 32, 6), "");  // routing code only on the specific route
    EXPECT_EQ(At<int32_t>(&send, 38), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(send.m_byData), 4), std::string("abc\0", 4));
    EXPECT_EQ(send.m_byData[99], 0);
    CRecordBuilder::FillSend(send, 10207, 32767, "abc", 3);
    EXPECT_EQ(Text(&send, 32, 6), "32767");
}

TEST(HostRecordsTest, DecoderRefusesBodiesThatAreNotWhatTheTechniqueMakes) {
    CPayloadSource payloads(1024);
    std::string payload;
    payloads.Payload(1, 10, 5, &payload);
    ASSERT_EQ(payload.size(), 1024u);

    uLongf size = compressBound(payload.size());
    std::string stream(size, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&stream[0]), &size,
                       reinterpret_cast<const Bytef*>(payload.data()), payload.size()), Z_OK);
    stream.resize(size);

    std::string decoded;
    EXPECT_TRUE(CBodyDecoder(2).Decode(stream, &decoded));
    EXPECT_EQ(decoded, payload);
    EXPECT_FALSE(CBodyDecoder(2).Decode(stream.substr(0, stream.size() - 4), &decoded)) << "cut short";
    EXPECT_FALSE(CBodyDecoder(2).Decode(payload, &decoded)) << "not compressed";
    EXPECT_FALSE(CBodyDecoder(2).Decode(stream + "x", &decoded)) << "bytes after the stream";

    EXPECT_TRUE(CBodyDecoder(3).Decode(std::string("YWJj\0", 5), &decoded));
    EXPECT_EQ(decoded, "abc");
    EXPECT_FALSE(CBodyDecoder(3).Decode("YW*j", &decoded));
    EXPECT_FALSE(CBodyDecoder(1).Decode("abc", &decoded)) << "no decoding for technique 1";

    // Generated payloads differ from message to message, even between threads.
    std::string other;
    payloads.Payload(2, 10, 5, &other);
    EXPECT_NE(other, payload);
}

}  // namespace
