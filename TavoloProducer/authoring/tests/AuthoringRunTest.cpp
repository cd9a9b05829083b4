// The authoring controller's own operations: the run's style and seed, the
// soundtrack it keeps, the version record and the upgrade that reads it,
// transition draws, the fit-to-audio rule, title and colour changes, the
// log level from the engine's preferences and the serialising lock.

#include "AuthoringDocumentFixture.hpp"
#include "TavoloCore/Source/Library/TCEngineIdentifier.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringPreferences.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "appkit/Color.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/FileManager.hpp"

#include <cmath>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <thread>

namespace {

using namespace authtest;
using cattest::array;
using cattest::dictValue;
namespace fs = std::filesystem;
using U = TPAuthoringUtilities;

// The dictionary is mutable because several tests add entries after making it, for instance an
// ignore list or a transition duration.
fnd::Ref<fnd::Dictionary> options(std::initializer_list<std::pair<Value, Value>> entries)
{
    return fnd::Dictionary::createMutable(entries);
}

// Fixture for the controller tests. A test calls writeStyles() first, which puts a small catalogue
// under user_, and then authors or upgrades document_ or a document of its own. Titles need that
// catalogue, since addTitleLayer() makes an effect of the "Title" bundle. storeOptions() and
// setVersionRecord() put a document into the state an earlier run would have left.
class AuthoringRun : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        // The transition and frame managers are shared, so one filled by an earlier test would
        // answer with that test's bundles.
        TPTransitionManager::releaseSharedManager();
        TPFrameManager::releaseSharedManager();
    }
    void TearDown() override
    {
        // Released before the base fixture is torn down, so neither manager outlives the folder it
        // was filled from.
        TPTransitionManager::releaseSharedManager();
        TPFrameManager::releaseSharedManager();
        AuthoredDocument::TearDown();
    }

    /// "Classic" (version 2.0) with two layout entries, a title layout on
    /// the first, an effect, a transition and a frame named by it and a
    /// song of its own; "Scrapbook" and "Glidezoom" with one entry.
    void writeStyles()
    {
        // The style names its song only as "tune.m4a". The file has to lie in the Audio folder
        // under user_ for the soundtrack test to get this full path back.
        const fs::path audio = user_ / "Audio" / "tune.m4a";
        fs::create_directories(audio.parent_path());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a style refers to it. Its text is no audio, which is why the style states the
        // duration of 60 seconds itself.
        std::ofstream(audio) << "not really a song";
        // Each part of this style serves a test. The entries "main" and "extra" give a layer count
        // of 2, and the presets "Title/Default" and "Dissolve/Soft" and the frame "Polaroid" lead
        // to the versions 5, 3 and 7 in the version record.
        cattest::writeBundle(user_, TCEffectLibrary::kStyles, "Classic",
            dictValue({
                { String("titleEffects"),
                    array({ dictValue({ { String("presetID"), String("Title") },
                        { String("layer"), String("main") } }) }) },
                { String("songs"),
                    array({ dictValue({ { String("path"), String("tune.m4a") },
                        { String("duration"), 60.0 } }) }) },
                { String("layout"),
                    dictValue({
                        { String("main"),
                            dictValue({ { String("zIndex"), 0 },
                                { String("effectPresets"), array({ String("Title/Default") }) },
                                { String("transitionPresets"), array({ String("Dissolve/Soft") }) },
                                { String("slideFramesCriteria"),
                                    array({ String("Polaroid") }) } }) },
                        { String("extra"), dictValue({ { String("zIndex"), 1 } }) },
                    }) },
            }),
            Value(), "2.0");
        for (const char* id : { "Scrapbook", "Glidezoom" })
            cattest::writeBundle(user_, TCEffectLibrary::kStyles, id,
                dictValue({ { String("layout"),
                    dictValue({ { String("main"), dictValue({ { String("zIndex"), 0 } }) } }) } }),
                Value(), "1.0");
        // A title effect of one text whose default string carries a shadow.
        cattest::writeBundle(user_, TCEffectLibrary::kEffects, "Title",
            dictValue({ { String("numberOfTexts"), 1 },
                { String("presets"),
                    dictValue({ { String("Default"),
                        dictValue({ { String("textSettings"),
                            array({ dictValue({ { String("title"), String("A title") },
                                { String("shadow"),
                                    dictValue({ { String("offset"), String("{2, -2}") },
                                        { String("blurRadius"), 3.0 } }) } }) }) } }) } }) } }),
            Value(), "5");
        // The duration 1.75 is what a drawn "Dissolve" gets when the options set none.
        cattest::writeBundle(user_, TCEffectLibrary::kTransitions, "Dissolve",
            dictValue({ { String("duration"), 1.75 } }), Value(), "3");
        // "Wipe" has no settings at all, so a draw of it shows the defaults, such as the preset ID
        // "Default".
        cattest::writeBundle(user_, TCEffectLibrary::kTransitions, "Wipe", dictValue({}));
        cattest::writeBundle(
            user_, TCEffectLibrary::kFrames, "Polaroid", dictValue({}), Value(), "7");
        // This must follow the writing of the bundles. A manager that had already read its folder
        // would not know them, so all four are dropped and made afresh at their next use.
        TPStyleManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
        TPTransitionManager::releaseSharedManager();
        TPFrameManager::releaseSharedManager();
    }

    /// A main layer whose first container holds the title effect with a plain text.
    fnd::Ref<TPEffect> addTitleLayer(const std::string& text = "My show")
    {
        // Precondition: writeStyles() has run, so that the effect ID "Title" can be found. The
        // returned effect is the one in the document, and tests read its texts again after each
        // change.
        auto layer = TPLayer::layer();
        document_->addLayer(layer);
        auto container = TPEffectContainer::effectContainer();
        auto effect = TPEffect::effectWithEffectID(String("Title"));
        container->addEffect(effect);
        layer->addEffectContainer(container);
        // The effect may already bring the text its bundle describes. In both branches the first
        // text ends as a plain string without attributes, so a shadow or colour found later was
        // put there by the controller.
        if (effect->texts().empty())
            effect->addText(
                TPText::textWithAttributedString(fnd::AttributedString::create(String(text))));
        else
            effect->texts().front()->setAttributedString(
                fnd::AttributedString::create(String(text)));
        return effect;
    }

    void storeOptions(const fnd::Ref<fnd::Dictionary>& stored)
    {
        document_->setDocumentAttribute(Value(stored), kTPDocumentAuthoringOptions);
    }
    void setVersionRecord(float version)
    {
        // The version is kept as a single-precision number, the same type a run writes.
        document_->setDocumentAttribute(Value(fnd::Dictionary::createMutable(
                                            { { Value("authoringVersion"), Value(version) } })),
            kTPDocumentAuthoringVersions);
    }
    fnd::Ref<fnd::Dictionary> versionRecord() const
    {
        // Gives a null reference when the document has no version record, so callers test it
        // before reading.
        return document_->documentAttributeForKey(kTPDocumentAuthoringVersions).asDictionary();
    }
};

