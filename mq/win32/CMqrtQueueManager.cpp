#include "mq/win32/CMqrtQueueManager.h"

#include <windows.h>
#include <objbase.h>  // the property variants that mq.h uses
#include <mq.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "platform/ScopedLock.h"

namespace keelway::mq {

static_assert(sizeof(WCHAR) == sizeof(MqWChar), "wide text is UTF-16 on both sides");
static_assert(sizeof(HRESULT) == sizeof(MqResult), "results are 32-bit on both sides");
static_assert(sizeof(QUEUEHANDLE) <= sizeof(MqQueueHandle), "a runtime handle fits our handle");

namespace {

using PathNameToFormatNameFn = HRESULT(WINAPI*)(LPCWSTR, LPWSTR, LPDWORD);
using OpenQueueFn = HRESULT(WINAPI*)(LPCWSTR, DWORD, DWORD, QUEUEHANDLE*);
using SendMessageFn = HRESULT(WINAPI*)(QUEUEHANDLE, MQMSGPROPS*, ITransaction*);
using CloseQueueFn = HRESULT(WINAPI*)(QUEUEHANDLE);
using CreateCursorFn = HRESULT(WINAPI*)(QUEUEHANDLE, PHANDLE);
using CloseCursorFn = HRESULT(WINAPI*)(HANDLE);
using ReceiveMessageFn = HRESULT(WINAPI*)(QUEUEHANDLE, DWORD, DWORD, MQMSGPROPS*, LPOVERLAPPED,
                                          PMQRECEIVECALLBACK, HANDLE, ITransaction*);
using FreeMemoryFn = VOID(WINAPI*)(PVOID);

// Our property set has the runtime's layout member for member, so an overlapped receive can hand
// the runtime the caller's own set, which the caller keeps until the receive completes.
static_assert(sizeof(MqPropVariant) == sizeof(MQPROPVARIANT) && offsetof(MqPropVariant, ulVal) == offsetof(MQPROPVARIANT, ulVal) &&
                  offsetof(MqPropVariant, caub) == offsetof(MQPROPVARIANT, caub),
              "a property value in the runtime's layout");
static_assert(sizeof(MqByteArray) == sizeof(CAUB) && offsetof(MqByteArray, data) == offsetof(CAUB, pElems),
              "a counted byte array in the runtime's layout");
static_assert(sizeof(MqMessageProps) == sizeof(MQMSGPROPS) && offsetof(MqMessageProps, aPropID) == offsetof(MQMSGPROPS, aPropID) &&
                  offsetof(MqMessageProps, aPropVar) == offsetof(MQMSGPROPS, aPropVar) &&
                  offsetof(MqMessageProps, aStatus) == offsetof(MQMSGPROPS, aStatus),
              "a property set in the runtime's layout");

// Properties whose value is a buffer: the caller gives it. Asked as VT_NULL, the runtime would
// allocate one that our callers have no way to give back.
bool IsBufferProperty(MSGPROPID id) {
    return id == PROPID_M_BODY || id == PROPID_M_LABEL || id == PROPID_M_MSGID || id == PROPID_M_RESP_QUEUE;
}

HANDLE ToRuntime(uint64_t handle) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)); }
uint64_t FromRuntime(HANDLE handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

// Wide text passes as it is: both sides hold UTF-16 code units of the same size.
LPWSTR ToRuntime(MqWChar* text) { return reinterpret_cast<LPWSTR>(text); }
LPCWSTR ToRuntime(const MqWChar* text) { return reinterpret_cast<LPCWSTR>(text); }
MqWChar* FromRuntime(LPWSTR text) { return reinterpret_cast<MqWChar*>(text); }

// A message property set in the runtime's layout, converted from ours and back. The runtime's
// set comes first, so an asynchronous completion finds its conversion from the set's address.
struct ConvertedProps {
    MQMSGPROPS set{};
    std::vector<MSGPROPID> ids;
    std::vector<MQPROPVARIANT> values;
    std::vector<HRESULT> statuses;
    MqMessageProps* original = nullptr;
    MqReceiveCallback callback = nullptr;
    FreeMemoryFn freeMemory = nullptr;

    // false when a value has a type that the seven operations never carry.
    bool From(MqMessageProps* props) {
        original = props;
        if (props == nullptr) return true;
        if (props->cProp > 0 && (props->aPropID == nullptr || props->aPropVar == nullptr)) return false;
        ids.assign(props->cProp, 0);
        values.assign(props->cProp, MQPROPVARIANT{});
        statuses.assign(props->cProp, 0);
        for (uint32_t i = 0; i < props->cProp; ++i) {
            const MqPropVariant& ours = props->aPropVar[i];
            MQPROPVARIANT& theirs = values[i];
            ids[i] = props->aPropID[i];
            theirs.vt = ours.vt;
            switch (ours.vt) {
                case VT_NULL:
                    if (IsBufferProperty(ids[i])) return false;
                    break;
                case VT_EMPTY: break;
                case VT_UI1: theirs.bVal = ours.bVal; break;
                case VT_UI4: theirs.ulVal = ours.ulVal; break;
                case VT_LPWSTR: theirs.pwszVal = ToRuntime(ours.pwszVal); break;
                case VT_VECTOR | VT_UI1:
                    theirs.caub.cElems = ours.caub.count;
                    theirs.caub.pElems = ours.caub.data;
                    break;
                default: return false;
            }
        }
        set.cProp = props->cProp;
        set.aPropID = ids.empty() ? nullptr : ids.data();
        set.aPropVar = values.empty() ? nullptr : values.data();
        set.aStatus = statuses.empty() ? nullptr : statuses.data();
        return true;
    }

    MQMSGPROPS* Set() { return original != nullptr ? &set : nullptr; }

    // Copies what the runtime filled in (types asked as VT_NULL, values, statuses) back. A
    // buffer that the runtime allocated for a value asked as VT_NULL goes back to it at once.
    void Back(FreeMemoryFn freeMemory) {
        if (original == nullptr) return;
        for (uint32_t i = 0; i < original->cProp; ++i) {
            MqPropVariant& ours = original->aPropVar[i];
            MQPROPVARIANT& theirs = values[i];
            if (ours.vt == VT_NULL && (theirs.vt == VT_LPWSTR || theirs.vt == (VT_VECTOR | VT_UI1))) {
                freeMemory(theirs.vt == VT_LPWSTR ? static_cast<PVOID>(theirs.pwszVal) : theirs.caub.pElems);
                theirs.vt = VT_EMPTY;
            }
            ours.vt = theirs.vt;
            switch (theirs.vt) {
                case VT_UI1: ours.bVal = theirs.bVal; break;
                case VT_UI4: ours.ulVal = theirs.ulVal; break;
                case VT_LPWSTR: ours.pwszVal = FromRuntime(theirs.pwszVal); break;
                case VT_VECTOR | VT_UI1:
                    ours.caub.count = theirs.caub.cElems;
                    ours.caub.data = theirs.caub.pElems;
                    break;
                default: break;
            }
            if (original->aStatus != nullptr) original->aStatus[i] = statuses[i];
        }
    }
};

static_assert(std::is_standard_layout_v<ConvertedProps>, "the runtime's set is the first member, at its address");

// Runs on the runtime's thread when an asynchronous receive completes.
VOID WINAPI ReceiveCompleted(HRESULT result, QUEUEHANDLE queue, DWORD timeoutMs, DWORD action, MQMSGPROPS* props,
                             LPOVERLAPPED overlapped, HANDLE cursor) {
    std::unique_ptr<ConvertedProps> converted(reinterpret_cast<ConvertedProps*>(props));
    if (!converted) return;
    converted->Back(converted->freeMemory);
    converted->callback(result, FromRuntime(queue), timeoutMs, action, converted->original, overlapped,
                        FromRuntime(cursor));
}

}  // namespace

