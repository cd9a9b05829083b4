// The stripes filter, its kernel body and its kernel resource.

#include "TavoloRenderer/Source/effects/hitlayer/TRQCCIStripesFilter.hpp"

#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"
#include "ci/Color.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/Data.hpp"
#include "fnd/Log.hpp"

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Multiplies an image by diagonal stripes that alternate between two colours. The filter reads its
// inputs by key, replaces unusable ones with defaults and applies a kernel whose per-pixel body is
// the tile routine below. The kernel is compiled from a resource file under the library name
// declared here, the same name the routine is registered with, so the two must stay in step. One
// compiled kernel is shared by all filters made with the default constructor; without a kernel the
// filter hands back its input image.
constexpr std::string_view kStripesLibrary = "TRQCCIStripesFilter";

// Rounding down rather than towards zero keeps the result in step for negative values: -0.25 gives
// 0.75, so the stripes run on unbroken across the origin.
float fract(float v) { return v - std::floor(v); }

} // namespace

// The body of the resource's "stripes" routine (the formula is in the resource).
CI_TILE_KERNEL(kStripesLibrary, "stripes", (Sampler, Color, Color, Float, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        // Argument 0 is the sampler, so the indexes 1 to 5 follow the argument list built in
        // outputImage.
        ci::px4 color1 = a.vector(1), color2 = a.vector(2);
        float width = a.number(3), sharpness = a.number(4), phase = a.number(5);
        // The slope of the stripe edge: sharpness 0 gives 1, 0.75 gives 4, and 1 or more stops at
        // 10000 instead of dividing by zero.
        float k = 1.0f / std::max(1.0f - sharpness, 0.0001f);
        // A width that is tiny, negative or NaN, or a phase that is not finite, gives color1
        // everywhere. The negated comparison is what catches NaN.
        bool plain = !(width >= 0.001f) || !std::isfinite(phase);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                float m = 1;
                if (!plain) {
                    // Depends only on x + y, hence the diagonal. With width 10 and phase 0, pixel
                    // (0, 0) has u = 0.1, tri = 0.9 and, at sharpness 0, m = 0.9; pixel (4, 5) has
                    // u = 1, tri = 0 and m = 0, which is pure color2. The pattern repeats every 2
                    // * width in x + y.
                    float u = (float(x) + 0.5f + float(y) + 0.5f + phase) / width;
                    float tri = std::fabs(2.0f * fract(u * 0.5f) - 1.0f);
                    m = std::clamp((tri - 0.5f) * k + 0.5f, 0.0f, 1.0f);
                }
                out.at(x, y) = (color2 + (color1 - color2) * m) * s.read(0, x, y);
            }
    })

TRQCCIStripesFilter::TRQCCIStripesFilter()
    : kernel_(sharedKernel())
{
}

// A null kernel is accepted here; outputImage then returns the input unchanged.
TRQCCIStripesFilter::TRQCCIStripesFilter(fnd::Ref<ci::Kernel> kernel)
    : kernel_(std::move(kernel))
{
}

// Repeated or concurrent calls register the name once.
void TRQCCIStripesFilter::registerFilter()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ci::registerFilterName("TRQCCIStripesFilter", ci::filterConstructor<TRQCCIStripesFilter>(),
            ci::makeClassAttributes("TRQCCIStripesFilter",
                { ci::kCICategoryColorEffect, ci::kCICategoryVideo, ci::kCICategoryStillImage, ci::kCICategoryInterlaced,
                    ci::kCICategoryNonSquarePixels }));
    });
}

