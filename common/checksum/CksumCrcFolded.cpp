// The cksum CRC by carry-less multiplication. The data is read as one long
// polynomial, first bit highest; sixteen bytes, byte-swapped, form a 128-bit
// value whose top bit is the first bit. Four such values run side by side:
// each step multiplies a value by x^512 modulo the generator (its high and low
// halves by x^576 and x^512 mod P, which leaves at most 96 bits) and adds the
// next sixteen bytes of its lane, which keeps the sum congruent modulo P. At
// the end the four are folded into one, and that one's sixteen bytes go
// through the table form, which reduces it to the 32-bit CRC.
// The running CRC enters by exclusive-or into the first four bytes, as in the
// table form. The constants are computed at compile time.
// Threads: pure functions.

#include "common/checksum/CksumCrc.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define LUM_CKSUM_FOLDED 1
#endif

namespace lumcommon {

namespace {

constexpr uint32_t kFoldGenerator = 0x04C11DB7u; // x^32 + this is P
constexpr size_t kFoldLanes = 4;
constexpr size_t kFoldBlock = 16;
constexpr size_t kFoldStride = kFoldLanes * kFoldBlock;

/// x^k mod P.
constexpr uint64_t xPowerModGenerator(unsigned k)
{
    uint32_t v = 1;
    for (unsigned i = 0; i < k; ++i)
        v = (v & 0x80000000u) ? (v << 1) ^ kFoldGenerator : v << 1;
    return v;
}

static_assert(xPowerModGenerator(32) == kFoldGenerator);
static_assert(xPowerModGenerator(31) == 0x80000000u);

#ifdef LUM_CKSUM_FOLDED

#define LUM_CKSUM_TARGET __attribute__((target("pclmul,ssse3")))

/// The multipliers that move a 128-bit value `distance` bits on: low half
/// by x^distance, high half by x^(distance + 64).
LUM_CKSUM_TARGET inline __m128i foldMultipliers(unsigned distance)
{
    return _mm_set_epi64x(int64_t(xPowerModGenerator(distance + 64)), int64_t(xPowerModGenerator(distance)));
}

LUM_CKSUM_TARGET inline __m128i foldOn(__m128i value, __m128i multipliers)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(value, multipliers, 0x00), _mm_clmulepi64_si128(value, multipliers, 0x11));
}

LUM_CKSUM_TARGET inline __m128i loadSwapped(const uint8_t* p, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

#endif

} // namespace

bool cksumFoldedAvailable() noexcept
{
#ifdef LUM_CKSUM_FOLDED
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSSE3) != 0;
#else
    return false;
#endif
}

#ifdef LUM_CKSUM_FOLDED

LUM_CKSUM_TARGET uint32_t cksumUpdateFolded(uint32_t crc, const void* bytes, size_t length) noexcept
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (length < 2 * kFoldStride)
        return cksumUpdateSliced(crc, p, length);

    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i onByStride = foldMultipliers(8 * kFoldStride);
    const __m128i onByBlock = foldMultipliers(8 * kFoldBlock);

    __m128i x0 = _mm_xor_si128(loadSwapped(p, reverse), _mm_set_epi32(int(crc), 0, 0, 0));
    __m128i x1 = loadSwapped(p + 16, reverse);
    __m128i x2 = loadSwapped(p + 32, reverse);
    __m128i x3 = loadSwapped(p + 48, reverse);
    p += kFoldStride;
    length -= kFoldStride;
    while (length >= kFoldStride) {
        x0 = _mm_xor_si128(foldOn(x0, onByStride), loadSwapped(p, reverse));
        x1 = _mm_xor_si128(foldOn(x1, onByStride), loadSwapped(p + 16, reverse));
        x2 = _mm_xor_si128(foldOn(x2, onByStride), loadSwapped(p + 32, reverse));
        x3 = _mm_xor_si128(foldOn(x3, onByStride), loadSwapped(p + 48, reverse));
        p += kFoldStride;
        length -= kFoldStride;
    }
    x1 = _mm_xor_si128(x1, foldOn(x0, onByBlock));
    x2 = _mm_xor_si128(x2, foldOn(x1, onByBlock));
    x3 = _mm_xor_si128(x3, foldOn(x2, onByBlock));
    while (length >= kFoldBlock) {
        x3 = _mm_xor_si128(foldOn(x3, onByBlock), loadSwapped(p, reverse));
        p += kFoldBlock;
        length -= kFoldBlock;
    }
    alignas(16) uint8_t folded[kFoldBlock];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(x3, reverse));
    return cksumUpdateSliced(cksumUpdateSliced(0, folded, kFoldBlock), p, length);
}

#else

uint32_t cksumUpdateFolded(uint32_t crc, const void* bytes, size_t length) noexcept
{
    return cksumUpdateSliced(crc, bytes, length);
}

#endif

} // namespace lumcommon
