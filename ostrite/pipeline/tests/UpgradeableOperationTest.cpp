// Filter-backed operations that read the legacy stored form: the archive
// keys, the defensive decode of legacy archives, the filter wrapper, the
// colour monochrome operation and the placeholder for unknown kinds.

#include "fixtures/KeyNoticeRecorder.hpp"
#include "fixtures/LegacyArchives.hpp"
#include "fixtures/OperationTestKinds.hpp"
#include "appkit/Color.hpp"
#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Data.hpp"
#include "fnd/Array.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGCIWrapperOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/DGUnavailableOperation.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"
#include "ostrite/pipeline/operations/color/DGColorMonochromeOperation.hpp"

#include <array>
#include <gtest/gtest.h>

namespace {

// Checks how filter-backed operations take in the legacy stored form, and what the registry
// returns for kinds it cannot make. A legacy dictionary holds an archive of filter values under a
// key derived from the filter's name; applying it sets the matching inputs, and the operation then
// writes the current form. Tests that depend on which class gets chosen go through the shared
// registry, and the others create the operation directly. An unknown kind comes back as a
// DGUnavailableOperation, which keeps the stored dictionary as it was and stays disabled.
DGOperationMgr& builtIns()
{
    DGOperationMgr& mgr = DGOperationMgr::sharedInstance();
    // Loading on each call means that no test relies on another having run before it.
    mgr.loadBuiltInOperations();
    return mgr;
}

// The tolerance of 1e-12 forgives rounding in double precision but not a detour through single
// precision, which could move 0.592 by up to about 3e-8. A null colour fails and returns from this
// helper before it is dereferenced.
void expectColour(const fnd::Ref<appkit::Color>& colour, double r, double g, double b, double a)
{
    ASSERT_TRUE(colour);
    EXPECT_NEAR(colour->redComponent(), r, 1e-12);
    EXPECT_NEAR(colour->greenComponent(), g, 1e-12);
    EXPECT_NEAR(colour->blueComponent(), b, 1e-12);
    EXPECT_NEAR(colour->alphaComponent(), a, 1e-12);
}

} // namespace

TEST(UpgradeableOperation, FilterSettingsKeysTurnDGIntoKM)
{
    // One real filter serves all the cases. The key is built from the name the filter reports, so
    // renaming it is enough to try names for which no filter need exist.
    fnd::Ref<ci::Filter> filter = ci::filterWithName("CISepiaTone");
    ASSERT_TRUE(filter);
    struct Case {
        const char* name;
        const char* key;
    };
    // Only a DG at the start of the name is replaced. "DGVignetteFilter" gives
    // "KMVignetteFilter-Settings", while "XDGFilter" has the letters further in and keeps them.
    for (const Case& c : { Case { "CISepiaTone", "CISepiaTone-Settings" },
             Case { "DGVignetteFilter", "KMVignetteFilter-Settings" },
             Case { "XDGFilter", "XDGFilter-Settings" } }) {
        filter->setName(c.name);
        EXPECT_EQ(DGUpgradeableOperation::_filterSettingsKey(filter.get()), c.key);
    }
    // Without a filter there is no name to put in front, and the hyphen goes with it.
    EXPECT_EQ(DGUpgradeableOperation::_filterSettingsKey(nullptr), "Settings");
}

TEST(UpgradeableOperation, LegacyColourMonochromeReadsOnceAndSavesTheCurrentForm)
{
    // The archive holds an intensity but no colour, so the colour checked below is the operation's
    // own default.
    auto legacy = opstest::legacyOperationDictionary("CIColorMonochrome", true,
        { { "CIColorMonochrome-Settings", fnd::Dictionary::create({ { "inputIntensity", 0.5 } }) } });
    auto op = fnd::dynamicRefCast<DGColorMonochromeOperation>(
        builtIns().operationWithSettingsDictionary(legacy.get()));
    // The cast gives null if the registry chose another class, such as the placeholder, so this
    // also checks the choice of class.
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->isEnabled());
    EXPECT_EQ(op->inputIntensity(), 0.5);
    expectColour(op->inputColor(), 0.592, 0.451, 0.306, 1.0);

    fnd::Ref<fnd::Dictionary> saved = op->settingsDictionary();
    // Saving uses the DG keys and moves the values into "inputKeys". The colour is written too,
    // although the legacy form never held one, and as an appkit::Color instead of the filter's own
    // colour type.
    EXPECT_EQ(saved->objectForKey("DGOperationIdentifier").asString(), "CIColorMonochrome");
    EXPECT_EQ(saved->objectForKey("DGOperationClassName").asString(), "DGColorMonochromeOperation");
    fnd::Ref<fnd::Dictionary> inputs = saved->objectForKey("inputKeys").asDictionary();
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->objectForKey("inputIntensity").doubleValue(), 0.5);
    EXPECT_TRUE(inputs->objectForKey("inputColor").is<appkit::Color>());

    // A missing enabled key disables; a missing archive leaves the values.
    op->setInputIntensity(0.25);
    // Passing nullopt leaves out the enabled key, and the empty list leaves out the archive. The
    // intensity was set to 0.25 just before, so a reset to the default of 1.0 or a leftover 0.5
    // would show.
    op->applySettingsDictionary(opstest::legacyOperationDictionary("CIColorMonochrome", std::nullopt, {}).get());
    EXPECT_FALSE(op->isEnabled());
    EXPECT_EQ(op->inputIntensity(), 0.25);
}

