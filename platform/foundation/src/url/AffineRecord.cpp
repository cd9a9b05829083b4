// The maths of the affine record: making, concatenating, inverting and
// applying transforms.

#include "fnd/AffineTransform.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fnd {

// With row vectors, the point (1, 0) goes to (c, s), so a positive angle turns the x axis towards
// the y axis.
AffineRecord affineMakeRotation(double radians) noexcept
{
    double c = std::cos(radians);
    double s = std::sin(radians);
    return AffineRecord { c, s, -s, c, 0, 0 };
}

// Quarter turns get exact entries, because cos(pi / 2) in doubles is a tiny nonzero number.
// Negative angles are first brought into 0 to 360: -90 becomes 270.
AffineRecord affineMakeRotationDegrees(double degrees) noexcept
{
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0)
        turn += 360.0;
    if (turn == 0.0)
        return AffineRecord {};
    if (turn == 90.0)
        return AffineRecord { 0, 1, -1, 0, 0, 0 };
    if (turn == 180.0)
        return AffineRecord { -1, 0, 0, -1, 0, 0 };
    if (turn == 270.0)
        return AffineRecord { 0, -1, 1, 0, 0, 0 };
    return affineMakeRotation(degrees * (std::numbers::pi / 180.0));
}

AffineRecord affineConcatenate(const AffineRecord& a, const AffineRecord& b) noexcept
{
    // Row vectors: p * A * B.
    return AffineRecord {
        a.m11 * b.m11 + a.m12 * b.m21,
        a.m11 * b.m12 + a.m12 * b.m22,
        a.m21 * b.m11 + a.m22 * b.m21,
        a.m21 * b.m12 + a.m22 * b.m22,
        a.tX * b.m11 + a.tY * b.m21 + b.tX,
        a.tX * b.m12 + a.tY * b.m22 + b.tY,
    };
}

// Gives nullopt for a transform that flattens the plane. Scaling by 2 with tX 10 has determinant 4
// and inverts to a scale of 0.5 with tX (0 - 2 * 10) / 4 = -5.
std::optional<AffineRecord> affineInverted(const AffineRecord& r) noexcept
{
    double det = r.m11 * r.m22 - r.m12 * r.m21;
    if (det == 0.0 || !std::isfinite(det))
        return std::nullopt;
    AffineRecord inverse {
        r.m22 / det,
        -r.m12 / det,
        -r.m21 / det,
        r.m11 / det,
        (r.m21 * r.tY - r.m22 * r.tX) / det,
        (r.m12 * r.tX - r.m11 * r.tY) / det,
    };
    // A tiny determinant passes the test above, yet dividing by it can still overflow.
    for (double v : { inverse.m11, inverse.m12, inverse.m21, inverse.m22, inverse.tX, inverse.tY })
        if (!std::isfinite(v))
            return std::nullopt;
    return inverse;
}

Point affineTransformPoint(const AffineRecord& r, Point p) noexcept
{
    return Point { r.m11 * p.x + r.m21 * p.y + r.tX, r.m12 * p.x + r.m22 * p.y + r.tY };
}

// A size has no position, so the translation is left out; a rotation can make a side negative.
Size affineTransformSize(const AffineRecord& r, Size s) noexcept
{
    return Size { r.m11 * s.width + r.m21 * s.height, r.m12 * s.width + r.m22 * s.height };
}

// Gives the upright box around the four moved corners, since after a rotation any of them can be
// the outermost. A 4 by 2 rectangle at the origin turned by 90 degrees becomes origin (-2, 0),
// size 2 by 4.
Rect affineTransformRect(const AffineRecord& r, const Rect& rect) noexcept
{
    const double x0 = rect.origin.x;
    const double y0 = rect.origin.y;
    const double x1 = x0 + rect.size.width;
    const double y1 = y0 + rect.size.height;
    const Point corners[4] = {
        affineTransformPoint(r, { x0, y0 }),
        affineTransformPoint(r, { x1, y0 }),
        affineTransformPoint(r, { x0, y1 }),
        affineTransformPoint(r, { x1, y1 }),
    };
    double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const Point& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    return Rect { { minX, minY }, { maxX - minX, maxY - minY } };
}

} // namespace fnd
