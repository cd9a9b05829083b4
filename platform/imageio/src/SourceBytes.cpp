// File reading and the library's error texts.

#include "SourceBytes.hpp"

#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace iio::detail {

namespace {
// Holds the bytes of an image source, read whole from a file or borrowed from a data object that
// it keeps alive, and builds the library's errors. Both factories go through the constructor,
// which draws a process-wide number from this counter to tell instances apart.
std::atomic<uint64_t> gSourceBytesIdentity { 0 };
}

// Numbers start at 1. Relaxed order is enough because only uniqueness matters, not the order of
// other memory accesses.
SourceBytes::SourceBytes() : identity(gSourceBytesIdentity.fetch_add(1, std::memory_order_relaxed) + 1) { }

fnd::Ref<SourceBytes> SourceBytes::readFile(const std::string& path, fnd::Ref<fnd::Error>* outError)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fnd::Error::fill(outError, fnd::Error::posix(errno, path));
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno ? errno : EINVAL;
        ::close(fd);
        fnd::Error::fill(outError, fnd::Error::posix(S_ISREG(st.st_mode) ? e : EINVAL, path));
        return {};
    }
    auto result = fnd::Ref<SourceBytes>::adopt(new SourceBytes());
    result->path = path;
    // An empty file skips the read below and is returned as a success with size 0.
    result->size = static_cast<size_t>(st.st_size);
    // Nanoseconds since the epoch in one integer.
    result->modificationTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Read, not mapped: a file cut short by another writer while it is
    // decoded is then a short stream (a clean decode error), never a SIGBUS
    // on a page that no longer exists.
    if (result->size > 0) {
        try {
            result->owned_.reset(new uint8_t[result->size]);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            fnd::Error::fill(outError, fnd::Error::posix(ENOMEM, path));
            return {};
        }
        size_t got = 0;
        while (got < result->size) {
            // The explicit offset lets a short or interrupted read resume at got.
            const ssize_t n = ::pread(fd, result->owned_.get() + got, result->size - got, off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Saved before close, which may overwrite errno.
                const int e = errno;
                ::close(fd);
                fnd::Error::fill(outError, fnd::Error::posix(e, path));
                return {};
            }
            if (n == 0)
                break; // the file shrank meanwhile: its bytes so far
            got += size_t(n);
        }
        // Lowers the size to what arrived; the buffer isn't zeroed, so bytes beyond got must not
        // be counted.
        result->size = got;
        result->bytes = result->owned_.get();
    }
    ::close(fd);
    return result;
}

fnd::Ref<SourceBytes> SourceBytes::withData(fnd::Ref<fnd::Data> data)
{
    if (!data)
        return {};
    auto result = fnd::Ref<SourceBytes>::adopt(new SourceBytes());
    result->bytes = data->bytes();
    result->size = data->length();
    // Moved last, since the pointer and length above are read through data. Holding the reference
    // keeps bytes valid.
    result->data_ = std::move(data);
    return result;
}

SourceBytes::~SourceBytes() = default;

std::string SourceBytes::displayName() const
{
    return path.empty() ? std::string("data") : "\"" + path + "\"";
}

fnd::Ref<fnd::Error> makeError(std::string_view name, std::string_view message, int code)
{
    // The name leads the text: "data" and "bad header" give "data: bad header".
    std::string text(name);
    text += ": ";
    text += message;
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(text), fnd::Value(fnd::NSLocalizedDescriptionKey));
    return fnd::Error::create(fnd::String(kImageIOErrorDomain), code, info);
}

// Returns false in every case, so a caller can report and leave in one return statement; without
// outError no error is built.
bool failWith(fnd::Ref<fnd::Error>* outError, std::string_view name, std::string_view message, int code)
{
    if (outError)
        *outError = makeError(name, message, code);
    return false;
}

} // namespace iio::detail
