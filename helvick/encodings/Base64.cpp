// Base64 encoder and decoder.
// The encoder sizes its output exactly and writes whole three-byte groups;
// its output is the byte-by-byte rule's (a line feed whenever the column
// reaches 76, which happens only at the end of a group, and one after a last
// shorter line). Lines of 57 input bytes are encoded as two 24-byte vector
// blocks and three groups; groups go through a table of character pairs.
// The decoder keeps the rule's state (accumulator, symbols of the open group,
// count of "=") and, at a group boundary, takes runs of 32 alphabet
// characters with vector instructions and runs of 4 through four tables; any
// other byte goes through the one-byte rule.
// Output vectors are grown piece by piece just ahead of the codec, so each
// piece is zero-filled and then overwritten while it is still in cache, and
// large ones are asked for huge pages, which makes first-touch faults cheaper.
// The vector forms need AVX2 and are chosen at run time.

#include "helvick/encodings/Base64.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HELVICK_BASE64_AVX2 1
#define HELVICK_BASE64_TARGET __attribute__((target("avx2")))
#endif

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBase64LineLength = 76;
constexpr size_t kBase64LineInput = kBase64LineLength / 4 * 3; // 57

// Decoder classes of each byte: 0-63 a symbol, then these.
constexpr uint8_t kBase64Pad = 64; // "="
constexpr uint8_t kBase64Space = 65; // the C library's space class: skipped, keeps the "=" count
constexpr uint8_t kBase64Other = 66; // skipped, clears the "=" count

constexpr std::array<uint8_t, 256> makeBase64DecodeTable()
{
    std::array<uint8_t, 256> t {};
    for (auto& v : t)
        v = kBase64Other;
    for (uint8_t i = 0; i < 64; ++i)
        t[uint8_t(kBase64Alphabet[i])] = i;
    t['='] = kBase64Pad;
    for (char c : { ' ', '\t', '\n', '\v', '\f', '\r' })
        t[uint8_t(c)] = kBase64Space;
    return t;
}

constexpr std::array<uint8_t, 256> kBase64DecodeTable = makeBase64DecodeTable();

// Four-symbol tables: entry k of a character is its value shifted to its
// place in a group of four; any byte that is not an alphabet character has
// the top bit, so one test rejects the group.
constexpr uint32_t kBase64NotSymbol = 0x80000000u;
using Base64QuadTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr Base64QuadTables makeBase64QuadTables()
{
    Base64QuadTables t {};
    for (size_t k = 0; k < 4; ++k)
        for (size_t c = 0; c < 256; ++c) {
            const uint8_t v = kBase64DecodeTable[c];
            t[k][c] = v < 64 ? uint32_t(v) << (18 - 6 * k) : kBase64NotSymbol;
        }
    return t;
}

constexpr Base64QuadTables kBase64QuadTables = makeBase64QuadTables();

// Two characters for every 12-bit value.
constexpr std::array<uint16_t, 4096> makeBase64PairTable()
{
    std::array<uint16_t, 4096> t {};
    for (size_t v = 0; v < 4096; ++v) {
        // Stored as bytes in memory order: first character first.
        const uint8_t first = uint8_t(kBase64Alphabet[v >> 6]);
        const uint8_t second = uint8_t(kBase64Alphabet[v & 63]);
        t[v] = std::endian::native == std::endian::little ? uint16_t(first | (second << 8)) : uint16_t((first << 8) | second);
    }
    return t;
}

constexpr std::array<uint16_t, 4096> kBase64PairTable = makeBase64PairTable();

inline void encodeGroupFast(const uint8_t* in, uint8_t* out) noexcept
{
    const uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
    std::memcpy(out, &kBase64PairTable[v >> 12], 2);
    std::memcpy(out + 2, &kBase64PairTable[v & 0xfff], 2);
}

/// Encodes whole groups only; `length` is a multiple of 3 and, with line
/// breaks, every line is full.
void encodeGroupsScalar(const uint8_t* in, size_t length, bool newlines, uint8_t* out) noexcept
{
    if (!newlines) {
        for (size_t i = 0; i < length; i += 3, out += 4)
            encodeGroupFast(in + i, out);
        return;
    }
    for (size_t line = 0; line < length; line += kBase64LineInput) {
        for (size_t i = 0; i < kBase64LineInput; i += 3, out += 4)
            encodeGroupFast(in + line + i, out);
        *out++ = '\n';
    }
}

