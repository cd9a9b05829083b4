// UserDefaults: the search list, the persistent domains' files and their
// synchronisation (see fnd/UserDefaults.hpp).

#include "fnd/UserDefaults.hpp"

#include "PlistFormats.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/Exception.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Looks settings up through layered dictionaries and keeps the persistent layers in step with one
// property-list file per domain. A lookup tries the command line, the application's domain, the
// global domain and last the registered defaults, while setters change memory only and mark a
// domain dirty. Domain files are loaded on first use, and synchronize later writes or deletes the
// files of dirty domains and forgets clean ones whose file has changed. The public methods reach
// this shared state under mutex_, and the functions ending in Locked expect it to be held already.
FND_DEFINE_CLASS_NAMED(fnd::UserDefaults, "NSUserDefaults", nullptr)

namespace fnd {

namespace {

// The command line of this process (argv[1] onwards).
std::vector<String> processArguments()
{
    // NUL bytes separate the arguments here, so one that holds spaces or is empty still arrives as
    // a single entry, and the NUL after the last argument adds no extra one.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<String> arguments;
    std::string argument;
    bool first = true;
    while (std::getline(file, argument, '\0')) {
        if (!first)
            arguments.emplace_back(argument);
        first = false;
    }
    return arguments;
}

std::string programName()
{
    // Linux cuts this name to 15 characters. If the file cannot be read, name stays empty and the
    // fixed fallback is used.
    std::ifstream file("/proc/self/comm");
    std::string name;
    std::getline(file, name);
    return name.empty() ? std::string("fnd") : name;
}

// "-key value" pairs; a value that reads as a property list (old-style text or
// XML, not a bare word) is that list, else the text.
Ref<Dictionary> argumentDomain(const std::vector<String>& arguments)
{
    Ref<Dictionary> domain = Dictionary::createMutable();
    // Writing the bound as i + 1 keeps an empty list from wrapping below zero and skips a last
    // flag that has no value.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        std::string_view flag = arguments[i].utf8();
        if (flag.size() < 2 || flag[0] != '-')
            continue;
        const String& text = arguments[i + 1];
        Value value(text);
        std::string_view raw = text.utf8();
        // Only these first characters lead to a parse, so a word such as YES or 12 stays text.
        // Text that looks like a list but does not parse is kept as typed.
        if (!raw.empty() && (raw[0] == '(' || raw[0] == '{' || raw[0] == '<' || raw[0] == '"')) {
            Value parsed = plist::read(raw.data(), raw.size());
            if (!parsed.isNil())
                value = parsed;
        }
        domain->setObject(value, Value(String(flag.substr(1))));
        // Steps over the value, so it is not taken for a flag itself: "-a -b c" stores "-b" under
        // "a" and leaves "c" unused.
        ++i;
    }
    return domain;
}

// The folder and its missing parents; the folder itself private to the user.
bool makeFolder(const String& folder)
{
    std::error_code ignored;
    // The error can be ignored because mkdir below fails as well when the parent is missing.
    std::filesystem::create_directories(std::filesystem::path(folder.str()).parent_path(), ignored);
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A domain file larger than this is not read.
constexpr off_t kMaxDomainFileSize = 64 * 1024 * 1024;
// Longest domain name: the atomic write's temporary file ".<name>.plist.XXXXXX"
// must fit a file name (255 bytes).
constexpr size_t kMaxDomainNameLength = 241;

// Deep-copies a value so that later changes by the caller cannot reach the stored one. A nil copy
// means the value is no property list and raises an exception naming the given method. The setters
// call this before taking the lock and before changing anything.
Value checkedCopy(const Value& value, const char* method)
{
    Value copy = plist::detail::deepCopy(value, plist::Mutability::Immutable);
    if (copy.isNil())
        raise(NSInvalidArgumentException,
            String::format("-[NSUserDefaults %s]: attempt to insert non-property list object %@", method, value));
    return copy;
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // The initialiser runs once, even with several threads calling. A non-empty environment
    // variable wins over the main bundle's identifier, and the program name is the last resort.
    static UserDefaults* shared = [] {
        String domain;
        if (const char* name = std::getenv("FND_DEFAULTS_DOMAIN"); name && *name)
            domain = String(name);
        else if (Ref<Bundle> main = Bundle::mainBundle(); main && !main->bundleIdentifier().isEmpty())
            domain = main->bundleIdentifier();
        else
            domain = String(programName());
        return new UserDefaults(processArguments(), domain); // lives for the process
    }();
    return *shared;
}

Ref<UserDefaults> UserDefaults::create(const std::vector<String>& arguments)
{
    // The new object shares only the application domain's name with the standard one. It has its
    // own argument and registration layers and its own cache of domains, so unsaved changes in one
    // do not show in the other.
    return Ref<UserDefaults>::adopt(new UserDefaults(arguments, standard().applicationDomain_));
}

UserDefaults::UserDefaults(const std::vector<String>& arguments, String applicationDomain)
    : arguments_(argumentDomain(arguments))
    , registration_(Dictionary::createMutable())
    , applicationDomain_(std::move(applicationDomain))
    , folder_(defaultsFolder())
{
}

String UserDefaults::defaultsFolder()
{
    // The user's preferences folder ($XDG_CONFIG_HOME, else ~/.config).
    Ref<Array> preferences = searchPaths(SearchDirectory::Preferences, SearchDomain::User);
    return path::appendingPathComponent(preferences->objectAtIndex(0).asString(), "fnd-defaults");
}

namespace {
constexpr std::string_view kGlobalPreferencesName = ".GlobalPreferences";
}

bool UserDefaults::isValidDomainName(const String& name)
{
    // The name becomes a file name: nothing that could leave the folder or
    // hide as a dot file, and short enough for a file name.
    std::string_view s = name.utf8();
    // The length limit adds up as 1 for the leading dot, 241 for the name, 7 for ".plist." and 6
    // for the random suffix, which makes 255.
    return !s.empty() && s.front() != '.' && s.size() <= kMaxDomainNameLength && s.find('/') == std::string_view::npos
        && s.find('\0') == std::string_view::npos;
}

String UserDefaults::fileForDomain(const String& name) { return name + ".plist"; }

// Identifies one state of a file by inode, size and modification time, for example "12:340:5.7"
// for 5 s and 7 ns. Stamps are only compared for equality. A missing file gives an empty stamp, so
// its later appearance counts as a change.
std::string UserDefaults::fileStamp(const String& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec)
        + "." + std::to_string(st.st_mtim.tv_nsec);
}

void UserDefaults::loadLocked(const String& name, Domain& domain) const
{
    String file = path::appendingPathComponent(folder_, fileForDomain(name));
    // The stamp is taken before the read. If another writer replaces the file in between, the
    // stamp is already out of date and the next synchronize drops this copy instead of trusting
    // it.
    domain.stamp = fileStamp(file);
    domain.entries = Dictionary::createMutable();
    // Set even when nothing can be read, so that a missing file is not looked for again on every
    // lookup.
    domain.loaded = true;
    domain.dirty = false;
    // A missing or unreadable file is an empty domain; so is anything but a
    // regular file of a sane size (a pipe would block the read, a huge file
    // exhaust memory).
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDomainFileSize)
        return;
    Value stored = plist::readFile(file, plist::Mutability::Immutable);
    // A file whose root is not a dictionary leaves the domain empty. The entries go into the
    // mutable dictionary made above, since the setters edit it in place.
    if (Ref<Dictionary> dictionary = stored.asDictionary())
        domain.entries->addEntriesFromDictionary(*dictionary);
}

