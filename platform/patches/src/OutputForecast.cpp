// Output forecasts: each value compared with the port's present one.

#include "qc/OutputForecast.hpp"

#include <algorithm>
#include <cmath>

namespace qc {

namespace {

// Notes which values are about to go to ports and whether they would leave the port as it is. The
// expect methods compare at the moment of the call, so they belong before the write; keeps and
// number then look the entry up by the port's address.
float unit(float v)
{
    return std::isnan(v) ? v : std::clamp(v, 0.0f, 1.0f);
}

} // namespace

void OutputForecast::expectNumber(const Port& port, double value)
{
    // Clamped before comparing: with a range of 0 to 1 and a present value of 1, a forecast of 5
    // becomes 1 and counts as unchanged.
    double c = std::isnan(value) ? value : std::min(std::max(value, port.minDoubleValue()), port.maxDoubleValue());
    const double now = port.doubleValue();
    // NaN is unequal even to itself, so two NaNs need their own test.
    const bool same = port.valueType() == ValueType::Number && (c == now || (std::isnan(c) && std::isnan(now)));
    entries_.push_back({ &port, same, c });
}

void OutputForecast::expectBoolean(const Port& port, bool value)
{
    const bool same = port.valueType() == ValueType::Boolean && port.booleanValue() == value;
    entries_.push_back({ &port, same, value ? 1.0 : 0.0 });
}

void OutputForecast::expectColor(const Port& port, const Color& value)
{
    const Color c { unit(value.red), unit(value.green), unit(value.blue), unit(value.alpha) };
    const bool same = port.valueType() == ValueType::Color && c == port.colorValue();
    // Colours have no single number, so number() gives 0.0 for them.
    entries_.push_back({ &port, same, 0.0 });
}

const OutputForecast::Entry* OutputForecast::find(const Port& port) const
{
    // The first entry for a port wins over later ones.
    for (const Entry& e : entries_)
        if (e.port == &port)
            return &e;
    return nullptr;
}

bool OutputForecast::keeps(const Port& port) const
{
    const Entry* e = find(port);
    return e && e->keeps;
}

std::optional<double> OutputForecast::number(const Port& port) const
{
    const Entry* e = find(port);
    if (!e)
        return std::nullopt;
    return e->number;
}

} // namespace qc
