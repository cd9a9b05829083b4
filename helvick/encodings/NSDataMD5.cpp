// MD5 digests through OpenSSL's EVP interface. Files are read in pieces
// that stay in cache; a large regular file is read on a second thread into a
// ring of buffers while this thread digests the pieces already read, so the
// copying out of the page cache overlaps the digest.

#include "helvick/encodings/NSDataMD5.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMD5DigestLength = 16;
constexpr size_t kMD5FileChunk = size_t(256) << 10;
// Files from this size on are read on a second thread.
constexpr off_t kMD5ThreadedFileSize = off_t(8) << 20;
constexpr size_t kMD5RingBuffers = 4;

struct MD5ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using MD5Context = std::unique_ptr<EVP_MD_CTX, MD5ContextFree>;

MD5Context newMD5Context()
{
    MD5Context context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        context.reset();
    return context;
}

std::string md5HexText(const uint8_t* bytes, size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

struct MD5FileCloser {
    int fd;
    ~MD5FileCloser() { ::close(fd); }
};

/// One read, retried when interrupted: the bytes read, 0 at the end, -1 on error.
ssize_t md5ReadPiece(int fd, uint8_t* buffer, size_t length)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, length);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

/// Digests the file on this thread; false on a read error.
bool md5DigestFileInline(int fd, EVP_MD_CTX* context)
{
    std::vector<uint8_t> chunk(kMD5FileChunk);
    for (;;) {
        const ssize_t got = md5ReadPiece(fd, chunk.data(), chunk.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        EVP_DigestUpdate(context, chunk.data(), size_t(got));
    }
}

/// The pieces passed from the reading thread to the digesting one.
struct MD5ReadRing {
    std::mutex mutex;
    std::condition_variable changed;
    std::array<std::vector<uint8_t>, kMD5RingBuffers> buffers;
    std::array<size_t, kMD5RingBuffers> lengths {};
    size_t produced = 0; // pieces read
    size_t consumed = 0; // pieces digested
    bool ended = false; // the reader has stopped
    bool failed = false; // ... because of a read error
    bool cancelled = false; // the digester stops early
};

void md5ReadIntoRing(int fd, MD5ReadRing& ring)
{
    for (;;) {
        size_t slot;
        {
            std::unique_lock lock(ring.mutex);
            ring.changed.wait(lock, [&] { return ring.cancelled || ring.produced - ring.consumed < kMD5RingBuffers; });
            if (ring.cancelled)
                return;
            slot = ring.produced % kMD5RingBuffers;
        }
        // The slot is free: the digester is done with it and waits for it.
        const ssize_t got = md5ReadPiece(fd, ring.buffers[slot].data(), kMD5FileChunk);
        {
            std::lock_guard lock(ring.mutex);
            if (got <= 0) {
                ring.ended = true;
                ring.failed = got < 0;
            } else {
                ring.lengths[slot] = size_t(got);
                ++ring.produced;
            }
        }
        ring.changed.notify_all();
        if (got <= 0)
            return;
    }
}

/// Digests the file with a reading thread; false on a read error. Falls
/// back to reading on this thread when no thread can be started.
bool md5DigestFileThreaded(int fd, EVP_MD_CTX* context)
{
    MD5ReadRing ring;
    for (auto& buffer : ring.buffers)
        buffer.resize(kMD5FileChunk);
    std::thread reader;
    try {
        reader = std::thread([&] { md5ReadIntoRing(fd, ring); });
    } catch (const std::system_error&) {
        return md5DigestFileInline(fd, context);
    }
    bool ok = true;
    for (;;) {
        size_t slot;
        {
            std::unique_lock lock(ring.mutex);
            ring.changed.wait(lock, [&] { return ring.consumed < ring.produced || ring.ended; });
            if (ring.consumed == ring.produced) {
                ok = !ring.failed;
                break;
            }
            slot = ring.consumed % kMD5RingBuffers;
        }
        EVP_DigestUpdate(context, ring.buffers[slot].data(), ring.lengths[slot]);
        {
            std::lock_guard lock(ring.mutex);
            ++ring.consumed;
        }
        ring.changed.notify_all();
    }
    {
        std::lock_guard lock(ring.mutex);
        ring.cancelled = true;
    }
    ring.changed.notify_all();
    reader.join();
    return ok;
}

} // namespace

namespace NSDataMD5 {

fnd::Ref<fnd::Data> calculateMD5(const fnd::Data& data)
{
    auto digest = fnd::Data::dataWithLength(kMD5DigestLength);
    unsigned int written = 0;
    EVP_Digest(data.bytes(), data.length(), digest->mutableBytes(), &written, EVP_md5(), nullptr);
    return digest;
}

fnd::String stringFromMD5(const fnd::Data& data)
{
    return fnd::String(md5HexText(data.bytes(), data.length() < kMD5DigestLength ? data.length() : kMD5DigestLength));
}

fnd::String md5String(const fnd::Data& data)
{
    return stringFromMD5(*calculateMD5(data));
}

std::optional<fnd::String> md5StringWithContentsOfFile(const fnd::String& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    MD5FileCloser closer { fd };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    MD5Context context = newMD5Context();
    if (!context)
        return std::nullopt;
    const bool large = S_ISREG(info.st_mode) && info.st_size >= kMD5ThreadedFileSize;
    if (S_ISREG(info.st_mode))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!(large ? md5DigestFileThreaded(fd, context.get()) : md5DigestFileInline(fd, context.get())))
        return std::nullopt;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &written) != 1)
        return std::nullopt;
    return fnd::String(md5HexText(digest, kMD5DigestLength));
}

} // namespace NSDataMD5
