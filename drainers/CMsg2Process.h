#pragma once
#include <cstdint>
#include <cstring>
#include <utility>

#include "routing/QMessage.h"

class CInstanceStatistics;

// The store item that carries one message to a send thread. It owns its copy of the message,
// which owns its payload bytes.
class CMsg2Process {
public:
    static constexpr uint32_t kMsgCodeSendToQueue = 32771;  // 0x8003

    CMsg2Process() = default;
    // Takes the message's payload over: no copy, and no empty payload made only to be replaced.
    explicit CMsg2Process(QMessage&& cMessage) : m_cMessage(std::move(cMessage)) {}

    // Copies at most 15 characters of the key.
    void SetQKey(const char* szQKey) {
        std::memset(m_szQKey, 0, sizeof(m_szQKey));
        if (szQKey != nullptr) std::strncpy(m_szQKey, szQKey, sizeof(m_szQKey) - 1);
    }

    uint32_t m_nMsgCode = 0;
    char m_szQKey[16] = {};
    QMessage m_cMessage;

    // Statistics (see CSendItemAccounting): written by the producer before the item enters the
    // store, then by the send thread only.
    CInstanceStatistics* m_pStatistics = nullptr;  // the instance's, not owned; null: not counted
    uint64_t m_nAcceptedAtNs = 0;    // 0: not measured
    uint64_t m_nNextSameAtNs = 0;    // acceptance of the next item of the instance in the batch
    uint32_t m_nAcceptedBytes = 0;
    bool m_bTaken = false;           // its bytes are in the instance's in-hand count
    bool m_bCounted = false;         // its outcome is counted
};
