// Text layout and fitting against the kit's (Pango's) layout of the same
// text: the rendered size's line walk, the shadow widening of the first
// character, bounded images, truncation from the end and the centre, line
// feeds before the ellipsis, composed sequences cut whole, scaling, and
// texts that cannot lay out sensibly.

#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"

#include "appkit/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextRules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fnd::String;
using fnd::Value;

// The shadow key is set only when a shadow is given, so plain text carries no shadow attribute at
// all, which the unwidened measures below are compared on.
fnd::Ref<fnd::Dictionary> attributes(double size, fnd::Ref<appkit::Shadow> shadow = nullptr)
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(Value(appkit::Font::systemFontOfSize(size)), Value(String(appkit::NSFontAttributeName)));
    if (shadow)
        d->setObject(Value(shadow), Value(String(appkit::NSShadowAttributeName)));
    return d;
}

// The offset and the blur radius are kept apart because they widen a measure differently: the
// offset counts once, the blur on both sides.
fnd::Ref<appkit::Shadow> shadow(double dx, double dy, double blur)
{
    auto s = appkit::Shadow::create();
    s->setShadowOffset({ dx, dy });
    s->setShadowBlurRadius(blur);
    return s;
}

// Replaces the whole text but leaves the container's size alone, so a test may set the box before
// or after it, and a box set earlier still bounds the next text. The text is read up to its
// terminating zero; an array of units has to end in 0.
void setText(TRTextLayout& layout, const char16_t* text, double size = 24, fnd::Ref<appkit::Shadow> s = nullptr)
{
    layout.storage().setAttributedString(*fnd::AttributedString::create(String::fromUTF16(text), attributes(size, s)));
}

// The used rectangle of the whole line that holds the glyph, not of the glyph itself. The tests
// take it from the layout manager as the reference for the sizes the layout computes.
fnd::Rect usedLine(TRTextLayout& layout, size_t glyph)
{
    return layout.layoutManager().lineFragmentUsedRectForGlyphAtIndex(glyph);
}

// Rendered sizes are measured from the container's origin, so they compare with a line's far
// edges, not with its width and height.
double right(const fnd::Rect& r) { return r.origin.x + r.size.width; }
double bottom(const fnd::Rect& r) { return r.origin.y + r.size.height; }

// The height of one line of the 24-point system font.
double lineHeight(double size = 24) { return appkit::LayoutManager::defaultLineHeightForFont(*appkit::Font::systemFontOfSize(size)); }

} // namespace

// The width is the greatest right edge among the lines walked, and the height is the bottom of the
// last of them. Expected values are cast to float before comparing, so only float precision is
// asked of the result.
TEST(TRTextLayout, RenderedSizeWalksTheLinesUpToTheEnd)
{
    TRTextLayout layout;
    setText(layout, u"Hello world");
    const fnd::Size one = layout.renderedSizeForGlyphRange(0, 1);
    EXPECT_FLOAT_EQ(one.width, float(right(usedLine(layout, 0))));
    EXPECT_FLOAT_EQ(one.height, float(bottom(usedLine(layout, 0))));

    // The first line takes indices 0 to 5 with its line feed, so index 8 falls on the "m" of
    // "much". The second line is the wider one: a walk that stopped at the first line would give
    // too small a width.
    setText(layout, u"short\na much longer second line\nmid third");
    const size_t second = 8; // inside "a much longer..."
    const fnd::Size two = layout.renderedSizeForGlyphRange(0, second);
    EXPECT_FLOAT_EQ(two.width, float(std::max(right(usedLine(layout, 0)), right(usedLine(layout, second)))));
    EXPECT_FLOAT_EQ(two.height, float(bottom(usedLine(layout, second))));
    EXPECT_GT(two.width, right(usedLine(layout, 0)));

    // An end past the text takes every line, and the last one's bottom.
    const fnd::Size all = layout.renderedSizeForGlyphRange(0, 1000);
    // The last character's index is used because the line lookup needs a glyph that exists;
    // length() itself is one past the end.
    EXPECT_FLOAT_EQ(all.height, float(bottom(usedLine(layout, layout.storage().length() - 1))));
    // An index past the text measures nothing.
    EXPECT_EQ(layout.renderedSizeForGlyphRange(layout.storage().length(), 1000).width, 0);
    EXPECT_EQ(layout.rectForGlyphRange(layout.storage().length(), 1).size.width, 0);
    EXPECT_FALSE(layout.imageForGlyphRange(layout.storage().length(), 1000));
}

