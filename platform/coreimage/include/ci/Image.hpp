#pragma once
// Image: an immutable node of the lazy image graph. Sources (providers,
// bitmap bytes, CG images, constant colours), geometry (affine transform,
// crop, edge clamp, Lanczos scale), colour (tag, conversion), the separable
// Gaussian blur and kernel applications. Nothing is computed until a context
// renders; every node knows its extent (null and infinite allowed).
// Working values: float premultiplied RGBA in the rendering context's working
// space; sources convert from their space at the point they meet the graph.
// Ownership: reference counted; a node retains its inputs, providers, bytes
// and colour spaces.
// Threads: immutable; share freely. Invalid arguments (NaN or infinite
// numbers, negative or huge sizes) give a null Ref and a logged line.

#include "cg/ColorSpace.hpp"
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "ci/Kernel.hpp"
#include "ci/Types.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <memory>
#include <vector>

namespace gl {
class Context;
}

namespace ci {

namespace detail {
struct Node;
}

/// GL_TEXTURE_RECTANGLE_ARB, the target of the engine's textures.
inline constexpr unsigned kCITextureRectangleTarget = 0x84F5;

class Image final : public fnd::Object {
    FND_CLASS(Image, fnd::Object)
    /// An image of w × h over `provider` (retained; must implement ImageProvider).
    /// Options: a dictionary with kCIImageProviderTileSize (0 or absent: one
    /// request for the whole extent per render) and kCIImageProviderUserInfo.
    /// Extent (0, 0, w, h).
    static fnd::Ref<Image> imageWithImageProvider(fnd::Ref<fnd::Object> provider, size_t w, size_t h, Format format,
        fnd::Ref<cg::ColorSpace> space, const fnd::Value& options);
    /// An image over bitmap bytes (held, not copied), top row first.
    static fnd::Ref<Image> imageWithBitmapData(fnd::Ref<fnd::Data> data, size_t bytesPerRow, cg::Size size,
        Format format, fnd::Ref<cg::ColorSpace> space);
    /// An image of a CG image (its bytes are read at most once per render).
    static fnd::Ref<Image> imageWithCGImage(fnd::Ref<cg::Image> image);
    /// An image over level 0 of the OpenGL texture `name` (of `target`) in the
    /// share group of `shareContext` (retained), extent (0, 0, size). Not
    /// flipped, texture row 0 is the bottom row; flipped, the top row. The
    /// texels are read back once per render, on the thread that renders: with
    /// its current context when that shares the texture's objects, otherwise
    /// with `shareContext` made current (locked) for the read. A texture that
    /// is gone, or smaller than `size`, makes the render answer false. The
    /// caller keeps the texture alive while the image may be rendered.
    static fnd::Ref<Image> imageWithTexture(unsigned name, cg::Size size, bool flipped,
        fnd::Ref<cg::ColorSpace> space, gl::Context& shareContext, unsigned target = kCITextureRectangleTarget);
    /// A constant colour (unpremultiplied components in `space`; null: working values); infinite extent.
    static fnd::Ref<Image> imageWithColor(float r, float g, float b, float a, fnd::Ref<cg::ColorSpace> space = nullptr);

    /// Bilinear resampling through `t` (integer translations are exact); extent = bounding box.
    fnd::Ref<Image> imageByApplyingTransform(const cg::AffineTransform& t) const;
    /// Extent ∩ rect; pixels whose centre lies outside the rectangle are transparent.
    fnd::Ref<Image> imageByCroppingToRect(const cg::Rect& rect) const;
    /// Edge pixels extended without end; infinite extent.
    fnd::Ref<Image> imageByClampingToExtent() const;
    /// Lanczos-3 scaling by (scale × aspectRatio, scale) about the origin.
    fnd::Ref<Image> imageByLanczosScale(double scale, double aspectRatio) const;
    /// Gaussian blur of standard deviation `sigma` pixels: exact taps up to 3,
    /// three extended box passes above; extent grown by ⌈3σ⌉.
    fnd::Ref<Image> imageByGaussianBlur(double sigma) const;
    /// Takes the values as being in `space` (converted to the working space).
    fnd::Ref<Image> imageByTaggingWithColorSpace(fnd::Ref<cg::ColorSpace> space) const;
    /// Converts working values into `space`'s values (left as values of the graph).
    fnd::Ref<Image> imageByConvertingWorkingSpaceToColorSpace(fnd::Ref<cg::ColorSpace> space) const;
    /// Applies `kernel` to `args` (declaration order); null when the arguments
    /// do not match the kernel's kinds.
    static fnd::Ref<Image> imageByApplyingKernel(const fnd::Ref<Kernel>& kernel, std::vector<KernelArgument> args,
        const ApplyOptions& options = {});

    cg::Rect extent() const noexcept;
    /// The rectangle where pixels may be non-transparent (the extent here).
    cg::Rect definition() const noexcept { return extent(); }

    /// Internal: the node's description for the evaluators.
    const detail::Node& node() const noexcept { return *node_; }
    ~Image() override;

private:
    explicit Image(std::unique_ptr<detail::Node> node);
    static fnd::Ref<Image> make(std::unique_ptr<detail::Node> node);
    std::unique_ptr<detail::Node> node_;
};

} // namespace ci
