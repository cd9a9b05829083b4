#pragma once
// Pixel types of the engine's pixel maths and pixel access.
// The named types (DGRGBAf_t, DGRGB8_t, ...) are packed pixels of one format
// each, components in memory order, multi-byte components in the host's
// (little-endian) order; DGRGBAf_t, four 32-bit floats R, G, B, A, is the
// working pixel of the processor-side maths. The pixel-size types ONE_BYTE
// ... SIXTEEN_BYTE are opaque blocks that the access templates copy and
// compare as units, one template instance per size.
// Ownership: plain values. Threads: values, no shared state.

#include <cstddef>
#include <cstdint>
#include <cstring>

struct DGRGBAf_t {
    float r, g, b, a;
};
struct DGRGB8_t {
    uint8_t r, g, b;
};
struct DGRGB16_t {
    uint16_t r, g, b;
};
struct DGRGBf_t {
    float r, g, b;
};
struct DGRGBA8_t {
    uint8_t r, g, b, a;
};
struct DGRGBA16_t {
    uint16_t r, g, b, a;
};
struct DGARGB8_t {
    uint8_t a, r, g, b;
};
/// The first byte is a pad byte, ignored on reads and kept on writes.
struct DGXRGB8_t {
    uint8_t x, r, g, b;
};
struct DGBGRA8_t {
    uint8_t b, g, r, a;
};
/// The last byte is a pad byte, ignored on reads and kept on writes.
struct DGBGRX8_t {
    uint8_t b, g, r, x;
};
struct DGI8_t {
    uint8_t i;
};
struct DGI16_t {
    uint16_t i;
};
struct DGIf_t {
    float i;
};
struct DGARGB16_t {
    uint16_t a, r, g, b;
};

static_assert(sizeof(DGRGBAf_t) == 16 && sizeof(DGRGB8_t) == 3 && sizeof(DGRGB16_t) == 6);
static_assert(sizeof(DGRGBf_t) == 12 && sizeof(DGARGB16_t) == 8 && sizeof(DGIf_t) == 4);

/// An opaque pixel of N bytes, copied and compared as a unit.
template<size_t N>
struct DGPixelBlock {
    uint8_t bytes[N];
    friend bool operator==(const DGPixelBlock& a, const DGPixelBlock& b) noexcept
    {
        return std::memcmp(a.bytes, b.bytes, N) == 0;
    }
};

using ONE_BYTE = DGPixelBlock<1>;
using TWO_BYTE = DGPixelBlock<2>;
using THREE_BYTE = DGPixelBlock<3>;
using FOUR_BYTE = DGPixelBlock<4>;
using SIX_BYTE = DGPixelBlock<6>;
using EIGHT_BYTE = DGPixelBlock<8>;
using TWELVE_BYTE = DGPixelBlock<12>;
using SIXTEEN_BYTE = DGPixelBlock<16>;

static_assert(sizeof(THREE_BYTE) == 3 && alignof(THREE_BYTE) == 1 && sizeof(TWELVE_BYTE) == 12);
