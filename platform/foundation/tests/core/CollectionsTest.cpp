// Arrays, dictionaries and sets: mutability, order, shallow copies, key
// paths, nil refusal, enumeration and sorting.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Set.hpp"
#include "fnd/SortDescriptor.hpp"

#include <gtest/gtest.h>

using fnd::Array;
using fnd::Dictionary;
using fnd::Set;
using fnd::Value;

namespace {
// Runs the callable and gives the name of the fnd::Exception it throws, or "none" when it returns
// normally. "none" equals no expected name, so a missing throw fails the comparison with a
// readable value. Exceptions of other types are not caught here and fail the calling test.
template<class F>
std::string thrownName(F&& f)
{
    try {
        f();
    } catch (const fnd::Exception& e) {
        return e.name().str();
    }
    return "none";
}
} // namespace

// Immutable and mutable collections share one C++ type, so these calls compile and the refusal has
// to come at run time. Each mutator is tried on an object from create(), which must raise instead
// of changing it.
TEST(Collections, MutatingImmutableThrows)
{
    auto array = Array::create({ Value(1) });
    auto dict = Dictionary::create({ { Value("a"), Value(1) } });
    auto set = Set::create({ Value(1) });
    EXPECT_EQ(thrownName([&] { array->addObject(Value(2)); }), "NSInternalInconsistencyException");
    EXPECT_EQ(thrownName([&] { dict->setObject(Value(2), Value("b")); }), "NSInternalInconsistencyException");
    EXPECT_EQ(thrownName([&] { dict->removeObjectForKey(Value("a")); }), "NSInternalInconsistencyException");
    EXPECT_EQ(thrownName([&] { set->addObject(Value(2)); }), "NSInternalInconsistencyException");
    EXPECT_FALSE(array->isMutable());
    EXPECT_TRUE(Array::createMutable(10)->isMutable());
}

// Value() is nil, the lack of an object, and no collection may store it, whether it comes by
// adding, inserting, as a value, as a key or in an initial list.
TEST(Collections, NilIsRefused)
{
    auto array = Array::createMutable();
    auto dict = Dictionary::createMutable();
    auto set = Set::createMutable();
    EXPECT_EQ(thrownName([&] { array->addObject(Value()); }), "NSInvalidArgumentException");
    EXPECT_EQ(thrownName([&] { array->insertObject(Value(), 0); }), "NSInvalidArgumentException");
    // setObject takes the value first and the key second, so this line passes a nil value and the
    // next one a nil key. Both are refused.
    EXPECT_EQ(thrownName([&] { dict->setObject(Value(), Value("k")); }), "NSInvalidArgumentException");
    EXPECT_EQ(thrownName([&] { dict->setObject(Value(1), Value()); }), "NSInvalidArgumentException");
    EXPECT_EQ(thrownName([&] { set->addObject(Value()); }), "NSInvalidArgumentException");
    EXPECT_EQ(thrownName([&] { Array::create({ Value(1), Value() }); }), "NSInvalidArgumentException");
    // Value::null() is a real object that stands for nothing, so it is accepted and counted. The
    // count of 1 also shows that the two refused calls above left no element behind.
    array->addObject(Value::null());
    EXPECT_EQ(array->count(), 1u);
}

