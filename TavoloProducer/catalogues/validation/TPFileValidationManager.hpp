#pragma once
// TPFileValidationManager: decides whether files are audio, images or video,
// by their name's extension against fixed tables, by the content-type tree
// the metadata index holds for them (MediaContentIndex.hpp), or both; and
// whether a list of files is acceptable under given allowances (songs,
// photos, movies dropped on a slideshow).
// Aliases are symbolic links: the index check classifies a link by what it
// points to, the extension check by the link's own name.
// An empty path stands for nil. Out flags may be null.
// Threads: the shared instance holds no state; call from any thread.
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <vector>

class TPFileValidationManager final : public fnd::Object {
    FND_CLASS(TPFileValidationManager, fnd::Object)
public:
    /// The shared instance, made on first call.
    static fnd::Ref<TPFileValidationManager> sharedManager();
    /// Drops the shared instance; the next sharedManager makes a new one.
    static void releaseSharedManager();

    /// YES when every file is acceptable under the three allowances; NO for
    /// an empty list or as soon as one file is not.
    bool validateFiles(const std::vector<fnd::String>& paths, bool allowAudio, bool allowImages,
        bool allowMovies, bool extensionsOnly) const;
    bool validateFilesForAudio(const std::vector<fnd::String>& paths, bool extensionsOnly) const;
    bool validateFilesForImages(const std::vector<fnd::String>& paths, bool extensionsOnly) const;
    bool validateFilesForMovies(const std::vector<fnd::String>& paths, bool extensionsOnly) const;

    /// Classification by extension. A nil path, or one where no file exists
    /// or a folder is, leaves the flags as they were; otherwise they are
    /// cleared and those of the first table holding the extension are set.
    void checkFileExtension(
        const fnd::String& path, bool* isAudio, bool* isImage, bool* isVideo) const;
    /// Classification by the index's content-type tree of the resolved path;
    /// the flags are always cleared first.
    void checkSpotlightFileType(
        const fnd::String& path, bool* isAudio, bool* isImage, bool* isVideo) const;

    /// The path a symbolic link resolves to (following chains), with
    /// `*isAlias` YES; any other path, or a link that does not resolve, is
    /// given back unchanged with `*isAlias` NO.
    fnd::String resolveAliasPath(const fnd::String& path, bool* isAlias) const;
    fnd::String resolveAliasPath(const fnd::String& path) const
    {
        return resolveAliasPath(path, nullptr);
    }

private:
    TPFileValidationManager() = default;
};
