// The picture cache's folder, names, stamps, preferences and cleaning.

#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"

#include "TavoloCore/Source/Library/TCEnginePreferences.hpp"
#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kTRStampSuffix = ".stamp";
// TRWriteFileAtomically() starts its temporary names with this, and TRCleanPictureFolder() knows
// leftovers by it; change both uses together.
constexpr std::string_view kTRTemporaryPrefix = ".tmp-";
// Bounds both the file read and the text parsed; a longer stamp counts as a miss.
constexpr size_t kTRMaxStampBytes = 16384;

// Only an absolute path is accepted. An empty string means there is no such folder, and the folder
// functions below pass it on.
std::string trFirstSearchPath(fnd::SearchDirectory directory)
{
    fnd::Ref<fnd::Array> paths = fnd::searchPaths(directory, fnd::SearchDomain::User);
    if (!paths || paths->count() == 0)
        return {};
    std::string path = paths->objectAtIndex(0).asString().str();
    return !path.empty() && path[0] == '/' ? path : std::string();
}

bool trMakeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    struct stat info {};
    // An existing folder, or a link to one, counts as made, and its mode is left alone. errno is
    // tested first because stat() may overwrite it.
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whole nanoseconds in an integer, so stamps can be compared for exact equality: 1.5 s becomes
// 1500000000.
int64_t trMtimeNs(const struct stat& info)
{
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// "<key> <unsigned decimal>\n" at the front of `text`, consumed.
template <class T> bool trReadField(std::string_view& text, std::string_view key, T* out)
{
    if (text.substr(0, key.size()) != key || text.size() <= key.size() || text[key.size()] != ' ')
        return false;
    text.remove_prefix(key.size() + 1);
    size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0)
        return false;
    std::string_view digits = text.substr(0, end);
    // The type of `out` decides whether a minus sign is allowed: the signed modification time may
    // be negative, the sizes may not. The pointer check refuses trailing characters such as "12a".
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return false;
    text.remove_prefix(end + 1);
    return true;
}

// A preference value: a finite number of at least 0, else the value so far.
void trReadPreference(const fnd::Dictionary& preferences, const char* key, const std::string& file, double* value)
{
    fnd::Value v = preferences.objectForKey(key);
    if (v.isNil())
        return;
    // Wrong types, booleans included, become NAN, so one test below handles them together with
    // negative and infinite numbers. A value of -5 for the waiting time leaves 300 in place.
    double d = v.isNumber() && !v.isBool() ? v.doubleValue() : NAN;
    if (!std::isfinite(d) || d < 0) {
        fnd::log("TRImageManager: preference \"%s\" in \"%s\" is not a number of seconds; kept %g\n", key, file, *value);
        return;
    }
    *value = d;
}

bool trReadStamp(const std::string& path, std::string* text)
{
    // A link in the stamp's place is refused. The checks then use the open descriptor, so they
    // concern the very file that is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && size_t(info.st_size) <= kTRMaxStampBytes;
    if (ok) {
        text->resize(size_t(info.st_size));
        // One read must deliver the whole size; a short read counts as failure.
        ok = ::read(fd, text->data(), text->size()) == ssize_t(text->size());
    }
    ::close(fd);
    return ok;
}

} // namespace

std::string TREngineCacheFolder()
{
    std::string caches = trFirstSearchPath(fnd::SearchDirectory::Caches);
    return caches.empty() ? caches : caches + "/" + kTREngineIdentifier;
}

std::string TRPictureCacheFolder()
{
    std::string engine = TREngineCacheFolder();
    return engine.empty() ? engine : engine + "/Pictures";
}

bool TRMakePictureCacheFolder()
{
    std::string caches = trFirstSearchPath(fnd::SearchDirectory::Caches);
    if (caches.empty())
        return false;
    std::error_code ignored;
    // Intermediate folders of the cache folder itself, then ours for the user only.
    std::string parent;
    // The search starts at 1 to skip the root slash. "/home/u/.cache" yields "/home", "/home/u"
    // and, when no slash is left, the whole path. Results are ignored here because a folder that
    // is really lacking makes the final calls fail.
    for (size_t slash = caches.find('/', 1);; slash = caches.find('/', slash + 1)) {
        parent = caches.substr(0, slash);
        if (!parent.empty())
            trMakeFolder(parent);
        if (slash == std::string::npos)
            break;
    }
    // The order matters: mkdir() makes one level only, so the engine's folder must exist before
    // "Pictures".
    return trMakeFolder(TREngineCacheFolder()) && trMakeFolder(TRPictureCacheFolder());
}