TEST(Collections, ArrayIndexesAndRanges)
{
    auto array = Array::createMutable();
    // On an empty array even index 0 is out of range, and removing the last element raises too.
    // Compare lastObject at the end of this test, which answers nil for an empty array.
    EXPECT_EQ(thrownName([&] { array->objectAtIndex(0); }), "NSRangeException");
    EXPECT_EQ(thrownName([&] { array->removeLastObject(); }), "NSRangeException");
    for (int i = 0; i < 5; ++i)
        array->addObject(Value(i));
    // The array goes from 0,1,2,3,4 to 0,1,x,2,3,4. The elements from index 2 on move up by one,
    // which is why the number 3 is then found at index 4.
    array->insertObject(Value("x"), 2);
    EXPECT_EQ(array->objectAtIndex(2).asString(), "x");
    EXPECT_EQ(array->indexOfObject(Value(3)), 4u);
    EXPECT_EQ(array->indexOfObject(Value(42)), fnd::kNotFound);
    array->removeObjectAtIndex(2);
    // A Range is a start and a length, so { 1, 2 } takes the elements at 1 and 2. With five
    // elements, { 4, 2 } starts inside but would end at 6, and it is refused, not cut short.
    EXPECT_EQ(array->subarrayWithRange(fnd::Range { 1, 2 })->count(), 2u);
    EXPECT_EQ(thrownName([&] { array->subarrayWithRange(fnd::Range { 4, 2 }); }), "NSRangeException");
    // The indexes name positions before the removal: 0 and 4 drop the numbers 0 and 4 and leave
    // 1,2,3. Removing one by one from the front would shift the rest, and index 4 would then lie
    // past the end.
    array->removeObjectsAtIndexes(fnd::IndexSet({ 0, 4 }));
    EXPECT_EQ(array->componentsJoinedByString(","), "1,2,3");
    // For insertion the indexes are positions in the result, filled in ascending order. "a" at 0
    // gives a,1,2,3, then "b" at 2 gives a,1,b,2,3.
    array->insertObjects(*Array::create({ Value("a"), Value("b") }), fnd::IndexSet({ 0, 2 }));
    EXPECT_EQ(array->componentsJoinedByString(","), "a,1,b,2,3");
    EXPECT_EQ(array->firstObject().asString(), "a");
    EXPECT_EQ(array->lastObject().intValue(), 3);
    EXPECT_TRUE(Array::create()->lastObject().isNil());
}

TEST(Collections, DictionaryKeepsInsertionOrder)
{
    auto dict = Dictionary::createMutable();
    const char* keys[] = { "zeta", "alpha", "mid", "beta" };
    for (const char* k : keys)
        dict->setObject(Value(k), Value(k));
    dict->setObject(Value("again"), Value("alpha")); // replacing keeps the place
    std::vector<std::string> order;
    for (const auto& e : *dict)
        order.push_back(e.key.asString().str());
    EXPECT_EQ(order, (std::vector<std::string> { "zeta", "alpha", "mid", "beta" }));
    // Removing a key gives up its place, so setting it again appends it at the end, unlike the
    // replacement above. The order becomes zeta, mid, beta, alpha.
    dict->removeObjectForKey(Value("alpha"));
    dict->setObject(Value(1), Value("alpha"));
    order.clear();
    // The local keeps the key array alive while the loop walks it.
    auto allKeys = dict->allKeys();
    for (const Value& k : *allKeys)
        order.push_back(k.asString().str());
    EXPECT_EQ(order, (std::vector<std::string> { "zeta", "mid", "beta", "alpha" }));
    EXPECT_EQ(dict->count(), 4u);
    // Many removals compact without losing order.
    auto big = Dictionary::createMutable();
    for (int i = 0; i < 100; ++i)
        big->setObject(Value(i), Value(i));
    // Takes out 0, 3, 6 up to 99, which is 34 of the 100 keys and leaves 66.
    for (int i = 0; i < 100; i += 3)
        big->removeObjectForKey(Value(i));
    // Starts below the smallest key, so the first comparison holds. The keys went in ascending, so
    // a strictly rising walk proves that order survived and that no key is visited twice.
    int previous = -1;
    size_t n = 0;
    for (const auto& e : *big) {
        EXPECT_GT(e.key.intValue(), previous);
        EXPECT_NE(e.key.intValue() % 3, 0);
        previous = e.key.intValue();
        ++n;
    }
    // The walk and the stored count must agree, so removed entries may show up in neither. Key 98
    // is not a multiple of 3, and finding it shows that look-up by hash still works after the
    // removals.
    EXPECT_EQ(n, big->count());
    EXPECT_EQ(big->objectForKey(Value(98)).intValue(), 98);
}

// Keys match by equality and hash, not by the type they were made from. The integer 1, the double
// 1.0 and the unsigned 1 are equal, so they must hash alike or the look-ups would miss.
TEST(Collections, KeysByEqualityAndHash)
{
    auto dict = Dictionary::createMutable();
    dict->setObject(Value("one"), Value(1));
    EXPECT_EQ(dict->objectForKey(Value(1.0)).asString(), "one");
    EXPECT_EQ(dict->objectForKey(Value(uint64_t(1))).asString(), "one");
    dict->setObject(Value("s"), Value("k"));
    EXPECT_EQ(dict->objectForKey(Value(std::string("k"))).asString(), "s");
    // A mutable key is the risky case: if the dictionary shared it, adding 2 would change its
    // contents and hash after it was filed. The look-up with a separate array holding just 1
    // succeeds because the stored key still has its first contents.
    auto keyArray = Array::createMutable(std::vector<Value> { Value(1) });
    dict->setObject(Value("arr"), Value(keyArray));
    keyArray->addObject(Value(2)); // the dictionary copied its key
    EXPECT_EQ(dict->objectForKey(Value(Array::create({ Value(1) }))).asString(), "arr");
}

