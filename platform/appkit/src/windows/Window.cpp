// Windows: content, backing store, ordering, first responder, event routing, display.

#include "appkit/Window.hpp"
#include "platform/appkit/src/views/ViewTreeMoves.hpp"
#include "platform/appkit/src/windows/WindowRegistry.hpp"

#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"

#include <atomic>
#include <cassert>
#include <cmath>

APPKIT_DEFINE_CLASS(appkit::Window, "NSWindow", nullptr)

namespace appkit {
namespace {

// Atomic because windows may be created on different threads; the first number handed out is 1.
std::atomic<long> gWindowNumbers { 0 };
// Dirty rectangles kept apart before they are merged into one.
constexpr size_t kWindowMaxDirty = 8;

} // namespace

fnd::Ref<Window> Window::create(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer, Screen* screen)
{
    auto window = ClassPosing::allocate<Window>();
    return window && window->initWithContentRect(contentRect, styleMask, backing, defer, screen) ? window : nullptr;
}

bool Window::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int, bool, Screen* screen)
{
    // The creating thread becomes the owner; checkOwner and invalidateRect compare against it.
    owner_ = std::this_thread::get_id();
    styleMask_ = styleMask;
    screen_ = screen ? fnd::Ref<Screen>::retain(screen) : Screen::mainScreen();
    scale_ = screen_->backingScaleFactor();
    fnd::Rect content = contentRect;
    // A NaN or infinite size becomes 0, as does a negative one, so later size arithmetic starts
    // from finite numbers.
    content.size.width = std::isfinite(content.size.width) ? std::max(0.0, content.size.width) : 0;
    content.size.height = std::isfinite(content.size.height) ? std::max(0.0, content.size.height) : 0;
    frame_ = frameRectForContentRect(content, styleMask);
    background_ = Color::windowBackgroundColor();
    windowNumber_ = ++gWindowNumbers;
    // The window itself stands in when no view has the focus, so key events have a receiver.
    firstResponder_ = this;
    // The order matters: the store needs the frame and scale set above, and setContentView reads
    // the content rectangle and queues drawing. The window is registered last, once it is
    // complete.
    makeStore();
    setContentView(View::create(fnd::makeRect(0, 0, content.size.width, content.size.height)));
    detail::WindowRegistry::shared().add(*this);
    return true;
}

Window::~Window()
{
    detail::WindowRegistry::shared().remove(*this);
    // Views can outlive the window through other references, so the tree's pointer to it is
    // cleared. The move hooks are not called here.
    if (contentView_)
        contentView_->setWindowOfTree(nullptr);
}

void Window::checkOwner() const
{
#ifndef NDEBUG
    // Checked in debug builds alone; with NDEBUG defined the function does nothing.
    assert(std::this_thread::get_id() == owner_ && "a window is used off the thread that owns it");
#endif
}

double Window::titleBarHeight(uint32_t styleMask)
{
    if (!(styleMask & NSTitledWindowMask))
        return 0;
    return (styleMask & kWindowLargeMetricsMask) ? 32 : 22;
}

fnd::Rect Window::frameRectForContentRect(const fnd::Rect& contentRect, uint32_t styleMask)
{
    fnd::Rect frame = contentRect;
    // The bar is added above the content and the origin stays: 400 by 300 titled content gives a
    // 400 by 322 frame, or 332 high with large metrics.
    frame.size.height += titleBarHeight(styleMask);
    return frame;
}

fnd::Rect Window::contentRectForFrameRect(const fnd::Rect& frameRect, uint32_t styleMask)
{
    fnd::Rect content = frameRect;
    // A frame shorter than its title bar has no content height, so the two conversions are not
    // exact inverses: a titled height of 10 gives content 0, which converts back to 22.
    content.size.height = std::max(0.0, content.size.height - titleBarHeight(styleMask));
    return content;
}

void Window::makeStore()
{
    const fnd::Rect content = contentRect();
    const double w = std::ceil(content.size.width * scale_), h = std::ceil(content.size.height * scale_);
    store_ = nullptr;
    if (w >= 1 && h >= 1 && w <= double(INT32_MAX) && h <= double(INT32_MAX))
        store_ = cg::Context::createBitmap(nullptr, size_t(w), size_t(h), 8, 0,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0x2002);
    if (!store_) {
        // An empty window keeps a one-pixel store, never drawn into.
        store_ = cg::Context::createBitmap(nullptr, 1, 1, 8, 0, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0x2002);
        return;
    }
    // Sets the base scale once for the life of the store, so displayRect and the views can work in
    // points.
    store_->scaleCTM(scale_, scale_);
}