// A fitted width of 1000 gives a target of 800, whose log2 is about 9.6, so n is 10 and the side
// 1024. Widths above 1280 reach the 2048 limit.
int TRPictureSide(double fittedWidth)
{
    double target = 0.8 * fittedWidth;
    // Written as a negation so that NaN also ends here, before the logarithm.
    if (!(target > 1))
        return 64;
    int n = int(std::ceil(std::log2(target)));
    if (n < 6)
        return 64;
    return n >= 11 ? 2048 : 1 << n;
}

// For a side of 1024 the source must be at least 1463 pixels wide; 1462 gives 1023.4 and is not
// cached.
bool TRUsesPictureCache(double sourceWidth, int side) { return 0.7 * sourceWidth >= double(side); }

// A 4000 x 3000 source at side 1024 gives 768. Rounding up keeps very flat pictures at least 1
// pixel high. Sizes that are not positive, and heights of a million or more, give 0, which the
// picture writer refuses.
int TRPictureHeight(int side, double sourceWidth, double sourceHeight)
{
    if (!(sourceWidth > 0) || !(sourceHeight > 0))
        return 0;
    double h = std::ceil(double(side) * sourceHeight / sourceWidth);
    return h > 0 && h < 1e6 ? int(h) : 0;
}

TRPictureCachePreferences TRReadPictureCachePreferences()
{
    TRPictureCachePreferences preferences;
    const fnd::Ref<fnd::Dictionary> values = TCReadEnginePreferences();
    const std::string file = std::string(kTREngineIdentifier) + ".plist";
    trReadPreference(*values, kTRMaxUntouchedAgeKey, file, &preferences.maxUntouchedAge);
    trReadPreference(*values, kTRTimeToWaitBeforeCleaningKey, file, &preferences.timeToWaitBeforeCleaning);
    return preferences;
}

std::string TRFormatPictureStamp(const TRPictureStamp& stamp)
{
    // Large enough for the fixed text with every number at its widest; the path, whose length is
    // open, is appended outside it.
    char head[256];
    std::snprintf(head, sizeof head,
        "TRPictureStamp 1\nsource-size %llu\nsource-mtime-ns %lld\npicture-bytes %llu\npicture-pixels %ux%u\nsource-path ",
        static_cast<unsigned long long>(stamp.sourceSize), static_cast<long long>(stamp.sourceMtimeNs),
        static_cast<unsigned long long>(stamp.pictureBytes), stamp.pictureWidth, stamp.pictureHeight);
    // The path comes last and has no terminator, so it may itself contain newlines.
    return head + stamp.sourcePath;
}