// A look-up by a string's text finds what a look-up by the string finds,
// and never a key of another kind.
TEST(Collections, EntryForStringKey)
{
    auto dict = Dictionary::createMutable();
    dict->setObject(Value(1), Value("one"));
    dict->setObject(Value(2), Value(""));
    dict->setObject(Value(3), Value(7));
    dict->setObject(Value(4), Value("\xC3\xA9t\xC3\xA9"));
    for (const char* key : { "one", "", "\xC3\xA9t\xC3\xA9" }) {
        const Dictionary::Entry* entry = dict->entryForStringKey(key);
        // Stops the test on a null entry, since the next lines dereference the pointer.
        ASSERT_TRUE(entry) << key;
        EXPECT_EQ(entry->key.asString(), key);
        EXPECT_TRUE(entry->value.isEqual(dict->objectForKey(Value(key))));
    }
    EXPECT_FALSE(dict->entryForStringKey("7")); // a number key
    // A mere prefix of the stored key "one" must not match, so the length has to be compared as
    // well as the characters.
    EXPECT_FALSE(dict->entryForStringKey("on"));
    dict->removeObjectForKey(Value("one"));
    EXPECT_FALSE(dict->entryForStringKey("one"));
    EXPECT_EQ(dict->entryForStringKey("")->value.intValue(), 2);
}

TEST(Collections, ShallowCopies)
{
    auto inner = Dictionary::createMutable();
    auto outer = Dictionary::createMutable();
    outer->setObject(Value(inner), Value("inner"));
    auto copy = fnd::staticRefCast<Dictionary>(outer->mutableCopy());
    EXPECT_NE(copy.get(), outer.get());
    // The copy is a new dictionary, but its value is the very same inner object, so a later change
    // to inner would be seen through both.
    EXPECT_EQ(copy->objectForKey(Value("inner")).objectPointer(), inner.get());
    auto frozen = fnd::staticRefCast<Dictionary>(outer->copy());
    EXPECT_FALSE(frozen->isMutable());
    EXPECT_EQ(frozen->copy().get(), frozen.get()); // an immutable copy is itself
    auto array = Array::create({ Value(inner) });
    // This holds even though the array contains a mutable dictionary: copy() looks at the array's
    // own mutability and does not freeze what it holds.
    EXPECT_EQ(array->copy().get(), array.get());
    auto mutableArray = fnd::staticRefCast<Array>(array->mutableCopy());
    EXPECT_TRUE(mutableArray->isMutable());
    EXPECT_EQ(mutableArray->objectAtIndex(0).objectPointer(), inner.get());
    // Equality goes by contents and ignores whether either side is mutable.
    EXPECT_TRUE(mutableArray->isEqual(*array));
    // The mutable class counts as a kind of the immutable one, but not the other way round. Thus
    // the mutable copy is a kind of both, while the frozen one is a kind of the base class alone.
    EXPECT_TRUE(copy->isKindOfClass(Dictionary::mutableClass()));
    EXPECT_TRUE(frozen->isMemberOfClass(Dictionary::staticClass()));
    EXPECT_TRUE(copy->isKindOfClass(Dictionary::staticClass()));
    EXPECT_FALSE(frozen->isKindOfClass(Dictionary::mutableClass()));
    EXPECT_EQ(copy->className(), "NSMutableDictionary");
}

