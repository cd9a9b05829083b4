// The effect choice of a layer: the budget and the outro, the single-entry
// and default lists, pinned entries, the drop-zone fit with its flips, the
// title effect, the weights and constraints of the weighter's items, the
// whole-duration drop-zone test with its scripts, the draws each step takes
// and effect-library content of the wrong kind.
#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace {

using namespace authtest;
using cattest::array;
using cattest::dictValue;

constexpr const char* kSlide = "JustASlide/Default";

Value list(std::initializer_list<Value> values) { return array(values); }

/// An effect-list entry.
Value entry(const char* preset, Value likelihood = Value(1),
    std::initializer_list<std::pair<Value, Value>> more = {})
{
    auto dictionary = fnd::Dictionary::createMutable(
        { { Value("presetID"), Value(preset) }, { Value("likelihood"), likelihood } });
    for (const auto& [key, value] : more)
        dictionary->setObject(value, key);
    return Value(dictionary);
}

/// An effect description with `zones` drop zones of the given ratios (0: no ratio).
Value effect(
    const std::vector<double>& zones, std::initializer_list<std::pair<Value, Value>> more = {})
{
    auto inputs = fnd::Array::createMutable();
    auto ratios = fnd::Dictionary::createMutable();
    for (size_t i = 0; i < zones.size(); ++i) {
        inputs->addObject(dictValue({}));
        if (zones[i] != 0)
            ratios->setObject(Value(zones[i]), Value("image" + std::to_string(i)));
    }
    auto description
        = fnd::Dictionary::createMutable({ { Value("imageInputInfo"), Value(inputs) } });
    if (ratios->count())
        description->setObject(Value(ratios), Value("imageAspectRatios"));
    for (const auto& [key, value] : more)
        description->setObject(value, key);
    return Value(description);
}

/// The list as text: arrays as "[a+b]".
std::vector<std::string> texts(const fnd::Array& effects)
{
    std::vector<std::string> out;
    for (const Value& element : effects) {
        if (const auto pair = element.asArray()) {
            std::string joined = "[";
            for (const Value& part : *pair)
                joined += (joined.size() > 1 ? "+" : "") + part.stringValue().str();
            out.push_back(joined + "]");
        } else {
            out.push_back(element.stringValue().str());
        }
    }
    return out;
}

std::vector<std::string> repeated(size_t n, const std::string& text)
{
    return std::vector<std::string>(n, text);
}

