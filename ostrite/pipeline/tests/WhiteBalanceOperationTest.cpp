// The white balance operation: its defaults and matrix, the version-specific
// defaults, the RAW pass-through, the legacy stored form and copies.

#include "fixtures/OperationTestKinds.hpp"
#include "fixtures/raw/RawStoredForms.hpp"
#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "ostrite/filters/colormath/DGColorMath.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Checks that temperature, tint, the "inputIsDefaults" flag and the filter's matrix stay in step
// however the values are changed: by key, by setDefaults(), by version-specific defaults, from a
// stored form or by copying. The expected matrices come from tempTint_to_matrix, the same function
// for each check. Where change notices matter, the operation sits in a description whose delegate
// records them, and its list is emptied before the step under test.
fnd::Ref<fnd::Dictionary> whiteBalanceFixture(const char* text)
{
    return fnd::plist::read(text, std::strlen(text)).asDictionary();
}

// Holds an enabled operation inside a description with a recording delegate. Setup ends by
// clearing the events, so a test starts with an empty list.
struct WhiteBalanceInDescription {
    WhiteBalanceInDescription()
        : description(DGMutableDescription::create())
        , operation(DGWhiteBalanceOperation::create())
    {
        operation->setEnabled(true);
        description->addOperation(operation);
        description->setDelegate(&delegate);
        delegate.events.clear();
    }
    // The description is given the address of a member of this struct, so the delegate is detached
    // before that member goes away.
    ~WhiteBalanceInDescription() { description->setDelegate(nullptr); }
    // Declared first and therefore destroyed last, after the description that points to it.
    opstest::RecordingDelegate delegate;
    fnd::Ref<DGMutableDescription> description;
    fnd::Ref<DGWhiteBalanceOperation> operation;
};

// The nine numbers are read row by row: row 1, for green, takes m[3], m[4] and m[5] as X, Y and Z.
// W must be 0, so that alpha adds nothing to a colour channel.
void expectWhiteBalanceMatrixOf(const DGWhiteBalanceOperation& op, DGFloat temperature, DGFloat tint)
{
    DGFloat m[9] = {};
    tempTint_to_matrix(temperature, tint, m);
    const char* rows[] = { "inputRVector", "inputGVector", "inputBVector" };
    for (int r = 0; r < 3; ++r) {
        auto v = op.colorMatrixFilter()->valueForKey(rows[r]).as<ci::Vector>();
        ASSERT_TRUE(v) << rows[r];
        EXPECT_DOUBLE_EQ(v->X(), m[r * 3 + 0]);
        EXPECT_DOUBLE_EQ(v->Y(), m[r * 3 + 1]);
        EXPECT_DOUBLE_EQ(v->Z(), m[r * 3 + 2]);
        EXPECT_DOUBLE_EQ(v->W(), 0);
    }
}

} // namespace

TEST(WhiteBalanceOperation, NewOperationHoldsItsDefaultsAndTheirMatrix)
{
    auto op = DGWhiteBalanceOperation::create();
    EXPECT_EQ(op->valueForKey("inputTemperature").doubleValue(), 5000);
    EXPECT_EQ(op->valueForKey("inputTint").doubleValue(), 0);
    EXPECT_TRUE(op->valueForKey("inputIsDefaults").boolValue());
    EXPECT_TRUE(op->isDefault());
    EXPECT_EQ(op->rawOperationType(), 1);
    EXPECT_EQ(op->identifier(), "KMWhiteBalanceOperation");
    EXPECT_EQ(op->commandIdentifier(), "addWhiteBalanceFilter");
    EXPECT_FALSE(DGWhiteBalanceOperation::controllerForCustomViewIdentifier("DGWhiteBalanceCustomView"));
    ASSERT_TRUE(op->colorMatrixFilter());
    expectWhiteBalanceMatrixOf(*op, 5000, 0);

    // Each change must reach the filter at once, without waiting for a render, and must clear the
    // flag that marks the values as defaults.
    op->setValue(fnd::Value(6500), "inputTemperature");
    op->setValue(fnd::Value(12), "inputTint");
    expectWhiteBalanceMatrixOf(*op, 6500, 12);
    EXPECT_FALSE(op->inputIsDefaults());
    // Setting an input clears the flag, so it has to be raised after the temperature and tint are
    // back in place.
    op->setDefaults(); // the base's order ends with "inputIsDefaults" YES
    EXPECT_EQ(op->inputTemperature(), 5000);
    EXPECT_TRUE(op->inputIsDefaults());
}

TEST(WhiteBalanceOperation, VersionSpecificDefaultsMoveAnUntouchedOperationSilently)
{
    WhiteBalanceInDescription s;
    // While the flag is up, new defaults carry the values along, and the delegate hears nothing of
    // it.
    s.operation->setVersionSpecificDefaultTemperature(5200, 3);
    EXPECT_TRUE(s.delegate.events.empty());
    EXPECT_EQ(s.operation->inputTemperature(), 5200);
    EXPECT_EQ(s.operation->inputTint(), 3);
    EXPECT_TRUE(s.operation->inputIsDefaults());
    EXPECT_TRUE(s.operation->isDefault());
    expectWhiteBalanceMatrixOf(*s.operation, 5200, 3); // the matrix follows the values

    s.operation->setValue(fnd::Value(6000), "inputTemperature");
    EXPECT_FALSE(s.delegate.events.empty()); // a user change is reported
    EXPECT_FALSE(s.operation->inputIsDefaults());
    s.delegate.events.clear();
    // Once the user has changed something, only the defaults move. The temperature stays at 6000,
    // and the tint stays at 3 although it was never edited, because one flag covers both inputs.
    s.operation->setVersionSpecificDefaultTemperature(5600, 7);
    EXPECT_TRUE(s.delegate.events.empty());
    EXPECT_EQ(s.operation->inputTemperature(), 6000);
    EXPECT_EQ(s.operation->inputTint(), 3);
    EXPECT_EQ(s.operation->defaultValueForInputKey("inputTemperature").doubleValue(), 5600);
    EXPECT_EQ(s.operation->defaultValueForInputKey("inputTint").doubleValue(), 7);
    EXPECT_FALSE(s.operation->isDefault());
}

