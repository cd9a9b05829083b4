// Array categories: sorted insertion, searches, moves, substitution, deep
// copies, localized values and index paths through children.

#include "helvick/collections/CollectionSupport.hpp"
#include "helvick/collections/NSArrayAdditions.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Makes a new dictionary at each call, so two items with the same arguments are equal in content
// but are different objects.
fnd::Value arrayItem(const char* name, int value)
{
    return fnd::Dictionary::create({ { "name", name }, { "value", value } });
}

// Reduces an array to integers for one comparison. Numbers are taken as they are and other
// elements through the key, so the same helper serves plain arrays and arrays of dictionaries.
std::vector<int64_t> arrayValues(const fnd::Array& array, const char* key = "value")
{
    std::vector<int64_t> out;
    for (const auto& v : array)
        out.push_back(v.isNumber() ? v.integerValue() : helvickValueForKey(v, key).integerValue());
    return out;
}

// Captures fnd::log lines for one test.
class ArrayLogCapture {
public:
    ArrayLogCapture()
    {
        // The sink keeps a pointer to this object, so a capture must stay where it was constructed
        // while it is active.
        previous_ = fnd::setLogSinkForTesting([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The destructor body runs before the members are destroyed, so the sink is replaced while
    // lines still exists. Restoring the earlier sink also lets captures nest.
    ~ArrayLogCapture() { fnd::setLogSinkForTesting(previous_); }
    std::vector<std::string> lines;

private:
    fnd::LogSink previous_;
};

} // namespace

// The insertions rely on the array being in order already: each one looks up a place, inserts
// there and returns the index used.
TEST(NSMutableArrayAdditions, SortedInsertion)
{
    auto array = fnd::Array::createMutable();
    const fnd::String key("value");
    EXPECT_EQ(NSMutableArrayAdditions::insertObjectSortingByKey(*array, arrayItem("a", 1), key), 0u);
    EXPECT_EQ(NSMutableArrayAdditions::insertObjectSortingByKey(*array, arrayItem("c", 3), key), 1u);
    // Value 2 belongs between 1 and 3, so it takes index 1 and pushes "c" up to 2.
    EXPECT_EQ(NSMutableArrayAdditions::insertObjectSortingByKey(*array, arrayItem("b", 2), key), 1u);
    EXPECT_EQ(arrayValues(*array), (std::vector<int64_t> { 1, 2, 3 }));
    // An equal element: lands at the index of the one met.
    EXPECT_EQ(NSMutableArrayAdditions::insertObjectSortingByKey(*array, arrayItem("b2", 2), key), 1u);
    // The newcomer stands in front of the equal element it met, so "b" is now at index 2.
    EXPECT_EQ(helvickValueForKey((*array)[1], "name").asString(), "b2");
    // Covers the front, the end and a place in between: 0 goes before 1, 9 after 3, then 5 between
    // 3 and 9.
    for (int v : { 0, 9, 5 })
        NSMutableArrayAdditions::insertObjectSortingByKey(*array, arrayItem("x", v), key);
    EXPECT_EQ(arrayValues(*array), (std::vector<int64_t> { 0, 1, 2, 2, 3, 5, 9 }));
    EXPECT_EQ(NSArrayAdditions::indexOfObjectSortingByKey(*array, (*array)[5], key), 5u);
    // No element has the value 4, so the search answers kNotFound and not the place where 4 would
    // go.
    EXPECT_EQ(NSArrayAdditions::indexOfObjectSortingByKey(*array, arrayItem("y", 4), key), fnd::kNotFound);

    auto numbers = fnd::Array::createMutable({ 1, 3 });
    // A lambda without captures converts to a plain function pointer; anything it needed from
    // outside would have to come through the context argument.
    auto byValue = [](const fnd::Value& a, const fnd::Value& b, void*) { return fnd::compare(a, b); };
    EXPECT_EQ(NSMutableArrayAdditions::insertObjectUsingSortFunction(*numbers, 2, byValue, nullptr), 1u);
    // An equal element is present, so nothing is inserted and the answer is false. The 4 that
    // follows is new and goes to the end.
    EXPECT_FALSE(NSMutableArrayAdditions::insertObjectIfAbsentUsingSortFunction(*numbers, 3, byValue, nullptr));
    EXPECT_TRUE(NSMutableArrayAdditions::insertObjectIfAbsentUsingSortFunction(*numbers, 4, byValue, nullptr));
    EXPECT_EQ(arrayValues(*numbers), (std::vector<int64_t> { 1, 2, 3, 4 }));
    auto reinserted = fnd::Array::createMutable({ arrayItem("a", 5), arrayItem("b", 1), arrayItem("c", 3) });
    // The item with value 5 is taken out first, which leaves 1 and 3 in order; it then goes back
    // in after them, at index 2.
    EXPECT_EQ(NSMutableArrayAdditions::removeObjectAtIndexReinsertSortingByKey(*reinserted, 0, key), 2u);
}

TEST(NSMutableArrayAdditions, NumericKeySortAndMoves)
{
    // The value of each item records its starting position, so the expected 2, 1, 0 reads as a1,
    // a2, A10. That order needs both rules: 2 before 10 as numbers, and no regard for the capital
    // A.
    auto array = fnd::Array::createMutable({ arrayItem("A10", 0), arrayItem("a2", 1), arrayItem("a1", 2) });
    const fnd::String name("name");
    NSMutableArrayAdditions::sortNumericUsingKey(*array, name);
    EXPECT_EQ(arrayValues(*array), (std::vector<int64_t> { 2, 1, 0 }));
    // The context parameter is a plain void pointer, so the const of the key has to be cast away
    // to pass it.
    EXPECT_EQ(numericKeyCompare(arrayItem("a2", 0), arrayItem("A10", 0), const_cast<fnd::String*>(&name)), fnd::ComparisonResult::Ascending);
    // A missing name sorts first here, the opposite of the ascending functions in
    // StringFunctions.cpp, which put nil last.
    EXPECT_EQ(keyCompare(fnd::Dictionary::create(), arrayItem("x", 0), const_cast<fnd::String*>(&name)), fnd::ComparisonResult::Ascending);

    auto three = fnd::Array::createMutable({ 1, 2, 3 });
    // The first argument is the object and not an index: the number 1 moves to index 2, giving 2,
    // 3, 1.
    NSMutableArrayAdditions::moveObjectToIndex(*three, 1, 2);
    EXPECT_EQ(arrayValues(*three), (std::vector<int64_t> { 2, 3, 1 }));
    // An index beyond the end puts the object last: 2, 3, 1 becomes 3, 1, 2.
    NSMutableArrayAdditions::moveObjectToIndex(*three, 2, 5);
    EXPECT_EQ(arrayValues(*three), (std::vector<int64_t> { 3, 1, 2 }));
    // The number 9 is not in the array, so the move does nothing.
    NSMutableArrayAdditions::moveObjectToIndex(*three, 9, 0);
    EXPECT_EQ(arrayValues(*three), (std::vector<int64_t> { 3, 1, 2 }));
    NSMutableArrayAdditions::invert(*three);
    EXPECT_EQ(arrayValues(*three), (std::vector<int64_t> { 2, 1, 3 }));
    NSMutableArrayAdditions::removeObjects(*three, { 1, 3 });
    EXPECT_EQ(arrayValues(*three), (std::vector<int64_t> { 2 }));
    // Of these four calls one adds something: nil is ignored, 2 is already there, and "s" goes in
    // once. Hence the count of 2.
    NSMutableArrayAdditions::safeAddObject(*three, fnd::Value());
    NSMutableArrayAdditions::addObjectIfNotPresent(*three, 2);
    NSMutableArrayAdditions::addStringIfNotPresent(*three, "s");
    NSMutableArrayAdditions::addStringIfNotPresent(*three, "s");
    EXPECT_EQ(three->count(), 2u);
    NSMutableArrayAdditions::removeString(*three, "s");
    // Extracting returns the object and also removes it. That empties the array, which is why the
    // rectangle added next is found at index 0.
    EXPECT_EQ(NSMutableArrayAdditions::extractObjectAtIndex(*three, 0).intValue(), 2);
    NSMutableArrayAdditions::addRect(*three, fnd::makeRect(1, 2, 3, 4));
    EXPECT_EQ(NSArrayAdditions::rectAtIndex(*three, 0), fnd::makeRect(1, 2, 3, 4));
}

TEST(NSArrayAdditions, SearchesByKey)
{
    // Two items share the value 2 and the last has no value at all; the searches below depend on
    // both facts.
    auto array = fnd::Array::create({ arrayItem("a", 1), arrayItem("b", 2), arrayItem("c", 2),
        fnd::Dictionary::create({ { "name", "d" } }) });
    const fnd::String key("value");
    EXPECT_EQ(NSArrayAdditions::objectsWithValueForKey(*array, 2, key)->count(), 2u);
    EXPECT_EQ(NSArrayAdditions::objectsWithValueForKey(*array, fnd::Value(), key)->count(), 1u); // no value
    EXPECT_TRUE(NSArrayAdditions::containsMultipleObjectsWithValueForKey(*array, 2, key));
    EXPECT_FALSE(NSArrayAdditions::containsMultipleObjectsWithValueForKey(*array, 1, key));
    EXPECT_EQ(helvickValueForKey(NSArrayAdditions::objectNamed(*array, "c"), "value").intValue(), 2);
    // Asking for a nil name gives nil.
    EXPECT_TRUE(NSArrayAdditions::objectNamed(*array, fnd::Value()).isNil());
    EXPECT_EQ(NSArrayAdditions::indexOfObjectWithStringValueForKey(*array, "b", "name"), 1u);
    // All pairs must match. "b" and "c" both have the value 2, but the name leaves just "c".
    auto pairs = NSArrayAdditions::objectsWithKeyValuePairsOfDict(*array, *fnd::Dictionary::create({ { "name", "c" }, { "value", 2 } }));
    EXPECT_EQ(pairs->count(), 1u);
    // With no pairs there is nothing that could fail to match, so the four elements all come back.
    EXPECT_EQ(NSArrayAdditions::objectsWithKeyValuePairsOfDict(*array, *fnd::Dictionary::create())->count(), 4u);
    // No match gives a null result, not an empty index set, so callers must test the pointer
    // before use.
    EXPECT_FALSE(NSArrayAdditions::indexesOfObjectsWithValuesForKey(*array, *fnd::Array::create({ 7 }), key));
    auto indexes = NSArrayAdditions::indexesOfObjectsWithValuesForKey(*array, *fnd::Array::create({ 2 }), key);
    ASSERT_TRUE(indexes);
    EXPECT_EQ(indexes->count(), 2u);
    // The number in front of the string is passed over without being taken for a match.
    EXPECT_EQ(NSArrayAdditions::indexOfString(*fnd::Array::create({ 1, "x" }), "x"), 1u);
    auto dupes = fnd::Array::create({ 3, 1, 3, 2, 1 });
    // The first occurrence decides the place: 3, 1, 3, 2, 1 becomes 3, 1, 2.
    EXPECT_EQ(arrayValues(*NSArrayAdditions::uniqueObjectsInSameOrder(*dupes)), (std::vector<int64_t> { 3, 1, 2 }));
    EXPECT_EQ(NSArrayAdditions::indexesOfObject(*dupes, 3).count(), 2u);
    auto superset = fnd::Array::create({ 5, 1, 1, 4, 3 });
    // Order and repeats come from the superset. Walking 5, 1, 1, 4, 3 and keeping what the array
    // contains gives 1, 1, 3; the 2 is dropped because the superset lacks it, and 3 appears once
    // although the array has it twice.
    EXPECT_EQ(arrayValues(*NSArrayAdditions::sortedArrayUsingSupersetArray(*dupes, *superset)), (std::vector<int64_t> { 1, 1, 3 }));
    EXPECT_THROW(NSArrayAdditions::dictionaryOfObjectsIndexedByKey(*array, key), fnd::Exception); // "d" has no value
    // Filtering on the value 2 first leaves out "d", which would make the call throw. "b" and "c"
    // then compete for the same key.
    auto two = NSArrayAdditions::dictionaryOfObjectsIndexedByKey(*NSArrayAdditions::objectsWithValueForKey(*array, 2, key), key);
    EXPECT_EQ(helvickValueForKey(two->objectForKey(2), "name").asString(), "c"); // a later element replaces
}

TEST(NSArrayAdditions, SubstitutionAndMutableVersions)
{
    auto substitutions = fnd::Dictionary::create({ { "x", "y" } });
    // One element of each kind, with "x" inside every container, to show that the substitution
    // goes down into arrays, sets and dictionaries.
    auto nested = fnd::Array::create({ "x", "z", 3, fnd::Array::create({ "x" }), fnd::Set::create({ "x" }),
        fnd::Dictionary::create({ { "x", "x" } }) });
    auto plain = NSArrayAdditions::arrayReplacingStrings(*nested, *substitutions);
    EXPECT_EQ((*plain)[0].asString(), "y");
    EXPECT_EQ((*plain)[1].asString(), "z");
    EXPECT_EQ((*plain)[3].asArray()->objectAtIndex(0).asString(), "y");
    EXPECT_TRUE((*plain)[4].asSet()->containsObject("y"));
    // This form replaces dictionary values but leaves keys alone, so the entry is still found
    // under "x".
    EXPECT_EQ((*plain)[5].asDictionary()->objectForKey("x").asString(), "y");
    auto keyed = NSArrayAdditions::arrayReplacingStringsAndKeys(*nested, *substitutions);
    // Here the key is replaced as well, so the entry has moved to "y".
    EXPECT_EQ((*keyed)[5].asDictionary()->objectForKey("y").asString(), "y");
    // The nested array and dictionary must become mutable too, not just the outer array.
    auto mutableCopy = NSArrayAdditions::mutableVersion(*nested);
    EXPECT_TRUE(mutableCopy->isMutable());
    EXPECT_TRUE((*mutableCopy)[3].asArray()->isMutable());
    EXPECT_TRUE((*mutableCopy)[5].asDictionary()->isMutable());
}

TEST(NSArrayAdditions, DeepCopiesThroughPropertyLists)
{
    auto array = fnd::Array::create({ "a", fnd::Array::create({ 1, 2 }) });
    auto copied = NSArrayAdditions::deepPropertyListCopy(*array);
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->isEqual(*array));
    // Equal content in a different inner object shows that the copy is deep; a shallow one would
    // share the inner array.
    EXPECT_NE(copied->objectAtIndex(1).objectPointer(), array->objectAtIndex(1).objectPointer());
    auto mutableCopy = NSArrayAdditions::deepPropertyListMutableCopy(*array);
    EXPECT_TRUE(mutableCopy->objectAtIndex(1).asArray()->isMutable());
    // Starts after the successful copies, so that the count below concerns the failing one.
    ArrayLogCapture capture;
    // A null object has no property list form, so the copy yields nothing and logs the reason.
    auto bad = fnd::Array::create({ fnd::Value::null() });
    EXPECT_FALSE(NSArrayAdditions::deepPropertyListCopy(*bad));
    ASSERT_EQ(capture.lines.size(), 1u);
    // Searching backwards from position 0 makes this a prefix test; the error text that follows
    // may vary.
    EXPECT_EQ(capture.lines[0].rfind("Could not turn array into property list.  Error: ", 0), 0u);
}

TEST(NSArrayAdditions, LocalizedValuesThroughTheHostHook)
{
    auto array = fnd::Array::create({ "one", 2, "three" });
    // No hook is set yet, so the call throws. This relies on the hook being cleared at the end of
    // the test, since it is shared state.
    EXPECT_THROW(NSArrayAdditions::arrayWithLocalizedValuesForKey(*array, "title"), fnd::Exception);
    NSArrayAdditions::setLocalizedStringHook([](const fnd::String& s) { return fnd::String("L:") + s; });
    ArrayLogCapture capture;
    auto localized = NSArrayAdditions::arrayWithLocalizedValuesForKey(*array, "title");
    ASSERT_TRUE(localized);
    // The number ends the work: "three" is a string like "one", yet it is missing from the result.
    // What was done before that point is still returned, along with one logged line.
    ASSERT_EQ(localized->count(), 1u);
    auto entry = (*localized)[0].asDictionary();
    EXPECT_EQ(entry->objectForKey("titleLocalized").asString(), "L:one");
    EXPECT_EQ(entry->objectForKey("title").asString(), "one");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "I don't know how to localize values in array with key: title\n");
    // The dictionary without a title adds no entry, so one remains.
    auto dictionaries = fnd::Array::create({ fnd::Dictionary::create({ { "title", "t" } }), fnd::Dictionary::create() });
    auto fromDictionaries = NSArrayAdditions::arrayWithLocalizedValuesForKey(*dictionaries, "title");
    ASSERT_EQ(fromDictionaries->count(), 1u);
    EXPECT_EQ((*fromDictionaries)[0].asDictionary()->objectForKey("titleLocalized").asString(), "L:t");
    // An empty array gives a null result, not an empty array.
    EXPECT_FALSE(NSArrayAdditions::arrayWithLocalizedValuesForKey(*fnd::Array::create(), "title"));
    NSArrayAdditions::setLocalizedStringHook(nullptr);
}

