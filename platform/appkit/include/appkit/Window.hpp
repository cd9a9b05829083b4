#pragma once
// Window (NSWindow): an off-screen window whose content view tree draws
// into a backing store, a bitmap of the content size times the backing
// scale (8-bit premultiplied BGRA, sRGB), cleared to the background colour
// where it is redrawn. Ordering front or out records state; nothing is shown.
// The window routes the events it is sent: a mouse down to the deepest view
// under it, the drags and the release to that same view, keys to the first
// responder. Marks of setNeedsDisplay are merged (a union past 8) and drawn
// in one pass that the window queues on its owner thread's run loop.
// The window is its views' ViewHost (View.hpp); it keeps itself in the
// window registry while it lives (the application reads that registry).
// Ownership: a window retains its content view and, while open, the
// application retains it. The delegate is not retained.
// Threads: the thread that made the window owns it and its views; debug
// builds assert that on mutating calls.

#include "appkit/Color.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Responder.hpp"
#include "appkit/Screen.hpp"
#include "appkit/View.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <thread>
#include <vector>

namespace appkit {

enum WindowStyleMask : uint32_t {
    NSBorderlessWindowMask = 0,
    NSTitledWindowMask = 1,
    NSClosableWindowMask = 2,
    NSMiniaturizableWindowMask = 4,
    NSResizableWindowMask = 8,
    NSTexturedBackgroundWindowMask = 0x100,
    NSUnifiedTitleAndToolbarWindowMask = 0x1000,
    kWindowLargeMetricsMask = 0x20000
};

enum BackingStoreType : int { NSBackingStoreRetained = 0, NSBackingStoreNonretained = 1, NSBackingStoreBuffered = 2 };

enum WindowLevel : int { NSNormalWindowLevel = 0, NSFloatingWindowLevel = 3 };

inline constexpr std::string_view NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline constexpr std::string_view NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
/// Posted by the window a sheet attaches to, before the sheet shows and after its did-end selector.
inline constexpr std::string_view NSWindowWillBeginSheetNotification = "NSWindowWillBeginSheetNotification";
inline constexpr std::string_view NSWindowDidEndSheetNotification = "NSWindowDidEndSheetNotification";

class Window;
class TextView;

/// The window delegate's optional methods (neutral defaults).
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) { }
    virtual void windowDidResize(Window&) { }
    virtual fnd::Rect windowWillUseStandardFrame(Window&, const fnd::Rect& defaultFrame) { return defaultFrame; }
};

