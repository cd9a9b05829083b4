#pragma once
// The GPU form of a weighted-sum filter (ci::WeightedSumForm): two images
// that are finished texture buffers of the current share group, summed by one
// fragment program into a new texture buffer of the union of their bounds.
// Each texel is taken from sRGB to linear light (unpremultiplied, the sRGB
// curve, premultiplied again), weighted, summed and encoded back the same
// way, as the CPU evaluator does through its linear working space; outside
// an image's bounds it counts as transparent.
// Ownership: a drawer owns its program (made on first use, again when the
// share group changes) and keeps its last two output buffers: one that no
// image holds any more (only the drawer retains it) is drawn into again
// instead of a new one being made, a frame after the other is shown.
// Threads: render thread only, with the gl context current and locked.

#include "fnd/Ref.hpp"
#include "gl/Texture.hpp"

#include <array>

namespace gl {
class ShareGroup;
}

namespace qc {

class Image;
class OpenGLContext;
class TextureBuffer;

namespace detail {

class WeightedSumDrawer {
public:
    /// Whether `image` can be read by draw here: a finished, unflipped
    /// texture buffer of the current context's share group.
    static bool drawable(const Image& image);
    /// first·firstWeight + second·secondWeight as an image over a new
    /// texture buffer; null when either image is not drawable or the program
    /// or buffer cannot be made (the caller then takes the CPU road). The
    /// caller's GL state is put back.
    fnd::Ref<Image> draw(OpenGLContext& context, const Image& first, double firstWeight, const Image& second,
        double secondWeight);

private:
    fnd::Ref<TextureBuffer> outputBuffer(OpenGLContext& context, int width, int height);

    std::array<fnd::Ref<TextureBuffer>, 2> kept_;
    size_t nextKept_ = 0; // the slot a new buffer takes
    gl::Program program_;
    const gl::ShareGroup* group_ = nullptr;
    bool failed_ = false; // the program did not build in group_: do not try again
};

} // namespace detail

} // namespace qc
