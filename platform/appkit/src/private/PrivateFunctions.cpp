// The kit's private functions (see appkit/PrivateFunctions.hpp).

#include "appkit/PrivateFunctions.hpp"

#include "appkit/Color.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/Window.hpp"

#include <mutex>

namespace appkit {
namespace {
std::recursive_mutex& kitLock()
{
    static auto* lock = new std::recursive_mutex(); // lives for the process
    return *lock;
}
} // namespace

const ToolbarMetrics& NSToolbarMetricsGetDefault()
{
    // The stand-in platform's own toolbar: a little tighter than the kit's looks.
    static const ToolbarMetrics metrics { 6, 6, 1, 0, 0, 3, 2, 1, 1, 3, 3, 3, 2, 4, 4, 1, 1, 2, 2, 0 };
    return metrics;
}

void NSAppKitLock() { kitLock().lock(); }
void NSAppKitUnlock() { kitLock().unlock(); }

void NSSetWindowOpacity(Window& window, bool opaque)
{
    // A transparent backing: cleared to no colour, so only what is drawn shows.
    if (!opaque)
        window.setBackgroundColor(Color::clearColor());
}

fnd::String NSSystemLibraryPath() { return fnd::String("/usr/lib"); }

fnd::String NXKitString(const fnd::String& table, const fnd::String& key)
{
    fnd::Ref<ResourceBundle> kit = kitBundle();
    return kit ? kit->localizedStringForKey(key, fnd::String(), table) : key;
}

void NSShowAnimationEffect(int, fnd::Point, fnd::Size, void (*didEnd)(void* context), void* context)
{
    if (didEnd)
        didEnd(context);
}

} // namespace appkit
