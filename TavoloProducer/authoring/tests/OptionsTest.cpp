// Authoring options: each value from the key, the layer being authored, the
// style or a constant; the option cache; the clustering decision; preset,
// geometry and index-set helpers.
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "appkit/Color.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/OwnerThread.hpp"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using namespace cattest;
using U = TPAuthoringUtilities;

// Checks how single authoring values are read from an options dictionary. In the fixture's tests,
// writeStyles puts two style bundles into the user folder, a test builds small dictionaries, and
// the static readers of TPAuthoringUtilities answer from them. The option cache and the shared
// style and effect managers belong to the process rather than to a test, so they are dropped both
// before and after each fixture test. A test that expects style values has to call writeStyles
// before its first read. The helper tests at the end work on plain values and key texts, so they
// do without the fixture.
class AuthoringOptions : public CatalogueLibrary {
protected:
    void SetUp() override
    {
        CatalogueLibrary::SetUp();
        // A cache left by an earlier test would decide the style and layer here, whatever this
        // test's options say.
        U::clearCache();
        TPStyleManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
    }
    void TearDown() override
    {
        // The cache and managers go first, while the base fixture is still set up; its own
        // TearDown comes last.
        U::clearCache();
        TPStyleManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
        CatalogueLibrary::TearDown();
    }

    /// "Classic" with a main layer (z 0), a title layer (z 1) and a third
    /// one visited last (z 5); "Other" with one layer.
    void writeStyles()
    {
        // The values of "a-main" mostly differ from the constants a reader falls back to, so a
        // reader that skips the style is noticed: canRepeatPresets is true here and false without
        // a style, repeatTransitions the reverse. The zIndex values 0, 1 and 5 leave gaps, and the
        // highest is not the number of layers.
        writeBundle(user_, TCEffectLibrary::kStyles, "Classic",
            dictValue({
                { String("mediaPresentationOrder"), String("chronological") },
                { String("croppingMode"), 2 },
                { String("colorSchemes"),
                    dictValue({ { String("Warm"), String("warm scheme") } }) },
                { String("layout"),
                    dictValue({
                        { String("a-main"),
                            dictValue({ { String("zIndex"), 0 }, { String("hasImages"), true },
                                { String("canRepeatPresets"), true },
                                { String("repeatTransitions"), false },
                                { String("transitionPresets"), array({ String("Dissolve") }) },
                                { String("outroEffect"), String("Outro/Slow") },
                                { String("recommendedEffectDuration"), 4.5 },
                                { String("autoGlidezoomLevel"), -1 }, { String("basePeriod"), 2.0 },
                                { String("matchDuration"), String("b-title") } }) },
                        { String("b-title"),
                            dictValue({ { String("zIndex"), 1 }, { String("hasImages"), false },
                                { String("type"), String("animated") } }) },
                        { String("c-last"),
                            dictValue({ { String("zIndex"), 5 }, { String("offset"), 1.5 } }) },
                    }) },
            }),
            Value(), "1.0");
        // Its layer 0 has no images while layer 0 of "Classic" has them, so hasImages at index 0
        // tells which style answered.
        writeBundle(user_, TCEffectLibrary::kStyles, "Other",
            dictValue({ { String("layout"),
                dictValue({ { String("only"),
                    dictValue(
                        { { String("zIndex"), 0 }, { String("hasImages"), false } }) } }) } }),
            Value(), "1.0");
    }
};

