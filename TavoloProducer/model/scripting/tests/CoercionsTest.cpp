/*
 * Exercises the colour and vector conversions both by direct calls and through the shared coercion
 * handler. The fixture registers the converters before each test, which is needed because
 * descriptors look them up when coerced. One helper builds lists of 64-bit numbers and another
 * reads back 32-bit items, so a round trip also shows where precision is lost. Failures are
 * checked by a null result and, where the handler reports one, by the status.
 */
#include "TavoloProducer/model/scripting/TPCoercions.hpp"

#include "fnd/ScriptingCoercion.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The items are 64-bit doubles, so every conversion from such a list has to narrow them to float.
// Position 0 appends, which keeps the values in the order given.
fnd::Ref<fnd::scripting::Descriptor> numbers(std::initializer_list<double> values)
{
    auto list = fnd::scripting::Descriptor::listDescriptor();
    for (double value : values)
        list->insertDescriptor(*fnd::scripting::Descriptor::descriptorWithDouble(value), 0);
    return list;
}

// Also checks the item's type, since lists made by the converters should hold 32-bit floats and
// not the doubles that numbers() puts in.
float floatOf(const fnd::scripting::Descriptor& item)
{
    float value = 0;
    EXPECT_EQ(item.descriptorType(), fnd::scripting::kTypeFloat32);
    std::memcpy(&value, item.bytes().data(), sizeof value);
    return value;
}

class Coercions : public ::testing::Test {
protected:
    // Runs before every test of the fixture; repeated calls are harmless because registration
    // happens once per process.
    void SetUp() override { TPCoercions::setUpProducerCoercions(); }
};

} // namespace

TEST_F(Coercions, TextNamesOrSpellsAColour)
{
    // The refused texts each stop at a different point: too few numbers, a letter stuck to the
    // last number, a fifth number, a word that looks like a colour operation but is not in the
    // table, and empty text.
    struct Case {
        const char* text;
        bool gives;
    } cases[] = { { "red", true }, { "redColor", true }, { "1 0 0 1", true }, { "  1\t0 0 1 ", true }, { "1 0 0", false },
        { "1 0 0 1x", false }, { "1 0 0 1 2", false }, { "colorWithCalibratedRed", false }, { "", false } };
    for (const auto& c : cases) {
        auto color = TPCoercions::coerceStringToRGBAColor(fnd::String(c.text));
        EXPECT_EQ(color != nullptr, c.gives) << c.text;
        if (!color)
            continue;
        EXPECT_EQ(color->colorSpaceName(), appkit::NSCalibratedRGBColorSpace);
        // All the accepted cases describe opaque red, by name or by number, so one set of expected
        // components serves them.
        if (std::string(c.text).find('1') != std::string::npos || std::string(c.text).starts_with("red")) {
            EXPECT_EQ(color->redComponent(), 1) << c.text;
            EXPECT_EQ(color->greenComponent(), 0) << c.text;
            EXPECT_EQ(color->alphaComponent(), 1) << c.text;
        }
    }
    EXPECT_EQ(TPCoercions::coerceRGBAColorToString(*appkit::Color::redColor()).str(), "1.000000 0.000000 0.000000 1.000000");
    // Through the shared handler, both ways.
    auto& handler = fnd::scripting::CoercionHandler::shared();
    // "blue" is not in the table as such; it is found as "blueColor" after the suffix is added.
    auto color = handler.coerceValue(fnd::Value("blue"), appkit::Color::staticClass()).as<appkit::Color>();
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->blueComponent(), 1);
    EXPECT_EQ(handler.coerceValue(fnd::Value(color), fnd::StringObject::staticClass()).stringValue(), "0.000000 0.000000 1.000000 1.000000");
}