// The walk takes the line where it stops: an empty line, or a line of only
// white space, adds its height before the walk ends there.
TEST(TRTextLayout, RenderedSizeTakesTheLineWhereTheWalkStops)
{
    TRTextLayout layout(0);
    // "para" and its line feed take 0 to 4, "shorter" and its line feed 5 to 12, so index 13 is
    // the line feed that makes up the empty third line. The fourth line is the widest, so counting
    // it would show in the width as well as in the height.
    setText(layout, u"para\nshorter\n\npara after the empty line, wider than the others", 16);
    const fnd::Size size = layout.renderedSizeForGlyphRange(0, 1000);
    EXPECT_EQ(usedLine(layout, 13).size.width, 0); // the empty line
    EXPECT_FLOAT_EQ(size.height, float(bottom(usedLine(layout, 13))));
    EXPECT_NEAR(size.height, 3 * lineHeight(16), 1e-3);
    // Of the three lines walked, "shorter" reaches farthest right, so its right edge is the width.
    EXPECT_FLOAT_EQ(size.width, float(right(usedLine(layout, 5))));

    // Forty spaces wrap over lines of no used width: the second one ends the walk.
    setText(layout, std::u16string(40, u' ').c_str(), 20);
    layout.setContainerSize({ 100, TRTextLayout::kUnbounded });
    // At least three lines are needed: with only two, ending at the second could not be told from
    // walking them all.
    ASSERT_GE(layout.layoutManager().numberOfLines(), 3u);
    fnd::Range first;
    // Fills in the glyph range of the first line; its max() is the first index of the second line,
    // which the height check looks up.
    layout.layoutManager().lineFragmentUsedRectForGlyphAtIndex(0, &first);
    const fnd::Size spaces = layout.renderedSizeForGlyphRange(0, 1000);
    EXPECT_EQ(spaces.width, 0);
    EXPECT_FLOAT_EQ(spaces.height, float(bottom(usedLine(layout, first.max()))));
    EXPECT_NEAR(spaces.height, 2 * lineHeight(20), 1e-3);

    // A line the container does not hold ends the walk without cutting the height.
    setText(layout, u"one\ntwo\nthree", 20);
    // The box holds one line with a point to spare, so "two" and "three" get no place in it. The
    // height has to stay that of "one" and not fall to zero when the walk meets a line without a
    // place.
    layout.setContainerSize({ 300, std::ceil(lineHeight(20)) + 1 });
    EXPECT_NEAR(layout.renderedSizeForGlyphRange(0, 1000).height, lineHeight(20), 1e-3);
}

// With an offset of (-3, 4) and a blur of 2, the width grows by 3 + 2 * 2 = 7 and the height by 4
// + 2 * 2 = 8. The sign of the offset does not matter to the size, only to where the text is
// drawn.
TEST(TRTextLayout, ShadowOfTheFirstCharacterWidensEveryMeasure)
{
    TRTextLayout plain, shadowed;
    setText(plain, u"Shadow");
    setText(shadowed, u"Shadow", 24, shadow(-3, 4, 2));
    const fnd::Size a = plain.renderedSizeForGlyphRange(0, 1), b = shadowed.renderedSizeForGlyphRange(0, 1);
    // The tolerance is looser here than for the rectangles below, since rendered sizes are held to
    // float precision only.
    EXPECT_NEAR(b.width - a.width, 7, 1e-4);
    EXPECT_NEAR(b.height - a.height, 8, 1e-4);
    const fnd::Rect ra = plain.rectForGlyphRange(0, 3), rb = shadowed.rectForGlyphRange(0, 3);
    EXPECT_NEAR(rb.size.width - ra.size.width, 7, 1e-9);
    EXPECT_NEAR(rb.size.height - ra.size.height, 8, 1e-9);
    // Only the size of the rectangle grows. The room on the left is reported separately, by
    // shadowDrawingOrigin(): 3 of offset plus 2 of blur make its x of 5.
    EXPECT_EQ(rb.origin.x, ra.origin.x);
    EXPECT_EQ(shadowed.shadowDrawingOrigin().x, 5);
    EXPECT_EQ(shadowed.shadowDrawingOrigin().y, 4);

    // A shadow on a later character adds nothing.
    TRTextLayout later;
    auto text = fnd::AttributedString::createMutable(String("Shadow"), attributes(24));
    // The range covers characters 2 and 3, so the first character has no shadow and the measures
    // must equal those of the plain text.
    text->addAttribute(String(appkit::NSShadowAttributeName), Value(shadow(-3, 4, 2)), { 2, 2 });
    later.storage().setAttributedString(*text);
    EXPECT_EQ(later.renderedSizeForGlyphRange(0, 1).width, a.width);
    EXPECT_EQ(later.shadowWidening().width, 0);
}

