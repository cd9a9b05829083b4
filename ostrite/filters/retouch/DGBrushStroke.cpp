// Brush strokes: extents, copies, identity text and the keyed archive.

#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Value.hpp"
#include "ostrite/filters/retouch/DGRetouchMath.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Keeps a stroke's points together with its radius, softness and opacity, and an extent derived
// from them. Copies pass through takeContentsOf, which recomputes the extent from all points,
// while appendPoint and offsetPoints adjust it in place. Since the extent depends on the radius,
// the values have to be set before points are added, as both initWithRadius factories do.
constexpr size_t kReservedPoints = 500;

// The whole-pixel rectangle from (minX, minY) to (maxX, maxY), rounded outward.
DGRect_st integralRectBetween(double minX, double minY, double maxX, double maxY)
{
    // Each corner is rounded before the subtraction, as the bare width can fall short: 0.5 to 2.5
    // is 2 wide but touches the 3 pixels from 0 to 3.
    const double x0 = std::floor(minX), y0 = std::floor(minY);
    const double x1 = std::ceil(maxX), y1 = std::ceil(maxY);
    return DGMakeRect(dgretouch::truncToInt64(x0), dgretouch::truncToInt64(y0),
        dgretouch::toSize(x1 - x0), dgretouch::toSize(y1 - y0));
}

} // namespace

DGBrushStroke::DGBrushStroke() { points_.reserve(kReservedPoints); }

fnd::Ref<DGBrushStroke> DGBrushStroke::initWithRadius(
    DGFloat radius, DGFloat softness, DGFloat opacity)
{
    auto stroke = fnd::make<DGBrushStroke>();
    stroke->setValues(radius, softness, opacity);
    return stroke;
}

// Leaves extent_ as it is; once points exist, a caller must follow with _updateExtent.
void DGBrushStroke::setValues(DGFloat radius, DGFloat softness, DGFloat opacity) noexcept
{
    radius_ = radius;
    softness_ = softness;
    opacity_ = opacity;
}

DGBrushPoint DGBrushStroke::pointAtIndex(uint64_t index) const
{
    if (index >= points_.size())
        fnd::raise(fnd::NSRangeException, fnd::String("Point index out of bounds"));
    return points_[index];
}

void DGBrushStroke::takeContentsOf(const DGBrushStroke& other)
{
    setValues(other.radius_, other.softness_, other.opacity_);
    points_ = other.points_;
    _updateExtent();
}

fnd::Ref<fnd::Object> DGBrushStroke::copy() const
{
    // Names the base class outright, so copying a mutable stroke also yields an immutable one.
    auto stroke = fnd::make<DGBrushStroke>();
    stroke->takeContentsOf(*this);
    return stroke;
}

fnd::Ref<fnd::Object> DGBrushStroke::mutableCopy() const
{
    auto stroke = fnd::make<DGMutableBrushStroke>();
    stroke->takeContentsOf(*this);
    return stroke;
}

void DGBrushStroke::_updateExtent()
{
    // Without this return, the starting values below would produce an inverted rectangle.
    if (points_.empty()) {
        extent_ = DGZeroRect;
        return;
    }
    const double r = std::ceil(radius_);
    double minX = 10000000.0, minY = 10000000.0, maxX = -10000000.0, maxY = -10000000.0;
    for (const DGBrushPoint& p : points_) {
        minX = std::min(minX, p.x - r);
        minY = std::min(minY, p.y - r);
        // The extra 1 covers the whole pixel the point lies in: x = 10 with radius 2.5 has r = 3
        // and spans 7 to 14, which is 2 * 3 + 1 pixels.
        maxX = std::max(maxX, p.x + r + 1);
        maxY = std::max(maxY, p.y + r + 1);
    }
    extent_ = integralRectBetween(minX, minY, maxX, maxY);
}

fnd::String DGBrushStroke::uniqueKey() const
{
    // In an empty stroke both keep their defaults, so the key shows 0, 0 and pressure 1.
    DGBrushPoint first, last;
    if (!points_.empty()) {
        first = points_.front();
        last = points_.back();
    }
    // The class name is fixed text, so a mutable stroke and its copy give the same key;
    // description prints the actual class.
    return fnd::String::format(
        "<%s: radius=%f,softness=%f,opacity=%f,pointCount=%u,firstPoint=%f,%f,%f,"
        "lastPoint=%f,%f,%f>",
        "DGBrushStroke", radius_, softness_, opacity_, static_cast<unsigned>(points_.size()),
        first.x, first.y, double(first.pressure), last.x, last.y, double(last.pressure));
}

fnd::String DGBrushStroke::description() const
{
    return fnd::String::format(
        "<%s: radius=%f softness=%f opacity=%f pointCount=%llu extent={%lld, %lld, %llu, %llu}>",
        objectClass().name().c_str(), radius_, softness_, opacity_,
        static_cast<unsigned long long>(points_.size()), static_cast<long long>(extent_.origin.x),
        static_cast<long long>(extent_.origin.y),
        static_cast<unsigned long long>(extent_.size.width),
        static_cast<unsigned long long>(extent_.size.height));
}

fnd::Ref<DGMutableBrushStroke> DGMutableBrushStroke::initWithRadius(
    DGFloat radius, DGFloat softness, DGFloat opacity)
{
    auto stroke = fnd::make<DGMutableBrushStroke>();
    stroke->setValues(radius, softness, opacity);
    return stroke;
}

void DGMutableBrushStroke::appendPoint(DGBrushPoint point)
{
    const double r = std::ceil(radius_);
    const uint64_t side = dgretouch::toSize(2 * r + 1);
    // Floors the exact radius, where _updateExtent works from the rounded-up one, so the results
    // can differ by a pixel: x = 10.6 with radius 2.5 spans 8 to 15 here and 7 to 15 there.
    const DGRect_st square = DGMakeRect(dgretouch::floorToInt64(point.x - radius_),
        dgretouch::floorToInt64(point.y - radius_), side, side);
    extent_ = DGUnionRect(extent_, square);
    points_.push_back(point);
}

void DGMutableBrushStroke::offsetPoints(fnd::Point delta)
{
    // An empty stroke keeps its zero extent instead of having the origin shifted.
    if (points_.empty())
        return;
    for (DGBrushPoint& p : points_) {
        p.x += delta.x;
        p.y += delta.y;
    }
    // The size stays as it was, so whole-pixel moves are exact, while a fraction can leave the
    // origin in place: 7 moved by 0.6 stays 7.
    extent_.origin.x = dgretouch::truncToInt64(double(extent_.origin.x) + delta.x);
    extent_.origin.y = dgretouch::truncToInt64(double(extent_.origin.y) + delta.y);
}

FND_DEFINE_CLASS(DGBrushStroke)
FND_DEFINE_CLASS(DGMutableBrushStroke)
