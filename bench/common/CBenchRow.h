#pragma once
#include <string>

namespace keelway::bench {

// One figure of the benchmark report: printed as one "KWROW|..." line that scripts/bench
// gathers into the final table.
class CBenchRow {
public:
    enum class Goal { AtMost, AtLeast, None };

    // measured and limit in the same unit; ratio = measured / limit. target: the absolute goal
    // for the measured value (Goal::None: none); ratioTarget: the goal for the ratio (<= 0: none),
    // read the same way as the absolute one.
    static void Print(const std::string& figure, const std::string& unit, double measured, double limit,
                      Goal goal = Goal::None, double target = 0.0, double ratioTarget = 0.0,
                      Goal ratioGoal = Goal::None);
};

}  // namespace keelway::bench