TEST(TRTextLayout, BoundedContainerGivesTheImageItsDimension)
{
    TRTextLayout layout;
    setText(layout, u"A text long enough to wrap at three hundred points wide, over a few lines.");
    layout.setContainerSize({ 300, TRTextLayout::kUnbounded });
    auto image = layout.imageForGlyphRange(0, 1000);
    ASSERT_TRUE(image);
    // A bounded width is taken as it is, although the wrapped lines end short of it; the unbounded
    // height comes from the used rectangle.
    EXPECT_EQ(image->size().width, 300);
    EXPECT_EQ(image->size().height, layout.layoutManager().usedRectForTextContainer(layout.container()).size.height);
    ASSERT_FALSE(image->representations().empty());
    // One pixel per point: the bitmap is as wide as the image's size says.
    EXPECT_EQ(image->representations()[0]->pixelsWide(), 300);

    // The shadow widens the image too.
    setText(layout, u"A text long enough to wrap at three hundred points wide.", 24, shadow(-3, 4, 2));
    image = layout.imageForGlyphRange(0, 1000);
    ASSERT_TRUE(image);
    // The 300 of the box plus the 7 the shadow adds.
    EXPECT_EQ(image->size().width, 307);

    // Drawn: some pixel is covered.
    setText(layout, u"Ink");
    // Lifts the bound of 300 set above, so that the image takes its size from the text alone.
    layout.setContainerSize({ TRTextLayout::kUnbounded, TRTextLayout::kUnbounded });
    image = layout.imageForGlyphRange(0, 1);
    ASSERT_TRUE(image);
    // A reference into the image, which therefore has to stay alive and unassigned while the
    // pixels are read.
    auto& rep = *image->representations()[0];
    size_t covered = 0;
    // Four bytes a pixel with alpha last, the rows following each other without padding. Alpha is
    // counted because ink of any colour raises it.
    for (long i = 0; i < rep.pixelsWide() * rep.pixelsHigh(); ++i)
        covered += rep.bitmapData()[i * 4 + 3] > 0;
    EXPECT_GT(covered, 20u);
}

