// Checks a queue store after the host was killed: every queue database passes SQLite's
// integrity check, every message is one whole payload (inflated, checksum right), and each
// queue holds the sequence numbers 0..k-1 of its instance in order, no gap, none twice, with k
// at most what the host had accepted (its last note plus the note interval).
//   keelway_crash_check STORE_ROOT ACCEPTED_FILE
// Prints "crash-check: <k1> <k2> ... violations <n>" and exits 1 on any violation.
#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crash/CrashPayload.h"
#include "stress/HostLibrary.h"

using namespace reliability;

namespace {

constexpr int kInstances = 5;
constexpr uint32_t kNoteEvery = 64;

std::string IntegrityCheck(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string text = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return text;
    }
    sqlite3_busy_timeout(db, 30000);
    std::string result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (!result.empty()) result += "; ";
            result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

bool Inflate(const std::string& body, std::string* out) {
    std::vector<unsigned char> buffer(16384);
    uLongf length = static_cast<uLongf>(buffer.size());
    if (uncompress(buffer.data(), &length, reinterpret_cast<const Bytef*>(body.data()),
                   static_cast<uLong>(body.size())) != Z_OK) {
        return false;
    }
    out->assign(reinterpret_cast<const char*>(buffer.data()), length);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: keelway_crash_check STORE_ROOT ACCEPTED_FILE\n");
        return 2;
    }
    const std::string root = argv[1];
    std::map<int, uint32_t> noted;
    {
        std::ifstream in(argv[2]);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string word;
            int instance = 0;
            uint32_t count = 0;
            if (words >> word >> instance >> count && word == "accepted") noted[instance] = count;
        }
    }
    int violations = 0;
    std::string counts;
    CMqQueueManager mq(root);
    for (int q = 1; q <= kInstances; ++q) {
        const std::string file = root + "/queues/" + QueueName(q) + ".db";
        const std::string integrity = IntegrityCheck(file);
        if (integrity != "ok") {
            ++violations;
            std::fprintf(stderr, "%s: integrity check: %s\n", file.c_str(), integrity.c_str());
        }
        MqResult failure = kMqOk;
        const std::vector<std::string> bodies = PeekAll(mq, QueueName(q), &failure);
        if (MqFailed(failure)) {
            ++violations;
            std::fprintf(stderr, "%s: %s\n", QueueName(q).c_str(), CMqQueueManager::ResultText(failure).c_str());
        }
        uint32_t expected = 0;
        for (const std::string& body : bodies) {
            std::string payload;
            int instance = 0;
            uint32_t sequence = 0;
            if (!Inflate(body, &payload) || !crash_test::ParsePayload(payload, &instance, &sequence) ||
                instance != q) {
                ++violations;
                std::fprintf(stderr, "%s: torn or foreign message after %u\n", QueueName(q).c_str(), expected);
                continue;
            }
            if (sequence != expected) {
                ++violations;
                std::fprintf(stderr, "%s: sequence %u where %u was due (%s)\n", QueueName(q).c_str(), sequence,
                             expected, sequence < expected ? "duplicate or reordered" : "gap");
                expected = sequence;
            }
            ++expected;
        }
        const uint32_t bound = noted[q] + kNoteEvery;
        if (bodies.size() > bound) {
            ++violations;
            std::fprintf(stderr, "%s: %zu stored, more than the %u accepted at most\n", QueueName(q).c_str(),
                         bodies.size(), bound);
        }
        counts += " " + std::to_string(bodies.size());
    }
    std::printf("crash-check:%s violations %d\n", counts.c_str(), violations);
    return violations == 0 ? 0 : 1;
}
