// The effect library on disk and the description managers over it.

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRFrameManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "ci/Color.hpp"
#include "fnd/Array.hpp"

#include <gtest/gtest.h>

#include "TavoloRenderer/Source/descriptions/tests/TRLibraryFixture.hpp"

#include <cstdlib>
#include <thread>

namespace {

using fnd::Dictionary;
using fnd::String;
namespace fs = std::filesystem;

// Builds effect, filter, transition and frame libraries on disk and checks what the description
// managers answer from them. Each fixture test first writes property lists, bundles and
// compositions into a user and a local folder, then creates a manager over those folders and
// queries it by ID. The tests cover which definition wins, which entries are refused, what unknown
// IDs give, and how presets are completed and then shared between callers. Log messages count as
// results too, so a capture has to be in place before the manager is created.
fnd::Ref<Dictionary> dict(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return Dictionary::create(entries);
}

// Gives each test a user and a local library folder under HOME, which must be set. SetUp creates
// directories but clears nothing, so files already there stay visible to the managers; a new test
// should use entry names of its own.
class DescriptionLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::path(std::getenv("HOME")) / "libraries";
        user_ = root_ / "user" / "WendlowSlideshow";
        local_ = root_ / "local" / "WendlowSlideshow";
        fs::create_directories(user_);
        fs::create_directories(local_);
    }
    // The order matters: the user folder comes first and the local one second, and for an ID
    // defined in both the later folder wins.
    std::vector<String> folders() const { return { String(user_.string()), String(local_.string()) }; }

    fs::path root_, user_, local_;
};

TEST(TCEffectLibrary, FoldersFollowSearchPathsUserFirst)
{
    auto folders = TCEffectLibrary::libraryFolders();
    // Stops the test on a wrong count, since the next lines index both elements.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].str(), std::string(std::getenv("XDG_DATA_HOME")) + "/WendlowSlideshow");
    EXPECT_EQ(folders[1].str(), std::string(std::getenv("FND_LOCAL_ROOT")) + "/share/WendlowSlideshow");
}

TEST(TCEffectLibrary, NamesAndPathsFromLibraryData)
{
    // Two dots are refused anywhere in a name, even inside "x..y", as are a slash and the empty
    // name. A single dot, as in "Fade.qtz", is allowed.
    for (const char* bad : { "", "a/b", "..", "x..y", "../up" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TCEffectLibrary::isSafeLibraryName(bad));
    }
    EXPECT_TRUE(TCEffectLibrary::isSafeLibraryName("Fade.qtz"));
    std::vector<String> roots { "/tmp/lib" };
    EXPECT_TRUE(TCEffectLibrary::isPathInsideLibrary("/tmp/lib/Filters/x.qtz", roots));
    // Beginning with the root is not enough: this path does, but its ".." step leads out of the
    // library. A relative path is refused as well, even if it would fit below a root.
    EXPECT_FALSE(TCEffectLibrary::isPathInsideLibrary("/tmp/lib/../etc/x.qtz", roots));
    EXPECT_FALSE(TCEffectLibrary::isPathInsideLibrary("/etc/passwd", roots));
    EXPECT_FALSE(TCEffectLibrary::isPathInsideLibrary("Filters/x.qtz", roots));
}