TEST(TRTextLayout, TruncationFromTheEndAndFromTheCentre)
{
    const char16_t* sentence = u"The quick brown fox jumps over the lazy dog and keeps running far away";
    for (const bool fromCenter : { false, true }) {
        TRTextLayout layout;
        setText(layout, sentence);
        // One line and a point: enough for the first line, too little for a second, so a wrapped
        // text has to be cut.
        layout.setContainerSize({ 400, std::ceil(lineHeight()) + 1 });
        EXPECT_TRUE(layout.truncateTextToFitContainer(fromCenter, false));
        const String result = layout.storage().string();
        const fnd::Range shown = layout.layoutManager().glyphRangeForTextContainer(layout.container());
        // The container's glyph range reaching the end of the storage means that no character is
        // left out of view, the dots included.
        EXPECT_EQ(shown.max(), layout.storage().length()) << result.utf8();
        EXPECT_EQ(layout.layoutManager().numberOfLines(), 1u);
        const String original = String::fromUTF16(sentence);
        if (!fromCenter) {
            EXPECT_TRUE(result.hasSuffix(String("..."))) << result.utf8();
            // Without its three dots the result has to be an unchanged beginning of the sentence,
            // so nothing but the tail was touched.
            EXPECT_TRUE(original.hasPrefix(result.substringToIndex(result.length() - 3))) << result.utf8();
        } else {
            // The sentence has no dots of its own, so the first "..." found is the one put in at
            // the cut. What stands before it must begin the sentence and what stands after it must
            // end it.
            const fnd::Range dots = result.rangeOf(String("..."));
            ASSERT_TRUE(dots.found());
            EXPECT_GT(dots.location, 5u);
            EXPECT_LT(dots.max(), result.length() - 5) << result.utf8();
            EXPECT_TRUE(original.hasPrefix(result.substringToIndex(dots.location)));
            EXPECT_TRUE(original.hasSuffix(result.substringFromIndex(dots.max())));
            // The cut is in the middle: as many characters kept on each side, within one.
            EXPECT_LE(std::abs(long(dots.location) - long(result.length() - dots.max())), 1) << result.utf8();
        }
    }
    // A text that fits is left alone.
    TRTextLayout fits;
    setText(fits, u"Short");
    fits.setContainerSize({ 400, 200 });
    // The result tells whether the text was changed, so here it is false, and the storage must
    // still hold the same string.
    EXPECT_FALSE(fits.truncateTextToFitContainer(false, false));
    EXPECT_EQ(fits.storage().string(), "Short");
}

// The rule pass by pass, on full layouts: one composed sequence more cut per
// pass, "..." at the cut, until the container shows the whole text.
std::u16string truncatedPassByPass(const std::u16string& text, const fnd::Ref<fnd::Dictionary>& attributes,
    fnd::Size box, bool fromCenter)
{
    // A slow reference for the tests: each pass lays the whole text out again, so it is used on
    // short texts only.
    TRTextLayout layout;
    layout.setContainerSize(box);
    auto& lm = layout.layoutManager();
    auto show = [&](const std::u16string& t) {
        layout.storage().setAttributedString(*fnd::AttributedString::create(String::fromUTF16(t), attributes));
    };
    show(text);
    // Taken once, from the full text, and kept for every pass. Each shortened text is measured
    // against this same area, not against its own used rectangle, which it would fill by
    // definition.
    const fnd::Rect visible = lm.usedRectForTextContainer(layout.container());
    // A text fits when the glyphs inside that area reach the end of the storage. It reads the
    // layout's present text, so show() has to come before it.
    auto fits = [&] { return lm.glyphRangeForBoundingRect(visible, layout.container()).max() >= layout.storage().length(); };
    if (fits())
        return text;
    // The work text never holds the dots; they go only into the copy that is shown. Otherwise the
    // next pass would cut the dots or count them when it looks for the middle.
    std::u16string work = text, shown = text;
    // Ends at the latest when nothing is left to cut; the shown text is then "..." alone, whether
    // it fits or not.
    while (!fits() && !work.empty()) {
        // From the centre the cuts take turns on the two sides. Of 10 units index 5 goes, leaving
        // 5 and 4; of the 9 left index 4 goes, leaving 4 and 4.
        const size_t p = fromCenter ? work.size() / 2 : work.size() - 1;
        // Widens the index to the whole sequence around it, so a letter and its combining accent
        // go in one pass, even when the index falls on the accent.
        const fnd::Range sequence = appkit::rangeOfComposedCharacterSequenceAtIndex(String::fromUTF16(work), p);
        work.erase(sequence.location, sequence.length);
        shown = work;
        // After the erasure the sequence's location is where the two remaining parts meet. When
        // cutting from the end it equals the length of the work text, so the dots are appended.
        shown.insert(sequence.location, u"...");
        show(shown);
    }
    return shown;
}

