#pragma once
#include <cstdint>

// Fixed texts for the failure and warning codes of the message queue manager, as the queue
// classes hand them to their callers and write them into the receive log.
class CMSMQErrorTexts {
public:
    // The longest text has 131 characters; every caller passes 256 bytes.
    static constexpr uint32_t kMinTextBuffer = 132;

    // Copies the text of nResult, zero-terminated, into szText (at least kMinTextBuffer bytes)
    // and returns 1; a code without a text of its own gives "UnKnown Error.". -1 and nothing
    // written when szText is null or no utility manager exists. Any thread.
    static int32_t GetMSMQErrorText(int32_t nResult, char* szText);
};