// Finds or loads a domain and returns null for an invalid name, which makes the setters do
// nothing. The pointer is good only while the lock is held, because synchronize may erase the
// entry.
UserDefaults::Domain* UserDefaults::domainLocked(const String& requested) const
{
    // ".GlobalPreferences", the global domain's file name on the platform,
    // names the global domain.
    const String name = requested == kGlobalPreferencesName ? String(NSGlobalDomain) : requested;
    if (!isValidDomainName(name))
        return nullptr;
    // Indexing creates the entry on first use. Both spellings of the global domain have become one
    // name by now, so they share one entry and one file.
    Domain& domain = domains_[name.str()];
    if (!domain.loaded)
        loadLocked(name, domain);
    return &domain;
}

Value UserDefaults::objectForKey(const String& key) const
{
    std::lock_guard lock(mutex_);
    Value keyValue(key);
    if (Value v = arguments_->objectForKey(keyValue))
        return v;
    // The application's own value hides a global one. This order must stay the reverse of the
    // merge order in dictionaryRepresentation, or the two would disagree.
    for (const String& name : { applicationDomain_, String(NSGlobalDomain) }) {
        if (Domain* domain = domainLocked(name))
            if (Value v = domain->entries->objectForKey(keyValue))
                return v;
    }
    return registration_->objectForKey(keyValue);
}