TEST(NSArrayAdditions, IndexPathsThroughChildren)
{
    auto grandchild = fnd::Dictionary::create({ { "name", "g" } });
    auto child = fnd::Dictionary::create({ { "name", "c" }, { "children", fnd::Array::create({ fnd::Dictionary::create({ { "name", "x" } }), grandchild }) } });
    // The target sits at the second root, its first child, and that child's second child. The
    // first root has no children, so the search must get past an element that lacks the key.
    auto roots = fnd::Array::create({ fnd::Dictionary::create(), fnd::Dictionary::create({ { "children", fnd::Array::create({ child }) } }) });
    auto path = NSArrayAdditions::indexPathForObject(*roots, grandchild, "children");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->indexes(), (std::vector<uint64_t> { 1, 0, 1 }));
    // Follows the path back down; comparing pointers shows that it reaches the same object and not
    // an equal one.
    EXPECT_EQ(NSArrayAdditions::objectAtIndexPath(*roots, *path, "children").objectPointer(), grandchild.get());
    EXPECT_FALSE(NSArrayAdditions::indexPathForObject(*roots, "absent", "children"));
    // An empty path names no element, so the answer is nil. An index out of range, such as 7 with
    // two roots, throws instead.
    EXPECT_TRUE(NSArrayAdditions::objectAtIndexPath(*roots, *helvick::IndexPath::create({}), "children").isNil());
    EXPECT_THROW(NSArrayAdditions::objectAtIndexPath(*roots, *helvick::IndexPath::create({ 7 }), "children"), fnd::Exception);
}
