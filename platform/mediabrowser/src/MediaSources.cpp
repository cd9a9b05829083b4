/*
 * Provides the shared media sources and implements the one that reads plain folders. Its
 * readLibrary walks each root folder, makes a media object for each file with a known extension,
 * and builds a tree of groups that mirrors the folders beside one flat list. Identifiers are
 * hashes of resolved paths, so they stay the same across reloads. mediaObjectForID accepts such an
 * identifier or an absolute path, and can make an object for a file that the last load did not
 * list.
 */
#include "mediabrowser/MediaSources.hpp"

#include "UserFolders.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/DirectoryEnumerator.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Path.hpp"
#include "fnd/UserDefaults.hpp"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace wd {

FND_DEFINE_CLASS(LumetraMediaManager)
FND_DEFINE_CLASS(PixoraMediaManager)
FND_DEFINE_CLASS(MelodonMediaManager)
FND_DEFINE_CLASS(ReelmontMediaManager)
FND_DEFINE_CLASS(FolderMediaManager)

namespace {

template <class Manager> Manager& sharedInstance()
{
    // Made once, never destroyed: sources outlive every object that holds them.
    static std::once_flag once;
    // The template gives each Manager type its own flag and pointer. call_once makes threads that
    // arrive during the first call wait until the instance is complete.
    static Manager* shared = nullptr;
    std::call_once(once, [] { shared = new Manager(); });
    return *shared;
}

struct ExtensionKind {
    std::string_view extension;
    int mediaType;
};

// Extensions must be lower case and without the dot, because mediaTypeForFileName lowers the
// file's extension before comparing. Change the array size with the entries: too many do not
// compile, and too few leave blank entries at the end.
constexpr std::array<ExtensionKind, 26> kFolderExtensions = { {
    { "jpg", WDMediaTypeImage },
    { "jpeg", WDMediaTypeImage },
    { "png", WDMediaTypeImage },
    { "tif", WDMediaTypeImage },
    { "tiff", WDMediaTypeImage },
    { "gif", WDMediaTypeImage },
    { "bmp", WDMediaTypeImage },
    { "dng", WDMediaTypeImage },
    { "mov", WDMediaTypeMovie },
    { "qt", WDMediaTypeMovie },
    { "mp4", WDMediaTypeMovie },
    { "m4v", WDMediaTypeMovie },
    { "avi", WDMediaTypeMovie },
    { "mpg", WDMediaTypeMovie },
    { "mpeg", WDMediaTypeMovie },
    { "dv", WDMediaTypeMovie },
    { "3gp", WDMediaTypeMovie },
    { "mp3", WDMediaTypeAudio },
    { "m4a", WDMediaTypeAudio },
    { "aac", WDMediaTypeAudio },
    { "aif", WDMediaTypeAudio },
    { "aiff", WDMediaTypeAudio },
    { "aifc", WDMediaTypeAudio },
    { "wav", WDMediaTypeAudio },
    { "flac", WDMediaTypeAudio },
    { "ogg", WDMediaTypeAudio },
} };

} // namespace

LumetraMediaManager& LumetraMediaManager::sharedMediaManager()
{
    return sharedInstance<LumetraMediaManager>();
}
PixoraMediaManager& PixoraMediaManager::sharedMediaManager()
{
    return sharedInstance<PixoraMediaManager>();
}
MelodonMediaManager& MelodonMediaManager::sharedMediaManager()
{
    return sharedInstance<MelodonMediaManager>();
}
ReelmontMediaManager& ReelmontMediaManager::sharedMediaManager()
{
    return sharedInstance<ReelmontMediaManager>();
}
FolderMediaManager& FolderMediaManager::sharedMediaManager()
{
    return sharedInstance<FolderMediaManager>();
}

// The returned pointer refers to a shared instance that is never destroyed, so the caller must not
// delete it. An unknown type gives null.
MediaManager* sharedMediaManagerForSourceType(int sourceType)
{
    switch (sourceType) {
    case WDMediaSourceTypeLumetra:
        return &LumetraMediaManager::sharedMediaManager();
    case WDMediaSourceTypePixora:
        return &PixoraMediaManager::sharedMediaManager();
    case WDMediaSourceTypeMelodon:
        return &MelodonMediaManager::sharedMediaManager();
    case WDMediaSourceTypeReelmont:
        return &ReelmontMediaManager::sharedMediaManager();
    case WDMediaSourceTypeFolder:
        return &FolderMediaManager::sharedMediaManager();
    default:
        return nullptr;
    }
}