fnd::Ref<ci::Kernel> TRQCCIStripesFilter::kernelFromFile(const fnd::String& path)
{
    if (path.isEmpty()) {
        fnd::log("TRQCCIStripesFilter: the kernel resource \"TRQCCIStripesFilter.cikernel\" was not found");
        return nullptr;
    }
    std::ifstream file(std::string(path.utf8()), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that could not be opened fails here. An empty file sets the failure on the text
    // stream instead, so it goes on to the compile step.
    if (!file) {
        fnd::log("TRQCCIStripesFilter: cannot read the kernel resource %@", path);
        return nullptr;
    }
    auto kernels = ci::kernelsWithString(text.str(), kStripesLibrary);
    if (kernels.empty() || !kernels[0]) {
        fnd::log("TRQCCIStripesFilter: the kernel resource %@ does not compile", path);
        return nullptr;
    }
    return kernels[0];
}

// The static is initialised once, even with several threads calling. A failed load is kept as null
// too, so the file is not tried again in this process.
fnd::Ref<ci::Kernel> TRQCCIStripesFilter::sharedKernel()
{
    static const fnd::Ref<ci::Kernel> kernel
        = kernelFromFile(TRRendererResourcePath(fnd::String("TRQCCIStripesFilter"), fnd::String("cikernel")));
    return kernel;
}

fnd::Ref<ci::Image> TRQCCIStripesFilter::outputImage() const
{
    auto image = usableImage("inputImage", true);
    if (!image)
        return nullptr;
    if (!kernel_) {
        // The flag is shared by all instances, and the atomic exchange lets exactly one caller
        // log.
        static std::atomic<bool> logged { false };
        if (!logged.exchange(true))
            fnd::log("TRQCCIStripesFilter: no stripes kernel; the input passes through");
        return image;
    }
    // A missing value or one that is not a colour becomes opaque grey of level v: white for the
    // first colour, black for the second, as customAttributes declares.
    auto color = [&](std::string_view key, double v) {
        auto c = valueForKey(key).as<ci::Color>();
        return c ? fnd::Value(c) : fnd::Value(ci::Color::colorWithRed(v, v, v, 1));
    };
    // A missing number becomes 0. A width of 0 makes the kernel use color1 alone, so with the
    // default white the picture is unchanged.
    auto number = [&](std::string_view key) { return fnd::Value(std::clamp(finiteNumber(key).value_or(0), -1e6, 1e6)); };
    auto sampler = ci::KernelSampler::samplerWithImage(image);
    // The order must match the kernel's signature: sampler, two colours, then width, sharpness and
    // phase.
    return apply(kernel_,
        { fnd::Value(sampler), color("inputColor1", 1), color("inputColor2", 0), number("inputWidth"), number("inputSharpness"),
            number("inputPhase") },
        definitionOption(sampler->definition()));
}

// These defaults repeat the fallbacks in outputImage; change both together.
fnd::Ref<fnd::Dictionary> TRQCCIStripesFilter::customAttributes() const
{
    namespace attrs = tr_ci_attributes;
    auto number = attrs::scalar({ .identity = 0, .defaultValue = 0 });
    return attrs::attributes({ { "inputColor1", attrs::object("CIColor", {}, fnd::Value(ci::Color::colorWithRed(1, 1, 1, 1))) },
        { "inputColor2", attrs::object("CIColor", {}, fnd::Value(ci::Color::colorWithRed(0, 0, 0, 1))) },
        { "inputWidth", number }, { "inputSharpness", number }, { "inputPhase", number } });
}

// The names are the keys outputImage reads and customAttributes lists, so a rename has to reach
// all three.
void TRQCCIStripesFilter::describe(fnd::ClassBuilder<TRQCCIStripesFilter>& b)
{
    b.member("inputImage", &TRQCCIStripesFilter::inputImage_);
    b.member("inputColor1", &TRQCCIStripesFilter::inputColor1_);
    b.member("inputColor2", &TRQCCIStripesFilter::inputColor2_);
    b.member("inputWidth", &TRQCCIStripesFilter::inputWidth_);
    b.member("inputSharpness", &TRQCCIStripesFilter::inputSharpness_);
    b.member("inputPhase", &TRQCCIStripesFilter::inputPhase_);
}

FND_DEFINE_CLASS_NAMED(TRQCCIStripesFilter, "TRQCCIStripesFilter", &TRQCCIStripesFilter::describe)
