// The text layout operations: scaling, measuring and drawing glyph ranges.

#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"

#include "appkit/Font.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace {

// A scaled font size the font engine can set: a glyph above 16384 points
// could not be drawn into any image (see kMaximumImageSide) anyway.
double trValidFontSize(double size)
{
    constexpr double kLargest = 16384;
    // This test comes before the clamp because std::clamp would hand a NaN back unchanged. Both
    // infinities end at 16384 too, the negative one included.
    if (!std::isfinite(size))
        return kLargest;
    // The lower bound keeps the size above zero when the point size or the factor is zero or
    // negative.
    return std::clamp(size, 0.01, kLargest);
}

float trScaled(double value, double factor) { return float(double(float(value)) * factor); }

// Replaces every run's value of attribute `name` with `scale(value)`.
template <class Scale> void trScaleRuns(appkit::TextStorage& storage, std::string_view name, Scale scale)
{
    // The length is read once, which holds only because `scale` and addAttribute change attributes
    // and not characters.
    const size_t length = storage.length();
    size_t index = 0;
    while (index < length) {
        fnd::Range range;
        const fnd::Value value = storage.attributeAtIndex(name, index, &range);
        if (range.length == 0 || range.location + range.length <= index)
            range = { index, 1 }; // never loop in place
        if (value) {
            // The run starts at `index`, not at range.location, so characters already scaled are
            // not scaled twice. With factor 2 and a 12 point run before a 24 point one, the first
            // becomes 24 as well, and a range reported for the second could then reach back over
            // both.
            const fnd::Range run { index, range.location + range.length - index };
            // An empty result means that `scale` cannot handle the value, and the run keeps what
            // it had.
            if (fnd::Value scaled = scale(value))
                storage.addAttribute(name, scaled, run);
        }
        index = range.location + range.length;
    }
}

fnd::Ref<appkit::ParagraphStyle> trScaledStyle(const appkit::ParagraphStyle& style, double f)
{
    // The scaling goes into a mutable copy, so other runs that share this style object do not
    // change with it.
    auto copy = style.mutableStyleCopy();
    copy->setDefaultTabInterval(trScaled(style.defaultTabInterval(), f));
    copy->setFirstLineHeadIndent(trScaled(style.firstLineHeadIndent(), f));
    copy->setHeadIndent(trScaled(style.headIndent(), f));
    copy->setLineHeightMultiple(trScaled(style.lineHeightMultiple(), f));
    copy->setLineSpacing(trScaled(style.lineSpacing(), f));
    copy->setMaximumLineHeight(trScaled(style.maximumLineHeight(), f));
    copy->setMinimumLineHeight(trScaled(style.minimumLineHeight(), f));
    copy->setParagraphSpacing(trScaled(style.paragraphSpacing(), f));
    copy->setParagraphSpacingBefore(trScaled(style.paragraphSpacingBefore(), f));
    copy->setTailIndent(trScaled(style.tailIndent(), f));
    // The tab stops are rebuilt as new objects with the same type and a scaled location, and then
    // replace the copied list as a whole.
    std::vector<fnd::Ref<appkit::TextTab>> tabs;
    for (const auto& tab : style.tabStops())
        tabs.push_back(appkit::TextTab::initWithType(tab->tabStopType(), trScaled(tab->location(), f)));
    copy->setTabStops(std::move(tabs));
    return copy;
}

} // namespace

uint32_t trPixelCount(double value)
{
    // Written as a negation so that NaN is caught together with zero and negative values. Both
    // range tests must precede the cast, since converting an out-of-range double to an unsigned
    // integer is undefined; 639.9 passes them and gives 639.
    if (!(value > 0))
        return 0;
    if (value >= 4294967296.0)
        return 4294967295u;
    return uint32_t(value);
}

TRTextLayout::TRTextLayout(double lineFragmentPadding)
    : mTextStorage(appkit::TextStorage::create())
    , mTextContainer(appkit::TextContainer::initWithContainerSize(kitContainerSize({ kUnbounded, kUnbounded })))
    , mLayoutManager(appkit::LayoutManager::create())
{
    // Without background layout, glyphs are laid out when a measuring or drawing call asks for
    // them, on the thread that calls.
    mLayoutManager->setBackgroundLayoutEnabled(false);
    mLayoutManager->addTextContainer(mTextContainer);
    mTextStorage->addLayoutManager(mLayoutManager);
    if (lineFragmentPadding >= 0)
        mTextContainer->setLineFragmentPadding(lineFragmentPadding);
}

