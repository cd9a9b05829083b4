#pragma once
// Internals of a render plan shared by its lowering and its execution.
// Threads: the node list is fixed before tiles run; the source cache is
// guarded by its lock and once-latches; the failure flag is atomic.

#include "platform/coreimage/src/evaluator/Plan.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace ci::detail {

/// A sampler of a tile kernel as its tile sees it.
struct SamplerPlane {
    const PlanNode* node = nullptr; ///< the sampled node (materialised)
    Box allowed;                    ///< what the ROI asked for this tile
    SamplerFilter filter = SamplerFilter::Linear;
    cg::Rect extent = cg::kRectNull;
};

/// Stage buffer memory: large buffers are aligned to and backed by huge pages
/// where the system offers them, so that first touching a buffer of hundreds
/// of megabytes costs a few hundred page faults instead of tens of thousands.
struct PlaneDeleter {
    void operator()(float* plane) const noexcept;
};
using PlaneMemory = std::unique_ptr<float[], PlaneDeleter>;
PlaneMemory allocatePlaneMemory(size_t floats);

/// A source's bytes made at most once per render (provider tile, whole image,
/// CG bytes). Large buffers come from the render buffer pool and go back to
/// it when the entry goes (PlanSources.cpp).
struct SourceEntry {
    ~SourceEntry();
    std::mutex lock;
    std::condition_variable ready;
    int state = 0; ///< 0 not started, 1 being made, 2 done, 3 failed
    std::pair<size_t, PlaneMemory> buffer; ///< size in floats, memory (zeroed bytes first)
    uint8_t* bytes = nullptr;              ///< the buffer's bytes
    size_t rowBytes = 0;
    const uint8_t* direct = nullptr; ///< bytes read in place (direct providers, providers' tiles)
    fnd::Ref<fnd::Object> keep;      ///< what keeps a provider's tile bytes in place
    /// Makes `bytes` hold `count` zero bytes.
    void assign(size_t count);
};

struct Plan::Impl {
    ~Impl();
    std::vector<PlanNode> nodes;
    int root = -1;
    fnd::Ref<cg::ColorSpace> working;
    std::unordered_map<const Image*, int> lowered;
    std::vector<fnd::Ref<Image>> keep; ///< images whose nodes the plan points into
    bool valid = true;

    std::mutex cacheLock;
    std::map<std::pair<int, int64_t>, std::unique_ptr<SourceEntry>> cache;
    /// This render among every render of the process (never reused): the key
    /// of the threads' lists of entries found done (PlanSources.cpp).
    const uint64_t serial = nextRenderSerial();
    static uint64_t nextRenderSerial() noexcept;
    std::atomic<bool> failed { false };

    // Stage buffers of the render, reused across regions.
    std::mutex arenaLock;
    std::vector<std::pair<size_t, PlaneMemory>> freePlanes;
    std::vector<std::pair<size_t, PlaneMemory>> usedPlanes;

    int add(PlanNode n);
    int lower(const Image& image);
    /// A texture source read back now, on the calling thread, and lowered as bitmap bytes.
    int lowerTexture(const Node& texture);
    int convert(int input, const cg::ColorSpace* from, const cg::ColorSpace* to, const Box& def);
    /// After lowering: sources read through their conversion's tables, box
    /// shrinks of them done in the source's format, and conversion round trips
    /// around operations that only move or repeat pixels left out (PlanFuse.cpp).
    void fuseSources();
    /// Marks the final Lanczos or exact blur of an 8-bit output for the fixed-point road where nothing
    /// but 8- or 16-bit integer sources, clamps, crops, shifts and shrinks lies before it
    /// and nothing but crops and shifts after it.
    void chooseFixedPoint();
    Box roi(const PlanNode& n, size_t input, const Box& need) const;
    /// Needs, consumer counts and materialisation of the nodes under `top`
    /// for `region` of it; kept nodes keep theirs and end the walk. False
    /// when a stage plane would exceed the region budget (unless `unbounded`).
    bool planRegion(int top, const Box& region, bool unbounded = false);
    /// Marks the nodes worth computing once for the whole of `bounds` (see
    /// PlanRun.cpp); answers them inputs first.
    std::vector<int> chooseKept(const Box& bounds);
    /// Adds to `kept` (inputs first) the full-resolution nodes that both a kept
    /// branch and the regions read, where their planes fit (PlanShared.cpp).
    void keepSharedInputs(std::vector<int>& kept);

    // Planes of kept nodes (size in floats, memory), owned for one render.
    std::vector<std::pair<size_t, PlaneMemory>> keptPlanes;

