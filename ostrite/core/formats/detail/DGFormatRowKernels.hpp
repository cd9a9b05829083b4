#pragma once
// Row kernels of the format conversions and readers: one row (or one run of
// samples) of a pixel-layout change, byte swap or inversion, compiled once
// per instruction-set target and dispatched at run time. Counts are pixels
// unless the name says samples or bytes. Source and destination never
// overlap, except for the in-place functions (swap, invert, opaque).
// Ownership: the kernels borrow the buffers and allocate nothing.
// Threads: pure functions.

#include <cstddef>
#include <cstdint>

namespace dgformats {

// Eight-bit rows into A, R, G, B with A = 255.
void rowRGB8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels);
void rowRGBA8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels);
void rowI8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels);
/// Gray-with-alpha pairs (A, I): R = G = B = I.
void rowAI8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels);
/// In place: the first byte of every four becomes 255.
void rowMakeFirstByteOpaque(uint8_t* buffer, size_t pixels);
// Alpha dropped.
void rowARGB8ToRGB8(const uint8_t* src, uint8_t* dst, size_t pixels);
void rowRGBA8ToRGB8(const uint8_t* src, uint8_t* dst, size_t pixels);
void rowRGBA16ToRGB16(const uint16_t* src, uint16_t* dst, size_t pixels);
// Sixteen-bit rows into R, G, B, A with A = 65535.
void rowRGB16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels);
void rowI16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels);
/// Gray-with-alpha pairs (A, I): R = G = B = I.
void rowAI16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels);
/// R = G = B = I.
void rowI16ToRGB16(const uint16_t* src, uint16_t* dst, size_t pixels);
// In place.
void swapSamples16(uint16_t* samples, size_t count);
void swapWords32(uint32_t* words, size_t count);
void invertBytes(uint8_t* bytes, size_t count);

} // namespace dgformats
