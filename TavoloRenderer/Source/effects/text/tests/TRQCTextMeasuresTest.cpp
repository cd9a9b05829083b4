// The glyph extractor and the text size patch: the glyph rectangle turned
// y-up, the last glyph's extra point, the container grown until the glyph is
// laid out (and no further than 32768 points), sizes at two resolutions and
// the crop rules.

#include "TavoloRenderer/Source/effects/text/TRQCTextMeasures.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "appkit/Font.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "qc/Context.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fnd::String;
using fnd::Value;

// Gives the whole text one system font, so that the extractor, the size patch and the reference
// layouts measure the same attributes.
fnd::Ref<fnd::AttributedString> attributed(const std::string& text, double size = 24)
{
    auto attributes = fnd::Dictionary::create(
        { { Value(String(appkit::NSFontAttributeName)), Value(appkit::Font::systemFontOfSize(size)) } });
    return fnd::AttributedString::create(String(text), attributes);
}

// Packs a text with the size of its container in the form inputSpecial takes. The sizes are whole
// numbers, and the attributed text is nested as a structure of its own.
fnd::Ref<qc::Structure> special(const std::string& text, int64_t width, int64_t height)
{
    auto members = fnd::Dictionary::create({ { Value("attributedText"),
                                                 Value(TRUtilities::attributedTextWithAttributedString(*attributed(text))) },
        { Value("width"), Value(width) }, { Value("height"), Value(height) } });
    return qc::Structure::createWithDictionary(*members);
}

// The ports carry unsigned values, so a coordinate that would come out negative has to be clamped
// before it gets here.
struct GlyphRect {
    uint32_t x, y, w, h;
};

// Runs the extractor once and reads its four outputs. It does no set-up, so callers may pass a
// patch that never had any. The check is an EXPECT because gtest's ASSERT macros cannot be used in
// a function that returns a value.
GlyphRect extract(TRQCRenderedTextGlyphExtractor& patch, const fnd::Ref<qc::Structure>& sp, uint32_t index)
{
    auto context = qc::Context::create();
    patch.portForKey("inputSpecial")->setStructureValue(sp);
    patch.portForKey("inputIndex")->setIndexValue(index);
    EXPECT_TRUE(patch.execute(*context, 0, {}));
    auto v = [&](const char* key) { return patch.portForKey(key)->indexValue(); };
    return { v("outputOriginX"), v("outputOriginY"), v("outputPixelWidth"), v("outputPixelHeight") };
}

// The kit's layout of the text in a container of padding 0.
struct Reference {
    TRTextLayout layout { 0 };
    Reference(const std::string& text, double w, double h)
    {
        layout.storage().setAttributedString(*attributed(text));
        layout.setContainerSize({ w, h });
    }
    // The rectangle belongs to the whole line the glyph is on, with y growing downwards. A glyph's
    // own x is relative to that line, which is why the tests add the line's origin to it.
    fnd::Rect used(size_t glyph) { return layout.layoutManager().lineFragmentUsedRectForGlyphAtIndex(glyph); }
    double x(size_t glyph) { return layout.layoutManager().locationForGlyphAtIndex(glyph).x; }
};

} // namespace

TEST(TRQCRenderedTextGlyphExtractor, GlyphRectanglesYUp)
{
    auto patch = TRQCRenderedTextGlyphExtractor::createWithIdentifier();
    auto context = qc::Context::create();
    ASSERT_TRUE(patch->setup(*context));
    const std::string text = "Glyphs";
    Reference ref(text, 200, 40);
    const fnd::Rect line = ref.used(0);
    const GlyphRect first = extract(*patch, special(text, 200, 40), 0);
    EXPECT_EQ(first.x, uint32_t(line.origin.x + ref.x(0)));
    EXPECT_EQ(first.h, uint32_t(line.size.height));
    // Turns the line's top-down position into a bottom-up one. In a container 40 high, a line at y
    // 0 with a height of 28 gives 40 - 1 - 0 - 28 = 11.
    EXPECT_EQ(first.y, uint32_t(float(40 - 1) - float(line.origin.y) - float(line.size.height)));
    // A glyph reaches to the start of the next one plus a point, cut to a whole number. With
    // starts at 0 and 17.4 the right edge is trunc(18.4) = 18, so the width is 18.
    EXPECT_EQ(first.w, uint32_t(std::trunc(float(line.origin.x + ref.x(1) + 1)) - float(ref.x(0))));
    // The last glyph of the line reaches a point past the used rectangle.
    const GlyphRect last = extract(*patch, special(text, 200, 40), 5);
    // Index 5 is the final "s", which has no next glyph to measure against, so the right edge
    // comes from the line's used rectangle.
    const float right = std::trunc(float(line.origin.x + line.size.width + 1));
    EXPECT_EQ(last.w, uint32_t(right - float(line.origin.x + ref.x(5))));
    // Past the text: zeros.
    const GlyphRect past = extract(*patch, special(text, 200, 40), 6);
    EXPECT_EQ(past.x + past.y + past.w + past.h, 0u);
    // A missing structure is no failure: execution still succeeds and the outputs go to zero.
    const GlyphRect none = extract(*patch, nullptr, 0);
    EXPECT_EQ(none.x + none.y + none.w + none.h, 0u);
    // The last call to extract set inputIndex to 0, and that port value is what the state holds.
    EXPECT_EQ(patch->state()->objectForKey(Value("index")).integerValue(), 0);
}