class EffectChoice : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        writeEffects(true);
    }

    /// The test library's effects; square zones fit any image.
    void writeEffects(bool withSlide)
    {
        auto all = fnd::Dictionary::createMutable({
            { Value("One"), effect({ 1.0 }) },
            { Value("OneB"), effect({ 1.0 }) },
            { Value("Two"), effect({ 1.0, 1.0 }) },
            { Value("Three"), effect({ 1.0, 1.0, 1.0 }) },
            { Value("Four"), effect({ 1.0, 1.0, 1.0, 1.0 }) },
            { Value("Outro2"), effect({ 1.0, 1.0 }) },
            { Value("Triple"), effect({ 1.5, 1.5, 1.5 }) },
            { Value("Tall3"), effect({ 0.75, 0.75, 0.75 }) },
            { Value("Lpp"), effect({ 1.5, 0.75, 0.75 }) },
            { Value("Mixed"), effect({ 0.95, 1.0, 1.075, 3.0 }) },
            { Value("Long"),
                effect({ 1.5, 1.5 },
                    { { Value("imageAspectRatios"),
                        dictValue({ { Value("image0"), 1.5 }, { Value("image1"), 1.5 },
                            { Value("image2"), 1.5 }, { Value("image01"), 0.5 },
                            { Value("extra"), 0.5 } }) } }) },
            { Value("TitleOne"), effect({ 1.0 }) },
            { Value("Text"), dictValue({ { Value("numberOfTexts"), 1 } }) },
            { Value("Text2"), dictValue({ { Value("numberOfTexts"), 2 } }) },
            { Value("Any"), dictValue({ { Value("numberOfImages"), -1 } }) },
            { Value("Broken"),
                dictValue({ { Value("imageInputInfo"), 12 },
                    { Value("imageAspectRatios"), array({ 1.5 }) },
                    { Value("phaseInDuration"), Value("soon") } }) },
        });
        if (withSlide)
            all->setObject(effect({ 0 }), Value("JustASlide"));
        cattest::writePlist(user_ / "EffectDescriptions.plist", Value(all));
        for (const auto& item : *all)
            cattest::writeText(
                user_ / "Effects" / (item.key.stringValue().str() + ".qtz"), "composition");
        TPEffectManager::releaseSharedManager();
    }

    /// `count` landscape photographs /p/0.jpg ... (or the given ones).
    std::vector<String> photos(size_t count)
    {
        std::vector<Photo> given;
        for (size_t i = 0; i < count; ++i)
            given.push_back({ "/p/" + std::to_string(i) + ".jpg", "" });
        give(given);
        std::vector<String> paths;
        for (const Photo& photo : given)
            paths.push_back(String(photo.path));
        return paths;
    }

    /// Options without a title effect unless asked for, with `more`.
    fnd::Ref<fnd::Dictionary> options(std::initializer_list<std::pair<Value, Value>> more)
    {
        auto dictionary = fnd::Dictionary::createMutable(
            { { Value(kTPAuthoringUseTitleEffect), Value(false) } });
        for (const auto& [key, value] : more)
            dictionary->setObject(value, key);
        return dictionary;
    }

    std::vector<std::string> choose(
        const std::vector<String>& paths, const fnd::Ref<fnd::Dictionary>& o)
    {
        auto effects = authoring_.effectsForImages(paths, o.get());
        EXPECT_TRUE(effects);
        return effects ? texts(*effects) : std::vector<std::string> {};
    }

    /// The number of images the listed presets take (arrays: all their effects).
    int64_t imagesTaken(const std::vector<std::string>& effects)
    {
        auto catalogue = TPEffectManager::sharedManager();
        int64_t total = 0;
        for (std::string text : effects) {
            if (text.front() == '[') {
                text = text.substr(1, text.size() - 2);
                for (size_t plus; (plus = text.find('+')) != std::string::npos;
                     text.erase(0, plus + 1))
                    total += int64_t(
                        catalogue->numOfImagesForEffectPresetID(String(text.substr(0, plus))));
            }
            total += int64_t(catalogue->numOfImagesForEffectPresetID(String(text)));
        }
        return total;
    }

    /// Whether the run generator took exactly `draws` numbers since it was seeded with `seed`.
    void expectDraws(uint32_t seed, int draws)
    {
        TPRunRandom twin(seed);
        for (int i = 0; i < draws; ++i)
            twin.nextDraw();
        EXPECT_EQ(authoring_.runGenerator().nextDraw(), twin.nextDraw()) << draws << " draws";
    }

    bool flag(const String& path, const char* key)
    {
        auto record = authoring_.roiInformationForPath(path);
        return record && record->objectForKey(Value(key)).boolValue();
    }
};

// The budget leaves the outro its images; a single entry repeats, the
// default list shows every image alone; none of this draws.
TEST_F(EffectChoice, BudgetOutroSingleEntryAndDefaultList)
{
    const Value outro(kTPAuthoringOutroEffectID);
    const Value effects(kTPAuthoringEffectList);
    auto outroLast = repeated(10, "One");
    outroLast.push_back("Outro2");
    const struct {
        const char* label;
        size_t images;
        fnd::Ref<fnd::Dictionary> options;
        std::vector<std::string> expected;
    } cases[] = {
        { "12 images, a 2-image outro", 12,
            options({ { effects, list({ entry("One") }) }, { outro, Value("Outro2") } }),
            outroLast },
        { "2 images, the outro dropped", 2,
            options({ { effects, list({ entry("One") }) }, { outro, Value("Outro2") } }),
            { "One", "One" } },
        { "a 3-image preset over 7 images", 7, options({ { effects, list({ entry("Three") }) } }),
            { "Three", "Three", kSlide } },
        { "no entries", 3, options({}), repeated(3, kSlide) },
        { "no entries, a 0-image outro", 2, options({ { outro, Value("FadeOut") } }),
            { kSlide, kSlide, "FadeOut" } },
        { "FadeNone is no outro", 2, options({ { outro, Value("FadeNone") } }),
            { kSlide, kSlide } },
        { "no images on the layer", 4,
            options({ { effects, list({ entry("One"), entry("Two") }) },
                { outro, Value("FadeOut") }, { Value(kTPAuthoringLayerHasImages), Value(false) } }),
            { "FadeOut" } },
        { "one text effect on a layer with images", 3,
            options({ { effects, list({ entry("Text") }) } }), { "Text" } },
        // An effect of any number of images takes the whole budget at once.
        { "any number of images alone", 7, options({ { effects, list({ entry("Any") }) } }), { "Any" } },
        { "any number of images before the outro", 7,
            options({ { effects, list({ entry("Any") }) }, { outro, Value("Outro2") } }), { "Any", "Outro2" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        authoring_.setSeed(9);
        EXPECT_EQ(choose(photos(c.images), c.options), c.expected);
        expectDraws(9, 0);
    }
}

TEST_F(EffectChoice, WeightsAreTheLikelihoodsTimesAThousandRounded)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto entries = fnd::Array::create(
        { entry("One", Value(0.5)), entry("Two", Value(1.0 / 3)), entry("Three", Value(2)),
            entry("One", Value(nan)), entry("One", Value(-1)), entry("One", Value("3")),
            dictValue({ { Value("presetID"), Value("One") } }), entry("One", Value(1e12)),
            Value("One"), Value(5), dictValue({ { Value("presetID"), Value(7) } }),
            dictValue({ { Value("likelihood"), Value(1) } }) });
    TPWeighter weighter(&authoring_.runGenerator());
    authoring_.populateWeighterWithEffects(weighter, *entries);
    EXPECT_EQ(weighter.allWeights(),
        (std::vector<int64_t> { 500, 333, 2000, 0, 0, 0, 0, std::numeric_limits<int32_t>::max() }));

    // A style's plain list is 1/n each: every preset weighs alike, and is drawn.
    writeStyle("Plain", {}, list({ Value("One"), Value("Two"), Value("Three") }));
    auto o = fnd::Dictionary::create({ { Value(kTPAuthoringStyleID), Value("Plain") } });
    authoring_.populateWeighterWithEffects(
        weighter, *TPAuthoringUtilities::effectListFromOptions(o.get()));
    EXPECT_EQ(weighter.allWeights(), (std::vector<int64_t> { 333, 333, 333 }));
    std::map<size_t, int> drawn;
    for (int i = 0; i < 300; ++i)
        ++drawn[weighter.getRandomIndex()];
    EXPECT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn.count(fnd::kNotFound), 0u);
}

