#pragma once
// The error lines that the fault and bad-input tests expect, from the error text on.
#include <string>
#include <vector>

namespace faults_test {

using Chain = std::vector<std::string>;

inline std::string Pending(const std::string& cls, const std::string& function, const std::string& severity,
                           const std::string& message) {
    return "Error code pending. | " + cls + " | " + function + " | " + severity + " | " + message;
}

inline std::string Occured(const std::string& cls, const std::string& function, const std::string& severity,
                           const std::string& message) {
    return "Error occured. | " + cls + " | " + function + " | " + severity + " | " + message;
}

// A state change whose open (path conversion or open) failed in the queue manager.
inline Chain OpenFailedChain() {
    return {Pending("CSpecMSMQSendQueue", "OpenMSMQueue", "Very High Severity", "OpenQueue."),
            Pending("CSpecificMSMQWrapper", "OpenMSMQueue", "Very High Severity", "OpenMSMQueue."),
            Pending("CMSMQInfoManagerTS", "OpenSpecificMSMQ", "High Severity", "OpenMSMQueue."),
            Pending("CKeelwayController", "OpenSpecificMSMQ.", "Very High Severity", "OpenSpecificMSMQ failed."),
            Pending("CKeelwayController", "OpenSpecificWriteMSMQ.", "Very High Severity", "OpenSpecificMSMQ failed."),
            Pending("CKeelwayController", "SetKeelwayState.", "Very High Severity", "OpenSpecificWriteMSMQ failed."),
            Pending("CConsumerInterface", "SetKeelwayState", "Very High Severity", "SetKeelwayState Failed."),
            Pending("KEELWAY_API", "SetKeelwayState", "Very High Severity", "SetKeelwayState failed.")};
}

// A state change whose close failed in the queue manager.
inline Chain CloseFailedChain() {
    return {Pending("CSpecMSMQSendQueue", "CloseMSMQueue", "Very High Severity", "CloseQueue."),
            Pending("CSpecificMSMQWrapper", "CloseMSMQueue", "Very High Severity", "CloseMSMQueue."),
            Pending("CMSMQInfoManagerTS", "CloseSpecificMSMQ", "High Severity", "CloseMSMQueue."),
            Pending("CKeelwayController", "CloseSpecificMSMQ.", "Very High Severity", "CloseSpecificMSMQ failed."),
            Pending("CKeelwayController", "CloseSpecificWriteMSMQ.", "Very High Severity", "CloseSpecificMSMQ failed."),
            Pending("CKeelwayController", "SetKeelwayState.", "Very High Severity", "CloseSpecificWriteMSMQ failed."),
            Pending("CConsumerInterface", "SetKeelwayState", "Very High Severity", "SetKeelwayState Failed."),
            Pending("KEELWAY_API", "SetKeelwayState", "Very High Severity", "SetKeelwayState failed.")};
}

// One message that the send thread could not write (the host's call had succeeded); the send
// queue's own line says why ("SendMessage." for a failed write, "Queue not open." for a closed queue).
inline Chain SendDroppedChain(const std::string& queueMessage) {
    return {Pending("CSpecMSMQSendQueue", "SendMsgToQ", "Very High Severity", queueMessage),
            Pending("CSpecificMSMQWrapper", "SendMsgToQueue", "Very High Severity", "SendMsgToQ."),
            Pending("CQSendMessageProcessor", "SendMessageToSpecificQ", "High Severity", "SendMsgToQueue failed."),
            Pending("CQSendMessageProcessor", "DoSpecificProcessing", "High Severity", "SendMessageToSpecificQ Failed."),
            Pending("CProcessorDrainer", "DoSpecificProcessing", "Normal Severity", "DoSpecificProcessing failed.")};
}

}  // namespace faults_test
