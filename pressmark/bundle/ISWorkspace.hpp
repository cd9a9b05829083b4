#pragma once
// Opens addresses and files the way the desktop's shared workspace would:
// web pages in the default browser, preference panes in the settings
// program, a file with a named application. The library never launches
// programs itself; the host supplies the openers (tests record what would
// open). Without one, the request is logged and nothing opens. Only http and
// https addresses reach the URL opener.
// Ownership: the opener is a copied callback.
// Threads: main thread (the opener is called on the caller's thread).

#include "fnd/String.hpp"

#include <functional>

class ISWorkspace {
public:
    /// Opens a URL text or an absolute file path; answers YES when it opened.
    using Opener = std::function<bool(const fnd::String& urlOrPath)>;
    /// Installs the opener (an empty one: nothing opens, every call answers NO).
    static void setOpener(Opener opener);
    /// Hands the URL text to the opener.
    static bool openURL(const fnd::String& url);
    /// Hands the file path to the opener.
    static bool openFile(const fnd::String& path);

    /// Opens a file with the application of that name; answers YES when it opened.
    using ApplicationOpener = std::function<bool(const fnd::String& path, const fnd::String& application)>;
    static void setApplicationOpener(ApplicationOpener opener);
    static bool openFileWithApplication(const fnd::String& path, const fnd::String& application);
};