// The constraint record: shape classes of the drop zones (the entry's own
// ratios first), zones the ratios leave out counted square, and lists of
// the wrong shape or type.
TEST_F(EffectChoice, ConstraintRecordsCountTheDropZoneShapes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value ratios("aspectRatios");
    const struct {
        const char* label;
        Value entry;
        int64_t images, portrait, square, landscape, wide;
    } cases[] = {
        { "the class bounds", entry("Mixed"), 4, 1, 1, 1, 1 },
        { "the entry's ratios",
            entry("Mixed", Value(1), { { ratios, array({ 0.5, 0.5, Value("x"), nan }) } }), 4, 2, 2,
            0, 0 },
        { "more ratios than zones",
            entry("Mixed", Value(1), { { ratios, array({ 0.5, 0.5, 0.5, 0.5, 0.5, 0.5 }) } }), 4, 4,
            0, 0, 0 },
        { "ratios that are no list", entry("Mixed", Value(1), { { ratios, Value("wide") } }), 4, 1,
            1, 1, 1 },
        { "catalogue keys past the zones", entry("Long"), 2, 0, 0, 2, 0 },
        { "a zone without a ratio", entry(kSlide), 1, 0, 1, 0, 0 },
        { "an unknown preset", entry("Nope/Default"), 0, 0, 0, 0, 0 },
        { "a description of the wrong types", entry("Broken"), 0, 0, 0, 0, 0 },
    };
    TPWeighter weighter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        authoring_.populateWeighterWithEffects(weighter, *fnd::Array::create({ c.entry }));
        ASSERT_EQ(weighter.count(), 1u);
        const auto& record = *weighter.allConstraints()[0];
        const auto get
            = [&](const char* key) { return record.objectForKey(Value(key)).integerValue(); };
        EXPECT_EQ(get("numOfImages"), c.images);
        EXPECT_EQ(get("portrait"), c.portrait);
        EXPECT_EQ(get("square"), c.square);
        EXPECT_EQ(get("landscape"), c.landscape);
        EXPECT_EQ(get("wideLandscape"), c.wide);
        EXPECT_EQ(get("movieCount"), c.images); // no show-time scripts
    }
}

