#pragma once
// System and localization helpers of the print-ordering library: where its
// data lives, which languages the user prefers, whether the clock is
// plausible, which system release runs (from the library's settings), the
// host application's name, URLs to the maker's hosts, and the lookup of a
// translated text in a strings table with the user's language order.
// The framework's own bundle is the folder named by PRESSMARK_FRAMEWORK_PATH,
// else Pressmark.framework beside the library (the build tree), else
// share/pressmark/Pressmark.framework of the prefix the library is installed
// in, else the one the library was built with (PRESSMARK_DEFAULT_FRAMEWORK_PATH).
// Ownership: results are new values owned by the caller.
// Threads: thread-safe; the few values computed once per process are
// computed under std::call_once.

#include "fnd/Array.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"
#include "fnd/UserDefaults.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

/// The first year whose clock readings count as plausible is the one after this.
inline constexpr int ISFirstLegitimateYear = 2000;
inline constexpr int ISLastLegitimateYear = 2050;
inline constexpr int ISFirstLegitimateEuropeanDebitCardStartYear = 1990;
inline constexpr std::string_view ISDateAndTimePreferencesPath = "/System/Library/PreferencePanes/DateAndTime.prefPane";
/// The global defaults key of the user's preferred-language list.
inline constexpr std::string_view ISCorvaneLanguagesUserDefaultsKey = "PreferredLanguages";
inline constexpr std::string_view ISNimbrelMemberUserDefaultsKey = "VantrellMember";
inline constexpr std::string_view ISEnglishLanguageEnglishName = "English";

// Data locations.
/// The user's application-support folder plus "RezIrazuvav" (a per-user
/// folder: nothing the library writes is shared between users). Without an
/// application-support folder, the same name in a folder private to the user
/// (the session's runtime folder, or one made 0700 in the user's temporary
/// folder); empty when none could be made.
fnd::String ISRezIrazuvavDataDirectory();
/// ISRezIrazuvavDataDirectory() joined with "versioned-translation.plist".
fnd::String ISTranslationFilePath();
/// The online service's preference pane (a setting).
fnd::String ISNimbrelPreferencesPath();
/// The library's own bundle (see the file comment); null when the folder is missing.
fnd::Ref<fnd::Bundle> ISFrameworkBundle();

// Languages.
/// The user's preferred languages as canonical identifiers ("en" for an
/// empty list); computed once per process.
fnd::Ref<fnd::Array> ISCorvaneLanguagesInISOFormat();
/// The first of those is "en" or "en_US".
bool ISDesktopLanguageIsEnglish();
/// The translation of `key` in `table` ("Localizable" when empty) of `bundle`
/// (null: the framework's bundle) for the first of the user's languages that
/// the bundle has; the key itself when that table lacks it or no language
/// matches. An empty key gives "". The comment is not used.
fnd::String ISLocalizedStringFromTableInBundle(const fnd::String& key, const fnd::String& table,
    const fnd::Bundle* bundle, const fnd::String& comment = fnd::String());

// System and application.
/// The current year of the common era is later than ISFirstLegitimateYear
/// (follows fnd's manual clock in tests).
bool ISSystemTimeIsReasonable();
/// {"ProductName", "ProductVersion", "ProductBuildVersion"} from the settings; read once.
fnd::Ref<fnd::Dictionary> ISSystemVersionDictionary();
fnd::String ISSystemVersion();
fnd::String ISSystemBuildVersion();
/// The system version in binary-coded decimal (0x1068 for 10.6.8); read once.
uint32_t ISOSGetSystemVersion();
bool ISOSIsJaguar();
bool ISOSIsPanther();
bool ISOSIsPantherOrLater();
/// No appearance themes here: always NO.
bool ISSystemThemeIsGraphite();
/// The main bundle's "PSBundleName", else its "CFBundleName", else "".
fnd::String ISVellappName();
/// "YES" or "NO".
fnd::String ISNSStringFromBOOL(bool value);
/// Sort function for shipping method names: "Standard" before every other
/// name, the rest by compare:.
fnd::ComparisonResult ISShippingMethodSort(const fnd::Value& first, const fnd::Value& second, void* context = nullptr);
/// "scheme://host/path" with exactly one "/" between host and path; nil
/// (std::nullopt) unless the host passes isCorvaneHost.
std::optional<fnd::String> ISURLStringWithProtocolToCorvaneHostWithPath(const fnd::String& scheme,
    const fnd::String& host, const fnd::String& path);

namespace ISNSBundleExtensions {
/// The bundle's first preferred localization as an ISO code ("" when none).
fnd::String preferredLocalizationLanguageISOCode(const fnd::Bundle& bundle);
/// The same as an English language name.
fnd::String preferredLocalizationLanguageEnglishName(const fnd::Bundle& bundle);
/// There is no help system to register with: does nothing.
void registerHelpBook(const fnd::Bundle& bundle);
} // namespace ISNSBundleExtensions

namespace ISFNSFileManagerExtensions {
/// Creates every missing folder along `path`, from the root, with the
/// attributes (NSFilePosixPermissions; 0755 when absent). NO at the first
/// failure (also when a component is a file), YES otherwise.
bool createDirectoriesAtPath(const fnd::String& path, const fnd::Ref<fnd::Dictionary>& attributes = nullptr);
} // namespace ISFNSFileManagerExtensions

namespace ISNSURLExtensions {
fnd::Ref<fnd::URL> URLWithScheme(const fnd::String& scheme, const fnd::String& host, const fnd::String& path);
fnd::Ref<fnd::URL> URLByDeletingLastPathComponent(const fnd::URL& url);
fnd::Ref<fnd::URL> URLByAppendingPathComponent(const fnd::URL& url, const fnd::String& component);
fnd::String lastPathComponent(const fnd::URL& url);
} // namespace ISNSURLExtensions

namespace ISNSUserDefaultsExtensions {
/// After synchronizing, the text under "VantrellMember".
fnd::String nimbrelMemberName(fnd::UserDefaults& defaults);
} // namespace ISNSUserDefaultsExtensions

namespace ISNSCalendarDateExtensions {
/// The current year of the common era (local time).
int64_t currentYear();
} // namespace ISNSCalendarDateExtensions
