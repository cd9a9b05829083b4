// Value: kinds and widths, the conversion table, boxing, equality and hash.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "fnd/Value.hpp"

#include <gtest/gtest.h>

#include <cmath>

using fnd::Value;
using fnd::ValueKind;

TEST(Value, KindsAndWidths)
{
    // Checked at compile time, so a member that makes Value larger stops the build.
    static_assert(sizeof(Value) == 16);
    EXPECT_TRUE(Value().isNil());
    EXPECT_TRUE(Value::null().isNull());
    // Null is a kind of its own, separate from nil, yet it too counts as having no value.
    EXPECT_FALSE(Value::null().hasValue());
    EXPECT_EQ(Value(true).kind(), ValueKind::Bool);
    EXPECT_EQ(Value(int32_t(1)).width(), 32);
    EXPECT_EQ(Value(int64_t(1)).width(), 64);
    EXPECT_EQ(Value(uint32_t(1)).kind(), ValueKind::Unsigned);
    EXPECT_EQ(Value(uint64_t(1)).width(), 64);
    // Whether a number came from a float or a double is remembered, since it changes how the
    // number is written as text.
    EXPECT_TRUE(Value(0.3f).isSingle());
    EXPECT_FALSE(Value(0.3).isSingle());
    EXPECT_EQ(Value(0.3f).width(), 32);
    EXPECT_TRUE(Value(fnd::Date(5)).isDate());
    EXPECT_TRUE(Value("s").isString());
    EXPECT_TRUE(Value(fnd::Array::create()).isObject());
}

TEST(Value, ConversionTable)
{
    const struct {
        const char* label;
        Value value;
        // Integers that are too wide keep their low 32 bits: 2^32+1 gives 1, and the largest
        // uint64, with all bits set, gives -1. Fractions are cut toward zero, so -2.75 gives -2.
        int32_t i;
        int64_t integer;
        double d;
        // Text follows the string rules, so "YES" is true although it reads as the number 0.
        // Arrays and dates are false even though they hold a value.
        bool b;
        // The float 0.3 prints as "0.3", not with the extra digits that show once it is widened to
        // a double.
        const char* text;
    } cases[] = {
        { "true", Value(true), 1, 1, 1.0, true, "1" },
        { "false", Value(false), 0, 0, 0.0, false, "0" },
        { "int 42", Value(42), 42, 42, 42.0, true, "42" },
        { "int64 2^32+1", Value((int64_t(1) << 32) + 1), 1, 4294967297, 4294967297.0, true, "4294967297" },
        { "uint64 max", Value(UINT64_MAX), -1, -1, 18446744073709551615.0, true, "18446744073709551615" },
        { "double 2.75", Value(2.75), 2, 2, 2.75, true, "2.75" },
        { "double -2.75", Value(-2.75), -2, -2, -2.75, true, "-2.75" },
        { "float 0.3", Value(0.3f), 0, 0, double(0.3f), true, "0.3" },
        { "string 12", Value("12"), 12, 12, 12.0, true, "12" },
        { "string YES", Value("YES"), 0, 0, 0.0, true, "YES" },
        { "string 3.5", Value(" 3.5"), 3, 3, 3.5, true, " 3.5" },
        { "nil", Value(), 0, 0, 0.0, false, "" },
        { "null", Value::null(), 0, 0, 0.0, false, "" },
        { "array", Value(fnd::Array::create()), 0, 0, 0.0, false, "" },
        { "date", Value(fnd::Date(10)), 0, 0, 0.0, false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.intValue(), c.i);
        EXPECT_EQ(c.value.integerValue(), c.integer);
        EXPECT_EQ(c.value.longLongValue(), c.integer);
        EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.d);
        EXPECT_FLOAT_EQ(c.value.floatValue(), float(c.d));
        EXPECT_EQ(c.value.boolValue(), c.b);
        EXPECT_EQ(c.value.stringValue(), c.text);
    }
    EXPECT_EQ(Value(-1).unsignedIntegerValue(), UINT64_MAX);
    // A double beyond the range stops at the limit, unlike the uint64 row above, which wraps.
    EXPECT_EQ(Value(1e30).integerValue(), INT64_MAX);
    // Converting a NaN with a plain C++ cast is undefined, so 0 has to be chosen explicitly.
    EXPECT_EQ(Value(std::nan("")).intValue(), 0);
}

