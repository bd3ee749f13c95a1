#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace keelway::bench {

// Plain SQLite inserts into a queue database made by the queue manager, so the schema and the
// journal are the queue manager's own, on one connection with its sync setting for express
// messages (SQLite's own automatic checkpoints): the limit of what a send to that queue can cost.
// One inserter per thread.
class CPlainQueueInserter {
public:
    CPlainQueueInserter() = default;
    ~CPlainQueueInserter();
    CPlainQueueInserter(const CPlainQueueInserter&) = delete;
    CPlainQueueInserter& operator=(const CPlainQueueInserter&) = delete;

    // Creates the queue (path name such as .\private$\plain1) under storeRoot through the queue
    // manager and opens its database. false with *error on failure.
    bool Open(const std::string& storeRoot, const std::string& queuePath, std::string* error);
    // Rows per transaction from now on (1: every row committed on its own, the default).
    void SetRowsPerTransaction(int rows) { m_nRowsPerTransaction = rows < 1 ? 1 : rows; }
    // One row as an express send writes it, committed on its own or with the rows of its batch.
    bool Insert(const void* body, size_t length);
    // Commits the rows of a batch begun; true when there was none or it committed.
    bool Finish();
    void Close();
    // The database's journal mode as the queue manager made it ("wal", "persist", ...).
    const std::string& JournalMode() const { return m_strJournalMode; }

private:
    std::string m_strJournalMode;
    sqlite3* m_pDb = nullptr;
    sqlite3_stmt* m_pInsert = nullptr;
    int m_nRowsPerTransaction = 1;
    int m_nRowsInTransaction = 0;
};

}  // namespace keelway::bench
