// fnd::fs::createUniqueFile: new files under random names, never opening a
// name that exists (see fnd/FileManager.hpp).

#include "fnd/FileManager.hpp"

#include "FilesDetail.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd::fs {

namespace {

// Makes a new, empty file under a random name and hands back its open descriptor with its path.
// createUniqueFile splits the pattern into a head, a random run and a tail, opens the folder once,
// then tries candidate names inside it until an exclusive create succeeds or the attempts run out.
// The random run comes from a replaceable source kept behind a mutex, or from the system's random
// numbers when no source is set.
constexpr int kUniqueFileAttempts = 100;
// Used when the pattern has no long enough run of "X": "report.txt" becomes "report-", eight
// random characters, then ".txt".
constexpr size_t kUniqueDefaultRun = 8;
constexpr size_t kUniqueMinimumRun = 6;

struct UniqueNameState {
    std::mutex mutex;
    UniqueNameSource source;
};

UniqueNameState& uniqueNameState()
{
    // Never deleted, so a call made during static destruction still finds a live mutex.
    static UniqueNameState* state = new UniqueNameState; // lives for the process
    return *state;
}

// `length` random letters and digits from the system's random numbers.
std::string uniqueRandomCharacters(size_t length)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned kCount = sizeof kAlphabet - 1; // 62
    std::string out;
    unsigned char bytes[64];
    while (out.size() < length) {
        ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
        if (got <= 0) {
            // No getrandom: the standard library's device.
            std::random_device device;
            for (auto& b : bytes)
                b = static_cast<unsigned char>(device());
            got = sizeof bytes;
        }
        // Bytes 248 to 255 are skipped because they would map to "a" to "h" once more and favour
        // them. The outer loop draws again if too few bytes were usable.
        for (ssize_t i = 0; i < got && out.size() < length; ++i)
            if (bytes[i] < 248) // 4 x 62: no bias
                out += kAlphabet[bytes[i] % kCount];
    }
    return out;
}

std::string uniqueCharacters(size_t length)
{
    UniqueNameSource source;
    {
        // The source is copied under the lock and called after it is released, so a source that
        // itself replaces the source does not deadlock.
        std::lock_guard lock(uniqueNameState().mutex);
        source = uniqueNameState().source;
    }
    return source ? source(length) : uniqueRandomCharacters(length);
}

} // namespace

// Returns the previous source so that a test can put it back; an empty source brings back the
// system's random numbers.
UniqueNameSource setUniqueNameSourceForTesting(UniqueNameSource source)
{
    std::lock_guard lock(uniqueNameState().mutex);
    UniqueNameSource previous = std::move(uniqueNameState().source);
    uniqueNameState().source = std::move(source);
    return previous;
}

UniqueFile createUniqueFile(const String& directory, const String& pattern, Ref<Error>* outError)
{
    std::string folder = directory.isEmpty() ? FileManager::defaultManager().temporaryDirectory().str() : directory.str();
    std::string name = pattern.str();
    // The pattern must be a single path component. An embedded NUL would cut the name short at
    // c_str().
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos) {
        filesdetail::fail(outError, EINVAL, filesdetail::joinPath(folder, name));
        return {};
    }
    // The random part: the last run of six or more "X", else before the extension.
    std::string head, tail;
    size_t run = 0;
    size_t end = name.rfind('X');
    // Searches from the right. In "aXXXXXXbXX.txt" the last run has only two, so the search goes
    // on to the run of six: head "a", tail "bXX.txt".
    while (end != std::string::npos) {
        size_t start = end;
        while (start > 0 && name[start - 1] == 'X')
            --start;
        if (end - start + 1 >= kUniqueMinimumRun) {
            head = name.substr(0, start);
            tail = name.substr(end + 1);
            run = end - start + 1;
            break;
        }
        // A run that starts at index 0 ends the search, since start - 1 would wrap around.
        end = start == 0 ? std::string::npos : name.rfind('X', start - 1);
    }
    if (run == 0) {
        size_t dot = name.rfind('.');
        // A leading dot does not begin an extension: ".profile" becomes ".profile-" plus the
        // random run.
        bool hasExtension = dot != std::string::npos && dot > 0;
        head = (hasExtension ? name.substr(0, dot) : name) + "-";
        tail = hasExtension ? name.substr(dot) : std::string();
        run = kUniqueDefaultRun;
    }

    // Holding the folder open keeps each attempt in the same directory, even if its path is
    // renamed or replaced meanwhile.
    filesdetail::Descriptor folderFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.valid()) {
        filesdetail::fail(outError, errno, folder);
        return {};
    }
    for (int attempt = 0; attempt < kUniqueFileAttempts; ++attempt) {
        std::string random = uniqueCharacters(run);
        // A replaced source may return anything, so its length and characters are checked before
        // they become part of a name.
        if (random.size() != run || random.find('/') != std::string::npos || random.find('\0') != std::string::npos) {
            filesdetail::fail(outError, EINVAL, folder);
            return {};
        }
        std::string candidate = head + random + tail;
        // O_EXCL refuses any name that exists, a link (even a dangling one) included.
        int fd = ::openat(folderFd.get(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600); // exact, whatever the umask
            return { fd, String(filesdetail::joinPath(folder, candidate)) };
        }
        // Only a taken name is worth another try; other errors end the call at once.
        if (errno != EEXIST) {
            filesdetail::fail(outError, errno, filesdetail::joinPath(folder, candidate));
            return {};
        }
    }
    filesdetail::fail(outError, EEXIST, folder);
    return {};
}

} // namespace fnd::fs
