#pragma once
// WindowController (NSWindowController): owns a window, loaded from its nib
// on the first call to window() (the nib's owner is the controller unless
// another was given; the nib sets the "window" outlet). windowWillLoad and
// windowDidLoad run once, around that load. With a frame autosave name the
// window's frame is kept in the user defaults under "NSWindow Frame <name>"
// ("x y width height"), written when the window moves or resizes and when
// it closes, and given back to the window when it next loads.
// A nib that fails to load leaves window() null and logs the error once.
// Ownership: the controller retains its window; the window does not retain
// the controller.
// Threads: the main thread.

#include "appkit/Nib.hpp"
#include "appkit/Responder.hpp"
#include "appkit/Window.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/UserDefaults.hpp"

namespace appkit {

class ResourceBundle;

class WindowController : public Responder {
    APPKIT_CLASS(WindowController, Responder)
    static fnd::Ref<WindowController> create(const fnd::String& windowNibName, fnd::Object* owner = nullptr,
        const ResourceBundle* bundle = nullptr);
    static fnd::Ref<WindowController> createWithWindow(fnd::Ref<Window> window);
    virtual bool initWithWindowNibName(const fnd::String& name, fnd::Object* owner, const ResourceBundle* bundle);
    virtual bool initWithWindow(fnd::Ref<Window> window);

    /// Loads the nib on first use; null when it failed.
    Window* window();
    void setWindow(fnd::Ref<Window> window);
    bool isWindowLoaded() const noexcept { return loaded_; }
    const fnd::String& windowNibName() const noexcept { return nibName_; }
    fnd::Object* owner() const noexcept { return owner_ ? owner_ : const_cast<WindowController*>(this); }
    /// The nib's error, when it failed.
    const fnd::Ref<fnd::Error>& loadError() const noexcept { return loadError_; }

    virtual void windowWillLoad() { }
    virtual void windowDidLoad() { }
    void showWindow(fnd::Object* sender = nullptr);
    void close();

    const fnd::String& windowFrameAutosaveName() const noexcept { return autosaveName_; }
    /// Takes the stored frame at once when the window is loaded (else at load).
    void setWindowFrameAutosaveName(const fnd::String& name);
    /// The defaults the frame is kept in (null: the standard ones).
    void setUserDefaults(fnd::UserDefaults* defaults) noexcept { defaults_ = defaults; }
    /// Writes the window's frame under the autosave name now.
    void saveWindowFrame();

    ~WindowController() override;
    WindowController() = default;

private:
    void windowLoaded();
    void restoreWindowFrame();
    fnd::UserDefaults& defaults() const { return defaults_ ? *defaults_ : fnd::UserDefaults::standard(); }
    fnd::String nibName_;
    fnd::Object* owner_ = nullptr;
    fnd::Ref<ResourceBundle> bundle_;
    fnd::Ref<Window> window_;
    bool loaded_ = false, loadTried_ = false;
    fnd::Ref<fnd::Error> loadError_;
    fnd::String autosaveName_;
    fnd::UserDefaults* defaults_ = nullptr;
    fnd::ObserverToken resized_, closing_;
};

} // namespace appkit
