#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IQueueManager.h"
#include "remote/IForwardHost.h"

namespace keelway::mq {

class CMqQueueStore;
struct MqStoredMessage;

// One queue of the store, as listed by CMqQueueManager::ListQueues.
struct MqQueueListing {
    std::string name;          // local: the queue name; outgoing: the destination machine
    std::string formatName;    // local: DIRECT=OS:<host>\private$\name; outgoing: "OUTGOING=<machine>"
    bool outgoing = false;     // a local queue of messages waiting for another machine
    uint64_t messageCount = 0; // messages not expired
    int64_t oldestSentTime = -1; // outgoing: the sent time of its first message; -1 when empty
    std::string file;          // the SQLite database of the queue
    MqResult result = kMqOk;   // ListQueues' unreadable ones: why it could not be opened or counted
};

// The real queue manager: every queue is one SQLite database under the store root.
//
// Store root: the constructor's argument, or when it is empty the environment variable
// KEELWAY_MQ_ROOT, else $XDG_DATA_HOME/keelway-mq, else $HOME/.local/share/keelway-mq; the
// environment is read on every call, so a test may change it between queues.
class CMqQueueManager : public IQueueManager, public IForwardHost {
public:
    static constexpr const char* kStoreRootVariable = "KEELWAY_MQ_ROOT";
    // The local queue that takes what cannot be forwarded (DeadLetter).
    static constexpr const char* kDeadLetterQueue = ".\\private$\\keelway_deadletter";

    explicit CMqQueueManager(std::string storeRoot = std::string());
    ~CMqQueueManager() override;
    CMqQueueManager(const CMqQueueManager&) = delete;
    CMqQueueManager& operator=(const CMqQueueManager&) = delete;

    MqResult MQPathNameToFormatName(const MqWChar* pathName, MqWChar* formatName,
                                    uint32_t* formatNameLength) override;
    MqResult MQOpenQueue(const MqWChar* formatName, uint32_t access, uint32_t shareMode,
                         MqQueueHandle* queue) override;
    MqResult MQSendMessage(MqQueueHandle queue, MqMessageProps* props, void* transaction) override;
    MqResult MQCloseQueue(MqQueueHandle queue) override;
    MqResult SettleSends(MqQueueHandle queue, bool wait, platform::AutoResetEvent* wake, uint64_t* lost) override;
    MqResult MQCreateCursor(MqQueueHandle queue, MqCursorHandle* cursor) override;
    MqResult MQCloseCursor(MqCursorHandle cursor) override;
    MqResult MQReceiveMessage(MqQueueHandle queue, uint32_t timeoutMs, uint32_t action,
                              MqMessageProps* props, void* overlapped, MqReceiveCallback callback,
                              MqCursorHandle cursor, void* transaction) override;

    // ---- Administration (tool, tests, transport) -- names in UTF-8 --------------------------
    // Creates a local private queue given by path name or direct format name. *created (when
    // given) tells whether it was new; an existing queue is not an error.
    MqResult CreateQueue(const std::string& pathOrFormatName, bool* created = nullptr);
    // Deletes a local queue (or "OUTGOING=<machine>") with its messages.
    MqResult DeleteQueue(const std::string& name);
    // Removes every message; *removed (when given) gets their number.
    MqResult PurgeQueue(const std::string& name, uint64_t* removed = nullptr);
    // Local queues first, then outgoing queues, each sorted by name. A queue whose file cannot
    // be opened or counted is left out, or put into *unreadable with its result when given.
    // Never waits for a queue's lock: queues this process has not opened are read without it.
    MqResult ListQueues(std::vector<MqQueueListing>& queues, std::vector<MqQueueListing>* unreadable = nullptr);
    // Takes the next message in receive order from a local queue opened for receiving, waiting
    // up to timeoutMs as MQReceiveMessage does. take sees the message inside the transaction
    // that removes it: when take fails, the message stays and take's result is returned. So
    // competing receivers never get the same message, and none is removed unseen. take may be
    // called again for the same message when the first removal could not be committed.
    MqResult ReceiveWith(MqQueueHandle queue, uint32_t timeoutMs,
                         const std::function<MqResult(const MqStoredMessage&)>& take);
    // The store directory refused last, as a text that names it ("store directory <path> is a
    // symbolic link"); empty when none was. Store directories (the root as reached, queues/,
    // outgoing/) must be directories themselves, of this user or root, that others cannot write.
    std::string StoreRefusal() const;
    // Each refused directory is named once on standard error unless the caller reports
    // StoreRefusal() itself.
    void ShowStoreRefusals(bool show);
    // Opens a queue by path name, direct format name or "OUTGOING=<machine>" (the way a
    // transport reads an outgoing queue).
    MqResult OpenQueueByName(const std::string& name, uint32_t access, MqQueueHandle* queue);

    // ---- Store and forward ----------------------------------------------------------------------
    // The store of an existing outgoing queue (shared with this process's handles on it).
    MqResult OpenOutgoing(const std::string& machine, std::shared_ptr<CMqQueueStore>* store) override;
    // Stores a message that could not be forwarded in the local queue keelway_deadletter (created
    // when missing), destination included.
    MqResult DeadLetter(const MqStoredMessage& message) override;
    // brokers.conf in the store root in use now.
    std::string BrokerMapPath() const override;
    // Stops this manager's forwarders: each gets up to drainMs to empty its queue. The
    // destructor does this with kCloseDrainMs.
    void StopForwarders(uint32_t drainMs);
    // Ends the waits of this manager's forwarders between connection attempts.
    void RetryForwarding();
    static constexpr uint32_t kCloseDrainMs = 2000;

    // The store root in use now (resolved as described above).
    std::string StoreRoot() const;
    // The store root used when neither the constructor nor KEELWAY_MQ_ROOT gives one.
    static std::string DefaultStoreRoot();
    // Short English text of a result code, starting with the code in hexadecimal.
    static std::string ResultText(MqResult result);

private:
    // Starts or wakes the forwarder of an outgoing queue after a send.
    void Forward(const std::string& machine);
    // Opens a queue of another machine for receiving through its broker.
    MqResult OpenRemoteReceive(const struct MqQueueAddress& address, MqQueueHandle* queue);

    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::mq