// Each tree hears the will-move hooks while its old window pointer stands and the did-move hooks
// once the new one is set. Passing the current content view detaches it fully and then attaches it
// again; the argument's reference keeps it alive between.
void Window::setContentView(fnd::Ref<View> view)
{
    checkOwner();
    if (contentView_) {
        detail::tellTreeWillMoveToWindow(*contentView_, nullptr);
        contentView_->setWindowOfTree(nullptr);
        contentView_->setNextResponder(nullptr);
        detail::tellTreeDidMoveToWindow(*contentView_);
    }
    contentView_ = std::move(view);
    if (!contentView_)
        return;
    const fnd::Rect content = contentRect();
    // A view that sits in another tree is taken out first, so it does not have a superview and a
    // window's content slot at once.
    contentView_->removeFromSuperview();
    detail::tellTreeWillMoveToWindow(*contentView_, this);
    // Sized before the window pointer is set, so viewDidMoveToWindow already sees the final frame.
    contentView_->setFrame(fnd::makeRect(0, 0, content.size.width, content.size.height));
    contentView_->setWindowOfTree(this);
    contentView_->setNextResponder(this);
    detail::tellTreeDidMoveToWindow(*contentView_);
    invalidateRect(fnd::makeRect(0, 0, content.size.width, content.size.height));
}

void Window::setContentSize(fnd::Size size)
{
    const fnd::Rect content = contentRect();
    // Keeps the top edge in place, with y running up. A titled frame at y 100 and 322 high has its
    // top at 422; new content 200 high makes the frame 222 high, so y becomes 200.
    const double top = frame_.origin.y + frame_.size.height;
    fnd::Rect frame = frameRectForContentRect(fnd::makeRect(content.origin.x, 0, size.width, size.height), styleMask_);
    frame.origin.y = top - frame.size.height;
    setFrame(frame, false);
}

void Window::setFrame(const fnd::Rect& frame, bool display)
{
    checkOwner();
    const fnd::Size oldContent = contentRect().size;
    fnd::Rect f = frame;
    f.size.width = std::isfinite(f.size.width) ? std::max(0.0, f.size.width) : 0;
    f.size.height = std::isfinite(f.size.height) ? std::max(0.0, f.size.height) : 0;
    frame_ = f;
    const fnd::Size content = contentRect().size;
    // A pure move skips all of this: the store and pending rectangles remain valid and no resize
    // is announced.
    if (content.width != oldContent.width || content.height != oldContent.height) {
        makeStore();
        // The pending rectangles belong to the old size, and the whole content is invalidated
        // below anyway.
        dirty_.clear();
        if (contentView_)
            contentView_->setFrameSize(content);
        invalidateRect(fnd::makeRect(0, 0, content.width, content.height));
        if (delegate_)
            delegate_->windowDidResize(*this);
        // Sent after the delegate has been told; window controllers listen for it to store the
        // frame.
        fnd::NotificationCenter::defaultCenter().post(fnd::String(NSWindowDidResizeNotification), this);
    }
    // Drawing comes last, so it shows any layout changes made by the resize handlers.
    if (display)
        this->display();
}

void Window::setBackgroundColor(fnd::Ref<Color> colour)
{
    background_ = colour ? std::move(colour) : Color::windowBackgroundColor();
    const fnd::Size content = contentRect().size;
    invalidateRect(fnd::makeRect(0, 0, content.width, content.height));
}

void Window::orderFront(fnd::Object*)
{
    checkOwner();
    visible_ = true;
}

void Window::orderOut(fnd::Object*)
{
    checkOwner();
    visible_ = false;
    detail::WindowRegistry& registry = detail::WindowRegistry::shared();
    // A hidden window gives up key and main status; no other window is chosen to take over.
    if (registry.keyWindow() == this)
        registry.setKeyWindow(nullptr);
    if (registry.mainWindow() == this)
        registry.setMainWindow(nullptr);
}

