// NSApplication(Additions): versioned property lists in the application's
// Application Support folder.

#include "helvick/files/NSApplicationAdditions.hpp"

#include "helvick/files/NSFileManagerCreation.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <mutex>

namespace {

// Stores and loads property lists in a per-application folder, falling back to a bundle resource
// when the stored copy is missing or older than asked for. Reading and writing by file name build
// the folder path first and pass the name through the same check, so both arrive at the same
// target. The bundle in this slot, or the main bundle while it is empty, supplies the folder's
// name and the fallback resources, so setting another can redirect later calls to a different
// folder. The mutex guards the reference alone, not the files.
struct AppSupportBundleSlot {
    std::mutex mutex;
    fnd::Ref<fnd::Bundle> bundle;
};

AppSupportBundleSlot& appSupportBundleSlot()
{
    static AppSupportBundleSlot slot;
    return slot;
}

// The reference is copied out under the lock, so a concurrent setApplicationBundle cannot change
// it halfway through the read.
fnd::Ref<fnd::Bundle> appSupportBundle()
{
    {
        std::lock_guard<std::mutex> lock(appSupportBundleSlot().mutex);
        if (appSupportBundleSlot().bundle)
            return appSupportBundleSlot().bundle;
    }
    return fnd::Bundle::mainBundle();
}

// The target path of a file name, or "" when the name would leave the folder.
fnd::String appSupportTarget(const fnd::String& folder, const fnd::String& fileName)
{
    if (fileName.isEmpty() || fnd::path::isAbsolutePath(fileName) || fileName.utf8().find('\0') != std::string_view::npos)
        return fnd::String();
    // Standardised before the comparison so that ".." is judged by where it leads: "a/../b.plist"
    // stays inside, "../b.plist" does not. A name such as "a/.." that ends at the folder itself is
    // refused too, as it names no file.
    const fnd::String target = fnd::path::standardize(fnd::path::appendingPathComponent(folder, fileName));
    if (!fnd::path::isWithin(fnd::path::standardize(folder), target) || target == fnd::path::standardize(folder))
        return fnd::String();
    return target;
}

} // namespace

namespace NSApplicationAdditions {

fnd::Ref<fnd::Bundle> setApplicationBundle(fnd::Ref<fnd::Bundle> bundle)
{
    std::lock_guard<std::mutex> lock(appSupportBundleSlot().mutex);
    // Moved out before the new value goes in; the old bundle leaves with the return value, so it
    // is not released while the lock is held.
    fnd::Ref<fnd::Bundle> previous = std::move(appSupportBundleSlot().bundle);
    appSupportBundleSlot().bundle = std::move(bundle);
    return previous;
}

fnd::String applicationSupportDirectoryPath()
{
    fnd::String path;
    auto folders = fnd::searchPaths(fnd::SearchDirectory::ApplicationSupport, fnd::SearchDomain::User);
    if (folders && folders->count() > 0 && NSFileManagerCreation::ensureDirectoryExists(folders->objectAtIndex(0).asString()))
        path = folders->objectAtIndex(0).asString() + "/";
    else
        path = fnd::path::expandTilde(fnd::String(kHelvickDefaultApplicationSupportPath)) + "/";
    fnd::Value name;
    if (auto bundle = appSupportBundle())
        name = bundle->objectForInfoDictionaryKey("CFBundleName");
    // The name has to be a single path component: a slash would add levels, and "." or ".." would
    // lead to the shared folder or its parent.
    if (name.isString() && !name.asString().isEmpty() && !name.asString().contains("/") && !(name.asString() == "..")
        && !(name.asString() == "."))
        path = path + name.asString() + "/";
    else
        path = path + fnd::String(kHelvickDefaultApplicationBundleName);
    // The result is not passed on, so a returned path does not prove that the folder exists; write
    // checks the target's folder again.
    NSFileManagerCreation::ensureDirectoryExists(path);
    return path;
}

fnd::Value readFromPath(const fnd::String& path, fnd::plist::Mutability mutability)
{
    if (path.isEmpty())
        return fnd::Value();
    return fnd::plist::readFile(fnd::path::standardize(path), mutability);
}

fnd::Value readFromAppSupport(const fnd::String& fileName, const fnd::String& bundleResource,
    fnd::plist::Mutability mutability, uint64_t minimumVersion)
{
    const fnd::String target = appSupportTarget(applicationSupportDirectoryPath(), fileName);
    const fnd::Value stored = target.isEmpty() ? fnd::Value() : readFromPath(target, mutability);
    uint64_t version = 0;
    fnd::Value list = stored;
    // A list stored without a wrapper counts as version 0 and is returned whole, so it satisfies a
    // minimum of 0 but not of 1. A wrapped one yields its "plist" entry.
    if (auto dictionary = stored.asDictionary()) {
        version = uint64_t(dictionary->objectForKey("version").integerValue());
        const fnd::Value inner = dictionary->objectForKey("plist");
        if (!inner.isNil())
            list = inner;
    }
    // The nil test matters when the minimum is 0, since a missing file also has version 0 here and
    // must go on to the bundle.
    if (version >= minimumVersion && !list.isNil())
        return list;
    if (bundleResource.isEmpty())
        return fnd::Value();
    fnd::String extension = fnd::path::pathExtension(bundleResource);
    if (extension.isEmpty())
        extension = "plist";
    auto bundle = appSupportBundle();
    if (!bundle)
        return fnd::Value();
    // Name and extension are passed separately, so "Defaults" and "Defaults.plist" ask for the
    // same resource.
    const fnd::String resource = bundle->pathForResource(fnd::path::deletingPathExtension(bundleResource), extension);
    if (resource.isEmpty())
        return fnd::Value();
    return readFromPath(resource, mutability);
}

bool write(const fnd::Value& propertyList, const fnd::String& fileName, uint64_t version)
{
    const fnd::String folder = applicationSupportDirectoryPath();
    const fnd::String target = appSupportTarget(folder, fileName);
    if (target.isEmpty()) {
        fnd::log("Error: Can't write %@ outside %@", fileName, folder);
        return false;
    }
    fnd::Value contents = propertyList;
    if (version != 0)
        contents = fnd::Dictionary::create({ { "plist", propertyList }, { "version", fnd::Value(version) } });
    // Serialised only to learn whether the contents can be expressed as a property list, before a
    // subfolder is made for them; writeFile below takes the contents, not these bytes.
    auto data = fnd::plist::write(contents, fnd::plist::Format::XML);
    if (!data)
        return false;
    // The file name may itself contain folders, as in "Sets/a.plist", so this can lie deeper than
    // the application's folder.
    const fnd::String targetFolder = fnd::path::deletingLastPathComponent(target);
    if (!NSFileManagerCreation::ensureDirectoryExists(targetFolder)) {
        fnd::log("Error: Can't create directory %@", targetFolder);
        return false;
    }
    return fnd::plist::writeFile(target, contents, fnd::plist::Format::XML, true);
}

} // namespace NSApplicationAdditions
