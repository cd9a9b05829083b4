#pragma once
// A pixel source for the pixel-access and processor tests: an image of any
// extent and format stored as separate tiles, each with its own padded
// stride, so a processor sees several blocks in a real source's manner.
// It records every call so tests can check what a source was asked for.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGImageProcessor.hpp"

#include "fnd/Object.hpp"

#include <atomic>
#include <cstring>
#include <vector>

class PixelTestTiledSource final : public fnd::Object, public DGMutablePixelSource {
public:
    /// Pixel bytes start as `fill`; tile rows are tileWidth pixels plus 5 bytes.
    PixelTestTiledSource(DGRect_st extent, int format, uint64_t tileWidth, uint64_t tileHeight, uint8_t fill = 0)
        : extent_(extent)
        , format_(format)
        , pixelSize_(DGFormatBytesPerPixel(format))
    {
        for (int64_t y = extent.origin.y; y < DGRectMaxY(extent); y += static_cast<int64_t>(tileHeight)) {
            for (int64_t x = extent.origin.x; x < DGRectMaxX(extent); x += static_cast<int64_t>(tileWidth)) {
                Tile tile;
                tile.rect = DGIntersectionRect(DGMakeRect(x, y, tileWidth, tileHeight), extent);
                tile.rowBytes = static_cast<int64_t>(tileWidth * pixelSize_ + 5);
                tile.bytes.assign(static_cast<size_t>(tile.rowBytes) * tileHeight, fill);
                tiles_.push_back(std::move(tile));
            }
        }
    }

    DGRect_st extent() const override { return extent_; }
    int format() const override { return format_; }
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override
    {
        run(area, [&](DGRect_st inside, uint8_t* p, int64_t rb) { processor->processConstArea(inside, p, rb, format_); });
    }
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override
    {
        run(area, [&](DGRect_st inside, uint8_t* p, int64_t rb) { processor->processArea(inside, p, rb, format_); });
    }

    /// The stored bytes of pixel (x, y), which must lie inside the extent.
    uint8_t* pixel(int64_t x, int64_t y)
    {
        for (Tile& t : tiles_)
            if (x >= t.rect.origin.x && x < DGRectMaxX(t.rect) && y >= t.rect.origin.y && y < DGRectMaxY(t.rect))
                return t.bytes.data() + (y - t.rect.origin.y) * t.rowBytes
                    + (x - t.rect.origin.x) * static_cast<int64_t>(pixelSize_);
        return nullptr;
    }
    /// Sets every byte of every pixel to a value made of its position and byte index.
    void fillWithPattern()
    {
        for (int64_t y = extent_.origin.y; y < DGRectMaxY(extent_); ++y)
            for (int64_t x = extent_.origin.x; x < DGRectMaxX(extent_); ++x)
                for (uint32_t b = 0; b < pixelSize_; ++b)
                    pixel(x, y)[b] = patternByte(x, y, b);
    }
    static uint8_t patternByte(int64_t x, int64_t y, uint32_t b)
    {
        return static_cast<uint8_t>(1 + (x & 15) * 16 + (y & 7) * 2 + b * 37);
    }

    /// Blocks handed to processors so far (readers may run on several threads).
    int callCount() const { return calls_.load(); }

private:
    struct Tile {
        DGRect_st rect;
        int64_t rowBytes = 0;
        std::vector<uint8_t> bytes;
    };

    template<class F>
    void run(DGRect_st area, F&& f)
    {
        for (Tile& t : tiles_) {
            const DGRect_st inside = DGIntersectionRect(t.rect, area);
            if (DGRectIsEmpty(inside))
                continue;
            ++calls_;
            f(inside,
              t.bytes.data() + (inside.origin.y - t.rect.origin.y) * t.rowBytes
                  + (inside.origin.x - t.rect.origin.x) * static_cast<int64_t>(pixelSize_),
              t.rowBytes);
        }
    }

    DGRect_st extent_;
    int format_;
    uint32_t pixelSize_;
    std::vector<Tile> tiles_;
    std::atomic<int> calls_ { 0 };
};
