#pragma once
#include <string>

namespace keelway::bench {

// One figure of the benchmark report: printed as one "KWROW|..." line that scripts/bench
// gathers into the final table.
class CBenchRow {
public:
    enum class Goal { AtMost, AtLeast };

    // measured and limit in the same unit; ratio = measured / limit. A target is a ratio only
    // (ratioTarget <= 0: none), read by goal; the absolute figures stand beside it. A budget
    // that the figure must keep is written as a limit of that size with the target 1.
    static void Print(const std::string& figure, const std::string& unit, double measured, double limit,
                      double ratioTarget = 0.0, Goal goal = Goal::AtMost);
};

}  // namespace keelway::bench