// Show-time scripts: the header's durations, the answers read as a size,
// scripts that fail, run past the runner's time limit or are no text, and
// an attribute that looks like code.
TEST_F(EffectChoice, WholeDurationDropZonesFromTheirShowTimeScripts)
{
    const Value scripts[] = {
        Value(), // no script
        "(phaseInDuration == 0.5 && mainDuration == 2 && phaseOutDuration == 0.25 && "
        "fullDuration == 2.75) ? '0, -1' : '1, 1'",
        "fullDuration + 1 + ', 0'",
        "mainDuration + ', 0'",
        "'1, 2'",
        "throw 1",
        // With the attribute spliced in as code this would never end.
        "title == '\"; while(1);' ? '1, 2' : '0, -1'",
        "while (1);",
        Value(5),
    };
    const bool expected[] = { true, true, true, false, false, true, false, true, true };
    auto inputs = fnd::Array::createMutable();
    for (const Value& script : scripts)
        inputs->addObject(
            script ? dictValue({ { Value("showTimeScript"), script } }) : dictValue({}));
    auto timed = fnd::Dictionary::createMutable(
        { { Value("imageInputInfo"), Value(inputs) }, { Value("phaseInDuration"), 0.5 },
            { Value("mainDuration"), 2 }, { Value("phaseOutDuration"), 0.25 },
            { Value("presets"),
                dictValue({ { Value("Default"),
                    dictValue({ { Value("title"), Value("\"; while(1);") } }) } }) } });
    auto all = fnd::plist::readFile((user_ / "EffectDescriptions.plist").string()).asDictionary();
    auto updated = fnd::dynamicRefCast<fnd::Dictionary>(all->mutableCopy());
    updated->setObject(Value(timed), Value("Timed"));
    cattest::writePlist(user_ / "EffectDescriptions.plist", Value(updated));
    cattest::writeText(user_ / "Effects" / "Timed.qtz", "composition");
    TPEffectManager::releaseSharedManager();

    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(authoring_.determineIfSlideDisplayesForTheWholeDurationForEffect(
                      String("Timed"), String("Default"), int64_t(i)),
            expected[i]);
    }
    EXPECT_TRUE(authoring_.determineIfSlideDisplayesForTheWholeDurationForEffect(
        String("Timed"), String("Default"), -1));
    EXPECT_TRUE(authoring_.determineIfSlideDisplayesForTheWholeDurationForEffect(
        String("Timed"), String("Default"), 99));

    TPWeighter weighter;
    authoring_.populateWeighterWithEffects(
        weighter, *fnd::Array::create({ entry("Timed/Default") }));
    ASSERT_EQ(weighter.count(), 1u);
    EXPECT_EQ(weighter.allConstraints()[0]->objectForKey(Value("movieCount")).integerValue(), 6);
}

// Three switchable images (the middle one a landscape, which a flip leaves
// as it is): eight tries at most; try 5 counts images 0 and 2 as landscapes.
TEST_F(EffectChoice, TriesFlipSwitchableImagesAndMarkTheFlippedOnes)
{
    const fnd::Rect face = fnd::makeRect(0.4, 0.4, 0.2, 0.2);
    give({ { "/p/a.jpg", "", {}, {}, {}, {}, fnd::Size { 3000, 4000 }, { face } },
        { "/p/b.jpg", "", {}, {}, {}, {}, fnd::Size { 4000, 3000 }, { face } },
        { "/p/c.jpg", "", {}, {}, {}, {}, fnd::Size { 3000, 4000 }, { face } } });
    const std::vector<String> paths { String("/p/a.jpg"), String("/p/b.jpg"), String("/p/c.jpg") };
    auto o = options({ { Value(kTPAuthoringUseROIAspectRatio), Value(true) },
        { Value(kTPAuthoringEffectList), list({ entry("Triple"), entry("Four") }) } });
    authoring_.cacheROIInformationForImages(paths, o.get());
    for (const auto& path : paths)
        ASSERT_TRUE(flag(path, "canSwitch"));

    TPWeighter weighter(&authoring_.runGenerator());
    int64_t tries = -1;
    authoring_.populateWeighterWithEffects(weighter, *fnd::Array::create({ entry("Tall3") }));
    EXPECT_FALSE(authoring_.findEffectIDInWeighter(weighter, paths, 0, 3, &tries));
    EXPECT_EQ(tries, 8);
    authoring_.populateWeighterWithEffects(weighter, *fnd::Array::create({ entry("Triple") }));
    EXPECT_EQ(authoring_.findEffectIDInWeighter(weighter, paths, 0, 3, &tries), String("Triple"));
    EXPECT_EQ(tries, 5);
    // The first try that fits wins: the images as they are fit Lpp.
    authoring_.populateWeighterWithEffects(
        weighter, *fnd::Array::create({ entry("Triple"), entry("Lpp") }));
    EXPECT_EQ(authoring_.findEffectIDInWeighter(weighter, paths, 0, 3, &tries), String("Lpp"));
    EXPECT_EQ(tries, 0);
    // Ranges past either end hold only the images that exist.
    EXPECT_FALSE(authoring_.findEffectIDInWeighter(weighter, paths, -2, 4, &tries));
    EXPECT_EQ(tries, 4);
    EXPECT_FALSE(authoring_.findEffectIDInWeighter(weighter, paths, 5, INT64_MAX, &tries));
    EXPECT_EQ(tries, 1);

    // In the choice: one draw picks the count, one the preset that fits.
    authoring_.setSeed(3);
    EXPECT_EQ(choose(paths, o), std::vector<std::string> { "Triple" });
    expectDraws(3, 2);
    EXPECT_TRUE(flag(paths[0], "wasFlipped"));
    EXPECT_FALSE(flag(paths[1], "wasFlipped"));
    EXPECT_TRUE(flag(paths[2], "wasFlipped"));
}

