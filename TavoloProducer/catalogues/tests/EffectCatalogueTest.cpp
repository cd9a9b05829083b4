// The effect catalogue: loading rules, effect facts, preset resolution,
// aspect ratios, size scripts and preset selection.

#include "TavoloProducer/catalogues/common/TPScriptEvaluator.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "testing/LogCapture.hpp"

#include <limits>

namespace {

using namespace cattest;

// Adds the other way a root holds effects: an entry in its EffectDescriptions.plist with a
// composition file in its Effects folder, beside the bundles of the base fixture.
class EffectCatalogue : public CatalogueLibrary {
protected:
    // Reads the root's list, sets one entry and writes the whole list back, so repeated calls add
    // up and a repeated ID replaces its entry.
    void writeListEffect(const fs::path& root, const std::string& id, const Value& description,
        bool composition = true)
    {
        // Before the first call for a root there is no list file, and the null result leads to a
        // new dictionary.
        auto list
            = fnd::plist::readFile((root / "EffectDescriptions.plist").string()).asDictionary();
        auto all = list ? fnd::dynamicRefCast<Dictionary>(list->mutableCopy())
                        : Dictionary::createMutable();
        all->setObject(description, String(id));
        writePlist(root / "EffectDescriptions.plist", Value(fnd::Ref<fnd::Object>(all)));
        // Passing false leaves an entry without its .qtz file, which the loader is expected to
        // drop.
        if (composition)
            writeText(root / "Effects" / (id + ".qtz"), "composition");
    }
};

TEST_F(EffectCatalogue, LaterRootWinsAndBundleBeatsListEntryOfItsRoot)
{
    // The same ID goes into both roots. roots() names the machine-wide root second, so its entry
    // is the one that must win.
    writeListEffect(
        user_, "Both", dictValue({ { String("localizedEffectName"), String("user") } }));
    writeListEffect(
        local_, "Both", dictValue({ { String("localizedEffectName"), String("machine") } }));
    // This ID gets a list entry and a bundle in the same root, with different names to show which
    // one was taken.
    writeListEffect(
        user_, "Twice", dictValue({ { String("localizedEffectName"), String("list") } }));
    writeBundle(user_, TCEffectLibrary::kEffects, "Twice",
        dictValue({ { String("localizedEffectName"), String("bundle") },
            { String("patchName"), String("Twice.qtz") } }),
        dictValue({}), "2.5");
    writeListEffect(user_, "NoComposition", dictValue({}), false);

    auto effects = TPEffectManager::create(roots());
    EXPECT_EQ(effects->localizedEffectNameForEffectID("Both").str(), "machine");
    EXPECT_EQ(effects->localizedEffectNameForEffectID("Twice").str(), "bundle");
    // The version comes from CFBundleVersion in the bundle's Info.plist, written from the last
    // argument above.
    EXPECT_EQ(effects->versionOfEffectID("Twice").stringValue().str(), "2.5");
    auto bundle = effects->descriptionForEffectID("Twice");
    // The loader adds full paths to the description. Neither Twice.qtz nor Icon.tiff is written by
    // this test, so these paths are built without the files being there.
    EXPECT_EQ(bundle->objectForKey(String("patchPath")).stringValue().str(),
        (user_ / "Effects/Twice.tvlEffect/Contents/Resources/Twice.qtz").string());
    // The resource path ends in a slash, unlike the two file paths.
    EXPECT_EQ(bundle->objectForKey(String("resourcePath")).stringValue().str(),
        (user_ / "Effects/Twice.tvlEffect/Contents/Resources/").string());
    EXPECT_EQ(effects->thumbnailForEffectID("Twice")->path().str(),
        (user_ / "Effects/Twice.tvlEffect/Contents/Resources/Icon.tiff").string());
    // An effect that was dropped has no description, and asking for its name gives back the ID
    // itself.
    EXPECT_EQ(effects->descriptionForEffectID("NoComposition"), nullptr);
    EXPECT_EQ(effects->localizedEffectNameForEffectID("NoComposition").str(), "NoComposition");
    // "Both" counts once although two roots hold it; with "Twice" that makes two.
    EXPECT_EQ(effects->effectIDsForCategoryID("all")->count(), 2u);
}

TEST_F(EffectCatalogue, DurationsAndPosterTimes)
{
    // A main duration of 0 counts as not given and becomes 3, while the two phase durations are
    // kept.
    writeListEffect(user_, "Zero",
        dictValue({ { String("mainDuration"), 0 }, { String("phaseInDuration"), 1.5 },
            { String("phaseOutDuration"), 0.5 } }));
    writeListEffect(user_, "Missing", dictValue({ { String("posterTime"), 7 } }));
    writeListEffect(user_, "NaN",
        dictValue({ { String("mainDuration"), std::numeric_limits<double>::quiet_NaN() } }));
    auto effects = TPEffectManager::create(userRoot());
    EXPECT_EQ(effects->defaultMainDurationForEffectID("Zero"), 3);
    // 1.5 in, 3 main and 0.5 out add up to 5. The preset part is ignored: the description has no
    // presets at all.
    EXPECT_EQ(effects->defaultFullDurationForEffectID("Zero/Preset"), 5);
    EXPECT_EQ(effects->defaultMainDurationForEffectID("Missing"), 3);
    EXPECT_EQ(effects->defaultMainDurationForEffectID("NaN"), 3);
    // With no posterTime given, the poster frame falls where the main part ends: 1.5 + 3 = 4.5.
    EXPECT_EQ(effects->defaultPosterFrameTimeForEffect("Zero"), 4.5);
    // A posterTime that is given is returned as it stands, even past the main duration of 3.
    EXPECT_EQ(effects->defaultPosterFrameTimeForEffectID("Missing", String()), 7);
    // An unknown effect gets the same 3 seconds rather than 0.
    EXPECT_EQ(effects->defaultFullDurationForEffectID("NotHeld"), 3);
}

TEST_F(EffectCatalogue, MissingPresetResolvesToDefaultOnceWithColoursAndDefaults)
{
    auto attributes = dictValue({
        { String("tint"),
            dictValue({ { String("type"), String("color") },
                { String("default"), String("0 0 1 1") } }) },
        { String("speed"),
            dictValue({ { String("type"), String("number") }, { String("default"), 2 } }) },
    });
    // The only preset sets tint and says nothing of speed, so the result has to draw on both the
    // preset and the attribute defaults.
    writeListEffect(user_, "Fx",
        dictValue({ { String("attributes"), attributes },
            { String("presets"),
                dictValue({ { String("Default"),
                    dictValue({ { String("tint"), String("1 0 0 1") } }) } }) } }));
    auto effects = TPEffectManager::create(userRoot());

    // An unknown preset name falls back to "Default": tint is red from the preset, speed is 2 from
    // its default.
    auto resolved = effects->attributesForEffectID("Fx", "NoSuchPreset");
    ASSERT_NE(resolved, nullptr);
    // Resolving adds this key; the written description doesn't contain it.
    EXPECT_TRUE(resolved->containsKey(String("processed")));
    // The colour text has become a Color object by now, so callers needn't parse it.
    auto red = resolved->objectForKey(String("tint")).as<appkit::Color>();
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->redComponent(), 1);
    EXPECT_EQ(red->greenComponent(), 0);
    EXPECT_EQ(red->blueComponent(), 0);
    EXPECT_EQ(red->alphaComponent(), 1);
    EXPECT_EQ(resolved->objectForKey(String("speed")).integerValue(), 2);
    // The unknown, the named and the empty preset all give the same object. It is shared, so a
    // change made through one of them would show in the others.
    EXPECT_EQ(effects->attributesForEffectID("Fx", "Default").get(), resolved.get());
    EXPECT_EQ(effects->attributesForEffectID("Fx", String()).get(), resolved.get());
    // The fallback is for presets only: an unknown effect gives null.
    EXPECT_EQ(effects->attributesForEffectID("NotHeld", String()), nullptr);
}

