/*
 * Finds the library folders under Application Support and reads their entries. libraryFolders
 * gives the roots; readBundles and readListFile each walk one root and hand every usable entry to
 * a callback, skipping an entry that fails a check and going on with the next. Identifiers and
 * patch names read from disk must pass isSafeLibraryName before a composition path is built from
 * them. compositionPathInBundle forms such a path inside a bundle, and isPathInsideLibrary tests a
 * complete path against the roots.
 */
#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"

#include "fnd/Array.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

// Each kind names a subfolder, a bundle extension and a description resource. For kEffects,
// readBundles takes Effects/Glow.tvlEffect and reads its EffectDescription.plist.
const TCEffectLibraryBundleKind TCEffectLibrary::kEffects = { "Effects", "tvlEffect", "EffectDescription" };
const TCEffectLibraryBundleKind TCEffectLibrary::kFilters = { "Filters", "tvlFilter", "FilterDescription" };
const TCEffectLibraryBundleKind TCEffectLibrary::kTransitions
    = { "Transitions", "tvlTransition", "TransitionDescription" };
const TCEffectLibraryBundleKind TCEffectLibrary::kFrames = { "Frames", "tvlFrame", "FrameDescription" };
const TCEffectLibraryBundleKind TCEffectLibrary::kStyles = { "Styles", "tvlStyle", "StyleDescription" };

namespace {

fnd::Ref<fnd::Dictionary> readLibraryDictionary(const fnd::String& path)
{
    if (path.isEmpty())
        return nullptr;
    // A file whose top level is not a dictionary gives null, which callers treat as nothing to
    // read.
    return fnd::plist::readFile(path, fnd::plist::Mutability::MutableContainers).asDictionary();
}

} // namespace

std::vector<fnd::String> TCEffectLibrary::libraryFolders()
{
    std::vector<fnd::String> folders;
    // User folders come before local ones, so a caller that walks the result in order meets the
    // user's entries first.
    for (auto domain : { fnd::SearchDomain::User, fnd::SearchDomain::Local }) {
        auto paths = fnd::searchPaths(fnd::SearchDirectory::ApplicationSupport, domain);
        if (!paths)
            continue;
        for (size_t i = 0; i < paths->count(); ++i)
            folders.push_back(fnd::path::appendingPathComponent(
                fnd::path::expandTilde((*paths)[i].asString()), "WendlowSlideshow"));
    }
    return folders;
}

bool TCEffectLibrary::isSafeLibraryName(const fnd::String& name)
{
    auto text = name.utf8();
    // The name must stay one path component. A slash or ".." could lead out of the folder, and a
    // NUL would end the path early in C calls. ".." is refused anywhere, so "a..b" fails too.
    return !text.empty() && text.find('/') == std::string_view::npos && text.find("..") == std::string_view::npos
        && text.find('\0') == std::string_view::npos;
}

bool TCEffectLibrary::isPathInsideLibrary(const fnd::String& path, const std::vector<fnd::String>& folders)
{
    if (!fnd::path::isAbsolutePath(path))
        return false;
    // Path and root are both standardized and resolved, so a link or ".." is judged by where it
    // leads: a link within the library to a file elsewhere is outside.
    auto resolved = fnd::path::resolvingSymlinks(fnd::path::standardize(path));
    for (const auto& folder : folders) {
        auto root = fnd::path::resolvingSymlinks(fnd::path::standardize(folder));
        // The root itself does not count as inside; only what lies beneath it does.
        if (fnd::path::isWithin(root, resolved) && !(resolved == root.utf8()))
            return true;
    }
    return false;
}

fnd::Ref<fnd::Dictionary> TCEffectLibrary::readDictionaryFile(const fnd::String& folder, const fnd::String& fileName)
{
    return readLibraryDictionary(fnd::path::appendingPathComponent(folder, fileName));
}

void TCEffectLibrary::readListFile(const fnd::String& folder, const fnd::String& fileName,
    const fnd::String& compositionFolder,
    const std::function<void(const fnd::String&, const fnd::Ref<fnd::Dictionary>&, const fnd::String&)>& entry)
{
    auto list = readLibraryDictionary(fnd::path::appendingPathComponent(folder, fileName));
    if (!list)
        return;
    auto& files = fnd::FileManager::defaultManager();
    for (const auto& item : *list) {
        if (!item.key.isString())
            continue;
        auto identifier = item.key.asString();
        auto description = item.value.asDictionary();
        if (!description)
            continue;
        if (!isSafeLibraryName(identifier)) {
            fnd::log("Wendlow Slideshow: refused library identifier '%@' in %@\n", identifier,
                fnd::path::appendingPathComponent(folder, fileName));
            continue;
        }
        fnd::String compositionPath;
        // Without a composition folder the entry is reported with an empty path. With
        // "Compositions", identifier "Glow" needs the file Compositions/Glow.qtz under the folder;
        // if it is absent or a directory, the entry is skipped without a log line.
        if (!compositionFolder.isEmpty()) {
            compositionPath = fnd::path::appendingPathComponent(fnd::path::appendingPathComponent(folder, compositionFolder),
                fnd::path::appendingPathExtension(identifier, "qtz"));
            bool isFolder = false;
            if (!files.fileExistsAtPath(compositionPath, &isFolder) || isFolder)
                continue;
        }
        entry(identifier, description, compositionPath);
    }
}

void TCEffectLibrary::readBundles(const fnd::String& folder, const TCEffectLibraryBundleKind& kind,
    const std::function<void(const TCEffectLibraryBundle&)>& bundle)
{
    auto kindFolder = fnd::path::appendingPathComponent(folder, kind.folder);
    auto names = fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(kindFolder);
    if (!names)
        return;
    for (size_t i = 0; i < names->count(); ++i) {
        auto name = (*names)[i].asString();
        if (!(fnd::path::pathExtension(name) == kind.extension))
            continue;
        TCEffectLibraryBundle found;
        found.identifier = fnd::path::deletingPathExtension(name);
        if (!isSafeLibraryName(found.identifier))
            continue;
        found.bundlePath = fnd::path::appendingPathComponent(kindFolder, name);
        auto opened = fnd::Bundle::bundleWithPath(found.bundlePath);
        if (!opened)
            continue;
        found.description = readLibraryDictionary(opened->pathForResource(kind.descriptionResource, "plist"));
        found.localizedDescription = readLibraryDictionary(opened->pathForResource("LocalizedDescription", "plist"));
        // Both property lists are required, so the callback can use either without a null test.
        if (!found.description || !found.localizedDescription)
            continue;
        // The record lives for this turn of the loop only; a callback must copy what it wants to
        // keep.
        bundle(found);
    }
}

bool TCEffectLibrary::compositionPathInBundle(const fnd::String& bundlePath, const fnd::Value& patchName,
    const fnd::String& identifier, fnd::String* path)
{
    *path = fnd::String();
    // True with an empty path means the bundle names no patch, while false means the name was
    // refused. The path is empty in both cases, so callers must look at the result as well.
    // Whether the file exists is not tested here.
    if (patchName.isNil())
        return true;
    auto name = patchName.asString();
    if (!patchName.isString() || !isSafeLibraryName(name)) {
        fnd::log("Wendlow Slideshow: refused patchName '%@' of '%@'\n", patchName.stringValue(), identifier);
        return false;
    }
    *path = fnd::String::format("%@/Contents/Resources/%@", bundlePath, name);
    return true;
}
