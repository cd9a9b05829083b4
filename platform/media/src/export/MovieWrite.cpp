// Movie::writeToFile: the timeline file, written beside the destination
// (privately, mode 0600, while it is incomplete), given the user's mode
// (0666 less the umask), synced, then renamed over it.

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/export/UserFileMode.hpp"
#include "platform/media/src/movie/MovieState.hpp"
#include "platform/media/src/movie/TimelineFile.hpp"

#include "media/ExportSession.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace media {
namespace {

// Two ways to save a movie, both ending at writeToFile: it refuses a destination that a track
// reads, then either hands over to ExportSession::write or encodes the timeline into a temporary
// neighbour that replaces the destination in one rename. A failure before that rename leaves any
// older file there untouched. writeToData runs the same path in a private folder and reads the
// result back. The small setters and the getter share contrast, delegate and metadata with other
// threads under the shared lock.
fnd::Ref<fnd::Error> writeError(const fnd::String& path, std::string_view fault)
{
    return detail::movieError(path, fault, kMovieErrorCannotWrite);
}

// Asks the file system whether both names reach one file, so a link or another spelling of the
// path also matches. A destination that does not exist yet counts as different.
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code ec1, ec2;
    return std::filesystem::equivalent(a, b, ec1) && !ec1 && !ec2;
}

} // namespace

bool Movie::writeToFile(const fnd::String& path, const fnd::Dictionary* attributes, fnd::Ref<fnd::Error>* outError)
{
    const std::string destination(path.utf8());
    if (destination.empty()) {
        fnd::Error::fill(outError, writeError(path, "no destination"));
        return false;
    }
    // The destination must not be a file that a track reads.
    for (const auto& track : trackObjects()) {
        const std::string media(track->mediaPath().utf8());
        if (!media.empty() && sameFile(media, destination)) {
            fnd::Error::fill(outError, writeError(path, "is a media file of the movie itself"));
            return false;
        }
    }
    // Done before either route reads the movie; a failure here ends the call before any file is
    // created.
    if (!finishPendingFrames(outError))
        return false;
    if (attributes && attributes->objectForKey(fnd::Value(QTMovieExport)).boolValue()) {
        ProgressDelegate* delegate;
        {
            // Only the pointer is copied under the lock, so the lock is not held through a long
            // export.
            std::lock_guard guard(impl_->shared->lock);
            delegate = impl_->delegate;
        }
        return ExportSession::write(*this, path, *attributes, delegate, outError);
    }
    auto bytes = detail::encodeTimeline(*this);
    if (!bytes) {
        fnd::Error::fill(outError, writeError(path, "the timeline could not be encoded"));
        return false;
    }
    const std::filesystem::path target(destination);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // "a/clip.mov" gives "a/.clip.mov.partial-XXXXXX", and mkostemp fills in the X's in place.
    // Sharing the destination's folder keeps both names on one file system, which rename needs.
    std::string temp = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600 until it is complete
    if (fd < 0) {
        fnd::Error::fill(outError, writeError(path, std::string("cannot create a file beside it: ") + std::strerror(errno)));
        return false;
    }
    const uint8_t* p = bytes->bytes();
    size_t left = bytes->length();
    bool ok = true;
    // A write may take less than asked: of 10000 bytes, a return of 4096 leaves 5904 for the next
    // turn. An interrupted call is repeated; a return of zero counts as failure, so the loop
    // cannot spin.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    const int savedErrno = errno;
    // The movie is the user's file: the mode a plain creation would give it.
    ok = ok && ::fchmod(fd, detail::userFileMode()) == 0;
    ok = ok && ::fsync(fd) == 0;
    // The close stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    // Comes after the sync, so the destination's name never points at data that has not been
    // flushed.
    ok = ok && ::rename(temp.c_str(), destination.c_str()) == 0;
    if (!ok) {
        const int error = errno ? errno : savedErrno;
        ::unlink(temp.c_str());
        fnd::Error::fill(outError, writeError(path, std::string("could not be written: ") + std::strerror(error)));
        return false;
    }
    // Syncing the folder makes the rename itself durable. Its result is ignored because the new
    // file is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Returns null with an error when either the write or the read back fails; the folder is removed
// in both cases, and trouble removing it is not reported.
fnd::Ref<fnd::Data> Movie::writeToData(const fnd::Dictionary* attributes, fnd::Ref<fnd::Error>* outError)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/media-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        fnd::Error::fill(outError, writeError(fnd::String(), "has no private folder to write into"));
        return nullptr;
    }
    const fnd::String path(folder + "/movie");
    fnd::Ref<fnd::Data> bytes;
    if (writeToFile(path, attributes, outError))
        bytes = fnd::Data::dataWithContentsOfFile(path, outError);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return bytes;
}

void Movie::setVisualContrast(float contrast)
{
    std::lock_guard guard(impl_->shared->lock);
    // Keeps the value within 0 to 4: 7 becomes 4 and -1 becomes 0. NaN and infinities become the
    // neutral 1, since clamp would let NaN through.
    impl_->contrast = std::isfinite(contrast) ? std::clamp(contrast, 0.0f, 4.0f) : 1.0f;
}

float Movie::visualContrast() const
{
    std::lock_guard guard(impl_->shared->lock);
    return impl_->contrast;
}

void Movie::setDelegate(ProgressDelegate* delegate)
{
    std::lock_guard guard(impl_->shared->lock);
    impl_->delegate = delegate;
}

// Items of another key space or with an empty key are dropped silently. A repeated key adds a
// second entry and does not replace the first.
void Movie::addMetadataItem(std::string_view keySpace, const fnd::String& key, const fnd::String& value)
{
    if (keySpace != "mdta" || key.isEmpty())
        return;
    std::lock_guard guard(impl_->shared->lock);
    impl_->metadata.emplace_back(std::string(key.utf8()), std::string(value.utf8()));
}

} // namespace media