// An unknown style is authored as "Classic": the run's options name it and
// describe its layers, the version record is Classic's, and the options the
// document stores keep the style they had.
TEST_F(AuthoringRun, AnUnknownStyleIsAuthoredAsClassic)
{
    writeStyles();
    // Three ways to name no usable style: an ID without a bundle, no ID at all, and a number in
    // place of a string.
    for (const Value& given : { Value("Nope"), Value(), Value(12) }) {
        SCOPED_TRACE(given.description().str());
        auto work = options({});
        // For the empty value the key is left out altogether instead of being stored with nothing
        // in it.
        if (given.hasValue())
            work->setObject(given, Value(kTPAuthoringStyleID));
        // The style ID is both returned and written into the dictionary passed in, so that later
        // steps reading the options see the same style.
        EXPECT_EQ(tpcontroller::resolveRunStyle(*work).str(), "Classic");
        EXPECT_EQ(work->objectForKey(Value(kTPAuthoringStyleID)).stringValue().str(), "Classic");
        // The two layers come from Classic's layout, so the options now describe the layers as
        // well as the name.
        EXPECT_EQ(U::numberOfLayersFromOptions(work.get()), 2);
    }
    // A style that exists passes through unchanged.
    auto known = options({ { Value(kTPAuthoringStyleID), Value("Scrapbook") } });
    EXPECT_EQ(tpcontroller::resolveRunStyle(*known).str(), "Scrapbook");

    auto stored = options(
        { { Value(kTPAuthoringStyleID), Value("Nope") }, { Value(kTPAuthoringSeed), Value(7) } });
    storeOptions(stored);
    // With null options the run takes what the document stores, here the unknown style "Nope".
    authoring_.authorDocument(*document_, nullptr);
    EXPECT_EQ(
        document_->documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary(), stored);
    // The fallback to Classic goes into the run's own options. If it were written into the stored
    // dictionary, the document would lose the style it was given.
    EXPECT_EQ(stored->objectForKey(Value(kTPAuthoringStyleID)).stringValue().str(), "Nope");
    ASSERT_TRUE(versionRecord());
    // Only Classic has version 2.0 here, while the other two styles have 1.0, so this shows which
    // style was really used.
    EXPECT_EQ(versionRecord()->objectForKey(Value("styleVersion")).stringValue().str(), "2.0");
    // The run leaves no option cache, no authored document and no run flag.
    EXPECT_FALSE(U::hasCache());
    // The controller is used for many runs, so a document or flag left behind would leak into the
    // next one.
    EXPECT_EQ(authoring_.authoredDocument(), nullptr);
    EXPECT_FALSE(authoring_.isAuthoring());
}