TEST_F(EffectCatalogue, MalformedColourTextIsLeftOutWithOneLineAndTheDefaultStands)
{
    auto attributes = dictValue({ { String("tint"),
        dictValue(
            { { String("type"), String("color") }, { String("default"), String("0 1 0 1") } }) } });
    // "1 0" has two components where a colour needs four. The default is green, so it can't be
    // mistaken for anything read from this text.
    writeListEffect(user_, "Fx",
        dictValue({ { String("attributes"), attributes },
            { String("presets"),
                dictValue(
                    { { String("P"), dictValue({ { String("tint"), String("1 0") } }) } }) } }));
    // Capturing starts before the manager is made, so lines from loading and from resolving both
    // count.
    lumtest::LogCapture log;
    // The manager is a temporary that ends with this statement; the returned reference keeps the
    // dictionary alive.
    auto resolved = TPEffectManager::create(userRoot())->attributesForEffectID("Fx", "P");
    EXPECT_EQ(log.count("colour text '1 0'"), 1u);
    auto green = resolved->objectForKey(String("tint")).as<appkit::Color>();
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(green->greenComponent(), 1);
}

TEST_F(EffectCatalogue, ImageCountsAspectRatiosAndSlideSettings)
{
    // The count comes from the three imageInputInfo entries, but only the first two images have a
    // ratio.
    writeListEffect(user_, "Three",
        dictValue(
            { { String("imageInputInfo"), array({ dictValue({}), dictValue({}), dictValue({}) }) },
                { String("imageAspectRatios"),
                    dictValue({ { String("image0"), 1.5 }, { String("image1"), 0.75 } }) } }));
    // Here the count is a plain number and the ratios sit in slideSettings, with none for the
    // middle slide.
    writeListEffect(user_, "Gaps",
        dictValue({ { String("numberOfImages"), 3 },
            { String("slideSettings"),
                array({ dictValue({ { String("aspectRatio"), 1.25 } }), dictValue({}),
                    dictValue({ { String("aspectRatio"), 2 } }) }) } }));
    auto effects = TPEffectManager::create(userRoot());
    EXPECT_EQ(effects->numOfImagesForEffectID("Three"), 3u);
    // The preset part doesn't matter for the count, even when no such preset exists.
    EXPECT_EQ(effects->numOfImagesForEffectID("Three/Any"), 3u);
    EXPECT_EQ(effects->numOfImagesForEffectID("Gaps"), 3u);
    EXPECT_EQ(effects->effectsWithNumOfImages(3)->count(), 2u);
    EXPECT_EQ(effects->mediaAspectRatioForEffectID("Three", String(), 1), 0.75);
    // Image 2 has no ratio, and the answer is this very large number rather than 0.
    EXPECT_EQ(effects->mediaAspectRatioForEffectID("Three", String(), 2), 9.223372036854776e18);

    // Started only now, so that lines from the queries above don't count.
    lumtest::LogCapture log;
    auto ratios = effects->mediaAspectRatiosForEffectID("Gaps", String());
    EXPECT_EQ(ratios->count(), 2u);
    // The keys keep the slide's own index: the gap at 1 is left open and image2 isn't moved up.
    EXPECT_TRUE(ratios->containsKey(String("image0")));
    EXPECT_TRUE(ratios->containsKey(String("image2")));
    EXPECT_EQ(log.count("ERROR: couldn't find image aspect ratio for slide#1"), 1u);
    // The wider search finds the same single line, so slides 0 and 2 logged nothing.
    EXPECT_EQ(log.count("slide#"), 1u);
}

