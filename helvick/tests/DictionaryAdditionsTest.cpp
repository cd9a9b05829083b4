// Dictionary categories: typed getters and setters, inverting, comparing,
// key checks, substitution, deep copies and dictionaries from collections.

#include "helvick/collections/NSDictionaryAdditions.hpp"
#include "helvick/collections/NSDictionaryGetters.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Get = NSDictionaryGetters;
namespace Set = NSMutableDictionarySetters;
namespace Dict = NSDictionaryHelvickAdditions;

// Exercises the dictionary helpers on small literal dictionaries: typed reads and writes by key,
// conditional setters, inversion, ordering, key checks, recursive substitution, property-list
// copies and building from a collection. The setter tests write through one namespace and read
// back through the getters, and in places look at the stored value itself, so the stored form is
// pinned as well as the round trip. The tests share no dictionaries. The process-wide state they
// change, HOME and the log sink, is put back within the same test.
TEST(NSDictionaryGetters, WrongKindsCountAsAbsent)
{
    auto d = fnd::Dictionary::createMutable({ { "text", "5" }, { "yes", "YES" }, { "number", 7 } });
    // Text is not parsed as a number, so "5" reads as 0. boolForKey is wider and does take the
    // text "YES".
    EXPECT_EQ(Get::integerForKey(*d, "text"), 0);
    EXPECT_EQ(Get::integerForKey(*d, "number"), 7);
    EXPECT_TRUE(Get::boolForKey(*d, "yes"));
    EXPECT_FALSE(Get::boolForKey(*d, "absent"));
    EXPECT_EQ(Get::rectForKey(*d, "text"), fnd::Rect {});
    EXPECT_EQ(Get::colorFromStringForKey(*d, "number"), nullptr);
    // The point is stored neither as the text pointFromStringForKey parses nor as a number, so
    // both reads below give zero values instead of converting.
    Set::setPoint(*d, { 1, 2 }, "boxed");
    EXPECT_EQ(Get::pointFromStringForKey(*d, "boxed"), fnd::Point {});
    EXPECT_EQ(Get::doubleForKey(*d, "boxed"), 0.0);
}