TEST_F(AuthoringRun, TheSeedIsGivenBackUnlessTheOrderIsRandom)
{
    writeStyles();
    // Every order tried here except 3 must hand back the given seed, both as the result and
    // through seed().
    for (int order : { 0, 1, 2, 4 }) {
        SCOPED_TRACE(order);
        auto given = options({ { Value(kTPAuthoringSeed), Value(42) },
            { Value(kTPAuthoringImageOrderingMode), Value(order) } });
        EXPECT_EQ(authoring_.authorDocument(*document_, given), 42u);
        EXPECT_EQ(authoring_.seed(), 42u);
    }
    // For the random order the given 42 is replaced by the current time in seconds. The clock may
    // tick during the run, so the seed is checked against a time taken before and one taken after
    // instead of a single value.
    const auto before = static_cast<uint64_t>(std::time(nullptr));
    const uint64_t seed = authoring_.authorDocument(*document_,
        options({ { Value(kTPAuthoringSeed), Value(42) },
            { Value(kTPAuthoringImageOrderingMode), Value(3) } }));
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, static_cast<uint64_t>(std::time(nullptr)));
}

// Without audio paths and with default audio allowed the style's songs
// become the document's audio paths; replace NO with as many songs as paths
// keeps the playlist, even with other songs.
TEST_F(AuthoringRun, TheSoundtrackSteps)
{
    writeStyles();
    authoring_.authorDocument(
        *document_, options({ { Value(kTPAuthoringStyleID), Value("Classic") } }));
    // The document started without audio paths, so the single path can only come from the style,
    // with its bare file name resolved to the full path.
    ASSERT_EQ(document_->audioPaths().size(), 1u);
    EXPECT_EQ(document_->audioPaths()[0].str(), (user_ / "Audio" / "tune.m4a").string());

    // A fresh document is needed, since the one above already has an audio path.
    auto silent = TPDocument::document();
    authoring_.authorDocument(*silent,
        options({ { Value(kTPAuthoringStyleID), Value("Classic") },
            { Value(kTPAuthoringUseDefaultAudio), Value(false) } }));
    EXPECT_TRUE(silent->audioPaths().empty());
    silent->close();

    auto kept = TPDocument::document();
    // One path here and one song below make the counts equal, 1 and 1, which is the condition for
    // keeping the playlist. The files differ on purpose, because only the counts are compared.
    kept->setAudioPaths({ String("/music/a.m4a") });
    const auto playlist = kept->audioPlaylist();
    playlist->addSong(TPSong::songWithPath(String("/music/other.m4a")));
    authoring_.authorDocument(*kept,
        options({ { Value(kTPAuthoringStyleID), Value("Classic") },
            { Value(kTPAuthoringReplaceAudioPlaylist), Value(false) } }));
    // Compares the playlist object itself, so a new playlist with equal content would not pass.
    EXPECT_EQ(kept->audioPlaylist(), playlist);
    ASSERT_EQ(playlist->countOfSongs(), 1u);
    EXPECT_EQ(playlist->songs()[0]->path()->str(), "/music/other.m4a");
    kept->close();
}

