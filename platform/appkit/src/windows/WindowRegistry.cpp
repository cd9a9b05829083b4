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
    // The list grows outside the lock, so the append under it never
    // allocates; a replaced buffer is freed once the lock is let go.
    std::vector<Window*> replaced;
    std::unique_lock<std::mutex> hold(mutex_);
    while (windows_.size() == windows_.capacity()) {
        const size_t wanted = windows_.capacity() * 2 + 8;
        hold.unlock();
        replaced = {};
        std::vector<Window*> larger;
        larger.reserve(wanted);
        hold.lock();
        if (windows_.size() < larger.capacity()) {
            larger.assign(windows_.begin(), windows_.end());
            windows_.swap(larger);
        }
        replaced.swap(larger); // the old list, or the unused buffer; freed unlocked
    }
    windows_.push_back(&window);
    hold.unlock();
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
    // A window whose last reference is gone but whose destructor has not yet
    // taken it out (it waits for this lock) is left out, never retained back
    // to life. The result is sized outside the lock.
    std::vector<fnd::Ref<Window>> out;
    for (;;) {
        size_t count = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            count = windows_.size();
        }
        out.reserve(count);
        std::lock_guard<std::mutex> hold(mutex_);
        if (windows_.size() > out.capacity())
            continue;
        for (Window* w : windows_)
            if (w->retainUnlessReleased())
                out.push_back(fnd::Ref<Window>::adopt(w));
        return out;
    }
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
