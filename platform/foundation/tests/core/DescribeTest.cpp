// describe and descriptions: the old-style text forms, numbers in their
// shortest form, dates, data; sizeOf rules.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "fnd/Set.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

using fnd::Array;
using fnd::Dictionary;
using fnd::Value;

TEST(Describe, ScalarForms)
{
    // A string made of letters, digits and certain signs stays bare, while spaces, quotes, control
    // characters, non-ASCII characters and empty text bring quotes. Reals take the fewest digits
    // that give back the same value in their own width, so 0.3f prints 0.3.
    const struct {
        Value value;
        const char* text;
    } cases[] = {
        { Value(true), "1" },
        { Value(false), "0" },
        { Value(-12), "-12" },
        { Value(UINT64_MAX), "18446744073709551615" },
        { Value(0.3f), "0.3" },
        { Value(0.1), "0.1" },
        { Value(1.0), "1" },
        { Value(100000.0), "100000" },
        { Value(1e20), "1e+20" },
        { Value(1.5e-7), "1.5e-07" },
        { Value(0.001), "0.001" },
        { Value(-0.0), "-0" },
        { Value("plain_$./:-9"), "plain_$./:-9" },
        { Value("a b"), "\"a b\"" },
        { Value(""), "\"\"" },
        { Value("q\"\\\n"), "\"q\\\"\\\\\\n\"" },
        { Value("é"), "\"\\U00e9\"" },
        { Value::null(), "<null>" },
        { Value(), "(null)" },
        { Value(fnd::Date(0)), "2001-01-01 00:00:00 +0000" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fnd::describe(c.value), c.text);
    }
    const uint8_t bytes[] = { 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f };
    // Bytes print as hexadecimal in groups of four, so six bytes give one full group and a group
    // of two.
    EXPECT_EQ(fnd::describe(Value(fnd::Data::create(bytes, 6))), "<0a0b0c0d 0e0f>");
    EXPECT_EQ(fnd::Data::create()->description(), "<>");
}

TEST(Describe, DictionarySortsKeysAndQuotes)
{
    auto dict = Dictionary::create({ { Value("zed"), Value(1) }, { Value("a b"), Value("x y") }, { Value("alpha"), Value(2) } });
    // String keys are sorted in the text whatever the insertion order. "a b" comes before "alpha"
    // because a space sorts before letters.
    EXPECT_EQ(fnd::describe(Value(dict)), "{\n    \"a b\" = \"x y\";\n    alpha = 2;\n    zed = 1;\n}");
    EXPECT_EQ(dict->description(), fnd::describe(Value(dict)));
    EXPECT_EQ(fnd::describe(Value(Dictionary::create())), "{\n}");
    EXPECT_EQ(fnd::describe(Value(Array::create())), "(\n)");
    // Non-string keys keep the dictionary's order.
    auto numbers = Dictionary::create({ { Value(2), Value("b") }, { Value(1), Value("a") } });
    EXPECT_EQ(fnd::describe(Value(numbers)), "{\n    2 = b;\n    1 = a;\n}");
}

TEST(Describe, NestedIndentationAsThePlatformPrints)
{
    auto inner = Dictionary::create({ { Value("b"), Value(1) } });
    auto outer = Dictionary::create({ { Value("a"), Value(inner) }, { Value("list"), Value(Array::create({ Value(1), Value(2) })) } });
    // A nested container writes its own four-space indentation after the equals sign, which
    // explains the wide gap before the brace. These spaces are part of the expected text.
    EXPECT_EQ(fnd::describe(Value(outer)),
        "{\n    a =     {\n        b = 1;\n    };\n    list =     (\n        1,\n        2\n    );\n}");
    auto array = Array::create({ Value(inner), Value("s") });
    // As an array element the nested dictionary gets the indentation twice, so its opening brace
    // stands at eight spaces but its closing brace at four.
    EXPECT_EQ(fnd::describe(Value(array)), "(\n        {\n        b = 1;\n    },\n    s\n)");
    auto set = fnd::Set::create({ Value("x") });
    EXPECT_EQ(fnd::describe(Value(set)), "{(\n    x\n)}");
}

TEST(Describe, NumberDescriptionPrintsBooleansAsDigits)
{
    EXPECT_EQ(fnd::Number::numberWithBool(true)->description(), "1");
    EXPECT_EQ(fnd::Number::numberWithBool(false)->stringValue(), "0");
    EXPECT_EQ(fnd::Number::numberWithDouble(2.5)->description(), "2.5");
    // The flag selects float precision. The same 0.3f widened to double and printed at double
    // precision needs all its digits, because it is not the double nearest to 0.3.
    EXPECT_EQ(fnd::shortestRealText(0.3, true), "0.3");
    EXPECT_EQ(fnd::shortestRealText(double(0.3f), false), "0.30000001192092896");
}

TEST(SizeOf, ElementRules)
{
    fnd::String ten("0123456789");
    auto storage = ten.object();
    // A string counts two bytes for each UTF-16 unit on top of its heap block, so ten characters
    // add 20. The emoji below is a surrogate pair, two units, and adds 4.
    EXPECT_EQ(storage->sizeOf(), storage->heapBlockSize() + 20);
    EXPECT_EQ(fnd::String("😀").object()->sizeOf(), fnd::String("😀").object()->heapBlockSize() + 4);
    auto data = fnd::Data::dataWithLength(300);
    EXPECT_EQ(data->sizeOf(), data->heapBlockSize() + 300);
    auto number = fnd::Number::numberWithInt(3);
    EXPECT_EQ(number->sizeOf(), number->heapBlockSize() + 4);
    // A number held directly in a Value is charged as if it were a Number object, and nil costs
    // nothing.
    EXPECT_EQ(fnd::sizeOfElement(Value(3)), number->sizeOf());
    EXPECT_EQ(fnd::sizeOfElement(Value()), 0u);
    auto array = Array::create({ Value(ten), Value(3) });
    // A container adds the full size of each element to its own block, and the dictionary below
    // counts its keys as well as its values.
    EXPECT_EQ(array->sizeOf(), array->heapBlockSize() + storage->sizeOf() + number->sizeOf());
    fnd::String key("k");
    auto dict = Dictionary::create({ { Value(key), Value(data) } });
    EXPECT_EQ(dict->sizeOf(), dict->heapBlockSize() + key.object()->sizeOf() + data->sizeOf());
    // Checks that the reported block is at least as large as the object placed in it.
    EXPECT_GE(array->heapBlockSize(), sizeof(Array));
}
