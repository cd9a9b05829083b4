// A chain of vertical box passes streamed down a strip (ColumnStream.hpp).

#include "platform/coreimage/src/evaluator/ColumnStream.hpp"

#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/RowPasses.hpp"

#include <algorithm>
#include <bit>
#include <cassert>

namespace ci::detail {

namespace {

// Floats of a cache line.
constexpr size_t kLineFloats = 64 / sizeof(float);

class Stream {
public:
    Stream(const PlanNode& input, int64_t x0, size_t width, const ColumnPass* passes, size_t count,
        const std::function<float*(int64_t)>& outRow, const std::function<void(int64_t)>& rowDone)
        : input_(input), x0_(x0), width_(width), floats_(width * 4), pitch_((floats_ + kLineFloats - 1) / kLineFloats * kLineFloats),
          passes_(passes), count_(count), outRow_(outRow), rowDone_(rowDone)
    {
        // A row of zeros and three rows of scratch; per pass its sums, and below the last its ring.
        size_t total = 4 * pitch_ + kLineFloats;
        for (size_t k = 0; k < count_; ++k) {
            State& s = state_[k];
            s.start = floorDiv(passes_[k].y0, kBoxRestart) * kBoxRestart;
            s.next = s.start;
            s.ringRows = k + 1 < count_ ? std::bit_ceil(size_t(2 * passes_[k + 1].blur->radius + 3)) : 0;
            total += pitch_ * (1 + s.ringRows);
        }
        // Rows start on cache lines, so that no vector load or store of a row straddles two
        // (a row stored is often loaded again at once, and a straddling store is not forwarded).
        // On the thread's scratch stack (popped when the stream ends), a few rows of a strip.
        float* m = SpanScratch::push(total);
        m += (kLineFloats - reinterpret_cast<uintptr_t>(m) / sizeof(float) % kLineFloats) % kLineFloats;
        zeros_ = m;
        std::fill(zeros_, zeros_ + floats_, 0.0f);
        scratch_[0] = m + pitch_;
        scratch_[1] = m + 2 * pitch_;
        scratch_[2] = m + 3 * pitch_;
        m += 4 * pitch_;
        for (size_t k = 0; k < count_; ++k) {
            state_[k].acc = m;
            state_[k].ring = m + pitch_;
            m += pitch_ * (1 + state_[k].ringRows);
        }
    }

    void run()
    {
        State& top = state_[count_ - 1];
        const ColumnPass& pass = passes_[count_ - 1];
        while (top.next < pass.y1) {
            const int64_t y = top.next;
            advance(count_ - 1);
            if (rowDone_ && y >= pass.y0)
                rowDone_(y);
        }
    }

private:
    struct State {
        int64_t start = 0, next = 0; ///< first row of the scan, next row to compute
        float* acc = nullptr;
        float* ring = nullptr; ///< rows [y0, next) of the pass's output, the last `ringRows` of them
        size_t ringRows = 0;
    };

    // Row y of the input of pass k. `slot` tells the rows a step holds at once apart.
    const float* inputRow(size_t k, int64_t y, int slot)
    {
        if (k == 0)
            return planeRow(input_, x0_, y, width_, scratch_[slot]);
        const ColumnPass& below = passes_[k - 1];
        if (y < below.y0 || y >= below.y1)
            return zeros_;
        State& s = state_[k - 1];
        while (s.next <= y)
            advance(k - 1);
        assert(y + int64_t(s.ringRows) >= s.next);
        return s.ring + (size_t(y - below.y0) & (s.ringRows - 1)) * pitch_;
    }

    // The next row of pass k's scan, as one pass over a plane computes it.
    void advance(size_t k)
    {
        State& s = state_[k];
        const ColumnPass& pass = passes_[k];
        const BlurPlan& b = *pass.blur;
        const int64_t r = b.radius, y = s.next++;
        float* out = nullptr;
        if (y >= pass.y0)
            out = k + 1 == count_ ? outRow_(y) : s.ring + (size_t(y - pass.y0) & (s.ringRows - 1)) * pitch_;
        if (y == s.start || y % kBoxRestart == 0) {
            std::fill(s.acc, s.acc + floats_, 0.0f);
            for (int64_t j = -r; j <= r; ++j)
                addRow(s.acc, inputRow(k, y + j, 0), floats_);
            if (out) {
                const float* hi = inputRow(k, y + r + 1, 1);
                boxOutRow(out, s.acc, inputRow(k, y - r - 1, 0), hi, b.inner, b.edge, floats_);
            }
            return;
        }
        // Rows entering first: they may advance the pass below, the row leaving never does.
        const float* add = inputRow(k, y + r, 0);
        if (!out) {
            slideRow(s.acc, add, inputRow(k, y - r - 1, 1), floats_);
            return;
        }
        const float* hi = inputRow(k, y + r + 1, 1);
        slideOutRow(s.acc, add, inputRow(k, y - r - 1, 2), hi, b.inner, b.edge, out, floats_);
    }

    const PlanNode& input_;
    const int64_t x0_;
    const size_t width_, floats_, pitch_; ///< pixels, floats of a row, floats from a row of a ring to the next
    const ColumnPass* passes_;
    const size_t count_;
    const std::function<float*(int64_t)>& outRow_;
    const std::function<void(int64_t)>& rowDone_;
    State state_[kMaxColumnPasses];
    float* zeros_ = nullptr;
    float* scratch_[3] = {};
};

} // namespace

void streamColumnChain(const PlanNode& input, int64_t x0, size_t width, const ColumnPass* passes, size_t count,
    const std::function<float*(int64_t)>& outRow, const std::function<void(int64_t)>& rowDone)
{
    assert(count >= 1 && count <= kMaxColumnPasses);
    Stream(input, x0, width, passes, count, outRow, rowDone).run();
    SpanScratch::pop();
}

} // namespace ci::detail