void Window::makeKeyAndOrderFront(fnd::Object* sender)
{
    orderFront(sender);
    makeKeyWindow();
    makeMainWindow();
}

void Window::makeKeyWindow()
{
    if (canBecomeKeyWindow())
        detail::WindowRegistry::shared().setKeyWindow(this);
}

void Window::makeMainWindow()
{
    if (canBecomeMainWindow())
        detail::WindowRegistry::shared().setMainWindow(this);
}

bool Window::isKeyWindow() const { return detail::WindowRegistry::shared().keyWindow() == this; }

bool Window::isMainWindow() const { return detail::WindowRegistry::shared().mainWindow() == this; }

void Window::close()
{
    // The delegate or an observer may drop the last reference while being told, yet orderOut still
    // has to run. Both are told while the window still has its visible and key state.
    fnd::Ref<Window> keep = fnd::Ref<Window>::retain(this);
    if (delegate_)
        delegate_->windowWillClose(*this);
    fnd::NotificationCenter::defaultCenter().post(fnd::String(NSWindowWillCloseNotification), this);
    orderOut(nullptr);
}

void Window::performClose(fnd::Object*)
{
    // The delegate can refuse here; a direct call to close() does not ask.
    if (delegate_ && !delegate_->windowShouldClose(*this))
        return;
    close();
}

bool Window::makeFirstResponder(Responder* responder)
{
    checkOwner();
    if (responder == firstResponder_)
        return true;
    // The current view may refuse to give up focus, and then nothing changes. The window itself is
    // not asked.
    if (firstResponder_ && firstResponder_ != this && !firstResponder_->resignFirstResponder())
        return false;
    if (!responder || responder == this) {
        firstResponder_ = this;
        return true;
    }
    // By now the old responder has resigned, so a refusal leaves the focus with the window, not
    // with the old view, and returns false.
    if (!responder->becomeFirstResponder()) {
        firstResponder_ = this;
        return false;
    }
    firstResponder_ = responder;
    return true;
}

// Drops references into a subtree that is leaving. The first responder is a plain pointer, so it
// would dangle if the view were destroyed; it falls back to the window.
void Window::forgetView(const View& view)
{
    if (auto* responderView = dynamic_cast<View*>(firstResponder_); responderView && responderView->isDescendantOf(view))
        firstResponder_ = this;
    if (mouseView_ && mouseView_->isDescendantOf(view))
        mouseView_ = nullptr;
}

void Window::sendEvent(Event& event)
{
    checkOwner();
    if (isMouseEvent(event) || event.type() == NSMouseMoved)
        updateMouseTracking(event);
    switch (event.type()) {
    case NSLeftMouseDown:
    case NSRightMouseDown: {
        View* hit = contentView_ ? contentView_->hitTest(event.locationInWindow()) : nullptr;
        if (!hit)
            return;
        // The result is ignored: a view that cannot take the focus still receives the press.
        if (hit != firstResponder_ && hit->acceptsFirstResponder())
            makeFirstResponder(hit);
        // The pressed view is held until a release, so drags and the release reach it even when
        // the pointer has left it.
        mouseView_ = fnd::Ref<View>::retain(hit);
        if (event.type() == NSLeftMouseDown)
            hit->mouseDown(event);
        else
            hit->rightMouseDown(event);
        return;
    }
    case NSLeftMouseDragged:
        if (mouseView_)
            fnd::Ref<View>(mouseView_)->mouseDragged(event);
        return;
    case NSRightMouseDragged:
        if (mouseView_)
            fnd::Ref<View>(mouseView_)->rightMouseDragged(event);
        return;
    case NSLeftMouseUp:
    case NSRightMouseUp: {
        // The field is emptied before the handler runs, so events sent from inside it find no
        // pressed view, while the local reference keeps the view alive.
        fnd::Ref<View> view = std::move(mouseView_);
        mouseView_ = nullptr;
        if (!view)
            return;
        if (event.type() == NSLeftMouseUp)
            view->mouseUp(event);
        else
            view->rightMouseUp(event);
        return;
    }
    case NSMouseMoved:
        if (firstResponder_)
            firstResponder_->mouseMoved(event);
        return;
    case NSKeyDown:
        // Key equivalents get the first chance; keyDown runs if the event was not claimed.
        if (!firstResponder_->performKeyEquivalent(event))
            firstResponder_->keyDown(event);
        return;
    case NSKeyUp:
        firstResponder_->keyUp(event);
        return;
    case NSFlagsChanged:
        firstResponder_->flagsChanged(event);
        return;
    default:
        return;
    }
}

