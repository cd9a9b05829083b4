// The transition, filter, frame and animation catalogues.

#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "ci/FilterRegistry.hpp"
#include "testing/LogCapture.hpp"

#include <set>

namespace {

using namespace cattest;

using TransitionCatalogue = CatalogueLibrary;
using FilterCatalogue = CatalogueLibrary;
using FrameCatalogue = CatalogueLibrary;
using AnimationCatalogue = CatalogueLibrary;

// Sets a transition that states almost nothing beside one that states its facts, to show which
// values are stored and which are filled in.
TEST_F(TransitionCatalogue, FactsAndDefaults)
{
    writeBundle(user_, TCEffectLibrary::kTransitions, "TRCIFilterTransitionRipple",
        dictValue({ { String("duration"), 2.5 } }));
    writeBundle(user_, TCEffectLibrary::kTransitions, "Fade",
        dictValue({ { String("beatStrength"), 0.1 }, { String("bestBeatTime"), 0.5 },
            { String("localizedPresetIDSoft"), String("Soft fade") },
            { String("patchName"), String("Fade.qtz") } }),
        dictValue({ { String("localizedTransitionName"), String("Fade out") } }), "3");
    auto transitions = TPTransitionManager::create(userRoot());
    // The random choice is not a bundle in the library, yet it can be queried: it lasts 1 and has
    // an empty attribute dictionary, not null.
    EXPECT_EQ(transitions->defaultDurationForTransitionID(kTPTransitionRandomID), 1);
    EXPECT_EQ(transitions->attributesForTransitionID(kTPTransitionRandomID, "x")->count(), 0u);
    EXPECT_EQ(transitions->defaultDurationForTransitionID("TRCIFilterTransitionRipple"), 2.5);
    // 0.375 is the strength for a transition that states none. A missing best beat time is
    // reported as -1.
    EXPECT_EQ(transitions->beatStrengthForTransitionID("TRCIFilterTransitionRipple"), 0.375);
    EXPECT_EQ(transitions->bestBeatTimeForTransitionID("TRCIFilterTransitionRipple"), -1);
    // The strength passes through a float on its way out. 0.1f widened to double is slightly more
    // than 0.1, so a comparison with plain 0.1 would fail.
    EXPECT_EQ(transitions->beatStrengthForTransitionID("Fade"), static_cast<double>(0.1f));
    // With no stored name, the ID supplies one: the leading "TRCIFilterTransition" is cut off and
    // "Ripple" remains.
    EXPECT_EQ(
        transitions->localizedTransitionNameForTransitionID("TRCIFilterTransitionRipple").str(),
        "Ripple");
    EXPECT_EQ(transitions->localizedTransitionNameForTransitionID("Fade").str(), "Fade out");
    // The preset's name is looked up under "localizedPresetID" followed by the preset, here
    // "localizedPresetIDSoft". Ripple has no such key, so the name of the transition itself is
    // returned.
    EXPECT_EQ(
        transitions->localizedTransitionNameForTransitionID("Fade", "Soft").str(), "Soft fade");
    EXPECT_EQ(
        transitions->localizedTransitionNameForTransitionID("TRCIFilterTransitionRipple", "Soft")
            .str(),
        "Ripple");
    EXPECT_EQ(transitions->versionOfTransitionID("Fade").stringValue().str(), "3");
    // Arrow.png was never written, so a result that is not null gives the place of the image and
    // not proof that it exists.
    EXPECT_EQ(transitions->imageResourceForTransitionID("Fade", "Arrow.png")->path().str(),
        (user_ / "Transitions/Fade.tvlTransition/Contents/Resources/Arrow.png").string());
    // A name that climbs out of the resources folder is refused with null.
    EXPECT_EQ(transitions->imageResourceForTransitionID("Fade", "../Arrow.png"), nullptr);
}

// A list entry may name a transition, which stands for its presets, or one preset. Tags and
// constraints of the transition apply to its presets too.
TEST_F(TransitionCatalogue, TagSelectionExpandsPresetsAndMergesConstraints)
{
    auto presets = dictValue({
        { String("A"),
            dictValue({ { String("tags"), array({ String("T1") }) },
                { String("constraints"),
                    dictValue({ { String("speed"), String("{0, 2}") } }) } }) },
        { String("B"), dictValue({}) },
    });
    // The transition and preset A both state a speed, so the merge has to pick one; size is stated
    // by the transition alone.
    writeBundle(user_, TCEffectLibrary::kTransitions, "Wipe",
        dictValue({ { String("presets"), presets }, { String("tags"), array({ String("T2") }) },
            { String("constraints"),
                dictValue({ { String("speed"), String("{5, 5}") },
                    { String("size"), String("{1, 1}") } }) } }));
    writeBundle(user_, TCEffectLibrary::kTransitions, "Bare", dictValue({}));
    auto transitions = TPTransitionManager::create(userRoot());

    // Wipe expands to Wipe/A and Wipe/B. Naming Wipe/A again adds no second entry, and Bare has no
    // presets to contribute, so the result is two.
    auto list = fnd::Array::create({ String("Wipe"), String("Wipe/A"), String("Bare") });
    auto all = transitions->constraintsForTransitionPresetsMatchingList(list.get(), nullptr);
    ASSERT_EQ(all->count(), 2u);
    EXPECT_TRUE(all->containsKey(String("Wipe/A")));
    EXPECT_TRUE(all->containsKey(String("Wipe/B")));
    auto merged = all->objectForKey(String("Wipe/A")).asDictionary();
    // The preset's {0, 2} replaces the transition's {5, 5}, while the size it does not mention is
    // inherited.
    EXPECT_EQ(merged->objectForKey(String("speed")).stringValue().str(), "{0, 2}");
    EXPECT_EQ(merged->objectForKey(String("size")).stringValue().str(), "{1, 1}");

    // A preset must carry all the requested tags, counting those of its transition. Wipe/A has T1
    // of its own and T2 from Wipe; Wipe/B has T2 alone and drops out.
    auto tagged = transitions->constraintsForTransitionPresetsMatchingList(
        list.get(), fnd::Array::create({ String("T1"), String("T2") }).get());
    ASSERT_EQ(tagged->count(), 1u);
    EXPECT_TRUE(tagged->containsKey(String("Wipe/A")));
    // Tags that nothing satisfies give an empty dictionary. Null is the answer to an empty list,
    // as the next check shows.
    EXPECT_EQ(transitions
                  ->constraintsForTransitionPresetsMatchingList(list.get(),
                      fnd::Array::create({ String("T1"), String("T2"), String("T3") }).get())
                  ->count(),
        0u);
    EXPECT_EQ(transitions->constraintsForTransitionPresetsMatchingList(
                  fnd::Array::create().get(), nullptr),
        nullptr);
    // A null list means the whole library, the opposite of an empty one.
    EXPECT_EQ(
        transitions->constraintsForTransitionPresetsMatchingList(nullptr, nullptr)->count(), 2u);
    // Here Bare does appear: a transition without presets is offered under the preset name
    // "Default".
    auto criteria
        = transitions->transitionPresetsMatchingCriteria(*dict({ { String("speed"), 1 } }));
    EXPECT_TRUE(criteria->containsObject(String("Bare/Default")));
    EXPECT_TRUE(criteria->containsObject(
        String("Wipe/B"))); // criteria read range texts under their own key, not "constraints"
}

// The candidates come in through the list, so the library can stay empty. A range text is a start
// and a length: {2, 3} covers 2, 3 and 4.
TEST_F(TransitionCatalogue, RandomChoiceUnderConstraints)
{
    auto transitions = TPTransitionManager::create(userRoot());
    auto list = dict({ { String("Wipe/A"), dictValue({ { String("speed"), String("{2, 3}") } }) },
        { String("Wipe/B"), dictValue({ { String("speed"), String("{0, 1}") } }) },
        { String("Fade/Soft"), dictValue({}) } });
    // 7 lies outside {2, 3}. With no candidate left the result is nil; the constraint is not
    // relaxed.
    auto none = dict({ { String("speed"), 7 } });
    auto only
        = dict({ { String("Wipe/A"), dictValue({ { String("speed"), String("{2, 3}") } }) } });
    EXPECT_TRUE(transitions->randomTransitionPresetFromList(only.get(), none.get()).isNil());
    // A single lucky draw would prove little, so it is repeated. 3 lies inside 2 to 4, and the
    // sole candidate must come back each time.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(
            transitions
                ->randomTransitionPresetFromList(only.get(), dict({ { String("speed"), 3 } }).get())
                .stringValue()
                .str(),
            "Wipe/A");
    // Upper end excluded: 5 is outside {2, 3}; keys without a range do not constrain.
    std::set<std::string> seen;
    // Null constraints leave the three candidates open. The loop ends once each has been seen; at
    // even odds, 300 draws would practically not miss one.
    for (int i = 0; i < 300 && seen.size() < 3; ++i)
        seen.insert(
            transitions->randomTransitionPresetFromList(list.get(), nullptr).stringValue().str());
    EXPECT_EQ(seen.size(), 3u);
    // At speed 5, Wipe/A stops at 4 and Wipe/B covers just 0. Fade/Soft states no speed and is the
    // one candidate left.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(
            transitions
                ->randomTransitionPresetFromList(list.get(), dict({ { String("speed"), 5 } }).get())
                .stringValue()
                .str(),
            "Fade/Soft");
}

