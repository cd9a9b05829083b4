#pragma once
// The picture cache on disk: small copies of large source pictures, one file
// per source path and picture side, in the folder "Pictures" of the engine's
// cache folder ($XDG_CACHE_HOME/com.corvane.WendlowSlideshow/Pictures).
//
// Files, both written under temporary names in the folder and renamed, so a
// reader never meets half a file:
// - "<side>-<number>" (TCPictureCacheFileName): the picture, PNG or JPEG;
//   its modification time is the last-use stamp the cleaner reads;
// - "<side>-<number>.stamp": what the picture was made from, as text:
//     "TRPictureStamp 1\n"
//     "source-size <bytes>\n"
//     "source-mtime-ns <nanoseconds since the epoch>\n"
//     "picture-bytes <bytes of the picture file>\n"
//     "picture-pixels <width>x<height>\n"
//     "source-path <the source path, to the end of the file>"
//   A picture is valid while its stamp reads, names the same source path,
//   the source's size and modification time equal the stamp's, and the
//   picture is a regular file of the stamp's byte count (and, once read, of
//   its pixel size).
//
// Preferences: "com.corvane.WendlowSlideshow.plist" in the user's and then
// the local preferences folder, read as property lists, the local one
// winning: "TRImageManagerMaxUntouchedAgeForCachedPictures" (seconds,
// default 3,000,000) and "TRImageManagerTimeToWaitBeforeCleaningUpPictureCache"
// (seconds, default 300). A value that is not a finite number of at least 0
// keeps the value so far, with one log line.
// Errors: false or none as each function says, with `error` set where it takes
// one; an unreadable or stale stamp is a miss, not an error.
// Threads: keeps no state; any thread. Concurrent writers of one picture
// each rename a whole file; the last one wins.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The engine's reverse-DNS identifier: names the cache folder and the preferences file.
inline constexpr const char* kTREngineIdentifier = "com.corvane.WendlowSlideshow";
inline constexpr const char* kTRMaxUntouchedAgeKey = "TRImageManagerMaxUntouchedAgeForCachedPictures";
inline constexpr const char* kTRTimeToWaitBeforeCleaningKey = "TRImageManagerTimeToWaitBeforeCleaningUpPictureCache";
inline constexpr double kTRDefaultMaxUntouchedAge = 3000000;
inline constexpr double kTRDefaultTimeToWaitBeforeCleaning = 300;

/// The engine's cache folder (empty when the user has no cache folder).
TR_EXPORT std::string TREngineCacheFolder();
/// Its "Pictures" subfolder (empty likewise).
TR_EXPORT std::string TRPictureCacheFolder();
/// Makes the engine's cache folder and "Pictures" (for the user only); false on failure.
TR_EXPORT bool TRMakePictureCacheFolder();

/// The picture side for a fitted width: 2^ceil(log2(0.8 × width)), at least 64, at most 2048.
TR_EXPORT int TRPictureSide(double fittedWidth);
/// Whether a source `sourceWidth` pixels wide is cached at `side`: 0.7 × width ≥ side.
TR_EXPORT bool TRUsesPictureCache(double sourceWidth, int side);
/// The height of a cached picture: ceil(side × sourceHeight / sourceWidth).
TR_EXPORT int TRPictureHeight(int side, double sourceWidth, double sourceHeight);

struct TRPictureCachePreferences {
    double maxUntouchedAge = kTRDefaultMaxUntouchedAge;
    double timeToWaitBeforeCleaning = kTRDefaultTimeToWaitBeforeCleaning;
};
/// The picture cache's two ages from the engine's preferences (TCReadEnginePreferences:
/// the local file's entries over the user's); a value that is no finite number of at
/// least 0 keeps the default, with one log line.
TR_EXPORT TRPictureCachePreferences TRReadPictureCachePreferences();

/// What a stamp records.
struct TRPictureStamp {
    std::string sourcePath;
    uint64_t sourceSize = 0;
    int64_t sourceMtimeNs = 0;
    uint64_t pictureBytes = 0;
    uint32_t pictureWidth = 0;
    uint32_t pictureHeight = 0;
    bool operator==(const TRPictureStamp&) const = default;
};
/// The stamp's text.
TR_EXPORT std::string TRFormatPictureStamp(const TRPictureStamp& stamp);
/// Reads a stamp's text; none when it is not exactly of the form written.
TR_EXPORT std::optional<TRPictureStamp> TRParsePictureStamp(std::string_view text);

/// The size and modification time of a regular file, following no link at the end.
struct TRFileIdentity {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const TRFileIdentity&) const = default;
};
TR_EXPORT std::optional<TRFileIdentity> TRRegularFileIdentity(const std::string& path);

/// The stamp beside a valid picture for `sourcePath` (see the header comment;
/// the pixel size is the caller's to check), or none.
TR_EXPORT std::optional<TRPictureStamp> TRValidPictureStamp(
    const std::string& picturePath, const std::string& sourcePath);

/// Writes `bytes` as the file `path` through a temporary file in its folder
/// and a rename; false (nothing left behind) on failure, with `error` set.
TR_EXPORT bool TRWriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

/// Sets the file's modification time to now, following no link; false with `error` on failure.
TR_EXPORT bool TRTouchFile(const std::string& path, std::string* error);

/// One cleaning of `folder`: removes each regular file named as a picture
/// (and its ".stamp") whose age, `now` − its modification time, is above
/// `maxAge`; orphan stamps and leftover temporary files older than that go
/// too. Follows no link and never descends into folders. Answers how many
/// pictures were removed.
TR_EXPORT int TRCleanPictureFolder(const std::string& folder, double maxAge, double now);
