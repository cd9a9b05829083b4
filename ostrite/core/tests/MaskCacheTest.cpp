// The mask cache under the Foundation's manual clock: evictions scheduled at
// most once per 0.1 s and run on the cache's queue, oldest first; reads
// that make an object the newest; discardable objects that refuse; limits
// of 0; re-added keys and entries of one time stamp, which must be told
// apart by identity.

#include "ostrite/core/factories/DGMaskCache.hpp"

#include "fnd/Clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// A discardable object that discards when it allows it, counting the asks.
class MaskTestContent final : public fnd::Object, public DGDiscardableContent {
public:
    static fnd::Ref<MaskTestContent> create(bool allows)
    {
        return fnd::Ref<MaskTestContent>::adopt(new MaskTestContent(allows));
    }
    void discardContentIfPossible() override
    {
        ++asks;
        if (allows_)
            discarded_ = true;
    }
    bool isContentDiscarded() const override { return discarded_; }
    std::atomic<int> asks { 0 };

private:
    explicit MaskTestContent(bool allows) : allows_(allows) { }
    const bool allows_;
    std::atomic<bool> discarded_ { false };
};

class MaskCacheTest : public ::testing::Test {
protected:
    MaskCacheTest() : clock_(fnd::Date::now()) { cache_ = DGMaskCache::create(); }

    /// Adds a plain object under `key`; the object is answered.
    fnd::Ref<fnd::Object> add(const std::string& key, uint32_t cost = 0)
    {
        auto object = fnd::Ref<fnd::Object>::adopt(new fnd::Object());
        cache_->setObject(object, fnd::String(key), cost);
        return object;
    }
    /// Waits until no eviction is queued or running.
    void settle()
    {
        ASSERT_TRUE(cache_->evictionQueue()->waitUntilAllOperationsAreFinished(fnd::Date::dateWithTimeIntervalSinceNow(10)));
    }
    /// The keys that still have objects, in the order given.
    std::vector<std::string> present(std::initializer_list<const char*> keys)
    {
        std::vector<std::string> out;
        for (const char* key : keys)
            if (cache_->objectForKey(fnd::String(key)))
                out.emplace_back(key);
        return out;
    }

    fnd::ManualClock clock_; // installed before the cache takes its first time
    fnd::Ref<DGMaskCache> cache_;
};

using Keys = std::vector<std::string>;

} // namespace

TEST_F(MaskCacheTest, AtMostOneEvictionPerTenthOfASecond)
{
    cache_->setCountLimit(3);
    add("a");
    add("b");
    add("c");
    clock_.advance(0.2);
    add("d"); // over the limit, 0.2 s after the cache began: scheduled
    settle();
    EXPECT_EQ(cache_->count(), 3u);
    add("e"); // within 0.1 s of that eviction: nothing
    settle();
    EXPECT_EQ(cache_->count(), 4u);
    clock_.advance(0.05);
    add("f"); // still within 0.1 s
    settle();
    EXPECT_EQ(cache_->count(), 5u);
    clock_.advance(0.06);
    add("g"); // the next addition after that: the three oldest go
    settle();
    EXPECT_EQ(cache_->count(), 3u);
    EXPECT_EQ(present({ "a", "b", "c", "d", "e", "f", "g" }), (Keys { "e", "f", "g" }));
}

TEST_F(MaskCacheTest, ReadingMakesAnObjectTheNewest)
{
    cache_->setCountLimit(2);
    add("a");
    add("b");
    clock_.advance(0.01);
    EXPECT_TRUE(cache_->objectForKey(fnd::String("a")));
    clock_.advance(0.2);
    add("c");
    settle();
    EXPECT_EQ(present({ "a", "b", "c" }), (Keys { "a", "c" }));
}

TEST_F(MaskCacheTest, DiscardableObjectsLeaveOnlyWhenTheyDiscarded)
{
    cache_->setCountLimit(2);
    auto refuses = MaskTestContent::create(false);
    auto allows = MaskTestContent::create(true);
    cache_->setObject(refuses, fnd::String("refuses"));
    cache_->setObject(allows, fnd::String("allows"));
    add("plain");
    add("newest");
    clock_.advance(0.2);
    add("last"); // five over a limit of two: the walk passes the refusing one
    settle();
    EXPECT_EQ(present({ "refuses", "allows", "plain", "newest", "last" }), (Keys { "refuses", "last" }));
    EXPECT_EQ(refuses->asks.load(), 1);
    EXPECT_EQ(allows->asks.load(), 1);
    EXPECT_TRUE(allows->isContentDiscarded());
    EXPECT_FALSE(refuses->isContentDiscarded());
}