// Platform filters and library filters share one catalogue, and a library entry takes the place of
// a platform filter with the same ID.
TEST_F(FilterCatalogue, LibraryDescriptionsBesidePlatformFilters)
{
    auto platform = ci::filterNamesInCategories({});
    // Two platform filters are needed: the first is hidden by a library entry, the second stays
    // untouched for comparison.
    ASSERT_GE(platform.size(), 2u);
    const String hidden = platform[0];
    writePlist(user_ / "FilterDescriptions.plist",
        dictValue({ { hidden, dictValue({ { String("type"), 3 } }) },
            { String("Tinted"),
                dictValue({ { String("presets"),
                    dictValue({ { String("Default"),
                                    dictValue({ { String("attributes"),
                                                    dictValue({ { String("amount"), 0.5 },
                                                        { String("tint"), String("1 0 0 1") } }) },
                                        { String("animations"), array({}) } }) },
                        { String("Pulsing"),
                            dictValue({ { String("attributes"),
                                            dictValue({ { String("amount"), 1 } }) },
                                { String("animations"), array({ String("pulse") }) } }) } }) } }) },
            { String("Bare"), dictValue({}) } }));
    writeBundle(user_, TCEffectLibrary::kFilters, "Versioned",
        dictValue({ { String("version"), String("9") } }), Value(), "1");
    writeBundle(user_, TCEffectLibrary::kFilters, "Unversioned", dictValue({}), Value(), "2");
    auto filters = TPFilterManager::create(userRoot());

    // A platform filter gets an entry made for it, with type 0 and its own ID as filterName.
    auto platformEntry = filters->descriptionForFilterID(platform[1]);
    ASSERT_NE(platformEntry, nullptr);
    EXPECT_EQ(platformEntry->objectForKey(String("type")).integerValue(), 0);
    EXPECT_EQ(
        platformEntry->objectForKey(String("filterName")).stringValue().str(), platform[1].str());
    EXPECT_EQ(
        filters->descriptionForFilterID(hidden)->objectForKey(String("type")).integerValue(), 3);
    // Tinted, Bare, Versioned and Unversioned are the four additions. The hidden filter is not
    // counted twice, as it shares its ID with a platform filter.
    EXPECT_EQ(filters->allFilterIDs()->count(), platform.size() + 4);

    // An unknown preset falls back to the attributes of "Default". That works because Tinted has
    // such a preset; Bare has none and gives null.
    auto fallback = filters->attributesForFilterID("Tinted", "NoSuchPreset");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->objectForKey(String("amount")).doubleValue(), 0.5);
    EXPECT_TRUE(fallback->objectForKey(String("tint")).isString()); // unresolved, as stored
    EXPECT_EQ(filters->attributesForFilterID("Bare", "Default"), nullptr);
    // The empty animation array stored for Default comes back as null, so callers need just one
    // check for "no animations".
    EXPECT_EQ(filters->animationsForFilterID("Tinted", "Default"), nullptr);
    EXPECT_EQ(filters->animationsForFilterID("Tinted", "Pulsing")->count(), 1u);
    EXPECT_EQ(filters->filterCategoryIDs(), nullptr);
    // A version in the description goes before the version of the bundle: "9" over "1". Without
    // one, the bundle's "2" is used.
    EXPECT_EQ(filters->versionOfFilterID("Versioned").stringValue().str(), "9");
    EXPECT_EQ(filters->versionOfFilterID("Unversioned").stringValue().str(), "2");
    EXPECT_FALSE(filters->randomFilter().isNil());
}

