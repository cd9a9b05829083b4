/*
 * Wraps a stdio handle on the file's path in a lockable, reopenable stream. openStream makes the
 * missing folders, then gets the handle from the virtual openFile, so a derived stream changes the
 * access mode without changing the open sequence. Reads, seeks and length queries work on that one
 * handle and its single position. Each takes the recursive lock, which lets them call one another
 * and the error recorders while holding it. Failing calls leave an error object behind for
 * getStreamError.
 */
#include "corwick/files/XTFileIStream.hpp"

#include "corwick/files/XTFileManager.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

FND_DEFINE_CLASS(XTFileIStream)

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}

fnd::Ref<XTFileIStream> XTFileIStream::fileWithPath(const std::optional<fnd::String>& path)
{
    auto stream = fnd::Ref<XTFileIStream>::adopt(new XTFileIStream());
    return stream->initWithPath(path) ? stream : nullptr;
}

fnd::Ref<XTFileIStream> XTFileIStream::fileWithURL(const std::optional<fnd::String>& url)
{
    auto stream = fnd::Ref<XTFileIStream>::adopt(new XTFileIStream());
    return stream->initWithURL(url) ? stream : nullptr;
}

fnd::Ref<XTFileIStream> XTFileIStream::fileWithFile(const XTFile* file)
{
    return file ? fileWithPath(file->path()) : nullptr;
}

XTFileIStream::~XTFileIStream()
{
    closeStream();
    std::free(buffer_);
}

FILE* XTFileIStream::openFile(const char* systemPath)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
    int fd = ::open(systemPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "r");
    if (!file) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

bool XTFileIStream::createDirectoryIfNecessary()
{
    if (pathExists())
        return true;
    // This overload does the work on the calling thread and answers 0 or an errno, so it needs no
    // running file manager.
    int result = XTFileManager::createDirectory(pathComponent(), XTFM_DEFAULT_DIR_PERMISSIONS);
    if (result != 0)
        recordError(result);
    return result == 0;
}

bool XTFileIStream::openStream()
{
    Guard guard(lock_);
    // An open stream is left as it is, position included; a second open doesn't rewind it.
    if (file_)
        return true;
    if (!createDirectoryIfNecessary())
        return false;
    file_ = openFile(fileSystemRepresentation().c_str());
    // errno still holds openFile's failure here; a call put between the two could overwrite it.
    if (!file_) {
        updateError();
        return false;
    }
    resetDirection();
    return true;
}

void XTFileIStream::closeStream()
{
    Guard guard(lock_);
    if (file_) {
        ::fclose(file_);
        // Cleared so that a second close does nothing and openStream can open the file again.
        file_ = nullptr;
    }
}

