/*
 * Adds writing, truncation and block reservation to the input stream it derives from, on the same
 * FILE handle and under the same recursive lock. The factories hand out closed streams; the
 * inherited openStream calls the openFile here, which supplies a read-write handle. Since stdio
 * needs a seek or flush between reading and writing, writes announce themselves through
 * prepareFor, while the calls that seek or flush reset the direction. Failures answer false and
 * leave their code in the inherited error.
 */
#include "corwick/files/XTFileIOStream.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FND_DEFINE_CLASS(XTFileIOStream)

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}

fnd::Ref<XTFileIOStream> XTFileIOStream::fileWithPath(const std::optional<fnd::String>& path)
{
    auto stream = fnd::Ref<XTFileIOStream>::adopt(new XTFileIOStream());
    return stream->initWithPath(path) ? stream : nullptr;
}

fnd::Ref<XTFileIOStream> XTFileIOStream::fileWithURL(const std::optional<fnd::String>& url)
{
    auto stream = fnd::Ref<XTFileIOStream>::adopt(new XTFileIOStream());
    return stream->initWithURL(url) ? stream : nullptr;
}

fnd::Ref<XTFileIOStream> XTFileIOStream::fileWithFile(const XTFile* file)
{
    return file ? fileWithPath(file->path()) : nullptr;
}

FILE* XTFileIOStream::openFile(const char* systemPath)
{
    // "r+" when the file exists, else "w+", without the gap between the test
    // and the open: O_CREAT without O_TRUNC.
    int fd = ::open(systemPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "r+");
    if (!file) {
        // close may change errno, and openStream reads it afterwards to record why the open
        // failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

bool XTFileIOStream::writeStream(const void* source, uint32_t length, uint32_t* written)
{
    Guard guard(lock_);
    if (!file_ || !source || length == 0) {
        if (written)
            *written = 0;
        recordError(1);
        return false;
    }
    prepareFor(true);
    // Cleared so that a short write that sets no errno isn't reported with a code left by an
    // earlier call.
    errno = 0;
    // Success means stdio took the bytes; they may still sit in its buffer, so a disk error can
    // surface at a later flush or seek.
    if (::fwrite(source, 1, length, file_) != length) {
        updateError();
        return false;
    }
    if (written)
        *written = length;
    return true;
}

bool XTFileIOStream::writeStream(XTIStream& source, uint32_t blockSize)
{
    return copyStreamBlocks(*this, source, blockSize);
}

bool XTFileIOStream::writeStream(XTIStream& source)
{
    return writeStream(source, source.preferredStreamBlockSize());
}

bool XTFileIOStream::truncateLength(int64_t length)
{
    Guard guard(lock_);
    if (!file_) {
        recordError(1);
        return false;
    }
    if (length < 0) {
        recordError(EINVAL);
        return false;
    }
    resetDirection();
    // The flush must come first: bytes still buffered would otherwise be written after the cut and
    // could lengthen the file again. A length beyond the end extends the file with zeros, and the
    // stream position isn't moved.
    if (::fflush(file_) != 0 || ::ftruncate(::fileno(file_), static_cast<off_t>(length)) != 0) {
        updateError();
        return false;
    }
    return true;
}

bool XTFileIOStream::reserveLength(int64_t length)
{
    Guard guard(lock_);
    if (!file_) {
        recordError(1);
        return false;
    }
    off_t position = ::ftello(file_);
    if (position < 0) {
        updateError();
        return false;
    }
    resetDirection();
    // From here on failures are noted instead of returned, so that the seek back to the old
    // position runs in each case.
    bool result = true;
    // Seeking also pushes out pending writes, so the end includes them. With an end of 4000 and a
    // wanted length of 10000, the call below reserves 6000 bytes from offset 4000.
    off_t end = ::fseeko(file_, 0, SEEK_END) == 0 ? ::ftello(file_) : -1;
    if (end < 0) {
        updateError();
        result = false;
    } else if (length > end) {
        // Blocks for the bytes past the end; the file's length stays.
        if (::fallocate(::fileno(file_), FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(length) - end)
                != 0
            && errno != EOPNOTSUPP && errno != ENOSYS) {
            updateError();
            result = false;
        }
    }
    if (::fseeko(file_, position, SEEK_SET) != 0) {
        updateError();
        result = false;
    }
    return result;
}

fnd::String XTFileIOStream::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<XTFileIOStream:%p\n%@>", prefix, static_cast<const void*>(this),
        XTFileIStream::descriptionWithPrefix(prefix + "\t"));
}
