// The plug-in loader: the folder and bundle checks, the Info.plist check
// before any code, the principal class's registration, and the registry.

#include "TavoloExporter/Source/Exporter/plugins/TELoader.hpp"

#include "TavoloExporter/Source/Exporter/TEExporterBundle.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kPluginExtension = "tavoloPlugin";
constexpr const char* kPluginFlagKey = "TavoloExporterPlugin";

// Resolves links and relative parts, so that later checks look at the real file. An empty result
// means that the path does not exist or cannot be resolved.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Owned by the user or root and writable by no one else.
bool ownedSafely(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return (info.st_uid == ::getuid() || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Looks at the text after the last dot and ignores case: "A.TAVOLOPLUGIN" passes,
// "A.tavoloPlugin.bak" does not.
bool hasPluginExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot != std::string::npos && ::strcasecmp(name.c_str() + dot + 1, kPluginExtension) == 0;
}

} // namespace

FND_DEFINE_CLASS(TELoader)

fnd::Ref<TELoader> TELoader::create()
{
    return fnd::Ref<TELoader>::adopt(new TELoader());
}

TELoader::~TELoader() = default;

// A missing folder is no error here and is passed over without the log line `loadPluginsInFolder`
// would write.
void TELoader::loadBuiltInPlugins()
{
    const auto bundle = TEExporterBundle();
    const fnd::String folder = bundle ? bundle->builtInPlugInsPath() : fnd::String();
    struct stat info {};
    if (folder.isEmpty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    loadPluginsInFolder(folder);
}

// Checks the folder itself, then loads its matching entries one by one; an entry that fails does
// not stop the others.
void TELoader::loadPluginsInFolder(const fnd::String& folder)
{
    const std::string root = canonical(folder.str());
    if (root.empty()) {
        fnd::log("plugin folder %@ cannot be read", folder);
        return;
    }
    if (!ownedSafely(root)) {
        fnd::log("plugin folder %@ may be written by others; its plugins are not loaded", folder);
        return;
    }
    // The pointer closes the directory on whichever path the function leaves.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && hasPluginExtension(name))
            names.push_back(name);
    }
    // `readdir` gives no fixed order. Sorting makes the load order repeatable, which matters
    // because the first plug-in to register an identifier keeps it.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = root + "/" + name;
        // A link that leads out of the folder is not followed.
        const std::string resolved = canonical(path);
        // Both sides are resolved paths, so comparing the strings is enough. An entry linking to
        // /other/A.tavoloPlugin has the parent /other and is skipped, while a link to a neighbour
        // in the same folder passes.
        if (resolved.empty() || fnd::path::deletingLastPathComponent(fnd::String(resolved)).str() != root) {
            fnd::log("plugin at path %@ lies outside its folder; not loaded", fnd::String(path));
            continue;
        }
        loadBundle(fnd::String(resolved), true);
    }
}

// Takes one path named by the caller, without the extension test; passing false makes `loadBundle`
// check the parent folder as well.
void TELoader::loadPluginAtPath(const fnd::String& path)
{
    if (path.isEmpty()) {
        fnd::log("invalid plugin path");
        return;
    }
    loadBundle(path, false);
}

// The order matters: the Info.plist flag and the ownership are checked before `load`, since
// loading a bundle can already run its code. Only then can the principal class be asked for its
// registration function. True means that this function was called, not that it registered
// anything.
bool TELoader::loadBundle(const fnd::String& path, bool trustedFolder)
{
    const std::string resolved = canonical(path.str());
    const auto bundle = resolved.empty() ? nullptr : fnd::Bundle::bundleWithPath(fnd::String(resolved));
    if (!bundle) {
        fnd::log("could not load plugin at path %@", path);
        return false;
    }
    const auto info = bundle->infoDictionary();
    const fnd::Value flag = info ? info->objectForKey(fnd::Value(kPluginFlagKey)) : fnd::Value();
    // The value has to be a real boolean; a string such as "YES" is refused.
    if (!(flag.isBool() && flag.boolValue())) {
        fnd::log("plugin at path %@ is not a real Tavolo Exporter plugin", path);
        return false;
    }
    const std::string folder = fnd::path::deletingLastPathComponent(fnd::String(resolved)).str();
    // Whoever can write to the parent folder could swap the whole bundle, so the folder counts
    // too. For `trustedFolder` that check was already made by `loadPluginsInFolder` on the same
    // folder.
    if (!ownedSafely(resolved) || (!trustedFolder && !ownedSafely(folder))) {
        fnd::log("plugin at path %@ may be written by others; not loaded", path);
        return false;
    }
    fnd::Ref<fnd::Error> error;
    if (!bundle->load(&error)) {
        fnd::log("plugin at path %@ could not load (error %@)", path, error ? error->description() : fnd::String());
        return false;
    }
    fnd::log("loaded exporter plugin at path %@", path);
    const fnd::ClassInfo* principal = bundle->principalClass();
    using Register = void(TELoader&);
    const auto* registration = principal && principal->conformsTo(kTEPluginRegistrationProtocol)
        ? principal->namedFactory<Register>(kTERegisterPluginsSelector)
        : nullptr;
    // Two things can be absent: the factory entry itself, or a function inside it.
    if (!registration || !*registration) {
        fnd::log("plugin at path %@ does not conform to TEPluginRegistration protocol", path);
        return false;
    }
    (*registration)(*this);
    return true;
}

// Called back by plug-ins during `loadBundle`. The class pointer is stored as it is, so the class
// information must stay valid for as long as instances may be requested.
void TELoader::registerExporterClass(const fnd::ClassInfo* cls, const fnd::String& identifier)
{
    if (!cls) {
        fnd::log("cannot register nil class for identifier %@", identifier);
        return;
    }
    if (cls != &TEPlugin::staticClass() && !cls->isSubclassOf(TEPlugin::staticClass())) {
        fnd::log("class %@ does not inherit from TEPlugin", fnd::String(cls->name()));
        return;
    }
    // The first registration wins; a later one under the same identifier is logged and ignored.
    if (mExporters.count(identifier.str())) {
        fnd::log("plugin %@ is already registered", identifier);
        return;
    }
    mExporters.emplace(identifier.str(), cls);
    mHasExporters = true;
}

// Returns null rather than an empty array until a class is registered, so callers have to test for
// it.
fnd::Ref<fnd::Array> TELoader::exporterIdentifiers() const
{
    if (!mHasExporters)
        return nullptr;
    auto identifiers = fnd::Array::createMutable();
    for (const auto& [identifier, cls] : mExporters)
        identifiers->addObject(fnd::Value(identifier));
    return identifiers;
}

// Makes a new instance on each call. Null means that the identifier is unknown or that the class
// yielded no TEPlugin.
fnd::Ref<TEPlugin> TELoader::exporterWithIdentifier(const fnd::String& identifier) const
{
    const auto it = mExporters.find(identifier.str());
    if (it == mExporters.end())
        return nullptr;
    auto plugin = fnd::dynamicRefCast<TEPlugin>(it->second->createInstance());
    if (plugin)
        plugin->initWithIdentifier(identifier);
    return plugin;
}