TEST_F(EffectCatalogue, SizeScriptAttributesReachTheEvaluatorAsDataAndItsSizeGivesTheRatio)
{
    writeListEffect(user_, "Sized",
        dictValue({ { String("imageInputInfo"),
            array({ dictValue({ { String("sizeScript"),
                String("layerWidth * 2 + ', ' + layerHeight") } }) }) } }));
    std::string header;
    fnd::Ref<Dictionary> passed;
    // The evaluator is one setting for the process, and setting it returns the previous one. This
    // one refers to local variables, so it must be taken out again before the test returns.
    auto previous = TPSetScriptEvaluator(
        [&](const String& script, const String& h, const Dictionary* attributes) {
            header = std::string(h.utf8());
            // Keeps the dictionary beyond the call for the checks below. The reference type is
            // non-const, hence the cast; the test only reads through it.
            passed = attributes ? fnd::Ref<Dictionary>::retain(const_cast<Dictionary*>(attributes))
                                : nullptr;
            EXPECT_EQ(script.str(), "layerWidth * 2 + ', ' + layerHeight");
            // The brackets and the differing decimals must both be accepted: 3.000000 / 1.5 gives
            // the ratio 2.
            return std::optional<String>(String("(3.000000, 1.5)"));
        });
    // Pasted into a script's source, this text would end a string literal and add a statement.
    // Passed as data, it must arrive unchanged.
    const String hostile("\"; this.x = 1; \\\"");
    auto attributes = dict({ { String("title"), hostile } });
    auto effects = TPEffectManager::create(userRoot());
    EXPECT_EQ(effects->mediaAspectRatioForEffectID("Sized", attributes.get(), 0, 1.5), 2);
    // The header holds numbers only. The width is the 1.5 given as the last argument, the height
    // is 1, and the title doesn't appear.
    EXPECT_EQ(header, "layerWidth=1.500000; layerHeight=1.000000; numOfImages=1; indexOfImage=0;");
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(passed->objectForKey(String("title")).stringValue().str(), hostile.str());

    // Without an evaluator the script gives no size, and the answer is the same large number as
    // for a missing ratio.
    TPSetScriptEvaluator(nullptr);
    EXPECT_EQ(effects->mediaAspectRatioForEffectID("Sized", attributes.get(), 0, 1.5),
        9.223372036854776e18);
    // Puts the earlier evaluator back for the tests that follow.
    TPSetScriptEvaluator(previous);
}

