/*
 * Converts one filter input value between the producer's fractions of the image, where 0 to 1
 * spans it, and the model's units, where the same span runs from -1 to 1. Both directions look up
 * the input's declared type and pick the formula by it: positions are scaled and shifted, lengths
 * only scaled. Values of other types pass unchanged, except that a colour becomes text on its way
 * to the model. The two sets of formulas must stay inverses, or values would drift with each trip.
 */
#include "TavoloProducer/model/base/TPFilterInputUnits.hpp"

#include "ci/Color.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"

#include <cmath>
#include <string>

namespace {

// The text of a geometry value: the value itself when it is text, the
// vector's text form when it is a vector.
std::string geometryText(const fnd::Value& value)
{
    if (value.isString())
        return value.stringValue().str();
    if (auto vector = value.as<ci::Vector>())
        return vector->stringRepresentation().str();
    // Empty tells the callers that there is no geometry to convert, and they return the value as
    // it came.
    return {};
}

} // namespace

// An unknown filter, an unknown input and an input without a type all give empty text, which both
// converters take as "leave the value alone".
fnd::String TPFilterInputType(std::string_view filterName, std::string_view inputKey)
{
    auto attributes = ci::classAttributesForFilterName(filterName);
    if (!attributes)
        return {};
    auto input = attributes->objectForKey(fnd::Value(inputKey)).asDictionary();
    if (!input)
        return {};
    auto type = input->objectForKey(fnd::Value(ci::kCIAttributeType));
    return type.isString() ? type.stringValue() : fnd::String();
}

fnd::Value TPModelFormOfFilterInput(std::string_view filterName, std::string_view inputKey, const fnd::Value& value)
{
    // Tested before the type lookup, so a colour becomes text even for an unknown filter. The way
    // back has no such step and leaves it as text.
    if (auto color = value.as<ci::Color>())
        return fnd::Value(color->stringRepresentation());
    // Must stay a named local, because kind only views its characters.
    const fnd::String type = TPFilterInputType(filterName, inputKey);
    const std::string_view kind = type.utf8();
    if (kind.empty())
        return value;
    if (kind == ci::kCIAttributeTypeDistance) {
        double v = 0;
        if (value.isNumber())
            v = value.doubleValue();
        else if (value.isString())
            v = std::strtod(value.stringValue().c_str(), nullptr);
        else
            return value;
        // A length doubles without a shift: 0.25 becomes 0.5. Text input also comes out as a
        // number, and text that does not start with one reads as 0.
        return fnd::Value(static_cast<float>(2 * v));
    }
    const std::string text = geometryText(value);
    if (text.empty())
        return value;
    if (kind == ci::kCIAttributeTypePosition) {
        // The centre (0.5, 0.5) becomes (0, 0), and (1, 0.25) becomes (1, -0.5).
        const fnd::Point p = fnd::pointFromString(text);
        return fnd::Value(fnd::stringFromPoint({ 2 * p.x - 1, 2 * p.y - 1 }));
    }
    if (kind == ci::kCIAttributeTypeOffset) {
        // An offset is the difference of two positions, so the shift cancels out: from 0.25 to
        // 0.75 is 0.5 here and, from -0.5 to 0.5, 1 in the model.
        const fnd::Size s = fnd::sizeFromString(text);
        return fnd::Value(fnd::stringFromSize({ 2 * s.width, 2 * s.height }));
    }
    if (kind == ci::kCIAttributeTypeRectangle) {
        // The origin converts as a position and the size as a length: origin 0.25 with size 0.5
        // becomes origin -0.5 with size 1.
        const fnd::Rect r = fnd::rectFromString(text);
        return fnd::Value(fnd::stringFromRect(
            fnd::makeRect(2 * r.origin.x - 1, 2 * r.origin.y - 1, 2 * r.size.width, 2 * r.size.height)));
    }
    if (kind == ci::kCIAttributeTypePosition3) {
        auto vector = ci::Vector::vectorWithString(text);
        if (!vector)
            return value;
        // The third coordinate is only scaled, so depth 0 stays 0.
        auto converted = ci::Vector::vectorWithXYZ(
            2 * vector->valueAtIndex(0) - 1, 2 * vector->valueAtIndex(1) - 1, 2 * vector->valueAtIndex(2));
        return converted ? fnd::Value(converted->stringRepresentation()) : value;
    }
    return value;
}

fnd::Value TPProducerFormOfFilterInput(std::string_view filterName, std::string_view inputKey, const fnd::Value& value)
{
    const fnd::String type = TPFilterInputType(filterName, inputKey);
    const std::string_view kind = type.utf8();
    if (kind.empty())
        return value;
    if (kind == ci::kCIAttributeTypeDistance) {
        double v = 0;
        if (value.isNumber())
            v = value.doubleValue();
        else if (value.isString())
            v = std::strtod(value.stringValue().c_str(), nullptr);
        else
            return value;
        // Undoes the doubling: 0.5 comes back as 0.25.
        return fnd::Value(static_cast<float>(v / 2));
    }
    const std::string text = geometryText(value);
    if (text.empty())
        return value;
    if (kind == ci::kCIAttributeTypePosition) {
        // The shift is undone before the scale: -0.5 gives (-0.5 + 1) / 2 = 0.25.
        const fnd::Point p = fnd::pointFromString(text);
        return fnd::Value(fnd::stringFromPoint({ (p.x + 1) / 2, (p.y + 1) / 2 }));
    }
    if (kind == ci::kCIAttributeTypeOffset) {
        const fnd::Size s = fnd::sizeFromString(text);
        return fnd::Value(fnd::stringFromSize({ s.width / 2, s.height / 2 }));
    }
    if (kind == ci::kCIAttributeTypeRectangle) {
        const fnd::Rect r = fnd::rectFromString(text);
        return fnd::Value(fnd::stringFromRect(
            fnd::makeRect((r.origin.x + 1) / 2, (r.origin.y + 1) / 2, r.size.width / 2, r.size.height / 2)));
    }
    if (kind == ci::kCIAttributeTypePosition3) {
        auto vector = ci::Vector::vectorWithString(text);
        if (!vector)
            return value;
        // As on the way out, the third coordinate takes no shift.
        auto converted = ci::Vector::vectorWithXYZ(
            (vector->valueAtIndex(0) + 1) / 2, (vector->valueAtIndex(1) + 1) / 2, vector->valueAtIndex(2) / 2);
        return converted ? fnd::Value(converted->stringRepresentation()) : value;
    }
    return value;
}
