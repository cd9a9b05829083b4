// The style catalogue: songs, style facts, random title layouts, layer
// defaults, durations, machine requirements and demo documents.

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPMachineFacts.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleMediaServices.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueTestDoubles.hpp"
#include "testing/LogCapture.hpp"

#include <set>

namespace {

using namespace cattest;

// Fixture that puts a recording double in place of the style media services for the length of one
// test. The manager hands the beats and attributes of a style's songs to these services, so media_
// shows what was passed on. TPSetStyleMediaServices returns the services it replaces; they are
// kept and put back at the end so that the double does not reach later tests.
class StyleCatalogue : public CatalogueLibrary {
protected:
    void SetUp() override
    {
        CatalogueLibrary::SetUp();
        media_ = std::make_shared<RecordingMediaServices>();
        previous_ = TPSetStyleMediaServices(media_);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the services go back while the library fixture is
        // still in place.
        TPSetStyleMediaServices(previous_);
        CatalogueLibrary::TearDown();
    }

    // Writes a style bundle with an empty value for the extra dictionary writeBundle can take, and
    // with the fixed version "1.0" that versionOfStyleID is later expected to return.
    void writeStyle(const fs::path& root, const std::string& id, const Value& description)
    {
        writeBundle(root, TCEffectLibrary::kStyles, id, description, Value(), "1.0");
    }

