// Filling a kept message again: the new message's content whole, in the kept bytes when they
// are room enough, and nothing of the old message left behind.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "routing/QMessage.h"

namespace {

std::string Bytes(const CByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
}

QMessage Message(const std::string& payload, const char* label, int32_t nValue) {
    QMessage message;
    message.m_cPayload.SetData(payload.data(), static_cast<uint32_t>(payload.size()));
    message.SetLabel(label);
    message.m_nDelivery = nValue;
    message.m_nAppSpecific = static_cast<uint32_t>(nValue);
    message.m_nTimeToReachQueue = nValue;
    message.m_nTimeToBeReceived = nValue;
    message.m_nPriority = nValue;
    return message;
}

TEST(QMessageTest, RefillTakesTheWholeNewMessage) {
    struct Case {
        const char* name;
        std::string strKept;
        std::string strNew;
        bool bInKeptBytes;
    };
    const Case cases[] = {
        {"kept bytes are room enough", std::string(100, 'k'), "new", true},
        {"kept bytes just room enough", "abc", "xyz", true},
        {"kept bytes one too few (the zero after the data needs one more)", "ab", "xyz", false},
        {"kept bytes too few", "k", std::string(100, 'n'), false},
        {"nothing kept", "", "new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMessage kept = Message(c.strKept, "ZAZ_KEELWAY_LIFELINE", 1);
        QMessage fresh = Message(c.strNew, "", 5);
        const uint8_t* pKeptBytes = kept.m_cPayload.GetData();
        const uint8_t* pFreshBytes = fresh.m_cPayload.GetData();

        kept.Refill(std::move(fresh));

        EXPECT_EQ(c.strNew, Bytes(kept.m_cPayload));
        EXPECT_EQ(0, kept.m_cPayload.GetData()[c.strNew.size()]);
        EXPECT_EQ(c.bInKeptBytes ? pKeptBytes : pFreshBytes, kept.m_cPayload.GetData());
        // The source keeps its own bytes only when they were copied; its owner frees them.
        EXPECT_EQ(c.bInKeptBytes ? c.strNew : std::string(), Bytes(fresh.m_cPayload));
        EXPECT_STREQ("", kept.m_szLabel);
        EXPECT_EQ(5, kept.m_nDelivery);
        EXPECT_EQ(5u, kept.m_nAppSpecific);
        EXPECT_EQ(5, kept.m_nTimeToReachQueue);
        EXPECT_EQ(5, kept.m_nTimeToBeReceived);
        EXPECT_EQ(5, kept.m_nPriority);
    }
}

}  // namespace
