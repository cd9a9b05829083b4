#pragma once
// DGCloneProcessor: the clone brush on pixel buffers. The host hands it, as a
// read-only area processor, to the area access of a source image; for every
// area it receives it rasterises the clone stroke's mask over the matching
// destination area (the area moved by minus the offset), blends the source
// pixels into the destination's through that mask at the stroke's opacity,
// and writes the result into the destination. A destination pixel at q so
// receives the source pixel at q + offset.
// Destination areas are clipped to the destination's extent before any
// buffer is made; an area wholly outside it does nothing. The source and the
// destination must share a pixel format, one of the formats in
// DGCloneBlendPixels; any other leaves the destination as it is.
// Coordinates: engine pixels; the stroke's points are local to the
// destination's extent E, x from its first column and y from its last row
// up, so engine pixel (x, y) is stroke pixel (x − E.x, E.y + E.height − 1 − y).
// Ownership: retains the destination and the stroke; owns its buffers.
// Threads: confined: one area at a time (the buffers are shared by calls).

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGImageProcessor.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include <cstdint>
#include <vector>

class DGCloneProcessor final : public fnd::Object, public DGConstImageProcessor {
    FND_CLASS(DGCloneProcessor, fnd::Object)

    DGCloneProcessor() = default;
    /// `destination` must also be a DGMutablePixelSource (null otherwise).
    static fnd::Ref<DGCloneProcessor> initWithOffset(DGPoint_st offset,
        fnd::Ref<fnd::Object> destination, fnd::Ref<DGBrushStroke> mask, bool closeStroke);

    void processConstArea(
        DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) override;

private:
    DGPoint_st offset_ {};
    std::vector<uint8_t> maskBuffer_;
    std::vector<uint8_t> destBuffer_;
    fnd::Ref<fnd::Object> destObject_; // keeps the destination alive
    DGMutablePixelSource* dest_ = nullptr; // the same object, as a pixel source
    fnd::Ref<DGBrushStroke> mask_;
    bool closeStroke_ = false;
    bool needsToClearMask_ = false;
};

/// Blends `w` × `h` source pixels into the destination pixels through 8-bit
/// mask bytes at `opacity`, in format `format`: uncovered pixels stay, fully
/// covered ones at opacity exactly 1 take the source (alpha included), the
/// others mix each colour channel as s·a + d·(1 − a), a = m/255·opacity, in
/// single precision (integers normalised and truncated back, floats limited
/// to 1) and take the maximum alpha. Pad bytes (XRGB8, BGRX8) never change.
/// Answers false, touching nothing, for a format it does not blend: the
/// formats are RGB8, RGB16, RGBf, RGBA8, RGBA16, RGBAf, ARGB8, XRGB8, BGRA8,
/// BGRX8, ARGB16, I8, I16 and If.
bool DGCloneBlendPixels(int format, uint64_t w, uint64_t h, const uint8_t* src, int64_t srcRowBytes,
    uint8_t* dst, int64_t dstRowBytes, const uint8_t* mask, int64_t maskRowBytes, DGFloat opacity);