// The producer's own script engine answers a size script; an attribute
// text that looks like code stays a string.
TEST_F(EffectCatalogue, TheProducersScriptEngineAnswersASizeScript)
{
    // The script branches on the title's length, so it needs the attribute as a real string: an
    // empty title would give "1, 1" and the ratio 1.
    writeListEffect(user_, "Sized",
        dictValue({ { String("imageInputInfo"),
            array({ dictValue({ { String("sizeScript"),
                String("title.length > 0 ? layerWidth * 2 + ', ' + layerHeight : '1, "
                       "1'") } }) }) } }));
    auto previous = TPSetScriptEvaluator(&TPUtilities::executeScript);
    // If this text ran as code, layerWidth would become 100 and the ratio 200.
    auto attributes = dict({ { String("title"), String("\"; layerWidth = 100; \"") } });
    auto effects = TPEffectManager::create(userRoot());
    // 1.5 * 2 over a height of 1 gives 3.
    EXPECT_EQ(effects->mediaAspectRatioForEffectID("Sized", attributes.get(), 0, 1.5), 3);
    TPSetScriptEvaluator(previous);
}

TEST_F(EffectCatalogue, DefaultTextsAndTextSlotFacts)
{
    // A slot with every setting the test asks about, against which the sparse second slot is
    // compared.
    auto slot = dictValue({ { String("fontName"), String("LiberationSans") },
        { String("fontSize"), 30 }, { String("fontColor"), String("1 1 1 1") },
        { String("title"), String("Hello") }, { String("alignment"), 2 },
        { String("maxFontSize"), 44 }, { String("canChangeFont"), false },
        { String("shadow"),
            dictValue({ { String("color"), String("0 0 0 1") },
                { String("offset"), String("{2, -3}") }, { String("blurRadius"), 4 } }) } });
    // This font isn't installed, and the slot has no title, size limit or font permission, so each
    // of those must fall back.
    auto missingFont = dictValue({ { String("fontName"), String("NoSuchFontAnywhere") },
        { String("fontColor"), String("1 0 0 1") } });
    writeListEffect(user_, "Titles",
        dictValue({ { String("numberOfTexts"), 2 },
            { String("presets"),
                dictValue({ { String("Default"),
                    dictValue(
                        { { String("textSettings"), array({ slot, missingFont }) } }) } }) } }));
    auto effects = TPEffectManager::create(userRoot());
    // The empty preset name leads to "Default", the preset that holds the textSettings.
    auto text = effects->defaultStringForTextInEffectID("Titles", String(), 0);
    EXPECT_EQ(text->string().str(), "Hello");
    auto first = text->attributesAtIndex(0, nullptr);
    // Font, colour, alignment and shadow make four; the title, the size limit and the font
    // permission are no text attributes.
    EXPECT_EQ(first->count(), 4u);
    auto second = effects->defaultStringForTextInEffectID("Titles", String(), 1);
    // A slot without a title shows "Text".
    EXPECT_EQ(second->string().str(), "Text");
    EXPECT_EQ(second->attributesAtIndex(0, nullptr)->count(), 1u); // the colour only
    EXPECT_EQ(effects->maxFontSizeInEffectID("Titles", String(), 0), 44);
    // -1 says that the slot sets no limit.
    EXPECT_EQ(effects->maxFontSizeInEffectID("Titles", String(), 1), -1);
    EXPECT_FALSE(effects->canChangeFontForTextAtIndex(0, "Titles", String()));
    // Changing the font is allowed unless the slot forbids it, but an index past the last slot
    // gives false.
    EXPECT_TRUE(effects->canChangeFontForTextAtIndex(1, "Titles", String()));
    EXPECT_FALSE(effects->canChangeFontForTextAtIndex(2, "Titles", String()));
    EXPECT_EQ(effects->numOfTextsForEffectID("Titles"), 2);
}