// The fit asks each distinct count once; against the tries one by one, as
// many as 2^k, it gives the same preset, the same try and the same draws.
TEST_F(EffectChoice, TheFitAgreesWithTryingEveryFlip)
{
    const auto paths = photos(6);
    authoring_.cacheROIInformationForImages(paths, nullptr);
    std::mt19937 random(17);
    const auto coin = [&](int percent) { return int(random() % 100) < percent; };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        for (const auto& path : paths) {
            auto record = authoring_.roiInformationForPath(path);
            record->setObject(Value(coin(60)), Value("canSwitch"));
            record->setObject(Value(coin(20)), Value("fullOfFaces"));
            record->setObject(Value(coin(20)), Value("isMovie"));
            record->setObject(Value(coin(70)), Value("fitsInExtraWide"));
            record->setObject(Value(coin(50) ? 0.75f : 1.5f), Value("aspectRatio"));
            record->setObject(Value(coin(50) ? 0.75f : 1.5f), Value("imageAspectRatio"));
        }
        const uint32_t seed = uint32_t(random());
        TPRunRandom run(seed), twin(seed);
        TPWeighter weighter(&run), reference(&twin);
        for (int i = 0, items = 1 + int(random() % 6); i < items; ++i) {
            const int64_t zones[4] = { int64_t(random() % 3), int64_t(random() % 3),
                int64_t(random() % 2), int64_t(random() % 2) };
            auto constraints = fnd::Dictionary::create(
                { { Value("landscape"), zones[0] }, { Value("portrait"), zones[1] },
                    { Value("square"), zones[2] }, { Value("wideLandscape"), zones[3] },
                    { Value("movieCount"), int64_t(random() % 3) },
                    { Value("numOfImages"), zones[0] + zones[1] + zones[2] + zones[3] } });
            const int64_t weight = coin(20) ? 0 : int64_t(random() % 5);
            weighter.addItem(Value("P" + std::to_string(i)), weight, constraints);
            reference.addItem(Value("P" + std::to_string(i)), weight, constraints);
        }
        if (coin(40)) {
            weighter.ignoreIndices(fnd::IndexSet(size_t(0)));
            reference.ignoreIndices(fnd::IndexSet(size_t(0)));
        }
        const int64_t start = int64_t(random() % 3), count = int64_t(random() % 5);

        // The tries one by one.
        std::optional<String> expected;
        int64_t switchable = 0;
        for (int64_t i = start; i < std::min<int64_t>(start + count, 6); ++i)
            switchable += flag(paths[size_t(i)], "canSwitch");
        const auto tries = int64_t(std::pow(2.0f, float(switchable)));
        int64_t succeeded = tries;
        for (int64_t t = 0; t < tries && !expected; ++t) {
            int64_t fl = 0, fp = 0, il = 0, ip = 0, mv = 0, xw = 0, m = 0;
            for (int64_t i = start; i < std::min<int64_t>(start + count, 6); ++i) {
                const auto record = authoring_.roiInformationForPath(paths[size_t(i)]);
                const auto get = [&](const char* key) { return record->objectForKey(Value(key)); };
                const bool flipped = get("canSwitch").boolValue() && ((t >> m++) & 1);
                const bool landscape = get("fullOfFaces").boolValue()
                    ? get("imageAspectRatio").floatValue() > 1
                    : get("aspectRatio").floatValue() > 1 || flipped;
                (landscape ? fl : fp) += 1;
                (get("imageAspectRatio").floatValue() > 1 ? il : ip) += 1;
                mv += get("isMovie").boolValue();
                xw += get("fitsInExtraWide").boolValue();
            }
            const Value item
                = reference.getRandomItemMeetingNumberOfFaceLandscapes(fl, fp, il, ip, mv, xw);
            if (!item.isNil()) {
                expected = item.asString();
                succeeded = t;
            }
        }
        int64_t found = -1;
        EXPECT_EQ(
            authoring_.findEffectIDInWeighter(weighter, paths, start, count, &found), expected);
        EXPECT_EQ(found, succeeded);
        EXPECT_EQ(run.nextDraw(), twin.nextDraw());
    }
}