class Window : public Responder, public fnd::Coding, private ViewHost {
    APPKIT_CLASS(Window, Responder)
    /// initWithContentRect:styleMask:backing:defer: on `screen` (null: the main screen).
    static fnd::Ref<Window> create(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        Screen* screen = nullptr);
    virtual bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        Screen* screen);

    /// The title bar height of titled styles (22, or 32 with large metrics).
    /// Nib keys: "contentRect", "styleMask", "backing", "title", "contentView",
    /// "level", "minSize", "releasedWhenClosed", "hidesOnDeactivate" (src/nib/ViewCoding.cpp).
    bool initWithCoder(fnd::Coder& coder) override;
    void encodeWithCoder(fnd::Coder& coder) const override;

    static double titleBarHeight(uint32_t styleMask);
    static fnd::Rect frameRectForContentRect(const fnd::Rect& contentRect, uint32_t styleMask);
    static fnd::Rect contentRectForFrameRect(const fnd::Rect& frameRect, uint32_t styleMask);

    uint32_t styleMask() const noexcept { return styleMask_; }
    View* contentView() const noexcept { return contentView_.get(); }
    void setContentView(fnd::Ref<View> view);
    /// Resizes the content (and the backing store), keeping the top left corner.
    void setContentSize(fnd::Size size);
    fnd::Rect frame() const noexcept { return frame_; }
    void setFrame(const fnd::Rect& frame, bool display);
    void setFrame(const fnd::Rect& frame, bool display, bool animate) { (void)animate, setFrame(frame, display); }
    fnd::Rect contentRect() const { return contentRectForFrameRect(frame_, styleMask_); }

    void orderFront(fnd::Object* sender = nullptr);
    void orderOut(fnd::Object* sender = nullptr);
    void makeKeyAndOrderFront(fnd::Object* sender = nullptr);
    void makeKeyWindow();
    void makeMainWindow();
    /// Orders out, posts "NSWindowWillCloseNotification" and tells the delegate first.
    virtual void close();
    /// Closes unless the delegate's windowShouldClose answers false.
    void performClose(fnd::Object* sender = nullptr);
    bool isVisible() const noexcept { return visible_; }
    bool isKeyWindow() const;
    bool isMainWindow() const;
    virtual bool canBecomeKeyWindow() const { return true; }
    virtual bool canBecomeMainWindow() const { return true; }
    virtual bool worksWhenModal() const { return false; }

    /// False when the current first responder refuses to resign or `responder` refuses to become it.
    bool makeFirstResponder(Responder* responder);
    Responder* firstResponder() const noexcept { return firstResponder_; }
    /// The window's one field editor (a text view with setFieldEditor), lent to
    /// the control being edited; made when `create` is true and none exists yet.
    TextView* fieldEditor(bool create, fnd::Object* forObject);

    long windowNumber() const noexcept { return windowNumber_; }
    Screen* screen() const noexcept { return screen_.get(); }
    double backingScaleFactor() const noexcept override { return scale_; }
    int level() const noexcept { return level_; }
    void setLevel(int level) noexcept { level_ = level; }
    fnd::Size minSize() const noexcept { return minSize_; }
    void setMinSize(fnd::Size size) noexcept { minSize_ = size; }
    void setHidesOnDeactivate(bool hides) noexcept { hidesOnDeactivate_ = hides; }
    bool hidesOnDeactivate() const noexcept { return hidesOnDeactivate_; }
    /// Null restores the default (windowBackgroundColor).
    void setBackgroundColor(fnd::Ref<Color> colour);
    const fnd::Ref<Color>& backgroundColor() const noexcept { return background_; }
    void setReleasedWhenClosed(bool released) noexcept { releasedWhenClosed_ = released; }
    bool isReleasedWhenClosed() const noexcept { return releasedWhenClosed_; }
    WindowDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(WindowDelegate* delegate) noexcept { delegate_ = delegate; }
    void setTitle(const fnd::String& title) { title_ = title; }
    const fnd::String& title() const noexcept { return title_; }

    /// The sheet attached to this window; null when none.
    Window* attachedSheet() const;
    /// This window is attached to another as a sheet.
    bool isSheet() const;

    /// Routes `event` (see the class comment).
    virtual void sendEvent(Event& event);
    /// The view's cursor rectangles are asked again (resetCursorRects) at the next mouse event.
    void invalidateCursorRectsForView(View& view) { view.setCursorRectsValid(false); }
    /// Internal: sends entered and exited for the tracking rectangles the
    /// mouse crossed and sets the cursor of the cursor rectangle under it.
    void updateMouseTracking(const Event& event);
    /// The view a mouse press went to, until its release; null otherwise.
    View* mouseTrackingView() const noexcept { return mouseView_.get(); }

    /// Redraws the whole content now.
    void display();
    /// Draws the marked rectangles now (nothing when none).
    void displayIfNeeded() override;
    bool viewsNeedDisplay() const noexcept { return !dirty_.empty(); }
    /// Internal: marks `rect` (base coordinates) and queues the coalesced pass.
    void invalidateRect(const fnd::Rect& rect) override;
    /// Internal: redraws `rect` (base coordinates) from the background up.
    void displayRect(const fnd::Rect& rect) override;
    /// The display passes made so far (for tests of coalescing).
    size_t displayPassCount() const noexcept { return passes_; }

    /// A copy of the backing store.
    fnd::Ref<cg::Image> snapshot() const;
    /// The backing store (device pixels, y up in user space; CTM scaled to points).
    cg::Context& backingStore() const noexcept override { return *store_; }
    /// Internal: a view leaving the window stops being its first or tracking responder.
    void forgetView(const View& view) override;
    /// Internal: the thread check of mutating calls (debug builds).
    void checkOwner() const override;

    ~Window() override;

protected:
    Window() = default;

private:
    Window* hostWindow() noexcept override { return this; }
    void makeStore();
    uint32_t styleMask_ = 0;
    fnd::Rect frame_ {};
    fnd::Ref<View> contentView_;
    fnd::Ref<Screen> screen_;
    double scale_ = 1;
    fnd::Ref<cg::Context> store_;
    std::vector<fnd::Rect> dirty_; // base coordinates
    bool passQueued_ = false;
    size_t passes_ = 0;
    bool visible_ = false;
    long windowNumber_ = 0;
    int level_ = 0;
    fnd::Size minSize_ {};
    bool hidesOnDeactivate_ = false;
    fnd::Ref<Color> background_;
    bool releasedWhenClosed_ = true;
    WindowDelegate* delegate_ = nullptr;
    fnd::String title_;
    Responder* firstResponder_ = nullptr;
    fnd::Ref<View> fieldEditor_; // a TextView, held as its view so windows need not know text views
    fnd::Ref<View> mouseView_;
    std::thread::id owner_;
};

} // namespace appkit
