// A stand-in for the platform's message queuing runtime (mqrt.dll), for the Wine tests: the
// seven operations that Keelway calls, with the runtime's signatures, over queues kept in this
// process. Every message sent is also appended, with its properties, to the file
// <dir>\<queue name>.msgs, one line each, which the tests read back on the Linux side:
//   seq=N app=N priority=N delivery=N ttbr=N ttrq=N label=HEX body=HEX
// (a property that was not sent is left out; label is its UTF-16LE code units in hex, body its
// bytes). <dir> is KEELWAY_MQRT_STANDIN_DIR, else the directory of this DLL.
// Local private queues only; any such queue exists. Receives never wait; an asynchronous one
// (with a completion callback) is answered at once, its callback run on a thread of its own.
// Each check follows mingw-w64's mq.h (types, codes, limits) and the runtime's public
// documentation of the function (named "doc: Function" beside it), never what Keelway sends.
// Queue files are named by the queue's name in wide characters (CreateFileW), so a name outside
// the ANSI code page keeps its letters.
#include <windows.h>
#include <objbase.h>
#include <mq.h>

#include <cstdio>
#include <cwctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One stored message. The initial values stand for properties the sender left out, so a message
// sent with a body alone is queued with priority 3 and express delivery. hasApp keeps "not sent"
// apart from a sent zero, which matters for the line written to the file.
struct Message {
    ULONG sequence = 0;
    bool hasApp = false;
    ULONG app = 0;
    UCHAR priority = 3;
    UCHAR delivery = MQMSG_DELIVERY_EXPRESS;
    std::wstring label;
    std::vector<UCHAR> body;
};

// Made when its name is first opened and kept in g_queues until the process ends. Closing handles
// does not remove it, so messages outlive the handles, and the raw pointers in QueueHandle stay
// valid.
struct Queue {
    std::wstring name;
    std::vector<Message> messages;  // higher priority first, then arrival
    HANDLE file = INVALID_HANDLE_VALUE;
};

// One per successful open. It does not own the queue; several handles can share one.
struct QueueHandle {
    Queue* queue;
    DWORD access;
};

struct Cursor {
    QueueHandle* handle;
    // An index into the queue's messages, not a tie to one message. After a receive at index 1
    // removes that message, index 1 names the one that followed it.
    size_t position = 0;
    // Set by the first peek or receive through the cursor; until then there is no current message
    // for MQ_ACTION_PEEK_NEXT to step from.
    bool positioned = false;
};

// Guards the queues with their messages, the set of handles and the sequence counter. Helpers such
// as FindQueue and Known do not take it themselves: the exported functions enter it first.
CRITICAL_SECTION g_lock;
// A plain pointer, filled in by DllMain and not deleted, so no destructor takes the queues down
// when the process ends.
std::map<std::wstring, std::unique_ptr<Queue>>* g_queues;
std::set<void*>* g_handles;  // every open queue handle and cursor
// Shared by all queues, so the numbers give the order of sending across the whole process.
ULONG g_sequence = 0;
HMODULE g_module = nullptr;

// Holds the lock for a scope, so that each early return in the functions below releases it.
class Guard {
public:
    Guard() { ::EnterCriticalSection(&g_lock); }
    ~Guard() { ::LeaveCriticalSection(&g_lock); }
};

// Works unit by unit, so the result has the length of the input. PrivateQueueName relies on that.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The queue's name from "machine\private$\name", or empty when it is not a private queue path.
// doc: MQPathNameToFormatName, "Queue names": a path name is MachineName\PRIVATE$\QueueName;
// the machine is a computer name ("." for this one), which holds none of \ / : * ? " < > | = ,
// (so a format name such as "DIRECT=OS:..." is no path name); names are case-insensitive.
std::wstring PrivateQueueName(const std::wstring& path) {
    const std::wstring marker = L"\\private$\\";
    const size_t at = Lower(path).find(marker);
    if (at == std::wstring::npos || at == 0) return std::wstring();
    const std::wstring machine = path.substr(0, at);
    if (machine.find_first_of(L"\\/:*?\"<>|=,") != std::wstring::npos) return std::wstring();
    const std::wstring name = path.substr(at + marker.size());
    if (name.empty() || name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) return std::wstring();
    return Lower(name);
}