struct CMqrtQueueManager::Runtime {
    platform::DynamicLibrary library;
    PathNameToFormatNameFn pathNameToFormatName = nullptr;
    OpenQueueFn openQueue = nullptr;
    SendMessageFn sendMessage = nullptr;
    CloseQueueFn closeQueue = nullptr;
    CreateCursorFn createCursor = nullptr;
    CloseCursorFn closeCursor = nullptr;
    ReceiveMessageFn receiveMessage = nullptr;
    FreeMemoryFn freeMemory = nullptr;
    bool usable = false;

    template <typename Fn>
    bool Find(const char* name, Fn* target) {
        *target = reinterpret_cast<Fn>(library.Symbol(name));
        return *target != nullptr;
    }
};

CMqrtQueueManager::CMqrtQueueManager() = default;

bool CMqrtQueueManager::OpenRuntime(platform::DynamicLibrary& library) {
#ifdef KEELWAY_TEST_RUNTIME_ROUTE
    // Test builds only: the test's stand-in, named by its full path. A shipped DLL has no such
    // route and never takes a runtime from anywhere but the system directory.
    std::string standIn;
    if (platform::Environment::Get(kTestRuntimeVariable, &standIn)) return !standIn.empty() && library.Open(standIn);
#endif
    return library.OpenSystemLibrary(kRuntimeName);
}

