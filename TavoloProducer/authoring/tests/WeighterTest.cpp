// The weighted chooser: its walks and fall-backs, the numbers each draw takes
// from the run's generator, constraints, and the drop-zone layout match.
#include "TavoloProducer/authoring/weighter/TPWeighter.hpp"
#include "fnd/Exception.hpp"

#include <array>
#include <functional>
#include <gtest/gtest.h>

namespace {

using fnd::Value;

// An empty list gives an empty dictionary, not a null reference, and addItem accepts it where it
// refuses null.
fnd::Ref<fnd::Dictionary> constraints(std::initializer_list<std::pair<const char*, int>> values)
{
    auto dictionary = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : values)
        dictionary->setObject(Value(value), Value(key));
    return dictionary;
}

// The image count is summed from the four zone counts, so a case cannot state a total that
// disagrees with its zones. The default of 9 movie zones exceeds each movie number asked for
// below, so movies decide a match only where a case sets that count itself.
fnd::Ref<fnd::Dictionary> zones(
    int landscape, int portrait, int square, int wide = 0, int movies = 9)
{
    return constraints({ { "landscape", landscape }, { "portrait", portrait }, { "square", square },
        { "wideLandscape", wide }, { "movieCount", movies },
        { "numOfImages", landscape + portrait + square + wide } });
}

/// A weighter over its own seeded generator, beside a twin of that generator
/// that predicts each draw.
struct Seeded {
    // The weighter keeps a pointer to run, so run is declared before it and is destroyed after it.
    explicit Seeded(uint32_t seed)
        : run(seed)
        , twin(seed)
        , weighter(&run)
    {
    }
    TPRunRandom run, twin;
    TPWeighter weighter;
    void add(std::initializer_list<int64_t> weights)
    {
        // Each item's value is its own index.
        for (int64_t w : weights)
            weighter.addItem(Value(int64_t(weighter.count())), w, constraints({}));
    }
};

TEST(Weighter, AWeightedDrawTakesOneNumberAndWalksTheWeightsPassingIgnoredItems)
{
    // Total 10 less the ignored 2 leaves r in 0..7. For r = 3 the walk takes 3 off at item 0,
    // passes item 1 because 0 < 0 fails, and stops at item 2 because 0 < 5.
    Seeded s(7);
    s.add({ 3, 0, 5, 2 });
    s.weighter.ignoreIndices(fnd::IndexSet { 3 });
    for (int i = 0; i < 200; ++i) {
        const int64_t r = int64_t(s.twin.nextDraw()) % 8; // 10 less the ignored 2
        const size_t expected = r < 3 ? 0 : 2; // item 1 weighs nothing and is never chosen
        ASSERT_EQ(s.weighter.getRandomIndex(), expected) << i;
    }
    // The subset draw sums only its members in play.
    for (int i = 0; i < 50; ++i) {
        // The set is written out of order but walked in ascending order, 0, 2, 3. Item 3 is still
        // ignored, so the sum is 3 + 5 = 8 and the cut between the two results stays at 3.
        const int64_t r = int64_t(s.twin.nextDraw()) % 8;
        ASSERT_EQ(s.weighter.getRandomIndexInSubset(fnd::IndexSet { 2, 3, 0 }), r < 3 ? 0u : 2u);
    }
    EXPECT_EQ(s.run.nextDraw(), s.twin.nextDraw()); // nothing taken beyond the stated numbers
}

TEST(Weighter, EqualWeightsWithTheFirstIgnoredDrawTheOthersAlikeAndNeverIt)
{
    // The sum in play is 30 - 10 = 20, so r 0..9 gives item 1 and r 10..19 gives item 2. The
    // expected 2000 each has a standard deviation of about 32, well inside the tolerance of 200,
    // and the fixed seed makes every run alike.
    Seeded s(2009);
    s.add({ 10, 10, 10 });
    s.weighter.ignoreIndices(fnd::IndexSet { 0 });
    std::array<int, 3> seen {};
    // The bounds-checked at() throws on an index past the third item instead of writing outside
    // the array.
    for (int i = 0; i < 4000; ++i)
        ++seen.at(s.weighter.getRandomIndex());
    EXPECT_EQ(seen[0], 0);
    EXPECT_NEAR(seen[1], 2000, 200);
    EXPECT_NEAR(seen[2], 2000, 200);
}