TEST_F(AuthoringOptions, WithoutOptionsOrStyleEveryValueIsItsConstant)
{
    // Without a seed key the seed is the current time in seconds. Reading the clock before and
    // after the call brackets it, so the test still passes when a second ticks over in between.
    const uint64_t before = uint64_t(std::time(nullptr));
    EXPECT_EQ(U::styleFromOptions(nullptr).str(), "Classic");
    EXPECT_EQ(U::layerIndexFromOptions(nullptr), 0);
    const uint64_t seed = U::randomSeedFromOptions(nullptr);
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, uint64_t(std::time(nullptr)));
    EXPECT_FLOAT_EQ(float(U::aspectRatioFromOptions(nullptr)), 1.6f);
    // 1.6f widened to double is about 1.6000000238, not 1.6. Turning the constant into a double
    // would pass the line above and fail this one.
    EXPECT_EQ(U::aspectRatioFromOptions(nullptr), double(1.6f)); // single precision
    EXPECT_EQ(U::glidezoomLevelFromOptions(nullptr), 1);
    EXPECT_EQ(U::glidezoomLikelihoodFromOptions(nullptr), 1);
    // -1 stands for a duration that was not given, so it must not be taken for a length.
    EXPECT_EQ(U::durationPerEffectFromOptions(nullptr), -1);
    EXPECT_EQ(U::transitionDurationFromOptions(nullptr), -1);
    EXPECT_EQ(U::audioDurationFromOptions(nullptr), -1);
    EXPECT_EQ(U::movieVolumeFromOptions(nullptr), 1);
    EXPECT_EQ(U::maxGlidezoomZoomFromOptions(nullptr), -1);
    EXPECT_TRUE(U::layerHasImagesFromOptions(nullptr));
    EXPECT_TRUE(U::useTitleEffectFromOptions(nullptr));
    EXPECT_TRUE(U::repeatTransitionsFromOptions(nullptr));
    EXPECT_TRUE(U::useROIAspectRatioFromOptions(nullptr));
    EXPECT_FALSE(U::canRepeatPresets(nullptr));
    EXPECT_FALSE(U::alignToBeatsFromOptions(nullptr));
    EXPECT_FALSE(U::shouldComputeTransitionsFromOptions(nullptr));
    EXPECT_EQ(U::layerTypeFromOptions(nullptr).str(), "serial");
    EXPECT_EQ(U::layerTimeScaleFromOptions(nullptr), 1);
    EXPECT_EQ(U::numberOfLayersFromOptions(nullptr), 0);
    EXPECT_EQ(U::exportTransitionDurationFromOptions(nullptr), 0);
    EXPECT_EQ(U::reconfigureRangeFromOptions(nullptr).length, 0u);
    EXPECT_FALSE(U::outroEffectIDFromOptions(nullptr));
    EXPECT_TRUE(U::colorSchemeFromOptions(nullptr).isNil());
    auto black = U::backgroundColorFromOptions(nullptr);
    // Stops the test here on a null colour, before the lines below dereference it.
    ASSERT_TRUE(black);
    EXPECT_EQ(black->alphaComponent(), 1);
    // For components that are not negative, a sum of 0 means each one is 0, so a single check
    // covers black.
    EXPECT_EQ(black->redComponent() + black->greenComponent() + black->blueComponent(), 0);
}

