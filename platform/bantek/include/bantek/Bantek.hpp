#pragma once
// Bantek: the imported UI kit's switches and looks. Kit switches are
// booleans named "<Class>.<feature>" in the kit's persistent defaults domain
// (defaultsDomainName()); the system panels read them once per process.
// Looks are records compared by identity: the gray look, the entries of the
// null-terminated look table, or a record of a host's own. The first entry
// of the table is the platform's own look; the dark looks follow it.
// Ownership: look records are static. Threads: main thread (the kit's state
// is unguarded, as the panels that read it are main-thread only); the
// defaults lookups themselves are thread-safe.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string_view>

namespace bantek {

/// A look: its name ("Gray", ...) as a C string.
struct LookRecord {
    const char* name;
};

/// The kit's gray look (the default current look).
extern const LookRecord NSProGrayLook;
/// The kit's look table, null-terminated; entry 0 is the platform's own look.
extern const LookRecord* const gThemeLookRefs[];

/// The persistent defaults domain of the kit switches.
inline constexpr std::string_view kBantekDefaultsDomain = "org.lumetra.Bantek";
/// Kit switch: YES gives the platform's own colour, font and open and save panels.
inline constexpr std::string_view kDisableProSystemPanelsKey = "Bantek.shouldDisableProSystemPanels";
/// Kit setting: the current look's name; a name outside the table selects no look of the table.
inline constexpr std::string_view kCurrentLookKey = "Bantek.currentSystemThemeLook";
/// Kit setting: the application's look congruency (1: Aqua congruency).
inline constexpr std::string_view kLookCongruencyKey = "Bantek.lookCongruency";

/// Look congruency answered for the Aqua-congruent application.
inline constexpr long kAquaLookCongruency = 1;

class Bantek {
public:
    /// The kit switch kDisableProSystemPanelsKey.
    static bool shouldDisableProSystemPanels();
    /// The current look: the one set by setCurrentSystemThemeLook, else the
    /// table look named by kCurrentLookKey, else the gray look. A name that no
    /// table look has answers a record of its own, which is in no table.
    static const LookRecord* currentSystemThemeLook();
    /// Sets the current look (null: back to the defaults' choice).
    static void setCurrentSystemThemeLook(const LookRecord* look);
    /// The look congruency of an object's window or, for null, the
    /// application's: kLookCongruencyKey (0 when absent or not a number).
    static long lookCongruencyForObject(const fnd::Object* object);

    /// The name of the persistent domain of the kit switches.
    static fnd::String defaultsDomainName();
    /// Whether the kit's domain holds the key.
    static bool defaultExistsForKey(const fnd::String& key);
    /// The kit switch `key`: a boolean or number of the kit's domain; NO when
    /// absent. A value of another type is ignored (NO) with one log line.
    static bool boolForDefaultsKey(const fnd::String& key);
    /// The kit's value for `key` (nil when absent).
    static fnd::Value objectForDefaultsKey(const fnd::String& key);

    /// One log line, prefixed "Bantek: ".
    static void logWithFormat(const fnd::String& text);
    /// One log line naming the method: "<selector> <text>".
    static void logInvocationOfMethod(std::string_view selector, const fnd::String& text);
};

/// The kit's localized text for `key` from `table` (the kit's built-in
/// English texts; the key itself when unknown).
fnd::String BantekString(std::string_view table, std::string_view key);

} // namespace bantek
