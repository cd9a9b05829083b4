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

namespace {
fnd::String& systemLibraryPathSlot()
{
    static auto* path = new fnd::String(APPKIT_SYSTEM_LIBRARY_DIR); // lives for the process
    return *path;
}
} // namespace

fnd::String NSSystemLibraryPath() { return systemLibraryPathSlot(); }

void setSystemLibraryPath(const fnd::String& path) { systemLibraryPathSlot() = path; }

namespace {
// The kit's English texts, for a kit bundle without the table. The toolbar
// keys hold the six characters of the ellipsis's escape as they stand.
struct KitText {
    std::string_view table, key, text;
};
constexpr KitText kKitTexts[] = {
    { "Toolbar", "Drag your favorite items into the toolbar\\U2026", "Drag your favorite items into the toolbar\u2026" },
    { "Toolbar", "\\U2026 or drag the default set into the toolbar.", "\u2026 or drag the default set into the toolbar." },
    { "Toolbar", "Customize Toolbar\\U2026", "Customize Toolbar\u2026" },
};
} // namespace

fnd::String NXKitString(const fnd::String& table, const fnd::String& key)
{
    fnd::Ref<ResourceBundle> kit = kitBundle();
    const fnd::String found = kit ? kit->localizedStringForKey(key, fnd::String(), table) : key;
    if (found != key)
        return found;
    for (const KitText& entry : kKitTexts)
        if (table == entry.table && key == entry.key)
            return fnd::String(entry.text);
    return key;
}

void NSShowAnimationEffect(int, fnd::Point, fnd::Size, void (*didEnd)(void* context), void* context)
{
    if (didEnd)
        didEnd(context);
}

} // namespace appkit
