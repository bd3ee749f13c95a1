#pragma once
// What the reliability tests share: libkeelway.so loaded as a host loads it, in a temporary
// working directory with its own queue store; record builders; the queues and the log files
// read back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keelway/keelway.h"
#include "mq/CMqQueueManager.h"
#include "platform/DynamicLibrary.h"
#include "support/KeelwayApi.h"
#include "platform/Environment.h"

namespace reliability {

namespace fs = std::filesystem;
using namespace keelway::mq;

using keelway_test::KeelwayApi;
using keelway_test::LoadApi;

template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

inline std::string QueueName(int id) { return "kw" + std::to_string(id); }
inline std::string QueuePath(int id) { return "DIRECT=OS:.\\private$\\" + QueueName(id); }

// count instances with recovery IDs 1.., queues kw<id>; kinds[i] or transactional.
inline ChannelInitialisationParameters InitRecord(int count, int16_t threads, int16_t technique = 0,
                                                  const std::vector<int16_t>& kinds = {},
                                                  const std::string& logName = "Reliability.txt") {
    ChannelInitialisationParameters r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = KEELWAY_MSG_INITIALISE;
    r.m_nStartupTime = 1706659200u;
    for (int i = 0; i < count && i < KEELWAY_MAX_INSTANCES; ++i) {
        KeelwayInfo& e = r.m_stKeelwayInfo[i];
        SetText(e.m_szKeelwayText, "instance " + std::to_string(i + 1));
        SetText(e.m_szQueuePath, QueuePath(i + 1));
        e.m_nRecoveryID = static_cast<int16_t>(i + 1);
        e.m_nTransactionKind = i < static_cast<int>(kinds.size()) ? kinds[i]
                                                                : static_cast<int16_t>(KEELWAY_TRANSACTIONAL);
    }
    r.m_nKeelwayCount = count;
    r.m_nSendThreadCount = threads;
    r.m_nCompressionTechnique = technique;
    SetText(r.m_szLogFileName, logName);
    return r;
}

inline SyncKeelwayMsg SyncRecord(int16_t code, const std::string& entity = "", int16_t recoveryID = 0) {
    SyncKeelwayMsg r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    SetText(r.m_stEntityInfo.m_szEntityCode, entity);
    SetText(r.m_stEntityInfo.m_szEntityText, entity.empty() ? "" : "desk " + entity);
    r.m_stEntityInfo.m_nRecoveryID = recoveryID;
    return r;
}

template <typename Record>
Record HeaderRecord(int16_t code) {
    Record r;
    std::memset(&r, 0, sizeof(r));
    r.m_stHeader.m_nMsgCode = code;
    return r;
}

inline KeelwayStateMsg StateRecord(int16_t recoveryID, int16_t state) {
    auto r = HeaderRecord<KeelwayStateMsg>(KEELWAY_MSG_STATE);
    r.m_nRecoveryID = recoveryID;
    r.m_nState = state;
    return r;
}

inline SendToKeelwayMsg SendRecord(int16_t code, const std::string& data, const std::string& routing = "") {
    auto r = HeaderRecord<SendToKeelwayMsg>(code);
    SetText(r.m_szRoutingCode, routing);
    r.m_nDataLength = static_cast<int32_t>(data.size());
    std::memcpy(r.m_byData, data.data(), std::min<size_t>(data.size(), sizeof(r.m_byData)));
    return r;
}

// Initialise, synchronise (one entity per instance), start, open every queue.
inline bool BringUp(const KeelwayApi& kw, const ChannelInitialisationParameters& init) {
    if (kw.InitialiseKeelway(&init, sizeof(init)) != 0) return false;
    auto syncStart = SyncRecord(KEELWAY_MSG_SYNC_START);
    if (kw.SynchronizeKeelwayInfo(&syncStart, sizeof(syncStart)) != 0) return false;
    for (int i = 1; i <= init.m_nKeelwayCount; ++i) {
        auto entity = SyncRecord(KEELWAY_MSG_SYNC_INFO, "ENT0" + std::to_string(i), static_cast<int16_t>(i));
        if (kw.SynchronizeKeelwayInfo(&entity, sizeof(entity)) != 0) return false;
    }
    auto syncEnd = SyncRecord(KEELWAY_MSG_SYNC_END);
    if (kw.SynchronizeKeelwayInfo(&syncEnd, sizeof(syncEnd)) != 0) return false;
    auto start = HeaderRecord<StartupParameter>(KEELWAY_MSG_START);
    if (kw.StartKeelway(&start, sizeof(start)) != 0) return false;
    for (int i = 1; i <= init.m_nKeelwayCount; ++i) {
        auto open = StateRecord(static_cast<int16_t>(i), KEELWAY_STATE_OPEN);
        if (kw.SetKeelwayState(&open, sizeof(open)) != 0) return false;
    }
    return true;
}

// A fresh temporary directory, made the current one, with a queue store below it; put back
// and removed at the end.
class TempWorkDir {
public:
    explicit TempWorkDir(const std::string& prefix) {
        m_previous = fs::current_path();
        std::random_device random;
        m_dir = fs::temp_directory_path() /
                (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
        fs::create_directories(m_dir / "mq");
        fs::current_path(m_dir);
        keelway::platform::Environment::Set(CMqQueueManager::kStoreRootVariable, (m_dir / "mq").string());
    }
    ~TempWorkDir() {
        keelway::platform::Environment::Unset(CMqQueueManager::kStoreRootVariable);
        std::error_code ignored;
        fs::current_path(m_previous, ignored);
        fs::remove_all(m_dir, ignored);
    }
    const fs::path& Path() const { return m_dir; }

private:
    fs::path m_previous;
    fs::path m_dir;
};

// Every body of the queue in order, read with a cursor (the messages stay).
inline std::vector<std::string> PeekAll(CMqQueueManager& mq, const std::string& queue, MqResult* failure = nullptr) {
    std::vector<std::string> bodies;
    MqQueueHandle handle = kMqNullHandle;
    MqResult rc = mq.OpenQueueByName(".\\private$\\" + queue, MQ_RECEIVE_ACCESS, &handle);
    if (failure != nullptr) *failure = rc;
    if (MqFailed(rc)) return bodies;
    MqCursorHandle cursor = kMqNullHandle;
    mq.MQCreateCursor(handle, &cursor);
    std::vector<uint8_t> body(KEELWAY_SEND_DATA_SIZE * 2 + 64);
    for (uint32_t action = MQ_ACTION_PEEK_CURRENT;; action = MQ_ACTION_PEEK_NEXT) {
        MqPropId ids[2] = {PROPID_M_BODY, PROPID_M_BODY_SIZE};
        MqPropVariant vars[2] = {};
        vars[0].vt = VT_VECTOR | VT_UI1;
        vars[0].caub.count = static_cast<uint32_t>(body.size());
        vars[0].caub.data = body.data();
        vars[1].vt = VT_UI4;
        MqMessageProps props{2, ids, vars, nullptr};
        rc = mq.MQReceiveMessage(handle, 0, action, &props, nullptr, nullptr, cursor, nullptr);
        if (rc == kMqErrorIoTimeout) break;
        if (MqFailed(rc)) {
            if (failure != nullptr) *failure = rc;
            break;
        }
        bodies.emplace_back(reinterpret_cast<const char*>(body.data()), vars[1].ulVal);
    }
    mq.MQCloseCursor(cursor);
    mq.MQCloseQueue(handle);
    return bodies;
}

// The raw lines of every log file below ZAZLogs of dir.
inline std::vector<std::string> LogLines(const fs::path& dir) {
    std::vector<std::string> lines;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "ZAZLogs", ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
    }
    return lines;
}

// "error text | class | function | severity | message" of each error line (time and status
// dropped), in the order written; thread lines are left out.
inline std::vector<std::string> ErrorTails(const fs::path& dir) {
    std::vector<std::string> tails;
    for (const std::string& line : LogLines(dir)) {
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            size_t bar = line.find(" | ", start);
            f.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 3;
        }
        if (f.size() < 7 || line.size() < 2 || line.compare(line.size() - 2, 2, " |") == 0) continue;
        std::string tail = f[1] + " | " + f[3];
        for (size_t i = 4; i < f.size(); ++i) tail += " | " + f[i];
        tails.push_back(tail);
    }
    return tails;
}

}  // namespace reliability