TEST_F(AuthoringRun, TheVersionRecordOfARun)
{
    writeStyles();
    authoring_.authorDocument(
        *document_, options({ { Value(kTPAuthoringStyleID), Value("Classic") } }));
    auto record = versionRecord();
    ASSERT_TRUE(record);
    const Value version = record->objectForKey(Value("authoringVersion"));
    EXPECT_TRUE(version.isSingle());
    // The expected value is written 0.03f because the number is stored in single precision. Read
    // back and compared with the double 0.03 it would not be equal.
    EXPECT_EQ(version.floatValue(), 0.03f);
    EXPECT_EQ(record->objectForKey(Value("styleVersion")).stringValue().str(), "2.0");
    auto effects = record->objectForKey(Value("effectVersions")).asDictionary();
    auto transitions = record->objectForKey(Value("transitionVersions")).asDictionary();
    auto frames = record->objectForKey(Value("frameVersions")).asDictionary();
    ASSERT_TRUE(effects && transitions && frames);
    // The keys are bundle IDs without the preset: the layout says "Title/Default", and the version
    // is filed under "Title".
    EXPECT_EQ(effects->objectForKey(Value("Title")).stringValue().str(), "5");
    EXPECT_EQ(transitions->objectForKey(Value("Dissolve")).stringValue().str(), "3");
    EXPECT_EQ(frames->objectForKey(Value("Polaroid")).stringValue().str(), "7");

    // A style that names nothing still has the three inner dictionaries, and no style version of
    // its own.
    auto bare = authoring_.collectVersionInformationFromStyle(String("Unknown"));
    // The inner dictionaries exist even when empty, so a reader can look up an ID in them without
    // first testing for each one.
    for (const char* key : { "effectVersions", "transitionVersions", "frameVersions" }) {
        auto inner = bare->objectForKey(Value(key)).asDictionary();
        ASSERT_TRUE(inner) << key;
        EXPECT_TRUE(inner->isEmpty()) << key;
    }
    // A missing style version is left out, not stored as an empty string.
    EXPECT_FALSE(bare->containsKey(Value("styleVersion")));

    auto quiet = TPDocument::document();
    authoring_.authorDocument(
        *quiet, options({ { Value(kTPAuthoringSaveVersionInformation), Value(false) } }));
    // With saving turned off no record is made at all, not even an empty one.
    EXPECT_FALSE(quiet->documentAttributeForKey(kTPDocumentAuthoringVersions).hasValue());
    quiet->close();
}

TEST_F(AuthoringRun, UpgradingByTheVersionRecord)
{
    writeStyles();
    const TCColor red { 1, 0, 0, 1 };
    struct Case {
        const char* style;
        // No value here means the document gets no version record before the upgrade.
        std::optional<float> version;
        bool clearsBackground;
    };
    // The background is cleared only for "Scrapbook" with a record of 0.01 or less: 0.0099 and
    // 0.01 clear it, 0.02 does not. A document without a record is left alone, and so is the
    // background of a "Classic" one at 0.01.
    const Case cases[] = {
        { "Scrapbook", 0.01f, true },
        { "Scrapbook", 0.0099f, true },
        { "Scrapbook", 0.02f, false },
        { "Scrapbook", std::nullopt, false },
        { "Classic", 0.01f, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::string(c.style) + " " + (c.version ? std::to_string(*c.version) : "none"));
        auto document = TPDocument::document();
        document->setDocumentAttribute(
            Value(options({ { Value(kTPAuthoringStyleID), Value(c.style) } })),
            kTPDocumentAuthoringOptions);
        document->setBackgroundColor(red);
        if (c.version)
            document->setDocumentAttribute(
                Value(options({ { Value("authoringVersion"), Value(*c.version) } })),
                kTPDocumentAuthoringVersions);
        authoring_.upgradeDocument(*document, nullptr);
        // Cleared means transparent black, four zeros, and not the absence of a colour.
        EXPECT_EQ(document->backgroundColor(),
            c.clearsBackground ? std::optional(TCColor { 0, 0, 0, 0 }) : std::optional(red));
        auto record
            = document->documentAttributeForKey(kTPDocumentAuthoringVersions).asDictionary();
        // An upgrade raises an existing record to 0.03, even where nothing else changed, but does
        // not create a record for a document that had none.
        EXPECT_EQ(bool(record), c.version.has_value());
        if (record) {
            EXPECT_TRUE(record->objectForKey(Value("authoringVersion")).isSingle());
            EXPECT_EQ(record->objectForKey(Value("authoringVersion")).floatValue(), 0.03f);
        }
        document->close();
    }
}

