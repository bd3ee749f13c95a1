// Path names, format names, local machine names and names that try to leave the store.
#include "MqTestSupport.h"

#include "mq/CMqName.h"
#include "platform/HostIdentity.h"

namespace mqtest {
namespace {

using keelway::platform::HostIdentity;
using keelway::platform::PrivateFiles;

std::string ToFormatName(CMqQueueManager& mq, const std::string& path, MqResult* result, uint32_t capacity = 256) {
    std::vector<MqWChar> buffer(capacity + 1, 0);
    uint32_t length = capacity;
    std::u16string wide = W(path);
    *result = mq.MQPathNameToFormatName(wide.c_str(), buffer.data(), &length);
    return MqSucceeded(*result) ? CMqText::ToUtf8(buffer.data(), length - 1) : std::string();
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

using NameTest = MqStoreTest;

TEST_F(NameTest, PathNameBecomesDirectFormatNameAndDirectNamesComeBackUnchanged) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {".\\private$\\orders", "DIRECT=OS:.\\private$\\orders"},
        {"Host-7\\PRIVATE$\\Orders", "DIRECT=OS:Host-7\\PRIVATE$\\Orders"},
        {"DIRECT=OS:.\\private$\\orders", "DIRECT=OS:.\\private$\\orders"},
        {"DIRECT=TCP:10.1.2.3\\private$\\orders", "DIRECT=TCP:10.1.2.3\\private$\\orders"},
    };
    for (const Case& c : cases) {
        MqResult result;
        EXPECT_EQ(c.out, ToFormatName(*m_pMq, c.in, &result)) << c.in;
        EXPECT_MQ(kMqOk, result);
    }
}

TEST_F(NameTest, FormatNameBufferTooSmallReportsTheLengthNeeded) {
    std::u16string path = W(".\\private$\\q");
    MqWChar buffer[8] = {};
    uint32_t length = 8;
    EXPECT_MQ(kMqErrorFormatNameBufferTooSmall, m_pMq->MQPathNameToFormatName(path.c_str(), buffer, &length));
    EXPECT_EQ(std::string("DIRECT=OS:.\\private$\\q").size() + 1, length);
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQPathNameToFormatName(nullptr, buffer, &length));
    EXPECT_MQ(kMqErrorInvalidParameter, m_pMq->MQPathNameToFormatName(path.c_str(), buffer, nullptr));
}

TEST_F(NameTest, MalformedNamesAreRefused) {
    struct Case {
        std::string in;
        MqResult expected;
    } cases[] = {
        {"orders", kMqErrorIllegalPathName},
        {".\\orders", kMqErrorIllegalPathName},  // public queues are not kept here
        {"\\private$\\orders", kMqErrorIllegalPathName},
        {".\\private$\\", kMqErrorIllegalPathName},
        {"DIRECT=HTTP:host\\private$\\q", kMqErrorIllegalFormatName},
        {"DIRECT=TCP:not-an-address\\private$\\q", kMqErrorIllegalFormatName},
        {"DIRECT=OS:.\\q", kMqErrorIllegalFormatName},
        {"PUBLIC=0b1d3f7a-0000-0000-0000-000000000000", kMqErrorIllegalPathName},
        // Short enough as a name, too long as a file name once its blanks are encoded.
        {".\\private$\\" + std::string(90, ' ') + "x", kMqErrorIllegalPathName},
    };
    for (const Case& c : cases) {
        MqResult result;
        ToFormatName(*m_pMq, c.in, &result);
        EXPECT_MQ(c.expected, result) << c.in;
    }
}

TEST_F(NameTest, LongestNamesStillMakeQueues) {
    EXPECT_MQ(kMqOk, m_pMq->CreateQueue(".\\private$\\" + std::string(kMqMaxQueueNameChars, 'q')));
    EXPECT_MQ(kMqOk, m_pMq->CreateQueue(".\\private$\\" + std::string(79, ' ') + "x"));
}