TEST_F(DescriptionLibrary, SearchOrderAndBundleRules)
{
    // The user's and the local folder define "Same": the local one wins whole.
    trtest::writePlist(user_ / "EffectDescriptions.plist",
        dict({ { String("Same"), dict({ { String("userOnly"), 1 }, { String("mainDuration"), 5.0 } }) } }));
    // Both folders get a composition for "Same", so the local entry cannot win merely because the
    // user's one lacks its file.
    trtest::writeText(user_ / "Effects" / "Same.qtz", "q");
    trtest::writePlist(local_ / "EffectDescriptions.plist",
        dict({ { String("Same"), dict({ { String("mainDuration"), 2.0 } }) },
            { String("NoComposition"), dict({ { String("mainDuration"), 7.0 } }) },
            { String("../Escape"), dict({}) } }));
    trtest::writeText(local_ / "Effects" / "Same.qtz", "q");
    // A bundle of the list entry without composition loads instead.
    trtest::writeBundle(local_, "Effects", "NoComposition", "tvlEffect", "EffectDescription",
        dict({ { String("patchName"), String("Main.qtz") }, { String("isOpaque"), false },
            { String("patchPath"), String("/etc/elsewhere.qtz") } }));
    trtest::writeBundle(local_, "Effects", "Unlocalized", "tvlEffect", "EffectDescription",
        dict({ { String("mainDuration"), 3.0 } }), false);
    // This patchName climbs out of the bundle, so the whole bundle is left out and its ID later
    // answers like an unknown one.
    trtest::writeBundle(local_, "Effects", "BadPatch", "tvlEffect", "EffectDescription",
        dict({ { String("patchName"), String("../../x.qtz") } }));
    // In a bundle a patchPath does not replace a missing patchName, so this one ends up with no
    // composition path.
    trtest::writeBundle(local_, "Effects", "NoPatch", "tvlEffect", "EffectDescription",
        dict({ { String("patchPath"), String("/etc/elsewhere.qtz") } }));

    trtest::LogCapture log;
    auto manager = TREffectManager::createWithLibraryFolders(folders());
    // 2.0 is the local folder's value; the user's 5.0 is gone.
    EXPECT_EQ(manager->defaultMainDurationForEffectID("Same"), 2.0);
    EXPECT_EQ(manager->patchPathForEffectID("Same").str(), (local_ / "Effects" / "Same.qtz").string());
    EXPECT_EQ(manager->attributesForEffectID("Same", "Default")->count(), 1u); // "processed" alone
    // The list entry's 7.0 was dropped with the entry, and the bundle that took its place names no
    // duration, so the default 0.0 is read. The isOpaque value of false on the next line shows
    // that the bundle was loaded, because an unknown effect reads as opaque.
    EXPECT_EQ(manager->defaultMainDurationForEffectID("NoComposition"), 0.0);
    EXPECT_FALSE(manager->isOpaqueForEffectID("NoComposition"));
    // The path is built from the bundle's own folder and its patchName; the patchPath pointing to
    // /etc has no effect.
    EXPECT_EQ(manager->patchPathForEffectID("NoComposition").str(),
        (local_ / "Effects" / "NoComposition.tvlEffect").string() + "/Contents/Resources/Main.qtz");
    EXPECT_EQ(manager->defaultMainDurationForEffectID("Unlocalized"), 0.0);
    EXPECT_TRUE(manager->patchPathForEffectID("BadPatch").isEmpty());
    EXPECT_TRUE(manager->isOpaqueForEffectID("BadPatch")); // left out: reads as unknown
    EXPECT_TRUE(manager->patchPathForEffectID("NoPatch").isEmpty());
    // Four descriptions above carry a name or path leading outside the library, yet exactly two
    // refusals are logged.
    EXPECT_EQ(log.count("refused"), 2u);
    EXPECT_EQ(log.count("No Effects Found"), 0u);
}

