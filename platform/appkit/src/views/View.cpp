// Views: the tree, geometry and conversions, autoresizing, needs-display.

#include "appkit/View.hpp"
#include "ViewTreeMoves.hpp"

#include "appkit/Geometry.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

// Implements the view tree, its geometry and its redraw requests. A view has a frame in its
// superview's coordinates and bounds in its own; the transform between the two is chained upwards
// for conversions, and its inverse serves hit testing. Parents hold references to their subviews,
// while the links back to the superview and host are plain pointers that insertion and removal
// keep up to date. Frame changes invalidate the old area, store the new value and then invalidate
// again. Requests to redraw are clipped to the visible part and passed to the host in window
// coordinates.
APPKIT_DEFINE_CLASS(appkit::View, "NSView", nullptr)

namespace appkit {

fnd::Ref<View> View::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<View>();
    return view && view->initWithFrame(frame) ? view : nullptr;
}

bool View::initWithFrame(const fnd::Rect& frame)
{
    frame_ = frame;
    // Bounds start at zero with the frame's size, so the scale is 1.
    bounds_ = fnd::makeRect(0, 0, frame.size.width, frame.size.height);
    return true;
}

View::View() = default;

View::~View()
{
    // A subview may outlive its parent if someone else holds it, so its pointers back to this view
    // are cleared.
    for (const auto& sub : subviews_) {
        sub->superview_ = nullptr;
        sub->setNextResponder(nullptr);
    }
}

void View::checkOwner() const
{
    // A view outside a window has no host and is not checked.
    if (host_)
        host_->checkOwner();
}

void View::setFrame(const fnd::Rect& frame)
{
    setFrameOrigin(frame.origin);
    setFrameSize(frame.size);
}

void View::setFrameOrigin(fnd::Point origin)
{
    checkOwner();
    if (origin.x == frame_.origin.x && origin.y == frame_.origin.y)
        return;
    // Has to run before the origin changes: frame_ still names the area the view is leaving, which
    // the superview must repaint.
    if (superview_)
        superview_->setNeedsDisplayInRect(frame_);
    frame_.origin = origin;
    setNeedsDisplay(true);
}

void View::setFrameSize(fnd::Size size)
{
    checkOwner();
    const fnd::Size old = frame_.size;
    if (old.width == size.width && old.height == size.height)
        return;
    if (superview_)
        superview_->setNeedsDisplayInRect(frame_);
    frame_.size = size;
    // Bounds follow the frame until setBounds gives them a different size. After that the scale
    // changes instead: bounds 50 wide in a frame of 100 draw at 2, and at 4 once the frame is 200.
    if (!boundsScaled_)
        bounds_.size = size;
    // Comes after the bounds update, since the subviews read this view's new bounds size and
    // compare it with the old size passed here.
    resizeSubviewsWithOldSize(old);
    setNeedsDisplay(true);
}

void View::setBounds(const fnd::Rect& bounds)
{
    checkOwner();
    bounds_ = bounds;
    // Setting bounds of the frame's size again clears the flag, and they follow the frame once
    // more.
    boundsScaled_ = bounds.size.width != frame_.size.width || bounds.size.height != frame_.size.height;
    setNeedsDisplay(true);
}

void View::setBoundsOrigin(fnd::Point origin) { setBounds(fnd::makeRect(origin.x, origin.y, bounds_.size.width, bounds_.size.height)); }

void View::setBoundsSize(fnd::Size size) { setBounds(fnd::makeRect(bounds_.origin.x, bounds_.origin.y, size.width, size.height)); }

void View::insertSubview(fnd::Ref<View> view, size_t index)
{
    // Refusing this view and its ancestors keeps the tree free of cycles, which would make the
    // upward walks endless.
    if (!view || view.get() == this || isDescendantOf(*view))
        return;
    checkOwner();
    fnd::Ref<View> keep = view;
    if (view->superview_)
        view->removeFromSuperview();
    // Clamped after the removal, because a view that was already a child here has just shortened
    // the list. Moving child 0 of 3 to index 3 ends at index 2.
    index = std::min(index, subviews_.size());
    // Told while the subtree still has its old host; the matching notice follows once the new one
    // is in place.
    if (view->host_ != host_)
        detail::tellTreeWillMoveToWindow(*view, window());
    subviews_.insert(subviews_.begin() + long(index), view);
    view->superview_ = this;
    view->setNextResponder(this);
    // Noted before setWindowOfTree overwrites the host, after which the two would compare equal.
    const bool moved = view->host_ != host_;
    view->setWindowOfTree(host_);
    view->viewDidMoveToSuperview();
    if (moved)
        detail::tellTreeDidMoveToWindow(*view);
    view->setNeedsDisplay(true);
}

