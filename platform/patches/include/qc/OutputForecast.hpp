#pragma once
// OutputForecast: what a patch's outputs would be at another time, told by
// the patch without changing anything (Patch::forecastOutputs). Each record
// compares the value with the port's present one under the port's own rule
// (clamping, exact equality), so the whole-frame reuse can ask which outputs
// would change and what number a changed one would carry.
// Ownership: holds unowned port pointers, valid while the patch is.
// Threads: confined.

#include "qc/Port.hpp"

#include <optional>
#include <vector>

namespace qc {

class OutputForecast {
public:
    void expectNumber(const Port& port, double value);
    void expectBoolean(const Port& port, bool value);
    void expectColor(const Port& port, const Color& value);
    /// The patch knows the port would keep its value (an image it would not
    /// replace, say).
    void expectUnchanged(const Port& port) { entries_.push_back({ &port, true, port.doubleValue() }); }
    /// Whether `port` was recorded and would keep its present value.
    bool keeps(const Port& port) const;
    /// The number recorded for `port` (after the port's clamping), if any.
    std::optional<double> number(const Port& port) const;
    void clear() { entries_.clear(); }

private:
    struct Entry {
        const Port* port;
        bool keeps;
        double number;
    };
    const Entry* find(const Port& port) const;
    std::vector<Entry> entries_;
};

} // namespace qc
