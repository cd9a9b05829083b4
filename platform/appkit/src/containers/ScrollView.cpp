// Scroll and clip views: scroll positions, tiling, scrollers.

#include "appkit/ScrollView.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Shows part of a document view and lets it scroll. The clip view holds the document as a subview,
// and the scroll position is simply the clip view's bounds origin, limited by
// constrainScrollPoint. The scroll view places the clip view inside its border and beside the
// scroller strips, which it paints itself in drawRect. A request to reveal a rectangle becomes a
// new origin, goes to scrollToPoint and is then reported back to the scroll view.
void setUpScrollView(fnd::ClassBuilder<appkit::ScrollView>& c)
{
    using appkit::ScrollView;
    c.property("documentView", fnd::Property {
        [](const fnd::Object& o) { return fnd::Value::retain(static_cast<const ScrollView&>(o).documentView()); },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<ScrollView&>(o).setDocumentView(v.as<appkit::View>()); } });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::ClipView, "NSClipView", nullptr)
APPKIT_DEFINE_CLASS(appkit::ScrollView, "NSScrollView", setUpScrollView)

namespace appkit {

fnd::Ref<ClipView> ClipView::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<ClipView>();
    if (!view)
        return nullptr;
    return view->initWithFrame(frame) ? view : nullptr;
}

void ClipView::setDocumentView(fnd::Ref<View> view)
{
    // The old document must leave the hierarchy before its pointer is replaced.
    if (document_)
        document_->removeFromSuperview();
    document_ = std::move(view);
    if (document_) {
        addSubview(document_);
        document_->setFrameOrigin({ 0, 0 });
    }
    // A flipped clip view starts at 0, 0; an unflipped one keeps its present origin. Either way
    // the point is fitted to the new document.
    setBoundsOrigin(constrainScrollPoint(isFlipped() ? fnd::Point { 0, 0 } : bounds().origin));
}

fnd::Point ClipView::constrainScrollPoint(fnd::Point p) const
{
    if (!document_)
        return { 0, 0 };
    const fnd::Rect doc = document_->frame();
    // The upper limit is never below the document's origin, because std::clamp needs its bounds in
    // order. A document 1000 wide in a 300 wide clip scrolls from 0 to 700; one 200 wide stays at
    // 0.
    const double maxX = std::max(doc.origin.x, doc.origin.x + doc.size.width - bounds().size.width);
    const double maxY = std::max(doc.origin.y, doc.origin.y + doc.size.height - bounds().size.height);
    // NaN would pass through the clamp, since comparisons with it are false, so non-finite values
    // become 0 first.
    if (!std::isfinite(p.x))
        p.x = 0;
    if (!std::isfinite(p.y))
        p.y = 0;
    return { std::clamp(p.x, doc.origin.x, maxX), std::clamp(p.y, doc.origin.y, maxY) };
}

void ClipView::scrollToPoint(fnd::Point point)
{
    setBoundsOrigin(constrainScrollPoint(point));
    setNeedsDisplay(true);
    // A clip view also works on its own; it reports only to a scroll view that is its direct
    // parent.
    if (auto* scroll = dynamic_cast<ScrollView*>(superview()))
        scroll->reflectScrolledClipView(*this);
}

fnd::Rect ClipView::documentVisibleRect() const
{
    if (!document_)
        return {};
    // The result is in the document's own coordinates, not the clip view's.
    return convertRectToView(bounds(), document_.get());
}

void ClipView::setFrameSize(fnd::Size size)
{
    View::setFrameSize(size);
    // A larger clip shortens the scroll range. With a document 1000 high, growing from 300 to 500
    // pulls an origin of 700 back to 500.
    setBoundsOrigin(constrainScrollPoint(bounds().origin));
}

ClipView::ClipView() = default;
ClipView::~ClipView() = default;

void ClipView::setDrawsBackground(bool v)
{
    drawsBackground_ = v;
    setNeedsDisplay(true);
}

// The default is looked up on each call and not stored, so setting a null colour brings it back.
fnd::Ref<Color> ClipView::backgroundColor() const { return background_ ? background_ : Color::controlBackgroundColor(); }

void ClipView::setBackgroundColor(fnd::Ref<Color> colour)
{
    background_ = std::move(colour);
    setNeedsDisplay(true);
}

void ClipView::drawRect(const fnd::Rect& dirty)
{
    if (!drawsBackground_)
        return;
    backgroundColor()->setFill();
    NSRectFill(dirty);
}

fnd::Ref<ScrollView> ScrollView::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<ScrollView>();
    if (!view)
        return nullptr;
    return view->initWithFrame(frame) ? view : nullptr;
}

bool ScrollView::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    // Created once and before tile, which does nothing without a clip view.
    if (!clip_) {
        clip_ = ClipView::create(fnd::makeRect(0, 0, frame.size.width, frame.size.height));
        addSubview(clip_);
    }
    tile();
    return true;
}

void ScrollView::setDocumentView(fnd::Ref<View> view)
{
    // Has an effect only once initWithFrame has made the clip view.
    if (clip_)
        clip_->setDocumentView(std::move(view));
}

void ScrollView::setHasVerticalScroller(bool v) { vertical_ = v, tile(); }
void ScrollView::setHasHorizontalScroller(bool v) { horizontal_ = v, tile(); }
void ScrollView::setScrollerControlSize(int size)
{
    // Any other value is ignored and the current size stays.
    if (size != 0 && size != 1)
        return;
    scrollerSize_ = size;
    tile();
    setNeedsDisplay(true);
}

