// libFuzzer target over the text system: bytes become a container width, a
// line-break mode, a font size, runs of attributes and UTF-16 text (lone
// surrogates and controls included); the text is laid out, every query is
// asked across and past the glyphs, and it is drawn into a small bitmap.
// Not part of the ctest run; `make fuzz` builds it (see README).

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextRules.hpp"
#include "appkit/TextStorage.hpp"
#include "fnd/AttributedString.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Drives the text system from storage through layout to drawing, looking for crashes rather than
// checking results. Reader takes five setting bytes from the input and the rest becomes text;
// storage, layout manager and container are then joined, queried and drawn. The results of the
// queries are mostly dropped. Initialising this reference calls testFontConfig before the first
// input asks for a font.
[[maybe_unused]] const std::string& kFuzzFontConfig = appkit::testing::testFontConfig();

struct Reader {
    const uint8_t* at;
    size_t left;
    // Gives 0 once the input is used up, so short inputs, even empty ones, still produce a full
    // set of settings.
    uint8_t byte() { return left ? (--left, *at++) : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    Reader in { bytes, length };
    // Widths run from 0 to 1020 in steps of 4. A width of 0 is replaced by 1e7 when the container
    // is made, which gives lines practically no limit.
    const double width = double(in.byte()) * 4;
    const int mode = in.byte() % 6;
    const double size = double(in.byte() % 64) + (in.byte() & 1 ? 0.5 : 0);
    const int runs = in.byte() % 4;
    std::u16string units;
    // Needs two bytes per unit, so an odd last byte is dropped. The cap of 4000 units bounds the
    // layout work for one input.
    while (in.left >= 2 && units.size() < 4000) {
        // The low byte comes first: 41 00 becomes U+0041. Surrogates are not paired or checked
        // here.
        const char16_t unit = char16_t(in.at[0] | (in.at[1] << 8));
        in.at += 2, in.left -= 2;
        units.push_back(unit);
    }
    auto style = appkit::MutableParagraphStyle::create();
    style->setLineBreakMode(appkit::LineBreakMode(mode));
    auto attributes = fnd::Dictionary::createMutable();
    // When no font comes back the attribute is left out, and the text is laid out without one.
    if (auto font = appkit::Font::fontWithName(size > 20 ? "Liberation Serif" : "Liberation Sans", size))
        attributes->setObject(fnd::Value(font), fnd::Value(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(fnd::Ref<appkit::ParagraphStyle>(style)), fnd::Value(appkit::NSParagraphStyleAttributeName));
    auto storage = appkit::TextStorage::create();
    auto manager = appkit::LayoutManager::create();
    auto container = appkit::TextContainer::initWithContainerSize({ width > 0 ? width : 1e7, 1e7 });
    manager->addTextContainer(container);
    storage->addLayoutManager(manager);
    // The text is set after the layout manager and container are attached, so the change reaches a
    // connected text system.
    storage->setAttributedString(*fnd::AttributedString::create(fnd::String::fromUTF16(units), attributes));
    const size_t count = units.size();
    for (int r = 0; r < runs && count > 0; ++r) {
        // The run stays inside the text because its length is at most count - start. With 100
        // units and r = 1, start is 77 and the length is 1 + 131 % 23 = 17, ending at 94. An empty
        // text skips the loop, which also avoids a modulo by zero.
        const size_t start = (size_t(r) * 977) % count, run = 1 + (size_t(r) * 131) % (count - start);
        storage->addAttribute(appkit::NSKernAttributeName, fnd::Value(double(r) - 1.5), fnd::makeRange(start, run));
        if (auto bold = appkit::Font::fontWithName("Liberation Sans Bold", 10 + r))
            storage->addAttribute(appkit::NSFontAttributeName, fnd::Value(bold), fnd::makeRange(start, run));
    }
    const size_t glyphs = manager->numberOfGlyphs();
    // The growing step keeps this to at most 65 probes. Below 64 glyphs the step is 1, so both
    // glyphs and glyphs + 1, which lie past the end, are asked too.
    for (size_t g = 0; g <= glyphs + 1; g += 1 + glyphs / 64) {
        fnd::Range range;
        manager->lineFragmentRectForGlyphAtIndex(g, &range);
        manager->lineFragmentUsedRectForGlyphAtIndex(g);
        manager->locationForGlyphAtIndex(g);
        manager->glyphAtIndex(g);
        manager->isValidGlyphIndex(g);
        manager->textContainerForGlyphAtIndex(g);
        // The character index found for a possibly invalid glyph is passed on unchanged, so the
        // queries below also meet indexes at the edge of the text.
        const size_t c = manager->characterIndexForGlyphAtIndex(g);
        manager->glyphIndexForCharacterAtIndex(c);
        // Five glyphs from g can run past the last one, which tests how ranges are clipped.
        manager->characterRangeForGlyphRange(fnd::makeRange(g, 5));
        manager->glyphRangeForCharacterRange(fnd::makeRange(c, 5));
        appkit::doubleClickAtIndex(storage->string(), c);
        appkit::rangeOfComposedCharacterSequenceAtIndex(storage->string(), c);
        appkit::nextWordFromIndex(storage->string(), c, g % 2 == 0);
    }
    manager->usedRectForTextContainer(*container);
    manager->glyphRangeForBoundingRect(fnd::makeRect(0, 0, 100, 100), *container);
    manager->glyphIndexForPoint({ width / 2, 30 }, *container);
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, 64, 32, 8, 4, true, false,
        appkit::NSCalibratedRGBColorSpace, 0, 32);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    appkit::GraphicsContext::setCurrentContext(context.get());
    manager->drawBackgroundForGlyphRange(fnd::makeRange(0, glyphs), { 0, 0 });
    // Glyph drawing stops at 400 to bound the time per input, while the background above covers
    // the whole range.
    manager->drawGlyphsForGlyphRange(fnd::makeRange(0, std::min<size_t>(glyphs, 400)), { 0, 0 });
    // The current context was set from a raw pointer, so it is cleared before the local reference
    // is released.
    appkit::GraphicsContext::setCurrentContext(nullptr);
    return 0;
}