std::wstring Directory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD length = ::GetEnvironmentVariableW(L"KEELWAY_MQRT_STANDIN_DIR", buffer, MAX_PATH + 1);
    if (length > 0 && length < MAX_PATH + 1) return buffer;
    length = ::GetModuleFileNameW(g_module, buffer, MAX_PATH + 1);
    std::wstring path(buffer, length);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

Queue* FindQueue(const std::wstring& name) {
    auto found = g_queues->find(name);
    if (found != g_queues->end()) return found->second.get();
    auto queue = std::make_unique<Queue>();
    queue->name = name;
    const std::wstring file = Directory() + L"\\" + name + L".msgs";
    queue->file = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (queue->file == INVALID_HANDLE_VALUE) return nullptr;
    Queue* raw = queue.get();
    (*g_queues)[name] = std::move(queue);
    return raw;
}

// Writes two digits per byte, high half first, in memory order. A label's "Z", 0x005A, therefore
// comes out as "5a00".
void AppendHex(std::string& out, const void* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const UCHAR*>(data);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
}

// Builds the whole line first and hands it over in one write. A short write counts as a failure,
// just as a failed one does.
bool WriteLine(Queue& queue, const Message& m, bool hasTtbr, ULONG ttbr, bool hasTtrq, ULONG ttrq) {
    std::string line = "seq=" + std::to_string(m.sequence);
    if (m.hasApp) line += " app=" + std::to_string(m.app);
    line += " priority=" + std::to_string(m.priority) + " delivery=" + std::to_string(m.delivery);
    if (hasTtbr) line += " ttbr=" + std::to_string(ttbr);
    if (hasTtrq) line += " ttrq=" + std::to_string(ttrq);
    line += " label=";
    // The size is given in bytes, two for each code unit.
    AppendHex(line, m.label.data(), m.label.size() * sizeof(wchar_t));
    line += " body=";
    AppendHex(line, m.body.data(), m.body.size());
    line += "\n";
    DWORD written = 0;
    return ::WriteFile(queue.file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
}

// Looks the address up without reading through it, so a handle that was closed can be refused
// instead of being used after its deletion. The caller must hold the lock.
bool Known(void* handle) { return handle != nullptr && g_handles->count(handle) != 0; }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Directory needs the module to find the path of this DLL.
        g_module = instance;
        ::InitializeCriticalSection(&g_lock);
        // Set up at process attach, before any exported function can be called, so those functions
        // use both pointers without a check.
        g_queues = new std::map<std::wstring, std::unique_ptr<Queue>>();
        g_handles = new std::set<void*>();
    }
    return TRUE;  // the queues go with the process
}

HRESULT WINAPI MQPathNameToFormatName(LPCWSTR lpwcsPathName, LPWSTR lpwcsFormatName, LPDWORD lpdwFormatNameLength) {
    // doc: MQPathNameToFormatName: a missing argument is MQ_ERROR_INVALID_PARAMETER.
    if (lpwcsPathName == nullptr || lpdwFormatNameLength == nullptr) return MQ_ERROR_INVALID_PARAMETER;
    const std::wstring path = lpwcsPathName;
    // doc: MQPathNameToFormatName takes a path name only; anything else, a format name
    // included, is MQ_ERROR_ILLEGAL_QUEUE_PATHNAME.
    if (PrivateQueueName(path).empty()) return MQ_ERROR_ILLEGAL_QUEUE_PATHNAME;
    const std::wstring format = L"DIRECT=OS:" + path;
    const DWORD needed = static_cast<DWORD>(format.size() + 1);
    // Read before the needed length overwrites it. The length is stored on success as well as when
    // the buffer is too small, and a null buffer thus serves to ask for the size.
    const DWORD capacity = *lpdwFormatNameLength;
    // doc: MQPathNameToFormatName: on return the length holds the characters needed, the
    // terminating zero included; a buffer too small is MQ_ERROR_FORMATNAME_BUFFER_TOO_SMALL.
    *lpdwFormatNameLength = needed;
    if (lpwcsFormatName == nullptr || capacity < needed) return MQ_ERROR_FORMATNAME_BUFFER_TOO_SMALL;
    format.copy(lpwcsFormatName, format.size());
    // copy adds no terminator; needed already counts this one.
    lpwcsFormatName[format.size()] = L'\0';
    return MQ_OK;
}

