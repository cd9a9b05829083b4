#pragma once
// The evaluator benchmarks' primitive graphs, shared by the peer pairs and the
// thread-scaling bench: a 3 × 3 colour matrix, linear point kernels
// (c × scale + offset × alpha on the colour channels, the premultiplied form
// of a linear map), Lanczos-3 to a quarter, Gaussian blurs. The matrix and
// the linear maps are colour-matrix kernels, the form in which a caller
// gives the evaluator an affine map of pixels (it then runs a chain of them
// as one vector loop); each kernel still computes its own map.
// Threads: the kernels are made once, on first use.

#include "ci/Image.hpp"
#include "ci/Kernel.hpp"

#include <cstddef>
#include <string>

namespace cibench {

inline fnd::Ref<ci::Kernel> matrixKernel()
{
    static auto k = ci::Kernel::createColorMatrixKernel("matrix3", { ci::KernelArgumentKind::Sampler },
        [](const ci::KernelArguments&) {
            return ci::ColorMatrix { { { 0.8f, 0.15f, 0.05f, 0, 0 }, { 0.1f, 0.85f, 0.05f, 0, 0 },
                { 0.05f, 0.1f, 0.85f, 0, 0 }, { 0, 0, 0, 1, 0 } } };
        },
        { .preservesOpacity = true });
    return k;
}

inline fnd::Ref<ci::Kernel> linearKernel()
{
    static auto k = ci::Kernel::createColorMatrixKernel("linear",
        { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Number, ci::KernelArgumentKind::Number },
        [](const ci::KernelArguments& a) {
            const float s = a.number(1), o = a.number(2);
            return ci::ColorMatrix { { { s, 0, 0, o, 0 }, { 0, s, 0, o, 0 }, { 0, 0, s, o, 0 }, { 0, 0, 0, 1, 0 } } };
        },
        { .preservesOpacity = true });
    return k;
}

/// The five linear maps of the 8-bit point chain; the float chain takes the first three.
inline constexpr float kLinearMaps[5][2] = { { 1.1f, -0.02f }, { 0.95f, 0.01f }, { 1.02f, 0.0f }, { 0.9f, 0.05f },
    { 1.05f, -0.03f } };

/// `count` linear point kernels over `src`, cropped to its extent.
inline fnd::Ref<ci::Image> linearChain(const fnd::Ref<ci::Image>& src, size_t count)
{
    auto img = src;
    for (size_t i = 0; i < count && i < 5; ++i)
        img = ci::Image::imageByApplyingKernel(linearKernel(),
            { ci::KernelArgument::fromImage(img), ci::KernelArgument::number(kLinearMaps[i][0]),
                ci::KernelArgument::number(kLinearMaps[i][1]) });
    return img->imageByCroppingToRect(src->extent());
}

/// "lanczos" (to a quarter), "blur" (σ 10, boxes), "blur3" (σ 3, exact taps),
/// "matrix", and otherwise the five-kernel point chain, over `src`.
inline fnd::Ref<ci::Image> primitiveGraph(const std::string& op, const fnd::Ref<ci::Image>& src)
{
    const cg::Rect e = src->extent();
    if (op == "lanczos")
        return src->imageByClampingToExtent()->imageByLanczosScale(0.25, 1)->imageByCroppingToRect(
            fnd::makeRect(0, 0, e.size.width / 4, e.size.height / 4));
    if (op == "blur")
        return src->imageByGaussianBlur(10)->imageByCroppingToRect(e);
    if (op == "blur3")
        return src->imageByGaussianBlur(3)->imageByCroppingToRect(e);
    if (op == "matrix")
        return ci::Image::imageByApplyingKernel(matrixKernel(), { ci::KernelArgument::fromImage(src) })
            ->imageByCroppingToRect(e);
    return linearChain(src, 5);
}

} // namespace cibench
