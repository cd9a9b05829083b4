// Rotation by any angle about the image centres, resampled bilinearly or
// (high quality) with a Catmull-Rom bicubic, in double precision.

#include "vimage/Geometry.hpp"

#include "BufferChecks.hpp"

#include <algorithm>
#include <cmath>

namespace vimage {

namespace {

// View of the source that gives a pixel for any coordinates, so the resampling loops need no
// border cases of their own.
struct RotateSampler {
    const uint8_t* data;
    size_t rowBytes;
    long width;
    long height;
    bool extend;
    uint8_t background[4];

    /// Channel values of the source pixel (x, y), or of the edge or background outside.
    inline const uint8_t* at(long x, long y) const noexcept {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            if (!extend) return background;
            // Each axis is clamped separately, so a point beyond a corner takes the corner pixel.
            x = std::clamp(x, 0L, width - 1);
            y = std::clamp(y, 0L, height - 1);
        }
        return data + static_cast<size_t>(y) * rowBytes + 4 * static_cast<size_t>(x);
    }
};

inline uint8_t rotateRound(double value) noexcept {
    // NaN cannot occur: weights and samples are finite.
    return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

/// Catmull-Rom weights of the four taps at offsets -1, 0, 1, 2 for a fraction t.
inline void rotateCubicWeights(double t, double (&w)[4]) noexcept {
    // The weights sum to 1 for any t. At t = 0 they are 0, 1, 0, 0, which returns the pixel
    // itself; at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. The negative ones can push a
    // result outside 0-255, so rotateRound clamps.
    const double t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2 * t2 - t);
    w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
}

}  // namespace

// Walks the destination and looks up where each pixel comes from, so no pixel is left unset. The
// two sizes are independent: a larger destination shows area beyond the source, a smaller one
// crops around the centre.
vImage_Error vImageRotate_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                   void* /*temporaryBuffer*/, float angleInRadians, const Pixel_8888 backgroundColor,
                                   vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = detail::checkBuffer(source, 4)) return e;
    if (vImage_Error e = detail::checkBuffer(destination, 4)) return e;
    const bool extend = (flags & kvImageEdgeExtend) != 0;
    const bool fill = (flags & kvImageBackgroundColorFill) != 0;
    // Equal means both edge flags or neither were given; exactly one is required.
    if (extend == fill) return kvImageInvalidEdgeStyle;
    if (fill && backgroundColor == nullptr) return kvImageNullPointerArgument;
    if (!std::isfinite(angleInRadians)) return kvImageInvalidParameter;
    if (source->width > (1ul << 30) || source->height > (1ul << 30)) return kvImageInvalidParameter;
    // In-place use is refused too, since an output pixel reads source pixels from elsewhere in the
    // image that could already be overwritten.
    if (detail::buffersOverlap(*source, 4, *destination, 4)) return kvImageInvalidParameter;
    if (flags & kvImageGetTempBufferSize) return 0;

    RotateSampler sampler{static_cast<const uint8_t*>(source->data), source->rowBytes, static_cast<long>(source->width),
                          static_cast<long>(source->height), extend, {0, 0, 0, 0}};
    // When extending edges the background stays zero and unread, because the sampler clamps
    // instead.
    if (fill) std::copy(backgroundColor, backgroundColor + 4, sampler.background);
    const bool cubic = (flags & kvImageHighQualityResampling) != 0;

    // Destination pixel centre (relative to its image centre) -> source position, turned back by the angle.
    const double angle = angleInRadians;
    // With rows running downward, a positive angle turns the picture counter-clockwise: at a
    // quarter turn, the pixel right of the destination's centre reads from below the source's
    // centre.
    const double c = std::cos(angle), s = std::sin(angle);
    const double sourceCx = source->width / 2.0, sourceCy = source->height / 2.0;
    const double destCx = destination->width / 2.0, destCy = destination->height / 2.0;
    for (size_t dy = 0; dy < destination->height; ++dy) {
        auto* out = static_cast<uint8_t*>(destination->data) + dy * destination->rowBytes;
        const double ry = dy + 0.5 - destCy;
        for (size_t dx = 0; dx < destination->width; ++dx, out += 4) {
            const double rx = dx + 0.5 - destCx;
            // Sample coordinates in pixel-centre units.
            const double sx = rx * c - ry * s + sourceCx - 0.5;
            // The 0.5 added to dx and dy moves to the pixel's centre and the one taken off here
            // returns to index units. With angle 0 and equal sizes, sx and sy are therefore dx and
            // dy.
            const double sy = rx * s + ry * c + sourceCy - 0.5;
            const double fx = std::floor(sx), fy = std::floor(sy);
            // Fractions come from the unclamped floor, so they stay between 0 and 1.
            const double tx = sx - fx, ty = sy - fy;
            // Far outside the source every tap is the background (or the nearest edge).
            const long x0 = static_cast<long>(std::clamp(fx, -4.0, static_cast<double>(sampler.width) + 4.0));
            // Clamping before the cast keeps the value in range for a long. The limits leave room
            // for the bicubic taps from -1 to +2: -4 + 2 is still before the image and height + 4
            // - 1 still past it.
            const long y0 = static_cast<long>(std::clamp(fy, -4.0, static_cast<double>(sampler.height) + 4.0));
            double sum[4] = {0, 0, 0, 0};
            if (cubic) {
                double wx[4], wy[4];
                rotateCubicWeights(tx, wx);
                rotateCubicWeights(ty, wy);
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        // Outside taps return the background and are blended like any other, so
                        // the image's border fades into it.
                        const uint8_t* p = sampler.at(x0 - 1 + i, y0 - 1 + j);
                        const double w = wx[i] * wy[j];
                        for (int k = 0; k < 4; ++k) sum[k] += w * p[k];
                    }
            } else {
                const uint8_t* p00 = sampler.at(x0, y0);
                const uint8_t* p10 = sampler.at(x0 + 1, y0);
                const uint8_t* p01 = sampler.at(x0, y0 + 1);
                const uint8_t* p11 = sampler.at(x0 + 1, y0 + 1);
                for (int k = 0; k < 4; ++k) {
                    // Blends along x in the upper and lower rows, then between the rows by ty. The
                    // channel differences are taken as int, so they may be negative.
                    const double top = p00[k] + (p10[k] - p00[k]) * tx;
                    const double bottom = p01[k] + (p11[k] - p01[k]) * tx;
                    sum[k] = top + (bottom - top) * ty;
                }
            }
            for (int k = 0; k < 4; ++k) out[k] = rotateRound(sum[k]);
        }
    }
    return kvImageNoError;
}

}  // namespace vimage