TEST(Weighter, NothingInPlayDrawsNothingAndSubsetsFallBackToAPickByPosition)
{
    Seeded s(11);
    EXPECT_EQ(s.weighter.getRandomIndex(), fnd::kNotFound); // empty
    s.add({ 4, 6, 0, 0 });
    s.weighter.ignoreIndices(fnd::IndexSet { 0, 1 });
    EXPECT_EQ(s.weighter.getRandomIndex(), fnd::kNotFound); // all weight ignored
    EXPECT_EQ(s.weighter.getRandomIndexInSubset({}), fnd::kNotFound);
    // The comparison itself takes one number from each generator, so the two stay in step for the
    // loops that follow.
    EXPECT_EQ(s.run.nextDraw(), s.twin.nextDraw()); // none of those drew

    // Only ignored members with weight: uniform among them, ignored or not.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(s.weighter.getRandomIndexInSubset(fnd::IndexSet { 0, 1 }),
            s.twin.nextDraw() % 2 == 0 ? 0u : 1u);
    // Members of weight 0: the r-th smallest member, r modulo their number.
    s.weighter.ignoreIndices({});
    // Ascending, because the fall-back picks by position in the sorted set.
    const std::array<size_t, 2> members { 2, 3 };
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(s.weighter.getRandomIndexInSubset(fnd::IndexSet { 2, 3 }),
            members[s.twin.nextDraw() % 2]);

    // A weighter whose whole weight is 0 draws nothing, subset or not.
    Seeded zero(3);
    // Items 2 and 3 above also weigh 0, but there the weighter's total was 10 and the fall-back
    // ran. Here the total itself is 0, which is tested before the fall-back.
    zero.add({ 0, 0 });
    EXPECT_EQ(zero.weighter.getRandomIndexInSubset(fnd::IndexSet { 0, 1 }), fnd::kNotFound);
    EXPECT_EQ(zero.run.nextDraw(), zero.twin.nextDraw());
}

TEST(Weighter, GivenValuesAreMaximaAndAMissingKeyMeetsAnyAndCountsAsEqual)
{
    Seeded s(5);
    s.weighter.addItem(Value("two"), 1, constraints({ { "numOfImages", 2 }, { "movieCount", 1 } }));
    s.weighter.addItem(Value("four"), 1, constraints({ { "numOfImages", 4 } }));
    s.weighter.addItem(Value("any"), 1, constraints({}));
    const auto most3 = constraints({ { "numOfImages", 3 }, { "movieCount", 0 } });
    // Two images are within the maximum of 3, so the movie count alone fails this item: every key
    // has to pass.
    EXPECT_FALSE(s.weighter.itemAtIndexMeetsContraints(0, *most3)); // movieCount 1 > 0
    EXPECT_FALSE(s.weighter.itemAtIndexMeetsContraints(1, *most3));
    EXPECT_TRUE(s.weighter.itemAtIndexMeetsContraints(2, *most3));
    EXPECT_TRUE(s.weighter.itemAtIndexMeetsContraints(1, *constraints({})));
    // Item 1 has the value 4 and item 2 lacks the key; item 0 has 2 and stays out.
    EXPECT_EQ(s.weighter.indicesEqualingConstraints(*constraints({ { "numOfImages", 4 } })),
        (fnd::IndexSet { 1, 2 }));
    // The 0 comes from the item without the key.
    EXPECT_EQ(s.weighter.imageCounts(), (fnd::IndexSet { 0, 2, 4 }));

    // Ignored items are out of the subset; constraints nobody else meets draw
    // nothing, so the sequence goes on unperturbed.
    s.weighter.ignoreIndices(fnd::IndexSet { 2 });
    // With a maximum of 1, the items of 2 and 4 images fail and the one without the key is
    // ignored, so the subset is empty.
    EXPECT_EQ(s.weighter.getRandomIndexMeetingContraints(*constraints({ { "numOfImages", 1 } })),
        fnd::kNotFound);
    EXPECT_EQ(s.run.nextDraw(), s.twin.nextDraw());
    // Skips the number the next call takes: a draw with a single candidate still uses one, here
    // modulo a weight of 1.
    s.twin.nextDraw();
    EXPECT_EQ(
        s.weighter.getRandomIndexMeetingContraints(*constraints({ { "numOfImages", 2 } })), 0u);
}