// Pinned entries go first, each at its "order" in the pinned list or after
// it; one that does not fit the images left is passed over.
TEST_F(EffectChoice, PinnedEntriesComeFirstAndOnlyWhenTheyFit)
{
    const Value order("order");
    authoring_.setSeed(5);
    EXPECT_EQ(choose(photos(6),
                  options({ { Value(kTPAuthoringEffectList),
                      list({ entry("One", Value(1), { { order, Value(0) } }),
                          entry("Two", Value(1), { { order, Value(0) } }),
                          entry("Three", Value(1), { { order, Value(5) } }), entry("Four") }) } })),
        (std::vector<std::string> { "Two", "One", "Three" }));
    expectDraws(5, 3); // one for each pinned entry placed

    // 6 images less a 2-image outro: Three fits, Two then does not (though
    // the images it would take exist); the choice fills the last image.
    EXPECT_EQ(
        choose(photos(6),
            options({ { Value(kTPAuthoringEffectList),
                          list({ entry("Three", Value(1), { { order, Value(0) } }),
                              entry("Two", Value(1), { { order, Value(-1) } }), entry("One") }) },
                { Value(kTPAuthoringOutroEffectID), Value("Outro2") } })),
        (std::vector<std::string> { "Three", "One", "Outro2" }));
    // A negative order appends.
    EXPECT_EQ(choose(photos(3),
                  options({ { Value(kTPAuthoringEffectList),
                      list({ entry("Two", Value(1), { { order, Value(-1) } }),
                          entry("One", Value(1), { { order, Value(0) } }), entry("Four") }) } })),
        (std::vector<std::string> { "One", "Two" }));
}

// Presets of no images take no part in the choices; when nothing can take
// an image the choosing ends.
TEST_F(EffectChoice, ZeroImagePresetsAreLeftOutOfTheChoices)
{
    const Value effects(kTPAuthoringEffectList);
    EXPECT_EQ(choose(photos(3), options({ { effects, list({ entry("Text"), entry("Text2") }) } })),
        repeated(3, kSlide));
    EXPECT_EQ(choose(photos(3), options({ { effects, list({ entry("Text"), entry("One") }) } })),
        repeated(3, "One"));
    // An effect of any number of images is no zero-image preset: it stays a choice.
    EXPECT_EQ(choose(photos(3), options({ { effects, list({ entry("Text"), entry("Any") }) } })),
        repeated(3, "Any"));
    writeEffects(false); // no filler in the catalogue: it would take no image
    EXPECT_EQ(choose(photos(3), options({ { effects, list({ entry("Text"), entry("Text2") }) } })),
        std::vector<std::string> {});
    EXPECT_EQ(choose(photos(3),
                  options({ { effects, list({ entry("Text"), entry("Nope") }) },
                      { Value(kTPAuthoringOutroEffectID), Value("FadeOut") } })),
        std::vector<std::string> { "FadeOut" });
}

TEST_F(EffectChoice, NoPresetTwiceInARowUnlessRepeatsAreAllowed)
{
    const auto paths = photos(8);
    const Value effects(kTPAuthoringEffectList);
    authoring_.setSeed(11);
    const auto alternating
        = choose(paths, options({ { effects, list({ entry("One"), entry("OneB") }) } }));
    ASSERT_EQ(alternating.size(), 8u);
    for (size_t i = 1; i < alternating.size(); ++i)
        EXPECT_NE(alternating[i], alternating[i - 1]) << i;

    // Repeats allowed: the initially ignored preset, or the last pinned one,
    // stays out for the whole layer.
    const std::pair<Value, Value> repeats { Value(kTPAuthoringCanRepeatPresets), Value(true) };
    EXPECT_EQ(choose(paths,
                  options({ { effects, list({ entry("One"), entry("OneB") }) }, repeats,
                      { Value(kTPAuthoringInitiallyIgnoreEffect), Value("One") } })),
        repeated(8, "OneB"));
    auto pinnedFirst = repeated(8, "OneB");
    pinnedFirst[0] = "One";
    EXPECT_EQ(choose(paths,
                  options({ { effects,
                                list({ entry("One", Value(1), { { Value("order"), Value(0) } }),
                                    entry("OneB") }) },
                      repeats })),
        pinnedFirst);
}

