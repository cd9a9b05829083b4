#pragma once
// Tile grids: the grid of tiles of one image area, in which a large image is
// cached and processed tile by tile.
// DGTileArray: a DG2DArray whose cells are DGTileEntry objects, one per tile
// of ceil(image width / tile width) x ceil(image height / tile height); an
// entry is made on first access, with the tile request its delegate makes.
// Tile rectangles are image pixels, the image's first pixel at (0, 0), x to
// the right (columns), y with the row number; edge tiles are not clipped (a
// tile of the last column or row may reach past the image).
// DGTileEntry: one cell: the tile's request, its index and a modified mark.
// DGTileEnumerator: the tiles that meet an image area, in index order.
// DGTileRequestCreationDelegate: makes the tile requests (the image request).
// calc_tile_count_for_length: tiles along one side.
// Ownership: the grid owns its entries, an entry its request; the delegate is
// not owned (the image request that owns the grid clears it when it goes).
// An entry that goes away clears its tile request's parent.
// Threads: DGTileArray serialises entry creation, setObject and
// makeObjectsPerform with its mutex. The delegate is called with the mutex
// held (so it must not call back into the grid); makeObjectsPerform takes a
// snapshot of the requests under it and runs the action after releasing it.
// Size queries, tile geometry and tileIndexesForArea take no lock;
// rotateTiles is for a grid no other thread is using. Entries: the request
// is swapped under a spin lock, the index and the mark are atomic.
// Enumerators are confined.

#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/requests/DG2DArray.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class DGTileEnumerator;

/// Makes the requests of the tiles of a grid.
class DGTileRequestCreationDelegate {
public:
    /// newTileRequestForArea:tileIndex: a new request for the tile `area`
    /// (owned by the caller), or null when no request is to be made for it.
    virtual fnd::Ref<XTCacheRequest> newTileRequestForArea(const DGRect_st& area, int32_t tileIndex)
        = 0;

protected:
    ~DGTileRequestCreationDelegate() = default;
};

/// ceil(length / tileLength); 0 for a tile length of 0.
uint64_t calc_tile_count_for_length(uint64_t tileLength, uint64_t length) noexcept;

class DGTileEntry final : public XTObject {
    FND_CLASS(DGTileEntry, XTObject)
    /// initWithRequest:tileIndex: keeps a reference to the request.
    static fnd::Ref<DGTileEntry> createWithRequest(
        const fnd::Ref<XTCacheRequest>& request, int32_t tileIndex);

    fnd::Ref<XTCacheRequest> request() const;
    void setRequest(const fnd::Ref<XTCacheRequest>& request);
    int32_t tileIndex() const noexcept { return tileIndex_.load(std::memory_order_acquire); }
    void setTileIndex(int32_t index) noexcept
    {
        tileIndex_.store(index, std::memory_order_release);
    }
    bool isModified() const noexcept { return modified_.load(std::memory_order_acquire); }
    void setIsModified(bool modified) noexcept
    {
        modified_.store(modified, std::memory_order_release);
    }

    /// A new entry with a copy of the request and the same index, not modified.
    fnd::Ref<fnd::Object> copy() const override;
    fnd::Ref<fnd::Object> mutableCopy() const override { return copy(); }
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

private:
    DGTileEntry(fnd::Ref<XTCacheRequest> request, int32_t tileIndex);
    /// Clears the parent of a tile request before dropping it.
    ~DGTileEntry() override;

    std::atomic<bool> modified_ { false };
    std::atomic<int32_t> tileIndex_;
    fnd::Ref<XTCacheRequest> request_;
    mutable fnd::SpinLock requestLock_; // guards request_ (a pointer swap, no call)
};

class DGTileArray final : public DG2DArray {
    FND_CLASS(DGTileArray, DG2DArray)
    /// initWithImageSize:tileSize:delegate: a grid of empty cells; nil when any
    /// of the four dimensions is 0 or a tile index would not fit a signed
    /// 32-bit value (more than 2^31 tiles). The delegate is not owned.
    static fnd::Ref<DGTileArray> createWithImageSize(const DGSize_st& imageSize,
        const DGSize_st& tileSize, DGTileRequestCreationDelegate* delegate);

    DGSize_st imageSize() const noexcept { return imageSize_; }
    DGSize_st tileSize() const noexcept { return tileSize_; }
    DGTileRequestCreationDelegate* delegate() const;
    void setDelegate(DGTileRequestCreationDelegate* delegate);

