// The operation base: its stored form (pinned key strings, round trips, the
// legacy form, outside data), notices towards the description, summaries,
// defaults, the scaling factor, copies, masks and automatic values.

#include "fixtures/OperationTestKinds.hpp"
#include "fixtures/StoredFormFixtures.hpp"
#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "ostrite/core/geometry/DGGeometryCoding.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGCustomViewController.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using opstest::ScalarOperation;

namespace {

// Hands back a fresh operation that the tests expect to be disabled, with amount 0.5 and label
// "plain". It belongs to no description until one adds it.
fnd::Ref<ScalarOperation> scalar()
{
    auto op = fnd::make<ScalarOperation>();
    return op;
}

// An operation inside a description whose delegate records every notice.
struct InDescription {
    // The operation is enabled and added before the delegate is attached, and the record is then
    // emptied, so a test sees just the notices that its own steps cause.
    InDescription()
        : description(DGMutableDescription::create())
        , operation(scalar())
    {
        operation->setEnabled(true);
        description->addOperation(operation);
        description->setDelegate(&delegate);
        delegate.events.clear();
    }
    // The description is given a plain pointer to the delegate member, so it is detached before
    // the members are destroyed.
    ~InDescription() { description->setDelegate(nullptr); }
    // Declared first and so destroyed last: the delegate outlives the description and the
    // operation.
    opstest::RecordingDelegate delegate;
    fnd::Ref<DGMutableDescription> description;
    fnd::Ref<ScalarOperation> operation;
};

// Captures log lines for the test's duration.
struct LogCapture {
    // The sink holds this object's address, so a capture must stay where it was built. Each line
    // is copied into a string because the view may not outlast the call.
    LogCapture()
    {
        fnd::setLogSinkForTesting([this](std::string_view line) { lines.emplace_back(line); });
    }
    // Puts an empty sink in place instead of restoring an earlier one, so two captures must not
    // overlap: the first to end would silence the other.
    ~LogCapture() { fnd::setLogSinkForTesting({}); }
    // Matches a part of one line; a text split over two lines is not found.
    bool contains(std::string_view text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

fnd::Ref<fnd::Dictionary> dict(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Dictionary::create(entries);
}

} // namespace

// The stored form's keys are fixed for the whole system.
TEST(OperationStoredForm, SettingsDictionaryHasTheFixedKeys)
{
    auto op = scalar();
    op->setEnabled(true);
    op->setAmount(0.25);
    fnd::Ref<fnd::Dictionary> settings = op->settingsDictionary();
    // Five entries: class name, identifier, display name, "enabled" and "inputKeys". A new
    // top-level key has to be added here on purpose.
    EXPECT_EQ(settings->count(), 5u);
    EXPECT_EQ(settings->objectForKey("DGOperationClassName").asString(), "OpsTestScalarOperation");
    EXPECT_EQ(
        settings->objectForKey("DGOperationIdentifier").asString(), opstest::kScalarIdentifier);
    EXPECT_EQ(settings->objectForKey("DGOperationDisplayName").asString(), "Scalar");
    // The type is checked apart from the value, since the flag must be stored as a bool and not
    // just as something that reads as true.
    EXPECT_TRUE(settings->objectForKey("enabled").isBool());
    EXPECT_TRUE(settings->objectForKey("enabled").boolValue());
    fnd::Ref<fnd::Dictionary> inputs = settings->objectForKey("inputKeys").asDictionary();
    ASSERT_TRUE(inputs);
    // "inputImage" is never stored; a nil value is left out.
    EXPECT_FALSE(inputs->containsKey("inputImage"));
    EXPECT_FALSE(inputs->containsKey("inputNote"));
    EXPECT_DOUBLE_EQ(inputs->objectForKey("inputAmount").doubleValue(), 0.25);
    EXPECT_EQ(inputs->objectForKey("inputLabel").asString(), "plain");
    // The count closes the list: beside the two inputs read above there is room for one more, so
    // an input that starts being stored fails here.
    EXPECT_EQ(inputs->count(), 3u);
}

TEST(OperationStoredForm, ArchiveAddsTheUseFlagSettingsOnlyTheWaitingFlag)
{
    auto op = scalar();
    op->autoValues = true;
    op->setInputUseAutoCalculatedValues(true);
    // Both dictionaries are taken while the automatic values are still awaited, so both must hold
    // the waiting flag as true.
    fnd::Ref<fnd::Dictionary> settingsInputs
        = op->settingsDictionary()->objectForKey("inputKeys").asDictionary();
    fnd::Ref<fnd::Dictionary> archiveInputs
        = op->archiveDictionary()->objectForKey("inputKeys").asDictionary();
    EXPECT_TRUE(settingsInputs->objectForKey("inputWaitingForAutoValues").boolValue());
    // Turning the use flag off also ends the waiting, which a newly built settings dictionary
    // shows at once.
    op->setInputUseAutoCalculatedValues(false);
    EXPECT_FALSE(op->settingsDictionary()
                     ->objectForKey("inputKeys")
                     .asDictionary()
                     ->objectForKey("inputWaitingForAutoValues")
                     .boolValue());
    // This dictionary was built before the flag was turned off. It still reads true because a
    // stored form is a snapshot that does not follow the operation.
    EXPECT_TRUE(archiveInputs->objectForKey("inputWaitingForAutoValues").boolValue());
    EXPECT_TRUE(archiveInputs->objectForKey("inputUseAutoCalculatedValues").boolValue());
}

TEST(OperationStoredForm, RoundTripsThroughABinaryPropertyList)
{
    auto op = scalar();
    op->setEnabled(true);
    op->setAmount(0.75);
    op->setLabel("warm, bright");
    op->setMode(1);
    fnd::Ref<fnd::Data> bytes
        = fnd::plist::write(fnd::Value(op->archiveDictionary()), fnd::plist::Format::Binary);
    ASSERT_TRUE(bytes);
    fnd::Ref<fnd::Dictionary> read = fnd::plist::read(*bytes).asDictionary();
    ASSERT_TRUE(read);

    // The target starts from its defaults, disabled and with amount 0.5, so the values checked
    // below can only have come from the bytes.
    auto back = scalar();
    back->applyArchiveDictionary(read.get());
    EXPECT_TRUE(back->isEnabled());
    EXPECT_DOUBLE_EQ(back->amount(), 0.75);
    EXPECT_EQ(back->label(), "warm, bright");
    EXPECT_EQ(back->mode(), 1);
    // Comparing the two whole archives also covers entries that the four getters above do not look
    // at.
    EXPECT_TRUE(back->archiveDictionary()->isEqual(*op->archiveDictionary()));
}

// A hand-written stored form as the host keeps it (an XML property list).
TEST(OperationStoredForm, ReadsAHandWrittenSettingsFixture)
{
    const char* fixture = opstest::kSettingsFixture;
    fnd::Ref<fnd::Dictionary> stored
        = fnd::plist::read(fixture, std::strlen(fixture)).asDictionary();
    ASSERT_TRUE(stored);
    auto op = scalar();
    op->setMode(1); // a key the dictionary does not hold keeps its value
    op->applySettingsDictionary(stored.get());
    EXPECT_TRUE(op->isEnabled());
    EXPECT_DOUBLE_EQ(op->amount(), 0.125);
    EXPECT_EQ(op->label(), "fixture");
    EXPECT_EQ(op->mode(), 1);
}

TEST(OperationStoredForm, ArchiveWithoutIdentifierIsReadAsSettings)
{
    auto op = scalar();
    op->autoValues = true;
    // In the archive form the use flag is assigned directly; in the settings
    // form (a legacy dictionary has no identifier) it goes through the setter.
    auto legacy = dict({ { "inputKeys", fnd::Value(dict({ { "inputAmount", 0.3 } })) } });
    op->applyArchiveDictionary(legacy.get());
    EXPECT_DOUBLE_EQ(op->amount(), 0.3);
    EXPECT_FALSE(op->isEnabled()); // a missing "enabled" leaves the flag
}

// Stored dictionaries are outside data.
TEST(OperationStoredForm, WrongClassesAreSkippedAndRangesClamped)
{
    struct Case {
        const char* label;
        fnd::Value amount;
        double expected;
        // Null means that the case makes no check of the log, not that the log must stay empty.
        const char* logged;
    };
    const Case cases[] = {
        { "string for a number", fnd::Value("0.8"), 0.5, "not a NSNumber" },
        { "below the minimum", fnd::Value(-4.0), 0.0, "below its minimum" },
        { "above the maximum", fnd::Value(int64_t(9)), 1.0, "above its maximum" },
        { "in range", fnd::Value(0.6), 0.6, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
        // check.
        LogCapture log;
        auto op = scalar();
        auto stored = dict({ { "DGOperationIdentifier", opstest::kScalarIdentifier },
            { "inputKeys",
                fnd::Value(
                    dict({ { "inputAmount", c.amount }, { "inputLabel", int64_t(3) } })) } });
        // A wrong class leaves the default, so the string "0.8" gives 0.5 and is not parsed. A
        // number out of range is moved to the nearest limit: -4.0 becomes 0.0, and the integer 9
        // is accepted as a number and becomes 1.0.
        op->applySettingsDictionary(stored.get());
        EXPECT_DOUBLE_EQ(op->amount(), c.expected);
        EXPECT_EQ(op->label(), "plain"); // a number for a string is skipped too
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

TEST(OperationStoredForm, EntriesOfTheWrongKindAreAbsent)
{
    auto op = scalar();
    // Both entries exist but have the wrong class. The string "yes" must not be read as true, and
    // a string in place of the inputs must not disturb the amount.
    auto stored = dict({ { "inputKeys", "not a dictionary" }, { "enabled", "yes" } });
    op->applySettingsDictionary(stored.get());
    EXPECT_FALSE(op->isEnabled());
    EXPECT_DOUBLE_EQ(op->amount(), 0.5);
    // Nothing is checked afterwards: the point is that a null dictionary is accepted and the call
    // returns.
    op->applySettingsDictionary(nullptr);
}

TEST(OperationStoredForm, OperationWithoutInputsHasEmptyInputKeysAndIsNeverDefault)
{
    auto op = fnd::make<opstest::EmptyOperation>();
    fnd::Ref<fnd::Dictionary> inputs
        = op->settingsDictionary()->objectForKey("inputKeys").asDictionary();
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->count(), 0u);
    // With no inputs, nothing can differ from a default, yet the answer is false. Code that asks
    // isDefault must not count on true for such an operation.
    EXPECT_FALSE(op->isDefault());
}

// Notices towards the description.
TEST(OperationNotices, ApplyingADictionarySendsOneNotice)
{
    InDescription f;
    auto stored = dict({ { "enabled", true },
        { "inputKeys",
            fnd::Value(
                dict({ { "inputAmount", 0.2 }, { "inputLabel", "x" }, { "inputMode", 1 } })) } });
    f.operation->applySettingsDictionary(stored.get());
    // Three inputs are written but one notice arrives, so the description is told once for the
    // whole dictionary and not once per key.
    EXPECT_EQ(f.delegate.events, std::vector<std::string> { "changed" });

    f.delegate.events.clear();
    // Resetting several inputs is grouped in the same way. The record was emptied first so that
    // this notice is counted alone.
    f.operation->setDefaults();
    EXPECT_EQ(f.delegate.events, std::vector<std::string> { "changed" });
    EXPECT_TRUE(f.operation->isDefault());
}

TEST(OperationNotices, DisablingThroughADictionarySendsNone)
{
    InDescription f;
    auto stored = dict(
        { { "enabled", false }, { "inputKeys", fnd::Value(dict({ { "inputAmount", 0.2 } })) } });
    // The amount changes and the flag goes from true to false, both without a notice. This differs
    // from calling setEnabled(false) directly, which does send "changed".
    f.operation->applySettingsDictionary(stored.get());
    EXPECT_TRUE(f.delegate.events.empty());
    EXPECT_FALSE(f.operation->isEnabled());
    // While disabled, only the change of "enabled" itself reaches the description.
    f.operation->setValue(fnd::Value(0.4), "inputAmount");
    EXPECT_TRUE(f.delegate.events.empty());
    // Enabling again sends the single notice through which the description learns of the
    // operation, including the 0.4 that was set silently.
    f.operation->setEnabled(true);
    EXPECT_EQ(f.delegate.events, std::vector<std::string> { "changed" });
}

TEST(OperationNotices, EachValueChangeNotifiesAndAnUnchangedFlagDoesNot)
{
    InDescription f;
    f.operation->setValue(fnd::Value(0.1), "inputAmount");
    f.operation->setValue(fnd::Value("y"), "inputLabel");
    // Separate setValue calls are not grouped: two changes give two notices, where one dictionary
    // holding both would give one.
    EXPECT_EQ(f.delegate.events.size(), 2u);
    f.delegate.events.clear();
    // The fixture has already enabled the operation, so this call changes nothing and must stay
    // silent.
    f.operation->setEnabled(true);
    EXPECT_TRUE(f.delegate.events.empty());
    f.operation->setEnabled(false);
    EXPECT_EQ(f.delegate.events, std::vector<std::string> { "changed" });
    // With automatic key-value notices off for "enabled", announcing a change is left to the
    // operation's own code, which is how setting an equal value can pass without a notice.
    EXPECT_FALSE(scalar()->automaticallyNotifiesObserversForKey("enabled"));
}

TEST(OperationNotices, InteractiveChangeEnablesAndMarksTheOperation)
{
    InDescription f;
    // Disabled first, to show that starting an interactive change turns the operation on again by
    // itself.
    f.operation->setEnabled(false);
    EXPECT_TRUE(f.operation->startInteractiveChange());
    EXPECT_TRUE(f.operation->isEnabled());
    EXPECT_TRUE(f.operation->isInteractive());
    // The mark is kept on both sides: the operation says it is interactive, and the description
    // names it as its interactive operation.
    EXPECT_EQ(f.description->interactiveOperation().get(), f.operation.get());
    f.operation->endInteractiveChange();
    EXPECT_FALSE(f.operation->isInteractive());
    EXPECT_FALSE(scalar()->startInteractiveChange()); // no description
}

// Summaries.
TEST(OperationSummary, LongValuesAreReplacedAtSixtyFiveCharacters)
{
    auto op = scalar();
    // The limit applies to the value text alone. With 64 characters the full summary is 12 + 64 +
    // 1 = 77 characters long and is still shown whole; one more character in the value brings the
    // replacement.
    op->setLabel(fnd::String(std::string(64, 'a')));
    EXPECT_EQ(op->summaryForInputKey("inputLabel"),
        fnd::String("inputLabel (" + std::string(64, 'a') + ")"));
    op->setLabel(fnd::String(std::string(65, 'a')));
    EXPECT_EQ(op->summaryForInputKey("inputLabel"), "inputLabel (summaryIsTooLongAlternateString)");
}

TEST(OperationSummary, FormsOfTheValueText)
{
    auto op = scalar();
    // Numbers are shown with two decimals and rounded, so 0.126 reads 0.13.
    op->setAmount(0.126);
    op->setMode(1);
    EXPECT_EQ(op->summaryForInputKey("inputAmount"), "inputAmount (0.13)");
    EXPECT_EQ(op->summaryForInputKey("inputMode"), "inputMode (modeB)");
    op->setMode(5); // outside the label list: no summary for the input
    EXPECT_EQ(op->summaryForInputKey("inputMode"), "");
    // The mode has no summary here, so it is dropped together with its separator and the text does
    // not begin with a comma. The others keep the order of the list passed in.
    EXPECT_EQ(op->summaryForInputKeys({ "inputMode", "inputAmount", "inputLabel" }),
        "inputAmount (0.13), inputLabel (plain)");
}

TEST(OperationSummary, ChangedVisibleInputsOrTheDefaultText)
{
    auto op = scalar();
    op->setNote(fnd::Value("hidden")); // hidden inputs are left out
    EXPECT_EQ(op->summary(), "summaryDefaultSettings");
    // An empty array is enough to count as a mask. Its text is put directly in front of the rest,
    // with no separator.
    op->setMask(fnd::Array::create());
    EXPECT_EQ(op->summary(), "summaryBrushingsummaryDefaultSettings");
    op->setMask(nullptr);
    op->setAmount(0.25);
    // Just the changed amount is listed; the label still has its default and is left out.
    EXPECT_EQ(op->summary(), "inputAmount (0.25)");
}

TEST(OperationSummary, ScalingFactorFromOptions)
{
    auto sizes = [](double proxy, double master) {
        // Both heights are 10, so the expected ratios can come from the widths alone. The two
        // sizes are also boxed differently: the proxy's may hold fractions, the master's has whole
        // numbers.
        return dict(
            { { "ProxySize", fnd::Value(fnd::BoxedValue::valueWithSize(fnd::makeSize(proxy, 10))) },
                { "MasterSize",
                    fnd::Value(DGGeometryExtensions::valueWithDGSize(
                        DGMakeSize(uint64_t(master), 10))) } });
    };
    auto op = scalar();
    // The proxy width is rounded up before the division: 1000.4 becomes 1001, where rounding to
    // the nearest would give 1000.
    EXPECT_DOUBLE_EQ(op->scalingFactorFromOptions(sizes(1000.4, 2000).get()), 1001.0 / 2000.0);
    // 4000 / 2000 would be 2, but the factor is capped at 1.
    EXPECT_DOUBLE_EQ(op->scalingFactorFromOptions(sizes(4000, 2000).get()), 1.0);
    // Without the sizes the answer is 0, so a caller that divides by the factor has to check for
    // it first.
    EXPECT_DOUBLE_EQ(op->scalingFactorFromOptions(dict({}).get()), 0.0);
}

TEST(OperationDefaults, IdentityDefaultsAndAnswersOfTheBase)
{
    auto op = scalar();
    EXPECT_TRUE(op->isDefault());
    // Identity and default are different states: the amount's identity is 0.0 and its default 0.5,
    // so the operation is no longer default afterwards.
    op->setIdentity();
    EXPECT_DOUBLE_EQ(op->amount(), 0.0);
    EXPECT_EQ(op->label(), "plain"); // no identity: unchanged
    EXPECT_FALSE(op->isDefault());
    op->setDefaults();
    EXPECT_TRUE(op->isDefault());
    EXPECT_EQ(op->commandIdentifier(), "addOpsTestScalarOperation");
    EXPECT_EQ(op->longDisplayName(), "Scalar");
    EXPECT_TRUE(op->allowDough());
    EXPECT_FALSE(opstest::makeGeometry(kDGGeometryOperationCrop)->allowDough());
    EXPECT_EQ(op->_stringsTableName(), "Plugin");
    EXPECT_FALSE(DGOperation::controllerForCustomViewIdentifier("DGStraightenViewController"));
    EXPECT_TRUE(DGOperation::_isEmpty(fnd::Value(fnd::Array::create())));
    // Zero is a value. Only the array without elements counts as empty here, so an input set to 0
    // is not mistaken for an absent one.
    EXPECT_FALSE(DGOperation::_isEmpty(fnd::Value(0)));
}

TEST(OperationCopy, CopyIsInNoDescriptionAndKeepsValues)
{
    InDescription f;
    f.operation->setAmount(0.3);
    auto mask = fnd::Array::create();
    f.operation->setMask(mask);
    fnd::Ref<DGOperation> copied = f.operation->copyOperation();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->renderDescription(), nullptr);
    EXPECT_TRUE(copied->isEnabled());
    // The same pointer is expected: the copy shares the mask object and does not duplicate it.
    EXPECT_EQ(copied->mask(), mask.get());
    EXPECT_DOUBLE_EQ(copied->valueForKey("inputAmount").doubleValue(), 0.3);
    // The changes made to the original above may have left notices, so the record is emptied
    // before the copy is changed.
    f.delegate.events.clear();
    copied->setValue(fnd::Value(0.9), "inputAmount");
    EXPECT_TRUE(f.delegate.events.empty());
}

TEST(OperationDescription, DebugTextNamesTheOperation)
{
    auto op = scalar();
    const fnd::String text = op->descriptionWithPrefix(">");
    // The address differs from run to run, so the text is checked in pieces around it.
    EXPECT_TRUE(text.hasPrefix("><DGOperation:0x"));
    EXPECT_TRUE(text.contains(" Identifier: OpsTestScalarOperation Parent: "));
    EXPECT_TRUE(text.contains("\n>\tEnabled: NO\n>\tIndex: 0\n>\tNotify Changed: YES\n"));
    EXPECT_TRUE(text.hasSuffix(">\tInput Waiting For Auto Values: NO>"));
}

// Automatic values: requested, calculated on the render thread, applied.
TEST(OperationAutoValues, RequestCalculateApply)
{
    InDescription f;
    f.operation->autoValues = true;
    f.operation->setInputUseAutoCalculatedValues(true);
    ASSERT_TRUE(f.operation->pendingAutoValuesCalculator());
    EXPECT_TRUE(f.operation->isWaitingForAutoValuesCalculation());
    auto* calculator
        = static_cast<opstest::AmountCalculator*>(f.operation->pendingAutoValuesCalculator());
    // Applying the values makes the operation drop its calculator. This extra reference keeps the
    // object alive for the checks made through the plain pointer afterwards.
    fnd::Ref<DGAutoValuesCalculator> keep = fnd::Ref<DGAutoValuesCalculator>::retain(calculator);
    // Everything is done by the time this returns: the calculator has run once and is detached,
    // and the amount is 0.9.
    f.operation->calculateValuesForImage(nullptr, nullptr);
    EXPECT_EQ(calculator->calculations.load(), 1);
    EXPECT_TRUE(calculator->isFinished());
    EXPECT_EQ(calculator->delegate(), nullptr);
    EXPECT_FALSE(f.operation->pendingAutoValuesCalculator());
    EXPECT_FALSE(f.operation->isWaitingForAutoValuesCalculation());
    EXPECT_DOUBLE_EQ(f.operation->amount(), 0.9);
    EXPECT_FALSE(f.operation->isInteractive());
    // The use flag is a setting and outlasts the calculation; only the waiting state ends with it.
    EXPECT_TRUE(f.operation->inputUseAutoCalculatedValues());
    f.operation->setInputUseAutoCalculatedValues(false);
    EXPECT_FALSE(f.operation->inputUseAutoCalculatedValues());
}

TEST(OperationAutoValues, ArchiveRestoresThePendingCalculation)
{
    auto op = scalar();
    op->autoValues = true;
    fnd::Ref<fnd::Dictionary> stored
        = fnd::plist::read(opstest::kArchiveFixture, std::strlen(opstest::kArchiveFixture))
              .asDictionary();
    ASSERT_TRUE(stored);
    op->applyArchiveDictionary(stored.get());
    EXPECT_EQ(op->mode(), 1);
    EXPECT_FALSE(op->isEnabled());
    EXPECT_TRUE(op->inputUseAutoCalculatedValues());
    ASSERT_TRUE(op->pendingAutoValuesCalculator());
    // The restored operation is the calculator's delegate, as it would be after a direct request.
    EXPECT_EQ(op->pendingAutoValuesCalculator()->delegate(), op.get());
    // A calculator that finished elsewhere is applied when the pipeline asks.
    op->pendingAutoValuesCalculator()->setFinished(true);
    // This question has a side effect: finding the calculator finished, it applies the result
    // before answering false. The amount is therefore read after it.
    EXPECT_FALSE(op->isWaitingForAutoValuesCalculation());
    EXPECT_DOUBLE_EQ(op->amount(), 0.9);
}
