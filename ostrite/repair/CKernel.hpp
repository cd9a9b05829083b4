#pragma once
// CKernel: the tile engine under every neighbourhood filter (Gaussian, median,
// bilateral). Process cuts the destination into tiles (at most kBlockTiles ×
// kBlockTiles per run; larger destinations are split into blocks of that many
// tiles), pairs each with the source tile it needs, and has them computed by
// one task per scheduled processor (no more than there are tiles). Each task starts at its
// own share of the tiles and walks all of them cyclically, claiming each with
// an atomic test-and-set, so every tile is computed exactly once. Destinations
// that are too narrow, not a multiple of tileWidthMultiple, or misaligned for a
// kernel that needs alignment go through padded, aligned temporaries.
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
    uint32_t TileCount() const noexcept { return tileCount; }
    const CRectT<int>& DstTile(uint32_t i) const noexcept { return dstTiles[i]; }
    const CRectT<int>& SrcTile(uint32_t i) const noexcept { return srcTiles[i]; }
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
    uint32_t ProcessBlocks(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask,
                           uint32_t tw, uint32_t th);
    uint32_t ProcessPadded(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask);
    uint32_t ProcessTiles(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask,
                          uint32_t tw, uint32_t th);
    bool Suitable(const CGrNavigator& src, const CGrNavigator& dst, const CGrNavigator* mask) const;
    uint32_t ComputeTile(TaskRecord& record, uint32_t t);

    const CGrNavigator* src = nullptr;
    const CGrNavigator* dst = nullptr;
    const CGrNavigator* mask = nullptr;
    uint32_t tileCount = 0;
    uint32_t taskCount = 0;
    uint32_t processorCount = 0;
    uint32_t taskStatus = 0;          ///< first non-zero termination status of the run
    uint32_t tileColumns = 0;
    bool lastColumnOverlaps = false;  ///< the last tile column is computed with its left neighbour
    TaskRecord tasks[kMaxTiles];
    CRectT<int> srcTiles[kMaxTiles];
    CRectT<int> dstTiles[kMaxTiles];
    std::atomic<bool> claimed[kMaxTiles];
    fnd::Ref<fnd::mp::Queue> doneQueue;
};
