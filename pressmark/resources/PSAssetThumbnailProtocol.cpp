// The asset thumbnail scheme (see PSAssetThumbnailProtocol.hpp).

#include "pressmark/resources/PSAssetThumbnailProtocol.hpp"

#include "pressmark/resources/detail/PageResourceLoading.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"

#include <mutex>
#include <unordered_set>

using namespace fnd;

// Answers page requests for local images from a process-wide set of permitted paths. The running
// order adds paths and later clears the set, and startLoading looks the requested path up in it.
// Both sides go through comparableThumbnailPath, so they compare the same resolved form.
FND_DEFINE_CLASS(PSAssetThumbnailProtocol)

namespace {

constexpr std::string_view kAssetThumbnailScheme = "ps-asset-thumbnail";

std::mutex gThumbnailFilesMutex;
std::unordered_set<String>& thumbnailFilesForRunningOrder()
{
    static auto* files = new std::unordered_set<String>(); // kept for the process's life
    return *files;
}

/// The form files are compared in: absolute, standardised, links resolved.
std::optional<String> comparableThumbnailPath(const String& path)
{
    // A relative path depends on the working directory and has no fixed form. Registering one does
    // nothing, and looking one up answers false.
    if (!path::isAbsolutePath(path))
        return std::nullopt;
    // If /a/link.jpg links to /b/pic.jpg, registering either one lets both be found, as both
    // become /b/pic.jpg.
    return path::resolvingSymlinks(path);
}

} // namespace

void PSAssetThumbnailProtocol::registerAssetThumbnailProtocol()
{
    static std::once_flag once;
    std::call_once(once, [] { net::URLProtocolRegistry::registerHandler(sharedHandler()); });
}

Ref<PSAssetThumbnailProtocol> PSAssetThumbnailProtocol::sharedHandler()
{
    static auto* handler = new Ref<PSAssetThumbnailProtocol>(Ref<PSAssetThumbnailProtocol>::adopt(new PSAssetThumbnailProtocol()));
    return *handler;
}

String PSAssetThumbnailProtocol::protocolScheme()
{
    return String(kAssetThumbnailScheme);
}

void PSAssetThumbnailProtocol::registerFileForRunningOrder(const String& path)
{
    // Resolved before the lock is taken, so file system work does not hold up other threads.
    std::optional<String> comparable = comparableThumbnailPath(path);
    if (!comparable)
        return;
    std::lock_guard lock(gThumbnailFilesMutex);
    thumbnailFilesForRunningOrder().insert(*comparable);
}

void PSAssetThumbnailProtocol::unregisterFilesForRunningOrder()
{
    std::lock_guard lock(gThumbnailFilesMutex);
    // The set is not divided by order: this empties it for the whole process, however often a file
    // was registered.
    thumbnailFilesForRunningOrder().clear();
}

bool PSAssetThumbnailProtocol::isFileRegisteredForRunningOrder(const String& path)
{
    std::optional<String> comparable = comparableThumbnailPath(path);
    if (!comparable)
        return false;
    std::lock_guard lock(gThumbnailFilesMutex);
    return thumbnailFilesForRunningOrder().contains(*comparable);
}

bool PSAssetThumbnailProtocol::canInitWithRequest(const net::URLRequest& request) const
{
    return pressmark::detail::requestHasScheme(request, kAssetThumbnailScheme);
}

void PSAssetThumbnailProtocol::startLoading(const net::URLRequest& request, net::URLProtocolClient& client)
{
    // A request without a URL gets an empty path, which is not absolute and so ends in the failure
    // below.
    String path = request.URL() ? request.URL()->path() : String();
    std::optional<String> comparable = comparableThumbnailPath(path);
    bool registered = false;
    if (comparable) {
        // The lock covers only the lookup, so reading and encoding a large image does not block
        // registration or other loads.
        std::lock_guard lock(gThumbnailFilesMutex);
        registered = thumbnailFilesForRunningOrder().contains(*comparable);
    }
    if (!registered)
        return pressmark::detail::failPageResourceLoad(request, client, "The file is not part of the running order.");
    // The resolved path is the one checked, so it is the one read.
    pressmark::detail::answerWithJPEGOfImageFile(*comparable, request, client);
}
