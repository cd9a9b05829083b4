// The names of cached pictures.

#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdio>

int64_t TCPictureCachePathNumber(std::string_view path)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest);
    // The digest leaves per-thread state of the library (its error queue) that
    // is otherwise freed only by its own hook after the thread has ended and
    // announced its end; worker threads of the picture supply release it here
    // (the library makes it again if the thread uses it later).
    OPENSSL_thread_stop();
    uint64_t number = 0;
    for (int i = 0; i < 8; ++i)
        number = (number << 8) | digest[i];
    return static_cast<int64_t>(number);
}

std::string TCPictureCacheFileName(int side, std::string_view path)
{
    char name[48];
    std::snprintf(name, sizeof name, "%d-%lld", side, static_cast<long long>(TCPictureCachePathNumber(path)));
    return name;
}

bool TCIsPictureCacheFileName(std::string_view name)
{
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9')
            ++i;
        return i > start && i - start <= 19;
    };
    if (!digits() || i >= name.size() || name[i] != '-')
        return false;
    ++i;
    if (i < name.size() && name[i] == '-')
        ++i;
    return digits() && i == name.size();
}