CMqrtQueueManager::~CMqrtQueueManager() {
    // The runtime stays loaded: this runs at the library's detach, where unloading another
    // library is not allowed; the process's end unloads it.
    (void)m_pRuntime.release();
}

CMqrtQueueManager::Runtime* CMqrtQueueManager::Load() {
    Runtime* loaded = m_pLoaded.load(std::memory_order_acquire);
    if (loaded != nullptr) return loaded->usable ? loaded : nullptr;
    platform::ScopedLock lock(m_csLoad);
    if (!m_pRuntime) {
        auto runtime = std::make_unique<Runtime>();
        runtime->usable = OpenRuntime(runtime->library) &&
                          runtime->Find("MQPathNameToFormatName", &runtime->pathNameToFormatName) &&
                          runtime->Find("MQOpenQueue", &runtime->openQueue) &&
                          runtime->Find("MQSendMessage", &runtime->sendMessage) &&
                          runtime->Find("MQCloseQueue", &runtime->closeQueue) &&
                          runtime->Find("MQCreateCursor", &runtime->createCursor) &&
                          runtime->Find("MQCloseCursor", &runtime->closeCursor) &&
                          runtime->Find("MQReceiveMessage", &runtime->receiveMessage) &&
                          runtime->Find("MQFreeMemory", &runtime->freeMemory);
        m_pRuntime = std::move(runtime);
        m_pLoaded.store(m_pRuntime.get(), std::memory_order_release);
    }
    return m_pRuntime->usable ? m_pRuntime.get() : nullptr;
}

MqResult CMqrtQueueManager::MQPathNameToFormatName(const MqWChar* pathName, MqWChar* formatName,
                                                   uint32_t* formatNameLength) {
    Runtime* runtime = Load();
    if (runtime == nullptr) return kMqErrorServiceNotAvailable;
    if (formatNameLength == nullptr) return kMqErrorInvalidParameter;
    DWORD length = *formatNameLength;
    const HRESULT result = runtime->pathNameToFormatName(ToRuntime(pathName), ToRuntime(formatName), &length);
    *formatNameLength = length;
    return result;
}

MqResult CMqrtQueueManager::MQOpenQueue(const MqWChar* formatName, uint32_t access, uint32_t shareMode,
                                        MqQueueHandle* queue) {
    Runtime* runtime = Load();
    if (runtime == nullptr) return kMqErrorServiceNotAvailable;
    if (queue == nullptr) return kMqErrorInvalidParameter;
    QUEUEHANDLE handle = nullptr;
    const HRESULT result = runtime->openQueue(ToRuntime(formatName), access, shareMode, &handle);
    if (SUCCEEDED(result)) *queue = FromRuntime(handle);
    return result;
}

