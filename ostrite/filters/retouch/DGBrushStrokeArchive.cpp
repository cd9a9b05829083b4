// The brush-stroke archive: the keys the host keeps with each photo. Archives
// are outside data: every value is checked before it is used, and anything
// unusable leaves the stroke empty, as an unknown version does.

#include "fnd/Dictionary.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Value.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int32_t kArchiveVersion = 1;

// A finite number of at most `limit` in magnitude; nothing for anything else.
std::optional<double> finiteNumber(const fnd::Value& v, double limit)
{
    if (!v.isReal() && !v.isInteger())
        return std::nullopt;
    const double d = v.doubleValue();
    if (!std::isfinite(d) || std::fabs(d) > limit)
        return std::nullopt;
    return d;
}

// A key's number, `fallback` when the key is absent, nothing when unusable.
std::optional<double> numberForKey(const fnd::Value& v, double fallback, double limit)
{
    if (v.isNil())
        return fallback;
    return finiteNumber(v, limit);
}

} // namespace

fnd::Ref<fnd::Array> DGBrushStroke::_createPointArrayFromData(
    const std::vector<DGBrushPoint>& points)
{
    auto array = fnd::Array::createMutable(points.size());
    for (const DGBrushPoint& p : points) {
        array->addObject(fnd::Value(fnd::Dictionary::create({
            { fnd::Value("xLocation"), fnd::Value(double(p.x)) },
            { fnd::Value("yLocation"), fnd::Value(double(p.y)) },
            { fnd::Value("pressure"), fnd::Value(double(p.pressure)) },
        })));
    }
    return array;
}

bool DGBrushStroke::_createDataFromPointArray(
    const fnd::Array& array, std::vector<DGBrushPoint>& points)
{
    points.clear();
    if (array.count() > kArchivePointLimit)
        return false;
    std::vector<DGBrushPoint> read;
    read.reserve(array.count());
    double path = 0;
    for (size_t i = 0; i < array.count(); ++i) {
        auto dictionary = array.objectAtIndex(i).asDictionary();
        if (!dictionary)
            return false;
        auto x = numberForKey(
            dictionary->objectForKey(fnd::Value("xLocation")), 0, kArchiveCoordinateLimit);
        auto y = numberForKey(
            dictionary->objectForKey(fnd::Value("yLocation")), 0, kArchiveCoordinateLimit);
        auto pressure = numberForKey(
            dictionary->objectForKey(fnd::Value("pressure")), 1.0, kArchivePressureLimit);
        if (!x || !y || !pressure)
            return false;
        if (!read.empty()) {
            path += std::max(std::fabs(*x - read.back().x), std::fabs(*y - read.back().y));
            if (path > kArchivePathLimit)
                return false;
        }
        read.push_back({ *x, *y, static_cast<float>(*pressure) });
    }
    points = std::move(read);
    return true;
}

void DGBrushStroke::encodeWithCoder(fnd::Coder& coder) const
{
    if (!coder.allowsKeyedCoding())
        return;
    coder.encodeInt32(kArchiveVersion, "version");
    coder.encodeDouble(double(radius_), "radius");
    coder.encodeDouble(double(softness_), "softness");
    coder.encodeDouble(double(opacity_), "opacity");
    coder.encodeObject(fnd::Value(_createPointArrayFromData(points_)), "data");
}

bool DGBrushStroke::initWithCoder(fnd::Coder& coder)
{
    setValues(0, 0, 0);
    points_.clear();
    extent_ = DGZeroRect;
    if (!coder.allowsKeyedCoding())
        return true;
    // Every value is read as an object so that a value of the wrong type
    // leaves an empty stroke instead of failing the whole archive.
    const fnd::Value version = coder.decodeObject("version");
    if (!version.isInteger() || version.integerValue() != kArchiveVersion)
        return true;
    auto radius = numberForKey(coder.decodeObject("radius"), 0, kArchiveRadiusLimit);
    auto softness = numberForKey(coder.decodeObject("softness"), 0, kArchiveRadiusLimit);
    auto opacity = numberForKey(coder.decodeObject("opacity"), 0, kArchiveRadiusLimit);
    if (!radius || !softness || !opacity)
        return true;
    std::vector<DGBrushPoint> points;
    const fnd::Value data = coder.decodeObject("data");
    if (!data.isNil()) {
        auto array = data.asArray();
        if (!array || !_createDataFromPointArray(*array, points))
            return true;
    }
    setValues(*radius, *softness, *opacity);
    points_ = std::move(points);
    _updateExtent();
    return true;
}

fnd::Ref<DGBrushStroke> DGBrushStroke::strokeWithArchiveData(const fnd::Data& data)
{
    fnd::Value root = fnd::KeyedUnarchiver::unarchive(data, { &DGBrushStroke::staticClass() });
    if (auto stroke = root.as<DGBrushStroke>())
        return stroke;
    return fnd::make<DGBrushStroke>();
}
