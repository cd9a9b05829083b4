#pragma once
// CKernel: the tile engine under every neighbourhood filter (Gaussian, median,
// bilateral). Process cuts the destination into tiles (at most kBlockTiles ×
// kBlockTiles per block; larger destinations are split into blocks of that
// many tiles, row of blocks by row of blocks), pairs each with the source tile
// it needs, and has them computed by one task per scheduled processor (no
// more than there are tiles in a block). Within each block every task starts
// at its own share of the tiles and walks all of them cyclically, claiming
// each with an atomic compare-and-swap, so every tile is computed exactly once.
// The blocks that can be tiled in place are one run: its tasks are started
// once and go on to the next block as soon as they have walked the current
// one, so no task waits for the others between blocks.
// Destinations (or blocks) that are too narrow, not a multiple of
// tileWidthMultiple, or misaligned for a kernel that needs alignment go
// through padded, aligned temporaries, a run of their own.
// When the last tile column is moved left to stay minTileWidth wide, it is
// computed by the same task as its left neighbour, so no two tasks ever write
// the same destination pixels.
// Geometry: the source is at least as large as the destination; destination
// pixel (x, y) lies over source pixel (x + bx, y + by), bx = (Ws − W) / 2 and
// by = (Hs − H) / 2 rounded down.
// Status values are those of RepairTypes.hpp.
// Ownership: the kernel owns its work area `data`. Raw pointer parameters (the
// environment, a mask) are borrowed, never taken; navigators are the caller's
// and must stay valid (and their grids locked) for the run.
// Threads: a kernel is driven by one calling thread; tasks read its tables
// and write only claim flags, destination pixels and their own slice of `data`.

#include "ostrite/repair/CGrNavigator.hpp"
#include "ostrite/repair/CMemBlock.hpp"
#include "ostrite/repair/CMemEnv.hpp"
#include "ostrite/repair/RepairTypes.hpp"

#include "fnd/mp.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

class CKernel {
public:
    static constexpr uint32_t kMaxTiles = 256;
    static constexpr uint32_t kBlockTiles = 16;  ///< tiles per block side

    struct TaskRecord {
        fnd::Ref<fnd::mp::Task> task;
        fnd::Ref<fnd::mp::Queue> requestQueue;
        fnd::Ref<fnd::mp::Queue> replyQueue;  ///< created and released with the task; unused
        CKernel* kernel = nullptr;
        uint32_t taskIndex = 0;
        uint32_t firstTile = 0;
    };

    explicit CKernel(CMemEnv* env) noexcept;
    CKernel(const CKernel&) = delete;
    CKernel& operator=(const CKernel&) = delete;

    /// Computes one destination tile (see the geometry above); the mask tile,
    /// when the run has a mask, lies over the destination tile. Returns
    /// kStatusOK or a status that ends the task. The base version inverts the
    /// first component.
    virtual uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                              const CGrNavigator* mask);
    /// Leaves in `data` room for one slice per task (or none); kStatusOK or a status.
    virtual uint32_t AllocData(uint32_t taskCount);
    virtual ~CKernel();
    /// Tile size (width, height), both non-zero, width at least minTileWidth.
    virtual std::pair<uint32_t, uint32_t> IdealTSize() const;
    /// Runs the kernel. kStatusOK; kStatusMemory (a temporary or the work
    /// area); kStatusTasks (tasks did not start); kStatusBadInput (invalid
    /// views, or a source smaller than the
    /// destination, or a mask smaller than the destination, checked before any
    /// pixel is touched); the status of AllocData; or the first non-zero
    /// status of Process_.
    virtual uint32_t Process(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask);

    /// The number of processors the services schedule, or 1.
    static uint32_t NumProcessors() noexcept;

    /// Caps the task count of this kernel's runs (0: NumProcessors).
    void SetProcessorCount(uint32_t n) noexcept { processorCount = n; }

    bool Valid() const noexcept { return valid; }
    CMemBlock* Data() const noexcept { return data.get(); }
    /// Tiles of the first block of the last tiled run, and their rectangles.
    uint32_t TileCount() const noexcept { return tileCount; }
    const CRectT<int>& DstTile(uint32_t i) const noexcept { return dstTiles[i]; }
    const CRectT<int>& SrcTile(uint32_t i) const noexcept { return srcTiles[i]; }
    /// Task k of the last tiled run; its firstTile is where it started in the run's first block.
    const TaskRecord& Task(uint32_t k) const noexcept { return tasks[k]; }
    /// Tasks of the last tiled run.
    uint32_t TaskCount() const noexcept { return taskCount; }

