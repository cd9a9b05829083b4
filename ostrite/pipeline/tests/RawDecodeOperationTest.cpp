// The RAW decode operation: its two scales, defaults from the RAW
// dictionary and the options, the decoder options per method version,
// change reports, the stored form (legacy and current fixtures, outside
// data) and copies.

#include "fixtures/OperationTestKinds.hpp"
#include "fixtures/raw/RawStoredForms.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "iio/ImageIOKeys.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The length comes from strlen, so a fixture has to be property list text ending in a zero byte,
// with none inside it; an embedded zero would cut the text short before the parser sees it.
fnd::Ref<fnd::Dictionary> rawDecodeFixture(const char* text)
{
    return fnd::plist::read(text, std::strlen(text)).asDictionary();
}

// One entry, with a key that the tests calling this never set to 0.3 themselves. It serves two
// ends: the operation has options handed in before currentRAWReconstructionOptions() is read, and
// a 0.3 that turned up in the result would show that handed-in entries leak through.
fnd::Ref<fnd::Dictionary> rawDecodeSomeOptions()
{
    return fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImageSourceSharpenIntensity), fnd::Value(0.3) } });
}

// A RAW decode operation in a description whose delegate records every notice.
struct RawDecodeInDescription {
    // The setup steps run before the delegate is attached, and the event list is then emptied, so
    // a test starts from an empty record and its expected list holds just the notices of its own
    // calls.
    RawDecodeInDescription()
        : description(DGMutableDescription::create())
        , operation(DGRawDecodeOperation::create())
    {
        operation->setEnabled(true);
        description->addOperation(operation);
        description->setDelegate(&delegate);
        delegate.events.clear();
    }
    // The delegate is a plain member that the description reaches by address. It is detached here
    // because the description is reference counted and may outlive this object if a test keeps a
    // reference to it.
    ~RawDecodeInDescription() { description->setDelegate(nullptr); }
    // Declared first so that it is destroyed last, after the references to the description and the
    // operation are released.
    opstest::RecordingDelegate delegate;
    fnd::Ref<DGMutableDescription> description;
    fnd::Ref<DGRawDecodeOperation> operation;
};

// Silences the log for one scope. The sink is shared by the whole process, so the destructor puts
// an empty one back; being a destructor, it also runs when an ASSERT leaves the test early.
struct RawDecodeQuietLog {
    RawDecodeQuietLog() { fnd::setLogSinkForTesting([](std::string_view) {}); }
    ~RawDecodeQuietLog() { fnd::setLogSinkForTesting({}); }
};

} // namespace

// Pins what "nothing set" looks like: no options dictionary at all, rather than an empty one, and
// no value for keys that have neither an explicit value nor a default source. The hue key is
// checked by its number alone, which has to read 0 and not the 1 that inverting a missing value
// would give.
TEST(RawDecodeOperation, FreshOperationIsDefaultWithNoOptionsAndNoValues)
{
    auto op = DGRawDecodeOperation::create();
    EXPECT_TRUE(op->isDefault());
    EXPECT_FALSE(op->currentRAWReconstructionOptions());
    EXPECT_FALSE(op->valueForKey("inputBoostAmount").hasValue());
    EXPECT_FALSE(op->valueForKey("inputSharpenEdgeIntensity").hasValue());
    EXPECT_EQ(op->valueForKey("inputBoostPreserveHueAmount").doubleValue(), 0.0);
    EXPECT_EQ(op->rawOperationType(), 0);
    EXPECT_EQ(op->identifier(), "KMRawDecodeOperation");
    EXPECT_TRUE(op->filterChain().empty());
    // The registry's table row makes it by class name.
    auto byName = fnd::dynamicRefCast<DGRawDecodeOperation>(
        fnd::ClassRegistry::shared().createInstance("DGRawDecodeOperation"));
    ASSERT_TRUE(byName);
    // The registry hands back a bare instance, so init() is called by hand here. Operations made
    // through create() are used in these tests without that call.
    EXPECT_TRUE(byName->init());
    EXPECT_TRUE(byName->isDefault());
}