TEST_F(DescriptionLibrary, EmptyLibraryLogsAndAnswersDefaults)
{
    trtest::LogCapture log;
    // A folder that does not exist counts as an empty library, not as an error.
    std::vector<String> none { String((root_ / "missing").string()) };
    auto effects = TREffectManager::createWithLibraryFolders(none);
    auto filters = TRFilterAndTransitionManager::createWithLibraryFolders(none);
    auto frames = TRFrameManager::createWithLibraryFolders(none);
    EXPECT_EQ(log.count("Wendlow Slideshow: No Effects Found"), 1u);
    EXPECT_EQ(log.count("Wendlow Slideshow: No Transitions Found"), 1u);
    // Two lines for three managers: the frame manager stays silent when it finds nothing.
    EXPECT_EQ(log.lines().size(), 2u);

    // Unknown effects read as opaque, with zero durations, no multi-image input and no input
    // infos, so callers need not check first whether an ID exists.
    EXPECT_TRUE(effects->isOpaqueForEffectID("Unknown"));
    EXPECT_EQ(effects->defaultPhaseInDurationForEffectID("Unknown"), 0.0);
    EXPECT_EQ(effects->defaultMainDurationForEffectID("Unknown"), 0.0);
    EXPECT_EQ(effects->defaultPhaseOutDurationForEffectID("Unknown"), 0.0);
    EXPECT_FALSE(effects->hasMultiImageInputForEffectID("Unknown"));
    EXPECT_FALSE(effects->imageInputInfosForEffectID("Unknown"));
    EXPECT_TRUE(frames->patchPathForFrameID("Unknown").isEmpty());

    // With no library at all, the ID itself serves as the filter name for these filters.
    EXPECT_EQ(filters->typeForFilterID("CIGaussianBlur"), 0);
    EXPECT_EQ(filters->filterNameForFilterID("CIGaussianBlur").str(), "CIGaussianBlur");
    EXPECT_EQ(filters->filterNameForFilterID("TRCIFilterGlow").str(), "TRCIFilterGlow");
    // These transitions get type 1 from their ID alone and have no composition path, while an
    // unknown ID gives type 0.
    EXPECT_EQ(filters->typeForTransitionID("CIDissolveTransition"), 1);
    EXPECT_EQ(filters->typeForTransitionID("TRCIFilterTransitionWipe"), 1);
    EXPECT_TRUE(filters->patchPathForTransitionID("CIDissolveTransition").isEmpty());
    EXPECT_EQ(filters->typeForTransitionID("Unknown"), 0);
    // The defaults differ by ID: an unknown transition is taken to handle glidezoom and to be 3D,
    // but the Core Image dissolve does not handle glidezoom.
    EXPECT_TRUE(filters->canHandleGlidezoomForTransitionID("Unknown"));
    EXPECT_TRUE(filters->is3DForTransitionID("Unknown"));
    EXPECT_FALSE(filters->canHandleGlidezoomForTransitionID("CIDissolveTransition"));
    for (int subtype = 0; subtype < 12; ++subtype) {
        // Over subtypes 0 to 11, only 6 needs an opaque source layer and only 5 an opaque target
        // layer.
        EXPECT_EQ(TRFilterAndTransitionManager::needsSourceLayerToBeOpaqueForSimple3DTransitionSubtype(subtype), subtype == 6);
        EXPECT_EQ(TRFilterAndTransitionManager::needsTargetLayerToBeOpaqueForSimple3DTransitionSubtype(subtype), subtype == 5);
    }
}

TEST_F(DescriptionLibrary, FilterListEntriesAndTypes)
{
    // The file is never written in this test, so an accepted patchPath is judged by where it lies
    // and not by whether it exists.
    auto inside = (local_ / "Filters" / "Glow.qtz").string();
    trtest::writePlist(local_ / "FilterDescriptions.plist",
        dict({ { String("Blur"), dict({ { String("type"), 0 }, { String("filterName"), String("CIGaussianBlur") },
                                      { String("patchPath"), String(inside) } }) },
            { String("Glow"), dict({ { String("type"), 2 }, { String("patchPath"), String(inside) } }) },
            { String("Bare"), dict({ { String("type"), 2 } }) },
            { String("Outside"), dict({ { String("type"), 2 }, { String("patchPath"), String("/etc/x.qtz") } }) },
            { String("Hostile"), dict({ { String("type"), dict({}) }, { String("presets"), 3 } }) },
            { String("Number"), 12 } }));
    trtest::LogCapture log;
    auto filters = TRFilterAndTransitionManager::createWithLibraryFolders(folders());
    EXPECT_EQ(filters->filterNameForFilterID("Blur").str(), "CIGaussianBlur");
    // A type 0 filter works by its filterName, so its patchPath is ignored although it lies inside
    // the library.
    EXPECT_TRUE(filters->patchPathForFilterID("Blur").isEmpty());
    EXPECT_EQ(filters->patchPathForFilterID("Glow").str(), inside);
    EXPECT_TRUE(filters->patchPathForFilterID("Bare").isEmpty());
    EXPECT_TRUE(filters->patchPathForFilterID("Outside").isEmpty());
    // Only "Outside" is logged; having no patchPath, as in "Bare", is not a refusal.
    EXPECT_EQ(log.count("refused patchPath"), 1u);
    // A value of the wrong kind reads as if it were absent: the dictionary given as type becomes
    // 0, and the number given as presets yields attributes with a single entry. An entry that is
    // no dictionary at all, like "Number", has no description.
    EXPECT_EQ(filters->typeForFilterID("Hostile"), 0);
    EXPECT_EQ(filters->attributesForFilterID("Hostile", "x")->count(), 1u);
    EXPECT_FALSE(filters->descriptionForFilterID("Number"));
}

