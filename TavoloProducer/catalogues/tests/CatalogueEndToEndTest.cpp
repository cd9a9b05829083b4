// End to end: a two-root library written at test time where the default
// roots lie ($XDG_DATA_HOME and $FND_LOCAL_ROOT), with description lists and
// compositions, bundles of every kind, a "Fonts" folder holding a packaged
// font file and a style whose songs sox writes, with their beat files; every
// catalogue made through its shared instance. The style's known beats and
// facts reach the real shared song and asset managers.

#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueTestDoubles.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "ToolFixtures.hpp"
#include "appkit/FontManager.hpp"
#include "testing/LogCapture.hpp"

#include <algorithm>

namespace {

using namespace cattest;

// Writes the whole library in SetUp, because a catalogue reads its roots once, when its shared
// instance is made. TearDown drops those instances so that a later test does not get tables read
// from this library.
class CatalogueEndToEnd : public CatalogueLibrary {
protected:
    void SetUp() override
    {
        // The base goes first: user_ and local_, the two roots written to below, come from it.
        CatalogueLibrary::SetUp();
        // The user root: an effect list with compositions, a bundle that
        // needs the packaged font, fonts, a style with two songs.
        writePlist(user_ / "EffectDescriptions.plist",
            dictValue(
                { { String("Ken"),
                      dictValue({ { String("numberOfImages"), 1 }, { String("mainDuration"), 4 },
                          { String("localizedEffectName"), String("user Ken") } }) },
                    { String("Pair"),
                        dictValue({ { String("numberOfImages"), 2 },
                            { String("mainDuration"), 6 } }) } }));
        writeText(user_ / "Effects" / "Ken.qtz", "composition");
        writeText(user_ / "Effects" / "Pair.qtz", "composition");
        // One of the two fonts is packaged under "Fonts" below and the other is nowhere in this
        // library, so the test can expect exactly one "Font not found" line.
        writeBundle(user_, TCEffectLibrary::kEffects, "Lettered",
            dictValue({ { String("Fonts"),
                            array({ String("DejaVuSansMono-BoldOblique"),
                                String("MissingFace-Regular") }) },
                { String("patchName"), String("Lettered.qtz") } }),
            dictValue({ { String("localizedEffectName"), String("Lettered") } }), "4.1");
        fs::create_directories(user_ / "Fonts");
        // The copy has a file name unlike its face name, so the face can only be matched by
        // reading the font. A missing source file makes copy_file throw and fails the test.
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf",
            user_ / "Fonts" / "Packaged.ttf");
        fs::create_directories(user_ / "Audio");
        // A failed ASSERT leaves SetUp at once; the test body is then skipped, but TearDown still
        // runs.
        ASSERT_TRUE(mediatest::writeTone((user_ / "Audio" / "Opening.wav").string(), 1.0, 44100, 2))
            << "sox is needed";
        ASSERT_TRUE(
            mediatest::writeTone((user_ / "Audio" / "Closing.wav").string(), 0.5, 44100, 2, 660))
            << "sox is needed";
        // The negative beat is there to show that the sign survives the way to the song manager,
        // where the test reads -0.75 back.
        writePlist(user_ / "Audio" / "Opening.beats",
            dictValue({ { String("beats"), array({ 0.25, 0.5, -0.75 }) } }));
        // "Classic" is also the style a demo document falls back to when no options name one. Its
        // single layer and single title effect leave a random draw only one outcome. Opening lists
        // beats and a duration, Closing neither, which covers both kinds of song entry.
        writeBundle(user_, TCEffectLibrary::kStyles, "Classic",
            dictValue({ { String("layout"),
                            dictValue({ { String("background"),
                                dictValue({ { String("zIndex"), 0 },
                                    { String("effectPresets"),
                                        array({ String("Ken/Default"), String("Pair/Default") }) },
                                    { String("transitionPresets"),
                                        array({ String("Wipe/Left") }) } }) } }) },
                { String("songs"),
                    array({ dictValue({ { String("path"), String("Opening.wav") },
                                { String("beats"), String("Opening.beats") },
                                { String("duration"), 1.0 } }),
                        dictValue({ { String("path"), String("Closing.wav") } }) }) },
                { String("titleEffects"),
                    array({ dictValue({ { String("layer"), String("background") } }) }) } }),
            dictValue({ { String("localizedStyleName"), String("Classic") } }), "2.0");

