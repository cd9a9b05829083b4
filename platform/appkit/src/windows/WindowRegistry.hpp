#pragma once
// The window registry: every window while it lives, and the key and main
// windows. A window adds itself when it is made and leaves when it ends; the
// application answers its windows, key and main window from here, so the
// windows need not know the application.
// Ownership: windows are not retained (a window leaves before it is freed).
// Threads: any thread; the list is guarded by a mutex (a leaf, never held
// across a call out or an allocation), the key and main windows are atomic.
// `windows` never brings back a window whose last reference is gone.

#include "appkit/Window.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace appkit::detail {

class WindowRegistry {
public:
    /// The process's one registry (made on first use, kept to the end).
    static WindowRegistry& shared();

    void add(Window& window);
    /// Drops the window, and clears the key and main windows when they are it.
    void remove(Window& window);
    /// The windows in the order they were made, retained.
    std::vector<fnd::Ref<Window>> windows() const;
    /// The window of that number; null when none.
    Window* windowWithNumber(long number) const;

    Window* keyWindow() const noexcept { return key_.load(); }
    Window* mainWindow() const noexcept { return main_.load(); }
    void setKeyWindow(Window* window) noexcept { key_.store(window); }
    void setMainWindow(Window* window) noexcept { main_.store(window); }

private:
    WindowRegistry() = default;
    mutable std::mutex mutex_; // guards windows_
    std::vector<Window*> windows_;
    std::atomic<Window*> key_ { nullptr };
    std::atomic<Window*> main_ { nullptr };
};

} // namespace appkit::detail