// A 0.01 "Classic" document gets the shadow of each title text's default string.
TEST_F(AuthoringRun, UpgradingAClassicDocumentShadowsItsTitle)
{
    writeStyles();
    // The upgrade below is called without options, so the style has to be found in the document.
    storeOptions(options({ { Value(kTPAuthoringStyleID), Value("Classic") } }));
    auto title = addTitleLayer();
    ASSERT_EQ(title->texts().size(), 1u);
    const String shadowName(appkit::NSShadowAttributeName);
    // Checked before the upgrade, so that the shadow found afterwards is known to come from it.
    EXPECT_FALSE(title->texts()[0]->attributedString()->attributeAtIndex(shadowName, 0).hasValue());
    setVersionRecord(0.01f);
    authoring_.upgradeDocument(*document_, nullptr);
    const auto& text = title->texts()[0]->attributedString();
    // Only the attributes change. The user's wording stays and is not replaced by the default
    // string "A title".
    EXPECT_EQ(text->string().str(), "My show");
    fnd::Range range {};
    auto shadow = text->attributeAtIndex(shadowName, 0, &range).as<appkit::Shadow>();
    ASSERT_TRUE(shadow);
    // The radius 3.0 is the one in the text settings of the preset "Default" of the "Title"
    // bundle.
    EXPECT_EQ(shadow->shadowBlurRadius(), 3.0);
    // The shadow has to cover the whole text, all 7 characters of "My show", and not just its
    // first one.
    EXPECT_EQ(range.length, text->length());
}

// Preset IDs: the ignored ones leave unless the ignore list is the whole
// list; one element still takes a draw; nothing left answers none without
// a draw. A combined ID gives its preset; the duration -1 the catalogue's.
TEST_F(AuthoringRun, DrawingATransition)
{
    writeStyles();
    auto ids = [](std::initializer_list<const char*> names) {
        std::vector<Value> values(names.begin(), names.end());
        return Value(fnd::Array::create(values));
    };
    // An empty second argument leaves the ignore key out, which is how the calls without an ignore
    // list are made.
    auto list = [&](Value transitions, Value ignored) {
        auto o = options({ { Value(kTPAuthoringTransitionList), transitions } });
        if (ignored.hasValue())
            o->setObject(ignored, Value(kTPAuthoringIgnoreTransitionList));
        return o;
    };
    authoring_.setSeed(5);
    // Repeated because a single draw could give "Wipe" by chance. If the ignore list had no
    // effect, twenty in a row would come up about once in a million tries.
    for (int i = 0; i < 20; ++i) {
        auto drawn = authoring_.transitionFromOptions(
            list(ids({ "Dissolve", "Wipe" }), ids({ "Dissolve" })).get());
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->transitionID()->str(), "Wipe");
    }
    // The ignore list equals the transition list, so it is set aside and both IDs stay in the
    // draw. Forty draws are enough to see each of them.
    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i)
        seen.insert(authoring_
                        .transitionFromOptions(
                            list(ids({ "Dissolve", "Wipe" }), ids({ "Dissolve", "Wipe" })).get())
                        ->transitionID()
                        ->str());
    EXPECT_EQ(seen, (std::set<std::string> { "Dissolve", "Wipe" }));

    // One draw for a list of one, none when nothing is left.
    authoring_.setSeed(9);
    // A second generator with the same seed counts the draws. It is advanced by hand once for the
    // list of one, and the two stay in step only if the controller drew exactly as often.
    TPRunRandom reference(9);
    ASSERT_TRUE(authoring_.transitionFromOptions(list(ids({ "Wipe" }), Value()).get()));
    reference.nextDraw();
    // The same two IDs in another order do not count as the whole list. Both are removed and
    // nothing is left, unlike the case above where the order matched.
    EXPECT_EQ(authoring_.transitionFromOptions(
                  list(ids({ "Dissolve", "Wipe" }), ids({ "Wipe", "Dissolve" })).get()),
        nullptr);
    // An ignore list longer than the transition list is not the whole list either, so "Wipe" is
    // removed.
    EXPECT_EQ(
        authoring_.transitionFromOptions(list(ids({ "Wipe" }), ids({ "Wipe", "Other" })).get()),
        nullptr);
    EXPECT_EQ(authoring_.transitionFromOptions(list(Value(fnd::Array::create()), Value()).get()),
        nullptr);
    // The next numbers agree only if the three calls that answered none took no draw. One draw too
    // many would shift every later choice of a run with the same seed.
    EXPECT_EQ(authoring_.runGenerator().nextDraw(), reference.nextDraw());
    // Without options the list of the style's first layer answers.
    EXPECT_EQ(authoring_.transitionFromOptions(nullptr)->transitionID()->str(), "Dissolve");

    auto combined = authoring_.transitionFromOptions(list(ids({ "Dissolve/Soft" }), Value()).get());
    EXPECT_EQ(combined->transitionID()->str(), "Dissolve");
    EXPECT_EQ(combined->presetID()->str(), "Soft");
    // The options give no duration, so the 1.75 of the "Dissolve" bundle is used.
    EXPECT_EQ(combined->duration(), 1.75);
    auto plain = list(ids({ "Wipe" }), Value());
    plain->setObject(Value(0.5), Value(kTPAuthoringTransitionDuration));
    auto timed = authoring_.transitionFromOptions(plain.get());
    // An ID without a slash gets the preset "Default".
    EXPECT_EQ(timed->presetID()->str(), "Default");
    EXPECT_EQ(timed->duration(), 0.5);

    // Entries with likelihoods draw through the transition weighter.
    auto& weighter = authoring_.transitionWeighter();
    // The weighter belongs to the controller and is not filled by transitionFromOptions(), so the
    // test has to load it with the same IDs as the entries below.
    weighter.clearAllItems();
    weighter.addItem(Value("Dissolve"), 500, fnd::Dictionary::create());
    weighter.addItem(Value("Wipe"), 500, fnd::Dictionary::create());
    auto entries = Value(fnd::Array::create(
        { dictValue({ { String("presetID"), String("Dissolve") }, { String("likelihood"), 0.5 } }),
            dictValue(
                { { String("presetID"), String("Wipe") }, { String("likelihood"), 0.5 } }) }));
    // The entries are dictionaries while the ignore list holds plain IDs, so the match is made on
    // "presetID". With equal weights "Dissolve" would otherwise turn up in about half of the
    // draws.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(authoring_.transitionFromOptions(list(entries, ids({ "Dissolve" })).get())
                      ->transitionID()
                      ->str(),
            "Wipe");
    // Here the ignore list names every entry in order and the answer is still none. The rule that
    // sets aside an ignore list equal to the whole list does not apply to entries with
    // likelihoods.
    EXPECT_EQ(authoring_.transitionFromOptions(list(entries, ids({ "Dissolve", "Wipe" })).get()),
        nullptr);
    weighter.clearAllItems();
    // The entries alone are not enough: with an empty weighter there is nothing to draw, even
    // though the options still list two transitions.
    EXPECT_EQ(authoring_.transitionFromOptions(list(entries, Value()).get()), nullptr);
}

