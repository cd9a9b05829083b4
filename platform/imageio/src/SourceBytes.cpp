// File mapping and the library's error texts.

#include "SourceBytes.hpp"

#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iio::detail {

namespace {
std::atomic<uint64_t> gSourceBytesIdentity { 0 };
}

SourceBytes::SourceBytes() : identity(gSourceBytesIdentity.fetch_add(1, std::memory_order_relaxed) + 1) { }

fnd::Ref<SourceBytes> SourceBytes::mapFile(const std::string& path, fnd::Ref<fnd::Error>* outError)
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
    result->size = static_cast<size_t>(st.st_size);
    result->modificationTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (result->size > 0) {
        void* map = ::mmap(nullptr, result->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            const int e = errno;
            ::close(fd);
            fnd::Error::fill(outError, fnd::Error::posix(e, path));
            return {};
        }
        result->map_ = map;
        result->bytes = static_cast<const uint8_t*>(map);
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
    result->data_ = std::move(data);
    return result;
}

SourceBytes::~SourceBytes()
{
    if (map_)
        ::munmap(map_, size);
}

std::string SourceBytes::displayName() const
{
    return path.empty() ? std::string("data") : "\"" + path + "\"";
}

fnd::Ref<fnd::Error> makeError(std::string_view name, std::string_view message, int code)
{
    std::string text(name);
    text += ": ";
    text += message;
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(text), fnd::Value(fnd::NSLocalizedDescriptionKey));
    return fnd::Error::create(fnd::String(kImageIOErrorDomain), code, info);
}

bool failWith(fnd::Ref<fnd::Error>* outError, std::string_view name, std::string_view message, int code)
{
    if (outError)
        *outError = makeError(name, message, code);
    return false;
}

} // namespace iio::detail
