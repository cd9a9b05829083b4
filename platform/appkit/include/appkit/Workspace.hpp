#pragma once
// Workspace (NSWorkspace): opening URLs with the user's programs. openURL
// hands the URL to the opener, a replaceable function, so hosts and tests
// can record what would be opened. The production opener opens https URLs
// only, through the desktop's "xdg-open", started without a shell. It
// refuses every other scheme, and https URLs without a host, with a log line
// naming the scheme (never the URL, which may carry tokens).
// Ownership: the shared workspace lives for the process.
// Threads: thread-safe (the opener is taken under a mutex and called without it).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace appkit {

class Image;

class Workspace final : public fnd::Object {
    FND_CLASS(Workspace, fnd::Object)
    static Workspace& sharedWorkspace();

    /// Answers whether the opener took the URL.
    bool openURL(const fnd::URL& url);
    /// iconForFile: there are no file icons here; always null.
    fnd::Ref<Image> iconForFile(const fnd::String& path) const;

    using Opener = std::function<bool(const fnd::URL& url)>;
    /// Installs `opener` (an empty one restores the production opener) and answers the previous one.
    Opener setOpener(Opener opener);
    /// The production opener.
    static bool openWithDesktop(const fnd::URL& url);
    /// An https URL with a host: what the production opener takes.
    static bool isOpenableURL(const fnd::URL& url);

private:
    Workspace();
    mutable std::mutex mutex_;
    std::shared_ptr<const Opener> opener_;
};

} // namespace appkit