int64_t XTFileIStream::streamPosition()
{
    Guard guard(lock_);
    if (!file_)
        return -1;
    off_t position = ::ftello(file_);
    if (position < 0)
        updateError();
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

// Measures by seeking to the end and back, which also counts bytes a derived stream has written
// but not yet flushed. If only the seek back fails, the error is recorded and the length is still
// returned.
int64_t XTFileIStream::streamLength()
{
    Guard guard(lock_);
    if (!file_)
        return -1;
    off_t position = ::ftello(file_);
    if (position < 0) {
        updateError();
        return -1;
    }
    resetDirection();
    if (::fseeko(file_, 0, SEEK_END) != 0) {
        updateError();
        return -1;
    }
    off_t length = ::ftello(file_);
    if (length < 0)
        updateError();
    if (::fseeko(file_, position, SEEK_SET) != 0)
        updateError();
    return length < 0 ? -1 : static_cast<int64_t>(length);
}

bool XTFileIStream::rewindStream()
{
    Guard guard(lock_);
    if (!file_) {
        recordError(1);
        return false;
    }
    resetDirection();
    if (::fseeko(file_, 0, SEEK_SET) != 0) {
        updateError();
        return false;
    }
    return true;
}

// Moves backwards by the distance: from position 100, a distance of 30 leads to 70, and a negative
// distance moves forwards. A target before the start of the file fails and leaves the position
// alone.
bool XTFileIStream::rewindStream(int64_t distance)
{
    Guard guard(lock_);
    if (!file_) {
        recordError(1);
        return false;
    }
    // The smallest 64-bit value has no positive counterpart, so negating it below would overflow.
    if (distance == std::numeric_limits<int64_t>::min()) {
        recordError(EINVAL);
        return false;
    }
    resetDirection();
    if (::fseeko(file_, static_cast<off_t>(-distance), SEEK_CUR) != 0) {
        updateError();
        return false;
    }
    return true;
}

bool XTFileIStream::advanceStream()
{
    Guard guard(lock_);
    if (!file_) {
        recordError(1);
        return false;
    }
    resetDirection();
    if (::fseeko(file_, 0, SEEK_END) != 0) {
        updateError();
        return false;
    }
    return true;
}

// Seeking past the end is allowed: at position 10 of a 50-byte file, a distance of 100 succeeds,
// leads to 110 and reports 100 moved.
bool XTFileIStream::advanceStream(int64_t distance, int64_t* distanceMoved)
{
    Guard guard(lock_);
    if (distanceMoved)
        *distanceMoved = 0;
    if (!file_) {
        recordError(1);
        return false;
    }
    resetDirection();
    if (::fseeko(file_, static_cast<off_t>(distance), SEEK_CUR) != 0) {
        updateError();
        return false;
    }
    if (distanceMoved)
        *distanceMoved = distance;
    return true;
}

fnd::Ref<fnd::Error> XTFileIStream::getStreamError()
{
    Guard guard(lock_);
    return error_;
}

void XTFileIStream::setError(const fnd::Ref<fnd::Error>& error)
{
    Guard guard(lock_);
    error_ = error;
}

void XTFileIStream::recordError(int code)
{
    Guard guard(lock_);
    error_ = fnd::Error::posix(code, path());
}

void XTFileIStream::updateError()
{
    // Taken before anything else, since locking or building the path may change errno.
    int code = errno;
    Guard guard(lock_);
    error_ = fnd::Error::posix(code, path());
    // The indicators are cleared so that a later read tries the file again, for instance after it
    // has grown.
    if (file_ && (::feof(file_) || ::ferror(file_)))
        ::clearerr(file_);
}

// Seeks by zero only when the direction changes, so runs of reads or of writes keep their
// buffering. The caller must hold the lock and have an open file.
void XTFileIStream::prepareFor(bool writing)
{
    LastOperation wanted = writing ? LastOperation::Write : LastOperation::Read;
    if (lastOperation_ != LastOperation::None && lastOperation_ != wanted)
        ::fseeko(file_, 0, SEEK_CUR);
    lastOperation_ = wanted;
}

uint32_t XTFileIStream::preferredStreamBlockSize()
{
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint32_t>(page) : 4096u;
}

bool XTFileIStream::readStream(void* destination, uint32_t length, uint32_t* read)
{
    Guard guard(lock_);
    if (read)
        *read = 0;
    if (!file_ || !destination || length == 0) {
        recordError(1);
        return false;
    }
    prepareFor(false);
    // At the end of the file fread sets no errno, so the recorded code is then 0, which tells the
    // end from a real read error.
    errno = 0;
    size_t count = ::fread(destination, 1, length, file_);
    // A short count is a success: asking for 4096 bytes with 100 left answers true with 100, and
    // the next call answers false with 0.
    if (count == 0) {
        updateError();
        return false;
    }
    if (read)
        *read = static_cast<uint32_t>(count);
    return true;
}

// The length is the wanted count on entry and the count read on return. A null or zero length
// answers null without recording an error. Callers sharing the stream between threads should hold
// lock() while they use the bytes, because the next call overwrites or frees them.
const uint8_t* XTFileIStream::streamData(uint32_t* length)
{
    if (!length || *length == 0)
        return nullptr;
    Guard guard(lock_);
    // The buffer only grows. Its old bytes aren't needed, so it is freed before the new allocation
    // instead of being copied over, and a failed allocation leaves a null buffer with length 0.
    if (bufferLength_ < *length) {
        std::free(buffer_);
        buffer_ = static_cast<uint8_t*>(std::malloc(*length));
        bufferLength_ = buffer_ ? *length : 0;
        if (!buffer_) {
            recordError(ENOMEM);
            *length = 0;
            return nullptr;
        }
    }
    uint32_t count = 0;
    bool ok = readStream(buffer_, *length, &count);
    *length = count;
    return ok ? buffer_ : nullptr;
}

void XTFileIStream::lock() { lock_.lock(); }

void XTFileIStream::unlock() { lock_.unlock(); }

fnd::String XTFileIStream::descriptionWithPrefix(const fnd::String& prefix) const
{
    fnd::Ref<fnd::Error> error;
    {
        // The error is copied under the lock and formatted after its release, so the lock isn't
        // held while other objects describe themselves.
        Guard guard(lock_);
        error = error_;
    }
    return fnd::format("%@<XTFileIStream:%p Error:%@\nFile: %@>", prefix,
        static_cast<const void*>(this), error, XTFile::descriptionWithPrefix(prefix + "\t"));
}
