// Index paths, index-set distribution and the set categories.

#include "helvick/collections/IndexPath.hpp"
#include "helvick/collections/NSSetAdditions.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

namespace {

// A member with a registered method, for the selector-sending categories.
class SetProbe final : public fnd::Object {
    FND_CLASS(SetProbe, fnd::Object)
    explicit SetProbe(int v = 0) : value(v) { }
    void touch() { ++touched; }
    // The argument goes unused; it is there because the selector is sent with one object.
    bool isOdd(int64_t) const { return value % 2 != 0; }
    // The sum goes into the same counter as touch, so a test has to add up both effects.
    void add(int64_t a, int64_t b) { touched += int(a + b); }
    int value;
    int touched = 0;
};

} // namespace

FND_DEFINE_CLASS(SetProbe, [](fnd::ClassBuilder<SetProbe>& c) {
    // The registered name is what a selector is looked up by, with one colon for each argument.
    // Without these entries the sending functions could not reach the C++ methods.
    c.method("touch", &SetProbe::touch);
    c.method("isOdd:", &SetProbe::isOdd);
    c.method("add:and:", &SetProbe::add);
})

TEST(NSIndexPathAdditions, StringsOffsetsAndParents)
{
    auto path = NSIndexPathAdditions::indexPathWithString("1.2.3");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->indexes(), (std::vector<uint64_t> { 1, 2, 3 }));
    EXPECT_EQ(NSIndexPathAdditions::string(*path), "1.2.3");
    EXPECT_EQ(NSIndexPathAdditions::indexPathWithString("7")->length(), 1u);
    EXPECT_EQ(NSIndexPathAdditions::indexPathWithString("")->indexes(), (std::vector<uint64_t> { 0 }));
    // A part that is not a number reads as 0 and keeps its place, so the path still has two
    // indexes.
    EXPECT_EQ(NSIndexPathAdditions::indexPathWithString("a.5")->indexes(), (std::vector<uint64_t> { 0, 5 }));
    EXPECT_EQ(NSIndexPathAdditions::string(*helvick::IndexPath::create({})), "");
    // An empty path answers 0, just like a path that ends in 0; only its length tells the two
    // apart.
    EXPECT_EQ(NSIndexPathAdditions::lastIndex(*helvick::IndexPath::create({})), 0u);

    auto endsIn2 = helvick::IndexPath::create({ 4, 2 });
    // The offset moves the last index only. 2 - 5 would be negative, which an unsigned index
    // cannot hold, so the result is null; 2 + 3 gives 5.
    EXPECT_FALSE(NSIndexPathAdditions::indexPathWithOffset(*endsIn2, -5));
    EXPECT_EQ(NSIndexPathAdditions::indexPathWithOffset(*endsIn2, 3)->indexes(), (std::vector<uint64_t> { 4, 5 }));
    // Two paths of one index share the empty parent. Paths of different length never match here:
    // the parent of 4.2 is 4, while that of 4 is empty.
    EXPECT_TRUE(NSIndexPathAdditions::sameParentAs(*helvick::IndexPath::create({ 1 }), *helvick::IndexPath::create({ 9 })));
    EXPECT_TRUE(NSIndexPathAdditions::sameParentAs(*endsIn2, *helvick::IndexPath::create({ 4, 7 })));
    EXPECT_FALSE(NSIndexPathAdditions::sameParentAs(*endsIn2, *helvick::IndexPath::create({ 4 })));
    EXPECT_EQ(NSIndexPathAdditions::indexPathByAddingIndexPath(*endsIn2, *path)->length(), 5u);
}

TEST(NSIndexSetHelvickAdditions, EvenOddDistribution)
{
    // The result works as two bits: 1 when an odd index is present and 2 when an even one is. Both
    // together give 3, and an empty set gives 0.
    EXPECT_EQ(NSIndexSetHelvickAdditions::evenOddDistribution(fnd::IndexSet { 2, 4 }), 2);
    EXPECT_EQ(NSIndexSetHelvickAdditions::evenOddDistribution(fnd::IndexSet { 3 }), 1);
    EXPECT_EQ(NSIndexSetHelvickAdditions::evenOddDistribution(fnd::IndexSet { 2, 3 }), 3);
    EXPECT_EQ(NSIndexSetHelvickAdditions::evenOddDistribution(fnd::IndexSet {}), 0);
    // The shift binds before the or, so this is 2^60 + 1, an odd index. Visiting every number
    // between the two members would take far too long to finish.
    EXPECT_EQ(NSIndexSetHelvickAdditions::evenOddDistribution(fnd::IndexSet { 1, size_t(1) << 60 | 1 }), 1);
}