// A number is returned as its text. Values of other types give an empty string, just as a missing
// key does.
String UserDefaults::stringForKey(const String& key) const
{
    Value v = objectForKey(key);
    if (v.isString())
        return v.asString();
    return v.isNumber() ? v.stringValue() : String();
}

Ref<Array> UserDefaults::arrayForKey(const String& key) const { return objectForKey(key).asArray(); }

Ref<Array> UserDefaults::stringArrayForKey(const String& key) const
{
    Ref<Array> array = arrayForKey(key);
    // One element of another type rejects the whole array, while an empty array passes.
    if (array)
        for (const Value& element : *array)
            if (!element.isString())
                return nullptr;
    return array;
}

Ref<Dictionary> UserDefaults::dictionaryForKey(const String& key) const { return objectForKey(key).asDictionary(); }
Ref<Data> UserDefaults::dataForKey(const String& key) const { return objectForKey(key).asData(); }
// These getters hand the lookup result straight to the conversions of Value. A caller that must
// tell an absent key from a stored value needs objectForKey.
int64_t UserDefaults::integerForKey(const String& key) const { return objectForKey(key).integerValue(); }
float UserDefaults::floatForKey(const String& key) const { return objectForKey(key).floatValue(); }
double UserDefaults::doubleForKey(const String& key) const { return objectForKey(key).doubleValue(); }
bool UserDefaults::boolForKey(const String& key) const { return objectForKey(key).boolValue(); }

void UserDefaults::setObject(const Value& value, const String& key)
{
    // Handled before this method locks, because removeObjectForKey takes mutex_ itself.
    if (value.isNil()) {
        removeObjectForKey(key);
        return;
    }
    Value copy = checkedCopy(value, "setObject:forKey:");
    std::lock_guard lock(mutex_);
    // Only the application's domain changes, so an argument with the same key still hides the new
    // value.
    if (Domain* domain = domainLocked(applicationDomain_)) {
        domain->entries->setObject(copy, Value(key));
        domain->dirty = true;
    }
}

void UserDefaults::removeObjectForKey(const String& key)
{
    std::lock_guard lock(mutex_);
    // Removing an absent key leaves the domain clean and spares a needless write. A lookup may
    // still find the key in another layer afterwards.
    if (Domain* domain = domainLocked(applicationDomain_); domain && domain->entries->containsKey(Value(key))) {
        domain->entries->removeObjectForKey(Value(key));
        domain->dirty = true;
    }
}

void UserDefaults::registerDefaults(const Dictionary& defaults)
{
    Value copy = checkedCopy(Value::retain(&defaults), "registerDefaults:");
    std::lock_guard lock(mutex_);
    // Merges into earlier registrations instead of replacing them. This layer is not part of
    // domains_, so synchronize does not save it.
    registration_->addEntriesFromDictionary(*copy.asDictionary());
}