// Fitting is not monotonic in the passes (a cut can join two words into one
// too long for a line): the first pass that fits is the answer, not one found
// by a search that takes fitting for monotonic.
TEST(TRTextLayout, TruncationTakesTheFirstPassThatFits)
{
    // A named font instead of the system one, because the exact string expected below depends on
    // the widths of its glyphs.
    auto dejaVu = appkit::Font::fontWithName("DejaVu Sans", 20);
    ASSERT_TRUE(dejaVu) << "DejaVu Sans (fonts-dejavu-core, scripts/packages.txt) is not installed";
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(Value(dejaVu), Value(String(appkit::NSFontAttributeName)));
    const std::u16string sentence = u"A line of words far wider than three hundred pixels at this size, and more";
    {
        TRTextLayout layout;
        layout.storage().setAttributedString(*fnd::AttributedString::create(String::fromUTF16(sentence), attributes));
        layout.setContainerSize({ 180.5, 60.5 });
        ASSERT_TRUE(layout.truncateTextToFitContainer(true, false));
        // Of the 74 characters 30 are kept, 15 on each side: "A line of words" and " size, and
        // more", the latter with its leading space.
        EXPECT_EQ(layout.storage().string().utf8(), "A line of words... size, and more");
    }

    struct Case {
        std::u16string text;
        fnd::Size box;
    };
    // Mixes an accent written as a separate combining mark with a precomposed letter, so sequences
    // of two units and of one alternate under the cut.
    std::u16string accents;
    for (int i = 0; i < 30; ++i)
        accents += u"e\u0301t\u00e9 ";
    const Case cases[] = {
        { sentence, { 180.5, 60.5 } },
        { sentence, { 300, 30 } },
        { sentence, { 120, 90 } },
        { u"Supercalifragilistic expialidocious words, words and words again", { 150, 60 } },
        { u"First line\nsecond line\nthird line that is longer than the rest", { 200, 60 } },
        { accents, { 160, 60 } },
    };
    for (const Case& c : cases)
        for (const bool fromCenter : { false, true }) {
            SCOPED_TRACE(testing::Message() << String::fromUTF16(c.text).utf8() << " in " << c.box.width << " x "
                                            << c.box.height << (fromCenter ? ", from the centre" : ", from the end"));
            const std::u16string expected = truncatedPassByPass(c.text, attributes, c.box, fromCenter);
            TRTextLayout layout;
            layout.storage().setAttributedString(*fnd::AttributedString::create(String::fromUTF16(c.text), attributes));
            layout.setContainerSize(c.box);
            // Editing is set to true because the reference keeps line feeds before the dots; with
            // false they would be dropped and the multi-line case could differ.
            layout.truncateTextToFitContainer(fromCenter, true);
            EXPECT_EQ(layout.storage().string().utf8(), String::fromUTF16(expected).utf8());
            // And the text the kit lays out afterwards, whole, fits the box.
            EXPECT_EQ(layout.layoutManager().glyphRangeForTextContainer(layout.container()).max(),
                layout.storage().length());
        }
}

TEST(TRTextLayout, LineFeedsBeforeTheEllipsisGoUnlessEditing)
{
    for (const bool editing : { false, true }) {
        TRTextLayout layout;
        setText(layout, u"First\n\nThird line that is long");
        // Room for two lines, while the text has three. Cutting from the end goes on through
        // "First", an empty line and "...", which is still three lines, until one line feed is
        // gone as well and "First\n..." fits. Without editing the remaining line feed is then
        // dropped too.
        layout.setContainerSize({ 400, std::ceil(2 * lineHeight()) + 1 });
        ASSERT_TRUE(layout.truncateTextToFitContainer(false, editing));
        EXPECT_EQ(layout.storage().string(), editing ? "First\n..." : "First...");
    }
}