TEST_F(AuthoringOptions, ValuesComeFromTheKeyThenTheLayerThenTheStyle)
{
    writeStyles();
    // Layer 0 of Classic.
    auto none = dict({});
    // Empty options select style "Classic" and layer 0 by the constants of the test above, so
    // "a-main" answers. This and the next two results are each the opposite of the constant
    // returned for null options.
    EXPECT_TRUE(U::canRepeatPresets(none.get()));
    EXPECT_FALSE(U::repeatTransitionsFromOptions(none.get()));
    EXPECT_TRUE(U::shouldComputeTransitionsFromOptions(none.get()));
    EXPECT_EQ(U::durationPerEffectFromOptions(none.get()), 4.5);
    EXPECT_EQ(U::glidezoomLevelFromOptions(none.get()), 1); // the style's -1 reads 1
    // Here the key does not replace the style's value but multiplies it: 3.0 from the options
    // times the layer's basePeriod of 2.0 gives 6.0.
    EXPECT_EQ(
        U::layerTimeScaleFromOptions(dict({ { String(kTPAuthoringLayerTimeScale), 3.0 } }).get()),
        6.0);
    EXPECT_EQ(U::croppingModeFromOptions(none.get()), 2);
    // The style stores the order as text; "chronological" reads as 1, the number the image
    // ordering mode uses for it.
    EXPECT_EQ(U::presentationOrderFromOptions(none.get()), 1);
    // Counts the layout's entries. The highest zIndex plus one would give 6.
    EXPECT_EQ(U::numberOfLayersFromOptions(none.get()), 3);
    EXPECT_EQ(U::outroEffectIDFromOptions(none.get()).value_or(String()).str(), "Outro/Slow");
    // The key holds only the scheme's name; the result is what the style's colorSchemes stores
    // under that name.
    EXPECT_EQ(U::colorSchemeFromOptions(
                  dict({ { String(kTPAuthoringColorScheme), String("Warm") } }).get())
                  .stringValue()
                  .str(),
        "warm scheme");

    // The key wins; -1 counts as absent where it means that; "" means no outro.
    auto given = dict({ { String(kTPAuthoringCanRepeatPresets), false },
        { String(kTPAuthoringEffectDuration), -1 }, { String(kTPAuthoringTransitionDuration), 2.0 },
        { String(kTPAuthoringOutroEffectID), String("") },
        { String(kTPAuthoringSkipTransitions), false }, { String(kTPAuthoringCroppingMode), 0 } });
    EXPECT_FALSE(U::canRepeatPresets(given.get()));
    EXPECT_EQ(U::durationPerEffectFromOptions(given.get()), 4.5);
    EXPECT_EQ(U::transitionDurationFromOptions(given.get()), 2.0);
    EXPECT_FALSE(U::outroEffectIDFromOptions(given.get()));
    EXPECT_FALSE(U::shouldComputeTransitionsFromOptions(given.get())); // its value, unchanged
    // 0 is a given value, not a missing one, so it beats the style's 2. Testing the number for
    // truth instead of presence would break this.
    EXPECT_EQ(U::croppingModeFromOptions(given.get()), 0);

    // A key of the wrong type reads as absent.
    EXPECT_TRUE(U::canRepeatPresets(
        dict({ { String(kTPAuthoringCanRepeatPresets), String("no") } }).get()));

    // Another layer of the style; an index no entry has takes the one visited last.
    auto title = dict({ { String(kTPAuthoringLayerIndex), 1 } });
    // "b-title" answers for index 1. Its false differs from both "a-main" and the constant, so
    // neither can have supplied it.
    EXPECT_FALSE(U::layerHasImagesFromOptions(title.get()));
    EXPECT_EQ(U::layerTypeFromOptions(title.get()).str(), "animated");
    EXPECT_EQ(
        U::layerOffsetFromOptions(dict({ { String(kTPAuthoringLayerIndex), 9 } }).get()), 1.5);

    // A title preset string becomes a layout on the background layer.
    auto layout = U::titleEffectFromOptions(
        dict({ { String(kTPAuthoringTitleEffect), String("Title/Big") } }).get());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->objectForKey(Value("presetID")).stringValue().str(), "Title/Big");
    EXPECT_EQ(layout->objectForKey(Value("layer")).stringValue().str(), "background");

    // A random order ignores the given seed.
    auto random
        = dict({ { String(kTPAuthoringImageOrderingMode), 3 }, { String(kTPAuthoringSeed), 42 } });
    // Mode 3 is the random order. The seed used instead is not fixed, so only its difference from
    // 42 can be checked.
    EXPECT_NE(U::randomSeedFromOptions(random.get()), 42u);
    EXPECT_EQ(U::randomSeedFromOptions(dict({ { String(kTPAuthoringSeed), 42 } }).get()), 42u);

    // A range travels through the dictionary boxed in a Value; without the key the reader returns
    // a range of length 0.
    auto range = dict({ { String(kTPAuthoringReconfigureIndices),
        Value(fnd::BoxedValue::valueWithRange(fnd::Range { 2, 3 })) } });
    EXPECT_EQ(U::reconfigureRangeFromOptions(range.get()).location, 2u);
}