TEST_F(AuthoringRun, AShowFitsItsSoundtrackWithinASecond)
{
    // The limit of one second is exclusive: 60.9 against 60 differs by 0.9 and fits, while 61.0
    // and 59.0 differ by exactly 1 and do not. Huge, infinite and undefined lengths must answer no
    // as well.
    const struct {
        double video, audio;
        bool fits;
    } cases[] = {
        { 60.9, 60, true },
        { 59.1, 60, true },
        { 60.0, 60, true },
        { 61.0, 60, false },
        { 59.0, 60, false },
        { 1e300, 0, false },
        { std::nan(""), 60, false },
        { std::numeric_limits<double>::infinity(), 60, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.video) + " against " + std::to_string(c.audio));
        EXPECT_EQ(tpcontroller::showFitsAudio(c.video, c.audio), c.fits);
    }

    // The measurement authors a scratch document: this one stays as it was.
    writeStyles();
    document_->setVideoPaths({ String("/p/a.jpg") });
    storeOptions(options({ { Value(kTPAuthoringStyleID), Value("Classic") } }));
    // A copy is needed, since comparing the live dictionary with itself at the end would always
    // succeed.
    const auto attributes
        = fnd::dynamicRefCast<fnd::Dictionary>(document_->documentAttributes()->copy());
    // Starts at -1, a length no show can have, so the check for 0 or more also proves that the
    // call wrote its result.
    double required = -1;
    const bool fits = authoring_.canDocumentFitToAudio(
        *document_, options({ { Value(kTPAuthoringAudioDuration), Value(0.5) } }), &required);
    EXPECT_TRUE(std::isfinite(required));
    EXPECT_GE(required, 0);
    // The needed length depends on the style and the photograph, so no fixed answer is expected
    // here. The verdict only has to follow from the reported length by the rule tested above.
    EXPECT_EQ(fits, tpcontroller::showFitsAudio(required, 0.5));
    EXPECT_EQ(authoring_.canScaleToAudioInDocument(
                  *document_, options({ { Value(kTPAuthoringAudioDuration), Value(0.5) } })),
        fits);
    EXPECT_TRUE(document_->documentAttributes()->isEqual(*attributes));
    // The measurement had to author layers to find a length, and none of them may end up in this
    // document.
    EXPECT_TRUE(document_->layers().empty());
}