TEST_F(EffectCatalogue, CategoriesAndSettingsControls)
{
    // Only "travel" has a name here; "fun" has to get its name from the effect.
    writePlist(user_ / "LocalizedEffectCategories.plist",
        dictValue({ { String("travel"), String("Travel") } }));
    writeListEffect(user_, "A",
        dictValue({ { String("categories"), array({ String("travel"), String("fun") }) },
            { String("localizedCategoryName"), String("Fun times") },
            { String("settingsUI"),
                array({ dictValue({ { String("attributeKey"), String("speed") } }) }) },
            { String("localizedSettingsUI"),
                dictValue({ { String("Speed"), String("Vitesse") } }) } }));
    auto effects = TPEffectManager::create(userRoot());
    auto categories = effects->allCategoryIDs();
    ASSERT_EQ(categories->count(), 2u);
    // The order is that of the effect's own list.
    EXPECT_EQ((*categories)[0].stringValue().str(), "travel");
    EXPECT_EQ((*categories)[1].stringValue().str(), "fun");
    // The effect is in this category as well, yet the name from the categories file wins over its
    // localizedCategoryName.
    EXPECT_EQ(effects->localizedCategoryNameFromCategoryID("travel").str(), "Travel");
    EXPECT_EQ(effects->localizedCategoryNameFromCategoryID("fun").str(), "Fun times");
    // A category that nothing names is shown by its ID.
    EXPECT_EQ(effects->localizedCategoryNameFromCategoryID("none").str(), "none");
    // Controls are found by their attributeKey; a key without a control gives null.
    EXPECT_NE(effects->controlForAttribute("speed", "A"), nullptr);
    EXPECT_EQ(effects->controlForAttribute("other", "A"), nullptr);
    EXPECT_EQ(effects->localizedSettingsUITitleForTitleKey("Speed", "A").str(), "Vitesse");
    // A title without a translation comes back as the key.
    EXPECT_EQ(effects->localizedSettingsUITitleForTitleKey("Size", "A").str(), "Size");
}

