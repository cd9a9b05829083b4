#pragma once
// DGImageBufferProvider: an image over an image buffer, ready everywhere,
// its pixels beyond the buffer read as zero. Core Image reads it through the
// provider callback in tiles of the engine's Core Image tile size.
// DGMutableImageBufferProvider writes into its own mutable buffer; made as a
// mutable copy of a buffer provider it shares the source's pixels until its
// first write (the buffer's copy-on-write), so the source never changes.
// Rectangles are the buffer's pixels: origin top left, rows downward.
// Ownership: the provider keeps its buffer and colour space.
// Threads: thread-safe as the buffer is (no lock of its own).

#include "ostrite/core/providers/DGImageBuffer.hpp"
#include "ostrite/core/providers/DGImageProvider.hpp"

class DGImageBufferProvider : public DGImageProvider {
    FND_CLASS(DGImageBufferProvider, DGImageProvider)
public:
    /// initWithImageBuffer:colorSpace: (both kept); null without a buffer.
    static fnd::Ref<DGImageBufferProvider> createWithImageBuffer(
        fnd::Ref<DGImageBuffer> buffer, const DGColorSpace* colorSpace);
    /// initWithSize:format:colorSpace:fill: over a new immutable buffer; null
    /// when the buffer cannot be made.
    static fnd::Ref<DGImageBufferProvider> createWithSize(
        DGSize_st size, int format, const DGColorSpace* colorSpace, const void* fill = nullptr);

    const fnd::Ref<DGImageBuffer>& buffer() const noexcept { return buffer_; }

    DGRect_st extent() const override { return buffer_->extent(); }
    int format() const override { return buffer_->format(); }
    fnd::Ref<DGColorSpace> colorSpace() const override { return colorSpace_; }
    bool isReady() override { return true; }
    bool isReadyForRect(DGRect_st) override { return true; }
    /// The Core Image provider tile size (the engine's), none when it is 0.
    fnd::Value CIImageProviderOptions() const override;
    /// Copies `rect` (null: the zero rectangle) into the destination, zeros
    /// beyond the buffer; NO for a null destination or rows shorter than the rectangle's.
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    /// DGMutableImageBufferProvider.
    DGMutableProviderMaker mutableClass() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGImageBufferProvider() = default;
    ~DGImageBufferProvider() override = default;

    fnd::Ref<DGImageBuffer> buffer_;
    fnd::Ref<DGColorSpace> colorSpace_;
};

class DGMutableImageBufferProvider final : public DGImageBufferProvider, public DGMutableImageDataProvider {
    FND_CLASS(DGMutableImageBufferProvider, DGImageBufferProvider)
public:
    /// initWithImageProvider: over a mutable copy of a buffer provider's
    /// buffer, in its colour space; null for other providers.
    static fnd::Ref<DGMutableImageBufferProvider> createWithImageProvider(DGImageProvider& source);
    /// initWithSize:format:colorSpace:fill: over a new mutable buffer.
    static fnd::Ref<DGMutableImageBufferProvider> createWithSize(
        DGSize_st size, int format, const DGColorSpace* colorSpace, const void* fill = nullptr);

    const fnd::Ref<DGMutableImageBuffer>& mutableBuffer() const noexcept { return mutableBuffer_; }

    void setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes) override;
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// Nothing to reset: the buffer copies on write by itself.
    void resetCopyOnWriteFlag() override { }

private:
    DGMutableImageBufferProvider() = default;
    ~DGMutableImageBufferProvider() override = default;
    fnd::Ref<DGMutableImageBuffer> mutableBuffer_; // the same object as buffer_
};
