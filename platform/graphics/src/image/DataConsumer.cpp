// Data consumers: callbacks, a file written through a temporary name, mutable data.

#include "cg/DataConsumer.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/URL.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Accepts bytes and passes them to callbacks, a mutable data object or a file. A consumer is made
// by one of three factories, fed through putBytes and finished by close, which the destructor also
// calls. File output goes to a temporary file that is renamed to the final path only if every step
// succeeded, so a failed write leaves an existing file there untouched. One short write marks the
// consumer as failed for good.
FND_DEFINE_CLASS_NAMED(cg::DataConsumer, "CGDataConsumer", nullptr)

namespace cg {

fnd::Ref<DataConsumer> DataConsumer::create(void* info, const DataConsumerCallbacks& callbacks)
{
    if (!callbacks.putBytes) {
        // A refused consumer still releases info, so the caller gives it up whether or not
        // creation succeeds.
        if (callbacks.releaseConsumer)
            callbacks.releaseConsumer(info);
        return nullptr;
    }
    auto consumer = fnd::Ref<DataConsumer>::adopt(new DataConsumer());
    consumer->kind_ = Kind::Callbacks;
    consumer->info_ = info;
    consumer->callbacks_ = callbacks;
    return consumer;
}

fnd::Ref<DataConsumer> DataConsumer::createWithURL(const fnd::String& pathOrURL, fnd::Ref<fnd::Error>* outError)
{
    std::string path = pathOrURL.str();
    if (pathOrURL.hasPrefix("file:")) {
        auto url = fnd::URL::URLWithString(pathOrURL);
        // A file: string that does not parse as a file URL becomes an empty path, which the next
        // check rejects with EINVAL.
        path = url && url->isFileURL() ? url->path().str() : std::string();
    }
    if (path.empty() || path.back() == '/') {
        fnd::Error::fill(outError, fnd::Error::posix(EINVAL, pathOrURL));
        return nullptr;
    }
    // The temporary file sits beside the target, since rename cannot move a file across file
    // systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        fnd::Error::fill(outError, fnd::Error::posix(errno, fnd::String(path)));
        return nullptr;
    }
    // mkstemp makes the file 0600; give it the mode a plainly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    auto consumer = fnd::Ref<DataConsumer>::adopt(new DataConsumer());
    consumer->kind_ = Kind::File;
    consumer->fd_ = fd;
    consumer->finalPath_ = std::move(path);
    consumer->tempPath_ = std::move(temp);
    return consumer;
}

fnd::Ref<DataConsumer> DataConsumer::createWithData(fnd::Ref<fnd::Data> data)
{
    if (!data || !data->isMutable())
        return nullptr;
    auto consumer = fnd::Ref<DataConsumer>::adopt(new DataConsumer());
    consumer->kind_ = Kind::Data;
    consumer->data_ = std::move(data);
    return consumer;
}

size_t DataConsumer::putBytes(const void* buffer, size_t count)
{
    if (closed_ || failed_ || !buffer || count == 0)
        return 0;
    size_t taken = 0;
    switch (kind_) {
    case Kind::Callbacks:
        taken = std::min(callbacks_.putBytes(info_, buffer, count), count);
        break;
    case Kind::Data:
        data_->appendBytes(buffer, count);
        taken = count;
        break;
    case Kind::File: {
        const auto* p = static_cast<const uint8_t*>(buffer);
        while (taken < count) {
            const ssize_t n = ::write(fd_, p + taken, count - taken);
            // An interrupted write is retried; a partial one just continues from the bytes already
            // taken.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            taken += static_cast<size_t>(n);
        }
        break;
    }
    }
    // Later bytes would follow a gap, so after a short write all further calls take nothing.
    if (taken < count)
        failed_ = true;
    if (taken > 0)
        wroteAny_ = true;
    return taken;
}

bool DataConsumer::close(fnd::Ref<fnd::Error>* outError)
{
    // A repeated close does no work and reports the first outcome, so the destructor can call it
    // after an explicit close.
    if (closed_)
        return !failed_;
    closed_ = true;
    bool ok = !failed_;
    switch (kind_) {
    case Kind::Callbacks:
        if (callbacks_.releaseConsumer)
            callbacks_.releaseConsumer(info_);
        break;
    case Kind::Data:
        break;
    case Kind::File: {
        int error = failed_ ? EIO : 0;
        // An empty result is an error, so closing without writing does not replace the target with
        // an empty file.
        if (ok && !wroteAny_)
            ok = false, error = ENODATA;
        // Flushed before the rename, so the final name is not given to data that has yet to reach
        // the disk.
        if (ok && ::fsync(fd_) != 0)
            ok = false, error = errno;
        // The descriptor is closed even after a failure, but an earlier error code is kept.
        if (::close(fd_) != 0 && ok)
            ok = false, error = errno;
        fd_ = -1;
        if (ok && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
            ok = false, error = errno;
        if (!ok) {
            ::unlink(tempPath_.c_str());
            fnd::Error::fill(outError, fnd::Error::posix(error, fnd::String(finalPath_)));
        }
        break;
    }
    }
    if (!ok)
        failed_ = true;
    return ok;
}

DataConsumer::~DataConsumer() { close(); }

} // namespace cg
