#pragma once
// UserDefaults (NSUserDefaults): preferences looked up through a search list
// of domains, first match winning:
//   1. the argument domain: "-key value" pairs of the command line (a value
//      that reads as an old-style or XML property list is that list, else
//      the text itself);
//   2. the application domain: FND_DEFAULTS_DOMAIN when set, else the main
//      bundle's identifier, else the program's name;
//   3. the global domain ("NSGlobalDomain");
//   4. the registration domain (registerDefaults; kept in memory only).
// Persistent domains are XML property-list files
// "<user Preferences folder>/fnd-defaults/<domain>.plist" (the folder is
// $XDG_CONFIG_HOME, or ~/.config when that is unset; see fnd::searchPaths),
// read on first use and written by synchronize() atomically; a domain removed
// or emptied loses its file at synchronize(). The global domain is the file
// "NSGlobalDomain.plist"; the name ".GlobalPreferences" also names it. Domain names come from callers and end up in a file
// name: an empty name, one that starts with "." or holds "/" or NUL, or one
// longer than 241 bytes, is refused. A domain file that is not a regular file
// of at most 64 MiB reads as empty.
// Stored values are immutable deep copies of what was set; getters answer
// the stored objects. Setting a value that is not a property-list value
// throws NSInvalidArgumentException, as the platform does.
// Ownership: standard() lives for the process; create() objects are the
// caller's.
// Threads: thread-safe; every call takes the object's lock.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace fnd {

class Error;

inline constexpr std::string_view NSGlobalDomain = "NSGlobalDomain";
inline constexpr std::string_view NSArgumentDomain = "NSArgumentDomain";
inline constexpr std::string_view NSRegistrationDomain = "NSRegistrationDomain";

class UserDefaults final : public Object {
    FND_CLASS(UserDefaults, Object)
    /// standardUserDefaults: the process's shared object (arguments from the
    /// process's command line).
    static UserDefaults& standard();
    /// A separate object over the same files, with the given command-line
    /// arguments (argv[0] excluded) as its argument domain.
    static Ref<UserDefaults> create(const std::vector<String>& arguments = {});

    /// The name of the application domain.
    const String& applicationDomainName() const noexcept { return applicationDomain_; }
    /// The folder that holds the persistent domains' files.
    static String defaultsFolder();

    // Lookup through the search list.
    Value objectForKey(const String& key) const;
    /// Strings as they are, numbers as their text; "" otherwise.
    String stringForKey(const String& key) const;
    Ref<Array> arrayForKey(const String& key) const;
    /// An array whose elements are all strings; null otherwise.
    Ref<Array> stringArrayForKey(const String& key) const;
    Ref<Dictionary> dictionaryForKey(const String& key) const;
    Ref<Data> dataForKey(const String& key) const;
    /// Numbers and numeric text; 0 otherwise.
    int64_t integerForKey(const String& key) const;
    float floatForKey(const String& key) const;
    double doubleForKey(const String& key) const;
    /// Numbers (non-zero) and text such as "YES", "true" or "1"; NO otherwise.
    bool boolForKey(const String& key) const;

    // Changes to the application domain (written by synchronize()).
    /// nil removes the key. Throws NSInvalidArgumentException for a value that
    /// is not a property-list value.
    void setObject(const Value& value, const String& key);
    void setInteger(int64_t value, const String& key) { setObject(Value(value), key); }
    void setFloat(float value, const String& key) { setObject(Value(value), key); }
    void setDouble(double value, const String& key) { setObject(Value(value), key); }
    void setBool(bool value, const String& key) { setObject(Value(value), key); }
    void removeObjectForKey(const String& key);

    /// Adds the entries to the registration domain (later calls add to and
    /// replace earlier entries).
    void registerDefaults(const Dictionary& defaults);

    // Persistent domains by name.
    /// An immutable copy of the domain, null when it has no entries or the
    /// name is refused.
    Ref<Dictionary> persistentDomainForName(const String& name) const;
    /// Replaces the whole domain (written by synchronize()). Throws
    /// NSInvalidArgumentException for a value that is not a property list;
    /// a refused name is ignored.
    void setPersistentDomain(const Dictionary& domain, const String& name);
    void removePersistentDomainForName(const String& name);

    /// Writes every changed domain (atomically, XML; a removed or emptied one
    /// deletes its file) and drops the unchanged ones whose file changed on
    /// disk, so that the next lookup reads them again. False with an error
    /// when a file could not be written; the other domains are still written
    /// and the failed one stays pending.
    bool synchronize(Ref<Error>* outError = nullptr);

    /// Every key of the search list with its winning value (immutable).
    Ref<Dictionary> dictionaryRepresentation() const;

private:
    struct Domain {
        Ref<Dictionary> entries; // mutable; values are immutable copies
        bool loaded = false;
        bool dirty = false;
        std::string stamp; // file identity when read: inode, size, modification time
    };

    UserDefaults(const std::vector<String>& arguments, String applicationDomain);
    Domain* domainLocked(const String& name) const; // null for a refused name
    void loadLocked(const String& name, Domain& domain) const;
    static bool isValidDomainName(const String& name);
    static String fileForDomain(const String& name);
    static std::string fileStamp(const String& path);

    mutable std::mutex mutex_;
    Ref<Dictionary> arguments_;
    Ref<Dictionary> registration_;
    String applicationDomain_;
    String folder_;
    mutable std::map<std::string, Domain> domains_;
};

} // namespace fnd
