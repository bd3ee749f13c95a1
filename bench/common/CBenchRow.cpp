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
                      double ratioTarget, Goal goal) {
    const double ratio = limit > 0 ? measured / limit : 0.0;
    std::string target = "-", verdict = "-";
    if (ratioTarget > 0) {
        target = std::string("ratio ") + (goal == Goal::AtMost ? "<= " : ">= ") + Number(ratioTarget);
        verdict = limit > 0 && Met(goal, ratio, ratioTarget) ? "met" : "MISSED";
    }
    char ratioText[32];
    std::snprintf(ratioText, sizeof(ratioText), "%.2f", ratio);
    std::string line = "KWROW|" + figure + "|" + Number(measured) + " " + unit + "|" + Number(limit) + " " + unit +
                       "|" + ratioText + "|" + target + "|" + verdict + "\n";
    keelway::platform::Console::WriteStdout(line);
}

}  // namespace keelway::bench