// Frames come from a description list with composition files and from bundles. The same ID in both
// places gives one frame.
TEST_F(FrameCatalogue, LoadingTagsAndConstraints)
{
    // NoComposition gets no .qtz file below and is therefore not held, although it is described.
    writePlist(user_ / "FrameDescriptions.plist",
        dictValue({ { String("Listed"),
                        dictValue({ { String("localizedFrameName"), String("list") },
                            { String("tags"), array({ String("thin") }) },
                            { String("constraints"),
                                dictValue({ { String("width"), String("{1, 2}") } }) } }) },
            { String("Both"), dictValue({ { String("localizedFrameName"), String("list") } }) },
            { String("NoComposition"), dictValue({}) } }));
    writeText(user_ / "Frames" / "Listed.qtz", "x");
    writeText(user_ / "Frames" / "Both.qtz", "x");
    // Both exists in the list and as a bundle; the bundle's name is the one that counts.
    writeBundle(user_, TCEffectLibrary::kFrames, "Both",
        dictValue({ { String("localizedFrameName"), String("bundle") } }));
    writePlist(user_ / "LocalizedFrameCategories.plist",
        dictValue({ { String("classic"), String("Classic frames") } }));
    auto frames = TPFrameManager::create(userRoot());
    EXPECT_EQ(frames->allFrameIDs()->count(), 2u);
    EXPECT_EQ(frames->localizedFrameNameForFrameID("Both").str(), "bundle");
    EXPECT_EQ(frames->descriptionForFrameID("NoComposition"), nullptr);
    EXPECT_EQ(frames->localizedCategoryNameFromCategoryID("classic").str(), "Classic frames");

    // Holds an ID the library does not know and a duplicate, to show how the two are treated.
    auto list = fnd::Array::create(
        { String("Listed"), String("Both"), String("Unknown"), String("Listed") });
    // Null tags give null here, whereas the transition catalogue takes null tags as no
    // restriction. To leave frames unrestricted, pass an empty array.
    EXPECT_EQ(frames->constraintsForFramesMatchingList(list.get(), nullptr), nullptr);
    auto open = frames->constraintsForFramesMatchingList(list.get(), fnd::Array::create().get());
    // The second Listed folds into the first, and Unknown stays in with empty constraints, which
    // makes three. A caller must not take a key in the result as proof that the frame exists.
    ASSERT_EQ(open->count(), 3u);
    EXPECT_EQ(open->objectForKey(String("Unknown")).asDictionary()->count(), 0u);
    EXPECT_EQ(open->objectForKey(String("Listed")).asDictionary()->count(), 1u);
    // Listed alone carries the tag "thin"; Both and Unknown have no tags and drop out.
    auto thin = frames->constraintsForFramesMatchingList(
        list.get(), fnd::Array::create({ String("thin") }).get());
    ASSERT_EQ(thin->count(), 1u);
    EXPECT_TRUE(thin->containsKey(String("Listed")));
    // {1, 2} starts at 1 and is 2 long, so it covers 1 and 2. A width of 2 fits and 3 gives nil.
    EXPECT_EQ(frames->randomFrameFromList(thin.get(), dict({ { String("width"), 2 } }).get())
                  .stringValue()
                  .str(),
        "Listed");
    EXPECT_TRUE(
        frames->randomFrameFromList(thin.get(), dict({ { String("width"), 3 } }).get()).isNil());
    // The description of Listed holds no "processed" key, so the manager supplies it.
    EXPECT_TRUE(frames->attributesForFrameID("Listed", String())->containsKey(String("processed")));
}

