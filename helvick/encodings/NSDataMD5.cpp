// MD5 digests through OpenSSL's EVP interface; files in 1 MiB reads.

#include "helvick/encodings/NSDataMD5.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMD5DigestLength = 16;
constexpr size_t kMD5FileChunk = size_t(1) << 20;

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
    std::vector<uint8_t> chunk(kMD5FileChunk);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.data(), size_t(got));
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &written) != 1)
        return std::nullopt;
    return fnd::String(md5HexText(digest, kMD5DigestLength));
}

} // namespace NSDataMD5
