// Window controllers: lazy nib loading, windowDidLoad once, frame autosave.

#include "appkit/WindowController.hpp"

#include "appkit/ResourceBundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <cstdio>

namespace {
void setUpWindowController(fnd::ClassBuilder<appkit::WindowController>& c)
{
    using appkit::WindowController;
    c.property("window", fnd::Property {
        [](const fnd::Object& o) {
            // Reads as null until the window is loaded, so that looking at the property does not
            // set off the nib load that window() would start.
            auto& self = const_cast<WindowController&>(static_cast<const WindowController&>(o));
            return fnd::Value::retain(self.isWindowLoaded() ? self.window() : nullptr);
        },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<WindowController&>(o).setWindow(v.as<appkit::Window>()); } });
    c.method("showWindow:", [](WindowController& self, std::span<const fnd::Value>) {
        self.showWindow();
        return fnd::Value();
    });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::WindowController, "NSWindowController", setUpWindowController)

namespace appkit {

fnd::Ref<WindowController> WindowController::create(const fnd::String& name, fnd::Object* owner, const ResourceBundle* bundle)
{
    auto made = ClassPosing::allocate<WindowController>();
    return made && made->initWithWindowNibName(name, owner, bundle) ? made : nullptr;
}

fnd::Ref<WindowController> WindowController::createWithWindow(fnd::Ref<Window> window)
{
    auto made = ClassPosing::allocate<WindowController>();
    return made && made->initWithWindow(std::move(window)) ? made : nullptr;
}

bool WindowController::initWithWindowNibName(const fnd::String& name, fnd::Object* owner, const ResourceBundle* bundle)
{
    // Just records what to load; the nib itself is read on the first call to window(). An empty
    // name fails.
    if (name.isEmpty())
        return false;
    nibName_ = name;
    owner_ = owner == this ? nullptr : owner;
    bundle_ = fnd::Ref<ResourceBundle>::retain(const_cast<ResourceBundle*>(bundle));
    return true;
}

bool WindowController::initWithWindow(fnd::Ref<Window> window)
{
    setWindow(std::move(window));
    // Marks the load as done, so window() does not look for a nib. A null window is accepted too,
    // but then windowDidLoad is not told.
    loadTried_ = true;
    if (window_)
        windowLoaded();
    return true;
}

WindowController::~WindowController() = default;

void WindowController::setWindow(fnd::Ref<Window> window)
{
    // The old registrations go first, so the former window can no longer overwrite the stored
    // frame. Passing the current window again simply registers afresh, which restoreWindowFrame
    // relies on.
    resized_.reset();
    closing_.reset();
    window_ = std::move(window);
    if (!window_)
        return;
    auto& center = fnd::NotificationCenter::defaultCenter();
    resized_ = center.addObserver(this, fnd::String(NSWindowDidResizeNotification), window_.get(),
        [this](const fnd::Notification&) { saveWindowFrame(); });
    // A window that was moved but not resized posts no resize notification, so closing is what
    // stores its new position.
    closing_ = center.addObserver(this, fnd::String(NSWindowWillCloseNotification), window_.get(),
        [this](const fnd::Notification&) { saveWindowFrame(); });
}

Window* WindowController::window()
{
    if (!loadTried_) {
        // Set before the load, so a hook that calls window() during it gets the current pointer
        // instead of starting a second load. It also means a failed load is not tried again; later
        // calls return null.
        loadTried_ = true;
        // Holds the controller through the hooks and the load, which may drop the last outside
        // reference.
        fnd::Ref<WindowController> keep = fnd::Ref<WindowController>::retain(this);
        windowWillLoad();
        fnd::Ref<fnd::Error> error;
        if (!loadNibNamed(nibName_, owner(), bundle_.get(), nullptr, &error)) {
            loadError_ = error;
            fnd::log("WindowController: the window nib did not load");
            return nullptr;
        }
        // The nib is expected to connect the window through the "window" property, which ends in
        // setWindow. If it does not, the controller stays unloaded.
        if (!window_) {
            fnd::log("WindowController: nib '%@' sets no \"window\" outlet", nibName_);
            return nullptr;
        }
        windowLoaded();
    }
    return window_.get();
}

void WindowController::windowLoaded()
{
    loaded_ = true;
    // The saved frame is applied before windowDidLoad, so that hook sees the window at its
    // restored size.
    restoreWindowFrame();
    windowDidLoad();
    static const fnd::Selector didLoad("windowDidLoad");
    // A class that supplies windowDidLoad as a runtime method is told as well, after the C++
    // method.
    if (respondsToSelector(didLoad))
        perform(didLoad);
}

void WindowController::showWindow(fnd::Object*)
{
    if (Window* w = window())
        w->makeKeyAndOrderFront(this);
}

void WindowController::close()
{
    // Tests the field instead of calling window(), so closing does not load a nib just to close
    // its window.
    if (window_ && loaded_)
        window_->close();
}

void WindowController::setWindowFrameAutosaveName(const fnd::String& name)
{
    autosaveName_ = name;
    // Before loading, the name is merely kept and windowLoaded applies it; afterwards a stored
    // frame takes effect at once.
    if (loaded_)
        restoreWindowFrame();
}

namespace {
fnd::String frameKey(const fnd::String& name) { return fnd::String("NSWindow Frame " + name.str()); }
} // namespace

void WindowController::saveWindowFrame()
{
    if (autosaveName_.isEmpty() || !window_)
        return;
    const fnd::Rect f = window_->frame();
    char text[128];
    // Seventeen significant digits bring a double back exactly. Each number needs at most 24
    // characters, so four with spaces and the terminator take 100 of the 128.
    std::snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g", f.origin.x, f.origin.y, f.size.width, f.size.height);
    defaults().setObject(fnd::Value(text), frameKey(autosaveName_));
}

void WindowController::restoreWindowFrame()
{
    if (autosaveName_.isEmpty() || !window_)
        return;
    const fnd::String stored = defaults().stringForKey(frameKey(autosaveName_));
    double v[4];
    // All four numbers must parse; a missing or damaged entry leaves the window where it is.
    if (stored.isEmpty() || std::sscanf(stored.str().c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4)
        return;
    for (double x : v)
        if (!std::isfinite(x) || std::fabs(x) > 1e7)
            return; // a stored frame that is no frame is ignored
    if (v[2] <= 0 || v[3] <= 0)
        return;
    resized_.reset(); // not written back while it is being restored
    window_->setFrame(fnd::makeRect(v[0], v[1], v[2], v[3]), true);
    // Puts back the resize observer dropped above. The argument is a copy of the reference, so the
    // window survives the reassignment.
    setWindow(window_);
}

} // namespace appkit