// Descriptions from several roots are joined by ID. "pulse" is in both files and the later root's
// entry is used; "spin" is in the user's file alone and is kept.
TEST_F(AnimationCatalogue, LaterRootWinsAndAMissingFileAddsNothing)
{
    writePlist(user_ / "AnimationDescriptions.plist",
        dictValue({ { String("pulse"), dictValue({ { String("from"), String("user") } }) },
            { String("spin"), dictValue({}) } }));
    writePlist(local_ / "AnimationDescriptions.plist",
        dictValue({ { String("pulse"), dictValue({ { String("from"), String("machine") } }) } }));
    auto animations = TPAnimationManager::create(roots());
    EXPECT_EQ(animations->animationDescriptionForAnimationID("pulse")
                  ->objectForKey(String("from"))
                  .stringValue()
                  .str(),
        "machine");
    EXPECT_NE(animations->animationDescriptionForAnimationID("spin"), nullptr);
    EXPECT_EQ(animations->animationDescriptionForAnimationID("none"), nullptr);

    // With the machine's file gone, a new manager loads from the same roots.
    fs::remove(local_ / "AnimationDescriptions.plist");
    lumtest::LogCapture log;
    auto userOnly = TPAnimationManager::create(roots());
    // Both "pulse" and "spin" come from the user's file, so the count is 2, and a root without the
    // file is passed over without a log message.
    EXPECT_EQ(userOnly->count(), 2u);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
