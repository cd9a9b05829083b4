// Attribute values converted to the pixel values of filter inputs.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "ci/Color.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Tests how TRUtilities::fixedValueForAttributeValue turns a value, its attribute type, a width
// and height and an origin number into pixels. vec and components wrap and unwrap ci::Vector
// around that call, so inputs and results can be written as plain lists of numbers. One test runs
// a table over the origins, the other compares the forms a value may arrive in.
fnd::Value vec(std::vector<double> v)
{
    return ci::Vector::create(v.data(), v.size());
}

// Gives an empty list when the value holds no vector, so a nil result fails against a non-empty
// expectation instead of crashing.
std::vector<double> components(const fnd::Value& value)
{
    std::vector<double> out;
    auto vector = value.as<ci::Vector>();
    if (vector)
        for (size_t i = 0; i < vector->count(); ++i)
            out.push_back(vector->valueAtIndex(i));
    return out;
}

TEST(TRUtilities, AttributeValuesByOrigin)
{
    // Origin 0 multiplies by the size: 0.5 of 640 is 320. Origin 1 counts from the centre in half
    // sizes, so position x = -1 gives (-1 + 1) * 320 = 0, while an offset is scaled without the
    // shift: 0.5 * 320 = 160. Origin 5 leaves the numbers alone.
    struct Case {
        const char* label;
        fnd::Value value;
        std::string_view type;
        float w, h;
        int origin;
        std::vector<double> expected;
    } cases[] = {
        { "centred origin", vec({ 0, 0 }), ci::kCIAttributeTypePosition, 640, 480, 1, { 320, 240 } },
        { "centred corner", vec({ -1, 1 }), ci::kCIAttributeTypePosition, 640, 480, 1, { 0, 480 } },
        { "centred rectangle", vec({ -1, -1, 2, 2 }), ci::kCIAttributeTypeRectangle, 640, 480, 1, { -320, 0, 640, 480 } },
        { "rectangle text", fnd::String("{{-1, -1}, {2, 2}}"), ci::kCIAttributeTypeRectangle, 640, 480, 1, { -320, 0, 640, 480 } },
        { "fraction offset", vec({ 0.5, 0.5 }), ci::kCIAttributeTypeOffset, 640, 480, 0, { 320, 240 } },
        { "offset text", fnd::String("{0.5, 0.5}"), ci::kCIAttributeTypeOffset, 640, 480, 1, { 160, 120 } },
        { "reference position", vec({ 150, 150 }), ci::kCIAttributeTypePosition, 600, 300, 2, { 300, 150 } },
        { "position3 text", fnd::String("[0 0 2]"), ci::kCIAttributeTypePosition3, 640, 480, 1, { 320, 240, 640 } },
        { "pixels", vec({ 7, 9 }), ci::kCIAttributeTypePosition, 640, 480, 5, { 7, 9 } },
        { "unreadable text", fnd::String("nonsense"), ci::kCIAttributeTypePosition, 640, 480, 0, { 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = TRUtilities::fixedValueForAttributeValue(c.value, fnd::String(c.type), c.w, c.h, c.origin);
        EXPECT_EQ(components(result), c.expected);
    }
    // A distance is one number, so it comes back as a number and not as a vector.
    auto distance = [](double v, float w, float h, int origin) {
        return TRUtilities::fixedValueForAttributeValue(v, fnd::String(ci::kCIAttributeTypeDistance), w, h, origin).doubleValue();
    };
    EXPECT_DOUBLE_EQ(distance(0.1, 640, 480, 0), 64);
    EXPECT_DOUBLE_EQ(distance(10, 600, 300, 2), 20);
    EXPECT_DOUBLE_EQ(distance(3.5, 600, 300, 5), 3.5);
}

TEST(TRUtilities, AttributeValueForms)
{
    fnd::String position(ci::kCIAttributeTypePosition);
    auto boxed = TRUtilities::fixedValueForAttributeValue(fnd::BoxedValue::valueWithPoint({ 0.25, 0.75 }), position, 640, 480, 0);
    auto text = TRUtilities::fixedValueForAttributeValue(fnd::String("{0.25, 0.75}"), position, 640, 480, 0);
    EXPECT_EQ(components(boxed), components(text));
    // Needed beside the comparison above, which would also hold if both results were nil and gave
    // empty lists.
    EXPECT_EQ(components(text), (std::vector<double> { 160, 360 }));
    // A bare number cannot stand for a position: the result is nil, not the number passed through.
    EXPECT_TRUE(TRUtilities::fixedValueForAttributeValue(fnd::Value(3), position, 640, 480, 0).isNil());

    fnd::String opaque(ci::kCIAttributeTypeOpaqueColor);
    auto color = TRUtilities::fixedValueForAttributeValue(fnd::String("1 0.5 0 1"), opaque, 10, 10, 0).as<ci::Color>();
    ASSERT_TRUE(color);
    EXPECT_EQ(color->green(), 0.5);
    fnd::Value object = ci::Color::colorWithRed(0, 0, 1);
    EXPECT_TRUE(TRUtilities::fixedValueForAttributeValue(object, opaque, 10, 10, 0).isIdenticalTo(object));

    fnd::Value other = fnd::String("kept");
    // A type the conversion does not handle returns the very same object, whatever the origin.
    EXPECT_TRUE(TRUtilities::fixedValueForAttributeValue(other, "CIAttributeTypeAngle", 10, 10, 1).isIdenticalTo(other));
}

} // namespace
