// The glyph-range renderer: resolution scaling against a box in output
// pixels, the crop and truncation rules, ranges past the text, saved state.

#include "TavoloRenderer/Source/effects/text/TRQCAttributedGlyphRangeRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"

#include <gtest/gtest.h>

namespace {

using fnd::String;
using fnd::Value;

// The box tests rely on this text being too wide for 300 pixels at 24 points, so that it wraps or
// has to be truncated.
constexpr const char* kLongLine = "A line of words far wider than three hundred pixels at this size";

// The default of 24 points has to agree with the size from which the tests work out their line
// height.
fnd::Ref<qc::Structure> textStructure(const char* text, double size = 24)
{
    auto attributes = fnd::Dictionary::create(
        { { Value(String(appkit::NSFontAttributeName)), Value(appkit::Font::systemFontOfSize(size)) } });
    return TRUtilities::attributedTextWithAttributedString(*fnd::AttributedString::create(String(text), attributes));
}

// The defaults mean no bound, no scaling and no cropping. Tests name the fields they set, and
// designated initializers have to follow the order of declaration, so moving a field can stop a
// test from compiling.
struct Box {
    double width = 0, height = 0, resolution = 0;
    bool cropWidth = false, cropHeight = false, truncate = false, fromCenter = false, editing = false;
    uint32_t index = 0, length = 0;
};

// x, y, w and h describe the rectangle of the drawn glyph range, while textWidth and textHeight
// describe the whole laid-out text. With the default range of one glyph the two differ widely.
struct Rendered {
    fnd::Ref<qc::Image> image;
    uint32_t x, y, w, h, textWidth, textHeight;
};

class GlyphRangeRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        patch = TRQCAttributedGlyphRangeRenderer::createWithIdentifier();
        ASSERT_TRUE(patch);
        ASSERT_TRUE(patch->setup(*context));
    }
    void TearDown() override { patch->cleanup(*context); }

    // Every input is written on each call, including those left at their defaults, so a flag from
    // an earlier render in the same test cannot carry over.
    Rendered render(const fnd::Ref<qc::Structure>& text, const Box& box)
    {
        patch->portForKey("inputAttributedText")->setStructureValue(text);
        patch->portForKey("inputIndex")->setIndexValue(box.index);
        patch->portForKey("inputLength")->setIndexValue(box.length);
        patch->portForKey("inputContainerWidth")->setDoubleValue(box.width);
        patch->portForKey("inputContainerHeight")->setDoubleValue(box.height);
        patch->portForKey("inputResolution")->setDoubleValue(box.resolution);
        patch->portForKey("inputCropToWidth")->setBooleanValue(box.cropWidth);
        patch->portForKey("inputCropToHeight")->setBooleanValue(box.cropHeight);
        patch->portForKey("inputTruncateToFit")->setBooleanValue(box.truncate);
        patch->portForKey("inputTruncateFromCenter")->setBooleanValue(box.fromCenter);
        patch->portForKey("inputIsEditing")->setBooleanValue(box.editing);
        // This is EXPECT because ASSERT returns without a value and cannot be used in a function
        // that returns one. It also requires execute to succeed when there is nothing to draw.
        EXPECT_TRUE(patch->execute(*context, 0, {}));
        auto out = [&](const char* key) { return patch->portForKey(key)->indexValue(); };
        return { patch->portForKey("outputImage")->imageValue(), out("outputOriginX"), out("outputOriginY"),
            out("outputPixelWidth"), out("outputPixelHeight"), out("outputTextWidth"), out("outputTextHeight") };
    }

    // The used width of a text laid out alone in an unbounded container with the renderer's padding.
    static double usedWidth(const char* text, double size = 24)
    {
        // The container keeps its default size and padding, so the width found is that of the
        // unwrapped line plus the padding, which is what the renderer should report without a box.
        TRTextLayout layout;
        layout.storage().setAttributedString(*TRUtilities::attributedStringWithAttributedText(*textStructure(text, size)));
        return layout.layoutManager().usedRectForTextContainer(layout.container()).size.width;
    }

    fnd::Ref<qc::Context> context = qc::Context::create();
    fnd::Ref<TRQCAttributedGlyphRangeRenderer> patch;
};

} // namespace

