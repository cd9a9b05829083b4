// Bundle: the bundle registry, the Info.plist keys, module loading and the
// resource and strings-table lookups (see fnd/Bundle.hpp).

#include "fnd/Bundle.hpp"

#include "../locale/LocaleInternal.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// Each folder is represented by one Bundle, found through a process-wide registry keyed by
// canonical path, and what it contains is read from disk only when asked for. Identifier,
// executable and principal class all come from infoDictionary(), which caches the parsed keys.
// load() finds the module through executablePath(), has checkModuleSafety() examine it, then opens
// it with dlopen while the class registry knows which bundle is loading, so that bundleForClass()
// can match owners later. Three locks divide the state: one for the registry, one for loading, and
// one in each bundle for its cached keys and strings tables.
FND_DEFINE_CLASS_NAMED(fnd::Bundle, "NSBundle", nullptr)

namespace fnd {

namespace {

// Error codes of NSCocoaErrorDomain used by load().
constexpr int64_t kNoSuchFileError = 4;
constexpr int64_t kExecutableNotLoadableError = 3584;
constexpr int64_t kExecutableLoadError = 3587;

// Keyed by canonical path, so two spellings of one folder, such as a symbolic link and its target,
// share an entry. The map holds one reference to each bundle, and callers receive an extra one.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Bundle*> byPath; // retained for the process
};

Registry& registry()
{
    static Registry* shared = new Registry; // never destroyed: bundles outlive static destructors
    return *shared;
}

// The lock is recursive because dlopen runs the module's static initialisers on the calling
// thread, and those may call isLoaded() or load another bundle before the outer load() returns.
std::recursive_mutex& loadMutex()
{
    static std::recursive_mutex* shared = new std::recursive_mutex;
    return *shared;
}

// Resolves symbolic links and dot components. An empty result means failure, for instance because
// the path does not exist.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return {};
    return resolved;
}

std::string executableFile()
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink does not terminate the buffer, so the string is built from the returned length.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives
// ".".
std::string parentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A ".." component, or an absolute name, could lead out of the bundle.
bool escapes(std::string_view part)
{
    if (!part.empty() && part.front() == '/')
        return true;
    size_t start = 0;
    // Whole components are compared, so "a/..b" passes while "a/../b" is caught. The scan ends
    // once start moves past the size, which also covers an empty string.
    while (start <= part.size()) {
        size_t end = part.find('/', start);
        if (end == std::string_view::npos)
            end = part.size();
        if (part.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

Ref<Error> bundleError(int64_t code, const std::string& path, const std::string& message)
{
    Ref<Dictionary> info = Dictionary::create({
        { Value(NSLocalizedDescriptionKey), Value("\"" + path + "\": " + message) },
        { Value(NSFilePathErrorKey), Value(path) },
    });
    return Error::create(String(NSCocoaErrorDomain), code, info);
}

} // namespace

Bundle::Bundle(String canonicalPath, bool isMain) : path_(std::move(canonicalPath)), isMain_(isMain) { }

Ref<Bundle> Bundle::bundleWithPath(const String& path)
{
    // The tilde is expanded first because realpath treats it as an ordinary character. A path that
    // is missing or is not a folder gives null and registers nothing.
    std::string real = canonical(path::expandTilde(path).str());
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.byPath.find(real);
    if (found != r.byPath.end())
        return Ref<Bundle>::retain(found->second);
    auto* bundle = new Bundle(String(real), false); // the registry keeps this first reference
    r.byPath.emplace(real, bundle);
    return Ref<Bundle>::retain(bundle);
}

Ref<Bundle> Bundle::mainBundle()
{
    // Runs once, on the first call, so a later change of FND_MAIN_BUNDLE has no effect. A
    // configured folder that cannot be resolved becomes "/", without trying the executable's own
    // folder.
    static Bundle* main = [] () -> Bundle* {
        std::string folder;
        if (const char* configured = std::getenv("FND_MAIN_BUNDLE"); configured && *configured) {
            folder = canonical(configured);
        } else {
            folder = parentOf(executableFile());
            constexpr std::string_view kCodeFolder = "/Contents/Linux";
            // An executable in "/opt/App/Contents/Linux" makes "/opt/App" the bundle; in any other
            // layout its own folder is the bundle. The strict comparison keeps the name from being
            // cut down to nothing.
            if (folder.size() > kCodeFolder.size() && folder.ends_with(kCodeFolder))
                folder.resize(folder.size() - kCodeFolder.size());
            folder = canonical(folder);
        }
        if (folder.empty())
            folder = "/";
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto found = r.byPath.find(folder);
        if (found != r.byPath.end()) {
            // The folder may already have been opened through bundleWithPath(). That object is
            // promoted rather than replaced, so pointers handed out earlier stay valid and equal.
            found->second->isMain_ = true;
            return found->second;
        }
        auto* bundle = new Bundle(String(folder), true);
        r.byPath.emplace(folder, bundle);
        return bundle;
    }();
    return Ref<Bundle>::retain(main);
}

Ref<Bundle> Bundle::bundleWithIdentifier(const String& identifier)
{
    // Called before the registry lock is taken, since mainBundle() may take that same
    // non-recursive mutex. It also ensures the main bundle is among those searched.
    Ref<Bundle> main = mainBundle();
    std::vector<Ref<Bundle>> all;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [path, bundle] : r.byPath)
            all.push_back(Ref<Bundle>::retain(bundle));
    }
    // Searches a retained snapshot with the registry unlocked, because bundleIdentifier() may read
    // a file. When two bundles share an identifier, the one whose path sorts first wins.
    for (const Ref<Bundle>& bundle : all)
        if (!identifier.isEmpty() && bundle->bundleIdentifier() == identifier)
            return bundle;
    return nullptr;
}

