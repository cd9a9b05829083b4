// System and localization helpers (see ISSystemHelpers.hpp).

#include "pressmark/additions/ISSystemHelpers.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"

#include "fnd/CalendarDate.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PRESSMARK_DEFAULT_FRAMEWORK_PATH
// Last resort of ISFrameworkBundle, used when neither the environment nor the library's own
// location gives a bundle. A build can define its own path beforehand.
#define PRESSMARK_DEFAULT_FRAMEWORK_PATH "/usr/local/share/pressmark/Pressmark.framework"
#endif

using namespace fnd;
using fnd::path::appendingPathComponent;
using fnd::path::isAbsolutePath;

namespace pressmark {

namespace {
// The lock and the stored settings live inside functions, so each is built on first use and is
// ready even for code that runs during static initialization.
std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}
PressmarkSettings& storedSettings()
{
    static PressmarkSettings stored;
    return stored;
}
} // namespace

// Returns a copy made under the lock. A caller keeps a consistent set of values even if
// setSettings runs meanwhile, but two calls in a row may see different settings.
PressmarkSettings settings()
{
    std::lock_guard lock(settingsLock());
    return storedSettings();
}

void setSettings(const PressmarkSettings& value)
{
    std::lock_guard lock(settingsLock());
    storedSettings() = value;
}

} // namespace pressmark