TEST(NSMutableDictionarySetters, TypedValuesRoundTrip)
{
    auto d = fnd::Dictionary::createMutable();
    Set::setFloat(*d, 0.1f, "f");
    // 0.1f widened to double is about 0.1000000015, so the value read back equals the widened
    // float and differs from the double 0.1.
    EXPECT_EQ(Get::doubleForKey(*d, "f"), double(0.1f));
    EXPECT_NE(Get::doubleForKey(*d, "f"), 0.1);
    // An absent key counts as 0, so the first add gives 0 + 3 = 3. The second then gives 3 - 5 =
    // -2 on the entry the first one made.
    Set::addInteger(*d, 3, "count");
    EXPECT_EQ(Get::integerForKey(*d, "count"), 3);
    Set::addInt(*d, -5, "count");
    EXPECT_EQ(Get::intForKey(*d, "count"), -2);
    // The largest 64-bit value must come back whole; a trip through double would round it up to
    // 2^64.
    Set::setUnsignedInteger(*d, UINT64_MAX, "big");
    EXPECT_EQ(Get::unsignedIntegerForKey(*d, "big"), UINT64_MAX);
    Set::setBool(*d, true, "flag");
    // boolForKey also accepts other kinds, such as the text "YES", so the kind of the stored value
    // is checked directly.
    EXPECT_TRUE(d->objectForKey("flag").isBool());

    const fnd::Rect rect { { 1.5, -2 }, { 30, 40 } };
    Set::setRect(*d, rect, "rect");
    auto box = d->objectForKey("rect").as<fnd::BoxedValue>();
    // Stops the test here if the value is not a box, since the next line dereferences it.
    ASSERT_TRUE(box);
    // The type text nests the members in order: a point of two doubles, then a size of two
    // doubles.
    EXPECT_EQ(box->objCType(), "{CGRect={CGPoint=dd}{CGSize=dd}}");
    EXPECT_EQ(Get::rectForKey(*d, "rect"), rect);
    Set::setSize(*d, { 3, 4 }, "size");
    EXPECT_EQ(d->objectForKey("size").as<fnd::BoxedValue>()->objCType(), "{CGSize=dd}");
    EXPECT_EQ(Get::sizeForKey(*d, "size"), (fnd::Size { 3, 4 }));

    Set::setStringFromPoint(*d, { 1, 0.5 }, "pt");
    // A whole coordinate is written without a fraction, 1 and not 1.0, and the reader must take
    // that form back.
    EXPECT_EQ(d->objectForKey("pt").asString(), "{1, 0.5}");
    EXPECT_EQ(Get::pointFromStringForKey(*d, "pt"), (fnd::Point { 1, 0.5 }));

    auto red = appkit::Color::colorWithCalibratedRed(1, 0, 0, 1);
    Set::setStringFromColor(*d, red.get(), "colour");
    // Colour components are scaled to 255 but alpha to 100, so red 1 becomes 255.0 and alpha 1
    // becomes 100.0.
    EXPECT_EQ(d->objectForKey("colour").asString(), "{255.0, 0.0, 0.0, 100.0}");
    auto back = Get::colorFromStringForKey(*d, "colour");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*red));
    // A null colour does not remove the entry: the key must still be there afterwards.
    Set::setStringFromColor(*d, nullptr, "colour");
    EXPECT_TRUE(d->containsKey("colour"));

    const char* oldHome = std::getenv("HOME");
    // The text is copied before setenv, which may invalidate the pointer getenv returned. After
    // that oldHome serves only as a null test.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", "/home/tester", 1);
    d->setObject("~/x", "path");
    EXPECT_EQ(Get::expandedPathForKey(*d, "path"), "/home/tester/x");
    // A HOME that was not set before is unset again, not left as an empty string.
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(NSMutableDictionarySetters, SafeAndCopyingForms)
{
    auto d = fnd::Dictionary::createMutable({ { "a", 1 } });
    // An empty Value, whether given as the object or as the key, leaves the dictionary as it was,
    // so "a" stays the sole entry.
    Set::safeSetObject(*d, fnd::Value(), "b");
    Set::safeSetObject(*d, 2, fnd::Value());
    EXPECT_EQ(d->count(), 1u);
    // Here an empty object removes the key, unlike safeSetObject above. An empty key still stores
    // nothing.
    Set::removeOrSetObject(*d, fnd::Value(), "a");
    EXPECT_FALSE(d->containsKey("a"));
    Set::removeOrSetObject(*d, 3, fnd::Value());
    EXPECT_EQ(d->count(), 0u);

    auto other = fnd::Dictionary::create({ { "x", 9 } });
    // "y" is given a value first to show that copying a key the other dictionary lacks removes the
    // old entry and does not keep it.
    d->setObject(1, "y");
    Set::copyObjectForKey(*d, "x", *other);
    Set::copyObjectForKey(*d, "y", *other);
    EXPECT_EQ(Get::integerForKey(*d, "x"), 9);
    EXPECT_FALSE(d->containsKey("y"));
    // "x" already holds 9, so it keeps it both when the other key is missing and when "z" holds 4.
    // The unconditional replaceObjectForKey then gives it the 4.
    Set::replaceObjectIfAbsentForKey(*d, "x", "missing");
    d->setObject(4, "z");
    Set::replaceObjectIfAbsentForKey(*d, "x", "z");
    EXPECT_EQ(Get::integerForKey(*d, "x"), 9);
    Set::replaceObjectForKey(*d, "x", "z");
    EXPECT_EQ(Get::integerForKey(*d, "x"), 4);

    auto target = fnd::Dictionary::createMutable();
    // A listed key that the source lacks is skipped, so three names give two entries.
    NSMutableDictionaryHelvickAdditions::addEntriesFrom(*target, *d, { "x", "absent", "z" });
    EXPECT_EQ(target->count(), 2u);
}

TEST(NSDictionaryHelvickAdditions, InvertCompareAndKeys)
{
    auto shared = fnd::Dictionary::create({ { "a", 1 }, { "b", 1 } });
    auto inverted = Dict::dictionaryByInverting(*shared);
    // Both keys hold 1, so they collide when inverted and one entry is left, with "b" winning. The
    // reverse lookup below answers "a" for the same value.
    EXPECT_EQ(inverted->count(), 1u);
    EXPECT_FALSE(inverted->isMutable());
    EXPECT_EQ(inverted->objectForKey(1).asString(), "b");
    EXPECT_EQ(Dict::anyKeyForObject(*shared, 1).asString(), "a");
    EXPECT_TRUE(Dict::anyKeyForObject(*shared, 2).isNil());

    auto a1 = fnd::Dictionary::create({ { "a", 1 } });
    auto a1b2 = fnd::Dictionary::create({ { "a", 1 }, { "b", 2 } });
    auto b1 = fnd::Dictionary::create({ { "b", 1 } });
    auto a2 = fnd::Dictionary::create({ { "a", 2 } });
    auto arrayValued = fnd::Dictionary::create({ { "a", fnd::Array::create({ 1 }) } });
    auto arrayValued2 = fnd::Dictionary::create({ { "a", fnd::Array::create({ 2 }) } });
    // A dictionary sorts before one that extends it. With equal counts the keys decide ("a" before
    // "b"), and with equal keys the values do (2 after 1).
    EXPECT_EQ(Dict::compare(*a1, *a1b2), fnd::ComparisonResult::Ascending);
    EXPECT_EQ(Dict::compare(*a1b2, *a1), fnd::ComparisonResult::Descending);
    EXPECT_EQ(Dict::compare(*a1, *b1), fnd::ComparisonResult::Ascending);
    EXPECT_EQ(Dict::compare(*a2, *a1), fnd::ComparisonResult::Descending);
    // Same does not mean equal: the arrays hold 1 and 2, yet the comparison does not tell them
    // apart.
    EXPECT_EQ(Dict::compare(*arrayValued, *arrayValued2), fnd::ComparisonResult::Same);

    auto allowed = fnd::Array::create({ "a", "b", "c" });
    EXPECT_TRUE(Dict::containsOnlyAllowedKeys(*a1b2, allowed));
    EXPECT_FALSE(Dict::containsOnlyAllowedKeys(*a1b2, fnd::Array::create({ "a" })));
    // With no keys to check the answer is true, even against an empty list. An empty list of
    // required keys passes in the same way below.
    EXPECT_TRUE(Dict::containsOnlyAllowedKeys(*fnd::Dictionary::create(), fnd::Array::create()));
    EXPECT_TRUE(Dict::containsRequiredKeys(*a1b2, fnd::Array::create({ "b" })));
    EXPECT_FALSE(Dict::containsRequiredKeys(*a1, allowed));
    EXPECT_TRUE(Dict::containsRequiredKeys(*a1, fnd::Array::create()));

    auto byValue = fnd::Dictionary::create({ { "x", 3 }, { "y", 1 }, { "z", 2 } });
    auto sorted = Dict::allKeysSortedByValueUsingSelector(*byValue, fnd::Selector("compare:"));
    // Guards the indexing below. The values 1, 2, 3 put the keys in the order y, z, x.
    ASSERT_EQ(sorted->count(), 3u);
    EXPECT_EQ((*sorted)[0].asString(), "y");
    EXPECT_EQ((*sorted)[2].asString(), "x");
}