    // Tile geometry.
    /// (x / tile width, y / tile height).
    DGPoint_st tilePointForImagePoint(const DGPoint_st& point) const noexcept;
    /// Origin (x x tile width, y x tile height), size the tile size.
    DGRect_st tileAreaForTilePoint(const DGPoint_st& point) const noexcept;
    DGRect_st tileAreaForIndex(uint32_t index) const noexcept;
    DGRect_st tileAreaForImagePoint(const DGPoint_st& point) const noexcept;
    /// The indexes of the tiles that meet the area clipped to the image, in
    /// ascending order; touching edges and empty areas meet nothing.
    std::vector<uint32_t> tileIndexesForArea(const DGRect_st& area) const;
    fnd::Ref<DGTileEnumerator> tileEnumeratorForImageArea(const DGRect_st& area);
    /// The entry covering that pixel, made on demand (null when declined).
    fnd::Ref<DGTileEntry> tileObjectForImagePoint(const DGPoint_st& point);

    /// The DGTileEntry of the cell, made on first access (null when the
    /// delegate makes no request for the tile); raises the range exception for
    /// an index not below count().
    fnd::Ref<fnd::Object> objectAtIndex(uint32_t index) override;
    /// objectAtIndex as an entry.
    fnd::Ref<DGTileEntry> tileEntryAtIndex(uint32_t index);
    /// The entry of the cell when it exists; never makes one.
    fnd::Ref<DGTileEntry> existingTileEntryAtIndex(uint32_t index);
    /// `object` is the tile's request: a new entry holding it and the index
    /// replaces the cell's entry. Same range check.
    void setObject(const fnd::Ref<fnd::Object>& object, uint32_t index) override;
    using DG2DArray::setObject;
    /// For each existing entry in index order, its request performs the
    /// selector when it responds to it (or `action` runs with the request).
    void makeObjectsPerformSelector(fnd::Selector selector) override;
    void makeObjectsPerformSelector(fnd::Selector selector, const fnd::Value& argument) override;
    void makeObjectsPerform(const std::function<void(fnd::Object&)>& action) override;

    // Rotation (angles 0, 90, 180 or 270 degrees).
    /// Moves every cell by 360 - angle and rotates the image, tile and grid
    /// sizes with it; entries get their new indexes. Nothing changes for 0.
    void rotateTiles(int64_t angle);
    /// tileIndex:afterRotation: the index of the cell `index` after a rotation
    /// by `angle`; kDGOutsideGridIndex when outside.
    int64_t tileIndex(int64_t index, int64_t angle) const noexcept;

    /// The grid copy (entries copied) with the same sizes and no delegate.
    fnd::Ref<fnd::Object> copy() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    fnd::Ref<DG2DArray> allocateGridOfSameClass() const override;

private:
    DGTileArray() = default;
    ~DGTileArray() override = default;
    std::vector<fnd::Ref<XTCacheRequest>> snapshotRequests();

    mutable std::mutex lock_; // guards the cells and the delegate
    DGSize_st imageSize_ {};
    DGSize_st tileSize_ {};
    DGTileRequestCreationDelegate* delegate_ = nullptr; // not owned
};

/// The tiles that meet an image area, in index order; an entry is made on
/// demand for each (nil for a tile whose delegate makes no request).
class DGTileEnumerator final : public fnd::Enumerator {
    FND_CLASS(DGTileEnumerator, fnd::Enumerator)
    /// initWithTileArray:forArea: keeps the grid and its indexes for the area. Nil without a grid.
    static fnd::Ref<DGTileEnumerator> createWithTileArray(
        const fnd::Ref<DGTileArray>& grid, const DGRect_st& area);
    /// The number of indexes.
    uint32_t count() const noexcept { return static_cast<uint32_t>(tileIndexes_.size()); }
    /// The entry at the position, then the position moves on; nil at the end.
    fnd::Value nextObject() override;

private:
    DGTileEnumerator(fnd::Ref<DGTileArray> grid, std::vector<uint32_t> indexes);
    fnd::Ref<DGTileArray> tileArray_;
    std::vector<uint32_t> tileIndexes_;
    uint32_t index_ = 0; // position in tileIndexes_; 32-bit like every grid index
};