// A title layout of the style heads its layer when its images fit the budget.
TEST_F(EffectChoice, TheTitleHeadsTheLayerWhenItFits)
{
    writeStyle("Titled",
        { { Value("titleEffects"),
            list({ dictValue({ { Value("presetID"), Value("TitleOne") }, { Value("likelihood"), 1 },
                { Value("backgroundEffect"), Value("One") },
                { Value("layer"), Value("main") } }) }) } });
    const auto titled = [&](std::initializer_list<std::pair<Value, Value>> more) {
        auto o = options(more);
        o->setObject(Value("Titled"), Value(kTPAuthoringStyleID));
        o->setObject(Value(true), Value(kTPAuthoringUseTitleEffect));
        return o;
    };
    const Value effects(kTPAuthoringEffectList);
    // Background and title take 2 images: more than a 1-image layer has.
    EXPECT_EQ(choose(photos(1), titled({ { effects, list({ entry("Two") }) } })),
        std::vector<std::string> { kSlide });
    EXPECT_EQ(choose(photos(3), titled({ { effects, list({ entry("One") }) } })),
        (std::vector<std::string> { "[One+TitleOne]", "One" }));
    // Another layer gets no title; a layer without images the title and the outro.
    EXPECT_EQ(choose(photos(2),
                  titled({ { effects, list({ entry("One") }) },
                      { Value(kTPAuthoringLayerIndex), Value(1) } })),
        (std::vector<std::string> { "One", "One" }));
    EXPECT_EQ(choose(photos(2),
                  titled({ { effects, list({ entry("One"), entry("Two") }) },
                      { Value(kTPAuthoringLayerHasImages), Value(false) },
                      { Value(kTPAuthoringOutroEffectID), Value("FadeOut") } })),
        (std::vector<std::string> { "[One+TitleOne]", "FadeOut" }));
}

// A style with a title layout for each of two layers: a title goes only to
// the layer its own layout names, and a layout the images do not choose is
// drawn from the run generator, so that a seed repeats the list.
TEST_F(EffectChoice, ATitleGoesToItsOwnLayerAndASeedRepeatsIt)
{
    auto layer = [](int zIndex, bool hasImages) {
        return dictValue({ { Value("zIndex"), zIndex }, { Value("hasImages"), hasImages } });
    };
    auto layout = [](const char* preset, const char* onLayer) {
        return dictValue({ { Value("presetID"), Value(preset) }, { Value("likelihood"), 1 },
            { Value("layer"), Value(onLayer) } });
    };
    cattest::writeBundle(user_, TCEffectLibrary::kStyles, "TwoTitles",
        dictValue({ { Value("layout"),
                        dictValue({ { Value("main"), layer(0, true) },
                            { Value("title"), layer(1, false) } }) },
            { Value("titleEffects"),
                list({ layout("TitleOne", "title"), layout("Text", "main") }) } }),
        Value(), "1.0");
    TPStyleManager::releaseSharedManager();
    const auto titled = [&](std::initializer_list<std::pair<Value, Value>> more) {
        auto o = options(more);
        o->setObject(Value("TwoTitles"), Value(kTPAuthoringStyleID));
        o->setObject(Value(true), Value(kTPAuthoringUseTitleEffect));
        return o;
    };
    const Value effects(kTPAuthoringEffectList);
    const auto onMain = titled({ { effects, list({ entry("One") }) } });
    const auto onTitle = titled({ { effects, list({ entry("One"), entry("Two") }) },
        { Value(kTPAuthoringLayerIndex), Value(1) },
        { Value(kTPAuthoringLayerHasImages), Value(false) } });
    std::set<std::vector<std::string>> titleLayerLists;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        // The images choose TitleOne's layout, which belongs to the other layer.
        authoring_.setSeed(seed);
        EXPECT_EQ(choose(photos(3), onMain), repeated(3, "One"));
        // No images: one draw picks a layout; only TitleOne's is this layer's.
        authoring_.setSeed(seed);
        const auto first = choose(photos(2), onTitle);
        expectDraws(seed, 1);
        authoring_.setSeed(seed);
        EXPECT_EQ(choose(photos(2), onTitle), first);
        titleLayerLists.insert(first);
    }
    EXPECT_EQ(titleLayerLists,
        (std::set<std::vector<std::string>> { {}, std::vector<std::string> { "TitleOne" } }));
}

