// The colour matrix filter: its inputs, attributes, kernel and registration.

#include "ostrite/filters/color/DGColorMatrix.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/tone/DGRecoveryCurves.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <algorithm>
#include <array>

namespace {

// Builds a colour matrix from five vector inputs and applies it through one of three kernels.
// outputImage puts identity rows in place of missing vectors and then checks the alpha terms: if
// alpha takes part in the mixing, the matrix goes by columns to the four-column kernel from ci.
// Otherwise each colour row carries its bias as a fourth component, and the recovery EV decides
// between the bias kernel from ci and matrixWithRecovery. That last kernel exists here as text and
// as a native span routine, registered under the same name.
constexpr const char* kMatrixWithRecoveryText
    = "kernel vec4 matrixWithRecovery(sampler src,vec4 row0,vec4 row1,vec4 row2,vec4 cubic)\n"
      "{\n"
      "  vec4 x = unpremultiply(sample(src, samplerCoord(src)));\n"
      "  vec3 t = vec3(dot(x.rgb, row0.xyz), dot(x.rgb, row1.xyz), dot(x.rgb, row2.xyz));\n"
      "  x.rgb = t + x.a * vec3(row0.w, row1.w, row2.w);\n"
      "  x.rgb = ((cubic.x * x.rgb + cubic.y) * x.rgb + cubic.z) * x.rgb + cubic.w;\n"
      "  return premultiply(x);\n"
      "}\n";

// The variable exists only so that its initialiser runs the registration during static
// initialisation; its value is not read.
[[maybe_unused]] const bool matrixWithRecoveryRegistered = [] {
    using enum ci::KernelParam;
    return ci::registerPointSpanRoutine("DGColorMatrix", "matrixWithRecovery", { Sampler, Vec4, Vec4, Vec4, Vec4 },
        [](const ci::PointSpan& span, const ci::KernelArguments& a) {
            // Argument 0 is the sampler, 1 to 3 are the rows and 4 is the cubic. This order must
            // match the parameters in the kernel text and the list that outputImage passes.
            const ci::px4 rows[3] = { a.vector(1), a.vector(2), a.vector(3) };
            DGMatrixRecoverySpan(span.samples[0], span.out, span.count, rows, a.vector(4));
        },
        ci::CI_PRESERVES_OPACITY);
}();

// Constant initialisation makes the slot ready before any dynamic initialiser runs, whatever the
// order of the translation units.
constinit DGKernelSlot matrixSlotStorage;
DGKernelSlot& matrixSlot() { return matrixSlotStorage; }

using MatrixVec4 = std::array<double, 4>;

/// The vector input (its four components), or `fallback` when it holds none.
MatrixVec4 matrixVectorInput(const fnd::Value& v, const MatrixVec4& fallback)
{
    auto vector = v.as<ci::Vector>();
    if (!vector)
        return fallback;
    return { vector->valueAtIndex(0), vector->valueAtIndex(1), vector->valueAtIndex(2), vector->valueAtIndex(3) };
}

fnd::Value matrixVectorValue(double x, double y, double z, double w)
{
    return fnd::Value(ci::Vector::vectorWithXYZW(x, y, z, w));
}

// The identity matrix by rows, and a zero bias. outputImage falls back on these values and
// customAttributes publishes them, so an unset vector behaves like its stated default; change them
// in one place only.
constexpr MatrixVec4 kMatrixR { 1, 0, 0, 0 }, kMatrixG { 0, 1, 0, 0 }, kMatrixB { 0, 0, 1, 0 }, kMatrixA { 0, 0, 0, 1 }, kMatrixBias { 0, 0, 0, 0 };

fnd::Value matrixDefaultAndIdentity(const MatrixVec4& v)
{
    return fnd::Value(ci::inputAttributes({ { ci::kCIAttributeDefault, matrixVectorValue(v[0], v[1], v[2], v[3]) },
        { ci::kCIAttributeIdentity, matrixVectorValue(v[0], v[1], v[2], v[3]) } }));
}

void setupDGColorMatrix(fnd::ClassBuilder<DGColorMatrix>& b)
{
    b.member("inputImage", &DGColorMatrix::inputImage);
    b.member("inputRVector", &DGColorMatrix::inputRVector);
    b.member("inputGVector", &DGColorMatrix::inputGVector);
    b.member("inputBVector", &DGColorMatrix::inputBVector);
    b.member("inputAVector", &DGColorMatrix::inputAVector);
    b.member("inputBiasVector", &DGColorMatrix::inputBiasVector);
    b.member("inputColorSpace", &DGColorMatrix::inputColorSpace);
    // This input goes through accessors because it is kept as a private bool, not as an fnd::Value
    // member like the others.
    fnd::Property flag;
    flag.getter = [](const fnd::Object& o) { return static_cast<const DGColorMatrix&>(o).inputIsFirstFilterInRAWPipeline(); };
    flag.setter = [](fnd::Object& o, const fnd::Value& v) { static_cast<DGColorMatrix&>(o).setInputIsFirstFilterInRAWPipeline(v); };
    b.property("inputIsFirstFilterInRAWPipeline", std::move(flag));
    b.member("inputRecoveryEV", &DGColorMatrix::inputRecoveryEV);
    b.member("inputRecoveryBreakpoint", &DGColorMatrix::inputRecoveryBreakpoint);
}

} // namespace