TEST_F(EffectCatalogue, PresetsMatchCriteriaAndConstraintsAtTheirRangeEnds)
{
    // The preset has its own range for one criterion, covering 2 to 4. The other range belongs to
    // the whole description and covers just 0.
    writeListEffect(user_, "Ranged",
        dictValue({ { String("presets"),
                        dictValue({ { String("P"),
                            dictValue({ { String("rhythmicStrength"), String("{2, 3}") } }) } }) },
            { String("harmonicComplexity"), String("{0, 1}") } }));
    writeListEffect(user_, "Plain", dictValue({}));
    writeListEffect(user_, "Default", dictValue({}));
    auto effects = TPEffectManager::create(userRoot());
    struct Case {
        Value value;
        bool matches;
    } cases[] = { { 1, false }, { 2, true }, { 3, true }, { 3.9, true }, { 4, true }, { 5, false },
        { -1, false } };
    // The end of the range is excluded, so 4 matches and 5 doesn't. 3.9 counts as 3, and -1 is no
    // valid value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description().str());
        auto matched = effects->effectPresetsMatchingCriteria(
            *dict({ { String("rhythmicStrength"), c.value } }));
        EXPECT_EQ(matched->containsObject(String("Ranged/P")), c.matches);
        // No range means no restriction, and an effect without presets is offered as "/Default".
        EXPECT_TRUE(matched->containsObject(String("Plain/Default")));
        // The effect with the ID "Default" is left out, although it has no range either.
        EXPECT_FALSE(matched->containsObject(String("Default/Default")));
    }
    // The description's range applies to a preset without its own.
    auto complex
        = effects->effectPresetsMatchingCriteria(*dict({ { String("harmonicComplexity"), 1 } }));
    // {0, 1} holds one value, 0, so 1 falls outside it.
    EXPECT_FALSE(complex->containsObject(String("Ranged/P")));

    // Constraints in a list include the end of the range: 5 is admitted here for {2, 3}, while the
    // criteria above refuse it.
    auto list = dict({ { String("Ranged/P"),
        dictValue({ { String("rhythmicStrength"), String("{2, 3}") } }) } });
    for (int value : { 1, 2, 5, 6 }) {
        auto admitted = effects->effectPresetsFromList(
            *list, dict({ { String("rhythmicStrength"), value } }).get());
        EXPECT_EQ(admitted->count(), (value >= 2 && value <= 5) ? 1u : 0u) << value;
    }
    // Without values to test, the constraint is passed over and the entry stays.
    EXPECT_EQ(effects->effectPresetsFromList(*list, nullptr)->count(), 1u);
}

TEST_F(EffectCatalogue, DividingAndExtremesOfImageCounts)
{
    writeListEffect(user_, "One", dictValue({ { String("numberOfImages"), 1 } }));
    writeListEffect(user_, "Two", dictValue({ { String("numberOfImages"), 2 } }));
    writeListEffect(user_, "Three", dictValue({ { String("numberOfImages"), 3 } }));
    writeListEffect(user_, "Many", dictValue({ { String("numberOfImages"), 120 } }));
    auto effects = TPEffectManager::create(userRoot());
    auto ordered = fnd::Array::create({ String("One/a"), String("Two/b"), String("Three/c") });
    fnd::Ref<fnd::Array> more, exact, less;
    // Sorts the presets by whether their effect takes more images than 2, exactly 2 or fewer.
    effects->divideOrderedEffectPresets(*ordered, 2, &more, &exact, &less);
    ASSERT_EQ(more->count(), 1u);
    EXPECT_EQ((*more)[0].stringValue().str(), "Three/c");
    EXPECT_EQ((*exact)[0].stringValue().str(), "Two/b");
    EXPECT_EQ((*less)[0].stringValue().str(), "One/a");
    // A caller may pass null for the groups it doesn't want.
    effects->divideOrderedEffectPresets(*ordered, 2, nullptr, nullptr, &less);

    // For an empty list the largest count is 0 and the smallest is 99.
    EXPECT_EQ(effects->maxNumOfImagesPerEffectInList(*fnd::Array::create()), 0u);
    EXPECT_EQ(effects->minNumOfImagesPerEffectInList(*fnd::Array::create()), 99u);
    // 99 is no upper limit: a list whose only effect takes 120 images gives 120.
    EXPECT_EQ(
        effects->minNumOfImagesPerEffectInList(*fnd::Array::create({ String("Many") })), 120u);
    // Entries may be written with or without a preset part.
    EXPECT_EQ(effects->maxNumOfImagesPerEffectInList(
                  *fnd::Array::create({ String("Many/x"), String("Two") })),
        120u);
}