HRESULT WINAPI MQOpenQueue(LPCWSTR lpwcsFormatName, DWORD dwAccess, DWORD dwShareMode, QUEUEHANDLE* phQueue) {
    // doc: MQOpenQueue: a missing argument is MQ_ERROR_INVALID_PARAMETER.
    if (lpwcsFormatName == nullptr || phQueue == nullptr) return MQ_ERROR_INVALID_PARAMETER;
    // doc: MQOpenQueue, dwAccess: MQ_SEND_ACCESS, MQ_RECEIVE_ACCESS, MQ_PEEK_ACCESS or
    // MQ_ADMIN_ACCESS (the stand-in serves the first two); others MQ_ERROR_UNSUPPORTED_ACCESS_MODE.
    if (dwAccess != MQ_SEND_ACCESS && dwAccess != MQ_RECEIVE_ACCESS) return MQ_ERROR_UNSUPPORTED_ACCESS_MODE;
    // doc: MQOpenQueue, dwShareMode: with send access only MQ_DENY_NONE; MQ_DENY_RECEIVE_SHARE
    // only with receive access (not served here).
    if (dwShareMode != MQ_DENY_NONE) return MQ_ERROR_SHARING_VIOLATION;
    const std::wstring format = lpwcsFormatName;
    const std::wstring lower = Lower(format);
    // doc: "Direct format names": DIRECT=OS:machine\private$\name or DIRECT=TCP:address\...; the
    // keywords are case-insensitive. Any other text, a path name included, is
    // MQ_ERROR_ILLEGAL_FORMATNAME.
    if (lower.rfind(L"direct=os:", 0) != 0 && lower.rfind(L"direct=tcp:", 0) != 0) return MQ_ERROR_ILLEGAL_FORMATNAME;
    // Cuts after the first colon, so "DIRECT=OS:.\private$\rec1" leaves ".\private$\rec1". The
    // machine part is not looked at: names that differ only there reach the same queue.
    const std::wstring name = PrivateQueueName(format.substr(format.find(L':') + 1));
    if (name.empty()) return MQ_ERROR_ILLEGAL_FORMATNAME;
    Guard guard;
    Queue* queue = FindQueue(name);
    if (queue == nullptr) return MQ_ERROR_QUEUE_NOT_FOUND;
    auto* handle = new QueueHandle{queue, dwAccess};
    // Registered so that Known accepts it; an address that is not in the set is refused by the
    // other functions.
    g_handles->insert(handle);
    *phQueue = handle;
    return MQ_OK;
}

namespace {

// The type that a property identifier takes when sent (doc: the PROPID_M_* pages); VT_EMPTY for
// one that the stand-in does not serve.
VARTYPE SendType(MSGPROPID id) {
    switch (id) {
        case PROPID_M_BODY: return VT_VECTOR | VT_UI1;
        case PROPID_M_LABEL: return VT_LPWSTR;
        case PROPID_M_APPSPECIFIC:
        case PROPID_M_TIME_TO_BE_RECEIVED:
        case PROPID_M_TIME_TO_REACH_QUEUE: return VT_UI4;
        case PROPID_M_PRIORITY:
        case PROPID_M_DELIVERY: return VT_UI1;
        default: return VT_EMPTY;
    }
}

}  // namespace

