#pragma once
// XTDirectoryEnumerator: walks a directory, and with recursion its
// subdirectories, answering an XTFile for each accepted entry. Entries named
// "." and ".." are never answered; names beginning with "." only with the
// option kXTDirectoryEnumeratorShowHidden. A type filter (XTFileType, 0 = any)
// and a filter delegate (XTFileFilter) can refuse entries; a refused directory
// is not descended into. Recursion mode 0 reads the most recently found
// subdirectory next, mode 1 reads them in the order found, any other mode
// queues none. Only real directories are descended into: a link to a
// directory is answered (the delegate hears it as a directory) but not
// followed, so a walk never leaves its tree or loops.
// Entries come in the directory stream's own order.
// Ownership: the enumerator holds its delegate (a reference) and one open
// directory at a time.
// Threads: confined to one thread.

#include "corwick/files/XTFile.hpp"
#include "fnd/Array.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/String.hpp"

#include <deque>
#include <dirent.h>

/// The filter delegate's protocol. An object given as a delegate must also be
/// an fnd::Object (the enumerator keeps a reference to it).
class XTFileFilter {
public:
    /// `path` is the entry's full path; true keeps the entry.
    virtual bool isFileOK(const fnd::String& path, bool isDirectory) = 0;

protected:
    ~XTFileFilter() = default;
};

/// The option that lets names beginning with "." through.
inline constexpr int kXTDirectoryEnumeratorShowHidden = 2;

class XTDirectoryEnumerator : public fnd::Enumerator {
    FND_CLASS(XTDirectoryEnumerator, fnd::Enumerator)
    /// Opens the directory; null when it cannot be opened, or when a delegate
    /// is given that does not adopt XTFileFilter.
    static fnd::Ref<XTDirectoryEnumerator> create(const fnd::String& path,
        const fnd::Ref<fnd::Object>& filterDelegate, int fileType, bool recursive, int mode,
        int options);
    static fnd::Ref<XTDirectoryEnumerator> create(const fnd::String& path);
    static fnd::Ref<XTDirectoryEnumerator> create(const fnd::String& path, bool recursive);
    static fnd::Ref<XTDirectoryEnumerator> create(
        const fnd::String& path, const fnd::Ref<fnd::Object>& filterDelegate);
    static fnd::Ref<XTDirectoryEnumerator> create(
        const fnd::String& path, const fnd::Ref<fnd::Object>& filterDelegate, int fileType);

    /// The next accepted entry (an XTFile on its full path), nil at the end.
    fnd::Value nextObject() override;

    /// The directory now being read.
    const fnd::String& path() const noexcept { return path_; }
    const fnd::Ref<fnd::Object>& filterDelegate() const noexcept { return filterObject_; }
    int fileType() const noexcept { return fileType_; }
    int options() const noexcept { return options_; }

    /// A new enumerator with the same directory (the one now being read),
    /// delegate, type, recursion and options, starting afresh; null when it
    /// cannot be opened.
    fnd::Ref<fnd::Object> copy() const override;
    /// "XTDirectoryEnumerator, path: %@, file type: %d".
    fnd::String description() const override;

protected:
    XTDirectoryEnumerator() = default;
    ~XTDirectoryEnumerator() override;
    bool initWithPath(const fnd::String& path, const fnd::Ref<fnd::Object>& filterDelegate,
        int fileType, bool recursive, int mode, int options);

private:
    /// Opens the next pending directory; false when none can be opened.
    bool openNextPendingDirectory();
    void closeDirectory();

    DIR* dir_ = nullptr;
    fnd::String path_;
    fnd::Ref<fnd::Object> filterObject_;
    XTFileFilter* filterDelegate_ = nullptr; // the same object, as its protocol
    int fileType_ = 0;
    bool recursive_ = false;
    std::deque<fnd::String> recursiveDirArray_; // full paths still to be read
    int recursionMode_ = 0;
    int options_ = 0;
    bool enumerationFinished_ = false;
};
