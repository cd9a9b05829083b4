// FileManager: tests, making folders and files, links, listings and the home
// and temporary folders (see fnd/FileManager.hpp).

#include "fnd/FileManager.hpp"

#include "FilesDetail.hpp"

#include "fnd/AtomicFile.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Handles files by path: tests for existence and access, makes folders, files and links, lists a
// folder and finds the home and temporary folders. The methods keep no state between calls; those
// with an outError pass an errno value and a path to filesdetail::fail. Where attributes are
// given, the item is made first and filesdetail::applyAttributes then works on it, so a failure
// there leaves the new item in place.
FND_DEFINE_CLASS_NAMED(fnd::FileManager, "NSFileManager", nullptr)

namespace fnd {

namespace {

// The path without trailing slashes ("/" stays).
std::string filesTrimmed(const String& path)
{
    // "a//" becomes "a", "///" becomes "/", and an empty path stays empty for the caller to
    // refuse.
    std::string p = path.str();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// Makes one folder and gives it the attributes; an exact mode when asked.
bool filesMakeFolder(const std::string& path, const Ref<Dictionary>& attributes, Ref<Error>* outError)
{
    // The process umask cuts 0777 down, while permissions from the attributes are set by a later
    // chmod that the umask does not touch.
    if (::mkdir(path.c_str(), 0777) != 0)
        return filesdetail::fail(outError, errno, path);
    return !attributes || filesdetail::applyAttributes(*attributes, path, outError);
}

} // namespace

FileManager& FileManager::defaultManager()
{
    // The language makes this first initialization happen once even when several threads arrive
    // together.
    static FileManager* shared = new FileManager; // lives for the process
    return *shared;
}

bool FileManager::fileExistsAtPath(const String& path, bool* isDirectory) const
{
    struct stat status;
    // stat follows links, so a link whose target is gone counts as missing. status is filled just
    // when the call succeeds, which is why the folder test below checks exists first.
    bool exists = !path.isEmpty() && ::stat(path.c_str(), &status) == 0;
    if (isDirectory)
        *isDirectory = exists && S_ISDIR(status.st_mode);
    return exists;
}

bool FileManager::isReadableFileAtPath(const String& path) const
{
    // access judges by the real user and group ids, not the effective ones, and follows links.
    return !path.isEmpty() && ::access(path.c_str(), R_OK) == 0;
}

bool FileManager::isWritableFileAtPath(const String& path) const
{
    return !path.isEmpty() && ::access(path.c_str(), W_OK) == 0;
}

bool FileManager::isExecutableFileAtPath(const String& path) const
{
    return !path.isEmpty() && ::access(path.c_str(), X_OK) == 0;
}

bool FileManager::createDirectoryAtPath(
    const String& path, bool withIntermediateDirectories, const Ref<Dictionary>& attributes, Ref<Error>* outError) const
{
    std::string target = filesTrimmed(path);
    if (target.empty())
        return filesdetail::fail(outError, ENOENT, target);
    // Here an existing folder is an error, EEXIST from mkdir; with intermediates it passes.
    if (!withIntermediateDirectories)
        return filesMakeFolder(target, attributes, outError);
    // Each folder from the top down: existing folders pass, missing ones are made.
    size_t at = target[0] == '/' ? 1 : 0;
    while (at <= target.size()) {
        // With "a/b" the prefixes are "a" and then "a/b"; at ends as 4, past the size of 3. A
        // doubled slash gives slash == at and is passed over.
        size_t slash = target.find('/', at);
        if (slash == std::string::npos)
            slash = target.size();
        if (slash > at) {
            std::string prefix = target.substr(0, slash);
            struct stat status;
            if (::stat(prefix.c_str(), &status) == 0) {
                if (!S_ISDIR(status.st_mode))
                    return filesdetail::fail(outError, slash == target.size() ? EEXIST : ENOTDIR, prefix);
            } else if (errno != ENOENT) {
                return filesdetail::fail(outError, errno, prefix);
            } else if (::mkdir(prefix.c_str(), 0777) == 0) {
                // Attributes go to the folders made here, not to those that already existed.
                if (attributes && !filesdetail::applyAttributes(*attributes, prefix, outError))
                    return false;
            } else if (int err = errno; err != EEXIST || ::stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
                // EEXIST with a folder: someone else made it meanwhile.
                return filesdetail::fail(outError, err, prefix);
            }
        }
        at = slash + 1;
    }
    return true;
}

bool FileManager::createFileAtPath(
    const String& path, const Ref<Data>& contents, const Ref<Dictionary>& attributes, Ref<Error>* outError) const
{
    if (path.isEmpty())
        return filesdetail::fail(outError, ENOENT, std::string());
    // All bits set stands for no mode given; one from the attributes is at most 07777.
    mode_t mode = static_cast<mode_t>(-1);
    if (attributes) {
        if (Value permissions = attributes->objectForKey(Value(NSFilePosixPermissions))) {
            if (!permissions.isNumber())
                return filesdetail::fail(outError, EINVAL, path.str());
            mode = static_cast<mode_t>(permissions.unsignedIntegerValue() & 07777);
        }
    }
    const void* bytes = contents ? contents->bytes() : nullptr;
    size_t length = contents ? contents->length() : 0;
    // An empty literal replaces a null pointer, so missing contents make an empty file.
    if (!fs::writeFileAtomically(path, bytes ? bytes : "", length, outError, mode))
        return false;
    return !attributes || filesdetail::applyAttributes(*attributes, path.str(), outError);
}

bool FileManager::createSymbolicLinkAtPath(const String& path, const String& destination, Ref<Error>* outError) const
{
    if (path.isEmpty() || destination.isEmpty())
        return filesdetail::fail(outError, ENOENT, path.str());
    // The destination text is stored as given and need not exist; an item already at path gives
    // EEXIST.
    if (::symlink(destination.c_str(), path.c_str()) != 0)
        return filesdetail::fail(outError, errno, path.str());
    return true;
}

String FileManager::destinationOfSymbolicLinkAtPath(const String& path, Ref<Error>* outError) const
{
    std::string link = path.str();
    std::string text(256, '\0');
    while (!link.empty()) {
        ssize_t length = ::readlink(link.c_str(), text.data(), text.size());
        if (length < 0)
            break;
        // readlink cuts long text without an error and adds no closing zero, so a completely
        // filled buffer may be incomplete. The size goes 256, 1024, 4096, 16384, 65536; filling
        // the last ends in ENAMETOOLONG.
        if (static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            return String(std::move(text));
        }
        if (text.size() >= 65536) {
            errno = ENAMETOOLONG;
            break;
        }
        text.resize(text.size() * 4);
    }
    filesdetail::fail(outError, link.empty() ? ENOENT : errno, link);
    return String();
}

Ref<Array> FileManager::contentsOfDirectoryAtPath(const String& path, Ref<Error>* outError) const
{
    std::string folder = path.str();
    filesdetail::Descriptor fd(folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    // Keeps the errno of open before another call can change it; folderNames takes err for its own
    // failure.
    int err = folder.empty() ? ENOENT : errno;
    if (!fd.valid() || !filesdetail::folderNames(fd.get(), names, err)) {
        filesdetail::fail(outError, err, folder);
        return nullptr;
    }
    std::vector<Value> values;
    values.reserve(names.size());
    for (std::string& name : names)
        values.emplace_back(String(std::move(name)));
    return Array::create(std::move(values));
}

String FileManager::homeDirectory() const { return path::expandTilde(String("~")); }

String FileManager::temporaryDirectory() const
{
    for (const char* variable : { "TMPDIR", "XDG_RUNTIME_DIR" }) {
        const char* value = std::getenv(variable);
        // Empty or relative values are passed over, as the result must not depend on the current
        // folder.
        if (value && value[0] == '/')
            return String(filesTrimmed(String(value)));
    }
    // /tmp is shared: use a folder of our own there.
    int err = 0;
    // The effective user id in the name, as in fnd-1000, keeps users apart. If that folder cannot
    // be had, plain /tmp is the answer.
    if (std::optional<std::string> own
        = filesdetail::privateFolder("/tmp", "fnd-" + std::to_string(::geteuid()), std::nullopt, err))
        return String(*own);
    return String("/tmp");
}

} // namespace fnd
