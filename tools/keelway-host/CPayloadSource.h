#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keelway::host {

// The payload of every message of the run, made again on demand from its place (host thread,
// index within that thread), so nothing needs to be kept to check a delivered body.
//
// Generated payloads are order-entry text that starts with the thread and index, so each one is
// different (when the size leaves room for that prefix); payloads from a file are its non-empty
// lines, used in turn over the whole run.
class CPayloadSource {
public:
    // Generated payloads of the given size (1 to 5161).
    explicit CPayloadSource(uint32_t size);
    // Payloads from a file; false with *error when it cannot be read, holds no payload or has a
    // line longer than maxLength.
    bool LoadFile(const std::string& path, uint32_t maxLength, std::string* error);

    // REQUIRES: threadOffset is the number of messages of the host threads before this one.
    void Payload(uint32_t thread, uint64_t threadOffset, uint64_t index, std::string* out) const;

    // true when no two messages of the run share a payload (so order can be checked).
    bool Unique() const;
    std::string Describe() const;

private:
    uint32_t m_nSize;
    std::vector<std::string> m_vFilePayloads;  // empty: generated
};

}  // namespace keelway::host
