// The renderer bundle's resources.

#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Path.hpp"

#include <dlfcn.h>
#include <mutex>

fnd::String TRRendererResourcePath(const fnd::String& name, const fnd::String& type)
{
    static std::once_flag once;
    static fnd::Ref<fnd::Bundle>* bundle = nullptr;
    // One attempt per process: if the library or its bundle is not found, the reference stays null
    // and every later call returns an empty path.
    std::call_once(once, [] {
        bundle = new fnd::Ref<fnd::Bundle>();
        Dl_info info {};
        // Looking up this function's own address gives the file of the library that contains it,
        // not that of the host program.
        if (dladdr(reinterpret_cast<void*>(&TRRendererResourcePath), &info) == 0 || !info.dli_fname)
            return;
        auto folder = fnd::path::deletingLastPathComponent(fnd::path::resolvingSymlinks(info.dli_fname));
        *bundle = fnd::Bundle::bundleWithPath(fnd::path::appendingPathComponent(folder, "WendlowSlideshowRenderer.bundle"));
    });
    return *bundle ? (*bundle)->pathForResource(name, type) : fnd::String();
}