std::vector<fnd::String> FolderMediaManager::rootFolders() const
{
    std::vector<fnd::String> roots;
    // A configured list replaces the three user folders; it is not added to them.
    if (auto configured = fnd::UserDefaults::standard().stringArrayForKey(
            fnd::String(WDFolderSourceRootsDefaultsKey))) {
        for (const fnd::Value& value : *configured)
            roots.push_back(fnd::path::standardize(value.asString()));
        return roots;
    }
    roots.push_back(detail::userFolder("PICTURES", "Pictures"));
    roots.push_back(detail::userFolder("MUSIC", "Music"));
    roots.push_back(detail::userFolder("VIDEOS", "Videos"));
    return roots;
}

fnd::String FolderMediaManager::identifierForPath(const fnd::String& path)
{
    // FNV-1a over the resolved path's bytes: the same file gets the same
    // identifier in every process.
    uint64_t hash = 14695981039346656037ull;
    // Links are resolved first, so a file and a link to it share one identifier. Moving or
    // renaming the file changes it.
    const fnd::String resolved = fnd::path::resolvingSymlinks(path);
    for (unsigned char byte : resolved.utf8()) {
        // XOR before multiply is the FNV-1a order; swapping the two would change every identifier.
        // The product is meant to wrap at 64 bits, and the unsigned byte keeps values above 127
        // from being sign-extended.
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    char text[24];
    // Zero-padded to 16 hex digits, so identifiers have one length; with the ending null they need
    // 17 of the 24 bytes.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return fnd::String(text);
}

int FolderMediaManager::mediaTypeForFileName(const fnd::String& name)
{
    // The name alone decides and the file is not opened: "Clip.MOV" gives "mov" and so a movie.
    const fnd::String extension = fnd::path::pathExtension(name).lowercaseString();
    for (const ExtensionKind& kind : kFolderExtensions) {
        if (extension == kind.extension)
            return kind.mediaType;
    }
    return WDMediaTypeNone;
}

// Null means that the extension is not a known media type. The object keeps the path as given,
// though its identifier comes from the resolved path.
fnd::Ref<MediaObject> FolderMediaManager::objectForFile(const fnd::String& path) const
{
    const int type = mediaTypeForFileName(path);
    if (type == WDMediaTypeNone)
        return nullptr;
    auto object = MediaObject::create(type, fnd::path::lastPathComponent(path));
    object->setPath(path);
    object->setID(identifierForPath(path));
    object->setMediaSourceType(WDMediaSourceTypeFolder);
    return object;
}

fnd::Ref<MediaGroup> FolderMediaManager::folderGroup(const fnd::String& folder)
{
    auto group = MediaGroup::create(fnd::String(WDFolderGroupTypeIdentifier));
    const fnd::String identifier = identifierForPath(folder);
    group->setID(identifier);
    group->setName(fnd::path::lastPathComponent(folder));
    // The UUID attribute repeats the path-based identifier, so it too is the same after a reload.
    group->setAttribute(fnd::Value(identifier), WDMediaGroupUUIDKey);
    return group;
}

// Always returns a list: if no root can be read it is empty, and loadData then clears the old
// objects. The root group is set on the way.
std::optional<std::vector<fnd::Ref<MediaObject>>> FolderMediaManager::readLibrary()
{
    // One group per folder (a root or a folder below it), holding the media
    // files directly in it, its sub-folders as child groups.
    struct Folder {
        // The lists collect here during the walk and move into the group once it is over.
        fnd::Ref<MediaGroup> group;
        std::vector<fnd::Ref<MediaObject>> objects;
        std::vector<fnd::Ref<MediaGroup>> children;
    };
    std::vector<fnd::Ref<MediaObject>> objects;
    std::vector<fnd::Ref<MediaGroup>> rootGroups;
    fnd::FileManager& files = fnd::FileManager::defaultManager();
    for (const fnd::String& root : rootFolders()) {
        // A root that cannot be enumerated, such as a missing folder, is skipped and the others
        // still load.
        auto enumerator = files.enumeratorAtPath(root);
        if (!enumerator)
            continue;
        std::map<fnd::String, Folder> folders; // by path relative to the root ("" is the root)
        folders[fnd::String()].group = folderGroup(root);
        std::vector<fnd::String> order { fnd::String() };
        for (fnd::Value entry = enumerator->nextObject(); entry.hasValue();
             entry = enumerator->nextObject()) {
            const fnd::String relative = entry.asString();
            // Names that begin with a dot are hidden. Skipping the descendants keeps the content
            // of a hidden folder out as well, since its files may have ordinary names.
            if (fnd::path::lastPathComponent(relative).hasPrefix(".")) {
                enumerator->skipDescendants();
                continue;
            }
            const fnd::String path = fnd::path::appendingPathComponent(root, relative);
            // For "Trip/Day1/a.jpg" this is "Trip/Day1"; for "a.jpg" it is the root's own entry.
            const fnd::String parent = fnd::path::deletingLastPathComponent(relative);
            // The walk is pre-order, so a folder's parent is known before it.
            auto inside = folders.find(parent);
            struct stat info { };
            // lstat reports a link as a link, so a linked folder does not pass the S_ISDIR test
            // and is not added as a group. This also keeps link loops out of the tree.
            if (::lstat(path.c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                if (inside == folders.end())
                    continue;
                // Inserting into a std::map leaves its iterators valid, so inside can still be
                // used below. A hash map would not promise that.
                Folder& folder = folders[relative];
                folder.group = folderGroup(path);
                inside->second.children.push_back(folder.group);
                order.push_back(relative);
                continue;
            }
            // A link to a folder is neither entered nor listed; a link to a file is.
            bool isDirectory = false;
            if (!files.fileExistsAtPath(path, &isDirectory) || isDirectory)
                continue;
            if (auto object = objectForFile(path)) {
                // The folder's list and the flat list share the same object.
                if (inside != folders.end())
                    inside->second.objects.push_back(object);
                objects.push_back(std::move(object));
            }
        }
        // Done after the walk, because a folder's lists may grow until then. The parents already
        // hold these same groups, so what is set here shows through them.
        for (const fnd::String& relative : order) {
            Folder& folder = folders[relative];
            folder.group->setMediaObjects(std::move(folder.objects));
            folder.group->setChildGroups(std::move(folder.children));
        }
        rootGroups.push_back(folders[fnd::String()].group);
    }
    // The top group lists the files of all roots together and has one child group for each root
    // that could be read.
    auto top = MediaGroup::create(fnd::String(WDFolderRootGroupTypeIdentifier));
    top->setID(fnd::String(WDFolderRootGroupTypeIdentifier));
    top->setName(rootMediaGroupTitle());
    top->setMediaObjects(objects);
    top->setChildGroups(std::move(rootGroups));
    setRootMediaGroup(std::move(top));
    return objects;
}

// Tries three steps: the identifier among the loaded objects, an absolute path among them, and
// last a new object for a file inside a root. That object is returned but not added to the list.
fnd::Ref<MediaObject> FolderMediaManager::mediaObjectForID(const fnd::String& identifier) const
{
    if (identifier.isEmpty())
        return nullptr;
    if (auto byID = MediaManager::mediaObjectForID(identifier))
        return byID;
    if (!fnd::path::isAbsolutePath(identifier))
        return nullptr;
    // Both sides are compared with links resolved, so a file is found through a link or through
    // its real path.
    const fnd::String resolved = fnd::path::resolvingSymlinks(identifier);
    for (const auto& object : mediaObjects()) {
        if (object->aliasResolvedPath() == resolved)
            return object;
    }
    bool isDirectory = false;
    if (!fnd::FileManager::defaultManager().fileExistsAtPath(resolved, &isDirectory) || isDirectory)
        return nullptr;
    for (const fnd::String& root : rootFolders()) {
        // The root is resolved too; otherwise a root that is itself a link would not match the
        // resolved file path. Files outside the roots give null.
        if (fnd::path::isWithin(fnd::path::resolvingSymlinks(root), resolved))
            return objectForFile(identifier);
    }
    return nullptr;
}

} // namespace wd
