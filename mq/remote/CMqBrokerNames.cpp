/*
 * Derives a broker queue name from a format name, normalising machine and queue so that spellings
 * differing in case share one queue.
 */
#include "mq/remote/CMqBrokerNames.h"

#include "mq/CMqName.h"
#include "mq/CMqText.h"

namespace keelway::mq {

std::string CMqBrokerNames::TargetQueue(const std::string& destinationFormatName) {
    MqQueueAddress address;
    if (MqFailed(CMqName::ParseFormatName(destinationFormatName, &address))) return std::string();
    return "keelway/" + CMqName::MachineKey(address.machine) + "/" + CMqText::FoldCase(address.queueName);
}

}  // namespace keelway::mq