    float* allocatePlane(size_t floats);
    /// Returns one plane to the free list (its last reader is done).
    void releasePlane(float* plane);
    void releasePlanes();
    /// Materialised nodes whose planes the stage of `index` reads (through fused point nodes).
    void planeReads(int index, std::vector<int>& out) const;

    // Execution.
    const float* span(int index, int64_t x, int64_t y, size_t count);
    void produceSpan(const PlanNode& n, int64_t x, int64_t y, size_t count, float* out);
    /// A span of a colour-matrix kernel, with the colour-matrix kernels fused below it, in one loop.
    void colorMatrixChain(const PlanNode& n, int64_t x, int64_t y, size_t count, float* out);
    void produceTile(PlanNode& n, const Box& tile);
    /// A tile of a horizontal box pass with the box passes computed inside its rows, four rows
    /// at a time where they allow (PlanBoxRows.cpp).
    void produceBoxRows(PlanNode& n, const Box& tile);
    /// A strip of a vertical box pass with the fused passes below it (PlanTiles.cpp): into the
    /// pass's plane, or each row y, in increasing y, into outRow(y), then rowDone(y) when given.
    void produceColumnChain(PlanNode& n, const Box& strip);
    void produceColumnChain(const PlanNode& n, const Box& strip, const std::function<float*(int64_t)>& outRow,
        const std::function<void(int64_t)>& rowDone);
    /// The fused vertical box pass of region `r` of `top` whose rows can go straight to the
    /// output: the region's last stage, read by `top` alone through operations that keep each
    /// pixel where it is (crops, conversions, point kernels), its need covering the region.
    /// -1 when there is none (PlanStreamedOutput.cpp).
    int streamedOutputNode(int top, const Box& r) const;
    /// Runs the stage of that pass strip by strip without a plane: each row of a strip, once
    /// made, goes through the spans of `top` to `out` (the region's output, so no output pass
    /// follows). `memory`, where the output lies (may be null), lets its huge-page blocks be
    /// faulted in one thread a block first.
    void streamIntoOutput(int v, int top, const Box& r, const Plan::SpanWriter& out, size_t threads,
        const OutputMemory* memory, const std::atomic<bool>& abort);
    /// The row of a streamed pass a span of the calling thread reads, where it reads one.
    const PlanNode* streamedRow(int index) const noexcept;
    /// A tile of a fixed-point pass (PlanTilesFixed.cpp), and the
    /// weights such a pass takes from its taps.
    void produceFixedTile(PlanNode& n, const Box& tile);
    static void prepareFixedTaps(PlanNode& n);
    /// Whether the fine values (16-bit, 64 an 8-bit level) of node `index`
    /// come straight from RGBA8 bytes (through clamps, crops, shifts and
    /// shrinks), and pixels [x, x + count) of its row y as such.
    bool readsFineDirectly(int index) const;
    void fineSpan(int index, int64_t x, int64_t y, size_t count, int16_t* out);
    SourceEntry* sourceBytes(const PlanNode& n, int index, int64_t tile);
    void readSource(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out);
    /// A span of a table-read source box-shrunk in its read (`n.tables`, `n.shrinkX/Y`).
    void readShrunkSource(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out);
    /// The same for 2 × 2 shrinks whose tables convert means (SourceTables::readMeans),
    /// at most kRunSpan pixels; false: not done.
    bool readShrunkMeans(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out);
    /// The same from sums of working pixels (the exact road), at most kRunSpan pixels.
    void readShrunkExact(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out);
    /// The same for 2 × 2 shrinks summed each row's pair first (`n.shrinkRowsFirst`), at most
    /// kRunSpan pixels.
    void readShrunkRowsFirst(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out);
    /// Calls `piece(bytes, c0, c1)` for the stored pixels [c0, c1) of source row
    /// `gy` (rows top down) within [a, e), in order; bytes point at pixel c0.
    template<class Piece> void sourcePieces(const PlanNode& n, int index, size_t gy, size_t a, size_t e, Piece&& piece);
    void fillPlane(int index, size_t threads, size_t tileW, size_t tileH, const std::atomic<bool>& abort);
};

/// Thread-local span buffers, used as a stack (nested spans and nested renders push and pop).
class SpanScratch {
public:
    static float* push(size_t floats);
    static void pop();
    /// The calling thread's scratch depth, and its return to a depth taken
    /// before (a tile that threw leaves its spans pushed).
    static size_t depth();
    static void restore(size_t depth);
};

} // namespace ci::detail