TEST_F(MaskCacheTest, CostsAgainstTheCostLimit)
{
    cache_->setTotalCostLimit(10);
    add("a", 4);
    add("b", 4);
    clock_.advance(0.2);
    add("c", 4);
    settle();
    EXPECT_EQ(cache_->totalCost(), 8u);
    EXPECT_EQ(present({ "a", "b", "c" }), (Keys { "b", "c" }));
    cache_->removeObjectForKey(fnd::String("b"));
    cache_->removeObjectForKey(fnd::String("missing"));
    EXPECT_EQ(cache_->count(), 1u);
    EXPECT_EQ(cache_->totalCost(), 4u);
    cache_->removeAllObjects();
    EXPECT_EQ(cache_->count(), 0u);
    EXPECT_EQ(cache_->totalCost(), 0u);
    EXPECT_FALSE(cache_->objectForKey(fnd::String("c")));
}

TEST_F(MaskCacheTest, LimitsOfZeroNeverEvict)
{
    for (int i = 0; i < 20; ++i) {
        clock_.advance(0.2);
        add("k" + std::to_string(i), 1000);
    }
    settle();
    cache_->checkLimits();
    EXPECT_EQ(cache_->count(), 20u);
    EXPECT_EQ(cache_->totalCost(), 20000u);
}

// Re-adding a key replaces its entry: no earlier entry stays behind to
// count, nor to take the new object's key with it when it is evicted.
TEST_F(MaskCacheTest, ReAddingAKeyReplacesItsEntry)
{
    cache_->setCountLimit(2);
    add("k", 5);
    auto newer = add("k", 3);
    EXPECT_EQ(cache_->count(), 1u);
    EXPECT_EQ(cache_->totalCost(), 3u);
    EXPECT_EQ(cache_->objectForKey(fnd::String("k")), newer);
    add("m");
    clock_.advance(0.2);
    add("n");
    settle();
    EXPECT_EQ(present({ "k", "m", "n" }), (Keys { "m", "n" }));
    EXPECT_EQ(cache_->count(), 2u);
    EXPECT_EQ(cache_->totalCost(), 0u);
}

// With the clock standing still every entry has one time stamp: reads and
// removals must still move and remove the entry of their own key.
TEST_F(MaskCacheTest, EntriesOfOneTimeStampAreToldApart)
{
    auto a = add("a");
    auto b = add("b");
    auto c = add("c");
    EXPECT_EQ(cache_->objectForKey(fnd::String("b")), b); // order now a, c, b
    cache_->removeObjectForKey(fnd::String("c"));
    EXPECT_EQ(cache_->objectForKey(fnd::String("a")), a); // order now b, a
    EXPECT_FALSE(cache_->objectForKey(fnd::String("c")));
    add("d");
    cache_->setCountLimit(2);
    clock_.advance(0.2);
    add("e"); // b, a, d, e over a limit of two: b and a go
    settle();
    EXPECT_EQ(present({ "a", "b", "c", "d", "e" }), (Keys { "d", "e" }));
}

TEST(DGMaskCacheAdditions, BinarySearchFindsTheFirstEqualValue)
{
    const std::vector<double> sorted { 1.0, 2.0, 2.0, 2.0, 5.0 };
    auto self = [](double v) { return v; };
    struct Case {
        double value;
        size_t index;
    } const cases[] = { { 1.0, 0 }, { 2.0, 1 }, { 5.0, 4 }, { 0.5, fnd::kNotFound }, { 3.0, fnd::kNotFound },
        { 6.0, fnd::kNotFound } };
    for (const Case& c : cases)
        EXPECT_EQ(DGMaskCacheAdditions::indexOfObjectWithValue(sorted, c.value, self), c.index) << c.value;
    EXPECT_EQ(DGMaskCacheAdditions::indexOfObjectWithValue(std::vector<double> {}, 1.0, self), fnd::kNotFound);
}

TEST_F(MaskCacheTest, PropertiesAreStoredAndReadBack)
{
    EXPECT_EQ(cache_->countLimit(), 0u);
    EXPECT_EQ(cache_->totalCostLimit(), 0u);
    cache_->setName(fnd::String("Masks"));
    cache_->setEvictsItemsWithDiscardedContent(true);
    auto delegate = fnd::Ref<fnd::Object>::adopt(new fnd::Object());
    cache_->setDelegate(delegate.get());
    EXPECT_EQ(cache_->name(), fnd::String("Masks"));
    EXPECT_TRUE(cache_->evictsItemsWithDiscardedContent());
    EXPECT_EQ(cache_->delegate(), delegate.get());
    auto entry = DGMaskCacheItem::cacheItemWithItem(MaskTestContent::create(true), fnd::String("x"), 7);
    EXPECT_TRUE(entry->conformsToProtocol());
    EXPECT_EQ(entry->cost(), 7u);
    EXPECT_EQ(entry->date(), fnd::Date(entry->timeStamp()));
    EXPECT_EQ(entry->date(), clock_.now());
    EXPECT_FALSE(DGMaskCacheItem::cacheItemWithItem(delegate, fnd::String("y"), 0)->conformsToProtocol());
}