TEST_F(AuthoringRun, TitleStringsAndColours)
{
    writeStyles();
    storeOptions(options({ { Value(kTPAuthoringStyleID), Value("Classic") } }));
    auto title = addTitleLayer();
    const String colorName(appkit::NSForegroundColorAttributeName);
    // Reads the text again at each call, because a change of colour may replace the attributed
    // string. The result is null while no colour is set.
    auto textColor = [&] {
        return title->texts()[0]
            ->attributedString()
            ->attributeAtIndex(colorName, 0)
            .as<appkit::Color>();
    };

    authoring_.reconfigureTitleEffectInDocument(
        *document_, options({ { Value(kTPAuthoringTitleStrings), array({ String("Summer") }) } }));
    EXPECT_EQ(title->texts()[0]->attributedString()->string().str(), "Summer");
    authoring_.reconfigureTitleEffectInDocument(
        *document_, options({ { Value(kTPAuthoringTitleStrings), Value("not a list") } }));
    // A value that is not a list is ignored, and the title keeps the string of the previous call.
    EXPECT_EQ(title->texts()[0]->attributedString()->string().str(), "Summer");

    // Without a scheme: the options' background and title colours.
    authoring_.reconfigureColorSchemeInDocument(*document_,
        options({ { Value(kTPAuthoringBackgroundColor),
                      Value(appkit::Color::colorWithCalibratedRed(0, 0, 1, 1)) },
            { Value(kTPAuthoringTitleColor),
                Value(appkit::Color::colorWithCalibratedRed(1, 1, 0, 1)) } }));
    EXPECT_EQ(document_->backgroundColor(), (TCColor { 0, 0, 1, 1 }));
    ASSERT_TRUE(textColor());
    // The background is blue and the title yellow, so a blue component of 1 here would mean the
    // two colours were mixed up.
    EXPECT_EQ(textColor()->blueComponent(), 0);

    // A scheme's colours win; the title colour option is not read then; a
    // colour text that is no colour falls back to the options' background.
    writeStyle("Schemes",
        { { Value("colorSchemes"),
            dictValue({ { String("Warm"),
                            dictValue({ { String("background"), String("1 0 0 1") },
                                { String("titleText"), String("0 1 0 1") } }) },
                { String("Broken"),
                    dictValue({ { String("background"), String("no colour") } }) } }) } });
    // The style named in these options is used, not the "Classic" stored in the document, which
    // has no scheme called "Warm".
    authoring_.reconfigureColorSchemeInDocument(*document_,
        options({ { Value(kTPAuthoringStyleID), Value("Schemes") },
            { Value(kTPAuthoringColorScheme), Value("Warm") },
            { Value(kTPAuthoringTitleColor),
                Value(appkit::Color::colorWithCalibratedRed(1, 1, 1, 1)) } }));
    EXPECT_EQ(document_->backgroundColor(), (TCColor { 1, 0, 0, 1 }));
    // The red component tells the two candidates apart: the white title option would give 1, the
    // scheme's green gives 0. Both have a green component of 1.
    EXPECT_EQ(textColor()->redComponent(), 0);
    EXPECT_EQ(textColor()->greenComponent(), 1);
    authoring_.reconfigureColorSchemeInDocument(*document_,
        options({ { Value(kTPAuthoringStyleID), Value("Schemes") },
            { Value(kTPAuthoringColorScheme), Value("Broken") },
            { Value(kTPAuthoringBackgroundColor),
                Value(appkit::Color::colorWithCalibratedRed(0, 0, 0, 0.5)) } }));
    // The alpha of 0.5 has to survive, so the fallback takes the colour as it was given.
    EXPECT_EQ(document_->backgroundColor(), (TCColor { 0, 0, 0, 0.5 }));
}

