#pragma once
// A SQLite VFS over the default one that watches the WAL files: it counts their syncs, tells
// which marked messages were written and synced (a body that holds "<M:name#" is marked
// "name"), and fails chosen WAL writes. What reaches the disk is thus seen where the store
// calls the file system, not by timing. Installed as the default VFS while it lives.
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace mqtest {

class WalWatchingVfs {
public:
    WalWatchingVfs() {
        s_pReal = sqlite3_vfs_find(nullptr);
        s_pSelf = this;
        m_vfs = *s_pReal;
        m_vfs.zName = "keelway-test-wal-watching";
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_pReal->szOsFile;
        m_vfs.xOpen = &Open;
        m_vfs.pNext = nullptr;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    // REQUIRES: every connection opened through it is closed.
    ~WalWatchingVfs() {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(s_pReal, 1);
        s_pSelf = nullptr;
    }
    WalWatchingVfs(const WalWatchingVfs&) = delete;
    WalWatchingVfs& operator=(const WalWatchingVfs&) = delete;

    int WalSyncs() const { return m_walSyncs.load(); }
    // The marker of a body: put it anywhere in a body to follow that message.
    static std::string Marker(const std::string& name) { return "<M:" + name + "#"; }
    bool Synced(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_synced.count(name) != 0;
    }
    // The next count writes to WAL files fail with SQLITE_IOERR_WRITE (a failing disk).
    void FailWalWrites(int count) { m_failWrites = count; }
    int FailedWrites() const { return m_failedWrites.load(); }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool wal;
    };
    static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
    static bool IsWal(sqlite3_file* file) { return reinterpret_cast<File*>(file)->wal; }

    void Written(const void* buffer, int size) {
        const char* bytes = static_cast<const char*>(buffer);
        const char* end = bytes + size;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const char* at = bytes; at + 3 < end;) {
            const void* found = memmem(at, static_cast<size_t>(end - at), "<M:", 3);
            if (found == nullptr) break;
            const char* name = static_cast<const char*>(found) + 3;
            const char* close = static_cast<const char*>(memchr(name, '#', static_cast<size_t>(end - name)));
            if (close == nullptr) break;
            m_written.emplace(name, close);
            at = close + 1;
        }
    }
    void SyncedAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_synced.insert(m_written.begin(), m_written.end());
        ++m_walSyncs;
    }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        File* watched = reinterpret_cast<File*>(file);
        watched->real = reinterpret_cast<sqlite3_file*>(watched + 1);
        watched->wal = (flags & SQLITE_OPEN_WAL) != 0;
        watched->base.pMethods = nullptr;
        int rc = s_pReal->xOpen(s_pReal, name, watched->real, flags, outFlags);
        if (rc != SQLITE_OK) {
            if (watched->real->pMethods != nullptr) watched->real->pMethods->xClose(watched->real);
            return rc;
        }
        static sqlite3_io_methods methods = MakeMethods(watched->real->pMethods);
        watched->base.pMethods = &methods;
        return SQLITE_OK;
    }

    static sqlite3_io_methods MakeMethods(const sqlite3_io_methods* real) {
        sqlite3_io_methods m = *real;
        m.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
        m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); };
        m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            if (IsWal(f) && s_pSelf != nullptr) {
                if (s_pSelf->m_failWrites.fetch_sub(1) > 0) {
                    ++s_pSelf->m_failedWrites;
                    return SQLITE_IOERR_WRITE;
                }
                s_pSelf->m_failWrites.store(0);
                s_pSelf->Written(b, n);
            }
            return Real(f)->pMethods->xWrite(Real(f), b, n, o);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
        m.xSync = [](sqlite3_file* f, int flags) {
            int rc = Real(f)->pMethods->xSync(Real(f), flags);
            if (IsWal(f) && rc == SQLITE_OK && s_pSelf != nullptr) s_pSelf->SyncedAll();
            return rc;
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
        m.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
        m.xFileControl = [](sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); };
        m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
        m.xShmMap = [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
            return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
        };
        m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), o, n, fl); };
        m.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
        m.xShmUnmap = [](sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
        m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); };
        m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); };
        return m;
    }

    static inline sqlite3_vfs* s_pReal = nullptr;
    static inline WalWatchingVfs* s_pSelf = nullptr;
    std::atomic<int> m_walSyncs{0};
    std::atomic<int> m_failWrites{0};
    std::atomic<int> m_failedWrites{0};
    std::mutex m_mutex;  // guards the two sets
    std::set<std::string> m_written;
    std::set<std::string> m_synced;
    sqlite3_vfs m_vfs{};
};

}  // namespace mqtest