protected:
    uint32_t CreateMPTasks(uint32_t n);
    uint32_t NotifyMPTasks(uint32_t n);
    void DeleteMPTasks(uint32_t n);
    static int32_t MPEntry(void* record);

    bool valid = false;
    CMemEnv* memEnv = nullptr;
    std::unique_ptr<CMemBlock> data;  ///< work area
    uint32_t minTileWidth = 1;
    uint32_t tileWidthMultiple = 1;
    bool readsDest = false;
    bool needsAlignment = false;

private:
    /// Blocks of one run: a grid of blockColumns × blockRows blocks of
    /// blockWidth × blockHeight destination pixels from the run's origin,
    /// clipped at the destination's right and bottom edges.
    struct RunGrid {
        int width = 0, height = 0;          ///< the run's destination pixels
        int blockWidth = 0, blockHeight = 0;
        uint32_t blockColumns = 1, blockRows = 1;
        uint32_t tileWidth = 1, tileHeight = 1;
        int borderX = 0, borderY = 0;       ///< bx and by of the geometry above
    };
    /// The tiles of one block of a run.
    struct BlockLayout {
        int left = 0, top = 0;              ///< block origin in the destination
        int width = 0, height = 0;
        uint32_t columns = 0, tileCount = 0;
        bool lastColumnOverlaps = false;    ///< computed with its left neighbour
    };

    /// The grid of tw × th tiles in blocks of bw × bh pixels over dst.
    static RunGrid GridOf(const CGrNavigator& src, const CGrNavigator& dst, uint32_t tw, uint32_t th, uint32_t bw,
                          uint32_t bh) noexcept;
    uint32_t ProcessBlocks(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask,
                           uint32_t tw, uint32_t th);
    uint32_t ProcessEachBlock(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask,
                              const RunGrid& grid, uint32_t firstColumn);
    uint32_t ProcessPadded(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask);
    uint32_t ProcessTiles(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask,
                          const RunGrid& grid);
    bool Suitable(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask) const;
    BlockLayout Layout(uint32_t block) const noexcept;
    void TileRects(const BlockLayout& block, uint32_t t, CRectT<int>* dstRect, CRectT<int>* srcRect) const noexcept;
    bool Claim(uint32_t t, uint32_t generation) noexcept;
    uint32_t ComputeTile(const TaskRecord& record, const BlockLayout& block, uint32_t t);
    uint32_t WalkBlock(const TaskRecord& record, uint32_t block);

    const CGrNavigator* src = nullptr;
    const CGrNavigator* dst = nullptr;
    const CGrNavigator* mask = nullptr;
    RunGrid run;                      ///< the blocks of the current run
    uint32_t blockCount = 0;          ///< blocks of the current run
    uint32_t tileCount = 0;
    uint32_t taskCount = 0;
    uint32_t processorCount = 0;
    uint32_t taskStatus = 0;          ///< first non-zero termination status of the run
    TaskRecord tasks[kMaxTiles];
    CRectT<int> srcTiles[kMaxTiles];
    CRectT<int> dstTiles[kMaxTiles];
    /// Claim flags by tile index: the number of the last block (counted from
    /// 1) in which the tile was claimed. A task enters a block only after it
    /// has walked every tile of the block before, so a flag below the current
    /// block's number is free; the flags need no reset between blocks.
    alignas(64) std::atomic<uint32_t> claimed[kMaxTiles];
    fnd::Ref<fnd::mp::Queue> doneQueue;
};