void ScrollView::setBorderType(int type) { borderType_ = type, tile(); }

fnd::Size ScrollView::contentSize() const
{
    const double border = borderType_ ? 1 : 0;
    // The border counts on both sides, a scroller once. If scrollerWidth() were 15, a bordered 200
    // by 100 frame with a vertical scroller would leave 183 by 98.
    return { std::max(0.0, frame().size.width - 2 * border - (vertical_ ? scrollerWidth() : 0)),
        std::max(0.0, frame().size.height - 2 * border - (horizontal_ ? scrollerWidth() : 0)) };
}

void ScrollView::tile()
{
    if (!clip_)
        return;
    const double border = borderType_ ? 1 : 0;
    const fnd::Size size = contentSize();
    // The horizontal scroller runs along the bottom, so the clip view is raised above it. The
    // vertical one is at the right and needs no shift.
    clip_->setFrame(fnd::makeRect(border, border + (horizontal_ ? scrollerWidth() : 0), size.width, size.height));
}

bool ScrollView::scrollRectToVisible(const fnd::Rect& rect)
{
    View* doc = documentView();
    if (!doc || !clip_)
        return false;
    const fnd::Rect visible = clip_->documentVisibleRect();
    fnd::Point origin = clip_->bounds().origin;
    // The rectangle is in document coordinates, and only the distance to the visible part is
    // applied to the clip origin. One that starts before the visible part moves the view back by
    // exactly that gap.
    if (rect.origin.y < visible.origin.y)
        origin.y -= visible.origin.y - rect.origin.y;
    else if (rect.origin.y + rect.size.height > visible.origin.y + visible.size.height)
        origin.y += std::min(rect.origin.y - visible.origin.y,
            rect.origin.y + rect.size.height - (visible.origin.y + visible.size.height));
    if (rect.origin.x < visible.origin.x)
        origin.x -= visible.origin.x - rect.origin.x;
    else if (rect.origin.x + rect.size.width > visible.origin.x + visible.size.width)
        origin.x += std::min(rect.origin.x - visible.origin.x,
            rect.origin.x + rect.size.width - (visible.origin.x + visible.size.width));
    // False means there was nothing to scroll. The test comes before clamping, so true means a
    // scroll was requested.
    if (origin.x == clip_->bounds().origin.x && origin.y == clip_->bounds().origin.y)
        return false;
    clip_->scrollToPoint(origin);
    return true;
}

void ScrollView::setFrameSize(fnd::Size size)
{
    View::setFrameSize(size);
    tile();
}

void ScrollView::drawRect(const fnd::Rect&)
{
    const fnd::Rect b = bounds();
    View* doc = documentView();
    auto knob = [&](double docLength, double shown, double offset, double track) -> std::pair<double, double> {
        // A fully visible document fills the track. Returning here also keeps docLength - shown
        // above zero for the division below.
        if (docLength <= 0 || shown >= docLength)
            return { 0, track };
        // The knob is at least 16 long. For a document of 1000 with 250 shown at offset 375 on a
        // track of 200, it is 50 long and starts at 75.
        const double length = std::max(16.0, track * shown / docLength);
        return { (track - length) * std::clamp(offset / (docLength - shown), 0.0, 1.0), length };
    };
    if (vertical_) {
        // With both scrollers on, the vertical bar starts above the horizontal one so they do not
        // overlap in the corner.
        const fnd::Rect bar = fnd::makeRect(b.size.width - scrollerWidth(), horizontal_ ? scrollerWidth() : 0,
            scrollerWidth(), b.size.height - (horizontal_ ? scrollerWidth() : 0));
        Color::colorWithCalibratedWhite(0.95, 1)->setFill();
        NSRectFill(bar);
        if (doc) {
            const fnd::Rect vis = clip_->documentVisibleRect();
            // An unflipped document counts y from its bottom, so the distance from the top is
            // worked out: 1000 high, showing 300 from y 700, gives 0.
            const double fromTop = doc->isFlipped() ? vis.origin.y : doc->frame().size.height - vis.origin.y - vis.size.height;
            auto [at, length] = knob(doc->frame().size.height, vis.size.height, fromTop, bar.size.height);
            Color::colorWithCalibratedWhite(0.7, 1)->setFill();
            // The knob offset runs down from the top while y grows upwards, hence the subtraction.
            NSRectFill(fnd::makeRect(bar.origin.x + 3, bar.origin.y + bar.size.height - at - length, scrollerWidth() - 6, length));
        }
    }
    if (horizontal_) {
        Color::colorWithCalibratedWhite(0.95, 1)->setFill();
        NSRectFill(fnd::makeRect(0, 0, b.size.width - (vertical_ ? scrollerWidth() : 0), scrollerWidth()));
    }
    // Drawn last so that the frame line lies over the scroller strips.
    if (borderType_) {
        Color::colorWithCalibratedWhite(0.55, 1)->setFill();
        NSFrameRect(b);
    }
}

ScrollView* enclosingScrollView(const View& view)
{
    // Starts at the parent, so a scroll view does not find itself, and nested ones yield the
    // innermost.
    for (View* v = view.superview(); v; v = v->superview())
        if (auto* scroll = dynamic_cast<ScrollView*>(v))
            return scroll;
    return nullptr;
}

} // namespace appkit
