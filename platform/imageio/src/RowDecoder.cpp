// Row decoders: pass-through and box-reducing cursors over codec row readers.

#include "RowDecoder.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace iio::detail {

// Serves a codec's forward-only rows through the graphics library's decoder interface, either
// unchanged or averaged down by a box. The decoder keeps a factory and calls it for each cursor,
// so every cursor reads from a reader of its own. A box above 1 selects the averaging cursor,
// which sums native rows into doubles and divides by the pixels actually present; otherwise rows
// go straight through. Separate in-place helpers premultiply a row and move its alpha to the
// front.
bool RowReader::skipRows(size_t count)
{
    skipScratch_.resize(nativeRowBytes_);
    for (size_t i = 0; i < count; ++i)
        if (!readRow(skipScratch_.data()))
            return false;
    return true;
}

RowShape reducedShape(const RowShape& native, unsigned box)
{
    RowShape out = native;
    if (box > 1) {
        // Rounds up so that a partial block still gets an output pixel: width 10 with box 4 gives
        // 3.
        out.width = (native.width + box - 1) / box;
        out.height = (native.height + box - 1) / box;
    }
    return out;
}

namespace {

// Hands rows and skips straight to the reader; an allocation failure becomes an ordinary false
// result.
class PassRowCursor final : public cg::ImageRowCursor {
public:
    explicit PassRowCursor(std::unique_ptr<RowReader> reader) : reader_(std::move(reader)) { }
    bool readRow(void* destination) override
    {
        try {
            return reader_->readRow(static_cast<uint8_t*>(destination));
        } catch (const std::bad_alloc&) {
            return false;  // a failed read: the caller's page fails
        }
    }
    bool skipRows(size_t count, void*) override
    {
        try {
            return reader_->skipRows(count);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

private:
    std::unique_ptr<RowReader> reader_;
};

// Each output row sums up to `box` native rows into `sums_`, then divides by
// the pixel count of each block, rounding to nearest.
class BoxRowCursor final : public cg::ImageRowCursor {
public:
    BoxRowCursor(std::unique_ptr<RowReader> reader, const RowShape& native, unsigned box)
        : reader_(std::move(reader)), native_(native), out_(reducedShape(native, box)), box_(box),
          row_(native.rowBytes()), sums_(out_.width * native.channels)
    {
    }
    bool readRow(void* destination) override
    {
        try {
            return readBoxRow(destination);
        } catch (const std::bad_alloc&) {
            return false;  // a failed read: the caller's page fails
        }
    }
    bool readBoxRow(void* destination)
    {
        if (nextNative_ >= native_.height)
            return false;
        // The last block may be short: height 10 with box 4 reads 4, 4 and then 2 rows.
        const size_t rows = std::min<size_t>(box_, native_.height - nextNative_);
        std::fill(sums_.begin(), sums_.end(), 0.0);
        for (size_t r = 0; r < rows; ++r) {
            if (!reader_->readRow(row_.data()))
                return false;
            accumulate();
        }
        // Counts native rows, not output rows; skipRows and the end test above both work from this
        // position.
        nextNative_ += rows;
        store(static_cast<uint8_t*>(destination), rows);
        return true;
    }
    bool skipRows(size_t count, void*) override
    {
        // Output rows still to come, rounded up: with 10 native rows, box 4 and 8 consumed, one is
        // left. Refusing larger counts here also keeps count * box_ below from overflowing.
        const size_t outLeft = (native_.height - nextNative_ + box_ - 1) / box_;
        if (count > outLeft)
            return false;
        // Skipping the last output row may pass over fewer than box_ native rows; in the same
        // example it is min(2, 4) = 2.
        const size_t native = std::min(native_.height - nextNative_, count * box_);
        try {
            if (!reader_->skipRows(native))
                return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        nextNative_ += native;
        return true;
    }

private:
    template<class T>
    void accumulateAs()
    {
        const T* in = reinterpret_cast<const T*>(row_.data());
        const size_t ch = native_.channels;
        for (size_t x = 0; x < native_.width; ++x) {
            // Columns of one block share a sum per channel: with box 4, columns 8 and 9 both add
            // to block 2.
            double* s = &sums_[(x / box_) * ch];
            for (size_t c = 0; c < ch; ++c)
                s[c] += in[x * ch + c];
        }
    }
    void accumulate()
    {
        switch (native_.sample) {
        case SampleType::U8: accumulateAs<uint8_t>(); break;
        case SampleType::U16: accumulateAs<uint16_t>(); break;
        case SampleType::F32: accumulateAs<float>(); break;
        }
    }
    template<class T>
    void storeAs(uint8_t* destination, size_t rows)
    {
        T* out = reinterpret_cast<T*>(destination);
        const size_t ch = native_.channels;
        for (size_t x = 0; x < out_.width; ++x) {
            // The right-hand block holds only the columns that exist: width 10 with box 4 leaves 2
            // for x = 2, so four rows give a divisor of 8.
            const size_t cols = std::min<size_t>(box_, native_.width - x * box_);
            const double n = double(cols * rows);
            for (size_t c = 0; c < ch; ++c) {
                const double v = sums_[x * ch + c] / n;
                if constexpr (std::is_same_v<T, float>)
                    out[x * ch + c] = float(v);
                else
                    out[x * ch + c] = T(v + 0.5);
            }
        }
    }
    void store(uint8_t* destination, size_t rows)
    {
        switch (native_.sample) {
        case SampleType::U8: storeAs<uint8_t>(destination, rows); break;
        case SampleType::U16: storeAs<uint16_t>(destination, rows); break;
        case SampleType::F32: storeAs<float>(destination, rows); break;
        }
    }

    std::unique_ptr<RowReader> reader_;
    RowShape native_, out_;
    size_t box_;
    std::vector<uint8_t> row_;
    std::vector<double> sums_;
    size_t nextNative_ = 0;
};

// Holds no reading position, only shapes and the factory, so one decoder can open several
// independent cursors. The row size and count it reports are those after reduction.
class CodecRowDecoder final : public cg::ImageDecoder {
public:
    CodecRowDecoder(const RowShape& native, unsigned box, RowReaderFactory factory)
        : native_(native), out_(reducedShape(native, box)), box_(box), factory_(std::move(factory))
    {
    }
    size_t bytesPerRow() const override { return out_.rowBytes(); }
    size_t rowCount() const override { return out_.height; }
    std::unique_ptr<cg::ImageRowCursor> openCursor() const override
    {
        // An allocation that fails while a reader starts is a cursor that
        // does not open, never an exception through the caller's read.
        try {
            auto reader = factory_();
            if (!reader)
                return nullptr;
            // BoxRowCursor divides by its box, so 0 must not reach it; 0 and 1 both mean no
            // reduction, as in reducedShape.
            if (box_ <= 1)
                return std::make_unique<PassRowCursor>(std::move(reader));
            return std::make_unique<BoxRowCursor>(std::move(reader), native_, box_);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

private:
    RowShape native_, out_;
    unsigned box_;
    RowReaderFactory factory_;
};

template<class T>
void premultiplyAs(uint8_t* row, size_t pixels, size_t channels, size_t alphaIndex)
{
    T* p = reinterpret_cast<T*>(row);
    for (size_t i = 0; i < pixels; ++i, p += channels) {
        // Alpha is read once per pixel and its own channel is skipped below, so it stays
        // unchanged.
        const T a = p[alphaIndex];
        for (size_t c = 0; c < channels; ++c) {
            if (c == alphaIndex)
                continue;
            if constexpr (std::is_same_v<T, float>) {
                p[c] = p[c] * a;
            } else {
                constexpr uint32_t maxValue = sizeof(T) == 1 ? 255u : 65535u;
                // Adding half the maximum rounds to nearest. The widening is needed because two
                // 16-bit samples would otherwise multiply as int, and 65535 × 65535 doesn't fit.
                p[c] = T((uint64_t(p[c]) * a + maxValue / 2) / maxValue);
            }
        }
    }
}

template<class T>
void rotateAs(uint8_t* row, size_t pixels, size_t channels)
{
    T* p = reinterpret_cast<T*>(row);
    for (size_t i = 0; i < pixels; ++i, p += channels)
        std::rotate(p, p + channels - 1, p + channels);
}

} // namespace

fnd::Ref<cg::ImageDecoder> makeRowDecoder(const RowShape& native, unsigned box, RowReaderFactory factory)
{
    return fnd::Ref<cg::ImageDecoder>::adopt(new CodecRowDecoder(native, box, std::move(factory)));
}

// round(v × a / 255) for 8-bit samples without a division: with t = v × a + 128,
// (t + t / 256) / 256 is exact for every v, a in 0-255.
template<size_t C, size_t A>
void premultiplyBytes(uint8_t* p, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i, p += C) {
        const uint32_t a = p[A];
        for (size_t c = 0; c < C; ++c) {
            if (c == A)
                continue;
            // For v = 200 and a = 128, t is 25728; adding t >> 8 = 100 gives 25828, and the final
            // shift yields 100, the rounded value of 100.39.
            const uint32_t t = uint32_t(p[c]) * a + 128;
            p[c] = uint8_t((t + (t >> 8)) >> 8);
        }
    }
}

// Works on one row in place. The 8-bit layouts with four channels and alpha last, or two channels
// and alpha first, take the division-free loop, which gives the same results as the general one.
// For 16-bit and float samples the row must be aligned for that type.
void premultiplyRow(uint8_t* row, size_t pixels, size_t channels, size_t alphaIndex, SampleType sample)
{
    if (sample == SampleType::U8 && channels == 4 && alphaIndex == 3)
        return premultiplyBytes<4, 3>(row, pixels);
    if (sample == SampleType::U8 && channels == 2 && alphaIndex == 0)
        return premultiplyBytes<2, 0>(row, pixels);
    switch (sample) {
    case SampleType::U8: premultiplyAs<uint8_t>(row, pixels, channels, alphaIndex); break;
    case SampleType::U16: premultiplyAs<uint16_t>(row, pixels, channels, alphaIndex); break;
    case SampleType::F32: premultiplyAs<float>(row, pixels, channels, alphaIndex); break;
    }
}

// Changes the alpha position to 0, so a premultiplyRow call made after this one must pass
// alphaIndex 0.
void rotateAlphaFirst(uint8_t* row, size_t pixels, size_t channels, SampleType sample)
{
    switch (sample) {
    case SampleType::U8: rotateAs<uint8_t>(row, pixels, channels); break;
    case SampleType::U16: rotateAs<uint16_t>(row, pixels, channels); break;
    case SampleType::F32: rotateAs<float>(row, pixels, channels); break;
    }
}

} // namespace iio::detail