/// The last groups: whole ones, then the padded one, then the final line feed.
void encodeTail(const uint8_t* in, size_t length, size_t column, bool newlines, uint8_t* o) noexcept
{
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        encodeGroupFast(in + i, o);
        o += 4;
        column += 4;
        if (newlines && column == kBase64LineLength) {
            *o++ = '\n';
            column = 0;
        }
    }
    const size_t left = length - i;
    if (left == 1) {
        o[0] = uint8_t(kBase64Alphabet[in[i] >> 2]);
        o[1] = uint8_t(kBase64Alphabet[(in[i] & 3) << 4]);
        o[2] = '=';
        o[3] = '=';
        o += 4;
        column += 4;
    } else if (left == 2) {
        o[0] = uint8_t(kBase64Alphabet[in[i] >> 2]);
        o[1] = uint8_t(kBase64Alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
        o[2] = uint8_t(kBase64Alphabet[(in[i + 1] & 15) << 2]);
        o[3] = '=';
        o += 4;
        column += 4;
    }
    if (newlines && column != 0)
        *o = '\n';
}

#ifdef HELVICK_BASE64_AVX2

bool base64HasAvx2() noexcept
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

/// 24 input bytes to 32 characters; reads 28 bytes from `in`.
HELVICK_BASE64_TARGET inline void encodeBlockAvx2(const uint8_t* in, uint8_t* out) noexcept
{
    // Each 128-bit half holds 12 input bytes; each 32-bit word gets the bytes
    // b, a, c, b of its group (a first), so that shifts can pick the four
    // six-bit fields.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    v = _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                   1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m256i t0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i indices = _mm256_or_si256(t1, t3); // one six-bit value per byte
    // Character = value + offset of its range: A-Z, a-z, 0-9, "+", "/".
    __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    const __m256i below26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    range = _mm256_or_si256(range, _mm256_and_si256(below26, _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    const __m256i characters = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), indices);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), characters);
}

/// Whole groups as in encodeGroupsScalar, with vector blocks.
HELVICK_BASE64_TARGET void encodeGroupsAvx2(const uint8_t* in, size_t length, bool newlines, uint8_t* out) noexcept
{
    if (!newlines) {
        size_t i = 0;
        for (; i + 28 <= length; i += 24, out += 32)
            encodeBlockAvx2(in + i, out);
        for (; i < length; i += 3, out += 4)
            encodeGroupFast(in + i, out);
        return;
    }
    for (size_t line = 0; line < length; line += kBase64LineInput) {
        const uint8_t* p = in + line;
        encodeBlockAvx2(p, out);
        encodeBlockAvx2(p + 24, out + 32);
        encodeGroupFast(p + 48, out + 64);
        encodeGroupFast(p + 51, out + 68);
        encodeGroupFast(p + 54, out + 72);
        out[76] = '\n';
        out += kBase64LineLength + 1;
    }
}

/// 32 alphabet characters to 24 bytes; false, writing nothing, when any of
/// them is not an alphabet character.
HELVICK_BASE64_TARGET inline bool decodeBlockAvx2(const uint8_t* in, uint8_t* out) noexcept
{
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // Classify by nibbles: a byte is an alphabet character when the bits of
    // its high nibble and of its low nibble share nothing (bit 7 is masked
    // off so that shuffles never clear; bytes of 128 and above fail).
    const __m256i mask2F = _mm256_set1_epi8(0x2f);
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
        0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
        0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
        -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(v, 4), mask2F);
    const __m256i loNibbles = _mm256_and_si256(v, mask2F);
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    if (!_mm256_testz_si256(lo, hi))
        return false;
    // Character to value: add the offset of its range ("/" apart from "+").
    const __m256i isSlash = _mm256_cmpeq_epi8(v, mask2F);
    v = _mm256_add_epi8(v, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles)));
    // Pack four six-bit values into three bytes per 32-bit word, then close
    // the gaps.
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    words = _mm256_shuffle_epi8(words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    words = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(words));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(words, 1));
    return true;
}

/// Decodes runs of 32 alphabet characters from a group boundary; answers
/// the input bytes taken (output: three quarters of them).
HELVICK_BASE64_TARGET size_t decodeBlocksAvx2(const uint8_t* in, size_t length, uint8_t* out) noexcept
{
    size_t i = 0;
    while (length - i >= 32 && decodeBlockAvx2(in + i, out)) {
        i += 32;
        out += 24;
    }
    return i;
}