TEST(TRQCRenderedTextGlyphExtractor, GrowsTheContainerUntilTheGlyphIsLaidOut)
{
    auto patch = TRQCRenderedTextGlyphExtractor::createWithIdentifier();
    const std::string text = "First line\nSecond line";
    // An unbounded height shows where the second line really ends. "First line" and its line break
    // take indices 0 to 10, so glyph 11 is the "S" that opens the second line.
    Reference full(text, 300, TRTextLayout::kUnbounded);
    const double bottom = full.used(11).origin.y + full.used(11).size.height;
    // With a bottom of 57.6 this gives 57 - 2 = 55, so the container has to grow by a few points
    // before the second line fits.
    const int64_t rounded = int64_t(std::floor(bottom)) - 2; // the last line no longer fits
    const GlyphRect g = extract(*patch, special(text, 300, rounded), 12);
    // An all-zero result would mean the glyph was never laid out, and the comparisons below would
    // then prove little.
    ASSERT_GT(g.h, 0u);
    // The least growth that lays the second line out, a point in each dimension per step.
    int64_t grown = rounded;
    // Repeats the growth with independent layouts. From 55 with a bottom at 57.6, heights 56 and
    // 57 are still too small and 58 is the first that holds the line. The limit of 10 steps keeps
    // a failure from looping on.
    for (; grown < rounded + 10; ++grown) {
        Reference at(text, 300 + double(grown - rounded), double(grown));
        // A glyph that has not been laid out reports a used rectangle of zero height.
        if (at.used(12).size.height > 0)
            break;
    }
    // Rebuilt at the size where the loop stopped, because the loop's own layout lives for one
    // step. With a height of 58 and a bottom at 57.6 the flipped y would be 58 - 1 - 57.6 = -0.6,
    // hence trPixelCount below and not a plain cast to unsigned.
    Reference at(text, 300 + double(grown - rounded), double(grown));
    // The grown container holds the line with less than a point to spare, so y may clamp at 0.
    EXPECT_EQ(g.y, trPixelCount(float(grown - 1) - float(at.used(12).origin.y) - float(at.used(12).size.height)));
    EXPECT_EQ(g.h, uint32_t(at.used(12).size.height));

    // A glyph that no container up to 32768 points lays out: zeros, one log line, no endless loop.
    std::string tall;
    // At 24 points a line, 1500 lines already need 36000 points, more than the 32768 the container
    // may reach.
    for (int i = 0; i < 1500; ++i)
        tall += "line\n";
    tall += "end";
    lumtest::LogCapture log;
    const GlyphRect never = extract(*patch, special(tall, 10, 10), uint32_t(tall.size() - 1));
    EXPECT_EQ(never.x + never.y + never.w + never.h, 0u);
    // The message must appear once for the call, not once per growth step.
    EXPECT_EQ(log.count("is not laid out"), 1u);
}

TEST(TRQCAttributedTextSize, SizesAndCrops)
{
    auto patch = TRQCAttributedTextSize::createWithIdentifier();
    auto context = qc::Context::create();
    ASSERT_TRUE(patch->setup(*context));
    // Sets the ports it has parameters for, but not inputIndex, which keeps its value between
    // calls. The last case relies on that.
    auto measure = [&](const std::string& text, double W, double R, bool crop, uint32_t length) {
        patch->portForKey("inputAttributedText")->setStructureValue(TRUtilities::attributedTextWithAttributedString(*attributed(text)));
        patch->portForKey("inputContainerWidth")->setDoubleValue(W);
        patch->portForKey("inputResolution")->setDoubleValue(R);
        patch->portForKey("inputCropToWidth")->setBooleanValue(crop);
        patch->portForKey("inputLength")->setIndexValue(length);
        EXPECT_TRUE(patch->execute(*context, 0, {}));
        return std::pair { patch->portForKey("outputPixelWidth")->indexValue(), patch->portForKey("outputPixelHeight")->indexValue() };
    };
    const auto at640 = measure("Measured text", 0, 640, false, 1);
    const auto at1280 = measure("Measured text", 0, 1280, false, 1);
    // The sizes are whole pixels, so doubling the resolution doubles them only roughly.
    EXPECT_NEAR(double(at1280.first) / at640.first, 2, 0.1);
    EXPECT_NEAR(double(at1280.second) / at640.second, 2, 0.1);
    // A resolution of 0 must measure like 640, and a length of 0 like 1.
    EXPECT_EQ(measure("Measured text", 0, 0, false, 0), at640); // resolution 0 and length 0

    const std::string wide = "A sentence of words that is a good deal wider than three hundred";
    // Makes sure the sentence really overflows the 300-point container; otherwise the crop and
    // wrap checks would show nothing.
    ASSERT_GT(appkit::attributedStringSize(*attributed(wide)).width, 300);
    // A length of 1000 runs past the end of the text, so the whole sentence is measured.
    const auto cropped = measure(wide, 300, 640, true, 1000);
    const auto wrapped = measure(wide, 300, 640, false, 1000);
    EXPECT_LE(cropped.first, 300u);
    // Once the text wraps, cropping makes no difference to the size.
    EXPECT_EQ(cropped, wrapped);
    EXPECT_GT(cropped.second, at640.second);
    const auto narrow = measure("Narrow", 300, 640, true, 1000);
    // Cropping shrinks the result to the text's own width when that is less than the container's
    // 300.
    EXPECT_EQ(narrow.first, uint32_t(appkit::attributedStringSize(*attributed("Narrow")).width));
    // Past the text: zeros.
    patch->portForKey("inputIndex")->setIndexValue(100);
    EXPECT_EQ(measure("Narrow", 300, 640, true, 1000), (std::pair { 0u, 0u }));
    // The text itself stays out of the saved state, while the index is kept.
    EXPECT_FALSE(patch->state()->objectForKey(Value("inputAttributedText")));
    EXPECT_TRUE(patch->state()->objectForKey(Value("inputIndex")));
}
