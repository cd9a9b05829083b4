// Pixel templates over plain memory: padded and scaled tiles for every pixel
// size, the run-time dispatch, and fills.

#include "ostrite/core/pixels/DGPixelTiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A memory image of `rect` with `p`-byte pixels whose bytes encode position.
struct PixelTileMemory {
    // Rows carry 7 spare bytes, so code that steps by width * p instead of the stride reads wrong
    // pixels. Positions in the pattern count from the rectangle's corner: x 1, y 2, byte 1 gives
    // 16 + 2 + 101 + 1 = 120.
    PixelTileMemory(DGRect_st r, uint32_t p)
        : rect(r)
        , pixelSize(p)
        , rowBytes(static_cast<int64_t>(r.size.width * p + 7))
        , bytes(static_cast<size_t>(rowBytes) * r.size.height)
    {
        for (int64_t y = 0; y < static_cast<int64_t>(r.size.height); ++y)
            for (int64_t x = 0; x < static_cast<int64_t>(r.size.width); ++x)
                for (uint32_t b = 0; b < p; ++b)
                    bytes[static_cast<size_t>(y * rowBytes + x * p + b)] = static_cast<uint8_t>(x * 16 + y + b * 101 + 1);
    }
    // Takes image coordinates, not offsets from the corner, and checks no bounds, so the caller
    // must stay inside rect.
    const uint8_t* at(int64_t x, int64_t y) const
    {
        return bytes.data() + (y - rect.origin.y) * rowBytes + (x - rect.origin.x) * static_cast<int64_t>(pixelSize);
    }
    DGRect_st rect;
    uint32_t pixelSize;
    // Must stay declared before bytes: members are initialised in declaration order, and the size
    // of bytes is computed from rowBytes.
    int64_t rowBytes;
    std::vector<uint8_t> bytes;
};

// Floor, not truncation, keeps positions below zero outside: -1 / 2.0 gives -1, where a plain cast
// would give 0 and sample the first pixel.
int64_t pixelTileFloorDiv(int64_t v, double scale) { return static_cast<int64_t>(std::floor(static_cast<double>(v) / scale)); }

} // namespace

// Every pixel size through the run-time entry: each destination pixel is its
// nearest-neighbour sample, or the pad outside the buffer.
TEST(DGPixelTiles, ScaledTileEveryPixelSize)
{
    const DGRect_st source = DGMakeRect(2, 1, 5, 4);
    // At scale 2 this reaches past the source on all four sides. x 1 samples column 0 (pad), 4
    // samples 2, 13 samples 6 and 14 samples 7 (pad); y 1 samples row 0 (pad), 2 samples 1 and 10
    // samples 5 (pad).
    const DGRect_st dest = DGMakeRect(1, 0, 14, 11);
    for (uint32_t p : { 1u, 2u, 3u, 4u, 6u, 8u, 12u, 16u }) {
        for (double scale : { 2.0, 1.0, 0.5, 1.5 }) {
            SCOPED_TRACE(testing::Message() << "pixel size " << p << " scale " << scale);
            const PixelTileMemory memory(source, p);
            std::vector<uint8_t> pad(p, 0xA5);
            // One spare byte per row makes the output stride differ from width * p, so a writer
            // that ignores it drifts after the first row.
            const int64_t destRowBytes = static_cast<int64_t>(dest.size.width * p + 1);
            // The 0xEE fill differs from the 0xA5 pad, so a pad pixel that was never written is
            // noticed.
            std::vector<uint8_t> out(static_cast<size_t>(destRowBytes) * dest.size.height, 0xEE);
            DGGetScaledNearestNeighborPaddedTile(memory.rect, memory.bytes.data(), memory.rowBytes, p, scale, dest,
                                                 out.data(), destRowBytes, pad.data());
            for (int64_t y = 0; y < static_cast<int64_t>(dest.size.height); ++y) {
                for (int64_t x = 0; x < static_cast<int64_t>(dest.size.width); ++x) {
                    const int64_t sx = pixelTileFloorDiv(dest.origin.x + x, scale), sy = pixelTileFloorDiv(dest.origin.y + y, scale);
                    // These limits are the source rectangle written out, x 2 to 6 and y 1 to 4, so
                    // the expected result does not rest on the rectangle helpers.
                    const bool inside = sx >= 2 && sx < 7 && sy >= 1 && sy < 5;
                    const uint8_t* got = out.data() + y * destRowBytes + x * p;
                    ASSERT_EQ(std::memcmp(got, inside ? memory.at(sx, sy) : pad.data(), p), 0) << x << "," << y;
                }
            }
        }
    }
}

