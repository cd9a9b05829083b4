#pragma once
// Reading 8- and 16-bit RGB source rows straight into working pixels: one
// table per stored channel gives, for each code, that channel's share of
// the converted pixel (its transfer curve and its column of the conversion
// matrix), so an opaque pixel is the sum of three entries. A table is made
// only where the conversion is linear in the decoded channels (a matrix
// path into a linear space); it is then checked to give the same bits as
// the row converter followed by the conversion, so reading through it
// changes no pixel. Pixels with a partial alpha take the exact road.
// Box shrinks of such sources add the read pixels straight into their sums;
// 2 × 2 shrinks of 8-bit sources may instead take, for a block of opaque
// pixels whose codes differ little, the mean of its codes converted once
// (a table indexed by the sum): within a bound of the exact road's mean,
// as the converted values are nearly linear in the codes over so small a
// spread.
// Ownership: tables are shared (process-wide bounded cache keyed by the
// conversion), immutable once made.
// Threads: any thread; the cache takes one leaf mutex, never held while a
// table is built.

#include "ci/Types.hpp"
#include "cg/ColorTransform.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ci::detail {

/// Where the channels of a source pixel are stored, for the layouts tables serve.
struct SourceChannels {
    uint8_t bytes = 1;       ///< bytes per component: 1 or 2
    uint8_t stride = 4;      ///< bytes per pixel
    int8_t offset[4] = {};   ///< byte offset of R, G, B, A (A: -1 when not stored)
    bool littleEndian = false; ///< 16-bit components: least significant byte first

    /// The channels of an 8- or 16-bit integer RGB layout with 3 or 4 stored
    /// components; false for every other layout.
    static bool describe(const pixfmt::Layout& layout, SourceChannels* out) noexcept;
    uint32_t maxCode() const noexcept { return bytes == 1 ? 255u : 65535u; }
    uint32_t code(const uint8_t* pixel, int channel) const noexcept
    {
        const uint8_t* p = pixel + offset[channel];
        if (bytes == 1)
            return p[0];
        return littleEndian ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : uint32_t(p[0]) << 8 | uint32_t(p[1]);
    }
};

class SourceTables {
public:
    /// The tables of `layout` read and converted by `transform` (null: the
    /// exact road only). Shared from the process-wide cache.
    static std::shared_ptr<const SourceTables> forSource(const pixfmt::Layout& layout, const cg::ColorTransform& transform);

    /// Pixels of a source row (`count` pixels from `pixel`) as working
    /// pixels, the same bits as `converter.read` then `transform.convert`.
    void read(const uint8_t* pixel, float* out, size_t count) const noexcept;

    /// Adds the working pixels of a source row to `sums` (four floats per
    /// pixel): each pixel the same bits `read` gives, added as a float sum does.
    void accumulate(const uint8_t* pixel, float* sums, size_t count) const noexcept;

    /// Whether 2 × 2 blocks may be converted from their code sums (`readMeans`).
    bool convertsMeans() const noexcept { return !means_.empty(); }
    /// The largest spread of a channel's codes within a block that `readMeans`
    /// takes; a block of more goes the exact road.
    static constexpr uint8_t kMeanSpread = 16;

    /// For each block i with `smooth[i]`: the 2 × 2 block's mean from its code
    /// sums (`sums[4i + k]`, k a stored byte of the pixel), converted at the
    /// mean code, into out[4i ..]; other blocks are not written.
    void readMeans(const uint16_t* sums, const uint8_t* smooth, size_t count, float* out) const noexcept;

    const SourceChannels& channels() const noexcept { return channels_; }

    SourceTables(const SourceChannels& channels, const pixfmt::RowConverter& converter,
        fnd::Ref<const cg::ColorTransform> transform);
    /// Builds the entries; false when they would not give the exact road's bits.
    bool build();

private:
    /// The exact road for pixels with a partial alpha.
    void readExact(const uint8_t* pixel, float* out, size_t count) const noexcept;
    /// Calls `emit(j, pixel)` for pixels j = 0 .. count - 1 in order, read
    /// through the tables (partial alpha: the exact road).
    /// (`decode(p)` gives a pixel's codes and whether its alpha is partial.)
    template<class Decode, class Emit>
    void tableRuns(const uint8_t* pixel, size_t count, const Decode& decode, Emit&& emit) const noexcept;
    template<class Emit> void dispatchRuns(const uint8_t* pixel, size_t count, Emit&& emit) const noexcept;
    /// Makes the entries of `readMeans`.
    void buildMeans();

    SourceChannels channels_;
    pixfmt::RowConverter converter_;
    fnd::Ref<const cg::ColorTransform> transform_;
    std::vector<float> entries_; ///< per channel (R, G, B) maxCode + 1 entries of 4 floats
    std::vector<float> means_;   ///< per channel 4 · 255 + 1 entries of 4 floats, indexed by a block's code sum
};

} // namespace ci::detail