void Window::invalidateRect(const fnd::Rect& rect)
{
    const fnd::Size content = contentRect().size;
    const fnd::Rect r = NSIntersectionRect(rect, fnd::makeRect(0, 0, content.width, content.height));
    if (NSIsEmptyRect(r))
        return;
    // An area that lies wholly inside a pending rectangle adds nothing.
    for (const fnd::Rect& d : dirty_)
        if (NSContainsRect(d, r))
            return;
    dirty_.push_back(r);
    // The ninth rectangle collapses the list to one enclosing rectangle, trading some extra
    // drawing for a bounded list. The union starts from an empty rectangle, which NSUnionRect
    // ignores, so the origin is not pulled in.
    if (dirty_.size() > kWindowMaxDirty) {
        fnd::Rect all {};
        for (const fnd::Rect& d : dirty_)
            all = NSUnionRect(all, d);
        dirty_.assign(1, all);
    }
    // One queued pass serves every rectangle added before it runs.
    if (passQueued_ || std::this_thread::get_id() != owner_)
        return;
    passQueued_ = true;
    fnd::Ref<Window> keep = fnd::Ref<Window>::retain(this);
    fnd::RunLoop::current().perform([keep] {
        // Cleared before drawing, so an invalidation made while drawing can queue another pass.
        // The captured reference keeps the window alive until then.
        keep->passQueued_ = false;
        keep->displayIfNeeded();
    });
}

void Window::displayIfNeeded()
{
    if (dirty_.empty())
        return;
    // The list is taken out first: views that invalidate while drawing fill a new list and not the
    // one being walked.
    const std::vector<fnd::Rect> rects = std::move(dirty_);
    dirty_.clear();
    ++passes_;
    for (const fnd::Rect& r : rects)
        displayRect(r);
    // If drawing asked for more, the views keep their marks for the next pass.
    if (dirty_.empty() && contentView_)
        contentView_->clearNeedsDisplayOfTree();
}

void Window::display()
{
    const fnd::Size content = contentRect().size;
    // The whole content is about to be drawn, so pending rectangles are redundant; a pass already
    // queued then finds nothing to do.
    dirty_.clear();
    displayRect(fnd::makeRect(0, 0, content.width, content.height));
    if (contentView_)
        contentView_->clearNeedsDisplayOfTree();
}

void Window::displayRect(const fnd::Rect& rect)
{
    checkOwner();
    const fnd::Size content = contentRect().size;
    const fnd::Rect r = NSIntersectionRect(rect, fnd::makeRect(0, 0, content.width, content.height));
    if (NSIsEmptyRect(r) || !store_)
        return;
    auto context = GraphicsContext::graphicsContextWithGraphicsPort(store_, false);
    context->setBackingScale(scale_);
    detail::FocusScope scope(context.get());
    cg::Context& port = *store_;
    port.clipToRect(r);
    double red, green, blue, alpha;
    background_->getRed(&red, &green, &blue, &alpha);
    port.setRGBFillColor(red, green, blue, alpha);
    // Copy mode makes the background replace the old pixels, alpha included. Blended instead, a
    // colour with alpha 0.5 would build up to 0.75 on the second pass. Source-over is set again
    // before the views draw.
    port.setCompositeOperation(cg::kCGCompositeCopy);
    port.fillRect(r);
    port.setCompositeOperation(cg::kCGCompositeSourceOver);
    if (!contentView_)
        return;
    // Does for the content view what drawTree does for subviews: enter its coordinates and map the
    // rectangle back through the inverse. Without an inverse just the background is painted.
    const fnd::AffineRecord toBase = contentView_->transformToSuperview();
    const auto fromBase = fnd::affineInverted(toBase);
    if (!fromBase)
        return;
    port.concatCTM(toBase);
    contentView_->drawTree(*context, fnd::affineTransformRect(*fromBase, r));
}

// Gives the pixels as the last pass left them; pending invalidations are not drawn first.
fnd::Ref<cg::Image> Window::snapshot() const { return store_ ? store_->createImage() : nullptr; }

} // namespace appkit