TEST(UpgradeableOperation, LegacyColourMonochromeReadsItsArchivedColour)
{
    struct Case {
        const char* what;
        fnd::Value colour;
        std::array<double, 4> expected;
    };
    // The vector carries four numbers, as a colour does, but its kind is wrong, so the default
    // colour stays. The intensity of 0.3 from the same archive is still taken: one refused value
    // does not discard the others.
    const Case cases[] = {
        { "a colour", fnd::Value(ci::Color::colorWithRed(1, 0.25, 0, 0.5)), { 1, 0.25, 0, 0.5 } },
        { "a vector is not a colour", fnd::Value(ci::Vector::vectorWithXYZW(1, 0, 0, 1)),
            { 0.592, 0.451, 0.306, 1.0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto legacy = opstest::legacyOperationDictionary("CIColorMonochrome", true,
            { { "CIColorMonochrome-Settings",
                fnd::Dictionary::create({ { fnd::Value("inputIntensity"), fnd::Value(0.3) },
                    { fnd::Value("inputColor"), c.colour } }) } });
        auto op = fnd::dynamicRefCast<DGColorMonochromeOperation>(
            builtIns().operationWithSettingsDictionary(legacy.get()));
        ASSERT_TRUE(op);
        EXPECT_TRUE(op->isEnabled());
        EXPECT_EQ(op->inputIntensity(), 0.3);
        expectColour(op->inputColor(), c.expected[0], c.expected[1], c.expected[2], c.expected[3]);
    }
}

// Legacy archives are outside data: only the filter's inputs, with values of their kind.
TEST(UpgradeableOperation, LegacyArchivesSetOnlyTheFiltersInputsWithValuesOfTheirKind)
{
    // One operation serves all the cases, so each case has to put the intensity back before it
    // applies its archive.
    auto op = DGColorMonochromeOperation::create();
    struct Case {
        const char* what;
        fnd::Ref<fnd::Data> archive;
        double intensity;
    };
    auto archive = [](std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries) {
        return opstest::legacyFilterArchive(fnd::Dictionary::create(entries));
    };
    // Starts as one dictionary and is wrapped six more times, which makes seven levels, or eight
    // with the archive's root. That is too deep, and the archive is dropped as a whole: the valid
    // intensity of 0.2 beside it is not read either.
    fnd::Value nested = fnd::Value(fnd::Dictionary::create({ { "a", 1 } }));
    for (int i = 0; i < 6; ++i)
        nested = fnd::Value(fnd::Dictionary::create({ { "a", nested } }));
    // An expected 0.4 means that the archive changed nothing. A number out of range is still used
    // after clamping, so 7.0 becomes 1.0, but the string "0.1" is not parsed as a number. The
    // archived array decodes well enough but is no dictionary of inputs.
    const Case cases[] = {
        { "a value of the input's kind", archive({ { "inputIntensity", 0.75 } }), 0.75 },
        { "a value above the input's maximum is clamped", archive({ { "inputIntensity", 7.0 } }), 1.0 },
        { "a string for a number input", archive({ { "inputIntensity", "0.1" } }), 0.4 },
        { "keys the filter does not have",
            archive({ { "inputRadius", 3.0 }, { "outputImage", 1 }, { "inputImage", 1 } }), 0.4 },
        { "too deep", archive({ { "inputIntensity", 0.2 }, { "deep", nested } }), 0.4 },
        { "not an archive", fnd::Data::create("garbage", 7), 0.4 },
        { "an archived array",
            fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Array::create({ fnd::Value(0.3) }))),
            0.4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.archive);
        // The value 0.4 differs from the default of 1.0 and from each value in the archives, so an
        // untouched input can be told from a reset one.
        op->setInputIntensity(0.4);
        // Put together by hand because some cases supply raw bytes instead of a dictionary of
        // filter values.
        auto legacy = fnd::Dictionary::create({ { "KMImageOperationIsEnabled", true },
            { "CIColorMonochrome-Settings", fnd::Value(c.archive) } });
        op->applySettingsDictionary(legacy.get());
        // The enabled flag lies outside the archive and is read even when the archive is refused.
        EXPECT_TRUE(op->isEnabled());
        EXPECT_EQ(op->inputIntensity(), c.intensity);
        expectColour(op->inputColor(), 0.592, 0.451, 0.306, 1.0);
    }
}