TEST_F(NameTest, NamesThatCouldLeaveTheStoreAreRefusedAndTouchNoFile) {
    const std::string longName(kMqMaxQueueNameChars + 1, 'q');
    const std::string names[] = {
        "..",        "../../etc",     "a/b",           "a\\..\\..\\b", "..\\x",
        "x..y",      ".",             "tab\tname",     longName,       std::string("nul\0name", 8),
    };
    for (const std::string& name : names) {
        const std::string path = ".\\private$\\" + name;
        EXPECT_MQ(kMqErrorIllegalPathName, m_pMq->CreateQueue(path)) << name;
        if (name.find('\0') != std::string::npos) continue;  // a wide text simply ends at the NUL
        MqResult result;
        ToFormatName(*m_pMq, path, &result);
        EXPECT_MQ(kMqErrorIllegalPathName, result) << name;
        MqQueueHandle handle = 77;
        std::u16string format = W("DIRECT=OS:" + path);
        EXPECT_MQ(kMqErrorIllegalFormatName, m_pMq->MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &handle))
            << name;
        EXPECT_EQ(77u, handle);
    }
    // The machine part cannot lead anywhere either.
    for (const char* machine : {"..", "../x", "a/b"}) {
        std::u16string format = W("DIRECT=OS:" + std::string(machine) + "\\private$\\q");
        MqQueueHandle handle = 0;
        EXPECT_MQ(kMqErrorIllegalFormatName, m_pMq->MQOpenQueue(format.c_str(), MQ_SEND_ACCESS, MQ_DENY_NONE, &handle));
    }
    EXPECT_FALSE(PrivateFiles::IsDirectory(m_strRoot)) << "a refused name created the store";
}

TEST_F(NameTest, EveryNameOfThisMachineReachesTheLocalQueue) {
    MakeQueue("Orders");
    const std::string host = HostIdentity::HostName();
    std::vector<std::string> formats = {
        "DIRECT=OS:.\\private$\\orders",          "DIRECT=OS:localhost\\private$\\ORDERS",
        "DIRECT=OS:LocalHost\\Private$\\Orders",  "DIRECT=TCP:127.0.0.1\\private$\\orders",
        "DIRECT=TCP:127.8.9.10\\private$\\orders", "direct=os:.\\private$\\orders",
    };
    if (!host.empty()) {
        formats.push_back("DIRECT=OS:" + host + "\\private$\\orders");
        formats.push_back("DIRECT=OS:" + Upper(host) + "\\private$\\orders");
    }
    for (const std::string& address : HostIdentity::InterfaceAddresses()) {
        if (address.find(':') == std::string::npos) formats.push_back("DIRECT=TCP:" + address + "\\private$\\orders");
    }
    for (const std::string& format : formats) {
        MqQueueHandle sender = Open(W(format), MQ_SEND_ACCESS);
        EXPECT_MQ(kMqOk, Send(sender, format)) << format;
        EXPECT_MQ(kMqOk, m_pMq->MQCloseQueue(sender));
    }
    MqQueueHandle receiver = Open(W("DIRECT=OS:.\\private$\\orders"), MQ_RECEIVE_ACCESS);
    for (const std::string& format : formats) {
        MqResult result;
        EXPECT_EQ(format, ReceiveBody(receiver, &result));
        EXPECT_MQ(kMqOk, result);
    }
    std::vector<MqQueueListing> queues;
    ASSERT_MQ(kMqOk, m_pMq->ListQueues(queues));
    ASSERT_EQ(1u, queues.size()) << "every local name must land in the one queue";
    EXPECT_FALSE(queues[0].outgoing);
}

TEST_F(NameTest, QueueNamesIgnoreLetterCase) {
    MakeQueue("MixedCase");
    bool created = true;
    EXPECT_MQ(kMqOk, m_pMq->CreateQueue(".\\private$\\MIXEDCASE", &created));
    EXPECT_FALSE(created);
    std::vector<MqQueueListing> queues;
    ASSERT_MQ(kMqOk, m_pMq->ListQueues(queues));
    ASSERT_EQ(1u, queues.size());
    EXPECT_EQ("MixedCase", queues[0].name);
}

TEST_F(NameTest, StoreIsForTheOwnerOnly) {
    MakeQueue("private-one");
    EXPECT_EQ(0700, PrivateFiles::Permissions(m_strRoot));
    EXPECT_EQ(0700, PrivateFiles::Permissions(m_strRoot + "/queues"));
    std::vector<MqQueueListing> queues;
    ASSERT_MQ(kMqOk, m_pMq->ListQueues(queues));
    ASSERT_EQ(1u, queues.size());
    EXPECT_EQ(0600, PrivateFiles::Permissions(queues[0].file));
}

}  // namespace
}  // namespace mqtest