// Two scales are in play. setValue and valueForKey speak the user's scale, while
// explicitValueForInputKey and the decoder options speak the decoder's. For edge intensity the
// tests pin two pairs: 0.5 is stored as 2.3, and 1.0 goes with 3.0. Hue preservation is inverted,
// decoder = 1 - user, so 0.25 is stored as 0.75. Mixing up the two readers gives plausible but
// wrong numbers.
TEST(RawDecodeOperation, EdgeIntensityAndHuePreservationAreStoredInTheDecoderScale)
{
    auto op = DGRawDecodeOperation::create();
    op->setValue(fnd::Value(0.5), "inputSharpenEdgeIntensity");
    EXPECT_NEAR(op->explicitValueForInputKey("inputSharpenEdgeIntensity").doubleValue(), 2.3, 1e-12);
    EXPECT_NEAR(op->valueForKey("inputSharpenEdgeIntensity").doubleValue(), 0.5, 1e-12);

    op->setValue(fnd::Value("1"), "inputMethodVersion");
    // Options are handed in before the current ones are read, since an operation that has none
    // returns no dictionary. The value found below is 2.3, so it goes to the decoder without being
    // turned back to 0.5.
    op->setInputRAWReconstructionOptions(rawDecodeSomeOptions().get());
    fnd::Ref<fnd::Dictionary> options = op->currentRAWReconstructionOptions();
    ASSERT_TRUE(options);
    EXPECT_NEAR(options->objectForKey(fnd::Value(iio::kCGImageSourceSharpenEdgeIntensity))
                    .doubleValue(),
        2.3, 1e-12);

    op->setValue(fnd::Value(0.25), "inputBoostPreserveHueAmount");
    EXPECT_DOUBLE_EQ(op->explicitValueForInputKey("inputBoostPreserveHueAmount").doubleValue(), 0.75);
    EXPECT_DOUBLE_EQ(op->valueForKey("inputBoostPreserveHueAmount").doubleValue(), 0.25);
    // An empty value clears the key. The clearing has to come before the inversion: treating
    // "nothing" as 0 would store 1 - 0 = 1 as an explicit value.
    op->setValue(fnd::Value(), "inputBoostPreserveHueAmount");
    EXPECT_FALSE(op->explicitValueForInputKey("inputBoostPreserveHueAmount").hasValue());
}

// With nothing explicit, valueForKey falls back to defaults, and these arrive in the decoder's
// scale. "bphamt" 0.75 therefore reads as 1 - 0.75 = 0.25 and an edge intensity of 3.0 reads as
// 1.0, while "bamt" and the noise reduction amount pass through as they are. The text given for
// the chroma blur radius yields no default instead of a 0.
TEST(RawDecodeOperation, DefaultsFollowTheRawDictionaryAndTheOptionsHandedIn)
{
    auto op = DGRawDecodeOperation::create();
    op->setInputRAWDictionary(fnd::Dictionary::create({
        { fnd::Value("version"), fnd::Value(1) },
        { fnd::Value("bphamt"), fnd::Value(0.75) },
        { fnd::Value("bamt"), fnd::Value(0.4) },
    }).get());
    EXPECT_DOUBLE_EQ(op->defaultValueForInputKey("inputBoostPreserveHueAmount").doubleValue(), 0.25);
    EXPECT_DOUBLE_EQ(op->valueForKey("inputBoostPreserveHueAmount").doubleValue(), 0.25);
    EXPECT_DOUBLE_EQ(op->valueForKey("inputBoostAmount").doubleValue(), 0.4);

    op->setInputRAWReconstructionOptions(fnd::Dictionary::create({
        { fnd::Value(iio::kCGImageSourceSharpenEdgeIntensity), fnd::Value(3.0) },
        { fnd::Value(iio::kCGImageSourceNoiseReductionAmount), fnd::Value(0.6) },
        { fnd::Value(iio::kCGImageSourceChromaBlurRadius), fnd::Value("wide") }, // not a number
    }).get());
    EXPECT_DOUBLE_EQ(op->valueForKey("inputSharpenEdgeIntensity").doubleValue(), 1.0);
    EXPECT_DOUBLE_EQ(op->valueForKey("inputNoiseReductionAmount").doubleValue(), 0.6);
    EXPECT_FALSE(op->valueForKey("inputChromaBlurRadius").hasValue());
    EXPECT_TRUE(op->isDefault()); // nothing explicit

    // An explicit value equal to its default keeps the operation at its defaults.
    op->setValue(fnd::Value(0.4), "inputBoostAmount");
    EXPECT_TRUE(op->isDefault());
    op->setValue(fnd::Value(0.9), "inputBoostAmount");
    EXPECT_FALSE(op->isDefault());
}