TEST_F(DescriptionLibrary, PresetCompletion)
{
    // Each attribute may give a type and a default. Completion fills what a preset lacks from the
    // defaults and turns colour text into ci::Color; an attribute without a default adds nothing.
    auto attributes = dict({ { String("inputColor"), dict({ { String("type"), String("color") },
                                                       { String("default"), String("0 0 1 1") } }) },
        { String("inputBack"), dict({ { String("type"), String("color") }, { String("default"), String("0 1 0 1") } }) },
        { String("inputAmount"), dict({ { String("default"), 0.25 } }) }, { String("inputNoDefault"), dict({}) } });
    auto presets = dict({ { String("Default"), dict({ { String("inputAmount"), 0.5 } }) },
        { String("Red"), dict({ { String("inputColor"), String("1 0 0 1") }, { String("extra"), String("kept") },
                                { String("inputBack"), String("not a colour") } }) },
        { String("Done"), dict({ { String("processed"), String("") }, { String("inputColor"), String("1 1 1 1") } }) } });
    trtest::writeBundle(local_, "Transitions", "Slide", "tvlTransition", "TransitionDescription",
        dict({ { String("type"), 2 }, { String("attributes"), attributes }, { String("presets"), presets } }));
    auto manager = TRFilterAndTransitionManager::createWithLibraryFolders(folders());

    auto red = manager->attributesForTransitionID("Slide", "Red");
    ASSERT_TRUE(red);
    EXPECT_TRUE(red->objectForKey(String("processed")).isString());
    auto color = red->objectForKey(String("inputColor")).as<ci::Color>();
    ASSERT_TRUE(color);
    EXPECT_EQ(color->red(), 1.0);
    EXPECT_EQ(color->green(), 0.0);
    EXPECT_EQ(color->blue(), 0.0);
    EXPECT_EQ(color->alpha(), 1.0);
    auto back = red->objectForKey(String("inputBack")).as<ci::Color>(); // unreadable text: the default
    ASSERT_TRUE(back);
    EXPECT_EQ(back->green(), 1.0);
    EXPECT_EQ(red->objectForKey(String("extra")).asString().str(), "kept");
    // The missing amount comes from the attribute's default 0.25, not from the 0.5 of the
    // "Default" preset: presets do not inherit from one another.
    EXPECT_EQ(red->objectForKey(String("inputAmount")).doubleValue(), 0.25);
    EXPECT_FALSE(red->containsKey(String("inputNoDefault")));
    // A completed preset is kept, so asking again returns the same object. Callers therefore share
    // it, and a change made by one would be seen by the others.
    EXPECT_EQ(manager->attributesForTransitionID("Slide", "Red").get(), red.get());

    // An unknown preset name falls back to the "Default" preset, hence 0.5, and the fallback makes
    // no copy: asking for "Default" gives the same object.
    auto unknown = manager->attributesForTransitionID("Slide", "Unknown");
    EXPECT_EQ(unknown->objectForKey(String("inputAmount")).doubleValue(), 0.5);
    EXPECT_EQ(manager->attributesForTransitionID("Slide", "Default").get(), unknown.get());

    auto done = manager->attributesForTransitionID("Slide", "Done");
    // The "processed" key marks a preset as complete, so its colour text is not converted.
    EXPECT_TRUE(done->objectForKey(String("inputColor")).isString()); // complete in the file: as it stands
}