#endif

/// The decoder's state between pieces of input.
struct Base64DecodeState {
    uint32_t accumulator = 0;
    unsigned symbols = 0; // of the open group
    unsigned pads = 0; // the rule's count of "="
};

/// The one-byte rule; answers the bytes written (0 to 3).
inline size_t decodeOneByte(Base64DecodeState& s, uint8_t byte, uint8_t* out) noexcept
{
    uint8_t value = kBase64DecodeTable[byte];
    if (value < 64) {
        s.pads = 0;
    } else if (value == kBase64Pad) {
        ++s.pads;
        value = 0;
    } else {
        if (value == kBase64Other)
            s.pads = 0;
        return 0;
    }
    s.accumulator = (s.accumulator << 6) | value;
    if (++s.symbols < 4)
        return 0;
    size_t written = 0;
    out[written++] = uint8_t(s.accumulator >> 16);
    if (s.pads < 2)
        out[written++] = uint8_t(s.accumulator >> 8);
    if (s.pads == 0)
        out[written++] = uint8_t(s.accumulator);
    s.symbols = 0;
    s.accumulator = 0;
    return written;
}

size_t decodePieceReference(Base64DecodeState& s, const uint8_t* in, size_t length, uint8_t* out) noexcept
{
    uint8_t* o = out;
    for (size_t i = 0; i < length; ++i)
        o += decodeOneByte(s, in[i], o);
    return size_t(o - out);
}

size_t decodePiece(Base64DecodeState& s, const uint8_t* in, size_t length, uint8_t* out, bool vectors) noexcept
{
    const auto& t = kBase64QuadTables;
    uint8_t* o = out;
    size_t i = 0;
    while (i < length) {
        if (s.symbols == 0) {
            // A run of alphabet characters from a group boundary: each group
            // gives three bytes and leaves no "=" counted.
#ifdef HELVICK_BASE64_AVX2
            if (vectors && length - i >= 32) {
                const size_t taken = decodeBlocksAvx2(in + i, length - i, o);
                i += taken;
                o += taken / 4 * 3;
                if (taken)
                    s.pads = 0;
            }
#else
            (void)vectors;
#endif
            while (length - i >= 4) {
                const uint32_t v = t[0][in[i]] | t[1][in[i + 1]] | t[2][in[i + 2]] | t[3][in[i + 3]];
                if (v & kBase64NotSymbol)
                    break;
                o[0] = uint8_t(v >> 16);
                o[1] = uint8_t(v >> 8);
                o[2] = uint8_t(v);
                o += 3;
                i += 4;
                s.pads = 0;
            }
            if (i == length)
                break;
        }
        o += decodeOneByte(s, in[i++], o);
    }
    return size_t(o - out);
}

bool base64UseVectors() noexcept
{
#ifdef HELVICK_BASE64_AVX2
    return base64HasAvx2();
#else
    return false;
#endif
}

/// Asks for huge pages over the whole 2 MiB pages inside a large block that
/// has not been touched yet; only a hint, so failure is ignored.
void adviseHugePages(void* start, size_t length) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (length < 4 * kHugePage)
        return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + length) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)start;
    (void)length;
#endif
}

/// An empty vector with room for `capacity` bytes, huge pages asked for.
std::vector<uint8_t> reserveOutput(size_t capacity)
{
    std::vector<uint8_t> out;
    out.reserve(capacity);
    adviseHugePages(out.data(), capacity);
    return out;
}

// Pieces in which outputs grow: whole lines (or groups) of input.
constexpr size_t kBase64EncodePiece = kBase64LineInput * 4096;
constexpr size_t kBase64DecodePiece = size_t(256) << 10;

} // namespace

size_t Base64EncodedLength(size_t length, bool newlines) noexcept
{
    const size_t characters = (length + 2) / 3 * 4;
    const size_t lines = newlines ? (characters + kBase64LineLength - 1) / kBase64LineLength : 0;
    return characters + lines;
}

void Base64EncodeIntoReference(const void* bytes, size_t length, bool newlines, uint8_t* out) noexcept
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    size_t column = 0;
    size_t i = 0;
    uint8_t* o = out;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        o[0] = uint8_t(kBase64Alphabet[v >> 18]);
        o[1] = uint8_t(kBase64Alphabet[(v >> 12) & 63]);
        o[2] = uint8_t(kBase64Alphabet[(v >> 6) & 63]);
        o[3] = uint8_t(kBase64Alphabet[v & 63]);
        o += 4;
        column += 4;
        if (newlines && column == kBase64LineLength) {
            *o++ = '\n';
            column = 0;
        }
    }
    encodeTail(in + i, length - i, column, newlines, o);
}