std::optional<TRPictureStamp> TRParsePictureStamp(std::string_view text)
{
    constexpr std::string_view kMagic = "TRPictureStamp 1\n";
    if (text.size() > kTRMaxStampBytes || text.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    // Kept because `text` is eaten from the front, while the final comparison needs the full
    // input.
    const std::string_view whole = text;
    text.remove_prefix(kMagic.size());
    TRPictureStamp stamp;
    if (!trReadField(text, "source-size", &stamp.sourceSize) || !trReadField(text, "source-mtime-ns", &stamp.sourceMtimeNs)
        || !trReadField(text, "picture-bytes", &stamp.pictureBytes))
        return std::nullopt;
    constexpr std::string_view kPixels = "picture-pixels ";
    if (text.substr(0, kPixels.size()) != kPixels)
        return std::nullopt;
    text.remove_prefix(kPixels.size());
    size_t x = text.find('x'), end = text.find('\n');
    // The 'x' must lie before the line's end; otherwise one found in the source path would be
    // taken for the separator.
    if (x == std::string_view::npos || end == std::string_view::npos || x > end)
        return std::nullopt;
    std::string_view w = text.substr(0, x), h = text.substr(x + 1, end - x - 1);
    auto [pw, ew] = std::from_chars(w.data(), w.data() + w.size(), stamp.pictureWidth);
    auto [ph, eh] = std::from_chars(h.data(), h.data() + h.size(), stamp.pictureHeight);
    if (ew != std::errc() || eh != std::errc() || pw != w.data() + w.size() || ph != h.data() + h.size()
        || stamp.pictureWidth == 0 || stamp.pictureHeight == 0)
        return std::nullopt;
    text.remove_prefix(end + 1);
    constexpr std::string_view kPath = "source-path ";
    if (text.substr(0, kPath.size()) != kPath || text.size() == kPath.size())
        return std::nullopt;
    stamp.sourcePath = std::string(text.substr(kPath.size()));
    // A path with a NUL inside would be cut short when passed to the system calls as a C string.
    if (stamp.sourcePath.find('\0') != std::string::npos)
        return std::nullopt;
    // Only the text the writer writes: no leading zeros, no "-0".
    if (TRFormatPictureStamp(stamp) != whole)
        return std::nullopt;
    return stamp;
}

// lstat() looks at the link itself, so a symbolic link gives none even when its target is a
// regular file.
std::optional<TRFileIdentity> TRRegularFileIdentity(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return TRFileIdentity { uint64_t(info.st_size), trMtimeNs(info) };
}

std::optional<TRPictureStamp> TRValidPictureStamp(const std::string& picturePath, const std::string& sourcePath)
{
    std::string text;
    if (!trReadStamp(picturePath + std::string(kTRStampSuffix), &text))
        return std::nullopt;
    std::optional<TRPictureStamp> stamp = TRParsePictureStamp(text);
    // The picture's name carries only a side and a number, so the full path in the stamp settles
    // which source it belongs to.
    if (!stamp || stamp->sourcePath != sourcePath)
        return std::nullopt;
    struct stat source {};
    // Tests for equality, not for a newer time, so a source replaced by an older file is a miss
    // too.
    if (::stat(sourcePath.c_str(), &source) != 0 || uint64_t(source.st_size) != stamp->sourceSize
        || trMtimeNs(source) != stamp->sourceMtimeNs)
        return std::nullopt;
    std::optional<TRFileIdentity> picture = TRRegularFileIdentity(picturePath);
    if (!picture || picture->size != stamp->pictureBytes)
        return std::nullopt;
    return stamp;
}

bool TRWriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // In the same folder as the target, because rename() cannot cross file systems.
    std::string temporary = folder + "/" + std::string(kTRTemporaryPrefix) + name + "-XXXXXX";
    // Fills in the X characters within `temporary`, giving concurrent writers of one path a file
    // each.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const char* at = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    // write() may take only part of the bytes, so the loop advances by what was taken; an
    // interrupted call is repeated.
    while (ok && left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            at += n;
            left -= size_t(n);
        }
    }
    if (!ok)
        *error = std::strerror(errno);
    // Some file systems report a failed write only on close. Testing `ok` keeps the first error's
    // text.
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = std::strerror(errno);
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        *error = std::strerror(errno);
    }
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool TRTouchFile(const std::string& path, std::string* error)
{
    // The null times mean now. For a cached picture this renews the age that
    // TRCleanPictureFolder() measures.
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    *error = std::strerror(errno);
    return false;
}

// `now` must be in seconds since the epoch, like the file times it is compared with.
int TRCleanPictureFolder(const std::string& folder, double maxAge, double now)
{
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0)
        return 0;
    // On success the listing owns dirfd: closedir() closes it, and the calls relative to dirfd
    // must come before that.
    DIR* listing = ::fdopendir(dirfd);
    if (!listing) {
        ::close(dirfd);
        return 0;
    }
    int removed = 0;
    auto isOld = [&](const char* name) {
        struct stat info {};
        if (::fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            return false;
        double mtime = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9;
        // Strictly above: a file exactly `maxAge` old stays, as does one dated in the future.
        return now - mtime > maxAge;
    };
    while (struct dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        if (TCIsPictureCacheFileName(name)) {
            // The stamp is removed only after its picture is gone, whatever the stamp's own age.
            if (isOld(entry->d_name) && ::unlinkat(dirfd, entry->d_name, 0) == 0) {
                ++removed;
                std::string stamp = std::string(name) + std::string(kTRStampSuffix);
                ::unlinkat(dirfd, stamp.c_str(), 0);
            }
            continue;
        }
        // A stamp goes with its picture; one left without a picture goes once old.
        std::string picture(name.substr(0, name.size() > kTRStampSuffix.size() ? name.size() - kTRStampSuffix.size() : 0));
        struct stat pictureInfo {};
        // Only ENOENT proves the picture missing; after any other error the stamp is kept.
        bool stamp = name.ends_with(kTRStampSuffix) && TCIsPictureCacheFileName(picture)
            && ::fstatat(dirfd, picture.c_str(), &pictureInfo, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        bool temporary = name.starts_with(kTRTemporaryPrefix);
        // The age test spares temporary files that a writer may still be filling.
        if ((stamp || temporary) && isOld(entry->d_name))
            ::unlinkat(dirfd, entry->d_name, 0);
    }
    ::closedir(listing);
    return removed;
}
