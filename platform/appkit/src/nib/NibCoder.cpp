// The nib coder: keyed decoding over one object's dictionary, with the
// keys asked recorded so the loader can refuse keys no class reads.

#include "appkit/Nib.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/src/nib/NibDecoding.hpp"

#include <algorithm>
#include <cmath>

namespace appkit {

namespace {
// The limit applies to the magnitude, so 1e7 and -1e7 are both accepted and 10000001 is refused.
constexpr double kGeometryLimit = 1e7;

// Booleans are refused explicitly, so true can't pass as a coordinate of 1. The number is written
// to out before the range test, so callers must not use out when this returns false.
bool finiteNumber(const fnd::Value& v, double& out)
{
    if (!v.isNumber() || v.isBool())
        return false;
    out = v.doubleValue();
    return std::isfinite(out) && std::fabs(out) <= kGeometryLimit;
}
} // namespace

// A negative width or height is refused, while a negative origin and a zero size are allowed. For
// example [-5, 0, 100, 0] gives a rectangle, but [0, 0, -1, 5] and a list of three numbers give
// nullopt.
std::optional<fnd::Rect> nibRectFromValue(const fnd::Value& value)
{
    auto array = value.asArray();
    if (!array || array->count() != 4)
        return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i)
        if (!finiteNumber(array->objectAtIndex(i), v[i]))
            return std::nullopt;
    if (v[2] < 0 || v[3] < 0)
        return std::nullopt;
    return fnd::makeRect(v[0], v[1], v[2], v[3]);
}

std::optional<fnd::Size> nibSizeFromValue(const fnd::Value& value)
{
    auto array = value.asArray();
    if (!array || array->count() != 2)
        return std::nullopt;
    double w, h;
    // The order matters: w and h are uninitialized until finiteNumber fills them, and the short
    // circuit keeps the sign tests from reading them before that.
    if (!finiteNumber(array->objectAtIndex(0), w) || !finiteNumber(array->objectAtIndex(1), h) || w < 0 || h < 0)
        return std::nullopt;
    return fnd::Size { w, h };
}

NibCoder::NibCoder(NibDecoding& loader, const fnd::Dictionary& object, std::string id, std::string className)
    : loader_(loader), object_(object), id_(std::move(id)), className_(std::move(className))
{
}

fnd::String NibCoder::where() const
{
    return fnd::String("nib '" + loader_.nibName() + "', object '" + id_ + "' (" + className_ + ")");
}

fnd::String NibCoder::errorContext() const { return fnd::String(where().str() + ": "); }

// Even a presence test counts as asking, so a class that only tests for a key has still claimed
// it, and makeObject won't report that key as unknown.
bool NibCoder::hasKeyedValue(std::string_view key, const char*)
{
    asked_.emplace_back(key);
    return object_.containsKey(fnd::Value(key));
}

fnd::Value NibCoder::loadKeyedScalar(std::string_view key, const char*)
{
    asked_.emplace_back(key);
    return object_.objectForKey(fnd::Value(key));
}

// The key is recorded before any early exit. A nil result can mean an absent key or a fault, and
// loader_.failed() tells them apart. Resolving may build other objects, which is why the failure
// state is tested again afterwards.
fnd::Value NibCoder::loadKeyedObject(std::string_view key, const std::vector<const fnd::ClassInfo*>& classes, const char*)
{
    asked_.emplace_back(key);
    if (loader_.failed())
        return fnd::Value();
    const fnd::Value raw = object_.objectForKey(fnd::Value(key));
    if (raw.isNil())
        return raw;
    fnd::Value value = loader_.resolve(raw);
    if (loader_.failed())
        return fnd::Value();
    // An empty class list accepts anything. Otherwise an object must be of one listed class or a
    // subclass of it, and values that aren't objects skip the check.
    if (!classes.empty() && value.isObject()) {
        const bool allowed = std::any_of(classes.begin(), classes.end(),
            [&](const fnd::ClassInfo* cls) { return value.objectPointer()->isKindOfClass(*cls); });
        if (!allowed) {
            loader_.fail(where().str() + ": key '" + std::string(key) + "' holds a " + std::string(value.objectPointer()->className())
                + ", not the kind of object expected");
            return fnd::Value();
        }
    }
    return value;
}

// False covers both an absent key and a malformed one, but only the malformed one records a fault
// in the loader. In both cases rect keeps the caller's value, so a default set beforehand
// survives.
bool NibCoder::decodeRect(std::string_view key, fnd::Rect& rect)
{
    asked_.emplace_back(key);
    const fnd::Value raw = object_.objectForKey(fnd::Value(key));
    if (raw.isNil())
        return false;
    auto parsed = nibRectFromValue(raw);
    if (!parsed)
        return loader_.fail(where().str() + ": key '" + std::string(key)
            + "' is not a rectangle [x, y, width, height] of finite numbers within 1e7");
    rect = *parsed;
    return true;
}

bool NibCoder::decodeSize(std::string_view key, fnd::Size& size)
{
    asked_.emplace_back(key);
    const fnd::Value raw = object_.objectForKey(fnd::Value(key));
    if (raw.isNil())
        return false;
    auto parsed = nibSizeFromValue(raw);
    if (!parsed)
        return loader_.fail(where().str() + ": key '" + std::string(key) + "' is not a size [width, height]");
    size = *parsed;
    return true;
}

void NibCoder::decodeClassNameAsClassName(const fnd::String& from, const fnd::String& to)
{
    // The mapping is stored in the loader, not in this coder, so it applies to objects made later
    // in the same load and not to those already made.
    loader_.mapClassName(from.str(), to.str());
}

} // namespace appkit
