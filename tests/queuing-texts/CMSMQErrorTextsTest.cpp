#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "logging/CUtilityManager.h"
#include "queuing/CMSMQErrorTexts.h"
#include "support/TestDirectory.h"

namespace {

const char kUnknown[] = "UnKnown Error.";

// The texts need only a utility manager to exist; it lives in a directory of its own.
class MSMQErrorTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Enter());
        m_manager = std::make_unique<CUtilityManager>();
        g_pcUtilityManager = m_manager.get();
    }
    void TearDown() override {
        g_pcUtilityManager = nullptr;
        m_manager.reset();
        m_temp.Leave();
    }
    std::string Text(uint32_t code) {
        char buffer[256];
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(1, CMSMQErrorTexts::GetMSMQErrorText(static_cast<int32_t>(code), buffer));
        EXPECT_NE(nullptr, std::memchr(buffer, '\0', sizeof(buffer)));
        return buffer;
    }

    keelway_test::TestDirectory m_temp{"texts"};
    std::unique_ptr<CUtilityManager> m_manager;
};

TEST_F(MSMQErrorTextsTest, QuotedTextsAreExact) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0xC00E0001, "0xC00E0001L Generic Error"},
        {0xC00E0003, "0xC00E0003L The queue is not registered in the DS."},
        {0xC00E0006, "0xC00E0006L   An invalid parameter passed to a function."},
        {0xC00E000B, "0xC00E000BL   The Message Queues service is not available."},
        {0xC00E0014, " 0xC00E0014L   Illegal queue path name."},
        {0xC00E0018, " 0xC00E0018L    Illegal property value."},
        {0xC00E001B, "0xC00E001BL   The MQReceiveMessage timeout has expired."},
        {0xC00E001C, "0xC00E001CL   MQ_ACTION_PEEK_NEXT specified to MQReceiveMessage can not be "
                     "used with the current cursor position."},
        {0xC00E001D, "0xC00E001DL  The message was removed by some other process."},
        {0xC00E001E, "0xC00E001EL  The given format name is invalid."},
        {0xC00E0025, "0xC00E0025L   Access is denied."},
        {0xC00E0050, "0xC00E0050L  Wrong transaction usage."},
        {0xC00E005D, "0xC00E005DL The passed label is too long."},
        {0xC00E0069, "0xC00E0069L The remote machine is not available."},
        {0x400E0006, "0x400E0006L  Asynchronous operation is currently pending."},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(text, Text(code));
}

TEST_F(MSMQErrorTextsTest, CodesWithoutRowGiveUnknownError) {
    const uint32_t codes[] = {0xC00E0004, 0xC00E000A, 0xC00E0029, 0xC00E0059, 0x400E0007,
                              0x400E0008, 0xC00E006A, 0xC00E0000, 0x400E0000, 0, 1, 0xFFFFFFFF};
    for (uint32_t code : codes) EXPECT_EQ(kUnknown, Text(code)) << std::hex << code;
}

// Every row has the form "0x", eight upper-case digits, "L", one to four blanks, a description;
// 91 rows in the two ranges, each fitting the smallest buffer a caller may pass.
TEST_F(MSMQErrorTextsTest, EveryRowNamesItsCodeAndFitsTheBuffer) {
    std::set<std::string> descriptions;
    int rows = 0;
    for (uint32_t base : {0x400E0000u, 0xC00E0000u}) {
        for (uint32_t low = 1; low <= 0x69; ++low) {
            uint32_t code = base | low;
            std::string text = Text(code);
            if (text == kUnknown) continue;
            ++rows;
            const bool leadingBlank = code == 0xC00E0014 || code == 0xC00E0018;
            std::string rest = text.substr(leadingBlank ? 1 : 0);
            char prefix[16];
            std::snprintf(prefix, sizeof(prefix), "0x%08XL", code);
            ASSERT_EQ(0u, rest.rfind(prefix, 0)) << text;
            size_t first = rest.find_first_not_of(' ', 11);
            ASSERT_NE(std::string::npos, first) << text;
            EXPECT_GE(first - 11, 1u) << text;
            EXPECT_LE(first - 11, 4u) << text;
            EXPECT_NE(' ', text.back()) << text;
            EXPECT_LT(text.size(), CMSMQErrorTexts::kMinTextBuffer) << text;
            EXPECT_TRUE(descriptions.insert(rest.substr(first)).second) << text;
            EXPECT_EQ(leadingBlank, text[0] == ' ') << text;
        }
    }
    EXPECT_EQ(91, rows);
    EXPECT_NE(std::string::npos, Text(0xC00E003E).find("PROPID_Q_INSTANCE\tin "));
}

TEST_F(MSMQErrorTextsTest, NullBufferOrNoUtilityManagerGivesMinusOneAndWritesNothing) {
    EXPECT_EQ(-1, CMSMQErrorTexts::GetMSMQErrorText(static_cast<int32_t>(0xC00E0001), nullptr));
    char buffer[256] = "untouched";
    CUtilityManager* manager = g_pcUtilityManager;
    g_pcUtilityManager = nullptr;
    EXPECT_EQ(-1, CMSMQErrorTexts::GetMSMQErrorText(static_cast<int32_t>(0xC00E0001), buffer));
    g_pcUtilityManager = manager;
    EXPECT_STREQ("untouched", buffer);
}

}  // namespace