// "numberOfImages" = -1: an effect that takes any number of images, larger
// than every count (never none); other negative numbers give none.
TEST_F(EffectCatalogue, AnyNumberOfImagesCountsAsMoreThanEveryCount)
{
    writeListEffect(user_, "Any", dictValue({ { String("numberOfImages"), -1 } }));
    writeListEffect(user_, "Three", dictValue({ { String("numberOfImages"), 3 } }));
    writeListEffect(user_, "Odd", dictValue({ { String("numberOfImages"), -2 } }));
    // The comparison function at the end takes no manager, so the counts must be in the shared
    // one.
    TPEffectManager::loadEffectManagerWithPaths(userRoot());
    auto effects = TPEffectManager::sharedManager();
    EXPECT_EQ(effects->numOfImagesForEffectID("Any"), TPEffectManager::kAnyNumberOfImages);
    EXPECT_EQ(effects->numOfImagesForEffectID("Any/Preset"), TPEffectManager::kAnyNumberOfImages);
    EXPECT_EQ(effects->numOfImagesForEffectPresetID("Any/Preset"), TPEffectManager::kAnyNumberOfImages);
    EXPECT_EQ(effects->numOfImagesForEffectID("Odd"), 0u);
    // An effect for any number is found beside those with exactly 3 images, but not when 0 is
    // asked for.
    auto three = effects->effectsWithNumOfImages(3);
    EXPECT_TRUE(three->containsObject(String("Any")));
    EXPECT_TRUE(three->containsObject(String("Three")));
    EXPECT_FALSE(effects->effectsWithNumOfImages(0)->containsObject(String("Any")));
    fnd::Ref<fnd::Array> more, exact, less;
    effects->divideOrderedEffectPresets(
        *fnd::Array::create({ String("Any/a"), String("Three/b") }), 3, &more, &exact, &less);
    EXPECT_EQ(more->count(), 0u);
    EXPECT_EQ(less->count(), 0u);
    EXPECT_EQ(exact->count(), 2u); // any number takes exactly the slides there are
    // In ascending order "Any" comes after every fixed count, here 3.
    EXPECT_EQ(sortEffectsByNumberOfSupportedImages(String("Three"), String("Any"), nullptr), -1);
    // Drops the shared instance, so that later tests don't see this library.
    TPEffectManager::releaseSharedManager();
}

TEST_F(EffectCatalogue, ComparatorsDescendWithAContextOfNoAndAscendWithout)
{
    writeListEffect(user_, "One", dictValue({ { String("numberOfImages"), 1 } }));
    writeListEffect(user_, "Two", dictValue({ { String("numberOfImages"), 2 } }));
    TPEffectManager::loadEffectManagerWithPaths(userRoot());
    // The context points to a bool: true or no context at all sorts ascending, false sorts
    // descending.
    bool descending = false, ascending = true;
    EXPECT_EQ(sortEffectsByNumberOfSupportedImages(String("One"), String("Two"), nullptr), -1);
    EXPECT_EQ(sortEffectsByNumberOfSupportedImages(String("One"), String("Two"), &ascending), -1);
    EXPECT_EQ(sortEffectsByNumberOfSupportedImages(String("One"), String("Two"), &descending), 1);
    // Presets are compared by their effect's count: 2 before 1 when descending.
    EXPECT_EQ(
        sortEffectPresetsByNumberOfSupportedImages(String("Two/x"), String("One/y"), &descending),
        -1);
    // Two presets of one effect are equal; their names don't decide the order.
    EXPECT_EQ(
        sortEffectPresetsByNumberOfSupportedImages(String("Two/x"), String("Two/y"), nullptr), 0);
    TPEffectManager::releaseSharedManager();
}