TEST_F(Coercions, ColourListsPassAt32BitPrecision)
{
    // The values 1, 0.5 and 0 are exact in 32-bit float, so the comparisons below can demand
    // equality even after narrowing.
    auto rgba = numbers({ 1, 0.5, 0, 1 })->coerceToDescriptorType(TPCoercions::kTypeRGBAColor);
    ASSERT_NE(rgba, nullptr);
    // Four components of eight bytes each.
    ASSERT_EQ(rgba->bytes().size(), 32u);
    double c[4];
    std::memcpy(c, rgba->bytes().data(), sizeof c);
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 0.5);
    EXPECT_EQ(c[2], 0.0);
    EXPECT_EQ(c[3], 1.0);
    auto back = rgba->coerceToDescriptorType(fnd::scripting::kTypeList);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->numberOfItems(), 4u);
    // Positions count from 1, so item 2 is the green component.
    EXPECT_EQ(floatOf(*back->descriptorAtIndex(2)), 0.5f);

    auto tenth = TPCoercions::scriptingRGBAColorWithDescriptor(*numbers({ 0.1, 0, 0, 1 }));
    ASSERT_NE(tenth, nullptr);
    // 0.1 has no exact binary form. Read through a float and widened again, it equals double(0.1f)
    // and not the double 0.1, which shows that the list path narrows.
    EXPECT_EQ(tenth->redComponent(), double(0.1f));
    auto list = TPCoercions::scriptingRGBAColorDescriptor(*appkit::Color::redColor());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->numberOfItems(), 4u);
    // Text falls back only when no 'rgba' can be had; a wrong length gives none.
    auto named = TPCoercions::scriptingRGBAColorWithDescriptor(*fnd::scripting::Descriptor::descriptorWithString(fnd::String("green")));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->greenComponent(), 1);
    // Three doubles make 24 bytes where 32 are required. The descriptor already has the 'rgba'
    // type, so no coercion step gets a chance to reject it first.
    const double three[3] = { 1, 0, 0 };
    EXPECT_EQ(TPCoercions::scriptingRGBAColorWithDescriptor(
                  *fnd::scripting::Descriptor::descriptorWithDescriptorType(TPCoercions::kTypeRGBAColor, three, sizeof three)),
        nullptr);
}

TEST_F(Coercions, ListsBeyondFourAndShortListsFail)
{
    int16_t status = 0;
    auto& handler = fnd::scripting::CoercionHandler::shared();
    // Three items pass the upper limit, and the failure comes from the missing fourth. The exact
    // status is left open here, as it differs from the one for an overlong list.
    EXPECT_EQ(handler.coerceDescriptor(*numbers({ 1, 0, 0 }), TPCoercions::kTypeRGBAColor, &status), nullptr);
    EXPECT_NE(status, 0);
    // Five items are refused by the count alone, before any item is read, and with the same status
    // for all three target types.
    for (auto type : { TPCoercions::kTypeRGBAColor, TPCoercions::kTypeVector, TPCoercions::kTypeVectorValue }) {
        status = 0;
        EXPECT_EQ(handler.coerceDescriptor(*numbers({ 1, 2, 3, 4, 5 }), type, &status), nullptr);
        EXPECT_EQ(status, fnd::scripting::kScriptingCoercionFailed);
    }
    auto text = fnd::scripting::Descriptor::listDescriptor();
    text->insertDescriptor(*fnd::scripting::Descriptor::descriptorWithString(fnd::String("seven")), 0);
    // The list's length is acceptable for a vector, but its one item can't be read as a number.
    EXPECT_EQ(text->coerceToDescriptorType(TPCoercions::kTypeVector), nullptr);
    // A vector record claiming more than four values gives no list.
    uint8_t record[20] = { 9 };
    // Byte 0 is the count, here 9, while the record has its full 20 bytes; the size alone would
    // not reveal the bad count.
    auto claimed = fnd::scripting::Descriptor::descriptorWithDescriptorType(TPCoercions::kTypeVector, record, sizeof record);
    status = 0;
    EXPECT_EQ(handler.coerceDescriptor(*claimed, fnd::scripting::kTypeList, &status), nullptr);
    EXPECT_EQ(status, fnd::scripting::kScriptingCoercionFailed);
}

TEST_F(Coercions, VectorsUnderBothCodes)
{
    // One loop covers both codes, because the same converters and layout stand behind them.
    for (auto type : { TPCoercions::kTypeVector, TPCoercions::kTypeVectorValue }) {
        auto vector = numbers({ 2, 3 })->coerceToDescriptorType(type);
        ASSERT_NE(vector, nullptr);
        EXPECT_EQ(vector->descriptorType(), type);
        // The record has full size even for two values.
        ASSERT_EQ(vector->bytes().size(), 20u);
        // This is the item count, which happens to equal the first value in the list.
        EXPECT_EQ(vector->bytes()[0], 2);
        float values[2];
        // The values start at offset 4, after the count byte and three bytes of padding.
        std::memcpy(values, vector->bytes().data() + 4, sizeof values);
        EXPECT_EQ(values[0], 2.0f);
        EXPECT_EQ(values[1], 3.0f);
        auto back = vector->coerceToDescriptorType(fnd::scripting::kTypeList);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->numberOfItems(), 2u);
        EXPECT_EQ(floatOf(*back->descriptorAtIndex(2)), 3.0f);
    }
}
