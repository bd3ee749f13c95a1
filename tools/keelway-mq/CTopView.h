#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CQueueFigures.h"

namespace keelway::mqtool {

// `keelway-mq top`: every second the queues with their depth and rates in and out, the outgoing
// queues' forwarders with their states and, with a statistics file, the library's instances.
// On a terminal it redraws one screen (the terminal's alternate screen) and quits on `q`;
// otherwise it writes one block of plain lines a second and quits on `q` read from standard
// input, or on SIGINT or SIGTERM.
class CTopView {
public:
    using Gather = std::function<std::vector<QueueFigures>()>;

    // statisticsFile: the library's keelway-stats.json; empty: none.
    CTopView(Gather gather, std::string statisticsFile);
    // Exit code: 0.
    int Run();
    // The next block: gathers, and gives the rates since the block before.
    std::string Block();

private:
    std::string InstanceLines() const;

    Gather m_gather;
    std::string m_statisticsFile;
    struct Sample {
        uint64_t arrived = 0;
        uint64_t messages = 0;
    };
    std::map<std::string, Sample> m_last;
    uint64_t m_lastMs = 0;
};

}  // namespace keelway::mqtool