        // The machine-wide root: its Ken wins; transitions, filters, frames, animations.
        writePlist(local_ / "EffectDescriptions.plist",
            dictValue({ { String("Ken"),
                dictValue({ { String("numberOfImages"), 1 },
                    { String("localizedEffectName"), String("machine Ken") } }) } }));
        writeText(local_ / "Effects" / "Ken.qtz", "composition");
        // "Left" is the only preset and carries the tag "soft", so a search by that tag has one
        // possible answer.
        writeBundle(local_, TCEffectLibrary::kTransitions, "Wipe",
            dictValue({ { String("presets"),
                            dictValue({ { String("Left"),
                                dictValue({ { String("tags"), array({ String("soft") }) } }) } }) },
                { String("duration"), 1.5 } }));
        writePlist(local_ / "FilterDescriptions.plist",
            dictValue({ { String("Tone"),
                dictValue({ { String("presets"),
                    dictValue({ { String("Default"),
                        dictValue({ { String("attributes"),
                            dictValue({ { String("amount"), 1 } }) } }) } }) } }) } }));
        writeBundle(local_, TCEffectLibrary::kFrames, "Thin",
            dictValue({ { String("tags"), array({ String("border") }) } }));
        writePlist(local_ / "AnimationDescriptions.plist",
            dictValue({ { String("pulse"), dictValue({ { String("keys"), 3 } }) } }));

        // Dropped so that the facts handed over while the styles load land in new managers, not in
        // ones left from an earlier test.
        TPSongManager::releaseSharedManager();
        TPAssetManager::releaseSharedManager();
        // The factory keeps a second pointer to each fake it makes, so the test can inspect the
        // concrete type behind the TPStyleDocument it gets back. The lambda captures this and must
        // not outlive the fixture.
        previousFactory_ = TPSetStyleDocumentFactory([this] {
            documents_.push_back(std::make_shared<FakeStyleDocument>());
            return documents_.back();
        });
    }

    void TearDown() override
    {
        // Put back first, since the installed lambda points into this fixture.
        TPSetStyleDocumentFactory(previousFactory_);
        TPSongManager::releaseSharedManager();
        TPAssetManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
        TPStyleManager::releaseSharedManager();
        TPTransitionManager::releaseSharedManager();
        TPFilterManager::releaseSharedManager();
        TPFrameManager::releaseSharedManager();
        TPAnimationManager::releaseSharedManager();
        // The base comes last, after the managers that read its library have been released.
        CatalogueLibrary::TearDown();
    }

    // The factory that was installed before SetUp, given back in TearDown.
    TPStyleDocumentFactory previousFactory_;
    // Each document the factory made, in order of creation.
    std::vector<std::shared_ptr<FakeStyleDocument>> documents_;
};

