// The workspace opener (see ISWorkspace.hpp).

#include "pressmark/bundle/ISWorkspace.hpp"

#include <mutex>

namespace {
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
bool callWorkspaceOpener(const fnd::String& target)
{
    ISWorkspace::Opener opener;
    {
        std::lock_guard lock(workspaceOpenerLock());
        opener = workspaceOpener();
    }
    return opener && opener(target);
}
} // namespace

void ISWorkspace::setOpener(Opener opener)
{
    std::lock_guard lock(workspaceOpenerLock());
    workspaceOpener() = std::move(opener);
}

bool ISWorkspace::openURL(const fnd::String& url)
{
    return !url.isEmpty() && callWorkspaceOpener(url);
}

bool ISWorkspace::openFile(const fnd::String& path)
{
    return !path.isEmpty() && callWorkspaceOpener(path);
}
