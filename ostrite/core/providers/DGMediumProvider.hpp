#pragma once
// DGMediumProvider: a medium, a mutable image buffer that a caller writes
// area by area while readers ask which parts are ready yet (the provider
// behind DGImage::imageAsMediumOfSize). Readiness is kept per tile of 256
// pixels in a DGReadyMap: a tile becomes ready when a write covers all of
// it that lies inside the image. The Core Image image is a snapshot of the
// buffer; every write marks it stale (shouldUncacheCIImage) until the next
// CIImage is made.
// DGReadyMap: one bit per tile of a container size; tile index = tile row x
// tiles across + tile column.
// Rectangles are the image's pixels: origin top left, rows downward.
// Ownership: the medium keeps its buffer, colour space and ready map.
// Processors are borrowed for the call.
// Threads: thread-safe. One mutex (lock/unlock) makes each operation atomic
// with respect to the others: buffer writes and reads, ready-map marks,
// readiness questions and snapshots; processors run under it, so a
// processor never calls back into the same medium. The ready map itself is
// confined (the medium guards it).

#include "ostrite/core/providers/DGImageBuffer.hpp"
#include "ostrite/core/providers/DGImageProvider.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

class DGReadyMap final : public fnd::Object {
    FND_CLASS(DGReadyMap, fnd::Object)
public:
    /// initWithTileSize:container: null for a tile size below 1 or more
    /// tiles than the map holds (2^28).
    static fnd::Ref<DGReadyMap> create(int64_t tileSize, DGSize_st container);

    DGSize_st size() const noexcept { return container_; }
    int64_t tileSize() const noexcept { return tileSize_; }
    /// Marks ready every tile whose part inside the container lies wholly in
    /// `rect`; tiles it only cuts, and tiles outside the grid, are untouched.
    void markReadyForRect(DGRect_st rect);
    /// Whether every tile that `rect` (clipped to the container) meets is
    /// ready; YES for a rectangle that meets no tile.
    bool isReadyForRect(DGRect_st rect) const;

private:
    DGReadyMap() = default;
    bool tileRange(DGRect_st rect, DGRect_st* clipped, uint64_t* firstColumn, uint64_t* lastColumn,
        uint64_t* firstRow, uint64_t* lastRow) const;

    int64_t tileSize_ = 0;
    DGSize_st container_ {};
    uint64_t tilesAcross_ = 0;
    std::vector<uint32_t> readyBits_; // bit i % 32 of word i / 32 for tile i
};

class DGMediumProvider final : public DGImageProvider, public DGMutableImageDataProvider {
    FND_CLASS(DGMediumProvider, DGImageProvider)
public:
    /// initWithImageBuffer:colorSpace: (both kept); null without a buffer.
    static fnd::Ref<DGMediumProvider> createWithImageBuffer(
        fnd::Ref<DGMutableImageBuffer> buffer, const DGColorSpace* colorSpace);
    /// initWithSize:format:colorSpace:fill: over a new mutable buffer; every
    /// tile starts not ready, also with a fill. Null when the buffer cannot be made.
    static fnd::Ref<DGMediumProvider> createWithSize(
        DGSize_st size, int format, const DGColorSpace* colorSpace, const void* fill = nullptr);

    const fnd::Ref<DGMutableImageBuffer>& buffer() const noexcept { return buffer_; }
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

    DGRect_st extent() const override { return buffer_->extent(); }
    int format() const override { return buffer_->format(); }
    fnd::Ref<DGColorSpace> colorSpace() const override { return colorSpace_; }
    /// isReadyForRect of the extent.
    bool isReady() override;
    /// The ready map's answer.
    bool isReadyForRect(DGRect_st rect) override;
    /// Clears the stale mark and answers a snapshot of the buffer at its own size.
    fnd::Ref<ci::Image> CIImage() override;
    /// YES after a write until the next CIImage (not cleared by asking).
    bool shouldUncacheCIImage() override;
    bool providesOwnCIImage() const override { return true; }
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;

    // Writes: each marks the Core Image form stale and the covered tiles ready.
    void setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes) override;
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// processPixelsInArea.
    void replacePixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// Nothing to reset.
    void resetCopyOnWriteFlag() override { }

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

private:
    DGMediumProvider() = default;
    ~DGMediumProvider() override = default;

    fnd::Ref<DGMutableImageBuffer> buffer_;
    fnd::Ref<DGColorSpace> colorSpace_;
    std::mutex lock_; // invalidate_, readyMap_, buffer_'s pixels
    fnd::Ref<DGReadyMap> readyMap_;
    bool invalidate_ = false;
};
