// Tracking and cursor rectangles: their lists on views, and the window's
// pass over them on each mouse event.

#include "appkit/Cursor.hpp"
#include "appkit/Event.hpp"
#include "appkit/View.hpp"
#include "appkit/Window.hpp"

#include <algorithm>
#include <atomic>

namespace appkit {
namespace {

// Works out, for each mouse event passed to the window, which tracking rectangles the pointer has
// entered or left and which cursor applies. Views hold the rectangles, and the window makes one
// pass over the tree that records crossings and the last matching cursor. The cursor is set next,
// and the owners are told last, because their handlers may change the rectangles or the tree.
// Crossings therefore carry a view and a tag, not a pointer into a list. Tags start at 1 and come
// from one counter shared by all views.
std::atomic<long> gTrackingTags { 0 };

bool trackingRectContains(const fnd::Rect& rect, fnd::Point point)
{
    // The low edges belong to the rectangle and the high edges do not: with x 0 and width 10, 0 is
    // inside and 10 is outside. Two rectangles side by side thus never both match.
    return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width && point.y >= rect.origin.y
        && point.y < rect.origin.y + rect.size.height;
}

void tellTrackingOwner(fnd::Object& owner, Event& event)
{
    const bool entered = event.type() == NSMouseEntered;
    // Responders are called directly. Other objects are messaged by selector, and just if they
    // respond to it.
    if (auto* responder = dynamic_cast<Responder*>(&owner)) {
        if (entered)
            responder->mouseEntered(event);
        else
            responder->mouseExited(event);
        return;
    }
    const fnd::Selector selector(entered ? "mouseEntered:" : "mouseExited:");
    if (owner.respondsToSelector(selector)) {
        const fnd::Value arguments[] = { fnd::Value(fnd::Ref<Event>::retain(&event)) };
        owner.perform(selector, arguments);
    }
}

} // namespace

long View::addTrackingRect(const fnd::Rect& rect, fnd::Object* owner, void* userData, bool assumeInside)
{
    const long tag = ++gTrackingTags;
    // assumeInside is the state the next pass compares with: if it is true and the pointer is
    // outside, that pass reports an exit. The owner is kept as a plain pointer, so the rectangle
    // should be removed before its owner goes away.
    trackingRects_.push_back(TrackingRect { tag, rect, owner, userData, assumeInside });
    return tag;
}

void View::removeTrackingRect(long tag)
{
    std::erase_if(trackingRects_, [tag](const TrackingRect& r) { return r.tag == tag; });
}

void View::addCursorRect(const fnd::Rect& rect, Cursor& cursor)
{
    cursorRects_.push_back(CursorRect { rect, fnd::Ref<Cursor>::retain(&cursor) });
}

void View::removeCursorRect(const fnd::Rect& rect, Cursor& cursor)
{
    // Both the cursor and the exact rectangle have to match; duplicates go together.
    std::erase_if(cursorRects_, [&](const CursorRect& r) {
        return r.cursor.get() == &cursor && r.rect.origin.x == rect.origin.x && r.rect.origin.y == rect.origin.y
            && r.rect.size.width == rect.size.width && r.rect.size.height == rect.size.height;
    });
}

void View::discardCursorRects() { cursorRects_.clear(); }

void View::updateTrackingOfTree(fnd::Point location, std::vector<TrackingCrossing>& crossings, fnd::Ref<Cursor>& cursor)
{
    // The whole subtree is skipped, and its inside states stay as they were.
    if (isHidden())
        return;
    if (!cursorRectsValid_) {
        // Emptied first, so that resetCursorRects does not add to stale entries.
        discardCursorRects();
        resetCursorRects();
        cursorRectsValid_ = true;
    }
    for (auto& tracking : trackingRects_) {
        // Converted to window coordinates, which is what the location is in.
        const bool inside = trackingRectContains(convertRectToView(tracking.rect, nullptr), location);
        if (inside != tracking.inside) {
            // Stored at once, so the next pass does not report the same crossing again.
            tracking.inside = inside;
            crossings.push_back(TrackingCrossing { fnd::Ref<View>::retain(this), tracking.tag, inside });
        }
    }
    // Later (deeper, front-most) views override earlier ones.
    for (const auto& rect : cursorRects_)
        if (trackingRectContains(convertRectToView(rect.rect, nullptr), location))
            cursor = rect.cursor;
    // A copy: an owner told later may change the subviews.
    const std::vector<fnd::Ref<View>> children = subviews_;
    for (const auto& child : children)
        child->updateTrackingOfTree(location, crossings, cursor);
}

void Window::updateMouseTracking(const Event& event)
{
    View* content = contentView();
    if (!content)
        return;
    std::vector<View::TrackingCrossing> crossings;
    fnd::Ref<Cursor> cursor;
    content->updateTrackingOfTree(event.locationInWindow(), crossings, cursor);
    (cursor ? cursor : Cursor::arrowCursor())->set();
    // Owners are told after the pass; one that removes a rectangle (its own
    // or another's) is not told of it afterwards.
    for (const auto& crossing : crossings) {
        // Looked up anew for each crossing, as an earlier owner may have changed the list. The
        // crossing's reference keeps the view alive meanwhile.
        const auto& rects = crossing.view->trackingRects();
        auto it = std::find_if(rects.begin(), rects.end(), [&](const View::TrackingRect& r) { return r.tag == crossing.tag; });
        if (it == rects.end() || !it->owner)
            continue;
        // The owner and user data are read before the call, since a handler that edits the list
        // would invalidate the iterator.
        fnd::Object* owner = it->owner;
        auto notice = Event::enterExitEventWithType(crossing.entered ? NSMouseEntered : NSMouseExited,
            event.locationInWindow(), event.modifierFlags(), event.timestamp(), windowNumber(), nullptr, 0,
            crossing.tag, it->userData);
        tellTrackingOwner(*owner, *notice);
    }
}

} // namespace appkit