TEST(Collections, KeyPathsIntoDictionaries)
{
    auto b = Dictionary::create({ { Value("b"), Value(5) } });
    auto root = Dictionary::createMutable({ { Value("a"), Value(b) } });
    // The path is followed one key at a time: "a" gives the inner dictionary and "b" gives 5 from
    // it. A missing key gives nil, whether it is the last step or an earlier one, and does not
    // raise.
    EXPECT_EQ(root->valueForKeyPath("a.b").intValue(), 5);
    EXPECT_TRUE(root->valueForKeyPath("a.c").isNil());
    EXPECT_TRUE(root->valueForKeyPath("x.b").isNil());
    // The @ prefix asks about the collection itself instead of looking up a key. The root holds
    // the single key "a", hence 1.
    EXPECT_EQ(root->valueForKey("@count").intValue(), 1);
    root->setValue(Value("v"), "k");
    EXPECT_EQ(root->objectForKey(Value("k")).asString(), "v");
    // Through setValue a nil value removes the key, whereas setObject raises for nil.
    root->setValue(Value(), "k");
    EXPECT_FALSE(root->containsKey(Value("k")));
    auto people = Array::create({ Value(Dictionary::create({ { Value("name"), Value("Ann") } })),
        Value(Dictionary::create({ { Value("other"), Value(1) } })) });
    // Asking an array for a key asks each element and collects the answers. The second dictionary
    // has no "name", and null fills its slot so that results keep the same indexes as the
    // elements.
    auto names = people->valueForKey("name").asArray();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->objectAtIndex(0).asString(), "Ann");
    EXPECT_TRUE(names->objectAtIndex(1).isNull());
    EXPECT_EQ(people->valueForKey("@count").intValue(), 2);
}

TEST(Collections, EnumerationForwardAndReverse)
{
    auto array = Array::create({ Value(1), Value(2), Value(3) });
    auto forward = array->objectEnumerator();
    auto reverse = array->reverseObjectEnumerator();
    EXPECT_EQ(forward->nextObject().intValue(), 1);
    EXPECT_EQ(reverse->nextObject().intValue(), 3);
    // allObjects gives what the enumerator has not yet handed out. After 3 has been taken, 2 and 1
    // remain, and the call uses them up, so the next object is nil.
    EXPECT_EQ(reverse->allObjects()->count(), 2u);
    EXPECT_TRUE(reverse->nextObject().isNil());
    // Each step appends a digit, 3, then 32, then 321, so the result checks the order as well as
    // the elements.
    int sum = 0;
    for (auto it = array->rbegin(); it != array->rend(); ++it)
        sum = sum * 10 + it->intValue();
    EXPECT_EQ(sum, 321);
    auto dict = Dictionary::create({ { Value("x"), Value(1) }, { Value("y"), Value(2) } });
    auto keys = dict->keyEnumerator();
    EXPECT_EQ(keys->nextObject().asString(), "x");
    EXPECT_EQ(keys->nextObject().asString(), "y");
    EXPECT_TRUE(keys->nextObject().isNil());
}

TEST(Collections, SetsKeepOrderAndDistinctness)
{
    auto set = Set::createMutable();
    set->addObject(Value("b"));
    set->addObject(Value("a"));
    set->addObject(Value("b"));
    set->addObject(Value(1));
    set->addObject(Value(1.0));
    // Five additions leave three members: the second "b" repeats the first, and 1.0 equals 1.
    EXPECT_EQ(set->count(), 3u);
    // In this set anyObject is the earliest member still present: "b" at first, then "a" once "b"
    // is gone.
    EXPECT_EQ(set->anyObject().asString(), "b");
    set->removeObject(Value("b"));
    EXPECT_EQ(set->anyObject().asString(), "a");
    auto other = Set::create({ Value("a"), Value(1), Value("z") });
    EXPECT_TRUE(set->isSubsetOfSet(*other));
    // The set holds "a" and 1, so the union adds just "z" and the count comes to 3.
    set->unionSet(*other);
    EXPECT_EQ(set->count(), 3u);
    set->minusSet(*Set::create({ Value("z") }));
    // Set equality ignores order and mutability: here "a" went in before 1, and the other set
    // lists them the other way.
    EXPECT_TRUE(set->isEqual(*Set::create({ Value(1), Value("a") })));
    EXPECT_EQ(set->className(), "NSMutableSet");
}

