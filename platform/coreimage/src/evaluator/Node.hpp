#pragma once
// The description of one image-graph node, read by the planner and by the
// reference evaluator of the tests. Filled once when the node is made.
// Threads: immutable.

#include "cg/ColorSpace.hpp"
#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "ci/Kernel.hpp"
#include "fnd/Data.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <array>
#include <vector>

namespace ci::detail {

enum class NodeKind {
    Provider,       ///< provider tiles (or the whole extent)
    Bitmap,         ///< bitmap bytes (also direct CG images)
    CGImage,        ///< a CG image whose bytes come through an access session
    Texture,        ///< an OpenGL texture, read back once per render (TextureImage.cpp)
    Constant,       ///< a working-space colour
    Transform,      ///< bilinear through `transform`
    Crop,           ///< pixels whose centre lies in `rect`
    Clamp,          ///< edge extension of the input's integral extent
    Lanczos,        ///< Lanczos-3 by (scaleX, scaleY)
    Blur,           ///< separable Gaussian of `sigma`
    ToWorking,      ///< `space` values → working values
    FromWorking,    ///< working values → `space` values
    Kernel          ///< a kernel application
};

/// A sampler argument as the node keeps it.
struct NodeSampler {
    SamplerFilter filter = SamplerFilter::Linear;
    SamplerWrap wrap = SamplerWrap::Black;
    fnd::Ref<cg::ColorSpace> space;
    size_t input = 0; ///< index into Node::inputs
};

struct Node {
    NodeKind kind = NodeKind::Constant;
    cg::Rect extent = cg::kRectNull;
    std::vector<fnd::Ref<Image>> inputs;

    // Sources.
    size_t width = 0, height = 0;
    Format format = kCIFormatRGBA8;
    pixfmt::Layout layout;
    fnd::Ref<cg::ColorSpace> space; ///< source space, tag, conversion target
    fnd::Ref<fnd::Object> provider;
    ImageProvider* providerCallbacks = nullptr; ///< the provider's protocol side
    size_t tileSize = 0;                        ///< 0: whole extent
    fnd::Value userInfo;
    fnd::Ref<fnd::Data> data;
    size_t rowBytes = 0;
    fnd::Ref<cg::Image> cgImage;
    std::array<float, 4> color {}; ///< premultiplied
    unsigned textureName = 0, textureTarget = 0;
    bool textureFlipped = false;              ///< texture row 0 is the top row
    fnd::Ref<fnd::Object> textureContext;     ///< a gl::Context of the texture's share group

    // Geometry.
    cg::AffineTransform transform;
    cg::Rect rect = cg::kRectNull;
    double scaleX = 1, scaleY = 1;
    double sigma = 0;

    // Kernel applications.
    fnd::Ref<ci::Kernel> kernel;
    std::vector<KernelArgument> args; ///< samplers' images are in `inputs`
    std::vector<NodeSampler> samplers;
    ROIFunction roi;
    ApplyOptions options;
};

/// Pixels [c0, c1) of a crop rectangle along one axis: those whose centre is inside [lo, hi).
void cropSpan(double lo, double hi, int64_t& c0, int64_t& c1) noexcept;

/// Blur parameters: exact taps (sigma ≤ 3) or three extended box passes.
struct BlurPlan {
    bool exact = true;
    int radius = 0;              ///< taps: ⌈3σ⌉; boxes: inner radius r
    std::vector<float> taps;     ///< exact: 2 radius + 1 normalised weights
    float edge = 0;              ///< boxes: weight of the two outer taps (α / w)
    float inner = 0;             ///< boxes: weight of the inner taps (1 / w)
};
BlurPlan planBlur(double sigma);
/// Fixed positions (multiples of this, image coordinates) where box running sums restart.
inline constexpr int64_t kBoxRestart = 64;

/// Lanczos-3 weights of output pixel `x` along one axis: first source pixel and normalised weights.
struct LanczosTaps {
    int64_t first = 0;
    std::vector<float> weights;
};
void lanczosTaps(int64_t x, double scale, LanczosTaps& out);
/// The exact box shrink that goes before a Lanczos reduction by `scale`: the
/// largest power of two k (at most 64) that leaves a reduction of at least
/// 2k to the Lanczos; 1 (the Lanczos alone, exact) for scales above 1/8.
int64_t lanczosPreShrink(double scale) noexcept;
double lanczos3(double t) noexcept;

} // namespace ci::detail