MqResult CMqrtQueueManager::MQSendMessage(MqQueueHandle queue, MqMessageProps* props, void* transaction) {
    Runtime* runtime = Load();
    if (runtime == nullptr) return kMqErrorServiceNotAvailable;
    if (transaction != nullptr) return kMqErrorTransactionUsage;
    ConvertedProps converted;
    if (!converted.From(props)) return kMqErrorIllegalPropertyType;
    const HRESULT result = runtime->sendMessage(ToRuntime(queue), converted.Set(), nullptr);
    converted.Back(runtime->freeMemory);
    return result;
}

MqResult CMqrtQueueManager::MQCloseQueue(MqQueueHandle queue) {
    Runtime* runtime = Load();
    if (runtime == nullptr) return kMqErrorServiceNotAvailable;
    return runtime->closeQueue(ToRuntime(queue));
}

MqResult CMqrtQueueManager::MQCreateCursor(MqQueueHandle queue, MqCursorHandle* cursor) {
    Runtime* runtime = Load();
    if (runtime == nullptr) return kMqErrorServiceNotAvailable;
    if (cursor == nullptr) return kMqErrorInvalidParameter;
    HANDLE handle = nullptr;
    const HRESULT result = runtime->createCursor(ToRuntime(queue), &handle);
    if (SUCCEEDED(result)) *cursor = FromRuntime(handle);
    return result;
}

MqResult CMqrtQueueManager::MQCloseCursor(MqCursorHandle cursor) {
    Runtime* runtime = Load();
    if (runtime == nullptr) return kMqErrorServiceNotAvailable;
    return runtime->closeCursor(ToRuntime(cursor));
}

MqResult CMqrtQueueManager::MQReceiveMessage(MqQueueHandle queue, uint32_t timeoutMs, uint32_t action,
                                             MqMessageProps* props, void* overlapped, MqReceiveCallback callback,
                                             MqCursorHandle cursor, void* transaction) {
    Runtime* runtime = Load();
    if (runtime == nullptr) return kMqErrorServiceNotAvailable;
    if (transaction != nullptr) return kMqErrorTransactionUsage;
    auto converted = std::make_unique<ConvertedProps>();
    if (!converted->From(props)) return kMqErrorIllegalPropertyType;
    if (callback == nullptr && overlapped != nullptr) {
        // Completes after this returns, at a time only the caller sees: the runtime writes into
        // the caller's own set (checked above), which the caller keeps until then.
        return runtime->receiveMessage(ToRuntime(queue), timeoutMs, action, reinterpret_cast<MQMSGPROPS*>(props),
                                       static_cast<LPOVERLAPPED>(overlapped), nullptr, ToRuntime(cursor), nullptr);
    }
    if (callback == nullptr) {
        const HRESULT result = runtime->receiveMessage(ToRuntime(queue), timeoutMs, action, converted->Set(),
                                                       nullptr, nullptr, ToRuntime(cursor), nullptr);
        converted->Back(runtime->freeMemory);
        return result;
    }
    // The completion needs the converted set and our callback, so both live until it runs.
    if (props == nullptr) return kMqErrorInvalidParameter;
    converted->callback = callback;
    converted->freeMemory = runtime->freeMemory;
    MQMSGPROPS* set = converted->Set();
    const HRESULT result = runtime->receiveMessage(ToRuntime(queue), timeoutMs, action, set,
                                                   static_cast<LPOVERLAPPED>(overlapped), &ReceiveCompleted,
                                                   ToRuntime(cursor), nullptr);
    if (FAILED(result)) return result;  // no completion follows a refused call
    (void)converted.release();          // ReceiveCompleted owns it now
    return result;
}

bool CMqrtQueueManager::RuntimeAvailable() { return Load() != nullptr; }

}  // namespace keelway::mq