TEST(NSDictionaryHelvickAdditions, SubstitutionAndCopies)
{
    auto subs = fnd::Dictionary::create({ { "x", "y" } });
    // The word is both key and value, so the two calls differ visibly: replacing both gives y = y,
    // replacing values alone gives x = y.
    auto source = fnd::Dictionary::create({ { "x", "x" } });
    auto both = Dict::dictionaryReplacingStringsAndKeys(*source, *subs);
    EXPECT_TRUE(both->isEqual(*fnd::Dictionary::create({ { "y", "y" } })));
    auto values = Dict::dictionaryReplacingStrings(*source, *subs);
    EXPECT_TRUE(values->isEqual(*fnd::Dictionary::create({ { "x", "y" } })));
    // Substitution must reach a key in the inner dictionary and a string in an array below it. "n"
    // has no substitute and stays, so the result is read by way of "n" and then "y".
    auto nested = fnd::Dictionary::create({ { "n", fnd::Dictionary::create({ { "x", fnd::Array::create({ "x" }) } }) } });
    auto replaced = Dict::dictionaryReplacingStringsAndKeys(*nested, *subs);
    EXPECT_EQ(replaced->objectForKey("n").asDictionary()->objectForKey("y").asArray()->objectAtIndex(0).asString(), "y");

    auto deep = Dict::deepPropertyListMutableCopy(*nested);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->isMutable());
    // Mutability must reach the inner dictionary too, not just the outer one.
    EXPECT_TRUE(deep->objectForKey("n").asDictionary()->isMutable());
    EXPECT_TRUE(deep->isEqual(*nested));

    std::string logged;
    // The sink captures the local string by reference, so the previous sink must be back in place
    // before that string goes out of scope.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { logged += line; });
    // A boxed point is not a property-list type, so the copy comes back null and the reason goes
    // to the log.
    auto bad = fnd::Dictionary::create({ { "box", fnd::BoxedValue::valueWithPoint({ 1, 1 }) } });
    EXPECT_FALSE(Dict::deepPropertyListCopy(*bad));
    fnd::setLogSinkForTesting(previous);
    EXPECT_NE(logged.find("Could not turn dictionary into property list.  Error: "), std::string::npos);
}

TEST(NSDictionaryHelvickAdditions, DictionaryFromCollection)
{
    // Both items give the key "k", with the values 1 and 2, to force a collision.
    auto items = fnd::Array::create({ fnd::Dictionary::create({ { "id", "k" }, { "v", 1 } }),
        fnd::Dictionary::create({ { "id", "k" }, { "v", 2 } }) });
    try {
        Dict::dictionaryWithObjectsFromSet(items, "id", "v");
        // Records a failure and leaves the test, so a call that does not throw cannot pass
        // unnoticed.
        FAIL() << "no collision raised";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
        // The whole text is compared. The two colons in a row are the one that ends the selector
        // and the separator after it.
        EXPECT_EQ(e.reason(),
            "*** +[NSDictionary dictionaryWithObjectsFromSet:keyToObtainKey:keyToObtainValue:raiseOnCollision:: "
            "Collision building dictionary from array.  Duplicate entry with key object 'k' for key 'id'");
    }
    // With raising turned off the later item wins, so "k" holds 2. The call above, without the
    // flag, raises.
    auto kept = Dict::dictionaryWithObjectsFromSet(items, "id", "v", false);
    EXPECT_EQ(kept->count(), 1u);
    EXPECT_EQ(Get::integerForKey(*kept, "k"), 2);
}