TEST(TRTextLayout, ComposedSequencesAreCutWhole)
{
    std::u16string text;
    for (int i = 0; i < 40; ++i)
        text += u"e\u0301 ";
    for (const bool fromCenter : { false, true }) {
        TRTextLayout layout;
        setText(layout, text.c_str());
        layout.setContainerSize({ 200, std::ceil(lineHeight()) + 1 });
        ASSERT_TRUE(layout.truncateTextToFitContainer(fromCenter, false));
        const std::u16string result = layout.storage().string().utf16();
        // Checks both directions: no "e" may lose its accent and no accent its "e". At either end
        // of the string 0 stands in for the neighbour, so a half sequence there fails the
        // comparison instead of reading outside the string.
        for (size_t i = 0; i < result.size(); ++i) {
            if (result[i] == u'e')
                EXPECT_EQ(i + 1 < result.size() ? result[i + 1] : 0, u'\u0301') << i;
            if (result[i] == u'\u0301')
                EXPECT_EQ(i > 0 ? result[i - 1] : 0, u'e') << i;
        }
    }
}

TEST(TRTextLayout, ScalingMultipliesEveryLength)
{
    auto style = appkit::MutableParagraphStyle::create();
    // The lengths all differ, so a value scaled into the wrong property would show. The tail
    // indent is negative and has to keep its sign.
    style->setFirstLineHeadIndent(3);
    style->setHeadIndent(4);
    style->setTailIndent(-5);
    style->setLineSpacing(1.5);
    style->setParagraphSpacing(6);
    style->setParagraphSpacingBefore(7);
    style->setMinimumLineHeight(8);
    style->setMaximumLineHeight(90);
    style->setLineHeightMultiple(1.25);
    style->setDefaultTabInterval(20);
    style->setTabStops({ appkit::TextTab::initWithType(appkit::NSRightTabStopType, 30),
        appkit::TextTab::initWithType(appkit::NSCenterTabStopType, 70) });
    // The ranges overlap on purpose and split the 11 characters into runs with different sets of
    // attributes: kerning on 0 to 3, baseline offset on 2 to 6, the smaller font on 7 to 10, the
    // paragraph style on all of them.
    auto text = fnd::AttributedString::createMutable(String("Scaled text"), attributes(24));
    text->addAttribute(String(appkit::NSKernAttributeName), Value(1.5f), { 0, 4 });
    text->addAttribute(String(appkit::NSBaselineOffsetAttributeName), Value(-2.0f), { 2, 5 });
    text->addAttribute(String(appkit::NSParagraphStyleAttributeName), Value(style), { 0, 11 });
    text->addAttribute(String(appkit::NSFontAttributeName), Value(appkit::Font::systemFontOfSize(12)), { 7, 4 });

    for (const double factor : { 1.0, 2.0 }) {
        // A fresh storage for each factor, since resizing changes it in place and the factors
        // would otherwise multiply.
        auto storage = appkit::TextStorage::initWithAttributedString(*text);
        TRTextLayout::resizeTextStorage(*storage, factor);
        auto font = [&](size_t i) { return storage->attributeAtIndex(appkit::NSFontAttributeName, i).as<appkit::Font>(); };
        EXPECT_DOUBLE_EQ(font(0)->pointSize(), 24 * factor);
        EXPECT_DOUBLE_EQ(font(8)->pointSize(), 12 * factor);
        EXPECT_DOUBLE_EQ(storage->attributeAtIndex(appkit::NSKernAttributeName, 1).doubleValue(), 1.5 * factor);
        EXPECT_FALSE(storage->attributeAtIndex(appkit::NSKernAttributeName, 5)); // runs without it stay without
        EXPECT_DOUBLE_EQ(storage->attributeAtIndex(appkit::NSBaselineOffsetAttributeName, 3).doubleValue(), -2 * factor);
        auto scaled = storage->attributeAtIndex(appkit::NSParagraphStyleAttributeName, 0).as<appkit::ParagraphStyle>();
        ASSERT_TRUE(scaled);
        EXPECT_FLOAT_EQ(scaled->firstLineHeadIndent(), 3 * factor);
        EXPECT_FLOAT_EQ(scaled->headIndent(), 4 * factor);
        EXPECT_FLOAT_EQ(scaled->tailIndent(), -5 * factor);
        EXPECT_FLOAT_EQ(scaled->lineSpacing(), 1.5 * factor);
        EXPECT_FLOAT_EQ(scaled->paragraphSpacing(), 6 * factor);
        EXPECT_FLOAT_EQ(scaled->paragraphSpacingBefore(), 7 * factor);
        EXPECT_FLOAT_EQ(scaled->minimumLineHeight(), 8 * factor);
        EXPECT_FLOAT_EQ(scaled->maximumLineHeight(), 90 * factor);
        EXPECT_FLOAT_EQ(scaled->lineHeightMultiple(), 1.25 * factor);
        EXPECT_FLOAT_EQ(scaled->defaultTabInterval(), 20 * factor);
        // Asserted before the stops are indexed. Only their locations scale; type and order stay.
        ASSERT_EQ(scaled->tabStops().size(), 2u);
        EXPECT_FLOAT_EQ(scaled->tabStops()[0]->location(), 30 * factor);
        EXPECT_EQ(scaled->tabStops()[0]->tabStopType(), appkit::NSRightTabStopType);
        EXPECT_FLOAT_EQ(scaled->tabStops()[1]->location(), 70 * factor);
        EXPECT_EQ(scaled->tabStops()[1]->tabStopType(), appkit::NSCenterTabStopType);
        // A factor of 1 must give back an equal text, with no attribute added, dropped or altered
        // on the way.
        if (factor == 1)
            EXPECT_TRUE(storage->attributedString().isEqual(*text));
    }
}

