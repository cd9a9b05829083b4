#pragma once
// The render plan: the image graph lowered for one context (working space
// conversions placed, blurs and Lanczos split into separable passes, integer
// translations as shifts), and its evaluation in regions, stages and tiles.
// Ownership: a plan holds references to the graph's objects for one render.
// Threads: a plan belongs to the render that made it; its tiles run on the pool.

#include "cg/ColorTransform.hpp"
#include "ci/Image.hpp"
#include "platform/coreimage/src/evaluator/Node.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ci::detail {

class SourceTables;
struct LanczosRowTaps;

inline constexpr int64_t kBoxInfinite = int64_t(1) << 40;

/// Integer pixel box [x0, x1) × [y0, y1).
struct Box {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const noexcept { return x1 <= x0 || y1 <= y0; }
    int64_t width() const noexcept { return x1 - x0; }
    int64_t height() const noexcept { return y1 - y0; }
    bool contains(const Box& b) const noexcept { return b.x0 >= x0 && b.y0 >= y0 && b.x1 <= x1 && b.y1 <= y1; }
};
Box boxOfRect(const cg::Rect& r) noexcept;
Box boxIntersect(const Box& a, const Box& b) noexcept;
Box boxUnion(const Box& a, const Box& b) noexcept;
cg::Rect rectOfBox(const Box& b) noexcept;
inline int64_t floorDiv(int64_t a, int64_t b) noexcept { return a >= 0 ? a / b : -((-a + b - 1) / b); }

enum class Op {
    Bitmap, Provider, CGBytes, Constant,      // leaves
    Shift, Crop, Convert, PointKernel,        // point operations
    Resample, Clamp, TileKernel, Shrink,      // tile operations reading planes
    BoxH, TapsH, LanczosH,                    // tile operations reading rows
    BoxV, TapsV, LanczosV                     // tile operations reading planes
};

/// Weights of a fixed-point pass, Q14, each column or row padded to `count`
/// taps (even, zeros past its own): the horizontal pass stores them in tap
/// pairs, each pair as one block of eight (w0, w1 four times) per column, pair
/// by pair; the vertical pass `count` per row, row by row. An exact blur has
/// one line of `count`, shared by its columns or rows.
struct FixedTaps {
    size_t count = 0;
    std::vector<int16_t> weights;
};

struct PlanNode {
    Op op = Op::Constant;
    std::vector<int> inputs;
    Box def;
    const Node* node = nullptr; ///< sources and kernels
    int64_t dx = 0, dy = 0;     ///< shift: out(x, y) = in(x - dx, y - dy)
    Box box;                    ///< crop box, clamp box
    fnd::Ref<cg::ColorTransform> transform;
    fnd::Ref<const cg::ColorSpace> convertFrom, convertTo; ///< conversions: the spaces from and to
    cg::AffineTransform inverse;
    std::shared_ptr<const BlurPlan> blur;
    double scale = 1;
    int64_t shrinkX = 1, shrinkY = 1; ///< shrink: out(x, y) = mean of the shrinkX × shrinkY block at (x·shrinkX, y·shrinkY)
    std::shared_ptr<const KernelArguments> args;
    std::optional<pixfmt::RowConverter> converter; ///< sources
    /// Sources read straight into working pixels (their conversion fused into
    /// the read); with shrinkX or shrinkY above 1, the source box-shrunk as it
    /// is read, its columns and rows clamped to `box` when `clampSource`.
    std::shared_ptr<const SourceTables> tables;
    bool clampSource = false;
    /// A 2 × 2 shrink of such a source summed as a bilinear resampling at exactly one half sums
    /// its four pixels: each row's pair first, then the two pairs (the resampling's bits).
    bool shrinkRowsFirst = false;

    /// Computed once for the whole render before its regions (a reduced-resolution
    /// branch): its need and plane stay across regions, which read it as a leaf.
    bool kept = false;

    // Per region.
    /// A vertical box pass that computes the vertical box passes below it
    /// (read by nothing else) inside its own column strips (PlanRun.cpp).
    bool fusedColumns = false;
    Box need;
    int consumers = 0;
    bool randomConsumer = false;
    bool materialised = false;
    int pendingConsumers = 0;
    float* plane = nullptr; ///< need.width() × need.height() working pixels
    std::vector<LanczosTaps> taps; ///< Lanczos passes: taps of the stage's columns or rows
    std::shared_ptr<const LanczosRowTaps> rowTaps; ///< horizontal float Lanczos passes: `taps` laid out for the row loop

    /// A Lanczos or exact blur pass of the 8-bit fixed-point road (RowPasses8.hpp): the
    /// horizontal pass keeps a plane of 16-bit fine units, the vertical one
    /// writes whole 8-bit levels. Chosen in the lowering, per render.
    bool fixed8 = false;
    FixedTaps fixedTaps; ///< fixed-point passes: their weights (filled with `taps`)
};

struct OutputMemory;

/// One render: the lowered graph and the per-render source cache.
class Plan {
public:
    /// Lowers `image` for the working space `working`, converting its output to `output` (may be null).
    /// `output8` says the output is written as 8-bit levels (integer, no unpremultiplication), which
    /// lets a final Lanczos take the fixed-point road.
    Plan(const Image& image, const fnd::Ref<cg::ColorSpace>& working, const cg::ColorSpace* output,
        bool output8 = false);
    ~Plan();
    /// Renders `bounds` through `write(x, y, count, pixels)`; false on abort, failure or a plan too large.
    /// `memory`, where the output rows lie (may be null), shapes the bands of rows written by each
    /// task so that threads fault in blocks of fresh output of their own (OutputBands.hpp).
    using SpanWriter = std::function<void(int64_t x, int64_t y, size_t count, const float* pixels)>;
    bool render(const Box& bounds, const SpanWriter& write, const std::atomic<bool>& abort,
        const OutputMemory* memory = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ci::detail