TEST(RawDecodeOperation, ReconstructionOptionsFollowTheMethodVersion)
{
    // Which keys the decoder is given depends on the method version, even though the same three
    // values are set in each case. Sharpen enabled goes out for version 1, moire for 2 and 3, and
    // noise reduction for 3 alone. "2.dng" has to behave as "2", so the suffix must not make the
    // version unknown.
    struct Case {
        const char* version;
        bool sharpenEnabled, moire, noiseReduction;
    } cases[] = {
        { "1", true, false, false },
        { "2", false, true, false },
        { "2.dng", false, true, false },
        { "3", false, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto op = DGRawDecodeOperation::create();
        op->setValue(fnd::Value(c.version), "inputMethodVersion");
        op->setValue(fnd::Value(true), "inputSharpenEnabled");
        op->setValue(fnd::Value(1), "inputChromaBlurMoireAmount");
        op->setValue(fnd::Value(0.5), "inputNoiseReductionAmount");
        op->setInputRAWReconstructionOptions(rawDecodeSomeOptions().get());
        fnd::Ref<fnd::Dictionary> options = op->currentRAWReconstructionOptions();
        ASSERT_TRUE(options);
        EXPECT_EQ(options->containsKey(fnd::Value(iio::kCGImageSourceSharpenEnabled)), c.sharpenEnabled);
        EXPECT_EQ(options->containsKey(fnd::Value(iio::kCGImageSourceChromaBlurMoireAmount)), c.moire);
        EXPECT_EQ(options->containsKey(fnd::Value(iio::kCGImageSourceNoiseReductionAmount)),
            c.noiseReduction);
        // Only explicit values: the options handed in are not copied.
        EXPECT_FALSE(options->containsKey(fnd::Value(iio::kCGImageSourceSharpenIntensity)));
    }

    // These two keys are never set here, so their presence hangs on the noise transition switch
    // alone: with it off they are in the options, with it on they are left out. The switch is set
    // explicitly in both rounds.
    for (bool transition : { false, true }) {
        auto op = DGRawDecodeOperation::create();
        op->setValue(fnd::Value("2"), "inputMethodVersion");
        op->setValue(fnd::Value(transition), "inputNoiseTransitionEnabled");
        op->setInputRAWReconstructionOptions(rawDecodeSomeOptions().get());
        fnd::Ref<fnd::Dictionary> options = op->currentRAWReconstructionOptions();
        EXPECT_EQ(options->containsKey(fnd::Value(iio::kCGImageSourceBoostLuminanceAmount)), !transition);
        EXPECT_EQ(options->containsKey(fnd::Value(iio::kCGImageSourceShadowDesaturateAmount)),
            !transition);
    }
}

// The delegate gets one of two notices: "changed-raw" for a change that needs the RAW data decoded
// again, and plain "changed" when the decoded result can be kept. The two boost keys fall in the
// second group; sharpening and the method version fall in the first.
TEST(RawDecodeOperation, ChangeReportsAskForAReconstructionExceptForTheBoostKeys)
{
    RawDecodeInDescription s;
    s.operation->setValue(fnd::Value(0.5), "inputBoostAmount");
    s.operation->setValue(fnd::Value(0.5), "inputBoostPreserveHueAmount");
    s.operation->setValue(fnd::Value(0.5), "inputSharpenIntensity");
    s.operation->setValue(fnd::Value("2"), "inputMethodVersion");
    EXPECT_EQ(s.delegate.events,
        (std::vector<std::string> { "changed", "changed", "changed-raw", "changed-raw" }));

    // Handing in the decoder's options or dictionary supplies defaults and is no edit by the user,
    // so neither call may report anything.
    s.delegate.events.clear();
    s.operation->setInputRAWReconstructionOptions(rawDecodeSomeOptions().get());
    s.operation->setInputRAWDictionary(fnd::Dictionary::create().get());
    EXPECT_TRUE(s.delegate.events.empty());

    s.operation->setDefaults();
    EXPECT_EQ(s.delegate.events, (std::vector<std::string> { "changed" }));

    s.delegate.events.clear();
    // Three calls but two notices: switching off and switching on each report, and the value set
    // in between stays silent. Turning the operation back on is what announces that value.
    s.operation->setEnabled(false);
    s.operation->setValue(fnd::Value(0.5), "inputSharpenIntensity"); // disabled: no report
    s.operation->setEnabled(true);
    EXPECT_EQ(s.delegate.events, (std::vector<std::string> { "changed-raw", "changed-raw" }));
}

// The upgrade is a static step that returns a new dictionary in the current form, and the apply
// methods have to reach the same result from a legacy dictionary. The whole dictionary is
// compared, so an additional key in the upgraded form fails the test as surely as a missing one.
TEST(RawDecodeOperation, LegacyRawOptionsUpgradeToTheCurrentForm)
{
    fnd::Ref<fnd::Dictionary> upgraded = DGRawDecodeOperation::upgradeSettingsDictionary(
        rawDecodeFixture(rawtest::kLegacyRawDecodeFixture).get());
    fnd::Ref<fnd::Dictionary> expected = fnd::Dictionary::create({
        { fnd::Value("DGOperationClassName"), fnd::Value("DGRawDecodeOperation") },
        { fnd::Value("DGOperationIdentifier"), fnd::Value("KMRawDecodeOperation") },
        { fnd::Value("inputKeys"),
            fnd::Value(fnd::Dictionary::create(
                { { fnd::Value("inputBoostPreserveHueAmount"), fnd::Value(0) } })) },
    });
    ASSERT_TRUE(upgraded);
    EXPECT_TRUE(upgraded->isEqual(*expected)) << upgraded->description().utf8();

    // Every decoder key; the hue value of the wrong type is left out.
    fnd::Ref<fnd::Dictionary> full = DGRawDecodeOperation::upgradeSettingsDictionary(
        rawDecodeFixture(rawtest::kLegacyRawDecodeFullFixture).get());
    fnd::Ref<fnd::Dictionary> inputs = full->objectForKey(fnd::Value("inputKeys")).asDictionary();
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->count(), 10u);
    EXPECT_FALSE(inputs->containsKey(fnd::Value("inputBoostPreserveHueAmount")));
    EXPECT_EQ(inputs->objectForKey(fnd::Value("inputMethodVersion")).asString(), "2");
    // The upgraded form holds the user's scale: 1.0 here is the same setting that reads as 3.0 in
    // the decoder's scale once it has been applied further down.
    EXPECT_DOUBLE_EQ(inputs->objectForKey(fnd::Value("inputSharpenEdgeIntensity")).doubleValue(), 1.0);
    EXPECT_DOUBLE_EQ(inputs->objectForKey(fnd::Value("inputChromaBlurMoireSize")).doubleValue(), 12);

    // Applying it: the settings land in the user's scale; the archive form reads the same.
    for (bool archive : { false, true }) {
        auto op = DGRawDecodeOperation::create();
        fnd::Ref<fnd::Dictionary> legacy = rawDecodeFixture(rawtest::kLegacyRawDecodeFullFixture);
        archive ? op->applyArchiveDictionary(legacy.get()) : op->applySettingsDictionary(legacy.get());
        EXPECT_EQ(op->inputMethodVersion().asString(), "2");
        EXPECT_DOUBLE_EQ(op->valueForKey("inputBoostAmount").doubleValue(), 0.5);
        EXPECT_NEAR(op->explicitValueForInputKey("inputSharpenEdgeIntensity").doubleValue(), 3.0, 1e-12);
        EXPECT_FALSE(op->isDefault());
    }

    // No RAW options, or options of the wrong type: empty inputs, defaults kept.
    for (const char* entry : { "", "KMRawDecodeOperationRawOptions" }) {
        // The empty name stands for a dictionary without the options entry, the other name for an
        // entry holding text where a dictionary belongs. Note the argument order: setObject takes
        // the object first and the key second, while the pairs given to create() start with the
        // key.
        auto legacy = fnd::Dictionary::createMutable();
        if (*entry)
            legacy->setObject(fnd::Value("text"), fnd::Value(entry));
        fnd::Ref<fnd::Dictionary> none = DGRawDecodeOperation::upgradeSettingsDictionary(legacy.get());
        // The "inputKeys" entry has to exist even when there is nothing to carry over; an absent
        // one would leave no dictionary to count.
        EXPECT_EQ(none->objectForKey(fnd::Value("inputKeys")).asDictionary()->count(), 0u);
        auto op = DGRawDecodeOperation::create();
        op->applySettingsDictionary(legacy.get());
        EXPECT_TRUE(op->isDefault());
    }
}