TEST(TRTextLayout, BadTextsStayWithinBounds)
{
    // 100,000 characters in a small box: truncation ends, and fits.
    std::u16string longText;
    for (int i = 0; i < 20000; ++i)
        longText += u"word ";
    for (const bool fromCenter : { false, true }) {
        TRTextLayout layout;
        setText(layout, longText.c_str(), 12);
        layout.setContainerSize({ 300, 60 });
        EXPECT_TRUE(layout.truncateTextToFitContainer(fromCenter, false));
        EXPECT_EQ(layout.layoutManager().glyphRangeForTextContainer(layout.container()).max(), layout.storage().length());
        EXPECT_TRUE(layout.storage().string().contains(String("...")));
    }
    // A box smaller than one line: everything goes, "..." is left.
    TRTextLayout tiny;
    setText(tiny, u"Nothing fits here");
    // Not even the dots fit in a height of 2, so truncation has to stop because nothing is left to
    // cut, not because the text fits, and it still reports a change.
    tiny.setContainerSize({ 300, 2 });
    EXPECT_TRUE(tiny.truncateTextToFitContainer(false, false));
    EXPECT_EQ(tiny.storage().string(), "...");

    // Huge sizes give no image rather than gigabytes; scaling keeps fonts valid.
    TRTextLayout huge;
    setText(huge, u"Huge", 30000);
    EXPECT_FALSE(huge.imageForGlyphRange(0, 4));
    // Asks for a font of 30000 * 1e6 points, and the next call for one of no numeric size. What
    // size results is not checked, only that a font is still set on the text.
    TRTextLayout::resizeTextStorage(huge.storage(), 1e6);
    EXPECT_TRUE(huge.storage().attributeAtIndex(appkit::NSFontAttributeName, 0).as<appkit::Font>());
    TRTextLayout::resizeTextStorage(huge.storage(), std::nan(""));
    EXPECT_TRUE(huge.storage().attributeAtIndex(appkit::NSFontAttributeName, 0).as<appkit::Font>());

    // Unpaired surrogates and an empty text.
    TRTextLayout odd;
    // A high surrogate followed by "b" and a low one with no high one before it. The final 0 only
    // ends the string, leaving four units.
    const char16_t units[] = { u'a', 0xD800, u'b', 0xDC00, 0 };
    setText(odd, units);
    EXPECT_GT(odd.renderedSizeForGlyphRange(0, 4).width, 0);
    setText(odd, u"");
    EXPECT_FALSE(odd.imageForGlyphRange(0, 1));
    // An empty text has nothing to cut, so the storage is unchanged and no dots are put in.
    EXPECT_FALSE(odd.truncateTextToFitContainer(true, false));
}