    // In its beats and attributes lists the first half of a recorded pair is the full path of the
    // song.
    std::shared_ptr<RecordingMediaServices> media_;
    std::shared_ptr<TPStyleMediaServices> previous_;
};

// Six songs are listed and two survive. A song is dropped when its own path or its beats path
// climbs out with "..", is absolute, or is a symbolic link to a file outside the library. A file
// that is merely missing does not drop the song.
TEST_F(StyleCatalogue, SongsAndBeatsLieUnderTheRootsAudioFolder)
{
    // The negative beat counts too: three numbers are stored here and three are expected back
    // below.
    writePlist(
        user_ / "Audio" / "B.plist", dictValue({ { String("beats"), array({ 0.5, 1.0, -1.5 }) } }));
    writeText(user_ / "Audio" / "S.wav", "RIFF");
    writeStyle(user_, "Tune",
        dictValue({ { String("songs"),
            array({
                dictValue({ { String("path"), String("S.wav") },
                    { String("beats"), String("B.plist") }, { String("duration"), 12.5 } }),
                dictValue({ { String("path"), String("NoBeats.wav") },
                    { String("beats"), String("Missing.plist") } }),
                dictValue({ { String("path"), String("../../etc/passwd") } }),
                dictValue({ { String("path"), String("T.wav") },
                    { String("beats"), String("/etc/hosts") } }),
                dictValue({ { String("path"), String("Linked.wav") } }),
                dictValue({ { String("path"), String("S.wav") },
                    { String("beats"), String("LinkedBeats.plist") } }),
            }) } }));
    // The links have harmless relative names, so the text of the path does not give them away;
    // they are refused for where they point.
    fs::create_symlink("/etc/hostname", user_ / "Audio" / "Linked.wav");
    fs::create_symlink("/etc/hosts", user_ / "Audio" / "LinkedBeats.plist");
    // Capture starts before the manager is created, so messages logged while loading are counted
    // as well.
    lumtest::LogCapture log;
    auto styles = TPStyleManager::create(userRoot());
    const std::string song = user_.string() + "/Audio/S.wav";
    auto paths = styles->songPathsForStyleID("Tune");
    // NoBeats.wav was never written and its beats file is missing, yet it keeps its place after
    // S.wav. Existence on disk is not a condition for being listed.
    ASSERT_EQ(paths->count(), 2u);
    EXPECT_EQ((*paths)[0].stringValue().str(), song);
    EXPECT_EQ((*paths)[1].stringValue().str(), user_.string() + "/Audio/NoBeats.wav");
    // One message for the "../../" song, one for the absolute beats path and one for each of the
    // two symbolic links.
    EXPECT_EQ(log.count("left out"), 4u);
    EXPECT_EQ(log.count("lead out of the library"), 2u);
    // The manager replaces the description's "beats" with a dictionary keyed by full song path.
    // NoBeats.wav has no readable beats and so gets no entry, which leaves one.
    auto beats
        = styles->descriptionForStyleID("Tune")->objectForKey(String("beats")).asDictionary();
    ASSERT_EQ(beats->count(), 1u);
    EXPECT_EQ(beats->objectForKey(String(song)).asArray()->count(), 3u);

    ASSERT_EQ(media_->beats.size(), 1u);
    EXPECT_EQ(media_->beats[0].first, song);
    // S.wav is the one surviving song with a stored duration, and the one whose attributes are
    // passed on.
    ASSERT_EQ(media_->attributes.size(), 1u);
    EXPECT_EQ(media_->attributes[0].first, song);
    // The stored duration of 12.5 is turned into a whole span: start 0, stop 12.5, duration 12.5.
    auto facts = media_->attributes[0].second;
    EXPECT_EQ(facts->objectForKey(String(kTPMetaDataStartTime)).doubleValue(), 0);
    EXPECT_EQ(facts->objectForKey(String(kTPMetaDataStopTime)).doubleValue(), 12.5);
    EXPECT_EQ(facts->objectForKey(String(kTPMetaDataDuration)).doubleValue(), 12.5);
}

// Checks how style facts are read and what stands in for them when they are absent, malformed or
// asked of an unknown style.
TEST_F(StyleCatalogue, StyleFactsAndTheirDefaults)
{
    writeStyle(user_, "Grey",
        dictValue({ { String("backgroundColor"), String("0.5 0.5 0.5 1") },
            { String("localizedStyleName"), String("b grey") },
            { String("mediaPresentationOrder"), String("userDefined") } }));
    // Same colour as Grey but in brackets. A style's background colour accepts both spellings,
    // unlike a layer's colour in LayerDefaults.
    writeStyle(user_, "Bracketed",
        dictValue({ { String("backgroundColor"), String("[0.5 0.5 0.5 1]") },
            { String("localizedStyleName"), String("A bracketed") },
            { String("mediaPresentationOrder"), String("sideways") } }));
    // Three components are one short of a full colour, so the text is not used in part: the result
    // is opaque black instead of grey.
    writeStyle(user_, "Three",
        dictValue({ { String("backgroundColor"), String("0.5 0.5 0.5") },
            { String("mediaPresentationOrder"), String("clusters") } }));
    auto styles = TPStyleManager::create(userRoot());
    for (const char* id : { "Grey", "Bracketed" }) {
        auto grey = styles->backgroundColorForStyleID(id);
        EXPECT_EQ(grey->redComponent(), 0.5) << id;
        EXPECT_EQ(grey->alphaComponent(), 1) << id;
    }
    auto black = styles->backgroundColorForStyleID("Three");
    EXPECT_EQ(black->redComponent(), 0);
    EXPECT_EQ(black->alphaComponent(), 1);
    EXPECT_EQ(styles->mediaPresentationOrderForStyleID("Grey"), 2);
    // Zero is also the answer for an unknown word and for a style that is not held, so a caller
    // cannot tell these cases apart by the number.
    EXPECT_EQ(styles->mediaPresentationOrderForStyleID("Bracketed"), 0);
    EXPECT_EQ(styles->mediaPresentationOrderForStyleID("Three"), 0);
    EXPECT_EQ(styles->mediaPresentationOrderForStyleID("NotHeld"), 0);
    // -1 stands for "no poster time given", which keeps it distinct from a time of 0.
    EXPECT_EQ(styles->posterTimeForStyleID("Grey"), -1);
    EXPECT_FALSE(styles->supportsRandomTransitionForStyleID("Grey"));
    EXPECT_EQ(styles->versionOfStyleID("Grey").stringValue().str(), "1.0");
    // sortByLocalizedName is given style IDs but no manager, so it looks the names up in the
    // shared one. That manager must be loaded before the comparisons and released after them.
    TPStyleManager::loadStyleManagerWithPaths(userRoot());
    bool descending = false;
    EXPECT_EQ(sortByLocalizedName(String("Bracketed"), String("Grey"), nullptr),
        -1); // "A bracketed" before "b grey"
    // The context pointer carries the direction: null sorts ascending, while a pointer to false
    // reverses the sign, here from -1 to 1.
    EXPECT_EQ(sortByLocalizedName(String("Bracketed"), String("Grey"), &descending), 1);
    TPStyleManager::releaseSharedManager();
    // Grey was written first, but the IDs come back as Bracketed, Grey, Three.
    auto ids = styles->allStyleIDs();
    ASSERT_EQ(ids->count(), 3u);
    EXPECT_EQ((*ids)[0].stringValue().str(), "Bracketed");
    EXPECT_EQ((*ids)[1].stringValue().str(), "Grey");
    EXPECT_EQ((*ids)[2].stringValue().str(), "Three");
}

// Layers are addressed by their zIndex, not by their place in the layout. The gap between 0 and 3
// makes a mix-up of the two visible.
TEST_F(StyleCatalogue, LayersPresetsAndTitleLayouts)
{
    // Presets may be a plain "effect/preset" text, an effect alone such as "C", or a dictionary
    // with a presetID. The layout mixes these forms so that every reader below has to cope with
    // them.
    auto layout = dictValue({
        { String("background"),
            dictValue({ { String("zIndex"), 0 },
                { String("effectPresets"),
                    array({ String("A/x"), String("B/y"), String("C"), String("A/z") }) },
                { String("transitionPresets"),
                    array({ String("Fade/Soft"),
                        dictValue({ { String("presetID"), String("Wipe/Left") } }) }) },
                { String("slideFramesCriteria"), array({ String("thin"), String("wide") }) } }) },
        { String("top"),
            dictValue({ { String("zIndex"), 3 },
                { String("effectPresets"),
                    array({ dictValue({ { String("presetID"), String("D/q") },
                        { String("likelihood"), 0.7 } }) }) } }) },
    });
    writeStyle(user_, "Layered",
        dictValue({ { String("layout"), layout },
            { String("titleEffects"),
                array({ dictValue({ { String("layer"), String("top") } }),
                    dictValue({ { String("layer"), String("background") } }) }) } }));
    writeStyle(user_, "Untitled",
        dictValue({ { String("layout"),
                        dictValue({ { String("main"), dictValue({ { String("zIndex"), 5 } }) } }) },
            { String("mainLayer"), String("main") } }));
    auto styles = TPStyleManager::create(userRoot());

    // Plain texts carry no likelihood of their own, so the layer's four presets share it evenly: 1
    // / 4 = 0.25.
    auto presets = styles->effectPresetsForLayerIndex(0, "Layered");
    ASSERT_EQ(presets->count(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(
            (*presets)[i].asDictionary()->objectForKey(String("likelihood")).doubleValue(), 0.25);
    EXPECT_EQ(styles->effectPresetsForLayerIndex(3, "Layered")->count(), 1u);
    // A layer that does not exist gives null, not an empty array, so callers must check before
    // counting.
    EXPECT_EQ(styles->effectPresetsForLayerIndex(9, "Layered"), nullptr);
    // Four presets in the background and one in the top layer make five. Cut down to effects, A/x
    // and A/z fall together, which leaves A, B, C and D.
    EXPECT_EQ(styles->effectPresetIDsForStyleID("Layered")->count(), 5u);
    EXPECT_EQ(styles->effectIDsForStyleID("Layered")->count(), 4u);
    // Transitions are reduced to the part before the slash, for the text form and the dictionary
    // form alike.
    auto transitions = styles->transitionsForStyleID("Layered");
    EXPECT_TRUE(transitions->containsObject(String("Fade")));
    EXPECT_TRUE(transitions->containsObject(String("Wipe")));
    EXPECT_EQ(styles->framesForStyleID("Layered")->count(), 2u);
    // Layered names no mainLayer and gets 0. Untitled names "main", and the answer is that layer's
    // zIndex of 5.
    EXPECT_EQ(styles->indexOfMainLayerForStyleID("Layered"), 0);
    EXPECT_EQ(styles->indexOfMainLayerForStyleID("Untitled"), 5);

    std::set<int64_t> layers;
    // The draw is random, so it is repeated until both layers have turned up. At even odds, 200
    // draws would miss one of them about once in 2^199 runs.
    for (int i = 0; i < 200 && layers.size() < 2; ++i)
        layers.insert(styles->indexOfTitleEffectLayerForStyleID("Layered"));
    // The values are the zIndexes of the named layers, 3 for "top" and 0 for "background", not
    // positions in titleEffects, which would give 0 and 1.
    EXPECT_EQ(layers, (std::set<int64_t> { 0, 3 }));
    EXPECT_EQ(styles->titleEffectLayoutForStyleID("Untitled"), nullptr);

    // A run's own generator decides the draws: the same seed, the same layouts.
    TPCatalogueGenerator first(7), second(7);
    // Pointers are compared, not contents, so the method must hand out the stored layout itself.
    // Returning a copy per call would fail here even with equal draws.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(styles->titleEffectLayoutForStyleID("Layered", &first).get(),
            styles->titleEffectLayoutForStyleID("Layered", &second).get());
}

// The message comes from create alone, without any query, and is not limited to once per process:
// two managers give two messages.
TEST_F(StyleCatalogue, AnEmptyLibraryLogsOncePerCreation)
{
    lumtest::LogCapture log;
    TPStyleManager::create(userRoot());
    TPStyleManager::create(userRoot());
    EXPECT_EQ(log.count("Wendlow Slideshow: No Styles Found"), 2u);
}

// Reads layer defaults for a layer that states a value, a layer that leaves it out, and an index
// with no layer. The fallback differs from fact to fact, so each one is pinned down separately.
TEST_F(StyleCatalogue, LayerDefaults)
{
    auto layout = dictValue({
        { String("background"),
            dictValue({ { String("zIndex"), 0 }, { String("autoGlidezoomLikelihood"), -1 },
                { String("backgroundColor"), String("[0.5 0.25 0.75 1]") },
                { String("position"), String("{0, 1}") } }) },
        { String("inset"),
            dictValue({ { String("zIndex"), 1 }, { String("size"), String("{1.5, 0.5}") },
                { String("autoGlidezoomLikelihood"), 0.3 },
                { String("backgroundColor"), String("0.5 0.25 0.75 1") },
                { String("supportPerSlideCustomization"), false },
                { String("autoGlidezoomLevel"), -1 }, { String("gapLikelihood"), 0.2 },
                { String("basePeriod"), 4 } }) },
    });
    writeStyle(user_, "Defaults", dictValue({ { String("layout"), layout } }));
    // Ken/Slow appears twice on purpose: the first entry has a likelihood but no level, the second
    // has both. Ken/Fast has a likelihood and no level.
    auto zoomed = dictValue({ { String("background"),
        dictValue({ { String("zIndex"), 0 },
            { String("effectPresets"),
                array({ dictValue({ { String("presetID"), String("Ken/Slow") },
                            { String("autoGlidezoomLikelihood"), 0.2 } }),
                    dictValue({ { String("presetID"), String("Ken/Slow") },
                        { String("autoGlidezoomLikelihood"), 0.6 },
                        { String("autoGlidezoomLevel"), 3 } }),
                    dictValue({ { String("presetID"), String("Ken/Fast") },
                        { String("autoGlidezoomLikelihood"), 0.9 } }) }) } }) } });
    writeStyle(user_, "Zoomed", dictValue({ { String("layout"), zoomed } }));
    auto styles = TPStyleManager::create(userRoot());
    EXPECT_EQ(styles->defaultSizeForZIndex(0, "Defaults"), (fnd::Size { 2, 2 }));
    // No layer has index 7, and the size is still {2, 2}, the same as for a layer that states
    // none.
    EXPECT_EQ(styles->defaultSizeForZIndex(7, "Defaults"), (fnd::Size { 2, 2 }));
    EXPECT_EQ(styles->defaultSizeForZIndex(1, "Defaults"), (fnd::Size { 1.5, 0.5 }));
    EXPECT_TRUE(styles->defaultPositionForZIndex(7, "Defaults").isNil());
    EXPECT_EQ(styles->defaultPositionForZIndex(0, "Defaults").stringValue().str(), "{0, 1}");
    // The stored -1 is not passed on but read as 1. The same holds for the level of the inset
    // layer below.
    EXPECT_EQ(styles->defaultAutoGlidezoomLikelihoodForZIndex(0, "Defaults"), 1);
    EXPECT_EQ(styles->defaultAutoGlidezoomLikelihoodForZIndex(1, "Defaults"), 0.3);
    EXPECT_EQ(styles->defaultAutoGlidezoomLevelForZIndex(1, "Defaults"), 1);
    // Here a missing value does come back as -1, so the caller has to treat a negative filter
    // likelihood as "not stated".
    EXPECT_EQ(styles->defaultFilterLikelihoodForZIndex(0, "Defaults"), -1);
    EXPECT_FALSE(styles->supportPerSlideCustomizationForZIndex(1, "Defaults"));
    // Customization per slide is on unless a layer turns it off.
    EXPECT_TRUE(styles->supportPerSlideCustomizationForZIndex(0, "Defaults"));
    EXPECT_EQ(styles->gapLikelihoodForZIndex(1, "Defaults"), 0.2);
    EXPECT_EQ(styles->basePeriodForLayerIndex(1, "Defaults"), 4);
    // A missing base period reads as 1, which leaves durations unchanged when they are multiplied
    // by it.
    EXPECT_EQ(styles->basePeriodForLayerIndex(0, "Defaults"), 1);
    // The layer's ID is its key in the layout dictionary.
    EXPECT_EQ(styles->layerIDForLayerIndex(1, "Defaults").stringValue().str(), "inset");
    EXPECT_EQ(styles->defaultEffectDurationForLayer(1, "Defaults"), -1);

    // Kept as stored files rely on it: brackets are not removed from a layer's colour.
    auto bracketed = styles->defaultBackgroundColorForLayerAtZIndex(0, "Defaults");
    ASSERT_NE(bracketed, nullptr);
    // The first component is the text "[0.5", which does not start with a number and reads 0.
    // Green is unaffected by the brackets and keeps its 0.25.
    EXPECT_EQ(bracketed->redComponent(), 0);
    EXPECT_EQ(bracketed->greenComponent(), 0.25);
    EXPECT_EQ(bracketed->alphaComponent(), 1); // "1]" still reads 1
    auto plain = styles->defaultBackgroundColorForLayerAtZIndex(1, "Defaults");
    EXPECT_EQ(plain->redComponent(), 0.5);
    EXPECT_EQ(plain->alphaComponent(), 1);
    // Without a layer there is no colour at all, whereas a style's own background colour falls
    // back to black.
    EXPECT_EQ(styles->defaultBackgroundColorForLayerAtZIndex(5, "Defaults"), nullptr);

    // Per preset of the main layer: the last matching dictionary holding the key wins.
    EXPECT_EQ(styles->defaultAutoGlidezoomLikelihoodForEffect("Ken", "Slow", "Zoomed"), 0.6);
    EXPECT_EQ(styles->defaultAutoGlidezoomLevelForEffect("Ken", "Slow", "Zoomed"), 3);
    // Ken/Fast matches but holds no level, so the default of 1 applies; the 3 of Ken/Slow is not
    // borrowed.
    EXPECT_EQ(styles->defaultAutoGlidezoomLevelForEffect("Ken", "Fast", "Zoomed"), 1);
    // No preset of the main layer belongs to Pan, and the likelihood is reported as -1.
    EXPECT_EQ(styles->defaultAutoGlidezoomLikelihoodForEffect("Pan", "Slow", "Zoomed"), -1);
}

// Shortest durations are multiplied by the layer's basePeriod of 2, minimum durations are not. Six
// lasts 1 + 4 + 1 = 6 and Eight lasts 8.
TEST_F(StyleCatalogue, ShortestAndMinimumEffectDurations)
{
    writePlist(user_ / "EffectDescriptions.plist",
        dictValue({ { String("Six"),
                        dictValue({ { String("mainDuration"), 4 }, { String("phaseInDuration"), 1 },
                            { String("phaseOutDuration"), 1 } }) },
            { String("Eight"),
                dictValue({ { String("mainDuration"), 8 },
                    { String("minimumEffectDuration"), 2.5 } }) } }));
    writeText(user_ / "Effects" / "Six.qtz", "x");
    writeText(user_ / "Effects" / "Eight.qtz", "x");
    // Styles take effect lengths from the shared effect manager, so it is loaded before the
    // durations are asked for.
    TPEffectManager::loadEffectManagerWithPaths(userRoot());
    writeStyle(user_, "Recommended",
        dictValue({ { String("layout"),
            dictValue({ { String("background"),
                dictValue({ { String("zIndex"), 0 }, { String("recommendedEffectDuration"), 4 },
                    { String("basePeriod"), 2 },
                    { String("minimumEffectDuration"), 5 } }) } }) } }));
    writeStyle(user_, "FromEffects",
        dictValue({ { String("layout"),
            dictValue({ { String("background"),
                dictValue({ { String("zIndex"), 0 }, { String("basePeriod"), 2 },
                    { String("effectPresets"),
                        array({ String("Six/a"), String("Eight/b") }) } }) } }) } }));
    auto styles = TPStyleManager::create(userRoot());
    // The minimum of 5 is above the recommended 4 and takes its place: 5 * 2 = 10, not 4 * 2 = 8.
    EXPECT_EQ(styles->shortestEffectDurationForStyleID("Recommended"), 10);
    // With nothing recommended, the shorter of the two listed effects counts: 6 * 2 = 12. Asked
    // for Eight by name, the answer is 8 * 2 = 16.
    EXPECT_EQ(styles->shortestEffectDurationForStyleID("FromEffects"), 12);
    EXPECT_EQ(styles->shortestDurationForEffectID("Eight", "FromEffects"), 16);
    EXPECT_EQ(styles->minimumEffectDurationForStyleID("Recommended"), 5);
    // The style itself states no minimum, and the 2.5 stored with the effect Eight is not taken up
    // here.
    EXPECT_EQ(styles->minimumEffectDurationForStyleID("FromEffects"), 0);
    // A preset ID is accepted as well as an effect ID: "Eight/b" finds the entry stored under
    // "Eight".
    EXPECT_EQ(styles->minimumDurationForEffectID("Eight/b", "FromEffects"), 2.5);
    // Six states no minimum, so its full length of 6 serves as one. The style does not have to
    // list the effect.
    EXPECT_EQ(styles->minimumDurationForEffectID("Six", "Recommended"), 6);
    EXPECT_EQ(styles->shortestEffectDurationForStyleID("NotHeld"), 0);
    // The shared manager outlives the fixture's objects unless it is released, and later tests
    // would then see these two effects.
    TPEffectManager::releaseSharedManager();
}

// Runs the requirement check against made-up machines first and the real one last. A style is
// refused when a stated requirement fails; a style without requirements or one not held passes.
TEST_F(StyleCatalogue, MachineRequirements)
{
    writeStyle(user_, "Intel",
        dictValue(
            { { String("requirements"), dictValue({ { String("gpu"), String("Intel") } }) } }));
    writeStyle(user_, "G5",
        dictValue({ { String("requirements"),
            dictValue({ { String("cpu"), String("ppc970") }, { String("vram"), 1024 } }) } }));
    writeStyle(user_, "Free", dictValue({}));
    auto styles = TPStyleManager::create(userRoot());
    // Builds a machine from four fixed answers. The renderer ID comes first because several calls
    // vary nothing else; the processor flags and memory default to 0.
    auto machine = [](uint32_t rendererID, int g4 = 0, int g5 = 0, int32_t vram = 0) {
        return TPMachine { [=] { return g4; }, [=] { return g5; }, [=] { return vram; },
            [=] { return rendererID; } };
    };
    // The lowest and highest bytes do not rescue a renderer: 0x0002C0FF and 0x01024000 are refused
    // like 0x00024000.
    for (uint32_t intel : { 0x00024000u, 0x0002C0FFu, 0x01024000u })
        EXPECT_FALSE(styles->machineMeetsRequirementsForStyleID("Intel", machine(intel)))
            << std::hex << intel;
    // 0x00024200 differs from the refused 0x00024000 in a single bit, so the test has to look at
    // the family bits exactly and not at a range.
    for (uint32_t other : { 0x00020000u, 0x00020001u, 0x00024200u, 0x00021B00u })
        EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("Intel", machine(other)))
            << std::hex << other;
    // The cpu and vram demands bind PowerPC machines only. With neither flag set, the style passes
    // even though the memory is 0.
    EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("G5", machine(0x00024000)));
    EXPECT_FALSE(styles->machineMeetsRequirementsForStyleID("G5", machine(0, 1)));
    EXPECT_FALSE(styles->machineMeetsRequirementsForStyleID("G5", machine(0, 0, 1, 0)));
    // The requirement counts units of 1048576 bytes while the machine reports bytes. The limit is
    // 1024 * 1048576 = 2^30, which still fits an int32_t; one byte less fails and the exact amount
    // passes.
    EXPECT_FALSE(
        styles->machineMeetsRequirementsForStyleID("G5", machine(0, 0, 1, 1024 * 1048576 - 1)));
    EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("G5", machine(0, 0, 1, 1024 * 1048576)));
    EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("Free", machine(0x00024000)));
    EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("NotHeld", machine(0x00024000)));

    // This machine: no G4 or G5, unknown graphics memory, and our renderer
    // IDs (0x00020000 plus an index) are never of the refused family.
    EXPECT_EQ(IsG4(), 0);
    EXPECT_EQ(isG5(), 0);
    EXPECT_GE(vramSize(), 0);
    EXPECT_FALSE(TPIsIntelGMARendererID(TPRequirementsRendererID()));
    // Without a machine argument the check uses the real one. Intel passes by its renderer ID, G5
    // because neither PowerPC flag is set.
    EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("Intel"));
    EXPECT_TRUE(styles->machineMeetsRequirementsForStyleID("G5"));
}

