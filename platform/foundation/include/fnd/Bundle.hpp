#pragma once
// Bundle (NSBundle): a folder of code and resources laid out as
//   Name.ext/Contents/Info.plist
//   Name.ext/Contents/Resources/            (with <lang>.lproj/ folders)
//   Name.ext/Contents/Linux/<CFBundleExecutable>.so
//   Name.ext/Contents/PlugIns/
// Bundles are made once per canonical path and live for the process; code is
// never unloaded. load() opens the module with dlopen (RTLD_NOW) while the
// class registry records this bundle as the loading owner, so the classes
// the module's static initialisers register belong to it. A module, or any
// folder from it up to the bundle's own folder, that is writable by group or
// others or owned by someone other than the user or root is refused.
// Resources: pathForResource looks in Contents/Resources, then in the
// preferred localisation folders (the user's languages, as
// Locale::preferredLanguages() finds them), then "en.lproj" and "Base.lproj". Names with a ".." component are refused.
// Ownership: bundleWith... answer Refs to the shared objects.
// Threads: thread-safe; lookups and caches take the bundle's lock, loading
// takes one process-wide lock.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fnd {

class ClassInfo;
class Error;

class Bundle final : public Object {
    FND_CLASS(Bundle, Object)
    /// The bundle at a folder (one object per canonical path); null when the
    /// path is not an existing folder.
    static Ref<Bundle> bundleWithPath(const String& path);
    /// FND_MAIN_BUNDLE when set, else the bundle whose Contents/Linux folder
    /// holds the executable, else the executable's folder.
    static Ref<Bundle> mainBundle();
    /// Among the bundles made so far (the main bundle included); null when none.
    static Ref<Bundle> bundleWithIdentifier(const String& identifier);
    /// The bundle that was loading when the class registered; the main bundle
    /// for classes of the program and its libraries.
    static Ref<Bundle> bundleForClass(const ClassInfo& cls);

    /// The canonical folder.
    const String& bundlePath() const noexcept { return path_; }
    /// Contents/Info.plist (empty when missing or unreadable); immutable.
    Ref<Dictionary> infoDictionary() const;
    Value objectForInfoDictionaryKey(const String& key) const;
    /// "CFBundleIdentifier", "" when none.
    String bundleIdentifier() const;
    /// The module (Contents/Linux/<CFBundleExecutable>.so), or the program
    /// itself for the main bundle; "" when there is none.
    String executablePath() const;
    String resourcePath() const;
    String builtInPlugInsPath() const;

    /// Loads the module once. False with an error ("NSCocoaErrorDomain": 4 no
    /// module, 3584 refused by its permissions, 3587 dlopen failed) otherwise.
    bool load(Ref<Error>* outError = nullptr);
    bool isLoaded() const;
    /// "NSPrincipalClass" when the registry knows it, else the first class
    /// the module registered; loads the module first. Null when none.
    const ClassInfo* principalClass();

    /// The path of the resource, "" when not found. An empty type means the
    /// name is the whole file name; `subdirectory` is below Resources.
    String pathForResource(const String& name, const String& type, const String& subdirectory = String()) const;
    /// The localised text for the key from "<table>.strings" ("Localizable"
    /// when the table is empty), old-style text in UTF-8 or UTF-16. A missing
    /// key gives `value`, or the key when `value` is empty.
    String localizedStringForKey(const String& key, const String& value, const String& table) const;

    /// The names of the bundle's "<lang>.lproj" folders, sorted.
    Ref<Array> localizations() const;
    /// The bundle's localisations in the user's order of preference, then
    /// "CFBundleDevelopmentRegion"; at least one entry when it has any.
    Ref<Array> preferredLocalizations() const;
    /// The user's languages: Locale::preferredLanguages() without its final
    /// "en" default (the defaults' "PreferredLanguages", else LANGUAGE, else
    /// the first of LC_ALL, LC_MESSAGES, LANG; "fr_FR" then "fr"; "C" and
    /// "POSIX" skipped), so empty when none is named.
    static std::vector<String> preferredLanguages();

    String description() const override;

private:
    explicit Bundle(String canonicalPath, bool isMain);
    // The folders searched for resources, in order.
    std::vector<std::string> resourceFolders() const;
    bool checkModuleSafety(const std::string& module, Ref<Error>* outError) const;

    String path_;
    std::atomic<bool> isMain_;
    mutable std::mutex mutex_;
    mutable Ref<Dictionary> info_;
    mutable std::map<std::string, Ref<Dictionary>> tables_;
    void* handle_ = nullptr;
};

} // namespace fnd
