#pragma once
// The two helpers of the image buffers' Core Image bridge:
//   DGImageBufferCIImageProvider  feeds Core Image from a snapshot buffer,
//                                 scaled by nearest neighbour: output pixel
//                                 (x, y) of a request is buffer pixel
//                                 (floor(x / scale), floor(y / scale)), pixels
//                                 beyond the buffer zero;
//   DGImageBufferCIRenderer       a read-write processor that renders the
//                                 part of a Core Image image that falls on
//                                 each tile part it is handed, straight into
//                                 the tile.
// Requests name tiles of the output grid: origin top left, rows downward.
// The renderer turns buffer rows (origin top left) into Core Image
// coordinates (origin bottom left): y becomes buffer height - y.
// Ownership: the provider keeps its buffer; the renderer its image and
// colour space. Threads: the provider is immutable and may serve several
// tiles at once; a renderer lives for one drawing call on one thread.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGImageProcessor.hpp"
#include "ostrite/core/providers/DGImageBuffer.hpp"

#include "ci/Image.hpp"
#include "ci/Types.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>

class DGImageProvider;

class DGImageBufferCIImageProvider final : public fnd::Object, public ci::ImageProvider {
    FND_CLASS(DGImageBufferCIImageProvider, fnd::Object)
public:
    /// initWithBuffer:scale: (output pixels per buffer pixel, both axes).
    static fnd::Ref<DGImageBufferCIImageProvider> createWithBuffer(fnd::Ref<DGImageBuffer> buffer, double scale);

    double scale() const noexcept { return scale_; }
    const fnd::Ref<DGImageBuffer>& buffer() const noexcept { return buffer_; }
    /// The scaled, zero-padded pixels of (x, y, w, h) into `data`.
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;

private:
    DGImageBufferCIImageProvider() = default;
    fnd::Ref<DGImageBuffer> buffer_;
    double scale_ = 1.0;
};

class DGImageBufferCIRenderer final : public fnd::Object, public DGImageProcessor {
    FND_CLASS(DGImageBufferCIRenderer, fnd::Object)
public:
    /// initWithImage:point:fromRect:bufferHeight:format:outputColorSpace:
    /// `ciFormat` is the buffer format's Core Image format.
    static fnd::Ref<DGImageBufferCIRenderer> createWithImage(const fnd::Ref<ci::Image>& image,
        DGPoint_st point, DGRect_st fromRect, uint64_t bufferHeight, int32_t ciFormat,
        cg::ColorSpace* outputColorSpace);

    /// Renders the image's part that falls on `area` into it.
    void processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format) override;

    ~DGImageBufferCIRenderer() override;

private:
    DGImageBufferCIRenderer() = default;
    fnd::Ref<DGImageProvider> image_; // drawn through the pipeline's rendering
    DGPoint_st offset_ {};
    fnd::Ref<DGColorSpace> outputColorSpace_;
    uint64_t bufferHeight_ = 0;
};

/// Release callback of the buffers' Core Graphics images: frees `data`.
void DGImageBufferReleaseData(void* info, const void* data, size_t size);
