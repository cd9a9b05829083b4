#pragma once
// Shared pieces of the colour filters: a helper to read a vector input.
// Threads: pure functions.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

/// The Vector in `v`, or `fallback` when `v` holds none.
inline fnd::Ref<Vector> vectorOr(const fnd::Value& v, double x, double y, double z, double w)
{
    auto vec = v.as<Vector>();
    return vec ? vec : Vector::vectorWithXYZW(x, y, z, w);
}

inline fnd::Ref<fnd::Dictionary> vectorInputAttributes(
    const fnd::Ref<Vector>& def, std::string_view type = {})
{
    auto d = inputAttributes({ { kCIAttributeClass, fnd::Value("CIVector") },
        { kCIAttributeDefault, fnd::Value(def) }, { kCIAttributeIdentity, fnd::Value(def) } });
    if (!type.empty())
        d->setObject(fnd::Value(type), fnd::Value(kCIAttributeType));
    return d;
}

} // namespace ci::builtin