double TRTextLayout::scaledFontSize(double pointSize, double factor)
{
    return trValidFontSize(trScaled(pointSize, factor));
}

void TRTextLayout::resizeTextStorage(appkit::TextStorage& storage, double factor)
{
    // The editing bracket groups the attribute changes of all the passes below, so the layout
    // manager hears of them once, at endEditing. The factor applies to the current values: two
    // calls with 2 scale the text by 4.
    storage.beginEditing();
    trScaleRuns(storage, appkit::NSFontAttributeName, [&](const fnd::Value& value) -> fnd::Value {
        auto font = value.as<appkit::Font>();
        if (!font)
            return {};
        const double size = scaledFontSize(font->pointSize(), factor);
        // The font is looked up by name at the new size first; if that gives null, the existing
        // font is resized. If both fail, the run keeps its old font.
        fnd::Ref<appkit::Font> scaled = appkit::Font::fontWithName(font->fontName().utf8(), size);
        if (!scaled)
            scaled = font->fontWithSize(size);
        return scaled ? fnd::Value(scaled) : fnd::Value();
    });
    for (std::string_view name : { appkit::NSKernAttributeName, appkit::NSBaselineOffsetAttributeName })
        trScaleRuns(storage, name, [&](const fnd::Value& value) -> fnd::Value {
            return value.isNumber() ? fnd::Value(trScaled(value.doubleValue(), factor)) : fnd::Value();
        });
    trScaleRuns(storage, appkit::NSParagraphStyleAttributeName, [&](const fnd::Value& value) -> fnd::Value {
        auto style = value.as<appkit::ParagraphStyle>();
        return style ? fnd::Value(trScaledStyle(*style, factor)) : fnd::Value();
    });
    storage.endEditing();
}

fnd::Size TRTextLayout::shadowWidening() const
{
    if (mTextStorage->length() == 0)
        return {};
    auto shadow = mTextStorage->attributeAtIndex(appkit::NSShadowAttributeName, 0).as<appkit::Shadow>();
    if (!shadow)
        return {};
    // The blur counts on both sides of the text. An offset of (3, -2) with a blur of 4 widens by 3
    // + 8 = 11 and 2 + 8 = 10.
    const double blur = 2 * shadow->shadowBlurRadius();
    return { std::fabs(shadow->shadowOffset().width) + blur, std::fabs(shadow->shadowOffset().height) + blur };
}

fnd::Point TRTextLayout::shadowDrawingOrigin() const
{
    if (mTextStorage->length() == 0)
        return {};
    auto shadow = mTextStorage->attributeAtIndex(appkit::NSShadowAttributeName, 0).as<appkit::Shadow>();
    if (!shadow)
        return {};
    const fnd::Size offset = shadow->shadowOffset();
    // A shadow falling to the left pushes the text right to make room: a width of -3 with a blur
    // of 4 gives x = 4 + 3 = 7, while a positive width leaves x at the blur alone.
    return { shadow->shadowBlurRadius() - std::min(offset.width, 0.0), std::max(offset.height, 0.0) };
}

fnd::Rect TRTextLayout::laidOutUsedRect(size_t glyph, fnd::Range* lineRange)
{
    const fnd::Rect used = mLayoutManager->lineFragmentUsedRectForGlyphAtIndex(glyph, lineRange);
    // `lineRange` is filled in even when the zero rectangle is returned, so callers can still test
    // where the line lies.
    return mLayoutManager->textContainerForGlyphAtIndex(glyph) ? used : fnd::Rect {};
}

fnd::Size TRTextLayout::renderedSizeForGlyphRange(size_t index, size_t end)
{
    if (index >= mTextStorage->length())
        return {};
    fnd::Range line;
    const fnd::Rect used = laidOutUsedRect(index, &line);
    double width = used.origin.x + used.size.width;
    // This is a bottom edge measured from the container's top, so when `index` lies in a later
    // line the lines above it count in the height.
    double height = used.origin.y + used.size.height;
    while (line.found() && line.max() < end) {
        fnd::Range next;
        const fnd::Rect nextUsed = laidOutUsedRect(line.max(), &next);
        // A line past the text or one the container does not hold ends the
        // walk: it has no extent to take (its used rectangle is the zero one,
        // whose bottom would cut the height back to 0).
        if (!next.found() || next.location < line.max()
            || !mLayoutManager->textContainerForGlyphAtIndex(line.max()))
            break;
        // The line where the walk stops is taken too (an empty line, or one
        // of trailing white space only, adds its height).
        width = std::max(width, nextUsed.origin.x + nextUsed.size.width);
        height = nextUsed.origin.y + nextUsed.size.height;
        if (nextUsed.size.width <= 0 || nextUsed.size.height <= 0)
            break;
        line = next;
    }
    const fnd::Size shadow = shadowWidening();
    return { float(width + shadow.width), float(height + shadow.height) };
}

