// The exported point functions.

#include "helvick/geometry/PointFunctions.hpp"

#include "helvick/geometry/RandomSequence.hpp"

#include <cmath>
#include <numbers>

namespace {

fnd::Point interpolatePointFields(fnd::Point a, fnd::Point b, double c)
{
    return { a.x - (a.x - b.x) * c, a.y - (a.y - b.y) * c };
}

double clampPointFraction(double t)
{
    // A t that is not a number fails both comparisons and passes through.
    return t < 0 ? 0 : (t > 1 ? 1 : t);
}

} // namespace

fnd::Point NSPointInterpolate(fnd::Point a, fnd::Point b, double t)
{
    return interpolatePointFields(a, b, clampPointFraction(t));
}

fnd::Point NSPointEaseInterpolate(fnd::Point a, fnd::Point b, double t)
{
    // The sine maps t = 0, 0.5 and 1 to 0, 0.5 and 1 with zero slope at both ends. The clamp below
    // acts on c, not on t, so t = 2 leads back to a.
    double c = (std::sin(t * std::numbers::pi - std::numbers::pi / 2) + 1) * 0.5;
    return interpolatePointFields(a, b, clampPointFraction(c));
}

fnd::Point NSPointEaseInterpolateBend(fnd::Point a, fnd::Point b, double t, double bend)
{
    fnd::Point p = NSPointEaseInterpolate(a, b, t);
    // The offset is 0 at both ends and full at the middle: (0, 0) to (10, 0) with t = 0.5 and bend
    // 4 gives (5, 4).
    double o = std::sin(t * std::numbers::pi) * bend;
    if (a.x == b.x)
        p.x += o;
    else
        p.y += o;
    return p;
}

fnd::Point NSPointTransform(fnd::Point p, const fnd::AffineRecord& t)
{
    return { p.x * t.m11 + p.y * t.m21 + t.tX, p.x * t.m12 + p.y * t.m22 + t.tY };
}

fnd::Point NSPointMoveAwayFromAnchor(fnd::Point p, fnd::Point anchor, fnd::Point d)
{
    return { p.x < anchor.x ? p.x - d.x : p.x + d.x, anchor.y > p.y ? p.y - d.y : p.y + d.y };
}

fnd::Point NSPointRotateByQuartersWithSize(fnd::Point p, fnd::Size* size, int quarters)
{
    // The second remainder is needed because % keeps the sign in C++: −1 becomes 3.
    int q = ((quarters % 4) + 4) % 4;
    // Read before the size is swapped below. Without a size the turn is about the origin.
    double w = size ? size->width : 0, h = size ? size->height : 0;
    fnd::Point r = p;
    switch (q) {
    // In a 4 × 2 size the point (1, 0) goes to (2, 1) in a 2 × 4 size; three more quarters with
    // the swapped size bring it back.
    case 1: r = { h - p.y, p.x }; break;
    case 2: r = { w - p.x, h - p.y }; break;
    case 3: r = { p.y, w - p.x }; break;
    default: break;
    }
    if ((q == 1 || q == 3) && size)
        *size = { h, w };
    return r;
}

double NSPointAngle(fnd::Point v)
{
    if (v.x > 0) {
        // atan covers only the right half plane, so the fourth quadrant gains a full turn and the
        // left half gains π: (1, −1) gives 7π/4 and (−1, −1) gives 5π/4.
        if (v.y > 0)
            return std::atan(v.y / v.x);
        if (v.y < 0)
            return std::atan(v.y / v.x) + 2 * std::numbers::pi;
        return 0;
    }
    if (v.x < 0)
        return std::atan(v.y / v.x) + std::numbers::pi;
    if (v.y > 0)
        return std::numbers::pi / 2;
    if (v.y < 0)
        return -std::numbers::pi / 2;
    return 0;
}

fnd::Point NSPointRandom(double low, double high)
{
    // Drawing x before y is part of the result: another order changes the points that a given seed
    // yields.
    double x = low + (high - low) * helvick::nextRandomFraction();
    double y = low + (high - low) * helvick::nextRandomFraction();
    return { x, y };
}

fnd::Point NSPointMapToRect(fnd::Point p, const fnd::Rect& from, const fnd::Rect& to)
{
    return { (p.x - from.origin.x) / from.size.width * to.size.width + to.origin.x,
        (p.y - from.origin.y) / from.size.height * to.size.height + to.origin.y };
}

bool NSPointIntersection(fnd::Point a1, fnd::Point a2, fnd::Point b1, fnd::Point b2, fnd::Point* out)
{
    double dax = a2.x - a1.x, day = a2.y - a1.y;
    double dbx = b2.x - b1.x, dby = b2.y - b1.y;
    // The cross product of the two directions; it is 0 for parallel segments and also when either
    // segment has no length.
    double denominator = dax * dby - day * dbx;
    // The single-precision epsilon of the platform's 32-bit build.
    if (std::fabs(denominator) < 1.1920929e-7)
        return false;
    // ua and ub are the fractions along each segment. For (0, 0)–(4, 4) and (0, 4)–(4, 0) the
    // denominator is −32, both are 0.5 and the crossing is (2, 2).
    double ua = (dbx * (a1.y - b1.y) - (a1.x - b1.x) * dby) / denominator;
    if (ua < 0 || ua > 1)
        return false;
    double ub = (dax * (a1.y - b1.y) - day * (a1.x - b1.x)) / denominator;
    if (ub < 0 || ub > 1)
        return false;
    // Written only on success, so the caller's point keeps its value when the answer is false.
    if (out)
        *out = { b1.x + dbx * ub, b1.y + dby * ub };
    return true;
}
