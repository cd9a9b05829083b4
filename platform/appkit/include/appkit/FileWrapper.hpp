#pragma once
// FileWrapper (NSFileWrapper): a regular file's contents or a directory of
// named wrappers, read from disk or built in memory, and written back.
// Children's names must be plain names (no "/", not "." or "..", not empty,
// no NUL): a name that could reach outside the directory is refused, so a
// package read from elsewhere cannot write outside its own folder. Reading
// follows no symbolic link (a link inside a package is skipped) and refuses
// files over 1 GiB. Writing a regular file fsyncs it; a directory is made
// with its children, then fsync'd.
// Ownership: a directory owns its children.
// Threads: a wrapper is used by one thread at a time.

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <map>

namespace appkit {

class FileWrapper final : public fnd::Object {
    FND_CLASS(FileWrapper, fnd::Object)
    static fnd::Ref<FileWrapper> initRegularFileWithContents(fnd::Ref<fnd::Data> contents);
    /// Null when a name is not a plain name.
    static fnd::Ref<FileWrapper> initDirectoryWithFileWrappers(const std::map<fnd::String, fnd::Ref<FileWrapper>>& children);
    /// Reads a file or a folder (recursively); null with an NSCocoaErrorDomain error (260 missing, 256 other).
    static fnd::Ref<FileWrapper> initWithPath(const fnd::String& path, fnd::Ref<fnd::Error>* outError = nullptr);

    bool isRegularFile() const noexcept { return !directory_; }
    bool isDirectory() const noexcept { return directory_; }
    /// A regular file's contents (null for a directory).
    const fnd::Ref<fnd::Data>& regularFileContents() const noexcept { return contents_; }
    const std::map<fnd::String, fnd::Ref<FileWrapper>>& fileWrappers() const noexcept { return children_; }

    const fnd::String& preferredFilename() const noexcept { return preferred_; }
    void setPreferredFilename(const fnd::String& name) { preferred_ = name; }
    const fnd::String& filename() const noexcept { return filename_; }

    /// Adds under its preferred name (a number is added when taken); the name used, empty when refused.
    fnd::String addFileWrapper(fnd::Ref<FileWrapper> child);
    fnd::String addRegularFileWithContents(fnd::Ref<fnd::Data> contents, const fnd::String& preferredFilename);
    void removeFileWrapper(const FileWrapper& child);

    /// Writes the wrapper at `path` (which must not exist); false with an NSCocoaErrorDomain error (512, 513, 640).
    bool writeToPath(const fnd::String& path, fnd::Ref<fnd::Error>* outError = nullptr) const;

    static bool isPlainName(const fnd::String& name);

    FileWrapper() = default;

private:
    bool directory_ = false;
    fnd::Ref<fnd::Data> contents_;
    std::map<fnd::String, fnd::Ref<FileWrapper>> children_;
    fnd::String preferred_, filename_;
};

/// The error codes (NSCocoaErrorDomain) of file reading and writing.
enum FileErrorCode : int {
    NSFileReadUnknownError = 256,
    NSFileReadNoSuchFileError = 260,
    NSFileReadCorruptFileError = 259,
    NSFileWriteUnknownError = 512,
    NSFileWriteNoPermissionError = 513,
    NSFileWriteOutOfSpaceError = 640
};

} // namespace appkit