TEST(Collections, SortDescriptorsAndPredicates)
{
    auto make = [](double fire, const char* name) {
        return Value(Dictionary::create({ { Value("fireDate"), Value(fnd::Date(fire)) }, { Value("name"), Value(name) } }));
    };
    auto jobs = Array::createMutable(std::vector<Value> { make(3, "c"), make(1, "a"), make(2, "b"), make(1, "a2") });
    // Two jobs share fire date 1, and "a" must stay ahead of "a2" as in the input, so the sort has
    // to be stable.
    jobs->sortUsingDescriptors({ fnd::SortDescriptor("fireDate", true) });
    EXPECT_EQ(jobs->valueForKey("name").asArray()->componentsJoinedByString(","), "a,a2,b,c");
    auto byName = jobs->sortedArrayUsingDescriptors({ fnd::SortDescriptor("name", false) });
    EXPECT_EQ(byName->valueForKey("name").asArray()->componentsJoinedByString(","), "c,b,a2,a");
    auto nested = Array::create({ Value(Dictionary::create({ { Value("plug"), make(5, "x") } })),
        Value(Dictionary::create({ { Value("plug"), make(4, "y") } })) });
    // A descriptor key may be a path, so each element is ordered by the date inside its "plug"
    // dictionary. 4 comes before 5, which puts "y" first.
    auto sorted = nested->sortedArrayUsingDescriptors({ fnd::SortDescriptor("plug.fireDate", true) });
    EXPECT_EQ(sorted->objectAtIndex(0).asDictionary()->valueForKeyPath("plug.name").asString(), "y");
    fnd::Predicate early = [](const Value& v) { return v.asDictionary()->objectForKey(Value("fireDate")).date().timeIntervalSinceReferenceDate() < 2; };
    EXPECT_EQ(jobs->filteredArrayUsingPredicate(early)->count(), 2u);
    auto numbers = Array::create({ Value(10), Value("9"), Value(2.5) });
    // The comparator reads every element as a double, so the string "9" falls between 2.5 and 10.
    // The elements themselves are not converted.
    auto ordered = numbers->sortedArrayUsingComparator([](const Value& a, const Value& b) {
        return fnd::compareScalars(a.doubleValue(), b.doubleValue());
    });
    EXPECT_EQ(ordered->componentsJoinedByString(" "), "2.5 9 10");
}

TEST(IndexSet, RangesAndShifts)
{
    fnd::IndexSet set;
    EXPECT_EQ(set.firstIndex(), fnd::kNotFound);
    set.addIndexesInRange(fnd::Range { 2, 3 });
    set.addIndex(7);
    set.addIndex(5); // joins 2-4 into 2-5
    // The members are 2, 3, 4, 5 and 7, held as the two ranges 2-5 and 7. Touching ranges are
    // merged, so the number of ranges depends on the members and not on how they were added.
    EXPECT_EQ(set.count(), 5u);
    EXPECT_EQ(set.ranges().size(), 2u);
    EXPECT_EQ(set.description(), "(2-5 7)");
    EXPECT_TRUE(set.containsIndex(4));
    EXPECT_FALSE(set.containsIndex(6));
    EXPECT_EQ(set.lastIndex(), 7u);
    // Both searches exclude the given index: 5 is a member, yet the answer is 7, and nothing lies
    // below 2.
    EXPECT_EQ(set.indexGreaterThanIndex(5), 7u);
    EXPECT_EQ(set.indexLessThanIndex(2), fnd::kNotFound);
    // Taking an index from the middle splits the range 2-5 into 2 and 4-5.
    set.removeIndex(3);
    EXPECT_EQ(set.description(), "(2 4-5 7)");
    // Moves every index from 4 upwards by two: 4-5 becomes 6-7 and 7 becomes 9, while 2 stays.
    set.shiftIndexesStartingAtIndex(4, 2);
    EXPECT_EQ(set.description(), "(2 6-7 9)");
    // A negative shift closes a gap: 6-7 becomes 3-4 and 9 becomes 6. The moved 3-4 now touches 2,
    // so they merge into 2-4.
    set.shiftIndexesStartingAtIndex(6, -3);
    EXPECT_EQ(set.description(), "(2-4 6)");
    std::vector<size_t> down;
    set.forEachReverse([&](size_t i) {
        down.push_back(i);
        return true;
    });
    EXPECT_EQ(down, (std::vector<size_t> { 6, 4, 3, 2 }));
    EXPECT_EQ(fnd::IndexSet().description(), "(no indexes)");
    // Single indexes and a range with the same members compare equal, which relies on neighbours
    // being merged into one range.
    EXPECT_EQ(fnd::IndexSet({ 2, 3, 4 }), fnd::IndexSet(fnd::Range { 2, 3 }));
}
