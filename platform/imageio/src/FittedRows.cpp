// Fitted rows: a whole-factor box reduction, then a Lanczos-3 resample of
// the rest, both while the native rows stream.

#include "FittedRows.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace iio::detail {

namespace {

// Taps of the widest window: support 3 × a factor below 2 on each side, and one.
constexpr size_t kMaxTaps = 14;

// Lanczos kernel of three lobes, sinc(x) · sinc(x / 3), written as one quotient. It is even, 1 at
// the centre, and 0 at the other whole numbers and from 3 outwards.
double lanczos3(double x)
{
    x = std::abs(x);
    // The quotient below becomes 0 / 0 at the centre, so its limit is returned instead.
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One axis: native → (box) → boxed → (Lanczos, unless boxed == fitted) → fitted.
struct FittedAxis {
    size_t native = 0, box = 1, boxed = 0, fitted = 0;
    size_t taps = 0;              // Lanczos taps per output sample (0: boxed is fitted)
    std::vector<size_t> first;    // first boxed sample of each output sample
    std::vector<float> weights;   // taps per output sample, summing to 1

    FittedAxis(size_t n, size_t m) : native(n), fitted(m)
    {
        // Rounding box down keeps boxed at or above m, so the second stage never enlarges. For n =
        // 100 and m = 30, box is 3 and boxed is 34, the last block holding one sample. m divides
        // here and must not be 0.
        box = std::max<size_t>(1, n / m);
        boxed = (n + box - 1) / box;
        // When the blocks already match the outputs, as for 90 to 30, taps stays 0 and both tables
        // stay empty; the cursor then uses the boxed samples as they are.
        if (boxed == m)
            return;
        // scale is the number of boxed samples per output sample, and the kernel is stretched by
        // it to suit the reduction. 34 to 30 gives a scale of 1.133, a support of 3.4 and
        // ceil(6.8) + 1 = 8 taps.
        const double scale = double(boxed) / double(m);
        const double stretch = std::max(1.0, scale);
        const double support = 3.0 * stretch;
        // The box leaves a factor of at most 2, so the window fits kMaxTaps; the bound only guards it.
        taps = std::min({ boxed, size_t(std::ceil(2 * support)) + 1, kMaxTaps });
        first.resize(m);
        weights.assign(m * taps, 0.0f);
        for (size_t i = 0; i < m; ++i) {
            // Sample centres lie at half positions on both grids, hence the 0.5 here and in x
            // below. With 34 to 30, output 10 is centred at 11.9 and its window starts at
            // floor(8.5) = 8.
            const double centre = (double(i) + 0.5) * scale;
            // The window of `taps` samples around the centre, kept inside the axis.
            const double low = std::floor(centre - support);
            size_t start = low <= 0 ? 0 : size_t(low);
            // Near the far edge the window is moved back, not cut, so that taps samples can be
            // read from start. Output 29 of 30 would start at 30 but is held at 34 - 8 = 26. The
            // starts never decrease, and the cursor's ring of rows depends on that.
            start = std::min(start, boxed - taps);
            first[i] = start;
            float* w = &weights[i * taps];
            double sum = 0;
            for (size_t k = 0; k < taps; ++k) {
                const double x = (double(start + k) + 0.5 - centre) / stretch;
                w[k] = float(lanczos3(x));
                sum += w[k];
            }
            // Samples outside the axis would repeat the edge: their weight is
            // part of the sum that normalises the window.
            for (size_t k = 0; k < taps; ++k)
                w[k] = float(w[k] / sum);
        }
    }
};

// Pulls native rows on demand behind three counters that only move forward: native rows consumed,
// boxed rows produced and fitted rows delivered. readFittedRow asks for boxed rows until its
// vertical window is filled, then sums the window and rounds to bytes. Nothing rewinds, so a
// second pass needs a new cursor.
class FittedRowCursor final : public cg::ImageRowCursor {
public:
    FittedRowCursor(std::unique_ptr<RowReader> reader, const RowShape& native, const FittedAxis& x,
        const FittedAxis& y, int alphaIndex)
        : reader_(std::move(reader)), native_(native), ch_(native.channels), x_(x), y_(y), alpha_(alphaIndex),
          nativeRow_(native.rowBytes()), sums_(x.boxed * native.channels), boxedRow_(x.boxed * native.channels),
          ring_((y.taps ? y.taps : 1) * x.fitted * native.channels), out_(x.fitted * native.channels)
    {
    }

    bool readRow(void* destination) override
    {
        // An allocation failure below becomes the same false that marks the end of the rows or a
        // failed read.
        try {
            return readFittedRow(static_cast<uint8_t*>(destination));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

private:
    size_t ringRows() const { return y_.taps ? y_.taps : 1; }
    // Boxed row r lives in slot r % ringRows(), so with 8 taps row 8 overwrites row 0. Consecutive
    // rows no more numerous than the ring have distinct slots.
    float* ringRow(size_t boxedIndex) { return &ring_[(boxedIndex % ringRows()) * x_.fitted * ch_]; }

    // The next boxed row, box-reduced on both axes and resampled across.
    bool produceBoxedRow()
    {
        // Makes the channel count a template argument, which gives the inner loops a constant
        // length. Any count other than 1 to 3 is handled as 4, so callers must keep to the counts
        // canFitRows accepts.
        switch (ch_) {
        case 1: return produceBoxedRowOf<1>();
        case 2: return produceBoxedRowOf<2>();
        case 3: return produceBoxedRowOf<3>();
        default: return produceBoxedRowOf<4>();
        }
    }

    template<size_t C> bool produceBoxedRowOf()
    {
        if (nextNative_ >= native_.height)
            return false;
        const size_t rows = std::min(y_.box, native_.height - nextNative_);
        // A block of one pixel needs no averaging, so its bytes go straight to floats. This also
        // covers a single row left over at the bottom when the columns are not reduced.
        if (x_.box == 1 && rows == 1) {
            if (!reader_->readRow(nativeRow_.data()))
                return false;
            const uint8_t* in = nativeRow_.data();
            for (size_t i = 0; i < native_.width * C; ++i)
                boxedRow_[i] = float(in[i]);
        } else {
            std::fill(sums_.begin(), sums_.end(), 0u);
            for (size_t r = 0; r < rows; ++r) {
                if (!reader_->readRow(nativeRow_.data()))
                    return false;
                const uint8_t* in = nativeRow_.data();
                const size_t box = x_.box;
                for (size_t bx = 0; bx < x_.boxed; ++bx) {
                    uint32_t* s = &sums_[bx * C];
                    const size_t end = std::min(native_.width, (bx + 1) * box);
                    for (size_t px = bx * box; px < end; ++px)
                        for (size_t c = 0; c < C; ++c)
                            s[c] += in[px * C + c];
                }
            }
            for (size_t bx = 0; bx < x_.boxed; ++bx) {
                // The last block may be narrower or shorter, so the divisor counts the pixels
                // really summed: 100 columns in blocks of 3 leave one for block 33. Dividing by
                // the full box would darken that edge.
                const size_t cols = std::min(native_.width, (bx + 1) * x_.box) - bx * x_.box;
                const float inverse = 1.0f / float(cols * rows);
                for (size_t c = 0; c < C; ++c)
                    boxedRow_[bx * C + c] = float(sums_[bx * C + c]) * inverse;
            }
        }
        nextNative_ += rows;
        float* into = ringRow(produced_);
        // Resampling across before storing keeps the ring at the fitted width and leaves only the
        // vertical sum for later.
        if (!x_.taps) {
            std::copy(boxedRow_.begin(), boxedRow_.end(), into);
        } else {
            const size_t taps = x_.taps;
            for (size_t ox = 0; ox < x_.fitted; ++ox) {
                const float* w = &x_.weights[ox * taps];
                const float* src = &boxedRow_[x_.first[ox] * C];
                float acc[C] = {};
                for (size_t k = 0; k < taps; ++k)
                    for (size_t c = 0; c < C; ++c)
                        acc[c] += w[k] * src[k * C + c];
                for (size_t c = 0; c < C; ++c)
                    into[ox * C + c] = acc[c];
            }
        }
        ++produced_;
        return true;
    }

    bool readFittedRow(uint8_t* destination)
    {
        if (nextOut_ >= y_.fitted)
            return false;
        const size_t firstRow = y_.taps ? y_.first[nextOut_] : nextOut_;
        const size_t rows = y_.taps ? y_.taps : 1;
        // As first never decreases, produced_ cannot be past the window's end here, and after the
        // loop it is exactly there. The ring then holds just the rows of this window.
        while (produced_ < firstRow + rows)
            if (!produceBoxedRow())
                return false;
        const size_t n = x_.fitted * ch_;
        if (!y_.taps) {
            std::copy_n(ringRow(firstRow), n, out_.begin());
        } else {
            // Taps summed per block of samples, the block's sums kept in registers.
            const float* w = &y_.weights[nextOut_ * y_.taps];
            const float* src[kMaxTaps];
            // The window can wrap around the ring, so its rows are found by index and not by
            // stepping through memory.
            for (size_t k = 0; k < rows; ++k)
                src[k] = ringRow(firstRow + k);
            float* out = out_.data();
            constexpr size_t kBlock = 16;
            size_t i = 0;
            for (; i + kBlock <= n; i += kBlock) {
                float acc[kBlock] = {};
                for (size_t k = 0; k < rows; ++k) {
                    const float wk = w[k];
                    const float* row = src[k] + i;
                    for (size_t j = 0; j < kBlock; ++j)
                        acc[j] += wk * row[j];
                }
                for (size_t j = 0; j < kBlock; ++j)
                    out[i + j] = acc[j];
            }
            // The samples left after the full blocks: 100 pixels of 3 channels make 300, which is
            // 18 blocks of 16 and 12 more.
            for (; i < n; ++i) {
                float acc = 0;
                for (size_t k = 0; k < rows; ++k)
                    acc += w[k] * src[k][i];
                out[i] = acc;
            }
        }
        const float* out = out_.data();
        // Adding 0.5 before the truncating cast rounds to nearest, so 127.6 becomes 128. The
        // limits catch Lanczos overshoot, which could not be cast to a byte: -3.2 gives 0 and 258
        // gives 255.
        for (size_t i = 0; i < n; ++i)
            destination[i] = uint8_t(std::min(std::max(out[i] + 0.5f, 0.0f), 255.0f));
        // Averages of premultiplied pixels keep colour at or below alpha, but negative Lanczos
        // weights can break that, so this runs only if an axis was resampled. A colour of 203 over
        // an alpha of 200 becomes 200.
        if (alpha_ >= 0 && (x_.taps || y_.taps)) {
            for (size_t p = 0; p < x_.fitted; ++p) {
                uint8_t* px = destination + p * ch_;
                const uint8_t a = px[size_t(alpha_)];
                for (size_t c = 0; c < ch_; ++c)
                    px[c] = std::min(px[c], a);
            }
        }
        ++nextOut_;
        return true;
    }

    std::unique_ptr<RowReader> reader_;
    RowShape native_;
    size_t ch_;
    const FittedAxis& x_;
    const FittedAxis& y_;
    int alpha_;
    std::vector<uint8_t> nativeRow_;
    std::vector<uint32_t> sums_;
    std::vector<float> boxedRow_;
    std::vector<float> ring_;
    std::vector<float> out_;
    size_t nextNative_ = 0, produced_ = 0, nextOut_ = 0;
};

// Computes both axis tables once and calls the factory for each cursor, so cursors share the
// weights but not a reading position.
class FittedRowDecoder final : public cg::ImageDecoder {
public:
    FittedRowDecoder(const RowShape& native, size_t width, size_t height, int alphaIndex, RowReaderFactory factory)
        : native_(native), x_(native.width, width), y_(native.height, height), alpha_(alphaIndex),
          factory_(std::move(factory))
    {
    }
    size_t bytesPerRow() const override { return x_.fitted * native_.channels; }
    size_t rowCount() const override { return y_.fitted; }
    std::unique_ptr<cg::ImageRowCursor> openCursor() const override
    {
        try {
            auto reader = factory_();
            if (!reader)
                return nullptr;
            return std::make_unique<FittedRowCursor>(std::move(reader), native_, x_, y_, alpha_);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

private:
    RowShape native_;
    FittedAxis x_, y_;   // read by the cursors while the decoder lives (the provider keeps it)
    int alpha_;
    RowReaderFactory factory_;
};

} // namespace

// The conditions the stages rely on: byte samples, a channel count the cursor has a loop for,
// sides that can divide, and no enlargement on either axis.
bool canFitRows(const RowShape& native, size_t width, size_t height)
{
    return native.sample == SampleType::U8 && native.channels >= 1 && native.channels <= 4 && width >= 1
        && height >= 1 && width <= native.width && height <= native.height;
}

fnd::Ref<cg::ImageDecoder> makeFittedRowDecoder(const RowShape& native, size_t width, size_t height, int alphaIndex,
    RowReaderFactory factory)
{
    // With both sides unchanged there is nothing to filter. If only one side is unchanged, its
    // axis gets box 1 and no taps, and passes its samples through.
    if (width == native.width && height == native.height)
        return makeRowDecoder(native, 1, std::move(factory));
    return fnd::Ref<cg::ImageDecoder>::adopt(
        new FittedRowDecoder(native, width, height, alphaIndex, std::move(factory)));
}

} // namespace iio::detail