TEST(Value, BoxingAndUnboxing)
{
    Value n(int64_t(7));
    auto boxed = n.as<fnd::Number>();
    ASSERT_TRUE(boxed);
    EXPECT_EQ(boxed->integerValue(), 7);
    EXPECT_EQ(boxed->className(), "NSNumber");
    // Wrapping a boxed number unpacks it again: the kind is Integer, not an object, and the 64-bit
    // width survives the round trip.
    Value back(boxed);
    EXPECT_EQ(back.kind(), ValueKind::Integer);
    EXPECT_EQ(back.width(), 64);
    Value single(fnd::Number::numberWithFloat(0.3f));
    EXPECT_TRUE(single.isSingle());
    EXPECT_TRUE(Value(fnd::Null::null()).isNull());
    EXPECT_EQ(Value::null().object()->className(), "NSNull");
    Value date(fnd::DateObject::create(fnd::Date(3)));
    EXPECT_TRUE(date.isDate());
    EXPECT_EQ(date.date().timeIntervalSinceReferenceDate(), 3.0);
    EXPECT_EQ(Value(fnd::Date(3)).object()->className(), "NSDate");
    // Nil has no object at all, whereas null is boxed as NSNull.
    EXPECT_FALSE(Value().object());
}

TEST(Value, EqualityAcrossNumberKinds)
{
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(1), Value(true));
    EXPECT_EQ(Value(uint64_t(5)), Value(int32_t(5)));
    // Both have the same 64 bits, so the comparison has to take the sign into account.
    EXPECT_NE(Value(-1), Value(UINT64_MAX));
    // Values that are equal across kinds must also hash alike to serve as the same dictionary key.
    EXPECT_EQ(Value(1).hash(), Value(1.0).hash());
    EXPECT_EQ(Value(uint64_t(5)).hash(), Value(int32_t(5)).hash());
    EXPECT_NE(Value(1), Value("1"));
    EXPECT_EQ(Value("abc"), Value(fnd::String("abc")));
    EXPECT_EQ(Value("abc").hash(), Value(std::string("abc")).hash());
    EXPECT_EQ(Value(), Value());
    EXPECT_NE(Value(), Value::null());
    EXPECT_EQ(Value(fnd::Date(1)), Value(fnd::Date(1)));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    auto a = fnd::Array::create({ Value(1) });
    auto b = fnd::Array::create({ Value(1.0) });
    // Arrays are equal by content, 1 matching 1.0, while isIdenticalTo asks for the very same
    // object.
    EXPECT_EQ(Value(a), Value(b));
    EXPECT_FALSE(Value(a).isIdenticalTo(Value(b)));
    EXPECT_TRUE(Value(a).isIdenticalTo(Value(a)));
}

TEST(Value, CompareOrdersByKindThenValue)
{
    using fnd::ComparisonResult;
    EXPECT_EQ(fnd::compare(Value(1), Value(2.5)), ComparisonResult::Ascending);
    // If -1 were converted to unsigned for this comparison, it would become the largest number and
    // the order would flip.
    EXPECT_EQ(fnd::compare(Value(-1), Value(uint64_t(1))), ComparisonResult::Ascending);
    EXPECT_EQ(fnd::compare(Value("b"), Value("a")), ComparisonResult::Descending);
    EXPECT_EQ(fnd::compare(Value(fnd::Date(1)), Value(fnd::Date(2))), ComparisonResult::Ascending);
    // Nil sorts after a number.
    EXPECT_EQ(fnd::compare(Value(), Value(1)), ComparisonResult::Descending);
    EXPECT_EQ(fnd::compare(Value(1), Value(1.0)), ComparisonResult::Same);
}

TEST(Value, CopiesShareTheObject)
{
    auto array = fnd::Array::createMutable();
    {
        Value a(array);
        Value b = a;
        // One reference for the local variable and one for each of the two values.
        EXPECT_EQ(array->retainCount(), 3);
        // A move hands the reference over and leaves the source nil, so the count stays at 3.
        Value c = std::move(b);
        EXPECT_TRUE(b.isNil());
        EXPECT_EQ(array->retainCount(), 3);
    }
    // Leaving the block released a and c; only the local variable still holds the array.
    EXPECT_EQ(array->retainCount(), 1);
}