TEST_F(AuthoringOptions, TheCacheFixesTheStyleAndLayerUntilCleared)
{
    writeStyles();
    auto classic = dict({ { String(kTPAuthoringStyleID), String("Classic") } });
    auto other = dict({ { String(kTPAuthoringStyleID), String("Other") },
        { String(kTPAuthoringLayerIndex), 0 } });
    EXPECT_FALSE(U::hasCache());
    U::cacheOptions(classic.get());
    // Caching again does not replace what is cached, so clearCache has to come before authoring
    // with another style.
    U::cacheOptions(other.get()); // the first style stays
    EXPECT_TRUE(U::hasCache());
    EXPECT_EQ(U::styleFromOptions(other.get()).str(), "Classic");
    // The first cached options named no layer, so the constant 0 was cached, and it now outranks
    // the 1 passed here.
    EXPECT_EQ(U::layerIndexFromOptions(dict({ { String(kTPAuthoringLayerIndex), 1 } }).get()),
        0); // cached 0

    // Moving to another layer goes through this call, since an index in the options is ignored
    // while one is cached.
    U::updateCacheToLayerIndex(1);
    EXPECT_EQ(U::layerIndexFromOptions(other.get()), 1);
    EXPECT_FALSE(U::layerHasImagesFromOptions(other.get())); // Classic's title layer, not Other's
    U::updateCacheToLayerIndex(-1); // the index comes from each call's options again
    EXPECT_EQ(U::layerIndexFromOptions(dict({ { String(kTPAuthoringLayerIndex), 5 } }).get()), 5);
    EXPECT_EQ(U::layerIndexFromOptions(nullptr), 0);

    U::clearCache();
    EXPECT_FALSE(U::hasCache());
    EXPECT_EQ(U::styleFromOptions(other.get()).str(), "Other");
    // Layer 0 of "Classic" would give true, so this shows that the layer, like the name, now comes
    // from "Other".
    EXPECT_FALSE(U::layerHasImagesFromOptions(other.get()));
    U::updateCacheToLayerIndex(0); // no cache: logged, nothing made
    EXPECT_FALSE(U::hasCache());
}

#if FND_THREAD_CHECKS
TEST_F(AuthoringOptions, ASecondThreadChangingTheCacheAborts)
{
    // The statement under test starts a thread. In this style the child process runs the test
    // binary anew up to the death check, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Fills the cache on the test's own thread first, so the update below comes from a second one.
    // The child process repeats this step as well.
    U::cacheOptions(nullptr);
    // The join keeps the child waiting until the thread has made its call. The text is a pattern
    // that must match the child's error output.
    EXPECT_DEATH(
        std::thread([] { U::updateCacheToLayerIndex(0); }).join(), "authoring option cache");
}
#endif