TEST(UpgradeableOperation, LegacyValuesAnnounceTheOperationsInputs)
{
    auto op = DGColorMonochromeOperation::create();
    // The recorder listens for both inputs, so a stray notice for the colour would be caught as
    // well.
    opstest::KeyNoticeRecorder heard(*op, { "inputIntensity", "inputColor" });
    auto legacy = opstest::legacyOperationDictionary("CIColorMonochrome", true,
        { { "CIColorMonochrome-Settings", fnd::Dictionary::create({ { "inputIntensity", 0.3 } }) } });
    op->applySettingsDictionary(legacy.get());
    // The values arrive through the filter's archive, yet the operation itself must announce them:
    // one notice before the change and one after it. The colour is absent from the archive and so
    // stays silent.
    EXPECT_EQ(heard.notices, (std::vector<std::string> { "will inputIntensity", "inputIntensity" }));
}

TEST(ColorMonochromeOperation, RendersThroughItsFilterAndCopiesIt)
{
    auto op = DGColorMonochromeOperation::create();
    EXPECT_TRUE(op->isMaskable());
    EXPECT_EQ(op->commandIdentifier(), "addColorMonochromeFilter");
    EXPECT_EQ(op->inputKeys(), (std::vector<fnd::String> { "inputColor", "inputIntensity" }));
    op->setInputColor(appkit::Color::colorWithCalibratedRed(1, 0, 0, 1));
    fnd::Ref<ci::Image> input = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1);
    EXPECT_TRUE(op->processImage(input, nullptr));
    // The filter must let go of the input image once the render is set up; otherwise the operation
    // would keep that image alive between renders.
    EXPECT_FALSE(op->filter()->valueForKey("inputImage").hasValue());

    auto copy = fnd::dynamicRefCast<DGColorMonochromeOperation>(op->copy());
    ASSERT_TRUE(copy);
    // The copy needs a filter of its own. With a shared one, setting 0.1 on the copy below would
    // also change the original, which must stay at 1.0.
    EXPECT_NE(copy->filter(), op->filter());
    expectColour(copy->inputColor(), 1, 0, 0, 1);
    copy->setInputIntensity(0.1);
    EXPECT_EQ(op->inputIntensity(), 1.0);
}

TEST(CIWrapperOperation, WrapsAFilterAndReadsBackAsThePlaceholder)
{
    fnd::Ref<ci::Filter> sepia = ci::filterWithName("CISepiaTone");
    sepia->setDefaults();
    auto wrapper = DGCIWrapperOperation::createWithCIFilter(sepia, "wrapper-1");
    // The wrapper reports its own class name here, not the name of the filter it wraps.
    EXPECT_EQ(wrapper->identifier(), "DGCIWrapperOperation");
    EXPECT_EQ(wrapper->displayName(), "DGCIWrapperOperation");
    EXPECT_EQ(wrapper->inputKeys(), (std::vector<fnd::String> { "filter", "uniqueKey" }));
    fnd::Ref<ci::Image> input = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1);
    EXPECT_TRUE(wrapper->processImage(input, nullptr));
    EXPECT_FALSE(sepia->valueForKey("inputImage").hasValue());
    // A wrapper without a filter returns null and does not hand back its input, unlike the
    // placeholder for unknown kinds, which passes the image through.
    EXPECT_FALSE(fnd::make<DGCIWrapperOperation>()->processImage(input, nullptr));

    auto copy = fnd::dynamicRefCast<DGCIWrapperOperation>(wrapper->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->filter(), sepia.get());
    EXPECT_EQ(copy->uniqueKey(), "wrapper-1");

    fnd::Ref<fnd::Dictionary> stored = wrapper->settingsDictionary();
    // The registry does not rebuild a wrapper from its stored form. It returns the placeholder,
    // which still reports the identifier it was stored with.
    fnd::Ref<DGOperation> again = builtIns().operationWithSettingsDictionary(stored.get());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isKindOfClass(DGUnavailableOperation::staticClass()));
    EXPECT_EQ(again->identifier(), "DGCIWrapperOperation");
}

