/*
 * Opens URLs through a replaceable opener function; the default one accepts https URLs with a host
 * and starts xdg-open on them. openURL and setOpener share the opener through a pointer guarded by
 * the mutex. File icons are answered with null.
 */
#include "appkit/Workspace.hpp"

#include "appkit/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Task.hpp"

FND_DEFINE_CLASS_NAMED(appkit::Workspace, "NSWorkspace", nullptr)

namespace appkit {
namespace {

constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

} // namespace

Workspace::Workspace() : opener_(std::make_shared<const Opener>(&Workspace::openWithDesktop)) { }

Workspace& Workspace::sharedWorkspace()
{
    static auto* shared = new Workspace(); // lives for the process
    return *shared;
}

bool Workspace::isOpenableURL(const fnd::URL& url)
{
    // The scheme is lowercased first, so "HTTPS" passes; a missing scheme, or a missing or empty
    // host, fails.
    const auto scheme = url.scheme();
    const auto host = url.host();
    return scheme && scheme->lowercaseString() == "https" && host && !host->isEmpty();
}

bool Workspace::openWithDesktop(const fnd::URL& url)
{
    if (!isOpenableURL(url)) {
        const auto scheme = url.scheme();
        fnd::log("NSWorkspace: refused to open a URL of scheme \"%@\": only https URLs with a host are opened",
            scheme ? *scheme : fnd::String());
        return false;
    }
    fnd::Ref<fnd::Error> error;
    auto task = fnd::Task::launchedTaskWithLaunchPath(fnd::String(kDesktopOpener), { url.absoluteString() }, &error);
    if (!task) {
        fnd::log("NSWorkspace: could not start \"%s\" to open an https URL: %@", kDesktopOpener,
            error ? error->localizedDescription() : fnd::String());
        return false;
    }
    // True means the opener process started, not that the URL was shown; its exit is not waited
    // for.
    return true; // the task reaps itself
}

bool Workspace::openURL(const fnd::URL& url)
{
    // This copy keeps the opener alive if setOpener replaces it during the call. Calling it
    // unlocked lets an opener call back into openURL or setOpener without deadlock.
    std::shared_ptr<const Opener> opener;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        opener = opener_;
    }
    return (*opener)(url);
}

fnd::Ref<Image> Workspace::iconForFile(const fnd::String&) const { return nullptr; }

Workspace::Opener Workspace::setOpener(Opener opener)
{
    // An empty function selects the default, so openURL never calls an empty opener. After the
    // swap `next` holds the previous opener, which the caller can later put back.
    auto next = std::make_shared<const Opener>(opener ? std::move(opener) : Opener(&Workspace::openWithDesktop));
    {
        std::lock_guard<std::mutex> hold(mutex_);
        opener_.swap(next);
    }
    return *next;
}

} // namespace appkit
