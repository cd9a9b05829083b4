// String drawing through the calling thread's own text system.

#include "appkit/StringDrawing.hpp"

#include "appkit/GraphicsContext.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextStorage.hpp"

namespace appkit {
namespace {

// Containers this large (or 0) stand for unbounded ones.
constexpr double kDrawingUnbounded = 10000000;

// One storage, manager and container, wired together once and reused for string after string on
// the thread. Padding is zero so that measured widths and drawing origins carry no extra margin.
struct ThreadTextSystem {
    fnd::Ref<TextStorage> storage = TextStorage::create();
    fnd::Ref<LayoutManager> manager = LayoutManager::create();
    fnd::Ref<TextContainer> container = TextContainer::initWithContainerSize({ kDrawingUnbounded, kDrawingUnbounded });
    ThreadTextSystem()
    {
        container->setLineFragmentPadding(0);
        manager->addTextContainer(container);
        storage->addLayoutManager(manager);
    }
    ~ThreadTextSystem() { storage->removeLayoutManager(*manager); }
};

// Loads the text into the shared system and returns it. The next call on the thread replaces that
// text, so callers finish their queries and drawing before measuring or drawing another string.
ThreadTextSystem& threadTextSystem(const fnd::AttributedString& text, fnd::Size size)
{
    thread_local ThreadTextSystem system;
    // The negated test also catches NaN. A width of 200 stays 200, while 0, -5 and 40000 all
    // become 10000000.
    auto bound = [](double v) { return !(v > 0) || v >= 32768 ? kDrawingUnbounded : v; };
    system.container->setContainerSize({ bound(size.width), bound(size.height) });
    system.storage->setAttributedString(text);
    return system;
}

fnd::Ref<fnd::AttributedString> drawingText(const fnd::String& text, const fnd::Ref<fnd::Dictionary>& attributes)
{
    return fnd::AttributedString::create(text, attributes);
}

} // namespace

fnd::Size attributedStringSize(const fnd::AttributedString& text)
{
    // The empty size makes both dimensions unbounded, so the text is not wrapped to a caller's
    // width.
    ThreadTextSystem& s = threadTextSystem(text, {});
    return s.manager->usedRectForTextContainer(*s.container).size;
}

fnd::Rect boundingRectWithSize(const fnd::AttributedString& text, fnd::Size size, uint32_t options)
{
    ThreadTextSystem& s = threadTextSystem(text, size);
    fnd::Rect used = s.manager->usedRectForTextContainer(*s.container);
    // Without the line fragment option the rectangle is measured from the first glyph's location
    // instead of the container's top: a top of 0 and a glyph at y 12 give -12. Text without glyphs
    // has no such location and keeps its origin.
    if (!(options & NSStringDrawingUsesLineFragmentOrigin) && s.manager->numberOfGlyphs() > 0)
        used.origin.y -= s.manager->locationForGlyphAtIndex(0).y;
    return used;
}

void drawAttributedStringAtPoint(const fnd::AttributedString& text, fnd::Point point)
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context)
        return;
    ThreadTextSystem& s = threadTextSystem(text, {});
    const fnd::Range glyphs = s.manager->glyphRangeForTextContainer(*s.container);
    const double height = s.manager->usedRectForTextContainer(*s.container).size.height;
    // The manager is handed the text's top edge. In an unflipped context the point is the bottom
    // left corner, so a point at y 10 with text 14 high gives an origin at y 24.
    const fnd::Point origin = context->isFlipped() ? point : fnd::Point { point.x, point.y + height };
    // The background goes first, since drawn later it would cover the glyphs.
    s.manager->drawBackgroundForGlyphRange(glyphs, origin);
    s.manager->drawGlyphsForGlyphRange(glyphs, origin);
}

void drawAttributedStringInRect(const fnd::AttributedString& text, const fnd::Rect& rect)
{
    GraphicsContext* context = GraphicsContext::currentContext();
    // An empty rectangle has to stop here, because the shared text system would read a zero size
    // as unbounded.
    if (!context || !(rect.size.width > 0) || !(rect.size.height > 0))
        return;
    ThreadTextSystem& s = threadTextSystem(text, rect.size);
    const fnd::Range glyphs = s.manager->glyphRangeForTextContainer(*s.container);
    // Unflipped, the top edge is the origin plus the height: y 20 and height 50 give 70.
    const fnd::Point origin = context->isFlipped() ? rect.origin
                                                   : fnd::Point { rect.origin.x, rect.origin.y + rect.size.height };
    cg::Context& port = context->graphicsPort();
    // The saved state confines the clip to this call; without the matching restore, later drawing
    // in the context would stay clipped to the rectangle.
    port.saveGState();
    port.clipToRect(rect);
    s.manager->drawBackgroundForGlyphRange(glyphs, origin);
    s.manager->drawGlyphsForGlyphRange(glyphs, origin);
    port.restoreGState();
}

fnd::Size sizeWithAttributes(const fnd::String& text, const fnd::Ref<fnd::Dictionary>& attributes)
{
    return attributedStringSize(*drawingText(text, attributes));
}

void drawAtPointWithAttributes(const fnd::String& text, fnd::Point point, const fnd::Ref<fnd::Dictionary>& attributes)
{
    drawAttributedStringAtPoint(*drawingText(text, attributes), point);
}

void drawInRectWithAttributes(const fnd::String& text, const fnd::Rect& rect, const fnd::Ref<fnd::Dictionary>& attributes)
{
    drawAttributedStringInRect(*drawingText(text, attributes), rect);
}

} // namespace appkit
