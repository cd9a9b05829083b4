// The colour operations: the mixer's presets and custom values with their
// notices, its legacy forms and render; sepia; the gamma's reciprocal power.

#include "fixtures/KeyNoticeRecorder.hpp"
#include "fixtures/LegacyArchives.hpp"
#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/color/DGGammaOperation.hpp"
#include "ostrite/pipeline/operations/color/DGMonochromeMixerOperation.hpp"
#include "ostrite/pipeline/operations/color/DGSepiaToneOperation.hpp"

#include <array>
#include <gtest/gtest.h>

namespace {

// Checks how the colour operations turn settings into filter values: the mixer's weights through
// presets, key notices and older dictionaries, the sepia intensity, and the gamma power that the
// filter holds inverted. Every test creates its own operations, so no operation is shared between
// tests. Where the resulting colour matters, the processed image goes through pixelOf, which
// renders the one pixel at the origin as four floats. A null image fails the expectation there and
// yields four zeros instead of being dereferenced.
std::array<float, 4> pixelOf(const fnd::Ref<ci::Image>& image)
{
    std::array<float, 4> pixel {};
    EXPECT_TRUE(image);
    if (image)
        EXPECT_TRUE(ci::Context::create()->render(
            *image, pixel.data(), sizeof pixel, cg::Rect { { 0, 0 }, { 1, 1 } }, ci::kCIFormatRGBAf, nullptr));
    return pixel;
}

} // namespace

TEST(MonochromeMixer, PresetsAndCustomValues)
{
    auto mixer = DGMonochromeMixerOperation::create();
    EXPECT_EQ(mixer->inputType(), 0u);
    EXPECT_EQ(mixer->inputRValue(), 29.9f);
    EXPECT_EQ(mixer->inputGValue(), 58.7f);
    EXPECT_EQ(mixer->inputBValue(), 11.4f);
    EXPECT_FALSE(mixer->isEnabled()); // the defaults keep the enabled state

    mixer->setValue(fnd::Value(2), "inputType");
    EXPECT_EQ(mixer->inputGValue(), 50.0f);
    // Attached after the switch to type 2, so that the change from 0 to 2 is not among the
    // recorded notices.
    opstest::KeyNoticeRecorder notices(*mixer, { "inputType" });
    // Preset 2 already has green at 50, so writing the same number must neither leave the preset
    // nor announce a type change.
    mixer->setValue(fnd::Value(50.0), "inputGValue");
    EXPECT_EQ(mixer->inputType(), 2u);
    EXPECT_TRUE(notices.notices.empty());
    // 51 departs from the preset, so the type turns to 6 by itself and observers get one will/did
    // pair for it.
    mixer->setValue(fnd::Value(51.0), "inputGValue");
    EXPECT_EQ(mixer->inputType(), 6u);
    EXPECT_EQ(notices.notices, (std::vector<std::string> { "will inputType", "inputType" }));
    mixer->setValue(fnd::Value(52.0), "inputGValue");
    EXPECT_EQ(notices.notices.size(), 2u); // already custom
    // Type 6 brings no weights of its own: selecting it leaves the 52 in place.
    mixer->setValue(fnd::Value(6), "inputType");
    EXPECT_EQ(mixer->inputGValue(), 52.0f);
    mixer->setValue(fnd::Value(9), "inputType"); // above the presets: custom
    EXPECT_EQ(mixer->inputType(), 6u);
    EXPECT_EQ(mixer->inputGValue(), 52.0f);
}

TEST(MonochromeMixer, LegacyFormsAndRender)
{
    auto mixer = DGMonochromeMixerOperation::create();
    // The dictionary holds fractions while the operation holds percentages, so 0.3 becomes about
    // 30.
    mixer->applySettingsDictionary(fnd::Dictionary::create({ { "KMImageOperationClassName", "KMChannelMixerOperation" },
        { "parameterA", 0.3 }, { "parameterB", 0.59 }, { "parameterC", 0.11 }, { "KMImageOperationIsEnabled", true } })
                                       .get());
    // The comparison is exact, so the expected value repeats the float multiplication; 100.0f *
    // 0.3f is not quite 30.0f.
    EXPECT_EQ(mixer->inputRValue(), 100.0f * 0.3f);
    EXPECT_EQ(mixer->inputGValue(), 100.0f * 0.59f);
    EXPECT_EQ(mixer->inputBValue(), 100.0f * 0.11f);
    EXPECT_EQ(mixer->inputType(), 6u);
    EXPECT_TRUE(mixer->isEnabled());

    // Without parameters: the matrix filter's archive, the weights kept.
    mixer->applySettingsDictionary(opstest::legacyOperationDictionary("KMChannelMixerOperation", false,
        { { "CIColorMatrix-Settings", fnd::Dictionary::create({ { "inputRVector", "1 0 0 0" } }) } })
                                       .get());
    EXPECT_FALSE(mixer->isEnabled());
    EXPECT_EQ(mixer->inputRValue(), 100.0f * 0.3f);

    // Every output channel is the weighted sum of the input's.
    mixer->setValue(fnd::Value(1), "inputType");
    // With type 1 the grey equals the red input, 0.25. The weights kept from above would give
    // 0.075 + 0.295 + 0.0825, about 0.45, so the result also shows that the preset replaced them.
    const auto grey = pixelOf(mixer->processImage(ci::Image::imageWithColor(0.25f, 0.5f, 0.75f, 1), nullptr));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(grey[c], 0.25f, 1e-5);
    // The filter must let go of its input once the image is made, or it would keep the last
    // picture referenced.
    EXPECT_FALSE(mixer->filter()->valueForKey("inputImage").hasValue());
}

TEST(ColourOperations, SepiaAndGammaHoldTheirValuesInTheirFilters)
{
    auto sepia = DGSepiaToneOperation::create();
    EXPECT_EQ(sepia->inputIntensity(), 1.0);
    EXPECT_EQ(sepia->commandIdentifier(), "addSepiaFilter");
    auto legacy = opstest::legacyOperationDictionary(
        "CISepiaTone", true, { { "CISepiaTone-Settings", fnd::Dictionary::create({ { "inputIntensity", 0.25 } }) } });
    sepia->applySettingsDictionary(legacy.get());
    EXPECT_EQ(sepia->filter()->valueForKey("inputIntensity").doubleValue(), 0.25);
    EXPECT_TRUE(sepia->processImage(ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1), nullptr));

    auto gamma = DGGammaOperation::create();
    EXPECT_EQ(gamma->commandIdentifier(), "addDGGammaOperation");
    // The operation reports the power as set, 2, while its filter holds 1 / 2 = 0.5.
    gamma->setValue(fnd::Value(2.0), "inputPower");
    EXPECT_EQ(gamma->valueForKey("inputPower").floatValue(), 2.0f);
    EXPECT_EQ(gamma->filter()->valueForKey("inputPower").floatValue(), 0.5f);
    auto copy = fnd::dynamicRefCast<DGGammaOperation>(gamma->copy());
    ASSERT_TRUE(copy);
    // The copy needs a filter of its own, or setting one operation would change the other. Its
    // power must arrive as 0.5; inverting it once more on the way would give 2.
    EXPECT_NE(copy->filter(), gamma->filter());
    EXPECT_EQ(copy->filter()->valueForKey("inputPower").floatValue(), 0.5f);
}