HRESULT WINAPI MQSendMessage(QUEUEHANDLE hDestinationQueue, MQMSGPROPS* pMessageProps, ITransaction* pTransaction) {
    // doc: MQSendMessage, pTransaction: null for no transaction (the stand-in has no
    // transactional queues: anything else is MQ_ERROR_TRANSACTION_USAGE).
    if (pTransaction != nullptr) return MQ_ERROR_TRANSACTION_USAGE;
    Guard guard;
    // doc: MQSendMessage: a handle that MQOpenQueue did not give is MQ_ERROR_INVALID_HANDLE.
    if (!Known(hDestinationQueue)) return MQ_ERROR_INVALID_HANDLE;
    auto* handle = static_cast<QueueHandle*>(hDestinationQueue);
    // doc: MQSendMessage: a queue opened without send access is MQ_ERROR_ACCESS_DENIED.
    if (handle->access != MQ_SEND_ACCESS) return MQ_ERROR_ACCESS_DENIED;
    // doc: MQMSGPROPS: cProp entries in aPropID and aPropVar (aStatus may be null).
    if (pMessageProps == nullptr || (pMessageProps->cProp > 0 && (pMessageProps->aPropID == nullptr ||
                                                                  pMessageProps->aPropVar == nullptr))) {
        return MQ_ERROR_INVALID_PARAMETER;
    }
    Message m;
    bool hasTtbr = false, hasTtrq = false;
    ULONG ttbr = 0, ttrq = 0;
    HRESULT result = MQ_OK;
    for (DWORD i = 0; i < pMessageProps->cProp && result == MQ_OK; ++i) {
        const MSGPROPID id = pMessageProps->aPropID[i];
        const MQPROPVARIANT& v = pMessageProps->aPropVar[i];
        const VARTYPE wanted = SendType(id);
        HRESULT status = MQ_OK;
        if (wanted == VT_EMPTY) {
            status = MQ_ERROR_PROPERTY;  // doc: MQSendMessage: a property not valid for sending
        } else if (v.vt != wanted) {
            status = MQ_ERROR_ILLEGAL_PROPERTY_VT;  // doc: MQSendMessage: the wrong VARTYPE
        } else {
            switch (id) {
                case PROPID_M_BODY:
                    if (v.caub.cElems > 0 && v.caub.pElems == nullptr) status = MQ_ERROR_ILLEGAL_PROPERTY_VALUE;
                    else m.body.assign(v.caub.pElems, v.caub.pElems + v.caub.cElems);
                    break;
                case PROPID_M_LABEL:
                    if (v.pwszVal == nullptr) {
                        status = MQ_ERROR_ILLEGAL_PROPERTY_VALUE;
                        break;
                    }
                    m.label = v.pwszVal;
                    // doc: PROPID_M_LABEL: at most MQ_MAX_MSG_LABEL_LEN characters.
                    if (m.label.size() > MQ_MAX_MSG_LABEL_LEN) status = MQ_ERROR_LABEL_TOO_LONG;
                    break;
                case PROPID_M_APPSPECIFIC:
                    m.hasApp = true;
                    m.app = v.ulVal;
                    break;
                case PROPID_M_PRIORITY:
                    // doc: PROPID_M_PRIORITY: MQ_MIN_PRIORITY to MQ_MAX_PRIORITY.
                    if (v.bVal > MQ_MAX_PRIORITY) status = MQ_ERROR_ILLEGAL_PROPERTY_VALUE;
                    m.priority = v.bVal;
                    break;
                case PROPID_M_DELIVERY:
                    // doc: PROPID_M_DELIVERY: MQMSG_DELIVERY_EXPRESS or MQMSG_DELIVERY_RECOVERABLE.
                    if (v.bVal != MQMSG_DELIVERY_EXPRESS && v.bVal != MQMSG_DELIVERY_RECOVERABLE) {
                        status = MQ_ERROR_ILLEGAL_PROPERTY_VALUE;
                    }
                    m.delivery = v.bVal;
                    break;
                case PROPID_M_TIME_TO_BE_RECEIVED:
                    hasTtbr = true;
                    ttbr = v.ulVal;
                    break;
                case PROPID_M_TIME_TO_REACH_QUEUE:
                    hasTtrq = true;
                    ttrq = v.ulVal;
                    break;
                default: break;
            }
        }
        // doc: MQMSGPROPS, aStatus: each property's own result when the array is given.
        if (pMessageProps->aStatus != nullptr) pMessageProps->aStatus[i] = status;
        result = status;
    }
    if (result != MQ_OK) return result;
    Queue& queue = *handle->queue;
    m.sequence = ++g_sequence;
    if (!WriteLine(queue, m, hasTtbr, ttbr, hasTtrq, ttrq)) return MQ_ERROR_INSUFFICIENT_RESOURCES;
    size_t at = queue.messages.size();
    while (at > 0 && queue.messages[at - 1].priority < m.priority) --at;
    queue.messages.insert(queue.messages.begin() + static_cast<std::ptrdiff_t>(at), std::move(m));
    return MQ_OK;
}

HRESULT WINAPI MQCloseQueue(QUEUEHANDLE hQueue) {
    Guard guard;
    if (!Known(hQueue)) return MQ_ERROR_INVALID_HANDLE;
    // Taken out of the set before the deletion, so the set holds no address that has been freed.
    // The queue and its messages stay.
    g_handles->erase(hQueue);
    delete static_cast<QueueHandle*>(hQueue);
    return MQ_OK;
}

HRESULT WINAPI MQCreateCursor(QUEUEHANDLE hQueue, PHANDLE phCursor) {
    if (phCursor == nullptr) return MQ_ERROR_INVALID_PARAMETER;
    Guard guard;
    if (!Known(hQueue)) return MQ_ERROR_INVALID_HANDLE;
    // The braces set just the handle; the cursor starts at index 0 and not yet positioned.
    auto* cursor = new Cursor{static_cast<QueueHandle*>(hQueue)};
    g_handles->insert(cursor);
    *phCursor = cursor;
    return MQ_OK;
}

