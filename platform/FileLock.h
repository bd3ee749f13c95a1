#pragma once
#include <cstdint>
#include <string>

namespace keelway::platform {

// An exclusive advisory lock on a lock file (flock(2) LOCK_EX on POSIX), shared by every
// process and every open lock object: two FileLock objects on one file exclude each other even
// inside one process. The lock ends with Unlock, Close, destruction or the process's death.
class FileLock {
public:
    enum class Outcome { Locked, TimedOut, Failed };
    static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

    FileLock();
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the lock file, creating it owner-only (0600) when missing; never truncates. A
    // symbolic link (on Windows a reparse point) at path is refused, never followed.
    // false on failure (*errorNumber set when given).
    bool Open(const std::string& path, uint32_t* errorNumber = nullptr);
    bool IsOpen() const;
    // Waits until this object holds the lock. false on failure (*errorNumber set when given).
    bool Lock(uint32_t* errorNumber = nullptr);
    // Waits at most timeoutMs milliseconds (kWaitForever: no limit) for the lock held by another
    // object or process. Locked: this object holds it (also when it already did). TimedOut: it
    // is still held elsewhere. Failed: the file cannot be locked (*errorNumber set when given).
    Outcome LockWithin(uint32_t timeoutMs, uint32_t* errorNumber = nullptr);
    // Takes the lock only when nobody holds it; false when it is held elsewhere or on failure.
    bool TryLock();
    void Unlock();
    void Close();

private:
    intptr_t m_hFile = -1;  // the platform's file handle; -1 when closed
    bool m_bLocked = false;
};

}  // namespace keelway::platform