// The count of the best cluster that begins at an image.
TEST_F(EffectChoice, ClusterSizedCounts)
{
    give({ { "/p/a.jpg", "2009-05-21 14:51" }, { "/p/b.jpg", "2009-05-21 14:51" },
        { "/p/c.jpg", "2011-01-01 10:00" } });
    const std::vector<String> paths { String("/p/a.jpg"), String("/p/b.jpg"), String("/p/c.jpg") };
    authoring_.setupClustersWithPaths(paths, nullptr);
    auto clusters = TPClusterController::sharedController();
    const auto minute = clusters->minuteOfYearClusterForAssetAtPath(paths[0]);
    ASSERT_TRUE(minute);
    authoring_.findUsableClustersForUserDefinedSlideOrderPresentation(
        paths, { { paths[0], { minute } } });

    TPWeighter weighter(&authoring_.runGenerator());
    authoring_.populateWeighterWithEffects(
        weighter, *fnd::Array::create({ entry("One"), entry("Two"), entry("Three") }));
    int64_t used = -1;
    EXPECT_EQ(authoring_.bestCountFromClusterForEffectWithImages(paths, 0, weighter, &used), 2u);
    EXPECT_EQ(used, 1);
    used = -1;
    EXPECT_EQ(authoring_.bestCountFromClusterForEffectWithImages(paths, 1, weighter, &used),
        fnd::kNotFound);
    EXPECT_EQ(authoring_.bestCountFromClusterForEffectWithImages(paths, 7, weighter, &used),
        fnd::kNotFound);
    EXPECT_EQ(authoring_.bestCountFromClusterForEffectWithImages(paths, -1, weighter, &used),
        fnd::kNotFound);
    EXPECT_EQ(used, -1);

    // In the choice: three pairs taken a minute apart on three days, each
    // pair a cluster shown by one preset (repeats allowed, so no pair goes
    // to another preset for the rule against repeats), unless it reaches
    // into the outro's images.
    authoring_.cleanupClusters();
    give({ { "/q/a.jpg", "2012-03-01 09:00" }, { "/q/b.jpg", "2012-03-01 09:00" },
        { "/q/c.jpg", "2012-03-05 12:30" }, { "/q/d.jpg", "2012-03-05 12:30" },
        { "/q/e.jpg", "2012-03-09 18:45" }, { "/q/f.jpg", "2012-03-09 18:45" } });
    const auto pairs
        = strings({ "/q/a.jpg", "/q/b.jpg", "/q/c.jpg", "/q/d.jpg", "/q/e.jpg", "/q/f.jpg" });
    auto o = options({ { Value(kTPAuthoringUseClustering), Value(false) },
        { Value(kTPAuthoringImageOrderingMode), Value(0) },
        { Value(kTPAuthoringCanRepeatPresets), Value(true) },
        { Value(kTPAuthoringEffectList), list({ entry("One"), entry("Two") }) } });
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        authoring_.setupClustersWithPaths(pairs, o.get());
        authoring_.setSeed(seed);
        EXPECT_EQ(choose(pairs, o), repeated(3, "Two"));
        authoring_.setupClustersWithPaths(pairs, o.get());
        o->setObject(Value("One"), Value(kTPAuthoringOutroEffectID));
        EXPECT_EQ(choose(pairs, o), (std::vector<std::string> { "Two", "Two", "One", "One" }));
        o->removeObjectForKey(Value(kTPAuthoringOutroEffectID));
    }
}

// Whatever the list, the effects take exactly the budget, the outro comes
// last, and one seed gives one list.
TEST_F(EffectChoice, EveryListTakesItsBudgetAndASeedRepeatsIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value order("order");
    const auto lists = {
        list({ entry("One", Value(0.2)), entry("Two", Value(0.3)), entry("Three", Value(0.5)),
            entry("Triple"), entry("Tall3"), entry("Mixed") }),
        list({ entry("Text"), entry("Three", Value(1), { { order, Value(0) } }),
            entry("Four", Value(1), { { order, Value(1) } }), entry("Two"),
            entry("Text2", Value(1), { { order, Value(2) } }) }),
        list({ Value("One"), Value(3), entry("Broken"), entry("Nope"),
            entry(
                "Two", Value(nan), { { order, Value(nan) }, { Value("aspectRatios"), Value(4) } }),
            entry("Three", Value(-2), { { order, Value("first") } }),
            entry("Four", Value(1e300)) }),
    };
    int listNumber = 0;
    for (const Value& effects : lists) {
        ++listNumber;
        for (size_t images : { 0, 1, 2, 5, 13 }) {
            for (uint32_t seed : { 1u, 42u }) {
                SCOPED_TRACE(testing::Message()
                    << "list " << listNumber << ", " << images << " images, seed " << seed);
                const auto paths = photos(images);
                auto o = options({ { Value(kTPAuthoringEffectList), effects },
                    { Value(kTPAuthoringOutroEffectID), Value("Outro2") } });
                authoring_.setSeed(seed);
                auto first = choose(paths, o);
                authoring_.setSeed(seed);
                EXPECT_EQ(choose(paths, o), first);
                const bool outro = images > 2;
                ASSERT_EQ(!first.empty() && first.back() == "Outro2", outro);
                if (outro)
                    first.pop_back();
                EXPECT_EQ(imagesTaken(first), outro ? int64_t(images) - 2 : int64_t(images));
            }
        }
    }
}

} // namespace