TEST(Weighter, TheLayoutMatchTakesZonesThatFitTheImagesAndMovies)
{
    // The field names follow the arguments: fl and fp are the landscape and portrait images, mv
    // the movies, xw the images fit for an extra-wide zone.
    struct Case {
        const char* what;
        fnd::Ref<fnd::Dictionary> zones;
        int64_t fl, fp, mv, xw;
        bool matches;
    };
    // Each case has two landscapes and one portrait, so the zones must add up to 3 before their
    // shapes count. With one wide zone, one portrait and one square, the wide zone counts as a
    // landscape, so L + S = 2 = fl and the match then depends on xw.
    const Case cases[] = {
        { "L1 P1 S1 for two landscapes and a portrait (L + S = fl)", zones(1, 1, 1), 2, 1, 0, 0,
            true },
        { "an extra-wide zone beyond the images fit for it", zones(0, 1, 1, 1), 2, 1, 0, 0, false },
        { "the same with one image fit for it", zones(0, 1, 1, 1), 2, 1, 0, 1, true },
        { "fewer movie zones than movies", zones(1, 1, 1, 0, 0), 2, 1, 1, 0, false },
        { "exactly the shapes", zones(2, 1, 0), 2, 1, 0, 0, true },
        { "other shapes without a square zone", zones(1, 2, 0), 2, 1, 0, 0, false },
        { "squares take all (fl + fp = S)", zones(0, 0, 3), 2, 1, 0, 0, true },
        { "a zone count other than the images'", zones(2, 2, 0), 2, 1, 0, 0, false },
    };
    for (const Case& c : cases) {
        // A new weighter for each case holds one item of weight 5, so a match is certain to be
        // drawn and a nil result means the match refused it.
        Seeded s(1);
        s.weighter.addItem(Value(c.what), 5, c.zones);
        // The two 7s are the image-shape counts, which the method ignores.
        const Value item
            = s.weighter.getRandomItemMeetingNumberOfFaceLandscapes(c.fl, c.fp, 7, 7, c.mv, c.xw);
        EXPECT_EQ(!item.isNil(), c.matches) << c.what;
        if (!c.matches)
            EXPECT_EQ(s.run.nextDraw(), s.twin.nextDraw()) << c.what << ": no match draws nothing";
    }
}

TEST(Weighter, IgnoredMatchesGoWhileAnotherIsLeftAndTheLastIgnoredOneStays)
{
    Seeded s(9);
    s.weighter.addItem(Value("first"), 5, zones(2, 1, 0));
    s.weighter.addItem(Value("second"), 5, zones(2, 1, 0));
    s.weighter.addItem(Value("other"), 5, zones(0, 3, 0));
    // Items 0 and 1 both match; the third has three portrait zones and no square, so it does not.
    // Dropping the ignored item 0 leaves item 1 alone.
    s.weighter.ignoreIndices(fnd::IndexSet { 0 });
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s.weighter.getRandomItemMeetingNumberOfFaceLandscapes(2, 1, 0, 0, 0, 0)
                      .stringValue()
                      .str(),
            "second");
    // Matches are dropped in ascending order until one is left, so item 0 goes and item 1 stays
    // although it is ignored. With no weight in play, the subset draw's fall-back returns it.
    s.weighter.ignoreIndices(fnd::IndexSet { 0, 1 });
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s.weighter.getRandomItemMeetingNumberOfFaceLandscapes(2, 1, 0, 0, 0, 0)
                      .stringValue()
                      .str(),
            "second");
}

TEST(Weighter, CallerErrorsRaiseAndClearingEmptiesEverything)
{
    // False when nothing is raised or the name differs; an exception of another type passes
    // through and fails the test.
    auto raises = [](std::string_view name, const std::function<void()>& call) {
        try {
            call();
        } catch (const fnd::Exception& exception) {
            return exception.name() == name;
        }
        return false;
    };
    TPWeighter weighter;
    EXPECT_TRUE(raises(
        fnd::NSInvalidArgumentException, [&] { weighter.addItem(Value(), 1, constraints({})); }));
    EXPECT_TRUE(
        raises(fnd::NSInvalidArgumentException, [&] { weighter.addItem(Value("a"), 1, nullptr); }));
    EXPECT_TRUE(raises(fnd::NSInvalidArgumentException,
        [&] { weighter.addItem(Value("a"), -1, constraints({})); }));
    weighter.addItem(Value("a"), 2, constraints({}));
    // Index 1 is the first one past the end, which also shows that the three refused calls added
    // no item.
    EXPECT_TRUE(
        raises(fnd::NSRangeException, [&] { weighter.increaseUsageCountOfObjectAtIndex(1); }));
    // One index out of range refuses the whole subset, although 0 is valid.
    EXPECT_TRUE(raises(fnd::NSRangeException, [&] {
        weighter.getRandomIndexInSubset(fnd::IndexSet { 0, 4 });
    }));
    weighter.increaseUsageCountOfObjectAtIndex(0);
    EXPECT_EQ(weighter.allUsageCounts(), std::vector<int64_t> { 1 });
    // With a single item in play every number leads to index 0, so the result does not depend on
    // the weighter's own sequence.
    EXPECT_EQ(weighter.getRandomIndex(), 0u); // its own generator without a run's

    // Set first so that the check below can show that clearing empties the ignored set too.
    weighter.ignoreIndices(fnd::IndexSet { 0 });
    weighter.clearAllItems();
    EXPECT_EQ(weighter.count(), 0u);
    EXPECT_EQ(weighter.totalWeight(), 0);
    EXPECT_TRUE(weighter.ignoredIndices().isEmpty());
    EXPECT_TRUE(weighter.allUsageCounts().empty());
}

} // namespace