void Base64EncodeInto(const void* bytes, size_t length, bool newlines, uint8_t* out) noexcept
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    const size_t unit = newlines ? kBase64LineInput : 3;
    // Whole lines (or groups) by the fast forms; what is left by the rule.
    const size_t whole = length / unit * unit;
    if (base64UseVectors()) {
#ifdef HELVICK_BASE64_AVX2
        encodeGroupsAvx2(in, whole, newlines, out);
#endif
    } else {
        encodeGroupsScalar(in, whole, newlines, out);
    }
    encodeTail(in + whole, length - whole, 0, newlines, out + Base64EncodedLength(whole, newlines));
}

size_t Base64DecodedLengthBound(size_t length) noexcept
{
    return length / 4 * 3;
}

size_t Base64DecodeIntoReference(const void* bytes, size_t length, uint8_t* out) noexcept
{
    Base64DecodeState state;
    return decodePieceReference(state, static_cast<const uint8_t*>(bytes), length, out);
}

size_t Base64DecodeInto(const void* bytes, size_t length, uint8_t* out) noexcept
{
    Base64DecodeState state;
    return decodePiece(state, static_cast<const uint8_t*>(bytes), length, out, base64UseVectors());
}

fnd::Ref<fnd::Data> Base64CreateDataByEncodingBytes(const void* bytes, size_t length, bool newlines)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    const size_t total = Base64EncodedLength(length, newlines);
    std::vector<uint8_t> out = reserveOutput(total);
    // Pieces of whole lines: each piece's encoding is the matching part of
    // the whole, the last piece carrying the tail.
    size_t done = 0;
    while (done < length) {
        const size_t piece = length - done > kBase64EncodePiece ? kBase64EncodePiece : length - done;
        const size_t start = out.size();
        out.resize(start + Base64EncodedLength(piece, newlines));
        Base64EncodeInto(in + done, piece, newlines, out.data() + start);
        done += piece;
    }
    return fnd::Data::create(std::move(out));
}

fnd::Ref<fnd::Data> Base64CreateDataByDecodingBytes(const void* bytes, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    const size_t bound = Base64DecodedLengthBound(length);
    std::vector<uint8_t> out = reserveOutput(bound);
    const bool vectors = base64UseVectors();
    Base64DecodeState state;
    size_t written = 0;
    for (size_t done = 0; done < length;) {
        const size_t piece = length - done > kBase64DecodePiece ? kBase64DecodePiece : length - done;
        // Room for the open group's symbols and this piece's.
        const size_t room = (state.symbols + piece) / 4 * 3;
        out.resize(written + room < bound ? written + room : bound);
        written += decodePiece(state, in + done, piece, out.data() + written, vectors);
        out.resize(written);
        done += piece;
    }
    // Input with much besides symbols leaves spare capacity: give it back.
    if (out.capacity() - out.size() > out.size() / 8 + 4096)
        out.shrink_to_fit();
    return fnd::Data::create(std::move(out));
}

fnd::Ref<fnd::Data> Base64CreateDataByEncodingDataWithNewlines(const fnd::Data& data, bool newlines)
{
    return Base64CreateDataByEncodingBytes(data.bytes(), data.length(), newlines);
}

fnd::Ref<fnd::Data> Base64CreateDataByEncodingData(const fnd::Data& data)
{
    return Base64CreateDataByEncodingBytes(data.bytes(), data.length(), false);
}

fnd::Ref<fnd::Data> Base64CreateDataByDecodingData(const fnd::Data& data)
{
    return Base64CreateDataByDecodingBytes(data.bytes(), data.length());
}

namespace NSDataBase64 {

fnd::Ref<fnd::Data> dataByEncodingAsBase64(const fnd::Data& data)
{
    return Base64CreateDataByEncodingData(data);
}

fnd::Ref<fnd::Data> dataByEncodingAsBase64WithNewlines(const fnd::Data& data, bool newlines)
{
    return Base64CreateDataByEncodingDataWithNewlines(data, newlines);
}

fnd::Ref<fnd::Data> dataByDecodingFromBase64(const fnd::Data& data)
{
    return Base64CreateDataByDecodingData(data);
}

} // namespace NSDataBase64