void View::addSubview(fnd::Ref<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::addSubview(fnd::Ref<View> view, WindowOrderingMode place, View* relativeTo)
{
    // Index 0 is the back and the end of the list is the front. A relative view that is not a
    // child here leaves this default; one found at index 1 gives 1 for below and 2 otherwise.
    size_t index = place == NSWindowBelow ? 0 : subviews_.size();
    if (relativeTo) {
        auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == relativeTo; });
        if (it != subviews_.end())
            index = size_t(it - subviews_.begin()) + (place == NSWindowBelow ? 0 : 1);
    }
    insertSubview(std::move(view), index);
}

void View::removeFromSuperview()
{
    View* parent = superview_;
    if (!parent)
        return;
    checkOwner();
    // The parent's list may hold the last reference, and erasing it would destroy this view while
    // the lines below still use it.
    fnd::Ref<View> keep = fnd::Ref<View>::retain(this);
    // Done through the parent while the frame still belongs to its coordinates.
    parent->setNeedsDisplayInRect(frame_);
    const bool hadWindow = host_ != nullptr;
    if (hadWindow)
        detail::tellTreeWillMoveToWindow(*this, nullptr);
    setWindowOfTree(nullptr);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const auto& v) { return v.get() == this; }),
        siblings.end());
    superview_ = nullptr;
    setNextResponder(nullptr);
    viewDidMoveToSuperview();
    if (hadWindow)
        detail::tellTreeDidMoveToWindow(*this);
}

void View::replaceSubview(View& oldView, fnd::Ref<View> newView)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == &oldView; });
    if (it == subviews_.end() || !newView)
        return;
    // Taken before the removal, so the new view lands in the old one's place in the order.
    const auto index = size_t(it - subviews_.begin());
    oldView.removeFromSuperview();
    insertSubview(std::move(newView), index);
}

// A view counts as a descendant of itself.
bool View::isDescendantOf(const View& view) const
{
    for (const View* v = this; v; v = v->superview_)
        if (v == &view)
            return true;
    return false;
}

View* View::viewWithTag(long tag)
{
    if (this->tag() == tag)
        return this;
    for (const auto& sub : subviews_)
        if (View* found = sub->viewWithTag(tag))
            return found;
    return nullptr;
}

void View::setWindowOfTree(ViewHost* host)
{
    // The old host drops its record of the view before the pointer to it is lost.
    if (host_ && host_ != host)
        host_->forgetView(*this);
    host_ = host;
    for (const auto& sub : subviews_)
        sub->setWindowOfTree(host);
}

void View::setHidden(bool hidden)
{
    if (hidden_ == hidden)
        return;
    checkOwner();
    // Goes through the superview because a hidden view's own visible rectangle is empty; this way
    // both hiding and showing repaint the area.
    if (superview_)
        superview_->setNeedsDisplayInRect(frame_);
    hidden_ = hidden;
}

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_)
            return true;
    return false;
}

void View::resizeSubviewsWithOldSize(fnd::Size oldSize)
{
    if (!autoresizesSubviews_)
        return;
    // A copy, so that the loop survives a subview that changes the list while resizing.
    const auto subviews = subviews_;
    for (const auto& sub : subviews)
        sub->resizeWithOldSuperviewSize(oldSize);
}