TEST_F(EffectCatalogue, RequiredFontsAreCheckedOncePerLoadingOfARootWithAFontsFolder)
{
    // One font that doesn't exist and one that the machine must have installed, so that both
    // outcomes are covered.
    writeBundle(user_, TCEffectLibrary::kEffects, "Fonty",
        dictValue({ { String("Fonts"),
            array({ String("NoSuchFont-Regular"), String("LiberationSans") }) } }));
    {
        // The block ends this capture before the second one begins, which keeps the two counts
        // apart.
        lumtest::LogCapture log;
        TPEffectManager::create(userRoot());
        EXPECT_EQ(log.count("Font not found"), 0u); // no "Fonts" folder
    }
    // Writing the file creates the "Fonts" folder, which turns the check on. Its content is no
    // font, and loading must get past that.
    writeText(user_ / "Fonts" / "Broken.ttf", "not a font");
    lumtest::LogCapture log;
    TPEffectManager::create(userRoot());
    TPEffectManager::create(userRoot());
    // Two managers are made and each reports the missing font once, hence 2.
    EXPECT_EQ(log.count("WendlowSlideshow - Font not found:NoSuchFont-Regular"), 2u);
    EXPECT_EQ(log.count("Font not found:LiberationSans"), 0u);
}

TEST_F(EffectCatalogue, UnsafeNamesAndWrongTypesLeaveOutOnlyTheirEntry)
{
    // One name that climbs out of the folder, one entry that is no dictionary, and one valid entry
    // whose image count is text.
    writePlist(user_ / "EffectDescriptions.plist",
        dictValue({ { String("../Escape"), dictValue({}) }, { String("NotADictionary"), 3 },
            { String("Good"), dictValue({ { String("numberOfImages"), String("many") } }) } }));
    // "Good" needs its composition, or it would be dropped for that reason instead.
    writeText(user_ / "Effects" / "Good.qtz", "x");
    writeBundle(user_, TCEffectLibrary::kEffects, "BadPatch",
        dictValue({ { String("patchName"), String("../../x.qtz") } }));
    // Every field has a wrong type or an extreme value, yet the effect itself must still load.
    writeBundle(user_, TCEffectLibrary::kEffects, "Huge",
        dictValue({ { String("imageInputInfo"), 12 }, { String("presets"), array({}) },
            { String("slideSettings"), String("x") }, { String("numberOfTexts"), 1e300 },
            { String("phaseInDuration"), std::numeric_limits<double>::infinity() } }));
    lumtest::LogCapture log;
    auto effects = TPEffectManager::create(userRoot());
    // Only "Good" and "Huge" are left of the five.
    EXPECT_EQ(effects->allEffectIDs()->count(), 2u);
    // A count that can't be read as a number becomes 0 and doesn't cost the effect its place.
    EXPECT_EQ(effects->numOfImagesForEffectID("Good"), 0u);
    EXPECT_EQ(effects->numOfImagesForEffectID("Huge"), 0u);
    EXPECT_EQ(effects->presetIDsForEffectID("Huge"), nullptr);
    // 1e300 doesn't fit in 64 bits and stops at the largest value; the infinite duration below
    // becomes 0 instead.
    EXPECT_EQ(effects->numOfTextsForEffectID("Huge"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(effects->defaultPhaseInDurationForEffectID("Huge"), 0);
    EXPECT_EQ(effects->mediaAspectRatiosForEffectID("Huge", String())->count(), 0u);
    // Resolving a preset still gives a dictionary, although "presets" is an array and offers none.
    EXPECT_NE(effects->attributesForEffectID("Huge", "X"), nullptr);
    // Three entries were left out, but only two of them are logged with this word.
    EXPECT_EQ(log.count("refused"), 2u);
}

} // namespace
