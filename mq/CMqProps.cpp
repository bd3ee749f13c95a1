#include "mq/CMqProps.h"

#include <cstring>

#include "mq/CMqText.h"
#include "platform/Clock.h"

namespace keelway::mq {

namespace {

constexpr MqVarType kBytes = VT_VECTOR | VT_UI1;

bool SetHasArrays(const MqMessageProps* props) {
    return props->cProp == 0 || (props->aPropID != nullptr && props->aPropVar != nullptr);
}

void SetStatus(MqMessageProps* props, uint32_t index, MqResult result) {
    if (props->aStatus != nullptr) props->aStatus[index] = result;
}

// The type a property must carry, or VT_EMPTY for one that is not known.
MqVarType TypeOf(MqPropId id) {
    switch (id) {
        case PROPID_M_PRIORITY:
        case PROPID_M_DELIVERY:
            return VT_UI1;
        case PROPID_M_APPSPECIFIC:
        case PROPID_M_BODY_SIZE:
        case PROPID_M_LABEL_LEN:
        case PROPID_M_TIME_TO_REACH_QUEUE:
        case PROPID_M_TIME_TO_BE_RECEIVED:
        case PROPID_M_RESP_QUEUE_LEN:
        case PROPID_M_ARRIVEDTIME:
        case PROPID_M_SENTTIME:
            return VT_UI4;
        case PROPID_M_BODY:
        case PROPID_M_MSGID:
            return kBytes;
        case PROPID_M_LABEL:
        case PROPID_M_RESP_QUEUE:
            return VT_LPWSTR;
        default:
            return VT_EMPTY;
    }
}

bool IsSendProperty(MqPropId id) {
    switch (id) {
        case PROPID_M_BODY:
        case PROPID_M_LABEL:
        case PROPID_M_APPSPECIFIC:
        case PROPID_M_PRIORITY:
        case PROPID_M_DELIVERY:
        case PROPID_M_TIME_TO_REACH_QUEUE:
        case PROPID_M_TIME_TO_BE_RECEIVED:
            return true;
        default:
            return false;
    }
}

// Capacity in wide characters given by the matching length property, or -1 when absent.
int64_t CapacityFor(const MqMessageProps* props, MqPropId lengthId) {
    int64_t capacity = -1;
    for (uint32_t i = 0; i < props->cProp; ++i) {
        if (props->aPropID[i] == lengthId && props->aPropVar[i].vt == VT_UI4) capacity = props->aPropVar[i].ulVal;
    }
    return capacity;
}

uint32_t Seconds(int64_t value) { return value < 0 ? kMqInfinite : static_cast<uint32_t>(value); }

uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

}  // namespace

MqResult CMqProps::ReadSend(MqMessageProps* props, MqStoredMessage* message) {
    if (props == nullptr || message == nullptr || props->cProp > kMaxProps || !SetHasArrays(props)) {
        return kMqErrorInvalidParameter;
    }
    MqStoredMessage out;
    MqResult overall = kMqOk;
    for (uint32_t i = 0; i < props->cProp; ++i) {
        const MqPropId id = props->aPropID[i];
        const MqPropVariant& value = props->aPropVar[i];
        MqResult result = kMqOk;
        if (!IsSendProperty(id)) {
            result = kMqErrorProperty;
        } else if (value.vt != TypeOf(id)) {
            result = kMqErrorIllegalPropertyType;
        } else {
            switch (id) {
                case PROPID_M_BODY:
                    if (value.caub.count > kMqMaxBodyBytes) {
                        result = kMqErrorMessageTooLarge;
                    } else if (value.caub.count > 0 && value.caub.data == nullptr) {
                        result = kMqErrorIllegalPropertyValue;
                    } else {
                        out.body.assign(reinterpret_cast<const char*>(value.caub.data), value.caub.count);
                    }
                    break;
                case PROPID_M_LABEL: {
                    if (value.pwszVal == nullptr) {
                        result = kMqErrorIllegalPropertyValue;
                        break;
                    }
                    size_t length = CMqText::BoundedLength(value.pwszVal, kMqMaxLabelChars);
                    if (length > kMqMaxLabelChars) {
                        result = kMqErrorLabelTooLong;
                    } else {
                        out.label = CMqText::ToUtf8(value.pwszVal, length);
                    }
                    break;
                }
                case PROPID_M_APPSPECIFIC: out.appSpecific = value.ulVal; break;
                case PROPID_M_PRIORITY:
                    if (value.bVal > 7) {
                        result = kMqErrorIllegalPropertyValue;
                    } else {
                        out.priority = value.bVal;
                    }
                    break;
                case PROPID_M_DELIVERY:
                    if (value.bVal != MQMSG_DELIVERY_EXPRESS && value.bVal != MQMSG_DELIVERY_RECOVERABLE) {
                        result = kMqErrorIllegalPropertyValue;
                    } else {
                        out.delivery = value.bVal;
                    }
                    break;
                case PROPID_M_TIME_TO_REACH_QUEUE:
                    out.timeToReachQueue = value.ulVal == kMqInfinite ? -1 : static_cast<int64_t>(value.ulVal);
                    break;
                case PROPID_M_TIME_TO_BE_RECEIVED:
                    out.timeToBeReceived = value.ulVal == kMqInfinite ? -1 : static_cast<int64_t>(value.ulVal);
                    break;
                default: break;
            }
        }
        SetStatus(props, i, result);
        if (MqFailed(result) && overall == kMqOk) overall = result;
    }
    if (MqFailed(overall)) return overall;
    out.sentTime = platform::Clock::SecondsSince1970();
    *message = std::move(out);
    return kMqOk;
}

MqResult CMqProps::CheckReceive(MqMessageProps* props) {
    if (props == nullptr) return kMqOk;  // receive without reading any property
    if (props->cProp > kMaxProps || !SetHasArrays(props)) return kMqErrorInvalidParameter;
    MqResult overall = kMqOk;
    for (uint32_t i = 0; i < props->cProp; ++i) {
        const MqPropId id = props->aPropID[i];
        const MqPropVariant& value = props->aPropVar[i];
        const MqVarType type = TypeOf(id);
        MqResult result = kMqOk;
        if (type == VT_EMPTY) {
            result = kMqErrorProperty;
        } else if (type == kBytes || type == VT_LPWSTR) {
            // Buffers belong to the caller: they must be given.
            if (value.vt != type) {
                result = kMqErrorIllegalPropertyType;
            } else if (type == kBytes && value.caub.count > 0 && value.caub.data == nullptr) {
                result = kMqErrorIllegalPropertyValue;
            } else if (id == PROPID_M_MSGID && value.caub.count < kMqMessageIdBytes) {
                result = kMqErrorIllegalPropertyValue;
            } else if (type == VT_LPWSTR) {
                int64_t capacity = CapacityFor(props, id == PROPID_M_LABEL ? PROPID_M_LABEL_LEN : PROPID_M_RESP_QUEUE_LEN);
                if (capacity < 0 || (capacity > 0 && value.pwszVal == nullptr)) result = kMqErrorIllegalPropertyValue;
            }
        } else if (value.vt != type && value.vt != VT_NULL) {
            result = kMqErrorIllegalPropertyType;
        }
        SetStatus(props, i, result);
        if (MqFailed(result) && overall == kMqOk) overall = result;
    }
    return overall;
}

MqResult CMqProps::FillReceive(MqMessageProps* props, const MqStoredMessage& message, const std::string& queueId) {
    if (props == nullptr) return kMqOk;
    const std::u16string label = CMqText::ToUtf16(message.label);
    // Sizes first: a buffer too small leaves the message where it is.
    MqResult shortage = kMqOk;
    for (uint32_t i = 0; i < props->cProp; ++i) {
        MqPropVariant& value = props->aPropVar[i];
        switch (props->aPropID[i]) {
            case PROPID_M_BODY:
                if (message.body.size() > value.caub.count) shortage = kMqErrorBufferOverflow;
                break;
            case PROPID_M_LABEL:
                if (static_cast<int64_t>(label.size()) + 1 > CapacityFor(props, PROPID_M_LABEL_LEN) &&
                    shortage == kMqOk) {
                    shortage = kMqErrorLabelBufferTooSmall;
                }
                break;
            default: break;
        }
    }
    for (uint32_t i = 0; i < props->cProp; ++i) {
        MqPropVariant& value = props->aPropVar[i];
        const MqPropId id = props->aPropID[i];
        if (id == PROPID_M_BODY_SIZE) {
            value.vt = VT_UI4;
            value.ulVal = static_cast<uint32_t>(message.body.size());
        } else if (id == PROPID_M_LABEL_LEN) {
            value.vt = VT_UI4;
            value.ulVal = static_cast<uint32_t>(label.size() + 1);
        }
    }
    if (MqFailed(shortage)) return shortage;
    for (uint32_t i = 0; i < props->cProp; ++i) {
        MqPropVariant& value = props->aPropVar[i];
        MqResult result = kMqOk;
        switch (props->aPropID[i]) {
            case PROPID_M_BODY:
                if (!message.body.empty()) std::memcpy(value.caub.data, message.body.data(), message.body.size());
                break;
            case PROPID_M_LABEL:
                std::memcpy(value.pwszVal, label.data(), label.size() * sizeof(MqWChar));
                value.pwszVal[label.size()] = 0;
                break;
            case PROPID_M_RESP_QUEUE:
                if (CapacityFor(props, PROPID_M_RESP_QUEUE_LEN) > 0) value.pwszVal[0] = 0;
                break;
            case PROPID_M_RESP_QUEUE_LEN:
                value.vt = VT_UI4;
                value.ulVal = 0;  // no response queue is ever stored
                break;
            case PROPID_M_MSGID: {
                std::memset(value.caub.data, 0, kMqMessageIdBytes);
                for (size_t b = 0; b < 16 && 2 * b + 1 < queueId.size(); ++b) {
                    value.caub.data[b] = static_cast<uint8_t>(HexDigit(queueId[2 * b]) << 4 | HexDigit(queueId[2 * b + 1]));
                }
                const uint32_t sequence = static_cast<uint32_t>(message.arrival);
                for (int b = 0; b < 4; ++b) value.caub.data[16 + b] = static_cast<uint8_t>(sequence >> (8 * b));
                break;
            }
            case PROPID_M_PRIORITY:
                value.vt = VT_UI1;
                value.bVal = message.priority;
                break;
            case PROPID_M_DELIVERY:
                value.vt = VT_UI1;
                value.bVal = message.delivery;
                break;
            case PROPID_M_APPSPECIFIC:
                value.vt = VT_UI4;
                value.ulVal = message.appSpecific;
                break;
            case PROPID_M_TIME_TO_REACH_QUEUE:
                value.vt = VT_UI4;
                value.ulVal = Seconds(message.timeToReachQueue);
                break;
            case PROPID_M_TIME_TO_BE_RECEIVED:
                value.vt = VT_UI4;
                value.ulVal = Seconds(message.timeToBeReceived);
                break;
            case PROPID_M_SENTTIME:
            case PROPID_M_ARRIVEDTIME:  // a local queue receives at the moment of sending
                value.vt = VT_UI4;
                value.ulVal = static_cast<uint32_t>(message.sentTime);
                break;
            default: break;
        }
        SetStatus(props, i, result);
    }
    return kMqOk;
}

}  // namespace keelway::mq