fnd::Rect TRTextLayout::rectForGlyphRange(size_t index, size_t count)
{
    if (index >= mTextStorage->length())
        return {};
    fnd::Rect rect = mLayoutManager->boundingRectForGlyphRange({ index, count }, *mTextContainer);
    const fnd::Size shadow = shadowWidening();
    rect.size.width += shadow.width;
    rect.size.height += shadow.height;
    return rect;
}

fnd::Ref<appkit::Image> TRTextLayout::imageForGlyphRange(size_t index, size_t end)
{
    if (index >= mTextStorage->length())
        return nullptr;
    const fnd::Size box = mTextContainer->containerSize();
    // The used rectangle (padding included); a text that covers an unbounded
    // extent is measured by its natural size instead.
    fnd::Size size = mLayoutManager->usedRectForTextContainer(*mTextContainer).size;
    if (size.width >= kUnbounded || size.height >= kUnbounded)
        size = appkit::attributedStringSize(mTextStorage->attributedString());
    // A bounded dimension replaces the measured one, even if the text is smaller: text of 120 by
    // 40 in a box 300 wide and unbounded in height gives 300 by 40.
    if (box.width < kUnbounded)
        size.width = box.width;
    if (box.height < kUnbounded)
        size.height = box.height;
    if (!(size.width > 0) || !(size.height > 0))
        return nullptr;
    const fnd::Size shadow = shadowWidening();
    size.width += shadow.width;
    size.height += shadow.height;
    const double pixelsWide = std::ceil(size.width), pixelsHigh = std::ceil(size.height);
    // Both limits are needed: 16384 by 16384 passes the side limit but exceeds the pixel limit,
    // while 16384 by 4096 just meets it. The test also guards the casts to long below.
    if (!(pixelsWide <= kMaximumImageSide && pixelsHigh <= kMaximumImageSide
            && pixelsWide * pixelsHigh <= double(kMaximumImagePixels))) {
        fnd::logText(fnd::format("Text image of %.0f x %.0f pixels is too large to draw", pixelsWide, pixelsHigh).utf8());
        return nullptr;
    }
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, long(pixelsWide), long(pixelsHigh), 8, 4,
        true, false, appkit::NSCalibratedRGBColorSpace, 0, 32);
    auto context = rep ? appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep) : nullptr;
    if (!context)
        return nullptr;
    // Flipped: y downwards from the top, as the layout reports it.
    cg::Context& port = context->graphicsPort();
    // Together the two transforms map y to pixelsHigh - y, so the layout's y = 0 lands on the top
    // row.
    port.translateCTM(0, pixelsHigh);
    port.scaleCTM(1, -1);
    context->setFlipped(true);
    port.setShouldSmoothFonts(false);
    // The current context is shared state, so the previous one is kept and put back after the
    // loop; an early return in between would leave the kit drawing into this bitmap.
    appkit::GraphicsContext* previous = appkit::GraphicsContext::currentContext();
    appkit::GraphicsContext::setCurrentContext(context.get());
    const fnd::Point origin = shadowDrawingOrigin();
    fnd::Range line;
    mLayoutManager->lineFragmentUsedRectForGlyphAtIndex(index, &line);
    while (line.found()) {
        mLayoutManager->drawGlyphsForGlyphRange(line, origin);
        // Tested after drawing, so the line that reaches `end` is drawn whole.
        if (line.max() >= end)
            break;
        fnd::Range next;
        const fnd::Rect used = laidOutUsedRect(line.max(), &next);
        // Both dimensions must be empty to stop here, so a blank line that still has height does
        // not cut off the lines after it, whereas the walk in renderedSizeForGlyphRange ends at
        // such a line.
        if (!next.found() || next.location < line.max() || (used.size.width <= 0 && used.size.height <= 0))
            break;
        line = next;
    }
    appkit::GraphicsContext::setCurrentContext(previous);
    auto image = appkit::Image::initWithSize(size);
    image->setFlipped(true);
    image->addRepresentation(rep);
    return image;
}
