// TRUtilities: conversion of attribute values to the pixel values of Core
// Image filter inputs.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "ci/Color.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Geometry.hpp"

extern "C" {
// The reference size for origin 2: values given for a 300 by 300 image are rescaled to the real
// size.
const float kCIFilterDefaultWidth = 300.0f;
const float kCIFilterDefaultHeight = 300.0f;
}

namespace {

// A pixel value is (value + offset) * scale, so the offsets are in the units of the input, not in
// pixels. The initial values change nothing.
struct TROriginFactors {
    float sx = 1.0f, sy = 1.0f, ox = 0.0f, oy = 0.0f;
};

// With a width of 600 the middle, 300 pixels, is 0.5 for origin 0 (range 0 to 1), 0 for origin 1
// (range -1 to 1) and 150 for origin 2 (a 300 pixel reference). Other origins leave values
// unscaled.
TROriginFactors originFactors(float width, float height, int origin)
{
    switch (origin) {
    case 0:
        return { width, height, 0.0f, 0.0f };
    case 1:
        return { width * 0.5f, height * 0.5f, 1.0f, 1.0f };
    case 2:
        return { width / kCIFilterDefaultWidth, height / kCIFilterDefaultHeight, 0.0f, 0.0f };
    default:
        return {};
    }
}

fnd::Ref<ci::Vector> vectorOf(float x, float y)
{
    return ci::Vector::vectorWithXY(x, y);
}

} // namespace

// The type name picks the conversion. A geometric type with a value of an unsupported kind gives
// an empty value; a type not handled here passes its value through.
fnd::Value TRUtilities::fixedValueForAttributeValue(
    const fnd::Value& value, const fnd::String& type, float width, float height, int origin)
{
    const auto f = originFactors(width, height, origin);
    const auto name = type.utf8();
    auto vector = value.as<ci::Vector>();

    // A length has no position, so no offset is added, and only the width scales it, whatever the
    // height: 0.5 with origin 1 and a width of 600 gives 150.
    if (name == ci::kCIAttributeTypeDistance)
        return fnd::Value(static_cast<double>(f.sx) * value.doubleValue());

    if (name == ci::kCIAttributeTypePosition) {
        float x = 0, y = 0;
        if (vector) {
            x = static_cast<float>(vector->X());
            y = static_cast<float>(vector->valueAtIndex(1));
        } else if (value.isString()) {
            auto point = fnd::pointFromString(value.asString().utf8());
            x = static_cast<float>(point.x);
            y = static_cast<float>(point.y);
        } else if (auto boxed = value.as<fnd::BoxedValue>()) {
            auto point = boxed->pointValue();
            x = static_cast<float>(point.x);
            y = static_cast<float>(point.y);
        } else {
            return fnd::Value();
        }
        // The offset goes in before scaling: x = 0.5 with origin 1 and a width of 600 gives (0.5 +
        // 1) * 300 = 450.
        return vectorOf((x + f.ox) * f.sx, (y + f.oy) * f.sy);
    }

    // An offset is a difference between positions, so the origin's shift is left out: the 0.5 that
    // becomes 450 as a position becomes 150 here. Boxed points are not accepted.
    if (name == ci::kCIAttributeTypeOffset) {
        float x = 0, y = 0;
        if (vector) {
            x = static_cast<float>(vector->X());
            y = static_cast<float>(vector->valueAtIndex(1));
        } else if (value.isString()) {
            auto size = fnd::sizeFromString(value.asString().utf8());
            x = static_cast<float>(size.width);
            y = static_cast<float>(size.height);
        } else {
            return fnd::Value();
        }
        return vectorOf(x * f.sx, y * f.sy);
    }

    if (name == ci::kCIAttributeTypePosition3) {
        // Text is parsed into a vector first, so both forms share the code below; text that gives
        // no vector ends in an empty value.
        if (!vector && value.isString())
            vector = ci::Vector::vectorWithString(value.asString().utf8());
        if (!vector)
            return fnd::Value();
        float x = static_cast<float>(vector->X());
        float y = static_cast<float>(vector->valueAtIndex(1));
        float z = static_cast<float>(vector->valueAtIndex(2));
        // Depth has no image dimension of its own: z is scaled by the width factor and takes no
        // offset.
        return ci::Vector::vectorWithXYZ((x + f.ox) * f.sx, (y + f.oy) * f.sy, z * f.sx);
    }

    if (name == ci::kCIAttributeTypeRectangle) {
        float x = 0, y = 0, w = 0, h = 0;
        if (vector) {
            x = static_cast<float>(vector->X());
            y = static_cast<float>(vector->valueAtIndex(1));
            w = static_cast<float>(vector->valueAtIndex(2));
            h = static_cast<float>(vector->valueAtIndex(3));
        } else if (value.isString()) {
            auto rect = fnd::rectFromString(value.asString().utf8());
            x = static_cast<float>(rect.origin.x);
            y = static_cast<float>(rect.origin.y);
            w = static_cast<float>(rect.size.width);
            h = static_cast<float>(rect.size.height);
        } else {
            return fnd::Value();
        }
        // The rectangle's x takes no offset, its y does.
        return ci::Vector::vectorWithXYZW(x * f.sx, (y + f.oy) * f.sy, w * f.sx, h * f.sy);
    }

    if (name == ci::kCIAttributeTypeOpaqueColor) {
        // Anything but text is returned untouched; only text is parsed, and text that names no
        // colour gives an empty value.
        if (!value.isString())
            return value;
        auto color = ci::Color::colorWithString(value.asString().utf8());
        return color ? fnd::Value(color) : fnd::Value();
    }
    return value;
}