Ref<Dictionary> UserDefaults::persistentDomainForName(const String& name) const
{
    std::lock_guard lock(mutex_);
    Domain* domain = domainLocked(name);
    if (!domain || domain->entries->isEmpty())
        return nullptr;
    // Returns a deep copy because the live entries keep changing under the lock after the caller
    // has left it.
    return dynamicRefCast<Dictionary>(plist::detail::deepCopy(Value(domain->entries), plist::Mutability::Immutable).object());
}

void UserDefaults::setPersistentDomain(const Dictionary& entries, const String& name)
{
    Value copy = checkedCopy(Value::retain(&entries), "setPersistentDomain:forName:");
    std::lock_guard lock(mutex_);
    if (Domain* domain = domainLocked(name)) {
        // Replaces the whole content, so keys missing from the new entries are gone.
        domain->entries->setDictionary(*copy.asDictionary());
        domain->dirty = true;
    }
}

void UserDefaults::removePersistentDomainForName(const String& name)
{
    std::lock_guard lock(mutex_);
    if (Domain* domain = domainLocked(name)) {
        // The emptied entry stays in the map with its dirty flag, which is what tells the next
        // synchronize to delete the file.
        domain->entries->removeAllObjects();
        domain->dirty = true;
    }
}

bool UserDefaults::synchronize(Ref<Error>* outError)
{
    std::lock_guard lock(mutex_);
    bool ok = true;
    // The loop header does not advance the iterator, because erase already returns the next one.
    for (auto it = domains_.begin(); it != domains_.end();) {
        Domain& domain = it->second;
        String name(it->first);
        String file = path::appendingPathComponent(folder_, fileForDomain(name));
        if (!domain.dirty) {
            // Unchanged here: forget it when another writer replaced the file.
            if (fileStamp(file) != domain.stamp) {
                // Nothing is lost, as a clean domain has no unsaved changes. The next access loads
                // the new file.
                it = domains_.erase(it);
                continue;
            }
            ++it;
            continue;
        }
        Ref<Error> error;
        bool written;
        // An empty domain is stored as no file at all. ENOENT counts as success, since the file
        // may never have been saved.
        if (domain.entries->isEmpty()) {
            written = ::unlink(file.c_str()) == 0 || errno == ENOENT;
            if (!written)
                error = Error::posix(errno, file);
        } else {
            written = makeFolder(folder_) && plist::writeFile(file, Value(domain.entries), plist::Format::XML, true, &error);
            // No error object exists when makeFolder failed, because writeFile was then skipped,
            // so one is built from errno.
            if (!written && !error)
                error = Error::posix(errno, folder_);
        }
        if (written) {
            domain.dirty = false;
            // Without the new stamp, our own write would look like another writer's at the next
            // call and the domain would be reloaded for nothing.
            domain.stamp = fileStamp(file);
        } else if (ok) {
            // Only the first error is reported, but the remaining domains are still tried. A
            // failed domain stays dirty and is retried by the next call.
            ok = false;
            Error::fill(outError, error);
        }
        ++it;
    }
    return ok;
}

Ref<Dictionary> UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(mutex_);
    Ref<Dictionary> merged = Dictionary::createMutable();
    // Layers are merged from weakest to strongest, each overwriting the one before: a key
    // registered as 1, stored by the application as 2 and given as 3 on the command line ends up
    // as 3.
    merged->addEntriesFromDictionary(*registration_);
    for (const String& name : { String(NSGlobalDomain), applicationDomain_ })
        if (Domain* domain = domainLocked(name))
            merged->addEntriesFromDictionary(*domain->entries);
    merged->addEntriesFromDictionary(*arguments_);
    return dynamicRefCast<Dictionary>(merged->copy());
}

} // namespace fnd
