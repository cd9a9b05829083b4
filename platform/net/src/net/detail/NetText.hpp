#pragma once
// Small text helpers shared by the sources of the network library.
// Threads: pure functions.

#include <cctype>
#include <string>
#include <string_view>

namespace net::detail {

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

inline std::string lowercased(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::string_view trimmed(std::string_view text) noexcept
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

/// Base64 of bytes (standard alphabet, padded).
std::string base64Encode(std::string_view bytes);
/// Lower-case hexadecimal MD5 of the text.
std::string md5Hex(std::string_view text);
/// `count` random bytes as lower-case hexadecimal (OpenSSL's generator);
/// the empty text, logged, when the generator fails.
std::string randomHex(size_t count);
/// The generator randomHex uses, RAND_bytes's form (1 on success); null
/// restores OpenSSL's. Answers the previous one. For tests.
using RandomBytesFunction = int (*)(unsigned char* bytes, int count);
RandomBytesFunction setRandomBytesForTesting(RandomBytesFunction source);

} // namespace net::detail