TEST_F(AuthoringOptions, TheClusteringDecision)
{
    writeStyles();
    const auto no = std::make_pair(String(kTPAuthoringUseClustering), Value(false));
    struct Case {
        const char* what;
        fnd::Ref<fnd::Dictionary> options;
        bool skip;
    };
    // The first two rows show that an absent or true key settles the answer as true, even with
    // order 0. Only a false key lets the order and the effect list decide: order 0 or an empty
    // list gives false, a single effect gives true.
    const Case cases[] = {
        { "the key absent", dict({ { String(kTPAuthoringImageOrderingMode), 0 } }), true },
        { "the key YES", dict({ { String(kTPAuthoringUseClustering), true } }), true },
        { "NO, ordered by clusters", dict({ no, { String(kTPAuthoringImageOrderingMode), 0 } }),
            false },
        { "NO, an empty effect list (largest 0, smallest 99)",
            dict({ no, { String(kTPAuthoringEffectList), array({}) } }), false },
        { "NO, a single effect",
            dict({ no,
                { String(kTPAuthoringEffectList),
                    array({ dictValue({ { String("presetID"), String("Ken/Default") } }) }) } }),
            true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(U::ignoreClusteringForImages(nullptr, c.options.get()), c.skip) << c.what;
}

TEST(AuthoringHelpers, PresetIDsGeometryAndIndexSets)
{
    struct PresetCase {
        const char* id;
        const char* effect;
        const char* preset;
    };
    // An ID without a slash gets the preset "Default", and anything after a second slash is
    // dropped: "A/B/C" yields "A" and "B", so the two parts do not always rebuild the ID.
    for (const PresetCase& c : { PresetCase { "A", "A", "Default" }, PresetCase { "A/B", "A", "B" },
             PresetCase { "A/B/C", "A", "B" } }) {
        EXPECT_EQ(U::idFromPresetID(String(c.id)).str(), c.effect) << c.id;
        EXPECT_EQ(U::presetIDFromPresetID(String(c.id)).str(), c.preset) << c.id;
    }

    const fnd::Rect box { { 7, 9 }, { 1000, 500 } }; // the origin is not added
    // The box has ratio 2. A narrower ratio of 1 keeps the full height, so the width is 500 and
    // the side margin (1000 - 500) / 2 = 250.
    EXPECT_EQ(U::rectToFitIn(box, 1.0), (fnd::Rect { { 250, 0 }, { 500, 500 } }));
    const fnd::Rect wide = U::rectToFitIn(box, 3.0);
    EXPECT_DOUBLE_EQ(wide.origin.x, 0);
    // Ratio 3 is wider than the box, so the width stays 1000 and the height is 1000 / 3. Centring
    // puts the top at 250 less half that height, about 83.33.
    EXPECT_DOUBLE_EQ(wide.origin.y, 250 - 1000.0 / 6);
    EXPECT_DOUBLE_EQ(wide.size.width, 1000);
    EXPECT_DOUBLE_EQ(wide.size.height, 1000.0 / 3);

    // Not the plain centre, which would be 0.25: the point lies nearer the corner. The centred
    // rectangle below keeps 0.5.
    const fnd::Point corner = U::gzCenterPointFromRect({ { 0, 0 }, { 0.5, 0.5 } });
    EXPECT_DOUBLE_EQ(corner.x, 0.125);
    EXPECT_DOUBLE_EQ(corner.y, 0.125);
    const fnd::Point middle = U::gzCenterPointFromRect({ { 0.25, 0.25 }, { 0.5, 0.5 } });
    EXPECT_DOUBLE_EQ(middle.x, 0.5);
    EXPECT_DOUBLE_EQ(middle.y, 0.5);
    EXPECT_DOUBLE_EQ(U::distanceBetween({ 0, 0 }, { 3, 4 }), 5);

    const fnd::IndexSet set { 0, 2, 7, 8 };
    EXPECT_EQ(TPIndexAtIndex(set, 0), 0u);
    EXPECT_EQ(TPIndexAtIndex(set, 2), 7u);
    // Positions count from 0 in ascending order, so four members end at position 3; one past the
    // end gives kNotFound.
    EXPECT_EQ(TPIndexAtIndex(set, 4), fnd::kNotFound);
    EXPECT_EQ(TPIndexSetWithOffset(fnd::IndexSet { 0, 2 }, 3), (fnd::IndexSet { 3, 5 }));
    // 0 would move below zero and is dropped, not clamped, while 2 becomes 1. A negative offset
    // can therefore return fewer members than it was given.
    EXPECT_EQ(TPIndexSetWithOffset(fnd::IndexSet { 0, 2 }, -1), (fnd::IndexSet { 1 }));
}

TEST(AuthoringHelpers, KeysHaveTheirTexts)
{
    // Adding or removing a key means changing this number and the one below.
    EXPECT_EQ(std::size(kTPAuthoringKeyNames), 60u);
    std::set<std::string_view> distinct(
        std::begin(kTPAuthoringKeyNames), std::end(kTPAuthoringKeyNames));
    // Two keys with the same text would share one dictionary entry, and one option would overwrite
    // the other.
    EXPECT_EQ(distinct.size(), 60u);
    // Some keys have a text of their own, others repeat the constant's name. Entries are found by
    // the text, so renaming a constant must not change it.
    EXPECT_EQ(kTPAuthoringGlidezoomZoomFactor, "animatedCroppingZoomFactor");
    EXPECT_EQ(kTPAuthoringIgnoreClustering, "ignoreClustering");
    EXPECT_EQ(kTPAuthoringCachedAbsolutePaths, "cachedAbsolutePaths");
    EXPECT_EQ(std::string_view(kTPAuthoringStyleID), "kTPAuthoringStyleID");
    EXPECT_EQ(kTPAuthoringSeed, "kTPAuthoringSeed");
}

} // namespace
