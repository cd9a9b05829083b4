#pragma once
// View (NSView): a rectangle of a window's content that draws itself and
// holds subviews. The frame is in the superview's coordinates (the window's
// base coordinates for the content view); the bounds are the view's own,
// y up unless isFlipped, scaled when their size differs from the frame's.
// Drawing is synchronous through display, displayIfNeeded and
// cacheDisplayInRect:toBitmapImageRep: (into the window's backing store or a
// rep); setNeedsDisplay marks a rectangle and the window coalesces every
// mark into one pass on its run loop. Hidden views and empty clips draw
// nothing.
// A view reaches its window through ViewHost, the part of a window a view
// uses (Window implements it): the views sit below the windows.
// Ownership: a view retains its subviews; the superview and window links are
// plain pointers cleared when the view leaves them.
// Threads: confined to the thread that owns its window (debug builds check
// mutations); a view outside any window is confined to its user.

#include "appkit/ClassPosing.hpp"
#include "appkit/Responder.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <vector>

namespace cg {
class Context;
} // namespace cg

namespace appkit {

class BitmapImageRep;
class Cursor;
class GraphicsContext;
class Image;
class Pasteboard;
class Window;

enum AutoresizingMask : uint32_t {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32
};

enum WindowOrderingMode : int { NSWindowBelow = -1, NSWindowOut = 0, NSWindowAbove = 1 };

class View;

/// What a view asks of the window it is in; Window implements it. Called on
/// the window's owner thread.
class ViewHost {
public:
    /// The window itself.
    virtual Window* hostWindow() noexcept = 0;
    /// The thread check of mutating calls (debug builds).
    virtual void checkOwner() const = 0;
    /// A view leaving the window stops being its first or tracking responder.
    virtual void forgetView(const View& view) = 0;
    /// Marks `rect` (base coordinates) and queues the coalesced pass.
    virtual void invalidateRect(const fnd::Rect& rect) = 0;
    /// Redraws `rect` (base coordinates) from the background up.
    virtual void displayRect(const fnd::Rect& rect) = 0;
    /// Draws the marked rectangles now (nothing when none).
    virtual void displayIfNeeded() = 0;
    /// The backing store (device pixels, y up in user space; CTM scaled to points).
    virtual cg::Context& backingStore() const noexcept = 0;
    virtual double backingScaleFactor() const noexcept = 0;

protected:
    ~ViewHost() = default;
};

class View : public Responder, public fnd::Coding {
    APPKIT_CLASS(View, Responder)
    /// A view through initWithFrame; null when that answers false.
    static fnd::Ref<View> create(const fnd::Rect& frame);
    /// Sets frame and bounds (origin 0, the frame's size). Subclasses chain to it.
    virtual bool initWithFrame(const fnd::Rect& frame);
    /// Nib and archive keys: "frame" [x, y, w, h], "autoresizingMask", "autoresizesSubviews",
    /// "hidden", "tag", "toolTip", "subviews" (src/nib/ViewCoding.cpp).
    bool initWithCoder(fnd::Coder& coder) override;
    void encodeWithCoder(fnd::Coder& coder) const override;

    fnd::Rect frame() const noexcept { return frame_; }
    fnd::Rect bounds() const noexcept { return bounds_; }
    /// setFrameOrigin then setFrameSize.
    virtual void setFrame(const fnd::Rect& frame);
    virtual void setFrameOrigin(fnd::Point origin);
    /// Resizes the bounds with the frame (unless they were scaled) and the subviews by their masks.
    virtual void setFrameSize(fnd::Size size);
    void setBounds(const fnd::Rect& bounds);
    void setBoundsOrigin(fnd::Point origin);
    void setBoundsSize(fnd::Size size);
    virtual bool isFlipped() const { return false; }

    View* superview() const noexcept { return superview_; }
    const std::vector<fnd::Ref<View>>& subviews() const noexcept { return subviews_; }
    /// Adds on top of the others (a view in another superview leaves it first).
    void addSubview(fnd::Ref<View> view);
    /// Above or below `relativeTo` (null: all the others).
    void addSubview(fnd::Ref<View> view, WindowOrderingMode place, View* relativeTo);
    void removeFromSuperview();
    void replaceSubview(View& oldView, fnd::Ref<View> newView);
    bool isDescendantOf(const View& view) const;
    /// This view or the first descendant (depth first) with the tag; null when none.
    View* viewWithTag(long tag);
    virtual long tag() const { return tag_; }
    void setTag(long tag) noexcept { tag_ = tag; }