TEST_F(DescriptionLibrary, FilterPresetCompletesItsAttributes)
{
    trtest::writeBundle(local_, "Filters", "Tint", "tvlFilter", "FilterDescription",
        dict({ { String("type"), 0 }, { String("filterName"), String("CIColorMonochrome") },
            { String("attributes"), dict({ { String("inputColor"), dict({ { String("type"), String("color") },
                                                                  { String("default"), String("1 0 0 1") } }) } }) },
            { String("presets"), dict({ { String("Default"), dict({ { String("animations"), dict({}) } }) } }) } }));
    auto manager = TRFilterAndTransitionManager::createWithLibraryFolders(folders());
    // "Other" is not defined, so this call completes the "Default" preset.
    auto attributes = manager->attributesForFilterID("Tint", "Other");
    ASSERT_TRUE(attributes->objectForKey(String("inputColor")).as<ci::Color>());
    EXPECT_EQ(manager->attributesForFilterID("Tint", "Default").get(), attributes.get());
    auto stored = manager->descriptionForFilterID("Tint")->objectForKey(String("presets")).asDictionary();
    auto preset = stored->objectForKey(String("Default")).asDictionary();
    EXPECT_TRUE(preset->containsKey(String("animations")));
    // A filter preset keeps its completed values under "attributes", beside its animations,
    // whereas a transition preset holds them directly. The completed dictionary is stored back
    // into the description, so it is the same object here as the one returned above.
    EXPECT_EQ(preset->objectForKey(String("attributes")).asDictionary().get(), attributes.get());
}

// Two threads ask for preset names that do not exist, so both fall back to "Default" and must
// receive one shared object, not a completed copy each.
TEST_F(DescriptionLibrary, TwoThreadsCompleteOnePresetOnce)
{
    trtest::writePlist(local_ / "FrameDescriptions.plist",
        dict({ { String("Frame"), dict({ { String("sizeScript"), String("[1,2]") },
                                    { String("presets"), dict({ { String("Default"), dict({}) } }) } }) } }));
    trtest::writeText(local_ / "Frames" / "Frame.qtz", "q");
    auto manager = TRFrameManager::createWithLibraryFolders(folders());
    EXPECT_EQ(manager->sizeScriptForFrameID("Frame").str(), "[1,2]");
    for (int trial = 0; trial < 20; ++trial) {
        // Each thread writes only its own slot, and the slots are read after both joins, so the
        // test itself needs no lock.
        fnd::Ref<Dictionary> results[2];
        std::thread a([&] { results[0] = manager->attributesForFrameID("Frame", String::format("P%d", trial)); });
        std::thread b([&] { results[1] = manager->attributesForFrameID("Frame", String::format("Q%d", trial)); });
        a.join();
        b.join();
        EXPECT_EQ(results[0].get(), results[1].get());
    }
}

// Two threads ask for the shared frame manager at once and must get the same instance, as must
// repeated calls on one thread.
TEST(DescriptionManagers, SharedManagersAreMadeOnce)
{
    TRFrameManager* seen[2] = {};
    std::thread a([&] { seen[0] = &TRFrameManager::sharedManager(); });
    std::thread b([&] { seen[1] = &TRFrameManager::sharedManager(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(&TREffectManager::sharedManager(), &TREffectManager::sharedManager());
    EXPECT_EQ(TRFilterAndTransitionManager::sharedManager().typeForFilterID("CIBloom"), 0);
}

} // namespace
