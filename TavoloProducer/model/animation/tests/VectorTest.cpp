// TPVector: text, list, colour and descriptor forms, and the length kept
// within 0 to 4 on every way in.

#include "ci/Vector.hpp"

#include "TavoloProducer/model/animation/TPVector.hpp"
#include "appkit/Color.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <cstring>
#include <gtest/gtest.h>

using fnd::String;
using fnd::Value;

namespace {

fnd::Ref<fnd::Array> numbers(std::initializer_list<double> values)
{
    auto list = fnd::Array::createMutable();
    for (double v : values)
        list->addObject(Value(v));
    return list;
}

// Builds a descriptor by hand: the length in byte 0, three zero bytes, then the numbers from byte
// 4, so four of them fill 4 + 4 * 4 = 20 bytes. The length is written as given and need not match
// the numbers, which lets a test claim more than four.
fnd::Ref<fnd::scripting::Descriptor> record(
    uint8_t length, std::initializer_list<float> values, size_t size = kTPVectorRecordSize)
{
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = length;
    size_t at = 4;
    for (float v : values) {
        // Numbers that would run past a shortened record are left out: at 16 bytes there is room
        // for three.
        if (at + 4 <= size)
            std::memcpy(bytes.data() + at, &v, 4);
        at += 4;
    }
    return fnd::scripting::Descriptor::descriptorWithDescriptorType(
        kTPVectorDescriptorType, bytes.data(), bytes.size());
}

} // namespace

TEST(Vector, TextForms)
{
    struct Case {
        const char* text;
        size_t count;
        const char* string;
        const char* colour;
    } cases[] = {
        { "(1, 2, 3)", 3, "[1.000000 2.000000 3.000000]", "1.000000 2.000000 3.000000" },
        { "[0.5 0.25]", 2, "[0.500000 0.250000]", "0.500000 0.250000" },
        { "", 0, "[]", "" },
        { "1 2 3 4 5 6", 4, "[1.000000 2.000000 3.000000 4.000000]",
            "1.000000 2.000000 3.000000 4.000000" },
    };
    for (const auto& c : cases) {
        auto vector = TPVector::vectorFromString(String(c.text));
        EXPECT_EQ(vector->count(), c.count) << c.text;
        EXPECT_EQ(vector->string().str(), c.string) << c.text;
        EXPECT_EQ(vector->CIColorString().str(), c.colour) << c.text;
        // The numbers are chosen to survive the six decimals of the text exactly, so equality may
        // be demanded after the round trip.
        EXPECT_TRUE(TPVector::vectorFromString(vector->string())->isEqual(*vector))
            << "the text form reads back: " << c.text;
    }
    EXPECT_EQ(TPVector::vector()->values()->count(), 0u);
}

TEST(Vector, ListsColoursAndEquality)
{
    auto two = TPVector::vectorWithValues(numbers({ 2, 3 }).get());
    EXPECT_EQ(two->count(), 2u);
    EXPECT_EQ(two->valueAtIndex(1), 3);
    EXPECT_EQ(two->valueAtIndex(2), 0);
    EXPECT_EQ(two->valueAtIndex(3), 0);

    // Starts with two components, so the zeros below prove that the long list cleared the old
    // values and was not just ignored.
    auto five = TPVector::vectorWithValues(numbers({ 2, 3 }).get());
    five->setValues(numbers({ 1, 2, 3, 4, 5 }).get());
    EXPECT_EQ(five->count(), 0u) << "more than four numbers empty the vector";
    EXPECT_EQ(five->valueAtIndex(0), 0);

    auto red = TPVector::vectorFromColor(appkit::Color::colorWithCalibratedRed(1, 0, 0, 1).get());
    ASSERT_EQ(red->count(), 4u);
    EXPECT_EQ(red->valueAtIndex(0), 1);
    EXPECT_EQ(red->valueAtIndex(1), 0);
    EXPECT_EQ(red->valueAtIndex(2), 0);
    EXPECT_EQ(red->valueAtIndex(3), 1);
    EXPECT_EQ(red->color()->redComponent(), 1);

    EXPECT_TRUE(two->isEqual(*TPVector::vectorFromString(String("2, 3"))));
    // A plain list with the same numbers is no vector, so it is not equal.
    EXPECT_FALSE(two->isEqual(*numbers({ 2, 3 })));
    EXPECT_EQ(TPVector::vectorFromCIVector(nullptr)->count(), 0u);
    EXPECT_EQ(
        TPVector::vectorFromCIVector(ci::Vector::vectorWithXYZ(1, 2, 3).get())->CIVector()->count(),
        3u);
}

// A record from a script or the model with a length past four components
// would make every reader walk past the record: it becomes an empty vector.
TEST(Vector, RecordsKeepTheirLengthWithinFour)
{
    TCVector wide;
    // The length is far outside the record while the first component is set. The vector must come
    // out empty, not cut to four components.
    wide.length = 200;
    wide.v[0] = 1;
    auto vector = TPVector::vectorFromTCVector(wide);
    EXPECT_EQ(vector->count(), 0u);
    EXPECT_EQ(vector->values()->count(), 0u);
    EXPECT_EQ(vector->string().str(), "[]");
    EXPECT_EQ(vector->CIVector(), nullptr) << "image vectors hold 2 to 4 components";

    // The size of 20 bytes is right and only the length is wrong, so the answer is an empty vector
    // and not null. A wrong size gives null, as the next test shows.
    auto read = TPVector::scriptingVectorWithDescriptor(record(9, { 1, 2, 3, 4 }).get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->count(), 0u);
}

TEST(Vector, ScriptingDescriptors)
{
    EXPECT_EQ(TPVector::scriptingVectorWithDescriptor(record(2, { 1, 2 }, 16).get()), nullptr)
        << "16 bytes are no record";
    EXPECT_EQ(TPVector::scriptingVectorWithDescriptor(
                  fnd::scripting::Descriptor::descriptorWithString(String("x")).get()),
        nullptr);
    auto read = TPVector::scriptingVectorWithDescriptor(record(2, { 0.5f, 0.25f }).get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->string().str(), "[0.500000 0.250000]");

    auto descriptor = read->scriptingVectorDescriptor();
    ASSERT_NE(descriptor, nullptr);
    // The vector goes out as a list, so reading it back takes the list branch and not the 20-byte
    // record used above.
    EXPECT_TRUE(descriptor->isList());
    auto back = TPVector::scriptingVectorWithDescriptor(descriptor.get());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqual(*read));
}

TEST(Vector, ArchivesItsValues)
{
    auto vector = TPVector::vectorFromString(String("[1 2 3]"));
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(Value(vector));
    // The list of classes to read names TPVector alone; its values are archived as a plain list of
    // numbers.
    auto read = fnd::KeyedUnarchiver::unarchive(*data, { &TPVector::staticClass() }).as<TPVector>();
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isEqual(*vector));
}
