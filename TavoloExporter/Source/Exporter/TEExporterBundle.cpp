/*
 * Finds the resource bundle beside the binary that contains this code, once per process, and
 * answers path and version queries from it. A failed search is remembered too, and the queries
 * then return empty strings.
 */
#include "TavoloExporter/Source/Exporter/TEExporterBundle.hpp"

#include "fnd/Path.hpp"

#include <dlfcn.h>
#include <mutex>

fnd::Ref<fnd::Bundle> TEExporterBundle()
{
    static std::once_flag once;
    static fnd::Ref<fnd::Bundle>* bundle = nullptr;
    std::call_once(once, [] {
        // Allocated before the early return, so the dereference at the end is valid even when the
        // lookup fails. It is never deleted and thus outlives static destruction.
        bundle = new fnd::Ref<fnd::Bundle>();
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&TEExporterBundle), &info) == 0 || !info.dli_fname)
            return;
        const auto folder = fnd::path::deletingLastPathComponent(fnd::path::resolvingSymlinks(info.dli_fname));
        *bundle = fnd::Bundle::bundleWithPath(fnd::path::appendingPathComponent(folder, "WendlowSlideshowExporter.bundle"));
    });
    return *bundle;
}

fnd::String TEExporterResourcePath(const fnd::String& name, const fnd::String& type)
{
    const auto bundle = TEExporterBundle();
    return bundle ? bundle->pathForResource(name, type) : fnd::String();
}

fnd::String TEExporterBundleVersion()
{
    const auto bundle = TEExporterBundle();
    const auto info = bundle ? bundle->infoDictionary() : nullptr;
    return info ? info->objectForKey(fnd::Value("CFBundleVersion")).asString() : fnd::String();
}
