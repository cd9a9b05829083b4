#pragma once
// The shared media sources by type: the product's own library (258), the
// sibling photo (257) and video (2) programs' libraries, the music library
// (256) and plain folders (3). Only the folder source reads the disk; the
// library sources have no library on Linux and answer what the host (or a
// test) installs with setMediaObjects.
// The folder source lists the files below its roots (the user default
// WDFolderSourceRootsDefaultsKey, else the XDG pictures, music and videos
// folders), one object per file whose kind its name tells; an object's
// identifier is a stable hash of its resolved path, and mediaObjectForID
// also takes a file path. Each load also sets the root group: titled
// "Folders", holding every object, with one child group per root folder
// (type identifier WDFolderGroupTypeIdentifier, named after the folder, its
// ID and "uuid" the folder's identifier) that holds the media files directly
// in it and has its sub-folders as child groups, in name order.
// Threads: the shared sources are made once and live for the process.
#include "mediabrowser/MediaManager.hpp"

namespace wd {

class LumetraMediaManager final : public MediaManager {
    FND_CLASS(LumetraMediaManager, MediaManager)
public:
    static LumetraMediaManager& sharedMediaManager();
    int sourceType() const override { return WDMediaSourceTypeLumetra; }
    unsigned mediaTypesSupported() const override { return 1u << WDMediaTypeImage; }
};

class PixoraMediaManager final : public MediaManager {
    FND_CLASS(PixoraMediaManager, MediaManager)
public:
    static PixoraMediaManager& sharedMediaManager();
    int sourceType() const override { return WDMediaSourceTypePixora; }
    unsigned mediaTypesSupported() const override
    {
        return (1u << WDMediaTypeImage) | (1u << WDMediaTypeMovie);
    }
};

class MelodonMediaManager final : public MediaManager {
    FND_CLASS(MelodonMediaManager, MediaManager)
public:
    static MelodonMediaManager& sharedMediaManager();
    int sourceType() const override { return WDMediaSourceTypeMelodon; }
    unsigned mediaTypesSupported() const override
    {
        return (1u << WDMediaTypeAudio) | (1u << WDMediaTypeMovie);
    }
};

class ReelmontMediaManager final : public MediaManager {
    FND_CLASS(ReelmontMediaManager, MediaManager)
public:
    static ReelmontMediaManager& sharedMediaManager();
    int sourceType() const override { return WDMediaSourceTypeReelmont; }
    unsigned mediaTypesSupported() const override { return 1u << WDMediaTypeMovie; }
};

class FolderMediaManager final : public MediaManager {
    FND_CLASS(FolderMediaManager, MediaManager)
public:
    static FolderMediaManager& sharedMediaManager();
    int sourceType() const override { return WDMediaSourceTypeFolder; }
    unsigned mediaTypesSupported() const override
    {
        return (1u << WDMediaTypeAudio) | (1u << WDMediaTypeImage) | (1u << WDMediaTypeMovie);
    }
    fnd::String rootMediaGroupTitle() const override { return fnd::String("Folders"); }
    /// The roots read by the next loadData.
    std::vector<fnd::String> rootFolders() const;
    /// By identifier, else by path: a loaded object whose resolved path is
    /// the path's, else a new object for an existing media file below a root.
    fnd::Ref<MediaObject> mediaObjectForID(const fnd::String& identifier) const override;

    /// The stable identifier of a file path.
    static fnd::String identifierForPath(const fnd::String& path);
    /// The kind a file name's extension tells (WDMediaTypeNone for others).
    static int mediaTypeForFileName(const fnd::String& name);

private:
    std::optional<std::vector<fnd::Ref<MediaObject>>> readLibrary() override;
    fnd::Ref<MediaObject> objectForFile(const fnd::String& path) const;
    static fnd::Ref<MediaGroup> folderGroup(const fnd::String& folder);
};

/// The shared source of a source type; null for other numbers.
MediaManager* sharedMediaManagerForSourceType(int sourceType);

} // namespace wd