namespace {
// A folder only this user can enter: a real folder (no link), owned by the
// effective user, with no access for group or others.
bool isPrivateFolder(const std::string& path)
{
    // lstat looks at the path itself, so a link to a folder fails S_ISDIR. The mask 077 covers
    // group and others: 0700 leaves 0 and passes, 0750 leaves 050 and fails.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) == 0;
}

// Where the data folder goes when the user has no application-support folder:
// the session's runtime folder, else a per-user folder made private in the
// user's temporary folder (one another user made first is never used: then a
// new unique folder beside it).
String privateFallbackBase()
{
    // The variable must hold an absolute path and the folder must pass the privacy test; otherwise
    // the temporary folder is used.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && isPrivateFolder(runtime))
        return String(runtime);
    static std::mutex lock;
    static std::string made;
    // Guards `made`, and also keeps two threads from each creating a fallback folder.
    std::lock_guard guard(lock);
    // The remembered folder is tested again on each call, because it may have been removed or had
    // its mode changed since.
    if (!made.empty() && isPrivateFolder(made))
        return String(made);
    const std::string named = appendingPathComponent(FileManager::defaultManager().temporaryDirectory(),
        String("RezIrazuvav-" + std::to_string(::geteuid()))).str();
    // A folder that already exists is acceptable only if isPrivateFolder agrees. errno is read
    // only after mkdir has failed, so an older value cannot mislead.
    if ((::mkdir(named.c_str(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(named)) {
        made = named;
    } else {
        std::string pattern = named + "-XXXXXX";
        // mkdtemp writes the unique name into pattern and creates the folder with mode 0700. On
        // failure `made` becomes empty, so this call answers an empty text and the next one tries
        // again.
        made = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    return String(made);
}
} // namespace

String ISRezIrazuvavDataDirectory()
{
    Ref<Array> folders = searchPaths(SearchDirectory::ApplicationSupport, SearchDomain::User);
    String base = folders && !folders->isEmpty() ? folders->objectAtIndex(0).asString() : String();
    // A relative base would depend on the current folder, so it is treated like a missing one.
    if (base.isEmpty() || !isAbsolutePath(base))
        base = privateFallbackBase();
    if (base.isEmpty())
        return String();
    return appendingPathComponent(base, "RezIrazuvav");
}

String ISTranslationFilePath()
{
    return appendingPathComponent(ISRezIrazuvavDataDirectory(), "versioned-translation.plist");
}

String ISNimbrelPreferencesPath()
{
    return String(pressmark::settings().nimbrelPreferencesPath);
}

namespace {

// The framework bundle found from the library's own file: beside it (the
// build tree), else under share/pressmark of the prefix it is installed in
// (wherever that prefix was moved); empty when neither holds the service list.
std::string frameworkBesideLibrary()
{
    Dl_info info {};
    // The address of a function in this library leads dladdr to the file it was loaded from.
    if (!::dladdr(reinterpret_cast<const void*>(&ISFrameworkBundle), &info) || !info.dli_fname)
        return {};
    std::error_code error;
    // Resolves links and relative names, so the folders below are worked out from the real file.
    // Failure is reported through error, not by an exception.
    const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
    if (error)
        return {};
    const std::filesystem::path folder = library.parent_path();
    // Tried in order. For a library in /opt/x/lib these are /opt/x/lib/Pressmark.framework and
    // /opt/x/share/pressmark/Pressmark.framework.
    for (const std::filesystem::path& candidate :
        { folder / "Pressmark.framework", folder.parent_path() / "share/pressmark/Pressmark.framework" })
        if (std::filesystem::is_regular_file(candidate / "Contents/Resources/Pressmark.plist", error))
            return candidate.string();
    return {};
}

} // namespace

Ref<Bundle> ISFrameworkBundle()
{
    // Read on every call and ahead of the remembered location, so a change of the variable takes
    // effect at once. An empty value counts as unset.
    if (const char* path = std::getenv("PRESSMARK_FRAMEWORK_PATH"); path && *path)
        return Bundle::bundleWithPath(String(path));
    // The search of the file system runs once per process, and an empty result is remembered too.
    static const std::string found = frameworkBesideLibrary();
    return Bundle::bundleWithPath(String(found.empty() ? std::string(PRESSMARK_DEFAULT_FRAMEWORK_PATH) : found));
}

// The list is built once and the same array is handed to every caller, so later changes to the
// preferred languages are not seen.
Ref<Array> ISCorvaneLanguagesInISOFormat()
{
    static std::once_flag once;
    static Ref<Array> languages;
    std::call_once(once, [] {
        std::vector<String> preferred = Bundle::preferredLanguages();
        // Makes sure the list has at least one entry. The English name goes through the same
        // conversion as the others.
        if (preferred.empty())
            preferred.push_back(String(ISEnglishLanguageEnglishName));
        std::vector<Value> codes;
        for (const String& language : preferred)
            codes.emplace_back(ISNSStringExtensions::stringByConvertingLanguageToISOCode(language));
        languages = Array::create(std::move(codes));
    });
    return languages;
}

bool ISDesktopLanguageIsEnglish()
{
    Ref<Array> languages = ISCorvaneLanguagesInISOFormat();
    if (languages->isEmpty())
        return false;
    String first = languages->objectAtIndex(0).asString();
    // Only the most preferred language counts, and only these two codes: "en_GB" or English in
    // second place gives false.
    return first == "en" || first == "en_US";
}

// Walks the preferred languages in order and, for each, the bundle's localizations. Each way of
// finding no text returns the key, so callers can use readable English as the key.
String ISLocalizedStringFromTableInBundle(const String& key, const String& table, const Bundle* bundle, const String&)
{
    if (key.isEmpty())
        return String();
    // Keeps the framework bundle alive until the function returns, since `bundle` is only a plain
    // pointer to it.
    Ref<Bundle> own;
    if (!bundle) {
        own = ISFrameworkBundle();
        bundle = own.get();
    }
    if (!bundle)
        return key;
    String tableName = table.isEmpty() ? String("Localizable") : table;
    std::vector<String> languages = Bundle::preferredLanguages();
    Ref<Array> localizations = bundle->localizations();
    if (languages.empty() || localizations->isEmpty())
        return key;
    for (const String& language : languages) {
        String wanted = Locale::canonicalLanguageIdentifier(language);
        for (const Value& localization : *localizations) {
            String name = localization.asString();
            // Both sides are compared in canonical form, so a folder with a language name, such as
            // "English.lproj", can answer for "en".
            if (Locale::canonicalLanguageIdentifier(name) != wanted)
                continue;
            // The first matching language decides: its table answers or the key does.
            if (tableName.utf8().find('/') != std::string_view::npos)
                return key;
            // The folder is built from the localization's own name, not the canonical one, because
            // that is how it is called on disk.
            String file = appendingPathComponent(
                appendingPathComponent(bundle->resourcePath(), name + ".lproj"), tableName + ".strings");
            Ref<Dictionary> strings = plist::readFile(file).asDictionary();
            // A file without a dictionary leaves an empty value, which is not a string and so ends
            // in the key below.
            Value text = strings ? strings->objectForKey(Value(key)) : Value();
            return text.isString() ? text.asString() : key;
        }
    }
    return key;
}

bool ISSystemTimeIsReasonable()
{
    // The comparison is strict: a clock standing in ISFirstLegitimateYear itself is not yet
    // reasonable.
    return ISNSCalendarDateExtensions::currentYear() > ISFirstLegitimateYear;
}

Ref<Dictionary> ISSystemVersionDictionary()
{
    static std::once_flag once;
    static Ref<Dictionary> dictionary;
    // The settings are copied on the first call only. setSettings must run before that for its
    // system version to show here and in the functions built on this dictionary.
    std::call_once(once, [] {
        pressmark::PressmarkSettings s = pressmark::settings();
        dictionary = Dictionary::create({
            { "ProductName", s.systemProductName },
            { "ProductVersion", s.systemProductVersion },
            { "ProductBuildVersion", s.systemProductBuildVersion },
        });
    });
    return dictionary;
}

String ISSystemVersion()
{
    return ISSystemVersionDictionary()->objectForKey("ProductVersion").asString();
}

String ISSystemBuildVersion()
{
    return ISSystemVersionDictionary()->objectForKey("ProductBuildVersion").asString();
}

// Packs the version into one number so that releases compare with plain < and >. The result is
// worked out once. The nested call for the dictionary uses a different once flag, so the two do
// not block each other.
uint32_t ISOSGetSystemVersion()
{
    static std::once_flag once;
    static uint32_t version = 0;
    std::call_once(once, [] {
        // "10.6.8" → 0x1068: major in BCD, minor and bug fix one digit each.
        std::vector<String> parts = ISSystemVersion().split(".");
        // Missing parts count as 0, so "10.2" becomes 0x1020.
        auto part = [&](size_t i) { return i < parts.size() ? std::clamp(parts[i].intValue(), 0, 99) : 0; };
        // Minor and bug fix have four bits each and are capped at 9 to stay a single decimal
        // digit: "10.12.3" becomes 0x1093.
        int major = part(0), minor = std::min(part(1), 9), bugfix = std::min(part(2), 9);
        version = uint32_t(((major / 10) << 12) | ((major % 10) << 8) | (minor << 4) | bugfix);
    });
    return version;
}

bool ISOSIsJaguar()
{
    // The last hex digit is the bug fix, so the range takes in every 10.2 release.
    static const bool value = ISOSGetSystemVersion() >= 0x1020 && ISOSGetSystemVersion() <= 0x102F;
    return value;
}

bool ISOSIsPanther()
{
    static const bool value = ISOSGetSystemVersion() >= 0x1030 && ISOSGetSystemVersion() <= 0x103F;
    return value;
}

bool ISOSIsPantherOrLater()
{
    static const bool value = ISOSGetSystemVersion() >= 0x1030;
    return value;
}

bool ISSystemThemeIsGraphite()
{
    return false;
}

String ISVellappName()
{
    Ref<Bundle> main = Bundle::mainBundle();
    if (!main)
        return String();
    // The first key that holds a string wins, so PSBundleName takes precedence over the usual
    // CFBundleName.
    for (const char* key : { "PSBundleName", "CFBundleName" }) {
        Value name = main->objectForInfoDictionaryKey(key);
        if (name.isString())
            return name.asString();
    }
    return String();
}

String ISNSStringFromBOOL(bool value)
{
    return String(value ? "YES" : "NO");
}

// Puts "Standard" ahead of everything else and leaves the rest to the general comparison. Two
// "Standard" values must be equal, or the order would contradict itself when the arguments are
// swapped.
ComparisonResult ISShippingMethodSort(const Value& first, const Value& second, void*)
{
    bool firstStandard = first.isString() && first.asString() == "Standard";
    bool secondStandard = second.isString() && second.asString() == "Standard";
    if (firstStandard && secondStandard)
        return ComparisonResult::Same;
    if (firstStandard)
        return ComparisonResult::Ascending;
    if (secondStandard)
        return ComparisonResult::Descending;
    return compare(first, second);
}

std::optional<String> ISURLStringWithProtocolToCorvaneHostWithPath(const String& scheme, const String& host,
    const String& path)
{
    if (!ISNSStringExtensions::isCorvaneHost(host))
        return std::nullopt;
    if (host.hasSuffix("/") && path.hasPrefix("/"))
        return String::format("%@://%@%@", scheme, host, path.substringFromIndex(1));
    if (host.hasSuffix("/") || path.hasPrefix("/"))
        return String::format("%@://%@%@", scheme, host, path);
    return String::format("%@://%@/%@", scheme, host, path);
}

namespace ISNSBundleExtensions {

String preferredLocalizationLanguageISOCode(const Bundle& bundle)
{
    Ref<Array> preferred = bundle.preferredLocalizations();
    if (!preferred || preferred->isEmpty())
        return String();
    return ISNSStringExtensions::stringByConvertingLanguageToISOCode(preferred->objectAtIndex(0).asString());
}

String preferredLocalizationLanguageEnglishName(const Bundle& bundle)
{
    Ref<Array> preferred = bundle.preferredLocalizations();
    if (!preferred || preferred->isEmpty())
        return String(ISEnglishLanguageEnglishName);
    return ISNSStringExtensions::stringByConvertingLanguageToEnglishName(preferred->objectAtIndex(0).asString());
}

void registerHelpBook(const Bundle&)
{
}

} // namespace ISNSBundleExtensions

namespace ISFNSFileManagerExtensions {

// Creates each missing folder from the top down and stops at the first failure. Folders made
// before that point stay in place.
bool createDirectoriesAtPath(const String& path, const Ref<Dictionary>& attributes)
{
    if (path.isEmpty())
        return false;
    mode_t mode = 0755;
    if (attributes) {
        Value permissions = attributes->objectForKey("NSFilePosixPermissions");
        // Keeps the permission bits and the three special bits above them. A value that is not a
        // number leaves the default of 0755.
        if (permissions.isNumber())
            mode = mode_t(permissions.integerValue() & 07777);
    }
    // Each step adds a slash and a component, so an absolute path starts from nothing ("/a") and a
    // relative one from the current folder ("./a").
    std::string walked = isAbsolutePath(path) ? std::string() : std::string(".");
    for (const String& component : path.split("/")) {
        // Leading, doubled and trailing slashes give empty components, which add nothing to the
        // path.
        if (component.isEmpty())
            continue;
        walked += '/';
        walked += component.utf8();
        struct stat info {};
        // stat follows links, so a link to a folder is accepted as one. Folders found here keep
        // their own mode, and anything else in the way ends the call.
        if (::stat(walked.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return false;
            continue;
        }
        // EEXIST is not a failure, since another process may create the folder between the stat
        // above and this call.
        if (::mkdir(walked.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        ::chmod(walked.c_str(), mode); // the umask must not narrow the asked mode
    }
    return true;
}

} // namespace ISFNSFileManagerExtensions

namespace ISNSURLExtensions {

Ref<URL> URLWithScheme(const String& scheme, const String& host, const String& path)
{
    return URL::URLWithScheme(scheme, host, path);
}

Ref<URL> URLByDeletingLastPathComponent(const URL& url)
{
    return url.URLByDeletingLastPathComponent();
}

Ref<URL> URLByAppendingPathComponent(const URL& url, const String& component)
{
    return url.URLByAppendingPathComponent(component);
}

String lastPathComponent(const URL& url)
{
    return url.lastPathComponent();
}

} // namespace ISNSURLExtensions

namespace ISNSUserDefaultsExtensions {

String nimbrelMemberName(UserDefaults& defaults)
{
    defaults.synchronize();
    return defaults.stringForKey(String(ISNimbrelMemberUserDefaultsKey));
}

} // namespace ISNSUserDefaultsExtensions

namespace ISNSCalendarDateExtensions {

int64_t currentYear()
{
    return CalendarDate::local(Date::now()).yearOfCommonEra();
}

} // namespace ISNSCalendarDateExtensions