TEST(WhiteBalanceOperation, RawMastersPassThroughAndOthersGetTheMatrix)
{
    auto op = DGWhiteBalanceOperation::create();
    op->setValue(fnd::Value(3000), "inputTemperature");
    fnd::Ref<ci::Image> input = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1)->imageByCroppingToRect(
        cg::Rect { { 0, 0 }, { 2, 2 } });
    // For a RAW master the operation must return the very same image, even though 3000 is far from
    // the default.
    auto raw = fnd::Dictionary::create({ { fnd::Value("MasterIsRaw"), fnd::Value(true) } });
    EXPECT_EQ(op->processImage(input, raw.get()).get(), input.get());

    fnd::Ref<ci::Image> out = op->processImage(input, nullptr);
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), input.get());
    float pixel[4] = {};
    // Reads back one pixel as four floats; the row length is the size of the array, 16 bytes.
    ASSERT_TRUE(ci::Context::create()->render(
        *out, pixel, sizeof pixel, cg::Rect { { 0, 0 }, { 1, 1 } }, ci::kCIFormatRGBAf, nullptr));
    DGFloat m[9] = {};
    tempTint_to_matrix(3000, 0, m);
    // All three input channels are 0.5, so each output channel is half the sum of its matrix row.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixel[c], 0.5 * (m[c * 3] + m[c * 3 + 1] + m[c * 3 + 2]), 1e-5) << c;
    EXPECT_NEAR(pixel[3], 1, 1e-6);
    EXPECT_FALSE(op->colorMatrixFilter()->valueForKey("inputImage").hasValue());
}

TEST(WhiteBalanceOperation, LegacyStoredFormReadsTemperatureAndTint)
{
    // The log is silenced while the legacy fixtures are read. The empty sink set further down ends
    // that.
    fnd::setLogSinkForTesting([](std::string_view) {});
    WhiteBalanceInDescription s;
    s.operation->setEnabled(false);
    // The operation starts disabled with a tint of -4, so it shows that the stored form switches
    // it on and leaves this tint alone.
    s.operation->setValue(fnd::Value(-4), "inputTint");
    s.delegate.events.clear();
    s.operation->applySettingsDictionary(whiteBalanceFixture(rawtest::kLegacyWhiteBalanceFixture).get());
    EXPECT_TRUE(s.operation->isEnabled());
    EXPECT_EQ(s.operation->inputTemperature(), 4000);
    EXPECT_EQ(s.operation->inputTint(), -4); // the previous tint
    EXPECT_FALSE(s.operation->inputIsDefaults());
    // The stored form changes both the enabled state and the temperature, yet the delegate must
    // hear of it once only.
    EXPECT_EQ(s.delegate.events.size(), 1u);
    expectWhiteBalanceMatrixOf(*s.operation, 4000, -4);

    // Values of the wrong type are absent: nothing changes but "enabled" (absent reads NO).
    auto fresh = DGWhiteBalanceOperation::create();
    // Enabled beforehand, so that the missing key has a visible effect.
    fresh->setEnabled(true);
    fresh->applySettingsDictionary(whiteBalanceFixture(rawtest::kLegacyWhiteBalanceBadFixture).get());
    EXPECT_FALSE(fresh->isEnabled());
    EXPECT_EQ(fresh->inputTemperature(), 5000);
    EXPECT_EQ(fresh->inputTint(), 0);
    EXPECT_TRUE(fresh->inputIsDefaults());
    fnd::setLogSinkForTesting({});

    // The current form round-trips; a copy has its own filter and the same defaults.
    auto op = DGWhiteBalanceOperation::create();
    op->setVersionSpecificDefaultTemperature(5300, 2);
    op->setValue(fnd::Value(7000), "inputTemperature");
    auto again = DGWhiteBalanceOperation::create();
    // The tint of 2 came from version-specific defaults that the new operation never received, so
    // it must travel in the stored form itself.
    again->applySettingsDictionary(op->settingsDictionary().get());
    EXPECT_EQ(again->inputTemperature(), 7000);
    EXPECT_EQ(again->inputTint(), 2);
    EXPECT_FALSE(again->inputIsDefaults());
    auto copied = fnd::dynamicRefCast<DGWhiteBalanceOperation>(op->copy());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->colorMatrixFilter(), op->colorMatrixFilter());
    EXPECT_EQ(copied->inputTemperature(), 7000);
    EXPECT_FALSE(copied->inputIsDefaults());
    // The copy keeps the default of 5300 apart from its current value of 7000.
    EXPECT_EQ(copied->defaultValueForInputKey("inputTemperature").doubleValue(), 5300);
    expectWhiteBalanceMatrixOf(*copied, 7000, 2);
}
