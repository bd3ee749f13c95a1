#include "bench/common/CBenchRow.h"

#include <cstdio>

#include "platform/Console.h"

namespace keelway::bench {

namespace {

std::string Number(double value) {
    char text[32];
    if (value >= 1000 || value == static_cast<double>(static_cast<long long>(value))) {
        std::snprintf(text, sizeof(text), "%.0f", value);
    } else {
        std::snprintf(text, sizeof(text), "%.3g", value);
    }
    return text;
}

bool Met(CBenchRow::Goal goal, double value, double target) {
    return goal == CBenchRow::Goal::AtMost ? value <= target : value >= target;
}

}  // namespace

void CBenchRow::Print(const std::string& figure, const std::string& unit, double measured, double limit,
                      Goal goal, double target, double ratioTarget, Goal ratioGoal) {
    const double ratio = limit > 0 ? measured / limit : 0.0;
    std::string targets, verdict;
    bool met = true;
    if (goal != Goal::None) {
        targets += std::string(goal == Goal::AtMost ? "<= " : ">= ") + Number(target) + " " + unit;
        met = met && Met(goal, measured, target);
    }
    if (ratioGoal != Goal::None && ratioTarget > 0) {
        if (!targets.empty()) targets += ", ";
        targets += std::string("ratio ") + (ratioGoal == Goal::AtMost ? "<= " : ">= ") + Number(ratioTarget);
        met = met && Met(ratioGoal, ratio, ratioTarget);
    }
    verdict = targets.empty() ? "-" : (met ? "met" : "MISSED");
    char ratioText[32];
    std::snprintf(ratioText, sizeof(ratioText), "%.2f", ratio);
    std::string line = "KWROW|" + figure + "|" + Number(measured) + " " + unit + "|" + Number(limit) + " " + unit +
                       "|" + ratioText + "|" + (targets.empty() ? "-" : targets) + "|" + verdict + "\n";
    keelway::platform::Console::WriteStdout(line);
}

}  // namespace keelway::bench