TEST_F(GlyphRangeRenderer, ResolutionScalesTheTextButNotTheBox)
{
    const Rendered at0 = render(textStructure("Scale"), {});
    // A resolution of 640 is scale 1, the same as leaving it at 0, so 1280 draws the text at twice
    // the size.
    const Rendered at640 = render(textStructure("Scale"), { .resolution = 640 });
    const Rendered at1280 = render(textStructure("Scale"), { .resolution = 1280 });
    ASSERT_TRUE(at0.image && at1280.image);
    EXPECT_EQ(at0.textWidth, at640.textWidth);
    EXPECT_EQ(at0.textHeight, at640.textHeight);
    // The sizes are whole pixels, so the ratio is near 2 and not exactly 2.
    EXPECT_NEAR(double(at1280.textHeight) / at640.textHeight, 2, 0.1);
    // The line fragment padding (5 points each side) is not scaled.
    EXPECT_NEAR((at1280.textWidth - 10.0) / (at640.textWidth - 10.0), 2, 0.1);
    EXPECT_EQ(at640.textWidth, uint32_t(std::ceil(usedWidth("Scale"))));

    // The scale is 2 here, yet the box stays 300 pixels wide: its size is given in output pixels
    // and is not multiplied.
    const Rendered boxed = render(textStructure(kLongLine), { .width = 300, .resolution = 1280 });
    EXPECT_EQ(boxed.textWidth, 300u);
    EXPECT_EQ(boxed.image->bounds().size.width, 300);

    // Length 0 renders as length 1.
    const Rendered one = render(textStructure("Scale"), { .length = 1 });
    const Rendered zero = render(textStructure("Scale"), { .length = 0 });
    EXPECT_EQ(one.w, zero.w);
    EXPECT_EQ(one.textWidth, zero.textWidth);
}

TEST_F(GlyphRangeRenderer, BoxAndCropRules)
{
    const double lineHeight = appkit::LayoutManager::defaultLineHeightForFont(*appkit::Font::systemFontOfSize(24));
    // No crop: exactly the box's width, wrapping inside it.
    const Rendered wrapped = render(textStructure(kLongLine), { .width = 300 });
    EXPECT_EQ(wrapped.textWidth, 300u);
    // More than one and a half line heights means at least two lines. The drawn range is a single
    // glyph, so this also shows that the text height does not depend on the range.
    EXPECT_GT(wrapped.textHeight, 1.5 * lineHeight);
    // Crop with a short line: the box stays unbounded, the image is the line's width.
    const Rendered shortLine = render(textStructure("Short"), { .width = 300, .cropWidth = true });
    EXPECT_EQ(shortLine.textWidth, uint32_t(std::ceil(usedWidth("Short"))));
    EXPECT_LT(shortLine.textWidth, 300u);
    // Crop with a long line: wraps at 300 and is 300 wide.
    const Rendered cropped = render(textStructure(kLongLine), { .width = 300, .cropWidth = true });
    EXPECT_EQ(cropped.textWidth, 300u);
    // Cropping changes the width reported for short text but not where long text wraps, so the
    // heights agree.
    EXPECT_EQ(cropped.textHeight, wrapped.textHeight);
    // Crop to a height the text passes: cut at H.
    const Rendered low = render(textStructure(kLongLine), { .width = 300, .height = 40, .cropHeight = true, .length = 1000 });
    EXPECT_EQ(low.textHeight, 40u);
}