TEST(NSSetHelvickAdditions, SearchesAndContainers)
{
    // Items b and c share the value 2 but differ in name. That keeps them unequal, so the set
    // holds both.
    auto item = [](const char* name, int v) { return fnd::Value(fnd::Dictionary::create({ { "name", name }, { "v", v } })); };
    auto set = fnd::Set::create({ item("a", 1), item("b", 2), item("c", 2) });
    EXPECT_EQ(NSSetHelvickAdditions::objectsWithValueForKey(*set, 2, "v")->count(), 2u);
    EXPECT_TRUE(NSSetHelvickAdditions::containsMultipleObjectsWithValueForKey(*set, 2, "v"));
    EXPECT_TRUE(NSSetHelvickAdditions::containsMultipleObjectsWithSameValueForKey(*set, "v"));
    EXPECT_FALSE(NSSetHelvickAdditions::containsMultipleObjectsWithSameValueForKey(*set, "name"));
    // Neither dictionary has the key v, and two missing values count as the same value. The
    // differing k keeps the set from merging the two.
    auto valueless = fnd::Set::create({ fnd::Dictionary::create({ { "k", 1 } }), fnd::Dictionary::create({ { "k", 2 } }) });
    EXPECT_TRUE(NSSetHelvickAdditions::containsMultipleObjectsWithSameValueForKey(*valueless, "v"));
    // Three objects give the values 1, 2 and 2, and the resulting set keeps the repeated one once.
    EXPECT_EQ(NSSetHelvickAdditions::setByPerformingValueForKeyPathOnEachObject(*set, "v")->count(), 2u);
    auto arrays = NSSetHelvickAdditions::dictionaryOfObjectsIndexedByKeyPutObjectsIntoArrays(*set, "v", true);
    EXPECT_EQ(arrays->objectForKey(2).asArray()->count(), 2u);
    // One match is enough, so the 5 does no harm. The dictionary is built anew here, so it is
    // found by equality and not by identity.
    EXPECT_TRUE(NSSetHelvickAdditions::containsAnyObjectFromArray(*set, *fnd::Array::create({ 5, item("b", 2) })));
    EXPECT_FALSE(NSSetHelvickAdditions::containsAnyObjectFromSet(*set, *fnd::Set::create()));
    EXPECT_TRUE(NSSetHelvickAdditions::mutableAllObjects(*set)->isMutable());
    auto replaced = NSSetHelvickAdditions::setReplacingStrings(*fnd::Set::create({ "x", "q" }), *fnd::Dictionary::create({ { "x", "y" } }));
    EXPECT_TRUE(replaced->containsObject("y"));
    // A string without an entry in the dictionary is carried over unchanged.
    EXPECT_TRUE(replaced->containsObject("q"));

    auto mutableSet = fnd::Set::createMutable();
    NSMutableSetHelvickAdditions::safeAddObject(*mutableSet, fnd::Value());
    NSMutableSetHelvickAdditions::addObjectsFromArrays(*mutableSet, *fnd::Array::create({ fnd::Array::create({ 1, 2 }), fnd::Array::create({ 2, 3 }) }));
    // The null value added nothing, and the 2 found in both arrays counts once, which leaves 1, 2
    // and 3.
    EXPECT_EQ(mutableSet->count(), 3u);
}

TEST(NSSetHelvickAdditions, SendsSelectors)
{
    auto a = fnd::make<SetProbe>(1), b = fnd::make<SetProbe>(2), c = fnd::make<SetProbe>(3);
    auto set = fnd::Set::createMutable({ a, b, c, "not a probe" });
    // The string has no such method and is passed over without an exception, so only the three
    // probes count up.
    NSSetHelvickAdditions::makeObjectsTryToPerformSelector(*set, fnd::Selector("touch"));
    EXPECT_EQ(a->touched + b->touched + c->touched, 3);
    // An object goes only if it answers the selector and its answer equals the flag passed in. The
    // string cannot answer, so it is kept.
    NSMutableSetHelvickAdditions::removeObjectsWithBooleanResultForSelectorWithObject(*set, true, fnd::Selector("isOdd:"), 0);
    EXPECT_EQ(set->count(), 2u); // 1 and 3 gone; 2 and the string stay
    auto probes = fnd::Set::create({ b });
    NSSetHelvickAdditions::makeObjectsPerformSelectorWithObjectWithObject(*probes, fnd::Selector("add:and:"), 10, 20);
    // The earlier touch left 1, and 10 + 20 is added to it.
    EXPECT_EQ(b->touched, 31);
    try {
        NSSetHelvickAdditions::makeObjectsPerformSelectorWithObjectWithObject(*probes, fnd::Selector(), 1, 2);
        ADD_FAILURE() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(e.reason().str().rfind("*** -[NSSet makeObjectsPerformSelector:withObject:withObject:: null selector", 0), 0u) << e.reason().str();
    }
}
