// The workspace opener (see ISWorkspace.hpp).

#include "pressmark/bundle/ISWorkspace.hpp"

#include "fnd/Log.hpp"
#include "fnd/URL.hpp"

#include <mutex>

namespace {
// Keeps the host's two opener callbacks in function-local statics behind one shared lock and
// passes requests on to them. openURL and openFile end in the same callback, openURL only after a
// scheme check, while openFileWithApplication uses the other. The callback is copied under the
// lock and run after its release.
std::mutex& workspaceOpenerLock()
{
    static std::mutex lock;
    return lock;
}
ISWorkspace::Opener& workspaceOpener()
{
    static ISWorkspace::Opener opener;
    return opener;
}
ISWorkspace::ApplicationOpener& applicationOpener()
{
    static ISWorkspace::ApplicationOpener opener;
    return opener;
}
bool callWorkspaceOpener(const fnd::String& target)
{
    ISWorkspace::Opener opener;
    {
        // The lock ends with this block, before the opener runs: std::mutex is not recursive, so
        // an opener that called setOpener while it was held would deadlock.
        std::lock_guard lock(workspaceOpenerLock());
        opener = workspaceOpener();
    }
    if (!opener) {
        fnd::log("No workspace is set: %@ is not opened", target);
        return false;
    }
    return opener(target);
}
} // namespace

void ISWorkspace::setOpener(Opener opener)
{
    std::lock_guard lock(workspaceOpenerLock());
    workspaceOpener() = std::move(opener);
}

bool ISWorkspace::openURL(const fnd::String& url)
{
    fnd::Ref<fnd::URL> parsed = fnd::URL::URLWithString(url);
    std::optional<fnd::String> scheme = parsed ? parsed->scheme() : std::nullopt;
    fnd::String lower = scheme ? scheme->lowercaseString() : fnd::String();
    if (lower != "http" && lower != "https") {
        fnd::log("Only web addresses are opened in the browser; a %@ address is not",
            lower.isEmpty() ? fnd::String("schemeless") : lower);
        return false;
    }
    return callWorkspaceOpener(url);
}

bool ISWorkspace::openFile(const fnd::String& path)
{
    return !path.isEmpty() && callWorkspaceOpener(path);
}

void ISWorkspace::setApplicationOpener(ApplicationOpener opener)
{
    std::lock_guard lock(workspaceOpenerLock());
    applicationOpener() = std::move(opener);
}

bool ISWorkspace::openFileWithApplication(const fnd::String& path, const fnd::String& application)
{
    if (path.isEmpty())
        return false;
    ApplicationOpener opener;
    {
        std::lock_guard lock(workspaceOpenerLock());
        opener = applicationOpener();
    }
    if (!opener) {
        fnd::log("No workspace is set: %@ is not opened with %@", path, application);
        return false;
    }
    return opener(path, application);
}