// Follows a demo document from factory to finished options. Values come from three places: fixed
// demo defaults, the style's demoOptions and the caller's options.
TEST_F(StyleCatalogue, DemoDocumentsTakeTheirImagesAndOptions)
{
    writeStyle(user_, "Classic", dictValue({}));
    writeStyle(user_, "Counted",
        dictValue({ { String("demoSlideCount"), 3 },
            { String("demoOptions"),
                dictValue({ { String(kTPAuthoringUseDefaultAudio), true } }) } }));
    auto styles = TPStyleManager::create(userRoot());
    auto images = fnd::Array::create({ String("/a.jpg"), String("/b.jpg"), String("/c.jpg") });
    auto properties = dict({ { String("size"), String("{640, 480}") } });

    lumtest::LogCapture log;
    // The setter returns the factory it replaces; it is kept for the last line of the test.
    auto previous = TPSetStyleDocumentFactory(nullptr);
    EXPECT_EQ(styles->demoDocumentWithImages(*images, properties, -1, nullptr), nullptr);
    EXPECT_EQ(log.count("no document class"), 1u);

    // Keeps the documents alive after the call so their contents can be inspected. The factories
    // capture this vector by reference, so they must be replaced before it goes out of scope.
    std::vector<std::shared_ptr<FakeStyleDocument>> made;
    TPSetStyleDocumentFactory([&] {
        made.push_back(std::make_shared<FakeStyleDocument>());
        return made.back();
    });
    // Ten slides are asked for but there are three images, so the count is cut to 3. Without
    // options the style is Classic.
    ASSERT_NE(styles->demoDocumentWithImages(*images, properties, 10, nullptr), nullptr);
    // Refers to the document and not to the vector's slot, so later push_back calls leave it
    // valid.
    auto& counted = *made.back();
    EXPECT_EQ(counted.paths->count(), 3u);
    EXPECT_EQ(counted.appliedStyle, "Classic");
    EXPECT_EQ(counted.properties.get(), properties.get());
    auto options = counted.authoringOptions();
    EXPECT_FALSE(options->objectForKey(String(kTPAuthoringUseTitleEffect)).boolValue());
    EXPECT_FALSE(options->objectForKey(String(kTPAuthoringUseDefaultAudio)).boolValue());
    EXPECT_FALSE(options->objectForKey(String(kTPAuthoringSaveVersionInformation)).boolValue());
    // The volume must be stored as a single-precision number, not just as any zero.
    EXPECT_TRUE(options->objectForKey(String(kTPAuthoringMovieVolume)).isSingle());
    EXPECT_EQ(options->objectForKey(String(kTPAuthoringMovieVolume)).doubleValue(), 0);
    EXPECT_EQ(options->objectForKey(String("kept")).stringValue().str(),
        "yes"); // the document's own options stay

    // A count of -1 leaves the number to the style. Classic states no demoSlideCount, which gives
    // two images, the first two in order.
    ASSERT_NE(styles->demoDocumentWithImages(*images, properties, -1, nullptr), nullptr);
    ASSERT_EQ(made.back()->paths->count(), 2u);
    EXPECT_EQ((*made.back()->paths)[1].stringValue().str(), "/b.jpg");

    // The style is chosen through the options. Counted brings its own demoSlideCount of 3, and its
    // demoOptions switch the default audio on.
    auto caller = dict({ { String(kTPAuthoringStyleID), String("Counted") },
        { String(kTPAuthoringUseTitleEffect), true },
        { String(kTPAuthoringAssetKeyDelegate), String("delegate") } });
    ASSERT_NE(styles->demoDocumentWithImages(*images, properties, -1, caller.get()), nullptr);
    auto& styled = *made.back();
    EXPECT_EQ(styled.appliedStyle, "Counted");
    EXPECT_EQ(styled.paths->count(), 3u);
    EXPECT_EQ(styled.delegate.stringValue().str(), "delegate");
    // The caller's true replaces the false seen in the first document.
    EXPECT_TRUE(
        styled.authoringOptions()->objectForKey(String(kTPAuthoringUseTitleEffect)).boolValue());
    EXPECT_TRUE(
        styled.authoringOptions()->objectForKey(String(kTPAuthoringUseDefaultAudio)).boolValue());

    // Drops the earlier documents; counted and styled refer to them and must not be used from here
    // on.
    made.clear();
    TPSetStyleDocumentFactory([&] {
        made.push_back(std::make_shared<FakeStyleDocument>());
        // Makes the fake refuse to author, so the call gives null although the factory did deliver
        // a document.
        made.back()->authors = false;
        return made.back();
    });
    EXPECT_EQ(styles->demoDocumentWithImages(*images, properties, -1, nullptr), nullptr);
    EXPECT_EQ(log.count("could not be authored"), 1u);
    TPSetStyleDocumentFactory(previous);
}

// The generator has to reproduce the C library's random() for seed 1, and from state of its own.
// The draws alternate with random() in the loop, so sharing its state would put both out of step.
TEST(CatalogueGenerator, SeededWithOneItDrawsTheSequenceOfSrandomOne)
{
    TPCatalogueGenerator generator(1);
    ::srandom(1);
    // random() stays below 2^31, so the cast to uint32_t loses nothing. ASSERT stops at the first
    // difference, since the rest of the sequence would differ as well.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(generator.nextDraw(), static_cast<uint32_t>(::random())) << i;
    // Depends on the clock of the machine. The bound is 9131 days of 86400 seconds, or 25 years
    // after the reference date.
    const uint32_t now = TPCatalogueGenerator::secondsSinceReferenceDate();
    EXPECT_GT(now, 788918400u); // later than 2026
}

} // namespace
