#pragma once
// The red-eye family: C entries that find and remove red eye in a small
// window of an image held in the caller's memory. Three generations of the
// repair live side by side: the first (fixRedeyeNearPoint) classifies skin,
// red and glints around the red centre; the second (fixRedeyeNearPoint2 over
// KMFixRedEye2) segments red candidates into chunks, ranks them and softly
// desaturates the best one; the third (fixRedeyeNearPoint3), which the
// engine's red-eye filter uses, grows the connected red area from the
// reddest spot of the central third in integer arithmetic. Five marker
// functions paint classified pixels in signal colours for diagnosis.
//
// The window record: component (x, y) of red lies at
//   base + channelOffset + alphaFirst + y × rowStride + x × pixelStride
// counted in 16-bit components (the float variant counts 32-bit floats);
// green and blue follow red directly. Values are normalised by 1/65535.
// The reference pixel (base) is the window's top-left pixel, except for
// findSkinPixelsNearPoint and findEyePixelsNearPoint, whose reference pixel
// is the window's centre and which read rows and columns on both sides of it.
// A non-zero alpha-first flag counts as one component.
//
// Refused records: a null record or base, a width, height, row stride or
// pixel stride of zero or below, or a size above 2^31 - 1; every function
// then leaves the memory as it was. So does a work buffer that cannot be
// allocated. Beyond that the record is trusted: the caller provides every
// pixel it describes.
//
// Ownership: the record and its pixels are the caller's; nothing is kept
// after a call. Threads: no shared state; separate windows may be repaired
// on separate threads at once, overlapping ones not.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

extern "C" {

/// A window of an image in memory (all fields pointer-sized).
struct redeyeImageRef {
    void* base; ///< the reference pixel; 16-bit components (floats for the float variant)
    intptr_t rowStride; ///< distance between rows, in components
    intptr_t pixelStride; ///< distance between pixels, in components
    intptr_t alphaFirst; ///< 1 when colour starts one component into each pixel, else 0
    intptr_t channelOffset; ///< further offset to red, in components
    intptr_t width; ///< pixels
    intptr_t height; ///< pixels
};

// Markers: each paints the pixels of its class in a signal colour (16-bit
// red, green, blue; the fourth component is never touched).

/// Skin and reddish pixels of the window become (0, 0, 65535).
void markSkinPixels(const redeyeImageRef* image);
/// Neutral, flat, eye-green pixels that are not eye-reddish get red 0,
/// green 65535, and blue 65535 when it was 65535, else 0.
void markEyePixels(const redeyeImageRef* image);
/// Around the centre: reddish skin becomes (65535, 65535, 0), other skin (65535, 0, 65535).
void findSkinPixelsNearPoint(const redeyeImageRef* image);
/// Around the centre: flat neutral eye-green pixels become (0, 65535, 0),
/// or (65535, 65535, 0) when eye-reddish.
void findEyePixelsNearPoint(const redeyeImageRef* image);
/// Pixels whose red edge strength e exceeds 5 become (0, 0, 65535), those
/// with 3 < e <= 5 (0, 65535, 65535). Neighbour reads stay inside the window.
void findEdgePixelsNearPoint(const redeyeImageRef* image);

/// First generation: repairs the window in place. redBias and greenBias
/// shift the thresholds of the last repair rule; `unused` is ignored. Only
/// pixel stride 4 is accepted. Without `force`, a window with at most one
/// red pixel and no bright skin is left alone.
void fixRedeyeNearPoint(
    const redeyeImageRef* image, DGFloat redBias, DGFloat unused, DGFloat greenBias, int force);

/// Second generation over an RGBA-float image of width × height pixels, rows
/// contiguous (4 × width floats), top row first: repairs the chosen chunk in
/// place, setting alpha 1.0 on every pixel it repairs. `grow`, truncated
/// toward zero, dilates (> 0) or erodes (< 0) the chunk by that many pixels.
void KMFixRedEye2(float* image, intptr_t width, intptr_t height, DGFloat grow);
/// Second generation over a 16-bit window: afterwards the window holds the
/// repaired pixels' colour and zero in the three colour components and the
/// component after them everywhere else, for compositing over the original.
void fixRedeyeNearPoint2(const redeyeImageRef* image, DGFloat grow);

/// Third generation over a 16-bit window of four components a pixel (8
/// bytes; the pixel stride is not consulted), in place. strength runs from
/// 0 to 1; above 0.5 green and blue are darkened too.
void fixRedeyeNearPoint3(const redeyeImageRef* image, DGFloat strength);
void fixRedeyeNearPoint3_(const redeyeImageRef* image, DGFloat strength);
/// Float variant over four floats a pixel (16 bytes): every pixel's first
/// component becomes min(second, (second + third) / 2). strength is unused.
void fixRedeyeNearPoint3f(const redeyeImageRef* image, DGFloat strength);
void fixRedeyeNearPoint3f_(const redeyeImageRef* image, DGFloat strength);

} // extern "C"