// Bad entries are dropped one by one and the good ones beside them still load. A size beyond its
// range is not dropped but limited, here to 25. The log is silenced for the whole test because bad
// values are fed in on purpose.
TEST(RawDecodeOperation, CurrentStoredFormRoundTripsAndSkipsBadValues)
{
    RawDecodeQuietLog quiet;
    auto op = DGRawDecodeOperation::create();
    op->applySettingsDictionary(rawDecodeFixture(rawtest::kCurrentRawDecodeFixture).get());
    EXPECT_TRUE(op->isEnabled());
    EXPECT_FALSE(op->inputMethodVersion().hasValue()); // an array is no version
    EXPECT_FALSE(op->explicitValueForInputKey("inputBoostAmount").hasValue()); // a string
    EXPECT_NEAR(op->explicitValueForInputKey("inputSharpenEdgeIntensity").doubleValue(), 2.3, 1e-12);
    EXPECT_DOUBLE_EQ(op->explicitValueForInputKey("inputBoostPreserveHueAmount").doubleValue(), 0.75);
    EXPECT_DOUBLE_EQ(op->valueForKey("inputChromaBlurMoireSize").doubleValue(), 25); // clamped

    // The fixture's version was rejected, so one is set here to give the round trip a version to
    // carry.
    op->setValue(fnd::Value("3"), "inputMethodVersion");
    fnd::Ref<fnd::Dictionary> stored = op->settingsDictionary();
    fnd::Ref<fnd::Dictionary> inputs = stored->objectForKey(fnd::Value("inputKeys")).asDictionary();
    ASSERT_TRUE(inputs);
    // The stored form uses the user's scale, so 2.3 is written as 0.5 and 0.75 as 0.25. Writing
    // the decoder's numbers instead would convert them a second time on loading.
    EXPECT_NEAR(inputs->objectForKey(fnd::Value("inputSharpenEdgeIntensity")).doubleValue(), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(inputs->objectForKey(fnd::Value("inputBoostPreserveHueAmount")).doubleValue(), 0.25);

    // Through the XML text and back.
    fnd::Ref<fnd::Data> xml = fnd::plist::write(fnd::Value(stored), fnd::plist::Format::XML);
    ASSERT_TRUE(xml);
    auto again = DGRawDecodeOperation::create();
    again->applySettingsDictionary(fnd::plist::read(*xml).asDictionary().get());
    // Explicit values are compared, not effective ones, and over all input keys. A key that was
    // unset must still be unset afterwards; a default written out as a setting would show up here.
    for (const fnd::String& key : op->inputKeys())
        EXPECT_TRUE(again->explicitValueForInputKey(key.utf8()).isEqual(
            op->explicitValueForInputKey(key.utf8())))
            << key.utf8();
    EXPECT_EQ(again->inputMethodVersion().asString(), "3");
    EXPECT_TRUE(again->isEnabled());
}

// A copy must carry over what the user set and keep defaults as defaults. If it read effective
// values and set them on the copy, the "bamt" default of 0.4 would become an explicit boost and
// would no longer follow a new RAW dictionary.
TEST(RawDecodeOperation, CopyKeepsExplicitValuesApartFromDefaults)
{
    auto op = DGRawDecodeOperation::create();
    op->setInputRAWDictionary(fnd::Dictionary::create({ { fnd::Value("bamt"), fnd::Value(0.4) } }).get());
    op->setValue(fnd::Value(0.5), "inputSharpenEdgeIntensity");
    auto options = fnd::Dictionary::createMutable(
        { { fnd::Value(iio::kCGImageSourceSharpenIntensity), fnd::Value(0.3) } });
    op->setInputRAWReconstructionOptions(options.get());

    auto copied = fnd::dynamicRefCast<DGRawDecodeOperation>(op->copy());
    ASSERT_TRUE(copied);
    EXPECT_FALSE(copied->explicitValueForInputKey("inputBoostAmount").hasValue());
    EXPECT_FALSE(copied->explicitValueForInputKey("inputBoostPreserveHueAmount").hasValue());
    EXPECT_NEAR(copied->explicitValueForInputKey("inputSharpenEdgeIntensity").doubleValue(), 2.3, 1e-12);
    // The RAW dictionary is shared, the same object in both operations, while the reconstruction
    // options are a separate object for each.
    EXPECT_EQ(copied->inputRAWDictionary(), op->inputRAWDictionary());
    ASSERT_TRUE(copied->inputRAWReconstructionOptions());
    EXPECT_NE(copied->inputRAWReconstructionOptions(), op->inputRAWReconstructionOptions());
    // The options were copied when handed in: a later change of the caller's is not seen.
    options->setObject(fnd::Value(0.9), fnd::Value(iio::kCGImageSourceSharpenIntensity));
    EXPECT_DOUBLE_EQ(op->valueForKey("inputSharpenIntensity").doubleValue(), 0.3);
}

TEST(RawDecodeOperation, SummaryNamesTheVersionAndTheCamera)
{
    // The test program's bundle holds the strings table (tests/fixtures/raw).
    auto op = DGRawDecodeOperation::create();
    // A version by itself does not make the operation "Custom"; it takes a changed value such as
    // the sharpen intensity set below. The version is shown with a decimal, so "2" reads as 2.0.
    op->setValue(fnd::Value("2"), "inputMethodVersion");
    EXPECT_EQ(op->summary(), "Default (2.0)");
    EXPECT_EQ(op->summaryWithCameraModel("Cam"), "Default 2.0 for Cam");
    op->setValue(fnd::Value(3), "inputMethodVersion"); // a number is taken as its text
    op->setValue(fnd::Value(0.7), "inputSharpenIntensity");
    EXPECT_EQ(op->summary(), "Custom (3.0)");
    // Only %@ placeholders are filled; other directives stay as written.
    EXPECT_EQ(op->summaryWithCameraModel("Cam"), "Custom 3.0 for Cam at 100% %d");
}