namespace {

// One axis: the change shared by the flexible parts in proportion to their sizes.
void viewResizeAxis(double& origin, double& size, double oldParent, double newParent, bool minFlexible,
    bool sizeFlexible, bool maxFlexible)
{
    // Example: the parent grows from 100 to 140, with origin 20, size 60 and 20 left after it. If
    // the size and the far margin are flexible, their total is 80, so the size gains 40 * 60 / 80
    // = 30 and becomes 90. The far margin gets the other 10 without being stored.
    const double delta = newParent - oldParent;
    if (delta == 0 || (!minFlexible && !sizeFlexible && !maxFlexible))
        return;
    const double minPart = origin, maxPart = oldParent - origin - size;
    double total = (minFlexible ? std::max(0.0, minPart) : 0) + (sizeFlexible ? std::max(0.0, size) : 0)
        + (maxFlexible ? std::max(0.0, maxPart) : 0);
    const int flexible = int(minFlexible) + int(sizeFlexible) + int(maxFlexible);
    auto share = [&](bool on, double part) {
        if (!on)
            return 0.0;
        // If the flexible parts are all zero there is no proportion to use, so they share equally:
        // a change of 40 over two empty margins gives 20 each. The early return above guarantees
        // that flexible is not 0.
        return total > 0 ? delta * std::max(0.0, part) / total : delta / flexible;
    };
    const double dMin = share(minFlexible, minPart), dSize = share(sizeFlexible, size);
    origin += dMin;
    // A shrinking parent cannot push the size below zero.
    size = std::max(0.0, size + dSize);
}

} // namespace

void View::resizeWithOldSuperviewSize(fnd::Size oldSize)
{
    if (!superview_ || autoresizingMask_ == 0)
        return;
    // Relies on the superview having stored its new bounds already.
    const fnd::Size now = superview_->bounds_.size;
    fnd::Rect f = frame_;
    viewResizeAxis(f.origin.x, f.size.width, oldSize.width, now.width, autoresizingMask_ & NSViewMinXMargin,
        autoresizingMask_ & NSViewWidthSizable, autoresizingMask_ & NSViewMaxXMargin);
    viewResizeAxis(f.origin.y, f.size.height, oldSize.height, now.height, autoresizingMask_ & NSViewMinYMargin,
        autoresizingMask_ & NSViewHeightSizable, autoresizingMask_ & NSViewMaxYMargin);
    setFrame(f);
}

fnd::AffineRecord View::transformToSuperview() const
{
    // Empty bounds use a scale of 1, which avoids a division by zero.
    const double sx = bounds_.size.width != 0 ? frame_.size.width / bounds_.size.width : 1;
    const double sy = bounds_.size.height != 0 ? frame_.size.height / bounds_.size.height : 1;
    const bool parentFlipped = superview_ ? superview_->isFlipped() : false;
    // The offset makes the bounds origin land on the frame origin: with scale 2, frame x 10 and
    // bounds x 5 the offset is 0, and 5 maps to 10.
    if (isFlipped() == parentFlipped)
        return { sx, 0, 0, sy, frame_.origin.x - bounds_.origin.x * sx, frame_.origin.y - bounds_.origin.y * sy };
    // Views of opposite orientation mirror y. With frame y 20, height 50 and unscaled bounds from
    // 0, y 0 maps to 70 and y 50 maps to 20.
    return { sx, 0, 0, -sy, frame_.origin.x - bounds_.origin.x * sx,
        frame_.origin.y + frame_.size.height + bounds_.origin.y * sy };
}

fnd::AffineRecord View::transformToBase() const
{
    fnd::AffineRecord m = transformToSuperview();
    // The nearest superview is applied first, so the order of the arguments matters.
    for (const View* v = superview_; v; v = v->superview_)
        m = fnd::affineConcatenate(m, v->transformToSuperview());
    return m;
}

namespace {

fnd::AffineRecord viewBaseToView(const View* view)
{
    // A null view stands for the window's base coordinates, so no conversion is needed.
    if (!view)
        return {};
    // A view whose frame has zero width or height has no inverse; the default transform is used
    // then.
    return fnd::affineInverted(view->transformToBase()).value_or(fnd::AffineRecord {});
}

fnd::AffineRecord viewToBase(const View* view) { return view ? view->transformToBase() : fnd::AffineRecord {}; }

// Opposite orientations give a negative scale, and a height of -30 has to come back as 30.
fnd::Size viewAbsSize(fnd::Size s) { return { std::fabs(s.width), std::fabs(s.height) }; }

} // namespace

fnd::Point View::convertPointToView(fnd::Point point, const View* view) const
{
    return fnd::affineTransformPoint(viewBaseToView(view), fnd::affineTransformPoint(transformToBase(), point));
}