TEST_F(CatalogueEndToEnd, TheDefaultRootsAnswerEveryCatalogue)
{
    // Capturing has to start before the effect catalogue is made, or the font line logged on the
    // way to the checks below would be missed.
    lumtest::LogCapture log;
    // SetUp does not release these two, so an instance from an earlier test could still be shared;
    // releasing them makes the next call read the library just written.
    TPEffectManager::releaseSharedManager();
    TPStyleManager::releaseSharedManager();
    auto effects = TPEffectManager::sharedManager();
    EXPECT_EQ(effects.get(), TPEffectManager::sharedManager().get());
    EXPECT_EQ(effects->localizedEffectNameForEffectID("Ken").str(), "machine Ken");
    // Ken, Pair and Lettered: Ken is listed in both roots but counts once.
    EXPECT_EQ(effects->allEffectIDs()->count(), 3u);
    EXPECT_EQ(effects->versionOfEffectID("Lettered").stringValue().str(), "4.1");

    // The packaged font is active for this process; the missing one is reported once.
    auto fonts = appkit::FontManager::sharedFontManager().availableFonts();
    EXPECT_TRUE(std::any_of(fonts.begin(), fonts.end(),
        [](const String& name) { return name == "DejaVuSansMono-BoldOblique"; }));
    EXPECT_EQ(log.count("WendlowSlideshow - Font not found:MissingFace-Regular"), 1u);
    EXPECT_EQ(log.count("Font not found:DejaVuSansMono-BoldOblique"), 0u);

    auto styles = TPStyleManager::sharedManager();
    const std::string opening = user_.string() + "/Audio/Opening.wav";
    auto songs = styles->songPathsForStyleID("Classic");
    ASSERT_EQ(songs->count(), 2u);
    EXPECT_EQ((*songs)[0].stringValue().str(), opening);
    EXPECT_TRUE(fs::is_regular_file((*songs)[1].stringValue().str()));
    // The beat file's beats are the song manager's, the listed duration the
    // asset manager's fact.
    const auto beats = TPSongManager::sharedManager()->cachedBeatsForSongAtPath(String(opening));
    ASSERT_NE(beats, nullptr);
    ASSERT_EQ(beats->count(), 3u);
    EXPECT_EQ((*beats)[2].doubleValue(), -0.75);
    // Closing lists no beat file, so its cached beats are null and not an empty array.
    EXPECT_EQ(
        TPSongManager::sharedManager()->cachedBeatsForSongAtPath(String((*songs)[1].stringValue())),
        nullptr);
    const auto facts = TPAssetManager::sharedManager()->entryForPath(String(opening));
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->objectForKey(String(kTPMetaDataDuration)).doubleValue(), 1.0);
    // Only a duration of 1.0 is listed; the stop time is expected to follow from it.
    EXPECT_EQ(facts->objectForKey(String(kTPMetaDataStopTime)).doubleValue(), 1.0);
    EXPECT_EQ(TPAssetManager::sharedManager()->durationForAssetAtPath(String(opening)), 1.0);
    EXPECT_EQ(styles->shortestEffectDurationForStyleID("Classic"), 3); // machine Ken: main 3
    // The style has no "requirements" entry, which passes on any machine, so this does not depend
    // on the hardware running the test.
    EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("Classic"));
    // The only title effect names the "background" layer, whose zIndex is 0, so the random draw
    // cannot change the answer.
    EXPECT_EQ(styles->indexOfTitleEffectLayerForStyleID("Classic"), 0);

    auto transitions = TPTransitionManager::sharedManager();
    EXPECT_TRUE(transitions->allTransitionIDs()->containsObject(String("Wipe")));
    // Narrows the transition "Wipe" to its presets tagged "soft"; one is left, so the draw below
    // is certain although no run generator is given.
    auto soft = transitions->constraintsForTransitionPresetsMatchingList(
        fnd::Array::create({ String("Wipe") }).get(), fnd::Array::create({ String("soft") }).get());
    EXPECT_EQ(transitions->randomTransitionPresetFromList(soft.get(), nullptr).stringValue().str(),
        "Wipe/Left");
    // "Tone" has no preset "Other"; the amount of 1 expected here is that of its "Default" preset.
    EXPECT_EQ(TPFilterManager::sharedManager()
                  ->attributesForFilterID("Tone", "Other")
                  ->objectForKey(String("amount"))
                  .integerValue(),
        1);
    EXPECT_EQ(TPFrameManager::sharedManager()
                  ->constraintsForFramesMatchingList(
                      nullptr, fnd::Array::create({ String("border") }).get())
                  ->count(),
        1u);
    EXPECT_NE(
        TPAnimationManager::sharedManager()->animationDescriptionForAnimationID("pulse"), nullptr);

    // A demo document of the style resolves its options and is authored through the document's
    // applyStyle.
    auto images
        = fnd::Array::create({ String("/p/1.jpg"), String("/p/2.jpg"), String("/p/3.jpg") });
    // A count of -1 with no "demoSlideCount" in the style takes 2 of the 3 images, and null
    // options select "Classic".
    auto document = styles->demoDocumentWithImages(*images, dict({}), -1, nullptr);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(documents_.size(), 1u);
    EXPECT_EQ(documents_[0]->appliedStyle, "Classic");
    EXPECT_EQ(documents_[0]->paths->count(), 2u);
    // Neither the style nor the caller sets this option, so the fixed false from
    // demoDocumentWithImages must come through.
    EXPECT_FALSE(documents_[0]
                     ->authoringOptions()
                     ->objectForKey(String(kTPAuthoringUseTitleEffect))
                     .boolValue());

    // A caller keeps a released instance alive; the next shared one is new.
    TPStyleManager::releaseSharedManager();
    // The local reference still owns the old catalogue, so it goes on answering after the release.
    EXPECT_EQ(styles->localizedNameForStyleID("Classic").str(), "Classic");
    // Comparing addresses is sound because styles keeps the old object alive, so a new one cannot
    // reuse its address.
    EXPECT_NE(TPStyleManager::sharedManager().get(), styles.get());
}

} // namespace