    Window* window() const noexcept { return host_ ? host_->hostWindow() : nullptr; }
    virtual void viewWillMoveToWindow(Window*) { }
    virtual void viewDidMoveToWindow() { }
    virtual void viewDidMoveToSuperview() { }

    void setHidden(bool hidden);
    bool isHidden() const noexcept { return hidden_; }
    bool isHiddenOrHasHiddenAncestor() const;

    uint32_t autoresizingMask() const noexcept { return autoresizingMask_; }
    void setAutoresizingMask(uint32_t mask) noexcept { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const noexcept { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool autoresizes) noexcept { autoresizesSubviews_ = autoresizes; }
    virtual void resizeSubviewsWithOldSize(fnd::Size oldSize);
    /// Grows or shrinks the flexible parts (margins, size) the mask names,
    /// each by its share of the superview's change, proportionally to its size.
    virtual void resizeWithOldSuperviewSize(fnd::Size oldSize);

    // Conversions; a null view is the window's base coordinate system.
    fnd::Point convertPointToView(fnd::Point point, const View* view) const;
    fnd::Point convertPointFromView(fnd::Point point, const View* view) const;
    fnd::Rect convertRectToView(const fnd::Rect& rect, const View* view) const;
    fnd::Rect convertRectFromView(const fnd::Rect& rect, const View* view) const;
    /// Sizes keep their signs positive.
    fnd::Size convertSizeToView(fnd::Size size, const View* view) const;
    fnd::Size convertSizeFromView(fnd::Size size, const View* view) const;
    /// The part of the bounds not clipped by the superviews (empty outside a window or when hidden).
    fnd::Rect visibleRect() const;

    void setNeedsDisplay(bool needsDisplay);
    void setNeedsDisplayInRect(const fnd::Rect& rect);
    bool needsDisplay() const noexcept { return needsDisplay_; }
    /// Draws the view (and what lies in its rectangle) into the window now.
    void display();
    void displayRect(const fnd::Rect& rect);
    /// Draws what is marked in the view's window now.
    void displayIfNeeded();
    /// The view's own drawing, in its bounds' coordinates; the clip is `dirtyRect` or smaller.
    virtual void drawRect(const fnd::Rect& dirtyRect);
    /// Makes drawing go to the view's place in the window's backing store until unlockFocus.
    bool lockFocus();
    void unlockFocus();

    /// A rep for `rect` (view coordinates) at the window's backing scale; null for an empty rect.
    fnd::Ref<BitmapImageRep> bitmapImageRepForCachingDisplayInRect(const fnd::Rect& rect) const;
    /// Draws `rect` of the view and its subviews, at once, into `rep` (cleared first).
    void cacheDisplayInRect(const fnd::Rect& rect, BitmapImageRep& rep);

    /// The deepest visible view under `point` (the superview's coordinates); null when none.
    virtual View* hitTest(fnd::Point point);
    virtual bool acceptsFirstMouse(Event*) { return false; }
    bool inLiveResize() const noexcept { return liveResize_; }
    virtual void viewWillStartLiveResize();
    virtual void viewDidEndLiveResize();
    void setToolTip(const fnd::String& toolTip) { toolTip_ = toolTip; }
    const fnd::String& toolTip() const noexcept { return toolTip_; }

    // Dragging (appkit/Dragging.hpp). A view that takes drops registers the
    // types it takes and derives from DraggingDestination.
    void registerForDraggedTypes(const std::vector<fnd::String>& types);
    void unregisterDraggedTypes();
    const std::vector<fnd::String>& registeredDraggedTypes() const noexcept { return draggedTypes_; }
    /// dragImage:at:offset:event:pasteboard:source:slideBack: runs a drag
    /// session to its end (the drop or the refusal) before it returns. `at` is
    /// the image's place in the view's coordinates; `event` (the mouse down or
    /// drag that began it, may be null) gives the starting location.
    /// `source` is not retained; a DraggingSource hears the end.
    void dragImage(Image* image, fnd::Point at, fnd::Size offset, Event* event, Pasteboard& pasteboard,
        fnd::Object* source, bool slideBack);

    // Tracking rectangles: the owner (not retained; remove the rectangle
    // before it goes) hears mouseEntered and mouseExited as the mouse crosses
    // the rectangle (own coordinates) in the view's window.
    /// addTrackingRect:owner:userData:assumeInside: the tag (above 0). An
    /// owner that is a Responder gets the virtuals, any other object the
    /// "mouseEntered:" and "mouseExited:" selectors it registered.
    long addTrackingRect(const fnd::Rect& rect, fnd::Object* owner, void* userData, bool assumeInside);
    void removeTrackingRect(long tag);
    struct TrackingRect {
        long tag;
        fnd::Rect rect;      // own coordinates
        fnd::Object* owner;  // not retained
        void* userData;
        bool inside;
    };
    const std::vector<TrackingRect>& trackingRects() const noexcept { return trackingRects_; }

    // Cursor rectangles (appkit/Cursor.hpp): the window sets the cursor of
    // the rectangle under the mouse. The window asks resetCursorRects for a
    // view whose rectangles are invalid (new views, invalidateCursorRectsForView).
    void addCursorRect(const fnd::Rect& rect, Cursor& cursor);
    void removeCursorRect(const fnd::Rect& rect, Cursor& cursor);
    void discardCursorRects();
    virtual void resetCursorRects() { }
    struct CursorRect {
        fnd::Rect rect; // own coordinates
        fnd::Ref<Cursor> cursor;
    };
    const std::vector<CursorRect>& cursorRects() const noexcept { return cursorRects_; }
    bool cursorRectsAreValid() const noexcept { return cursorRectsValid_; }
    void setCursorRectsValid(bool valid) noexcept { cursorRectsValid_ = valid; }
    /// Internal: a tracking rectangle the mouse crossed.
    struct TrackingCrossing {
        fnd::Ref<View> view;
        long tag;
        bool entered;
    };
    /// Internal: for this view and its visible subviews, with the mouse at
    /// `location` (window base): renews invalid cursor rectangles, records
    /// the tracking rectangles crossed, and the cursor of the topmost cursor
    /// rectangle under the mouse.
    void updateTrackingOfTree(fnd::Point location, std::vector<TrackingCrossing>& crossings, fnd::Ref<Cursor>& cursor);

    /// Internal: own coordinates to the superview's (or the window base's).
    fnd::AffineRecord transformToSuperview() const;
    /// Internal: own coordinates to the window's base coordinates.
    fnd::AffineRecord transformToBase() const;
    /// Internal: draws this view and its subviews into the context's port
    /// (whose CTM maps this view's coordinates), limited to `dirty` (own coordinates).
    void drawTree(GraphicsContext& context, const fnd::Rect& dirty);
    /// Internal: the window link of the subtree (null: no window).
    void setWindowOfTree(ViewHost* host);
    void clearNeedsDisplayOfTree();

    ~View() override;

protected:
    View();
    /// Calls drawRect; a subclass with its own drawing surface (OpenGL) makes it ready around the call.
    virtual void drawRectWithFocus(const fnd::Rect& dirtyRect) { drawRect(dirtyRect); }
    void checkOwner() const;

private:
    void insertSubview(fnd::Ref<View> view, size_t index);
    fnd::Rect frame_ {};
    fnd::Rect bounds_ {};
    bool boundsScaled_ = false;
    View* superview_ = nullptr;
    ViewHost* host_ = nullptr; // the window
    std::vector<fnd::Ref<View>> subviews_;
    long tag_ = 0;
    bool hidden_ = false;
    uint32_t autoresizingMask_ = 0;
    bool autoresizesSubviews_ = true;
    bool needsDisplay_ = false;
    bool liveResize_ = false;
    fnd::String toolTip_;
    std::vector<fnd::String> draggedTypes_;
    std::vector<TrackingRect> trackingRects_;
    std::vector<CursorRect> cursorRects_;
    bool cursorRectsValid_ = false;
    fnd::Ref<GraphicsContext> focus_; // while focused
    fnd::Ref<GraphicsContext> focusPrevious_;
};

} // namespace appkit