DGColorMatrix::DGColorMatrix()
{
    // The slot serves only the recovery kernel, which outputImage reads back as kernel 0; the
    // other two kernels come from ci.
    matrixSlot().fill([] { return DGCompileKernels(kMatrixWithRecoveryText, "DGColorMatrix"); });
}

fnd::Ref<ci::Image> DGColorMatrix::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    auto space = DGColorSpaceValue(inputColorSpace);
    // The flag changes only the space in which the input is sampled. The options below carry
    // inputColorSpace in both cases.
    auto samplerSpace = isFirstFilterInRAWPipeline_ ? DGGenericHDRSpace() : space;
    auto sampler = DGSampler(image, { .colorSpace = samplerSpace });
    const DGApplyFields options { .definition = sampler->definition(), .colorSpace = space };

    const MatrixVec4 R = matrixVectorInput(inputRVector, kMatrixR), G = matrixVectorInput(inputGVector, kMatrixG), B = matrixVectorInput(inputBVector, kMatrixB),
               A = matrixVectorInput(inputAVector, kMatrixA), bias = matrixVectorInput(inputBiasVector, kMatrixBias);
    // The comparisons are exact: no colour may take anything from alpha, and alpha must come out
    // as it went in. An inputAVector of (0, 0, 0, 0.5) fails the test, and the recovery inputs are
    // then not read at all.
    const bool leavesAlpha = R[3] == 0 && G[3] == 0 && B[3] == 0 && A == kMatrixA && bias[3] == 0;
    // The inputs are rows, one per output component, but this kernel takes columns, so the matrix
    // is transposed here. An inputGVector of (0.5, 1, 0, 0) puts its 0.5 second in the first
    // column: what red adds to green.
    if (!leavesAlpha)
        return DGApply(ci::colorMatrix4(),
            { fnd::Value(sampler), matrixVectorValue(R[0], G[0], B[0], A[0]), matrixVectorValue(R[1], G[1], B[1], A[1]),
                matrixVectorValue(R[2], G[2], B[2], A[2]), matrixVectorValue(R[3], G[3], B[3], A[3]),
                matrixVectorValue(bias[0], bias[1], bias[2], bias[3]) },
            options);

    // The fourth place of each row is free for the bias because the test above proved its alpha
    // factor to be 0. A bias of 0.1 on red with the default row gives (1, 0, 0, 0.1). bias[3] is 0
    // here and can be dropped.
    const fnd::Value row0 = matrixVectorValue(R[0], R[1], R[2], bias[0]);
    const fnd::Value row1 = matrixVectorValue(G[0], G[1], G[2], bias[1]);
    const fnd::Value row2 = matrixVectorValue(B[0], B[1], B[2], bias[2]);
    // A negative EV has no curve: the attribute minimum holds.
    const double ev = std::max(0.0, DGNumber(inputRecoveryEV));
    // A NaN EV also lands here, since std::max keeps its first argument when the comparison fails;
    // swapping the arguments would let the NaN through to the cubic.
    if (ev == 0)
        return DGApply(ci::colorMatrixBiasKernel(), { fnd::Value(sampler), row0, row1, row2 }, options);
    double a3, a2, a1, a0;
    // The coefficients run from the highest power down, as the kernel's nested evaluation expects:
    // (0, 0, 1, 0) would return each channel unchanged. A negative breakpoint counts as 0.
    computeRecoveryCubic(float(ev), float(std::max(0.0, DGNumber(inputRecoveryBreakpoint))), &a3, &a2, &a1, &a0);
    return DGApply(matrixSlot().kernel(0), { fnd::Value(sampler), row0, row1, row2, matrixVectorValue(a3, a2, a1, a0) }, options);
}

// The minimum of 0 for both recovery inputs agrees with the clamping in outputImage. The slider
// maxima bind only the slider: outputImage sets no upper limit, so a larger EV set directly still
// reaches the cubic.
fnd::Ref<fnd::Dictionary> DGColorMatrix::customAttributes() const
{
    return DGAttributeDictionary({
        { "inputColorSpace",
            fnd::Value(ci::inputAttributes({ { ci::kCIAttributeDisplayName, fnd::Value("inputColorSpace") },
                { ci::kCIAttributeDefault, fnd::Value(DGLinearAdobeRGBSpace()) } })) },
        { "inputRVector", matrixDefaultAndIdentity(kMatrixR) },
        { "inputGVector", matrixDefaultAndIdentity(kMatrixG) },
        { "inputBVector", matrixDefaultAndIdentity(kMatrixB) },
        { "inputAVector", matrixDefaultAndIdentity(kMatrixA) },
        { "inputBiasVector", matrixDefaultAndIdentity(kMatrixBias) },
        { "inputIsFirstFilterInRAWPipeline",
            fnd::Value(DGInputAttributes({ .type = ci::kCIAttributeTypeBoolean,
                .def = 0,
                .displayName = "inputIsFirstFilterInRAWPipeline",
                .className = "NSNumber" })) },
        { kDGRecovery_InputRecoveryEV,
            fnd::Value(DGInputAttributes({ .identity = 0, .def = 0, .min = 0, .sliderMin = 0, .sliderMax = 1.5 })) },
        { kDGRecovery_InputRecoveryBreakpoint,
            fnd::Value(DGInputAttributes({ .identity = 0, .def = 0, .min = 0, .sliderMin = 0, .sliderMax = 1 })) },
    });
}

FND_DEFINE_CLASS(DGColorMatrix, setupDGColorMatrix)
DG_REGISTER_UNLISTED_FILTER(DGColorMatrix, kDGFilter_ColorMatrix)
