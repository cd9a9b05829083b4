#pragma once
// The evaluator benchmarks' primitive graphs, shared by the peer pairs and the
// thread-scaling bench: a 3 × 3 colour matrix, linear point kernels
// (c × scale + offset × alpha on the colour channels, the premultiplied form
// of a linear map), Lanczos-3 to a quarter, Gaussian blurs.
// Threads: the kernels are made once, on first use.

#include "ci/Image.hpp"
#include "ci/Kernel.hpp"

#include <cstddef>
#include <string>

namespace cibench {

inline fnd::Ref<ci::Kernel> matrixKernel()
{
    static auto k = ci::Kernel::createPointKernel("matrix3", { ci::KernelArgumentKind::Sampler },
        [](const ci::PointSpan& s, const ci::KernelArguments&) {
            static constexpr float m[9] = { 0.8f, 0.15f, 0.05f, 0.1f, 0.85f, 0.05f, 0.05f, 0.1f, 0.85f };
            for (size_t i = 0; i < s.count; ++i) {
                const float* p = s.samples[0] + i * 4;
                float* o = s.out + i * 4;
                o[0] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
                o[1] = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
                o[2] = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
                o[3] = p[3];
            }
        });
    return k;
}

inline fnd::Ref<ci::Kernel> linearKernel()
{
    static auto k = ci::Kernel::createPixelKernel("linear",
        { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Number, ci::KernelArgumentKind::Number },
        [](const ci::px4* s, const ci::KernelArguments& a) {
            ci::px4 r = s[0] * a.number(1) + s[0][3] * a.number(2);
            r[3] = s[0][3];
            return r;
        });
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
