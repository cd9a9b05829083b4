// Split views: proportional sharing, divider positions and drags.

#include "appkit/SplitView.hpp"

#include "appkit/Application.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Window.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

// Lays subviews out in a row along one axis, with gaps of thickness_ between them, and lets the
// user drag those gaps. The subview frames are the stored state: divider positions are read back
// from them, and both ways of changing them end in layOut, which rewrites the frames from a list
// of lengths. adjustSubviews builds that list by proportion, setPositionOfDividerAtIndex by moving
// length between two neighbours. mouseDown turns a drag into repeated calls of the latter.
APPKIT_DEFINE_CLASS(appkit::SplitView, "NSSplitView", nullptr)

namespace appkit {

fnd::Ref<SplitView> SplitView::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<SplitView>();
    if (!view)
        return nullptr;
    return view->initWithFrame(frame) ? view : nullptr;
}

void SplitView::setDividerThickness(double t)
{
    // A negative, infinite or NaN thickness becomes 1; zero is accepted and makes the subviews
    // touch.
    thickness_ = std::isfinite(t) && t >= 0 ? t : 1;
    adjustSubviews();
}

// Needs one length per subview, in subview order, because the loop runs to the subview count.
// Lengths 100 and 50 with thickness 1 cover 0 to 100 and 101 to 151.
void SplitView::layOut(const std::vector<double>& lengths)
{
    double at = 0;
    const fnd::Size size = bounds().size;
    for (size_t i = 0; i < subviews().size(); ++i) {
        View& v = *subviews()[i];
        const double l = std::max(0.0, lengths[i]);
        v.setFrame(vertical_ ? fnd::makeRect(at, 0, l, size.height) : fnd::makeRect(0, at, size.width, l));
        at += l + thickness_;
    }
    // The delegate is told after the loop, so it sees the finished set of frames.
    if (delegate_)
        delegate_->splitViewDidResizeSubviews(*this);
    setNeedsDisplay(true);
}

void SplitView::adjustSubviews()
{
    const size_t n = subviews().size();
    // Without subviews the unsigned n - 1 below would wrap around to a huge number of dividers.
    if (n == 0)
        return;
    const double total = vertical_ ? bounds().size.width : bounds().size.height;
    const double room = std::max(0.0, total - thickness_ * double(n - 1));
    std::vector<double> lengths;
    for (const auto& v : subviews())
        lengths.push_back(std::max(0.0, lengthOf(*v)));
    const double sum = std::accumulate(lengths.begin(), lengths.end(), 0.0);
    // Width 201, thickness 1 and old lengths 100 and 300 give room 200 and new lengths 50 and 150.
    // If all lengths are zero there is no proportion to keep, so each view gets an equal share.
    for (auto& l : lengths)
        l = sum > 0 ? room * l / sum : room / double(n);
    layOut(lengths);
}

double SplitView::positionOfDividerAtIndex(long index) const
{
    // The last subview has no divider after it, so its index yields 0 like any other index out of
    // range.
    if (index < 0 || index + 1 >= long(subviews().size()))
        return 0;
    const View& v = *subviews()[size_t(index)];
    return vertical_ ? v.frame().origin.x + v.frame().size.width : v.frame().origin.y + v.frame().size.height;
}

void SplitView::setPositionOfDividerAtIndex(double position, long index)
{
    const size_t n = subviews().size();
    if (index < 0 || size_t(index) + 1 >= n || !std::isfinite(position))
        return;
    // Limits: the neighbours' far edges, then the delegate's.
    const View& before = *subviews()[size_t(index)];
    const View& after = *subviews()[size_t(index) + 1];
    const double lo = vertical_ ? before.frame().origin.x : before.frame().origin.y;
    const double hi = (vertical_ ? after.frame().origin.x : after.frame().origin.y) + lengthOf(after) - thickness_;
    double minimum = lo, maximum = hi;
    if (delegate_) {
        // The delegate can narrow the range but not widen it past the two neighbours.
        minimum = std::max(lo, delegate_->constrainMinCoordinate(*this, lo, index));
        maximum = std::min(hi, delegate_->constrainMaxCoordinate(*this, hi, index));
    }
    // std::clamp needs its upper bound to be no less than its lower one; when the limits cross,
    // the minimum wins.
    position = std::clamp(position, minimum, std::max(minimum, maximum));
    std::vector<double> lengths;
    for (const auto& v : subviews())
        lengths.push_back(lengthOf(*v));
    const double end = (vertical_ ? after.frame().origin.x : after.frame().origin.y) + lengthOf(after);
    // Only the two neighbours change, and their total stays the same. With before at 0, after
    // ending at 200 and thickness 1, position 150 gives lengths 150 and 49.
    lengths[size_t(index)] = position - lo;
    lengths[size_t(index) + 1] = end - position - thickness_;
    layOut(lengths);
}

long SplitView::dividerIndexAtPoint(fnd::Point p) const
{
    const double c = vertical_ ? p.x : p.y;
    for (long i = 0; i + 1 < long(subviews().size()); ++i) {
        const double d = positionOfDividerAtIndex(i);
        // Two extra units on each side make a thin divider easier to grab: at 100 with thickness
        // 1, 98 to 103 hits. Where these zones overlap, the lower index wins.
        if (c >= d - 2 && c <= d + thickness_ + 2)
            return i;
    }
    return -1;
}

void SplitView::resizeSubviewsWithOldSize(fnd::Size) { adjustSubviews(); }

void SplitView::drawRect(const fnd::Rect&)
{
    Color::gridColor()->setFill();
    for (long i = 0; i + 1 < long(subviews().size()); ++i) {
        const double d = positionOfDividerAtIndex(i);
        NSRectFill(vertical_ ? fnd::makeRect(d, 0, thickness_, bounds().size.height)
                             : fnd::makeRect(0, d, bounds().size.width, thickness_));
    }
}

void SplitView::mouseDown(Event& event)
{
    const long divider = dividerIndexAtPoint(convertPointFromView(event.locationInWindow(), nullptr));
    if (divider < 0 || !window())
        return;
    // The delegate runs during the drag and may drop the last outside reference, so the view holds
    // itself until the loop ends.
    fnd::Ref<SplitView> keep = fnd::Ref<SplitView>::retain(this);
    for (;;) {
        auto next = Application::sharedApplication().nextTrackingEvent(*window(), event.locationInWindow());
        const fnd::Point at = convertPointFromView(next->locationInWindow(), nullptr);
        // The position is applied before the type is tested, so the point of the mouse-up counts
        // too.
        setPositionOfDividerAtIndex(vertical_ ? at.x : at.y, divider);
        if (next->type() == NSLeftMouseUp)
            break;
    }
}

} // namespace appkit
