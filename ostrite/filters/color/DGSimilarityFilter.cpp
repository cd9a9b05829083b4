// The similarity filter: its inputs, kernel and registration.

#include "ostrite/filters/color/DGSimilarityFilter.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Builds a grey mask from one image and a seed point. The constructor fills the kernel slot from
// this source text, and outputImage wraps the image in a sampler, takes kernel 0 from the slot and
// applies it with the sampler and the seed vector. The text and the tile kernel below it hold the
// same arithmetic and take the arguments in the same order, so a change to one has to be made in
// the other. outputImage returns null when there is no image or no kernel.
constexpr const char* kSimilarityCode = "kernel vec4 similarity_code(sampler src, vec2 seed)\n"
                                        "{\n"
                                        "  vec4 s = sample(src, samplerCoord(src));\n"
                                        "  vec4 v = sample(src, samplerTransform(src, seed));\n"
                                        "  float d = length(s - v);\n"
                                        "  return vec4(1.0 - min(d, 1.0));\n"
                                        "}\n";

CI_TILE_KERNEL("DGSimilarityFilter", "similarity_code", (Sampler, Vec2),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const ci::px4 seed = a.vector(1);
        // The seed colour is the same for every output pixel, so it is sampled once before the
        // loops.
        const ci::px4 v = s.sample(0, { seed[0], seed[1] });
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                const float d = ci::kl::length(s.read(0, x, y) - v);
                // A difference of (0.3, 0.4, 0, 0) has length 0.5 and gives 0.5; distances of 1 or
                // more give 0.
                out.at(x, y) = ci::kl::splat4(1 - ci::kl::min(d, 1.0f));
            }
    })

/// The smallest rectangle holding both (a null destination gives the pixel).
cg::Rect similarityUnion(const cg::Rect& a, const cg::Rect& b)
{
    if (cg::rectIsNull(a))
        return b;
    // A destination (0, 0, 10, 10) and a pixel (20, 5, 1, 1) give (0, 0, 21, 10).
    const double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    const double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

constinit DGKernelSlot similaritySlotStorage;
DGKernelSlot& similaritySlot() { return similaritySlotStorage; }

void setupDGSimilarityFilter(fnd::ClassBuilder<DGSimilarityFilter>& b)
{
    b.member("inputImage", &DGSimilarityFilter::inputImage);
    b.member("seedX", &DGSimilarityFilter::seedX);
    b.member("seedY", &DGSimilarityFilter::seedY);
}

} // namespace

DGSimilarityFilter::DGSimilarityFilter()
{
    similaritySlot().fill([] { return DGCompileKernels(kSimilarityCode, "DGSimilarityFilter"); });
}

fnd::Ref<ci::Image> DGSimilarityFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    // Nearest sampling keeps the seed colour that of one pixel, which a 1x1 seed region can
    // supply.
    auto sampler = DGSampler(image,
        { .filter = ci::SamplerFilter::Nearest, .definition = ci::FilterShape::shapeWithRect(image->definition()) });
    const float x = float(DGNumber(seedX)), y = float(DGNumber(seedY));
    auto kernel = similaritySlot().kernel(0);
    if (!kernel)
        return nullptr;
    // Every pixel compares with the seed pixel, so the seed pixel is part of every region.
    const cg::Rect seedPixel = fnd::makeRect(std::floor(x), std::floor(y), 1, 1);
    // The selector captures the rectangle by value because it can run after this function's locals
    // are gone.
    ci::setROISelector(*kernel, [seedPixel](int, const cg::Rect& destination) {
        return similarityUnion(destination, seedPixel);
    });
    return DGApply(kernel, { fnd::Value(sampler), fnd::Value(ci::Vector::vectorWithXY(x, y)) },
        { .definition = sampler->definition() });
}

FND_DEFINE_CLASS(DGSimilarityFilter, setupDGSimilarityFilter)
DG_REGISTER_FILTER(DGSimilarityFilter, "DGSimilarity", "DGSimilarityFilter", "Similarity", nullptr)
