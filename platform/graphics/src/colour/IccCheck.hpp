#pragma once
// Structural checks of ICC profile bytes before the colour engine sees them:
// header size, signature, classes, tag table and every tag's extent. Keeps
// malformed outside data (files, images, installed folders) away from the
// engine's parser and bounds every size read from the data.
// Threads: pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cg::icc {

/// Big-endian reads; the caller has checked the extent.
inline uint32_t readBE32(const uint8_t* p) noexcept
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t readBE16(const uint8_t* p) noexcept { return uint16_t((p[0] << 8) | p[1]); }
inline void writeBE32(uint8_t* p, uint32_t v) noexcept
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

constexpr uint32_t sig(const char (&s)[5]) noexcept
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8)
        | uint32_t(uint8_t(s[3]));
}

/// Whether byte `index` of a profile of `size` bytes tells which profile it
/// is: every byte but the header's creation date and time (24-35) and its
/// profile ID (84-99, a digest that covers the date), which differ between
/// two makings of one profile in different seconds (in two processes, say).
inline bool countsForIdentity(size_t index, size_t size) noexcept
{
    return size < 128 || !((index >= 24 && index < 36) || (index >= 84 && index < 100));
}

/// The same profile by the bytes that count for identity.
inline bool sameProfile(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) noexcept
{
    if (aSize != bSize)
        return false;
    for (size_t i = 0; i < aSize; ++i)
        if (a[i] != b[i] && countsForIdentity(i, aSize))
            return false;
    return true;
}

/// The header fields a valid profile answers.
struct HeaderInfo {
    uint32_t size = 0;          // declared size (bytes beyond it are ignored)
    uint32_t deviceClass = 0;   // 'mntr', 'scnr', 'prtr', 'spac', ...
    uint32_t dataSpace = 0;     // 'RGB ', 'GRAY', 'CMYK', 'Lab '
    uint32_t pcs = 0;           // 'XYZ ' or 'Lab '
    uint32_t version = 0;
    uint32_t tagCount = 0;
};

/// Most tags a profile may list; real profiles carry a few dozen.
inline constexpr uint32_t kMaxTagCount = 1024;
/// Largest profile accepted (real ones stay far below).
inline constexpr size_t kMaxProfileSize = size_t(64) << 20;

/// The header of `bytes` when the profile is structurally sound; otherwise
/// nothing, with the reason in `reason`.
std::optional<HeaderInfo> checkProfile(const uint8_t* bytes, size_t length, std::string* reason) noexcept;

/// Number of colour components for an ICC data space (0 when unsupported).
size_t componentsOfDataSpace(uint32_t dataSpace) noexcept;

} // namespace cg::icc
