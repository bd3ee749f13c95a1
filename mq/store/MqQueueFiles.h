#pragma once

namespace keelway::mq {

// The files kept beside a queue's database, each named by a suffix to the database's path.
// Deleting a queue removes them all with it.
struct MqQueueFiles {
    // The store's lock file of the queue.
    static constexpr const char* kLockSuffix = "-lock";
    // Space kept allocated beside the queue, given up when the disk is full so that receives and
    // purges, which make room, still commit.
    static constexpr const char* kReserveSuffix = "-reserve";
    // Held locked by the queue's forwarder while it forwards (one forwarder across processes).
    static constexpr const char* kForwardLockSuffix = "-forward";
    // What the queue's forwarder last saw, for listings.
    static constexpr const char* kForwardStateSuffix = "-state";

    // The files that the store and SQLite open (write-ahead log, its shared memory, rollback
    // journal, lock, reserve): never reached through a link.
    static constexpr const char* kStoreSuffixes[] = {"-wal", "-shm", "-journal", kLockSuffix, kReserveSuffix};
    // Those and the forwarder's: every file that a queue's database has beside it.
    static constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal", kLockSuffix, kReserveSuffix,
                                                         kForwardLockSuffix, kForwardStateSuffix};
};

}  // namespace keelway::mq
