#pragma once
// The RAW decode stage's own image work: NothingFilter (the pass-through
// that starts every run: the input through the per-pixel kernel "nothing",
// cropped to the input's extent) and the white-preserving bias kernel
// "bias2" (slope and bias on unpremultiplied colour, then colours with a
// negative component pulled toward their luminance; opacity unchanged).
// Each kernel is compiled once per process and reused.
// Private to the operation's files.
// Threads: the kernels are shared and immutable; a NothingFilter is used by
// one thread at a time.

#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "ci/Kernel.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

namespace dg::rawdetail {

class NothingFilter final : public ci::Filter {
    FND_CLASS(NothingFilter, ci::Filter)
    fnd::Value inputImage;
    /// The input passed through "nothing" and cropped to its extent; null without an input.
    fnd::Ref<ci::Image> outputImage() const override;
};

/// The compiled "bias2" kernel: (sampler, float bias, float slope).
fnd::Ref<ci::Kernel> rawBias2Kernel();

/// The per-pixel maths of "bias2" on one unpremultiplied colour (rgb in c[0..2]).
void rawBias2Pixel(float* c, float bias, float slope) noexcept;

} // namespace dg::rawdetail
