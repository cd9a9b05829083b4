// The keychain store: an encrypted property list of generic-password items.

#include "keychain/Keychain.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/PropertyList.hpp"
#include "keychain/detail/KeychainFile.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FND_DEFINE_CLASS_NAMED(keychain::Keychain, "SecKeychain", nullptr)

namespace keychain {

namespace {

// A descriptor closed when it goes.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The user's own, with no group or other bits.
bool isPrivate(const struct stat& info)
{
    return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

OSStatus checkFolder(const std::string& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return errSecNoSuchKeychain;
    if (!S_ISDIR(info.st_mode) || !isPrivate(info))
        return errSecInvalidKeychain;
    return errSecSuccess;
}

OSStatus readWhole(int fd, size_t limit, std::vector<uint8_t>& out)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errSecIO;
    if (!S_ISREG(info.st_mode) || !isPrivate(info))
        return errSecInvalidKeychain;
    if (uint64_t(info.st_size) > limit)
        return errSecDecode;
    out.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return errSecIO;
        done += size_t(n);
    }
    return errSecSuccess;
}

bool writeWhole(int fd, const uint8_t* bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The store's lock file, held exclusive or shared until the value goes.
struct StoreLock {
    OwnedFd file;
    OSStatus take(const std::string& store, bool exclusive)
    {
        file.fd = ::open((store + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file.fd < 0)
            return errSecIO;
        while (::flock(file.fd, exclusive ? LOCK_EX : LOCK_SH) != 0)
            if (errno != EINTR)
                return errSecIO;
        return errSecSuccess;
    }
};

// True for a temporary of `prefix` as mkstemp makes them: the prefix, then six
// letters or digits.
bool isTemporaryOf(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Removes the temporaries a writer killed before its rename or link left
// behind ("<store>.XXXXXX", "<store>.key.XXXXXX" of earlier versions, the key
// file's "<key>.XXXXXX" in the key folder). Called with the store's
// lock held exclusive: every writer of those names holds it, so none is live.
void removeStaleTemporaries(const std::string& store)
{
    const std::string folder = folderOf(store);
    const std::string base = baseName(store);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (isTemporaryOf(name, base + ".") || isTemporaryOf(name, base + ".key."))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
    // The key's own temporaries, in the key folder.
    const std::string keyPath(Keychain::keyPathForStore(fnd::String(store)).utf8());
    if (keyPath.empty() || !(dir = ::opendir(folderOf(keyPath).c_str())))
        return;
    const std::string keyBase = baseName(keyPath) + ".";
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryOf(entry->d_name, keyBase))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

void syncFolder(const std::string& folder)
{
    OwnedFd directory { ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (directory.fd >= 0)
        ::fsync(directory.fd);
}

// The folder of key files: apart from every store's folder, so that a copy of
// a store's folder (a backup, a synced folder, a reader given that folder)
// never holds the key as well. "$XDG_CONFIG_HOME/keychain-keys", else
// "~/.config/keychain-keys".
std::string keyFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base = config && config[0] == '/' ? std::string(config) : std::string();
    if (base.empty()) {
        const std::string home(fnd::FileManager::defaultManager().homeDirectory().utf8());
        if (home.empty() || home[0] != '/')
            return std::string();
        base = home + "/.config";
    }
    return base + "/keychain-keys";
}

// The store's absolute path with its folder resolved (links and "..").
std::string canonicalStore(const std::string& store)
{
    char* resolved = ::realpath(folderOf(store).c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string folder(resolved);
    std::free(resolved);
    return (folder == "/" ? folder : folder + "/") + baseName(store);
}

std::string hexDigest(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The key folder, made 0700 with its parent when missing, and checked private.
OSStatus makeKeyFolder(const std::string& folder)
{
    if (folder.empty())
        return errSecNoSuchKeychain;
    ::mkdir(folderOf(folder).c_str(), 0700);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errSecIO;
    return checkFolder(folder);
}

// Writes the key whole to a temporary beside `keyPath` and links it into
// place, so a kill at any point leaves no key file or a whole one.
bool writeKeyFile(const std::string& keyPath, const std::array<uint8_t, Keychain::kKeyBytes>& key)
{
    std::string temporary = keyPath + ".XXXXXX";
    OwnedFd made { ::mkostemp(temporary.data(), O_CLOEXEC) };
    if (made.fd < 0)
        return false;
    const bool written
        = ::fchmod(made.fd, 0600) == 0 && writeWhole(made.fd, key.data(), key.size()) && ::fsync(made.fd) == 0;
    const bool linked = written && ::link(temporary.c_str(), keyPath.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (linked)
        syncFolder(folderOf(keyPath));
    return linked;
}

// Reads a key file: whole (errSecSuccess), absent (errSecItemNotFound), empty
// (errSecDecode with `empty` set) or damaged (another status).
OSStatus readKeyFile(const std::string& keyPath, std::array<uint8_t, Keychain::kKeyBytes>& key, bool& empty)
{
    empty = false;
    OwnedFd file { ::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) };
    if (file.fd < 0)
        return errno == ENOENT ? errSecItemNotFound : errSecIO;
    std::vector<uint8_t> bytes;
    if (OSStatus status = readWhole(file.fd, 64, bytes); status != errSecSuccess)
        return status;
    const bool whole = bytes.size() == key.size();
    if (whole)
        std::memcpy(key.data(), bytes.data(), key.size());
    empty = bytes.empty();
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return whole ? errSecSuccess : errSecDecode;
}

// Reads the store's key file from the key folder, or makes it when neither
// exists. Runs under the store's exclusive lock, so two first opens make one
// key. A key left beside the store by an earlier version is moved into the
// key folder (written there whole, then removed beside the store). A key file
// left empty by a killed writer while no store exists holds nothing and is
// replaced.
OSStatus loadOrMakeKey(const std::string& store, std::array<uint8_t, Keychain::kKeyBytes>& key)
{
    StoreLock lock;
    if (OSStatus s = lock.take(store, true); s != errSecSuccess)
        return s;
    const std::string keyPath(Keychain::keyPathForStore(fnd::String(store)).utf8());
    if (keyPath.empty())
        return errSecNoSuchKeychain;
    if (OSStatus s = makeKeyFolder(folderOf(keyPath)); s != errSecSuccess)
        return s;
    removeStaleTemporaries(store);
    const bool storeExists = ::access(store.c_str(), F_OK) == 0;
    bool empty = false;
    OSStatus status = readKeyFile(keyPath, key, empty);
    if (status == errSecSuccess)
        return errSecSuccess;
    if (status != errSecItemNotFound && !(empty && !storeExists))
        return status;
    if (empty && ::unlink(keyPath.c_str()) != 0)
        return errSecIO;

    const std::string besideStore = store + ".key";
    bool emptyBeside = false;
    OSStatus beside = readKeyFile(besideStore, key, emptyBeside);
    if (beside == errSecSuccess) {
        const bool moved = writeKeyFile(keyPath, key);
        if (!moved) {
            OPENSSL_cleanse(key.data(), key.size());
            return errSecIO;
        }
        ::unlink(besideStore.c_str());
        syncFolder(folderOf(store));
        return errSecSuccess;
    }
    if (beside != errSecItemNotFound && !(emptyBeside && !storeExists))
        return beside;
    if (emptyBeside)
        ::unlink(besideStore.c_str());
    // A store without its key is not replaced by a new, empty one.
    if (storeExists)
        return errSecInvalidKeychain;
    if (RAND_bytes(key.data(), int(key.size())) != 1 || !writeKeyFile(keyPath, key)) {
        OPENSSL_cleanse(key.data(), key.size());
        return errSecIO;
    }
    return errSecSuccess;
}

} // namespace

fnd::String Keychain::keyPathForStore(const fnd::String& path)
{
    const std::string folder = keyFolder();
    const std::string store = canonicalStore(std::string(path.utf8()));
    if (folder.empty() || store.empty())
        return fnd::String();
    return fnd::String(folder + "/" + hexDigest(store) + ".key");
}

namespace {

bool validName(const fnd::String& text)
{
    return text.utf8().size() <= Keychain::kMaxNameBytes;
}

} // namespace

Keychain::Keychain(fnd::String path, std::span<const uint8_t, kKeyBytes> key) : path_(std::move(path))
{
    std::memcpy(key_.data(), key.data(), key_.size());
}

Keychain::~Keychain()
{
    OPENSSL_cleanse(key_.data(), key_.size());
}

fnd::Ref<Keychain> Keychain::defaultKeychain(OSStatus* status)
{
    auto paths = fnd::searchPaths(fnd::SearchDirectory::ApplicationSupport, fnd::SearchDomain::User);
    std::string base = paths && paths->count() ? std::string(paths->objectAtIndex(0).stringValue().utf8()) : std::string();
    if (base.empty()) {
        if (status)
            *status = errSecNoSuchKeychain;
        return nullptr;
    }
    std::string folder = base + "/keychains";
    ::mkdir(base.c_str(), 0700);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (status)
            *status = errSecIO;
        return nullptr;
    }
    return open(fnd::String(folder + "/login.keychain"), status);
}

fnd::Ref<Keychain> Keychain::open(const fnd::String& path, OSStatus* status)
{
    auto report = [&](OSStatus s) {
        if (status)
            *status = s;
    };
    std::string store(path.utf8());
    if (store.empty() || store.find('\0') != std::string::npos)
        return report(errSecParam), nullptr;
    if (OSStatus s = checkFolder(folderOf(store)); s != errSecSuccess)
        return report(s), nullptr;
    std::array<uint8_t, kKeyBytes> key {};
    OSStatus s = loadOrMakeKey(store, key);
    fnd::Ref<Keychain> result;
    if (s == errSecSuccess)
        result = fnd::Ref<Keychain>::adopt(new Keychain(path, key));
    OPENSSL_cleanse(key.data(), key.size());
    report(s);
    return result;
}

fnd::Ref<Keychain> Keychain::open(const fnd::String& path, std::span<const uint8_t, kKeyBytes> key, OSStatus* status)
{
    std::string store(path.utf8());
    OSStatus s = store.empty() ? errSecParam : checkFolder(folderOf(store));
    if (status)
        *status = s;
    return s == errSecSuccess ? fnd::Ref<Keychain>::adopt(new Keychain(path, key)) : nullptr;
}

template<class F>
OSStatus Keychain::transact(bool exclusive, F&& change)
{
    const std::string store(path_.utf8());
    const std::string folder = folderOf(store);
    if (OSStatus s = checkFolder(folder); s != errSecSuccess)
        return s;
    StoreLock lock;
    if (OSStatus s = lock.take(store, exclusive); s != errSecSuccess)
        return s;

    std::vector<detail::KeychainItem> items;
    {
        OwnedFd file { ::open(store.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) };
        if (file.fd >= 0) {
            std::vector<uint8_t> bytes;
            if (OSStatus s = readWhole(file.fd, kMaxFileBytes, bytes); s != errSecSuccess)
                return s;
            if (OSStatus s = detail::decodeKeychainFile(bytes, key_, items); s != errSecSuccess)
                return s;
        } else if (errno != ENOENT) {
            return errSecIO;
        }
    }
    OSStatus result = errSecSuccess;
    if (!change(items, result) || result != errSecSuccess || !exclusive)
        return result;  // only a writer holding the lock exclusive writes

    std::vector<uint8_t> sealed;
    if (OSStatus s = detail::encodeKeychainFile(items, key_, sealed); s != errSecSuccess)
        return s;
    removeStaleTemporaries(store);  // the lock is held exclusive: only writers get here
    std::string temporary = store + ".XXXXXX";
    OwnedFd out { ::mkostemp(temporary.data(), O_CLOEXEC) };
    if (out.fd < 0)
        return errSecIO;
    bool written = ::fchmod(out.fd, 0600) == 0 && writeWhole(out.fd, sealed.data(), sealed.size()) && ::fsync(out.fd) == 0;
    if (!written || ::rename(temporary.c_str(), store.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return errSecIO;
    }
    syncFolder(folder);
    return errSecSuccess;
}

OSStatus Keychain::addGenericPassword(const fnd::String& service, const fnd::String& account, std::span<const uint8_t> data)
{
    if (!validName(service) || !validName(account) || data.size() > kMaxDataBytes)
        return errSecParam;
    return transact(true, [&](std::vector<detail::KeychainItem>& items, OSStatus& status) {
        for (const auto& item : items)
            if (item.service == service.utf8() && item.account == account.utf8()) {
                status = errSecDuplicateItem;
                return false;
            }
        detail::KeychainItem item;
        item.service = std::string(service.utf8());
        item.account = std::string(account.utf8());
        item.data.assign(data.begin(), data.end());
        items.push_back(std::move(item));
        return true;
    });
}

OSStatus Keychain::findGenericPassword(const fnd::String& service, const fnd::String& account, std::vector<uint8_t>* data)
{
    return transact(false, [&](std::vector<detail::KeychainItem>& items, OSStatus& status) {
        status = errSecItemNotFound;
        for (const auto& item : items)
            if (item.service == service.utf8() && item.account == account.utf8()) {
                if (data)
                    *data = item.data;
                status = errSecSuccess;
                break;
            }
        return false;
    });
}

OSStatus Keychain::deleteGenericPassword(const fnd::String& service, const fnd::String& account)
{
    return transact(true, [&](std::vector<detail::KeychainItem>& items, OSStatus& status) {
        size_t removed = std::erase_if(items, [&](const detail::KeychainItem& item) {
            return item.service == service.utf8() && item.account == account.utf8();
        });
        if (removed == 0)
            status = errSecItemNotFound;
        return removed != 0;
    });
}

OSStatus Keychain::count(size_t* items)
{
    return transact(false, [&](std::vector<detail::KeychainItem>& list, OSStatus&) {
        if (items)
            *items = list.size();
        return false;
    });
}

fnd::String Keychain::description() const
{
    return fnd::String::format("<SecKeychain \"%@\">", path_);
}

fnd::String statusDescription(OSStatus status)
{
    switch (status) {
    case errSecSuccess:
        return "No error.";
    case errSecDuplicateItem:
        return "The specified item already exists in the keychain.";
    case errSecItemNotFound:
        return "The specified item could not be found in the keychain.";
    case errSecNoSuchKeychain:
        return "The specified keychain could not be found.";
    case errSecInvalidKeychain:
        return "The specified keychain is not a valid keychain file.";
    case errSecDecode:
        return "Unable to decode the provided data.";
    case errSecParam:
        return "One or more parameters passed to a function were not valid.";
    default:
        return fnd::String::format("Keychain error %d.", int(status));
    }
}

} // namespace keychain