// "logLevel" from the engine's preferences: the local file over the user's;
// a file that is no property list, or a value that is no number, gives 0.
TEST_F(AuthoringRun, TheLogLevelFromTheEnginePreferences)
{
    const std::string name = std::string(kTCEngineIdentifier) + ".plist";
    auto folders = fnd::searchPaths(fnd::SearchDirectory::Preferences, fnd::SearchDomain::All);
    // The order matters for the two paths below: the user's folder comes first, the local one
    // second.
    ASSERT_EQ(folders->count(), 2u);
    const fs::path user = fs::path(folders->objectAtIndex(0).asString().str()) / name;
    const fs::path local = fs::path(folders->objectAtIndex(1).asString().str()) / name;
    // The test writes and deletes files in both folders. This stops it before the first write if
    // the local folder is the machine's own /etc/xdg.
    ASSERT_EQ(local.string().rfind("/etc/xdg", 0), std::string::npos)
        << "the local domain must be the test's";
    // With neither file present the level is 0.
    EXPECT_EQ(TPAuthoringLogLevelFromPreferences(), 0);
    cattest::writePlist(user, dictValue({ { String("logLevel"), 2 } }));
    EXPECT_EQ(TPAuthoringLogLevelFromPreferences(), 2);
    cattest::writePlist(local, dictValue({ { String("logLevel"), 3 } }));
    EXPECT_EQ(TPAuthoringLogLevelFromPreferences(), 3);
    cattest::writePlist(local, dictValue({ { String("other"), 1 } }));
    // The local file exists but has no "logLevel", so the user's 2 is used. The choice is made for
    // the key and not for the file as a whole.
    EXPECT_EQ(TPAuthoringLogLevelFromPreferences(), 2);
    // Both files are broken in different ways, one with bytes that form no property list and one
    // with XML that ends too early. Neither may stop the reading.
    cattest::writeText(local, "\x01\x02 no property list");
    cattest::writeText(user, "<?xml version=\"1.0\"?><plist><dict><key>logLevel</key>");
    EXPECT_EQ(TPAuthoringLogLevelFromPreferences(), 0);
    // The local file is still unreadable, so it is the user's value that gets looked at, and a
    // string is not taken as a number.
    cattest::writePlist(user, dictValue({ { String("logLevel"), String("high") } }));
    EXPECT_EQ(TPAuthoringLogLevelFromPreferences(), 0);
    // Both files are removed so that a later reading of the preferences does not find a level left
    // by this test.
    fs::remove(user);
    fs::remove(local);
}

// Two threads authoring two documents through one controller: the
// authoring lock lets one run at a time, so neither sees the other's option
// cache (made and checked per owner thread) or statistics.
TEST_F(AuthoringRun, RunsOnTwoThreadsAreSerialised)
{
    // This has to happen before the threads start, because it releases the shared managers that
    // the runs use.
    writeStyles();
    auto first = TPDocument::document();
    auto second = TPDocument::document();
    first->setVideoPaths({ String("/p/1.jpg"), String("/p/2.jpg"), String("/p/3.jpg") });
    second->setVideoPaths({ String("/p/4.jpg") });
    // Each thread writes only its own element, and both are read after the joins, so the array
    // needs no lock.
    uint64_t seeds[2] = {};
    // Each thread makes five runs, which gives the two many chances to meet at the lock. The
    // expectations stay on the main thread.
    auto author = [&](TPDocument& document, uint64_t* seed, int seedValue) {
        for (int i = 0; i < 5; ++i)
            *seed = authoring_.authorDocument(document,
                options({ { Value(kTPAuthoringStyleID), Value("Classic") },
                    { Value(kTPAuthoringSeed), Value(seedValue) } }));
    };
    // std::thread copies its arguments, and std::ref is what passes the document itself to the
    // reference parameter.
    std::thread a(author, std::ref(*first), &seeds[0], 11);
    std::thread b(author, std::ref(*second), &seeds[1], 12);
    a.join();
    b.join();
    // The different seeds show a mix-up: a run that read the other thread's options would give
    // back 12 here instead of 11.
    EXPECT_EQ(seeds[0], 11u);
    EXPECT_EQ(seeds[1], 12u);
    EXPECT_FALSE(U::hasCache());
    first->close();
    second->close();
}

} // namespace
