#pragma once
#include <memory>
#include <string>

#include "mq/IQueueManager.h"
#include "tools/keelway-host/CQueueReader.h"

namespace keelway::host {

// The host's side of the queue manager that the library writes to: the seven operations for
// reading queues back, and the few chores around them that the seven do not cover. The build
// picks the implementation: our SQLite store on POSIX, the platform's runtime on Windows.
// Main thread only.
class CHostQueueStore {
public:
    CHostQueueStore();
    ~CHostQueueStore();
    CHostQueueStore(const CHostQueueStore&) = delete;
    CHostQueueStore& operator=(const CHostQueueStore&) = delete;

    // Points this process's queue manager (and the library's) at a store root; false with
    // *error where the platform has no such setting. Before any queue is used.
    static bool UseStoreRoot(const std::string& root, std::string* error);

    // The operations used to read queues back.
    keelway::mq::IQueueManager& Manager();
    // Creates a missing local queue; an existing one is no error. A queue of another machine is
    // made by its broker when the first message is forwarded: nothing to do.
    keelway::mq::MqResult CreateQueue(const std::string& name);
    // Removes every message of a queue (of another machine: of its broker's queue, when there).
    keelway::mq::MqResult PurgeQueue(const std::string& name);
    // Whether a queue is on another machine, read back through its broker.
    bool IsRemote(const std::string& name) const;
    // A reader of a queue, not yet opened: the local queue's, or its broker's queue's.
    std::unique_ptr<CQueueReader> Reader(const std::string& name, bool withContent);
    // Messages that wait in the outgoing queues, for the forwarder.
    uint64_t OutgoingMessages();
    // Opens a queue named by path name or direct format name for receiving.
    keelway::mq::MqResult OpenForPeek(const std::string& name, keelway::mq::MqQueueHandle* queue);
    // Messages now in the local queues, for progress only; 0 where it cannot be told.
    uint64_t StoredMessages();
    // Whether a failed open means that the queue is not there (and so holds nothing).
    static bool IsMissingQueue(keelway::mq::MqResult result);
    // Where the queues are, for the summary.
    std::string StoreRoot() const;
    // Short text of a result code, starting with the code in hexadecimal.
    static std::string ResultText(keelway::mq::MqResult result);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace keelway::host
