#pragma once
// Decoded frames into 32-bit pixels: libswscale with the frame's own YUV
// matrix and range (BT.601 unless it says otherwise), scaled to a target
// size, then turned or flipped by a display orientation and converted into
// a colour space other than sRGB when one is asked for. Nothing is written
// outside the rows given (the last row of a frame converted at its own size
// goes through a padded scratch row: the scaler writes past it).
// Threads: one converter per thread.

#include "media/VideoDecode.hpp"

#include "cg/ColorTransform.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace media::detail {

/// A display matrix reduced to a quarter-turn or mirror: the frame point
/// (x, y), y down, goes to (a x + c y, b x + d y) moved back into the
/// picture. Identity for matrices that are neither.
struct Orientation {
    int a = 1, b = 0, c = 0, d = 1;
    static Orientation ofMatrix(const int32_t matrix[6]) noexcept;
    bool isIdentity() const noexcept { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool swapsSides() const noexcept { return a == 0; }
};

class FrameConverter {
public:
    FrameConverter() = default;
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;
    ~FrameConverter();

    /// Converts `frame` into `width` × `height` pixels of `layout` at `base`
    /// (`rowBytes` apart): the size after `orientation`. False when the
    /// frame's format has no converter.
    bool convert(const AVFrame& frame, int width, int height, PixelLayout layout, Orientation orientation,
        const cg::ColorSpace* colorSpace, uint8_t* base, size_t rowBytes);

private:
    /// Room past a scratch row for what the scaler writes beyond it.
    static constexpr size_t kScratchSlack = 64;
    /// What a scaler was made for. The scaler's own cache cannot tell: it
    /// keeps XRGB as ARGB and would make a new scaler for every frame.
    struct ScalerKey {
        int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1, width = 0, height = 0, format = -1;
        bool operator==(const ScalerKey&) const = default;
    };
    struct Scaler {
        Scaler() = default;
        Scaler(const Scaler&) = delete;
        Scaler& operator=(const Scaler&) = delete;
        SwsContext* context = nullptr;
        ScalerKey key;
        /// The scaler for `key`, made again only when the key changes.
        SwsContext* forKey(const ScalerKey& wanted);
        ~Scaler();
    };
    Scaler scaler_;
    Scaler lastRow_; // the last row at the frame's own size
    std::vector<uint8_t> scratchRow_;
    std::vector<uint8_t> turned_; // the upright-to-be picture before turning
    std::vector<float> working_; // one row of working pixels for colour conversion
    fnd::Ref<cg::ColorTransform> transform_;
    fnd::Ref<cg::ColorSpace> transformTo_;
    void applyColorSpace(const cg::ColorSpace& space, PixelLayout layout, int width, int height, uint8_t* base, size_t rowBytes);
};

} // namespace media::detail
