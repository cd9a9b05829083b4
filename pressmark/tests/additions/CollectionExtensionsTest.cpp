// Collection and number additions: key indexes, coercing readers, decimals.

#include "pressmark/additions/ISCollectionExtensions.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Oslo appears twice and Rome once. The tests on limits, "later wins" and grouping depend on that
// duplicate.
Ref<Array> people()
{
    return Array::create({
        Dictionary::create({ { "name", "Ann" }, { "city", "Oslo" } }),
        Dictionary::create({ { "name", "Bob" }, { "city", "Rome" } }),
        Dictionary::create({ { "name", "Cid" }, { "city", "Oslo" } }),
    });
}

} // namespace

TEST(ISCollectionExtensions, SearchesAndIndexesByKey)
{
    Ref<Array> all = people();
    // The last argument limits the number of matches, and 0 means no limit: both Oslo entries come
    // back here, and one with a limit of 1.
    EXPECT_EQ(IS_Additions::_ISobjectsWithValue(*all, Value("Oslo"), "city", 0)->count(), 2u);
    EXPECT_EQ(IS_Additions::_ISobjectsWithValue(*all, Value("Oslo"), "city", 1)->count(), 1u);
    EXPECT_EQ(IS_Additions::IS_firstObjectWithValue(*all, Value("Rome"), "city").asDictionary()->objectForKey("name"),
        Value("Bob"));
    EXPECT_TRUE(IS_Additions::IS_firstObjectWithValue(*all, Value("Paris"), "city").isNil());

    Ref<Dictionary> byCity = IS_Additions::IS_dictionaryOfObjectsIndexedByKey(*all, "city");
    EXPECT_EQ(byCity->objectForKey("Oslo").asDictionary()->objectForKey("name"), Value("Cid")); // later wins
    // With true, each key leads to an array of its objects, so Ann and Cid both stay under Oslo
    // instead of Cid replacing Ann.
    Ref<Dictionary> grouped = ISNSArrayExtensions::dictionaryOfObjectsIndexedByKey(*all, "city", true);
    EXPECT_EQ(grouped->objectForKey("Oslo").asArray()->count(), 2u);
}

TEST(ISCollectionExtensions, ArrayHelpers)
{
    Ref<Array> letters = Array::create({ "a", "b", "a", "c", "b" });
    // The first copy of each letter stays in place: a, b, a, c, b becomes a, b, c.
    EXPECT_EQ(ISNSArrayExtensions::arrayByUniquingObjects(*letters)->componentsJoinedByString(""), "abc");
    // Indices count from 0, so the odd ones are 1 and 3, holding "b" and "c".
    EXPECT_EQ(ISNSArrayExtensions::arrayOfObjectsAtOddIndices(*letters)->componentsJoinedByString(""), "bc");
    EXPECT_EQ(ISNSArrayExtensions::arrayByRemovingFirstObject(*letters)->count(), 4u);
    EXPECT_EQ(ISNSArrayExtensions::arrayByRemovingFirstObject(*Array::create())->count(), 0u);
    EXPECT_TRUE(ISNSArrayExtensions::firstObject(*Array::create()).isNil());
    // The array's order decides, not the set's: "b" at index 1 comes before "c" at index 3.
    EXPECT_EQ(ISNSArrayExtensions::firstObjectThatIsMemberOfSet(*letters, *Set::create({ "c", "b" })), Value("b"));
}

TEST(ISCollectionExtensions, DictionaryReadersCoerce)
{
    // The sample mixes a number, two numeric texts and an array; the array is the case that cannot
    // be read as a number.
    Ref<Dictionary> d = Dictionary::create({ { "n", 7 }, { "s", "12" }, { "price", "19.99" }, { "x", Array::create() } });
    EXPECT_EQ(ISNSDictionaryExtensions::numberForKey(*d, "n").intValue(), 7);
    EXPECT_EQ(ISNSDictionaryExtensions::numberForKey(*d, "s").intValue(), 12);
    EXPECT_TRUE(ISNSDictionaryExtensions::numberForKey(*d, "x").isNil());
    EXPECT_EQ(ISNSDictionaryExtensions::numberForKey(*d, "missing", 5).intValue(), 5);
    EXPECT_EQ(ISNSDictionaryExtensions::decimalNumberForKey(*d, "price")->stringValue(), "19.99");
    EXPECT_FALSE(ISNSDictionaryExtensions::decimalNumberForKey(*d, "x"));
    // Keys are tried in the order given. "none" is missing, so "s" wins over "n", and its value
    // comes back as the text "12", not as a number.
    EXPECT_EQ(ISNSDictionaryExtensions::firstObjectForKeys(*d, *Array::create({ "none", "s", "n" })), Value("12"));
    // A missing key leaves no gap in the result: three keys, two values. A null key list gives
    // null rather than an empty array.
    EXPECT_EQ(ISNSDictionaryExtensions::objectsForKeys(*d, Array::create({ "n", "none", "s" }).get())->count(), 2u);
    EXPECT_FALSE(ISNSDictionaryExtensions::objectsForKeys(*d, nullptr));
}

TEST(ISCollectionExtensions, DecimalSumsAndTuples)
{
    // The sum must be made in decimal. In binary floating point 0.1 + 0.2 is 0.30000000000000004,
    // while the expected text is exactly 1.35.
    Ref<DecimalNumber> sum = ISNSNumberExtensions::decimalNumberByAddingDecimalNumbersFromArray(
        *Array::create({ 0.1, 0.2, DecimalNumber::decimalNumberWithString("1.05") }));
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->stringValue(), "1.35");
    // An array with nothing but a non-number gives null, which a caller can tell from a sum of
    // zero.
    EXPECT_FALSE(ISNSNumberExtensions::decimalNumberByAddingDecimalNumbersFromArray(*Array::create({ "x" })));
    EXPECT_EQ(ISNSNumberExtensions::decimalNumberWithInt(-42)->stringValue(), "-42");
    EXPECT_EQ(ISNSSetExtensions::setByUnioningSets(nullptr)->count(), 0u);

    Ref<ISTuple> a = ISTuple::tupleWithCar("x", "b");
    Ref<ISTuple> b = ISTuple::tupleWithCar("y", "a");
    // The first halves, x and y, would compare the other way round, so Descending shows that the
    // second halves, b and a, were used.
    EXPECT_EQ(a->compareCdr(*b), ComparisonResult::Descending);
    EXPECT_TRUE(ISTuple::tuple()->isEmpty());
}
