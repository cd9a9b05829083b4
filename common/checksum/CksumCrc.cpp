// The cksum CRC: the byte-at-a-time table, the sixteen-table sliced form and
// the dispatch between them and the folding form (CksumCrcFolded.cpp).
// Table k maps a byte to the CRC contribution of that byte followed by k zero
// bytes, so sixteen input bytes combine by exclusive-or in one step.

#include "common/checksum/CksumCrc.hpp"

#include <array>

namespace lumcommon {

namespace {

// The x^32 term is left out: it matches the bit that the left shift drops.
constexpr uint32_t kCksumPolynomial = 0x04C11DB7u;
constexpr size_t kCksumSlices = 16;

using CksumTables = std::array<std::array<uint32_t, 256>, kCksumSlices>;

constexpr CksumTables makeCksumTables()
{
    CksumTables t {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ kCksumPolynomial : c << 1;
        // For i = 1, seven shifts bring the bit to the top and the eighth exchanges it for the
        // polynomial, so t[0][1] is 0x04C11DB7.
        t[0][i] = c;
    }
    // Each table runs the previous one through one more zero byte, so the tables must be filled in
    // rising k. For example t[1][1] = 0xC11DB700 ^ t[0][0x04] = 0xD219C1DC.
    for (size_t k = 1; k < kCksumSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr CksumTables kCksumTables = makeCksumTables();

inline uint32_t cksumStep(uint32_t crc, uint8_t byte) noexcept
{
    return (crc << 8) ^ kCksumTables[0][(crc >> 24) ^ byte];
}

inline uint32_t loadBigEndian32(const uint8_t* p) noexcept
{
    // Assembled byte by byte, so neither the alignment of p nor the host's byte order matters.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

using CksumUpdateFunction = uint32_t (*)(uint32_t, const void*, size_t) noexcept;

CksumUpdateFunction chooseCksumUpdate() noexcept
{
    return cksumFoldedAvailable() ? &cksumUpdateFolded : &cksumUpdateSliced;
}

} // namespace

uint32_t cksumUpdateReference(uint32_t crc, const void* bytes, size_t length) noexcept
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i)
        crc = cksumStep(crc, p[i]);
    return crc;
}

uint32_t cksumUpdateSliced(uint32_t crc, const void* bytes, size_t length) noexcept
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    const auto& t = kCksumTables;
    while (length >= kCksumSlices) {
        // The running CRC overlaps only the first four bytes. The first byte has fifteen more
        // behind it in the block, hence t[15]; the last has none, hence t[0].
        const uint32_t a = crc ^ loadBigEndian32(p);
        const uint32_t b = loadBigEndian32(p + 4);
        const uint32_t c = loadBigEndian32(p + 8);
        const uint32_t d = loadBigEndian32(p + 12);
        crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xff] ^ t[13][(a >> 8) & 0xff] ^ t[12][a & 0xff]
            ^ t[11][b >> 24] ^ t[10][(b >> 16) & 0xff] ^ t[9][(b >> 8) & 0xff] ^ t[8][b & 0xff]
            ^ t[7][c >> 24] ^ t[6][(c >> 16) & 0xff] ^ t[5][(c >> 8) & 0xff] ^ t[4][c & 0xff]
            ^ t[3][d >> 24] ^ t[2][(d >> 16) & 0xff] ^ t[1][(d >> 8) & 0xff] ^ t[0][d & 0xff];
        p += kCksumSlices;
        length -= kCksumSlices;
    }
    // Takes the 0 to 15 bytes left over, which is the whole input for short buffers.
    return cksumUpdateReference(crc, p, length);
}

uint32_t cksumUpdate(uint32_t crc, const void* bytes, size_t length) noexcept
{
    // A local static is initialised once, even when several threads make the first call together.
    static const CksumUpdateFunction update = chooseCksumUpdate();
    return update(crc, bytes, length);
}

// Call it once, after the last piece, with the length of all pieces together.
uint32_t cksumFinish(uint32_t crc, uint64_t totalLength) noexcept
{
    // A length of 1000 (0x3E8) feeds 0xE8, then 0x03. Length 0 feeds nothing, so an empty buffer
    // yields 0xFFFFFFFF.
    for (uint64_t n = totalLength; n != 0; n >>= 8)
        crc = cksumStep(crc, uint8_t(n & 0xff));
    return ~crc;
}

uint32_t cksumCrc(const void* bytes, size_t length) noexcept
{
    return cksumFinish(cksumUpdate(0, bytes, length), length);
}

uint32_t cksumCrcReference(const void* bytes, size_t length) noexcept
{
    return cksumFinish(cksumUpdateReference(0, bytes, length), length);
}

} // namespace lumcommon
