// The static resource scheme (see PSStaticResourceProtocol.hpp).

#include "pressmark/resources/PSStaticResourceProtocol.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/resources/detail/PageResourceLoading.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"

#include <mutex>

using namespace fnd;

// Maps the path of a page's URL to an image file inside the framework's resource folder and
// answers it as JPEG. startLoading leaves all path checks to resourceFilePathForURLPath, where an
// empty result means refusal.
FND_DEFINE_CLASS(PSStaticResourceProtocol)

namespace {
constexpr std::string_view kStaticResourceScheme = "ps-static-resource";
}

void PSStaticResourceProtocol::registerStaticResourceProtocol()
{
    static std::once_flag once;
    std::call_once(once, [] { net::URLProtocolRegistry::registerHandler(sharedHandler()); });
}

Ref<PSStaticResourceProtocol> PSStaticResourceProtocol::sharedHandler()
{
    static auto* handler = new Ref<PSStaticResourceProtocol>(Ref<PSStaticResourceProtocol>::adopt(new PSStaticResourceProtocol()));
    return *handler;
}

String PSStaticResourceProtocol::protocolScheme()
{
    return String(kStaticResourceScheme);
}

std::optional<String> PSStaticResourceProtocol::resourceFilePathForURLPath(const String& urlPath)
{
    std::string_view relative = urlPath.utf8();
    // Only one slash is dropped: "/img/a.png" becomes "img/a.png", while "//img/a.png" becomes
    // "/img/a.png" and is refused as absolute below.
    if (relative.starts_with('/'))
        relative.remove_prefix(1);
    String relativePath(relative);
    if (relativePath.isEmpty() || path::isAbsolutePath(relativePath))
        return std::nullopt;
    // Whole components are compared, so "a..b.png" passes, while "img/../a.png" is refused even
    // though it would stay in the folder.
    for (const String& component : path::pathComponents(relativePath))
        if (component == "..")
            return std::nullopt;
    Ref<Bundle> framework = ISFrameworkBundle();
    String folder = framework ? framework->resourcePath() : String();
    // Without a folder there is nothing to confine the path to, so a missing bundle refuses the
    // request.
    if (folder.isEmpty())
        return std::nullopt;
    // The folder is resolved too, because isWithin needs both paths in the same form. If the
    // folder itself lay behind a link, its resolved files would not appear to be inside it.
    String resolvedFolder = path::resolvingSymlinks(folder);
    String resolved = path::resolvingSymlinks(path::appendingPathComponent(resolvedFolder, relativePath));
    // A symbolic link inside the folder may still point out of it.
    if (resolved == resolvedFolder || !path::isWithin(resolvedFolder, resolved))
        return std::nullopt;
    return resolved;
}

bool PSStaticResourceProtocol::canInitWithRequest(const net::URLRequest& request) const
{
    return pressmark::detail::requestHasScheme(request, kStaticResourceScheme);
}

void PSStaticResourceProtocol::startLoading(const net::URLRequest& request, net::URLProtocolClient& client)
{
    // A request without a URL yields an empty path, which is refused like "/".
    std::optional<String> file = resourceFilePathForURLPath(request.URL() ? request.URL()->path() : String());
    if (!file)
        return pressmark::detail::failPageResourceLoad(request, client, "The path names no resource of the library.");
    pressmark::detail::answerWithJPEGOfImageFile(*file, request, client);
}