fnd::Point View::convertPointFromView(fnd::Point point, const View* view) const
{
    return fnd::affineTransformPoint(viewBaseToView(this), fnd::affineTransformPoint(viewToBase(view), point));
}

fnd::Rect View::convertRectToView(const fnd::Rect& rect, const View* view) const
{
    return fnd::affineTransformRect(fnd::affineConcatenate(transformToBase(), viewBaseToView(view)), rect);
}

fnd::Rect View::convertRectFromView(const fnd::Rect& rect, const View* view) const
{
    return fnd::affineTransformRect(fnd::affineConcatenate(viewToBase(view), viewBaseToView(this)), rect);
}

fnd::Size View::convertSizeToView(fnd::Size size, const View* view) const
{
    return viewAbsSize(fnd::affineTransformSize(fnd::affineConcatenate(transformToBase(), viewBaseToView(view)), size));
}

fnd::Size View::convertSizeFromView(fnd::Size size, const View* view) const
{
    return viewAbsSize(fnd::affineTransformSize(fnd::affineConcatenate(viewToBase(view), viewBaseToView(this)), size));
}

fnd::Rect View::visibleRect() const
{
    // With no host or with a hidden ancestor nothing shows, which also stops the redraw requests
    // below.
    if (!host_ || isHiddenOrHasHiddenAncestor())
        return {};
    fnd::Rect visible = bounds_;
    // Each ancestor's bounds, brought into this view's coordinates.
    for (const View* v = superview_; v; v = v->superview_)
        visible = NSIntersectionRect(visible, convertRectFromView(v->bounds_, v));
    return visible;
}

// Passing false clears this view's flag but does not withdraw areas already given to the host.
void View::setNeedsDisplay(bool needsDisplay)
{
    if (needsDisplay)
        setNeedsDisplayInRect(bounds_);
    else
        needsDisplay_ = false;
}

void View::setNeedsDisplayInRect(const fnd::Rect& rect)
{
    // Set even without a host, so the request is remembered on the view.
    needsDisplay_ = true;
    if (!host_)
        return;
    const fnd::Rect visible = NSIntersectionRect(rect, visibleRect());
    if (!NSIsEmptyRect(visible))
        host_->invalidateRect(convertRectToView(visible, nullptr));
}

void View::clearNeedsDisplayOfTree()
{
    needsDisplay_ = false;
    for (const auto& sub : subviews_)
        sub->clearNeedsDisplayOfTree();
}

void View::display() { displayRect(bounds_); }

void View::displayRect(const fnd::Rect& rect)
{
    if (!host_)
        return;
    const fnd::Rect visible = NSIntersectionRect(rect, visibleRect());
    if (!NSIsEmptyRect(visible))
        host_->displayRect(convertRectToView(visible, nullptr));
    needsDisplay_ = false;
}

void View::displayIfNeeded()
{
    if (host_)
        host_->displayIfNeeded();
}

void View::drawRect(const fnd::Rect&) { }

View* View::hitTest(fnd::Point point)
{
    // Skips the subviews as well, as they are reached through this view.
    if (hidden_)
        return nullptr;
    // The point arrives in the superview's coordinates and is brought into this view's own, which
    // is what the subviews expect in turn. A view flattened to zero size has no inverse and cannot
    // be hit.
    const auto inverse = fnd::affineInverted(transformToSuperview());
    if (!inverse)
        return nullptr;
    const fnd::Point local = fnd::affineTransformPoint(*inverse, point);
    if (!NSPointInRect(local, bounds_))
        return nullptr;
    // Goes from the end of the list, since later subviews lie in front. This view is the answer
    // when none of them takes the point.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View* hit = (*it)->hitTest(local))
            return hit;
    return this;
}

void View::viewWillStartLiveResize()
{
    // The flag is set on the whole subtree, hidden views included, and viewDidEndLiveResize clears
    // it the same way.
    liveResize_ = true;
    for (const auto& sub : subviews_)
        sub->viewWillStartLiveResize();
}

void View::viewDidEndLiveResize()
{
    liveResize_ = false;
    for (const auto& sub : subviews_)
        sub->viewDidEndLiveResize();
}

} // namespace appkit
