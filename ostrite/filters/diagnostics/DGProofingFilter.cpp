// The proofing filter: inputs, kernels, the colour-cube graph and
// registration.

#include "ostrite/filters/diagnostics/DGProofingFilter.hpp"

#include "ci/FilterRegistry.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/color/DGColorSyncProfile.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelText.hpp"

namespace {

// Previews how an image would look through a named profile by sending its pixels through a colour
// cube. The constructor offers the pass-through kernel to a shared slot, and outputImage() runs
// whatever kernel the slot holds, then the cube, then a colour-space tag. The assembled text and
// its clipping kernel are a separate route, reached through the static methods, and take effect
// only if a host puts the compiled result in the slot before the first instance is made. Until the
// cube has produced an image, a failed step gives back the unproofed input.
constexpr const char* kProofingPassThroughText = "kernel vec4 kmProofing(sampler src)\n"
                                                 "{\n"
                                                 "  return sample(src, samplerCoord(src));\n"
                                                 "}\n";

// The full text, kept scrambled: it clips colours to the cube's domain.
constexpr const char* kProofingWords[] = { "kernel", "vec4", "kmProofingClip", "(", "sampler", "src", ")", "\n", "{", "p",
    "=", "unpremultiply", "sample", ",", "samplerCoord", ";", "p.rgb", "clamp", "0.0", "1.0", "return", "premultiply", "}" };
constexpr uint16_t kProofingMask = 0x5A3C;
// Used only by kernelSourceCode(), together with the word list and the mask; the constructor
// compiles the plain text above instead.
constexpr uint16_t kProofingIndices[] = { 0x5A3C, 0x5A3D, 0x5A3E, 0x5A3F, 0x5A38, 0x5A39, 0x5A3A, 0x5A3B, 0x5A34, 0x5A3B,
    0x5A3D, 0x5A35, 0x5A36, 0x5A37, 0x5A3F, 0x5A30, 0x5A3F, 0x5A39, 0x5A31, 0x5A32, 0x5A3F, 0x5A39, 0x5A3A, 0x5A3A, 0x5A3A,
    0x5A33, 0x5A3B, 0x5A2C, 0x5A36, 0x5A2D, 0x5A3F, 0x5A2C, 0x5A31, 0x5A2E, 0x5A31, 0x5A2F, 0x5A3A, 0x5A33, 0x5A3B, 0x5A28,
    0x5A29, 0x5A3F, 0x5A35, 0x5A3A, 0x5A33, 0x5A3B, 0x5A2A, 0xA5C3 };

using ci::px4;

CI_POINT_KERNEL("DGProofingFilter", "kmProofing", (Sampler), [](const px4* s, const ci::KernelArguments&) { return s[0]; })

CI_POINT_KERNEL("DGProofingFilter", "kmProofingClip", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    // The limits apply to straight colour, so alpha is divided out first: a premultiplied 0.5 at
    // alpha 0.4 is 1.25, is clipped to 1 and returns as 0.4. Alpha itself is left alone.
    px4 p = ci::kl::unpremultiply(s[0]);
    for (int c = 0; c < 3; ++c)
        p[c] = ci::kl::clamp(p[c], 0.0f, 1.0f);
    return ci::kl::premultiply(p);
})

constinit DGKernelSlot proofingSlotStorage;
DGKernelSlot& proofingSlot() { return proofingSlotStorage; }

void setupDGProofingFilter(fnd::ClassBuilder<DGProofingFilter>& b)
{
    b.member("inputImage", &DGProofingFilter::inputImage);
    b.member(kDGProofing_Profile, &DGProofingFilter::inputProfile);
}

} // namespace

DGProofingFilter::DGProofingFilter()
{
    proofingSlot().fill([] { return DGCompileKernels(kProofingPassThroughText, "DGProofingFilter"); });
}

std::string DGProofingFilter::kernelName() { return "ProofingKernel"; }

DGKernelSlot* DGProofingFilter::kernelStorage() { return &proofingSlot(); }

std::string DGProofingFilter::kernelSourceCode()
{
    return DGAssembleKernelText(kProofingWords, kProofingIndices, kProofingMask);
}

fnd::Ref<ci::Image> DGProofingFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    // A value that is not a string counts as an empty name, which skips the profile lookup and
    // ends in the input image being returned.
    const fnd::String name = inputProfile.isString() ? inputProfile.asString() : fnd::String();
    auto profile = name.isEmpty() ? nullptr : DGColorSyncProfile::newProfileWithName(name);
    // This grid size and the inputCubeDimension set below must stay equal, because the cube filter
    // reads the data as 64 × 64 × 64 = 262,144 entries.
    auto cubeData = profile ? profile->dataForCISoftproofTextureWithGridSize(64) : nullptr;
    auto kernel = proofingSlot().kernel(0);
    auto cube = ci::filterWithName("CIColorCube", 0);
    auto tag = ci::filterWithName("CITagWithColorSpace");
    auto main = DGMainSpace();
    // One check covers the whole chain above: a missing name or profile has already left cubeData
    // null.
    if (!cubeData || !kernel || !cube || !tag || !main)
        return image;
    // The cube is looked up with main-space values, so the sampler reads the image in that space
    // and noColorMatching keeps the kernel's result from being converted again.
    auto sampler = DGSampler(image, { .colorSpace = main });
    auto proofed = DGApply(kernel, { fnd::Value(sampler) },
        { .definition = ci::FilterShape::shapeWithRect(image->definition()), .noColorMatching = true });
    cube->setValue(fnd::Value(int64_t(64)), "inputCubeDimension");
    cube->setValue(fnd::Value(cubeData), "inputCubeData");
    auto mapped = proofed ? runSubFilter(*cube, proofed) : nullptr;
    if (!mapped)
        return image;
    // The tag names the same space the sampler read in, so later steps interpret the cube's output
    // as main-space colour.
    tag->setValue(fnd::Value(main), "inputColorSpace");
    return runSubFilter(*tag, mapped);
}

FND_DEFINE_CLASS(DGProofingFilter, setupDGProofingFilter)
DG_REGISTER_FILTER(DGProofingFilter, kDGFilter_Proofing, "DGProofingFilter", "Proofing", DGStandardCategories())
