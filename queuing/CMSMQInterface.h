#pragma once
#include <cstddef>
#include <cstdint>

#include "mq/MqTypes.h"
#include "queuing/CInterface.h"

// Base of the queue objects: holds the queue handle and makes the calls shared by the send and
// the receive side. Each derived class declares its own OpenQueue.
class CMSMQInterface : public CInterface {
public:
    CMSMQInterface();
    ~CMSMQInterface() override;  // closes the handle when it is still open

    virtual int32_t CloseQueue() = 0;

    int32_t IsQueueOpen() const { return m_nQueueOpen; }
    // 1 closed; -1 not open, or refused by the queue manager (handle and flag then unchanged).
    int32_t CloseQueueHandle();
    // 1 converted; -1 for a null argument or any refusal (the queue manager's code is dropped).
    // nLength: in and out, in wide characters.
    int32_t PathNameToFormatName(const keelway::mq::MqWChar* wszPathName,
                                 keelway::mq::MqWChar* wszFormatName, uint32_t* nLength);
    // The fixed text of a queue manager result; szErrorText of at least 132 bytes.
    // 1 when a text was written, -1 when the buffer is null.
    static int32_t GetMSMQErrorText(int32_t nResult, char* szErrorText);

protected:
    static constexpr size_t kFormatNameChars = 256;

    // The format name to open szQPath by: a direct TCP, private or public format name stands as
    // given, any other path is converted by the queue manager. wszFormatName holds
    // kFormatNameChars + 1 characters. 1; -1 with the error text (256 bytes) written.
    int32_t FormatNameOf(const char* szQPath, keelway::mq::MqWChar* wszFormatName,
                         char* szErrorText);

    keelway::mq::MqQueueHandle m_hQueue = keelway::mq::kMqNullHandle;  // null when closed
    int32_t m_nQueueOpen = 0;  // 1 while open
};