HRESULT WINAPI MQCloseCursor(HANDLE hCursor) {
    Guard guard;
    if (!Known(hCursor)) return MQ_ERROR_INVALID_HANDLE;
    g_handles->erase(hCursor);
    delete static_cast<Cursor*>(hCursor);
    return MQ_OK;
}

namespace {

// A scalar asked as VT_NULL or its own type gets its type; false for any other type.
bool Scalar(MQPROPVARIANT& v, VARTYPE type) {
    if (v.vt != VT_NULL && v.vt != type) return false;
    v.vt = type;
    return true;
}

// Fills the asked properties from a message; MQ_ERROR_BUFFER_OVERFLOW when the body does not fit.
HRESULT FillProps(const Message& m, MQMSGPROPS* props) {
    if (props == nullptr) return MQ_OK;
    HRESULT result = MQ_OK;
    ULONG labelCapacity = 0;
    for (DWORD i = 0; i < props->cProp; ++i) {
        if (props->aPropID[i] == PROPID_M_LABEL_LEN) labelCapacity = props->aPropVar[i].ulVal;
    }
    for (DWORD i = 0; i < props->cProp; ++i) {
        MQPROPVARIANT& v = props->aPropVar[i];
        switch (props->aPropID[i]) {
            case PROPID_M_MSGID:
                // doc: PROPID_M_MSGID: a buffer of PROPID_M_MSGID_SIZE bytes.
                if (v.vt != (VT_VECTOR | VT_UI1)) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                if (v.caub.cElems != PROPID_M_MSGID_SIZE) return MQ_ERROR_ILLEGAL_PROPERTY_SIZE;
                ZeroMemory(v.caub.pElems, PROPID_M_MSGID_SIZE);
                CopyMemory(v.caub.pElems + 16, &m.sequence, sizeof m.sequence);  // little-endian
                break;
            case PROPID_M_BODY:
                // doc: PROPID_M_BODY: the caller's buffer; one too small is MQ_ERROR_BUFFER_OVERFLOW
                // (0xC00E001A), the message stays and PROPID_M_BODY_SIZE gives its size.
                if (v.vt != (VT_VECTOR | VT_UI1)) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                if (v.caub.cElems < m.body.size()) result = MQ_ERROR_BUFFER_OVERFLOW;
                CopyMemory(v.caub.pElems, m.body.data(), std::min<size_t>(v.caub.cElems, m.body.size()));
                break;
            // doc: the PROPID_M_* pages: a scalar is asked as VT_NULL or as its own type and
            // comes back with its type set; any other type is MQ_ERROR_ILLEGAL_PROPERTY_VT.
            case PROPID_M_BODY_SIZE:
                if (!Scalar(v, VT_UI4)) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                v.ulVal = static_cast<ULONG>(m.body.size());
                break;
            case PROPID_M_LABEL:
                // doc: PROPID_M_LABEL with PROPID_M_LABEL_LEN: a buffer too small is
                // MQ_ERROR_LABEL_BUFFER_TOO_SMALL, with the length needed in PROPID_M_LABEL_LEN.
                if (v.vt != VT_LPWSTR) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                if (v.pwszVal == nullptr || labelCapacity < m.label.size() + 1) {
                    result = MQ_ERROR_LABEL_BUFFER_TOO_SMALL;
                    break;
                }
                m.label.copy(v.pwszVal, m.label.size());
                v.pwszVal[m.label.size()] = L'\0';
                break;
            case PROPID_M_LABEL_LEN:
                if (!Scalar(v, VT_UI4)) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                v.ulVal = static_cast<ULONG>(m.label.size() + 1);
                break;
            case PROPID_M_APPSPECIFIC:
                if (!Scalar(v, VT_UI4)) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                v.ulVal = m.hasApp ? m.app : 0;
                break;
            case PROPID_M_PRIORITY:
                if (!Scalar(v, VT_UI1)) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                v.bVal = m.priority;
                break;
            case PROPID_M_DELIVERY:
                if (!Scalar(v, VT_UI1)) return MQ_ERROR_ILLEGAL_PROPERTY_VT;
                v.bVal = m.delivery;
                break;
            default: return MQ_ERROR_PROPERTY;
        }
    }
    return result;
}

}  // namespace