TEST_F(GlyphRangeRenderer, TruncatesToOneLine)
{
    const double lineHeight = appkit::LayoutManager::defaultLineHeightForFont(*appkit::Font::systemFontOfSize(24));
    // Room for one line but not for two. The line height is rounded up and one pixel is added, so
    // that rounding cannot push out the one line that should fit.
    const double H = std::ceil(lineHeight) + 1;
    const Rendered truncated = render(textStructure(kLongLine), { .width = 300, .height = H, .truncate = true });
    ASSERT_TRUE(truncated.image);
    // Without cropping the width is the box's, however short the truncated line is.
    EXPECT_EQ(truncated.textWidth, 300u);
    EXPECT_EQ(truncated.textHeight, uint32_t(H));
    // With crop to width: as wide as the shortened line, and no wider than the box.
    const Rendered croppedTruncated
        = render(textStructure(kLongLine), { .width = 300, .height = H, .cropWidth = true, .truncate = true });
    ASSERT_TRUE(croppedTruncated.image);
    EXPECT_LE(croppedTruncated.textWidth, 300u);
    // The lower bound would catch a truncation that cuts far more than it needs to.
    EXPECT_GT(croppedTruncated.textWidth, 200u);
    // The drawn range's rectangle covers the one line.
    EXPECT_NEAR(croppedTruncated.h, lineHeight, 1);
}

TEST_F(GlyphRangeRenderer, NothingToRender)
{
    // The text has characters 0 to 3, so 4 is the first index past the end.
    const Rendered past = render(textStructure("Four"), { .index = 4 });
    EXPECT_FALSE(past.image);
    // Every output is set to 0, so nothing from an earlier render stays on the ports.
    for (uint32_t v : { past.x, past.y, past.w, past.h, past.textWidth, past.textHeight })
        EXPECT_EQ(v, 0u);
    const Rendered none = render(nullptr, {});
    EXPECT_FALSE(none.image);
    EXPECT_EQ(none.textWidth, 0u);
    const Rendered empty = render(textStructure(""), { .width = 300 });
    EXPECT_FALSE(empty.image);
    // A font far too large for an image: none, and no crash.
    const Rendered huge = render(textStructure("Huge", 20000), { .resolution = 6400 });
    EXPECT_FALSE(huge.image);
}

TEST_F(GlyphRangeRenderer, StateKeepsEveryInputButTheText)
{
    // The text is set so that its absence from the state shows it was left out, not that there was
    // nothing to save.
    patch->portForKey("inputAttributedText")->setStructureValue(textStructure("Kept out"));
    patch->portForKey("inputIndex")->setIndexValue(2);
    patch->portForKey("inputLength")->setIndexValue(3);
    patch->portForKey("inputContainerWidth")->setDoubleValue(300);
    patch->portForKey("inputContainerHeight")->setDoubleValue(50);
    patch->portForKey("inputResolution")->setDoubleValue(1280);
    patch->portForKey("inputTruncateToFit")->setBooleanValue(true);
    patch->portForKey("inputCropToHeight")->setBooleanValue(true);
    auto state = patch->state();
    EXPECT_FALSE(state->objectForKey(Value("inputAttributedText")));
    // Inputs that were never set, such as "inputIsEditing", have to be in the state too, so a
    // restored patch does not depend on the defaults.
    for (const char* key : { "inputIndex", "inputLength", "inputContainerWidth", "inputContainerHeight",
             "inputResolution", "inputTruncateToFit", "inputTruncateFromCenter", "inputCropToWidth",
             "inputCropToHeight", "inputIsEditing" })
        EXPECT_TRUE(state->objectForKey(Value(key))) << key;
    auto copy = TRQCAttributedGlyphRangeRenderer::createWithIdentifier();
    copy->setState(Value(state));
    EXPECT_EQ(copy->portForKey("inputLength")->indexValue(), 3u);
    EXPECT_EQ(copy->portForKey("inputResolution")->doubleValue(), 1280);
    EXPECT_TRUE(copy->portForKey("inputCropToHeight")->booleanValue());
    // A restored patch has no text until its input is set again.
    EXPECT_FALSE(copy->portForKey("inputAttributedText")->structureValue());
}