Ref<Bundle> Bundle::bundleForClass(const ClassInfo& cls)
{
    if (const void* owner = cls.owner()) {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // The owner is only compared as an address against registered bundles, never dereferenced.
        // A class without a known owner belongs to the main bundle.
        for (const auto& [path, bundle] : r.byPath)
            if (bundle == owner)
                return Ref<Bundle>::retain(bundle);
    }
    return mainBundle();
}

Ref<Dictionary> Bundle::infoDictionary() const
{
    std::lock_guard lock(mutex_);
    if (!info_) {
        Value info = plist::readFile(path::appendingPathComponent(path_, "Contents/Info.plist"));
        info_ = info.asDictionary();
        // A missing or unreadable file is cached as an empty dictionary, so callers can use the
        // result without a null check and the file is not read again.
        if (!info_)
            info_ = Dictionary::create();
    }
    return info_;
}

Value Bundle::objectForInfoDictionaryKey(const String& key) const { return infoDictionary()->objectForKey(Value(key)); }

String Bundle::bundleIdentifier() const
{
    Value identifier = objectForInfoDictionaryKey("CFBundleIdentifier");
    return identifier.isString() ? identifier.asString() : String();
}

String Bundle::executablePath() const
{
    if (isMain_)
        return String(executableFile());
    // With "Demo" as CFBundleExecutable, a bundle at "/opt/D" yields
    // "/opt/D/Contents/Linux/Demo.so". A name that could leave the folder, or a file that does not
    // exist, gives an empty string.
    Value name = objectForInfoDictionaryKey("CFBundleExecutable");
    if (!name.isString() || name.asString().isEmpty() || escapes(name.asString().utf8()))
        return String();
    std::string module = path_.str() + "/Contents/Linux/" + name.asString().str() + ".so";
    return exists(module) ? String(module) : String();
}

String Bundle::resourcePath() const { return path::appendingPathComponent(path_, "Contents/Resources"); }
String Bundle::builtInPlugInsPath() const { return path::appendingPathComponent(path_, "Contents/PlugIns"); }