namespace {

// One completion of an asynchronous receive, handed to its own thread.
struct Completion {
    PMQRECEIVECALLBACK callback;
    HRESULT result;
    QUEUEHANDLE queue;
    DWORD timeout;
    DWORD action;
    // The caller's own set, not a copy, so it must stay alive until the callback has run.
    MQMSGPROPS* props;
    HANDLE cursor;
};

// Takes over the Completion and frees it once the callback returns. The thread does not hold the
// lock, so a callback can call the queue operations again.
DWORD WINAPI RunCompletion(LPVOID parameter) {
    std::unique_ptr<Completion> completion(static_cast<Completion*>(parameter));
    completion->callback(completion->result, completion->queue, completion->timeout, completion->action,
                         completion->props, nullptr, completion->cursor);
    return 0;
}

// The receive itself, under the lock.
HRESULT Receive(QUEUEHANDLE hSource, DWORD dwAction, MQMSGPROPS* pMessageProps, HANDLE hCursor) {
    Guard guard;
    if (!Known(hSource) || (hCursor != nullptr && !Known(hCursor))) return MQ_ERROR_INVALID_HANDLE;
    auto* handle = static_cast<QueueHandle*>(hSource);
    if (handle->access != MQ_RECEIVE_ACCESS) return MQ_ERROR_ACCESS_DENIED;
    std::vector<Message>& messages = handle->queue->messages;
    // Without a cursor the front of the queue is used, which is the oldest message of the highest
    // priority.
    size_t at = 0;
    if (hCursor != nullptr) {
        auto* cursor = static_cast<Cursor*>(hCursor);
        if (dwAction == MQ_ACTION_PEEK_NEXT) {
            if (!cursor->positioned) return MQ_ERROR_ILLEGAL_CURSOR_ACTION;
            // Stops at the number of messages, one past the last, where the check below reports a
            // timeout.
            if (cursor->position < messages.size()) ++cursor->position;
        }
        cursor->positioned = true;
        at = cursor->position;
    } else if (dwAction == MQ_ACTION_PEEK_NEXT) {
        return MQ_ERROR_ILLEGAL_CURSOR_ACTION;
    }
    if (at >= messages.size()) return MQ_ERROR_IO_TIMEOUT;  // nothing arrives while waiting here
    const HRESULT result = FillProps(messages[at], pMessageProps);
    // A message whose properties could not be filled in stays where it is, so the caller can try
    // again with larger buffers.
    if (SUCCEEDED(result) && dwAction == MQ_ACTION_RECEIVE) {
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return result;
}

}  // namespace

HRESULT WINAPI MQReceiveMessage(QUEUEHANDLE hSource, DWORD dwTimeout, DWORD dwAction, MQMSGPROPS* pMessageProps,
                                LPOVERLAPPED lpOverlapped, PMQRECEIVECALLBACK fnReceiveCallback, HANDLE hCursor,
                                ITransaction* pTransaction) {
    if (pTransaction != nullptr) return MQ_ERROR_TRANSACTION_USAGE;
    if (lpOverlapped != nullptr) return MQ_ERROR_INVALID_PARAMETER;  // only callbacks complete later
    // The receive is carried out here, on the calling thread, even when a callback is given. With
    // a callback, its result, refusals included, goes to the callback, and the caller is told that
    // the operation is pending.
    const HRESULT result = Receive(hSource, dwAction, pMessageProps, hCursor);
    if (fnReceiveCallback == nullptr) return result;
    auto* completion = new Completion{fnReceiveCallback, result, hSource, dwTimeout, dwAction, pMessageProps, hCursor};
    HANDLE thread = ::CreateThread(nullptr, 0, &RunCompletion, completion, 0, nullptr);
    if (thread == nullptr) {
        // No thread started, so nothing else will free it.
        delete completion;
        return MQ_ERROR_INSUFFICIENT_RESOURCES;
    }
    ::CloseHandle(thread);
    return MQ_INFORMATION_OPERATION_PENDING;
}

// The runtime documents MQFreeMemory for memory that it allocated itself (values asked as
// VT_NULL that need a buffer). This stand-in never allocates such memory, so any pointer given
// here is a fault of the caller; the real runtime would corrupt its heap.
VOID WINAPI MQFreeMemory(PVOID pvMemory) {
    if (pvMemory != nullptr) ::RaiseException(STATUS_INVALID_PARAMETER, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}