TEST(DGPixelTiles, PaddedTileEdges)
{
    const PixelTileMemory memory(DGMakeRect(0, 0, 2, 2), 4);
    const dg::pointer_buffer_adapter<DGRect_st, FOUR_BYTE> adapter { memory.rect,
                                                                      reinterpret_cast<const FOUR_BYTE*>(memory.bytes.data()),
                                                                      memory.rowBytes };
    const FOUR_BYTE pad { { 9, 9, 9, 9 } };
    // Room for 3 by 2 pixels of 4 bytes, which is why the calls pass 12 as the row size.
    FOUR_BYTE out[6];
    // Wholly outside: all pad.
    dg::get_padded_tile(adapter, DGMakeRect(5, 5, 3, 2), out, 12, pad);
    for (const FOUR_BYTE& px : out)
        EXPECT_EQ(px, pad);
    // Partly outside, left band.
    dg::get_padded_tile(adapter, DGMakeRect(-1, 0, 3, 2), out, 12, pad);
    EXPECT_EQ(out[0], pad);
    EXPECT_EQ(std::memcmp(&out[1], memory.at(0, 0), 4), 0);
    // Column 0 of the tile is x = -1 and gets the pad, so index 5 (row 1, column 2) holds source
    // pixel (1, 1).
    EXPECT_EQ(std::memcmp(&out[5], memory.at(1, 1), 4), 0);
    // A null buffer reads as outside; an empty destination writes nothing.
    const dg::pointer_buffer_adapter<DGRect_st, FOUR_BYTE> nothing { memory.rect, nullptr, memory.rowBytes };
    out[0] = FOUR_BYTE { { 1, 1, 1, 1 } };
    dg::get_scaled_padded_tile(nothing, DGMakeRect(0, 0, 1, 1), 2.0, out, 12, pad);
    EXPECT_EQ(out[0], pad);
    out[0] = FOUR_BYTE { { 1, 1, 1, 1 } };
    dg::get_padded_tile(adapter, DGMakeRect(0, 0, 0, 2), out, 12, pad);
    // A negative scale must leave the output alone, just as the zero width above does. The source
    // pixel begins 1, 102, so a write would change the marker of four ones.
    dg::get_scaled_padded_tile(adapter, DGMakeRect(0, 0, 1, 1), -1.0, out, 12, pad);
    EXPECT_EQ(out[0], (FOUR_BYTE { { 1, 1, 1, 1 } }));
}

TEST(DGPixelTiles, NullPadIsZeroAndOtherSizesDoNothing)
{
    const PixelTileMemory memory(DGMakeRect(0, 0, 1, 1), 3);
    uint8_t out[6];
    std::memset(out, 0xEE, sizeof(out));
    // The tile is two pixels wide over a one-pixel source, so the second pixel is all pad, and a
    // null pad pointer stands for zero bytes.
    DGGetScaledNearestNeighborPaddedTile(memory.rect, memory.bytes.data(), memory.rowBytes, 3, 1.0, DGMakeRect(0, 0, 2, 1),
                                         out, 6, nullptr);
    EXPECT_EQ(std::memcmp(out, memory.at(0, 0), 3), 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[5], 0);
    std::memset(out, 0xEE, sizeof(out));
    // Sizes outside the supported set write nothing at all; they are not rounded to a nearby size.
    for (uint32_t p : { 0u, 5u, 7u, 32u })
        DGGetScaledNearestNeighborPaddedTile(memory.rect, memory.bytes.data(), memory.rowBytes, p, 1.0,
                                             DGMakeRect(0, 0, 1, 1), out, 6, nullptr);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE);
}

TEST(DGPixelTiles, FillRectClipsToTheBuffer)
{
    uint8_t buffer[4 * 6];
    std::memset(buffer, 0, sizeof(buffer));
    const uint8_t pixel[6] = { 1, 2, 3, 4, 5, 6 };
    // Buffer (10, 10, 2, 2) of 6-byte pixels, rows 12 bytes; fill reaches outside it.
    fill_rect(DGMakeRect(10, 10, 2, 2), buffer, 12, DGMakeRect(11, 5, 9, 6), pixel, 6);
    EXPECT_EQ(std::memcmp(buffer + 6, pixel, 6), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[12], 0);
    // The rectangle covers the whole buffer, so only the unsupported pixel size 5 can keep byte 0
    // from becoming 1.
    fill_rect(DGMakeRect(10, 10, 2, 2), buffer, 12, DGMakeRect(10, 10, 2, 2), pixel, 5);
    EXPECT_EQ(buffer[0], 0);
}
