/*
 * Loads the table on the first call to shared() and keeps it in one global that the lock guards
 * for both reading and replacing. The path is worked out from where this code's own library was
 * loaded, then handed to readFile(), which also serves callers with a file of their own.
 */
#include "TavoloProducer/document/animatedsets/TPAnimatedSetDescriptions.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <dlfcn.h>
#include <mutex>

namespace TPAnimatedSetDescriptions {

namespace {

std::mutex gLock;
fnd::Ref<fnd::Dictionary> gTable; // guarded by gLock

fnd::String bundledResourcePath()
{
    // dladdr() reports which binary holds this function's address, so the lookup does not depend
    // on the working directory or the host program.
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&bundledResourcePath), &info) == 0 || !info.dli_fname)
        return {};
    // With symlinks resolved, the bundle is sought beside the real library file, not beside a link
    // to it.
    const fnd::String folder
        = fnd::path::deletingLastPathComponent(fnd::path::resolvingSymlinks(fnd::String(info.dli_fname)));
    const auto bundle
        = fnd::Bundle::bundleWithPath(fnd::path::appendingPathComponent(folder, "WendlowSlideshowProducer.bundle"));
    return bundle ? bundle->pathForResource("AnimatedSets", "plist") : fnd::String();
}

} // namespace

fnd::Ref<fnd::Dictionary> readFile(const fnd::String& path)
{
    auto table = fnd::plist::readFile(path).asDictionary();
    if (!table)
        fnd::log("The animated set descriptions at '%@' could not be read", path);
    return table;
}

fnd::Ref<fnd::Dictionary> shared()
{
    std::lock_guard lock(gLock);
    if (!gTable) {
        const fnd::String path = bundledResourcePath();
        if (path.isEmpty())
            fnd::log("The animated set descriptions are not installed beside the producer library");
        else
            gTable = readFile(path);
        // Storing an empty table makes a failed load final: later calls neither retry nor log
        // again, and callers get a non-null dictionary.
        if (!gTable)
            gTable = fnd::Dictionary::createMutable();
    }
    return gTable;
}

void install(fnd::Ref<fnd::Dictionary> descriptions)
{
    std::lock_guard lock(gLock);
    gTable = std::move(descriptions);
}

} // namespace TPAnimatedSetDescriptions