bool Bundle::isLoaded() const
{
    std::lock_guard lock(loadMutex());
    return isMain_ || handle_ != nullptr;
}

bool Bundle::checkModuleSafety(const std::string& module, Ref<Error>* outError) const
{
    std::string real = canonical(module);
    if (real.empty())
        return Error::fill(outError, bundleError(kNoSuchFileError, module, "the module cannot be found"));
    uid_t user = ::geteuid();
    // Gives null when the path passes, otherwise the phrase that ends the error message. The rules
    // are: no write permission for group or others, and ownership by the effective user or root;
    // the module must also be a regular file.
    auto unsafe = [&](const std::string& path, bool folder) -> const char* {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return "cannot be examined";
        if (!folder && !S_ISREG(st.st_mode))
            return "is not a regular file";
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return "is writable by group or others";
        if (st.st_uid != user && st.st_uid != 0)
            return "belongs to another user";
        return nullptr;
    };
    if (const char* fault = unsafe(real, false))
        return Error::fill(outError, bundleError(kExecutableNotLoadableError, real, std::string("the module ") + fault));
    // Every folder from the module's up to the bundle's own (or just the
    // module's folder when it lies outside the bundle).
    std::string root = path_.str();
    std::string folder = parentOf(real);
    // The added slash stops "/opt/D2" from counting as inside "/opt/D". For
    // "/opt/D/Contents/Linux/Demo.so" the loop examines Linux, Contents and then D, where it
    // stops.
    bool inside = real.starts_with(root + "/");
    for (;;) {
        if (const char* fault = unsafe(folder, true))
            return Error::fill(outError, bundleError(kExecutableNotLoadableError, folder, std::string("the folder ") + fault));
        if (!inside || folder == root || folder == "/")
            break;
        folder = parentOf(folder);
    }
    return true;
}

bool Bundle::load(Ref<Error>* outError)
{
    std::lock_guard lock(loadMutex());
    if (isMain_ || handle_)
        return true;
    String module = executablePath();
    if (module.isEmpty())
        return Error::fill(outError, bundleError(kNoSuchFileError, path_.str(), "the bundle has no module"));
    if (!checkModuleSafety(module.str(), outError))
        return false;
    ClassRegistry& classes = ClassRegistry::shared();
    const void* previous = classes.loadingBundle();
    // Must precede dlopen, whose static initialisers register the module's classes under this
    // bundle. The previous value is put back afterwards, on success and failure alike, so a nested
    // load does not disturb the outer one.
    classes.setLoadingBundle(this);
    ::dlerror();
    // RTLD_NOW makes an unresolved function symbol fail here rather than at its first call, and
    // RTLD_LOCAL keeps the module's symbols from resolving references in modules loaded later.
    void* handle = ::dlopen(canonical(module.str()).c_str(), RTLD_NOW | RTLD_LOCAL);
    classes.setLoadingBundle(previous);
    if (!handle) {
        const char* reason = ::dlerror();
        return Error::fill(outError, bundleError(kExecutableLoadError, module.str(), reason ? reason : "dlopen failed"));
    }
    handle_ = handle; // never closed: classes of the module stay registered
    return true;
}

const ClassInfo* Bundle::principalClass()
{
    if (!load())
        return nullptr;
    ClassRegistry& classes = ClassRegistry::shared();
    Value name = objectForInfoDictionaryKey("NSPrincipalClass");
    if (name.isString())
        if (const ClassInfo* cls = classes.classNamed(name.asString().utf8()))
            return cls;
    // Reached when the key is absent or names an unknown class: the first class registered by this
    // bundle stands in, or null if it registered none.
    std::vector<const ClassInfo*> own = classes.classesRegisteredBy(this);
    return own.empty() ? nullptr : own.front();
}

