#pragma once
// Geometry records (points, sizes, rectangles, the affine record) and the
// text forms of points, sizes, rectangles and ranges: "{x, y}", "{w, h}",
// "{{x, y}, {w, h}}", "{loc, len}". Written numbers use the shortest text
// that reads back to the same double; reading takes the first two (or four)
// numbers found anywhere in the text, so "(3,4)" reads as 3 and 4, and
// missing numbers read as 0.
// Threads: plain values and pure functions.

#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace fnd {

struct Point {
    double x = 0;
    double y = 0;
    constexpr bool operator==(const Point&) const noexcept = default;
};

struct Size {
    double width = 0;
    double height = 0;
    constexpr bool operator==(const Size&) const noexcept = default;
};

struct Rect {
    Point origin;
    Size size;
    constexpr bool operator==(const Rect&) const noexcept = default;
};

/// The affine record: x' = m11 x + m21 y + tX, y' = m12 x + m22 y + tY.
struct AffineRecord {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;
    constexpr bool operator==(const AffineRecord&) const noexcept = default;
};

constexpr Point makePoint(double x, double y) noexcept { return Point { x, y }; }
constexpr Size makeSize(double width, double height) noexcept { return Size { width, height }; }
constexpr Rect makeRect(double x, double y, double width, double height) noexcept
{
    return Rect { { x, y }, { width, height } };
}

/// NSStringFromPoint: "{x, y}" ("{1, 0.5}"; -0 writes "-0", 1e21 "1e+21").
String stringFromPoint(Point point);
/// NSStringFromSize: "{w, h}".
String stringFromSize(Size size);
/// NSStringFromRect: "{{x, y}, {w, h}}".
String stringFromRect(const Rect& rect);
/// NSStringFromRange: "{location, length}".
String stringFromRange(Range range);
/// NSPointFromString: the first two numbers of the text (a number is
/// [+-] digits [. digits] [e [+-] digits]); missing ones read as 0.
Point pointFromString(std::string_view text);
Size sizeFromString(std::string_view text);
/// The first four numbers: origin x, origin y, width, height.
Rect rectFromString(std::string_view text);
/// The first two numbers: fractions drop toward zero, negative numbers read
/// as 0 and numbers beyond NSIntegerMax as NSIntegerMax.
Range rangeFromString(std::string_view text);

} // namespace fnd
