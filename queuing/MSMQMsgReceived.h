#pragma once
#include <cstdint>
#include <vector>

// One message taken from a receive queue, as handed to the caller of a receive.
struct MSMQMsgReceived {
    uint8_t m_nPriority = 0;
    uint32_t m_nMsgSequence = 0;   // bytes 16 to 19 of the message identifier
    uint32_t m_nAppSpecific = 0;
    uint32_t m_nBodySize = 0;      // bytes in m_szBody
    std::vector<uint8_t> m_szBody;  // as large as the body
};
