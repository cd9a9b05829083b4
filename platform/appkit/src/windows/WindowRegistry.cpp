// The window registry (see WindowRegistry.hpp).

#include "platform/appkit/src/windows/WindowRegistry.hpp"

#include <algorithm>

namespace appkit::detail {

WindowRegistry& WindowRegistry::shared()
{
    // Never freed: windows of static lifetime may leave it during exit.
    static WindowRegistry* registry = new WindowRegistry();
    return *registry;
}

void WindowRegistry::add(Window& window)
{
    std::lock_guard<std::mutex> hold(mutex_);
    windows_.push_back(&window);
}

void WindowRegistry::remove(Window& window)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        windows_.erase(std::remove(windows_.begin(), windows_.end(), &window), windows_.end());
    }
    Window* expected = &window;
    key_.compare_exchange_strong(expected, nullptr);
    expected = &window;
    main_.compare_exchange_strong(expected, nullptr);
}

std::vector<fnd::Ref<Window>> WindowRegistry::windows() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<fnd::Ref<Window>> out;
    out.reserve(windows_.size());
    for (Window* w : windows_)
        out.push_back(fnd::Ref<Window>::retain(w));
    return out;
}

Window* WindowRegistry::windowWithNumber(long number) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (Window* w : windows_)
        if (w->windowNumber() == number)
            return w;
    return nullptr;
}

} // namespace appkit::detail