// Gives the search order, without duplicates. For the languages fr and en it is the base folder,
// fr.lproj, en.lproj and Base.lproj, so an unlocalised file hides localised ones of the same name.
std::vector<std::string> Bundle::resourceFolders() const
{
    std::string base = resourcePath().str();
    std::vector<std::string> folders { base };
    auto add = [&](const std::string& language) {
        std::string folder = base + "/" + language + ".lproj";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    for (const String& language : preferredLanguages())
        if (!escapes(language.utf8()) && language.utf8().find('/') == std::string_view::npos)
            add(language.str());
    add("en");
    add("Base");
    return folders;
}

String Bundle::pathForResource(const String& name, const String& type, const String& subdirectory) const
{
    std::string file = name.str();
    std::string extension = type.str();
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    if (!extension.empty())
        file += "." + extension;
    // Checked after name and type are joined, because the join can form a parent reference: an
    // empty name with type ".." loses one dot and becomes "..".
    if (file.empty() || escapes(file) || escapes(subdirectory.utf8()))
        return String();
    for (const std::string& folder : resourceFolders()) {
        std::string candidate = folder;
        if (!subdirectory.isEmpty())
            candidate += "/" + subdirectory.str();
        candidate += "/" + file;
        if (exists(candidate))
            return String(candidate);
    }
    return String();
}

String Bundle::localizedStringForKey(const String& key, const String& value, const String& table) const
{
    String tableName = table.isEmpty() ? String("Localizable") : table;
    Ref<Dictionary> strings;
    {
        std::lock_guard lock(mutex_);
        auto found = tables_.find(tableName.str());
        if (found != tables_.end())
            strings = found->second;
    }
    // The file is read without holding the lock. Only the first file found is used, so a key
    // missing from the French table is not looked up in the English one.
    if (!strings) {
        String file = tableName.utf8().find('/') == std::string_view::npos ? pathForResource(tableName, "strings")
                                                                           : String();
        if (!file.isEmpty())
            strings = plist::readFile(file).asDictionary();
        // A missing table, or a name containing a slash, is remembered as empty to avoid searching
        // the disk for each key.
        if (!strings)
            strings = Dictionary::create();
        std::lock_guard lock(mutex_);
        // If two threads read the same table at once, emplace keeps the first entry and the second
        // thread still answers from its own copy.
        tables_.emplace(tableName.str(), strings);
    }
    Value text = strings->objectForKey(Value(key));
    if (text.isString())
        return text.asString();
    return value.isEmpty() ? key : value;
}

Ref<Array> Bundle::localizations() const
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(resourcePath().c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            // The suffix has six characters, so "fr.lproj" gives "fr" and a folder named just
            // ".lproj" is skipped.
            if (name.size() > 6 && name.ends_with(".lproj"))
                names.emplace_back(name.substr(0, name.size() - 6));
        }
        ::closedir(dir);
    }
    // readdir promises no order. Sorting keeps the result stable, which matters to
    // preferredLocalizations(), whose last resort is the first element.
    std::sort(names.begin(), names.end());
    std::vector<Value> values(names.begin(), names.end());
    return Array::create(std::move(values));
}

Ref<Array> Bundle::preferredLocalizations() const
{
    Ref<Array> available = localizations();
    std::vector<Value> chosen;
    // Only an exact name match counts. User languages come first, then the development region,
    // even when a user language already matched; the first available localisation is used only if
    // neither matched.
    auto take = [&](const String& language) {
        Value v(language);
        if (available->containsObject(v) && std::find(chosen.begin(), chosen.end(), v) == chosen.end())
            chosen.push_back(v);
    };
    for (const String& language : preferredLanguages())
        take(language);
    Value region = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
    if (region.isString())
        take(region.asString());
    if (chosen.empty() && !available->isEmpty())
        chosen.push_back(available->objectAtIndex(0));
    return Array::create(std::move(chosen));
}

std::vector<String> Bundle::preferredLanguages()
{
    return detail::userPreferredLanguages();
}

String Bundle::description() const
{
    return String("NSBundle <") + path_ + (isLoaded() ? "> (loaded)" : "> (not yet loaded)");
}

} // namespace fnd
