#pragma once
#include <cstdint>

#include "logging/CUtilityManager.h"
#include "queuing/CSpecMSMQSendQueue.h"
#include "queuing/CSpecificMSMQAsyncReceiveQueue.h"
#include "queuing/MSMQQueueInfo.h"
#include "routing/QMessage.h"

class CInterface;

// The steps both queue wrappers take to hand an operation to a queue object they hold: cast it
// to the queue it must be, call the operation (call is a generic lambda), and log each failure
// under the wrapper's own record. 16-bit statuses: 0 success, -1 failure.
class CQueueForwarder {
public:
    static constexpr const char* kSendCastFailed = "SpecMSMQSendQueue is null.(dynamic_cast failed)";
    static constexpr const char* kReceiveCastFailed =
        "AsyncReceiveQueue is null.(dynamic_cast failed)";
    static constexpr const char* kReasonNotDefined = "Q open resion not def.";

    // A send queue on the description, with the wrappers' default label and application value.
    static CSpecMSMQSendQueue* NewSendQueue(const MSMQQueueInfo& stQueueInfo);

    // SendMsgToQueue of a wrapper: pInterface must be its send queue.
    static int16_t SendMsgToQueue(CInterface* pInterface, ErrorInfo& rec, const QMessage& cMessage);

    template <typename Call>
    static int16_t ToReceive(CInterface* pInterface, ErrorInfo& rec,
                             const char* szReceiveCastMessage, const char* szCallMessage,
                             Call call) {
        auto* pQueue = dynamic_cast<CSpecificMSMQAsyncReceiveQueue*>(pInterface);
        if (pQueue == nullptr) {
            CUtilityManager::Report(rec, -9950, -499, szReceiveCastMessage);
            return -1;
        }
        return Checked(rec, szCallMessage, call(pQueue));
    }

    template <typename Call>
    static int16_t ToSend(CInterface* pInterface, ErrorInfo& rec, const char* szCallMessage,
                          Call call) {
        auto* pQueue = dynamic_cast<CSpecMSMQSendQueue*>(pInterface);
        if (pQueue == nullptr) {
            CUtilityManager::Report(rec, -9950, -499, kSendCastFailed);
            return -1;
        }
        return Checked(rec, szCallMessage, call(pQueue));
    }

private:
    static int16_t Checked(ErrorInfo& rec, const char* szCallMessage, int16_t nResult);
};