TEST(UnavailableOperation, CarriesTheStoredDictionaryUnchanged)
{
    // "enabled" is true here on purpose, so that the checks below can tell the stored flag from
    // the placeholder's own state.
    auto stored = fnd::Dictionary::create({ { "DGOperationIdentifier", "KMFuturePlugInOperation" },
        { "DGOperationDisplayName", "Future" }, { "enabled", true },
        { "inputKeys", fnd::Value(fnd::Dictionary::create({ { "inputAmount", 0.7 } })) } });
    struct Case {
        const char* what;
        bool archive;
    };
    for (const Case& c : { Case { "settings", false }, Case { "archive", true } }) {
        SCOPED_TRACE(c.what);
        fnd::Ref<DGOperation> op = c.archive ? builtIns().operationWithArchiveDictionary(stored.get())
                                             : builtIns().operationWithSettingsDictionary(stored.get());
        ASSERT_TRUE(op);
        ASSERT_TRUE(op->isKindOfClass(DGUnavailableOperation::staticClass()));
        // Whichever form was read, both writers return the same dictionary, so saving again loses
        // nothing that belongs to the unknown kind.
        EXPECT_TRUE(op->settingsDictionary()->isEqual(*stored));
        EXPECT_TRUE(op->archiveDictionary()->isEqual(*stored));
        // The placeholder reports itself disabled although its dictionary says otherwise, and it
        // ignores setEnabled(true). The stored flag keeps its value, as the comparison on the copy
        // confirms.
        EXPECT_FALSE(op->isEnabled());
        op->setEnabled(true);
        EXPECT_FALSE(op->isEnabled());
        EXPECT_FALSE(op->isAvailable());
        EXPECT_EQ(op->identifier(), "KMFuturePlugInOperation");
        EXPECT_EQ(op->displayName(), "Future (unavailable)");
        fnd::Ref<ci::Image> input = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1);
        // The pointers are compared: the very same image must come back, not an equal one.
        EXPECT_EQ(op->processImage(input, nullptr).get(), input.get());
        fnd::Ref<DGOperation> copy = op->copyOperation();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->identifier(), op->identifier());
        EXPECT_TRUE(copy->settingsDictionary()->isEqual(*stored));
    }
}

TEST(UnavailableOperation, NeverBecomesInteractive)
{
    fnd::Ref<DGMutableDescription> description = DGMutableDescription::create();
    auto op = fnd::make<DGUnavailableOperation>();
    op->applySettingsDictionary(fnd::Dictionary::create({ { "DGOperationIdentifier", "KMFuturePlugInOperation" } }).get());
    description->addOperation(op);
    // Three ways in are tried: the setter, startInteractiveChange() and the value set by key.
    // After each one the description must still have no interactive operation.
    op->setInteractive(true);
    EXPECT_FALSE(op->isInteractive());
    EXPECT_FALSE(description->interactiveOperation());
    op->startInteractiveChange();
    EXPECT_FALSE(op->isInteractive());
    EXPECT_FALSE(op->isEnabled());
    EXPECT_FALSE(description->interactiveOperation());
    // Setting by key must meet the same refusal as the setter, or this route would make the
    // placeholder interactive.
    op->setValue(fnd::Value(true), "interactive");
    EXPECT_FALSE(op->valueForKey("interactive").boolValue());
    EXPECT_FALSE(description->interactiveOperation());
}

TEST(UnavailableOperation, AttributesComeFromTheFirstDictionaryKept)
{
    struct Case {
        fnd::Ref<fnd::Dictionary> stored;
        const char* identifier;
        const char* className;
        const char* displayName;
    };
    // Without a class name the identifier is used, so "KMOne" fills both. The older
    // "KMImageOperationName" supplies an identifier but leaves the class name empty. An older
    // class name on its own supplies neither, and the display name is then just the suffix with
    // its leading space.
    const Case cases[] = {
        { fnd::Dictionary::create({ { "DGOperationIdentifier", "KMOne" } }), "KMOne", "KMOne",
            "KMOne (unavailable)" },
        { fnd::Dictionary::create({ { "DGOperationIdentifier", "KMTwo" }, { "DGOperationClassName", "DGTwo" } }),
            "KMTwo", "DGTwo", "KMTwo (unavailable)" },
        { fnd::Dictionary::create({ { "KMImageOperationName", "KMOld" } }), "KMOld", "", "KMOld (unavailable)" },
        { fnd::Dictionary::create({ { "KMImageOperationClassName", "KMOld" } }), "", "", " (unavailable)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayName);
        auto op = fnd::make<DGUnavailableOperation>();
        op->applySettingsDictionary(c.stored.get());
        EXPECT_EQ(op->identifier(), c.identifier);
        EXPECT_EQ(op->attributes()->objectForKey("DGOperationClassName").stringValue(), c.className);
        EXPECT_EQ(op->displayName(), c.displayName);
        EXPECT_TRUE(op->attributes()->objectForKey("DGOperationUnavailable").boolValue());
        // A later dictionary must not rename the placeholder, because its attributes are fixed by
        // the first one it was given.
        op->applySettingsDictionary(fnd::Dictionary::create({ { "DGOperationIdentifier", "KMLater" } }).get());
        EXPECT_EQ(op->identifier(), c.identifier); // built once
    }
}