// Fractions are dropped, not rounded: 12.7 gives 12 and 0.99 gives 0. Negative values and NaN give
// 0, and values past the 32-bit range stop at 4294967295. C++ leaves the conversion of such
// doubles to uint32_t undefined, so the limits have to be applied before the cast.
TEST(TRTextLayout, PixelCounts)
{
    struct Case {
        double value;
        uint32_t count;
    };
    const Case cases[] = { { -1, 0 }, { std::nan(""), 0 }, { 0.99, 0 }, { 12.7, 12 }, { 4294967295.5, 4294967295u },
        { 1e12, 4294967295u }, { INFINITY, 4294967295u } };
    for (const Case& c : cases)
        EXPECT_EQ(trPixelCount(c.value), c.count) << c.value;
}

// A box unbounded in width has no right edge to align to: right-to-left,
// right-aligned and centred lines stand within the text's own extent, inside
// the image; in a bounded box they stand at its right edge (or centre).
TEST(TRTextLayout, LinesInABoxUnboundedInWidthAlignWithinTheText)
{
    // Checked once up front, because each case below puts the font into its attributes without
    // testing it.
    ASSERT_TRUE(appkit::Font::fontWithName("DejaVu Sans", 24)) << "DejaVu Sans (fonts-dejavu-core) is not installed";
    struct Case {
        const char16_t* text;
        appkit::TextAlignment alignment;
    };
    // The first two cases set no side of their own; natural alignment takes it from the
    // right-to-left text. The last two ask for theirs through the paragraph style.
    const Case cases[] = {
        { u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", appkit::NSNaturalTextAlignment },
        { u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", appkit::NSNaturalTextAlignment },
        { u"Right aligned", appkit::NSRightTextAlignment },
        { u"Centred", appkit::NSCenterTextAlignment },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String::fromUTF16(c.text).utf8());
        auto style = appkit::MutableParagraphStyle::create();
        style->setAlignment(c.alignment);
        auto d = fnd::Dictionary::createMutable();
        d->setObject(Value(appkit::Font::fontWithName("DejaVu Sans", 24)), Value(String(appkit::NSFontAttributeName)));
        d->setObject(Value(style), Value(String(appkit::NSParagraphStyleAttributeName)));
        TRTextLayout layout;
        layout.storage().setAttributedString(*fnd::AttributedString::create(String::fromUTF16(c.text), d));
        // Ink in the left and the right half of the image (the text fills it).
        auto inkInHalves = [&](TRTextLayout& l) {
            auto image = l.imageForGlyphRange(0, 100);
            std::pair<size_t, size_t> ink { 0, 0 };
            // Without an image both counts stay 0, so the expectations on them fail instead of a
            // null image being read.
            if (!image)
                return ink;
            auto& rep = *image->representations()[0];
            for (long y = 0; y < rep.pixelsHigh(); ++y)
                for (long x = 0; x < rep.pixelsWide(); ++x)
                    if (rep.bitmapData()[(y * rep.pixelsWide() + x) * 4 + 3] > 0)
                        (x < rep.pixelsWide() / 2 ? ink.first : ink.second)++;
            return ink;
        };
        // No container size has been set yet, so this is the layout's initial, unbounded box. Ink
        // in both halves shows that the line was not pushed out of the image on either side.
        const auto unbounded = inkInHalves(layout);
        EXPECT_GT(unbounded.first, 20u);
        EXPECT_GT(unbounded.second, 20u);
        // The measured width has to be the text's own, not that of some very wide box the lines
        // were aligned in.
        EXPECT_LT(layout.renderedSizeForGlyphRange(0, 100).width, 400);
        // Bounded at 600: the text stands right of the left third.
        layout.setContainerSize({ 600, TRTextLayout::kUnbounded });
        // Only the right half is tested: a short line at the right edge may leave the left half
        // bare, while a centred one reaches into both.
        const auto bounded = inkInHalves(layout);
        EXPECT_GT(bounded.second, 20u);
        // The centred case comes closest to the limit: its line starts at (600 - width) / 2, which
        // is above 150 as long as the text is narrower than 300.
        EXPECT_GT(layout.layoutManager().usedRectForTextContainer(layout.container()).origin.x, 150);
    }
}
