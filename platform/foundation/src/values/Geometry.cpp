// The text forms of points, sizes, rectangles and ranges.

#include "fnd/Geometry.hpp"

#include "NumberText.hpp"
#include "fnd/Describe.hpp"

#include <initializer_list>
#include <string>

namespace fnd {

namespace {

/// "{a, b}" with both numbers in their shortest round-trip text.
std::string geometryBraced(std::initializer_list<double> pair)
{
    std::string out = "{";
    for (double v : pair) {
        if (out.size() > 1)
            out += ", ";
        out += shortestRealText(v, false);
    }
    out += '}';
    return out;
}

/// The first `count` numbers found anywhere in `text`; missing ones stay 0.
template<size_t N>
void geometryReadNumbers(std::string_view text, double (&numbers)[N])
{
    for (double& n : numbers)
        n = 0.0;
    size_t found = 0;
    size_t pos = 0;
    while (found < N && pos < text.size()) {
        if (!detail::valuesReadDecimal(text.data(), text.size(), pos, false, numbers[found]))
            ++pos;
        else
            ++found;
    }
}

size_t geometryRangeComponent(double value)
{
    // Negative and NaN read as 0; fractions drop toward zero; huge values stop at NSIntegerMax.
    if (!(value > 0.0))
        return 0;
    if (value >= static_cast<double>(kNotFound))
        return kNotFound;
    return static_cast<size_t>(value);
}

} // namespace

String stringFromPoint(Point point)
{
    return String(geometryBraced({ point.x, point.y }));
}

String stringFromSize(Size size)
{
    return String(geometryBraced({ size.width, size.height }));
}

String stringFromRect(const Rect& rect)
{
    std::string out = "{";
    out += geometryBraced({ rect.origin.x, rect.origin.y });
    out += ", ";
    out += geometryBraced({ rect.size.width, rect.size.height });
    out += '}';
    return String(std::move(out));
}

String stringFromRange(Range range)
{
    std::string out = "{";
    out += std::to_string(range.location);
    out += ", ";
    out += std::to_string(range.length);
    out += '}';
    return String(std::move(out));
}

Point pointFromString(std::string_view text)
{
    double n[2];
    geometryReadNumbers(text, n);
    return Point { n[0], n[1] };
}

Size sizeFromString(std::string_view text)
{
    double n[2];
    geometryReadNumbers(text, n);
    return Size { n[0], n[1] };
}

Rect rectFromString(std::string_view text)
{
    double n[4];
    geometryReadNumbers(text, n);
    return Rect { { n[0], n[1] }, { n[2], n[3] } };
}

Range rangeFromString(std::string_view text)
{
    double n[2];
    geometryReadNumbers(text, n);
    return Range { geometryRangeComponent(n[0]), geometryRangeComponent(n[1]) };
}

} // namespace fnd
