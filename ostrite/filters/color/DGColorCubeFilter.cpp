// The colour cube filter: its inputs, kernel, regions of interest and
// registration.

#include "ostrite/filters/color/DGColorCubeFilter.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

#include <cmath>
#include <utility>

namespace {

// Looks each colour up in a table image by saturation, lightness and hue, and adds back whatever
// clamping to 0 to 1 took off. The constructor fills a shared kernel slot; outputImage takes the
// kernel from it, makes a sampler for the image and one for the table, and passes the table's edge
// lengths as the third argument. For each pixel the kernel blends two table samples that lie one
// lightness slot apart.
constexpr const char* kColorCubeCode = "kernel vec4 colorCube(sampler src, sampler cube, vec3 edge)";
const cg::Rect kColorCubeRect = fnd::makeRect(0, 0, 25, 97);

using ci::px4;
namespace kl = ci::kl;

/// c^p keeping the sign, so colours of a cube with negative entries stay finite.
float cubeSignedPow(float c, float p) { return c < 0 ? -std::pow(-c, p) : std::pow(c, p); }

CI_TILE_KERNEL("DGColorCubeFilter", "colorCube", (Sampler, Sampler, Vec3),
    [](const ci::TileOutput& out, const ci::TileSamplers& smp, const ci::KernelArguments& a) {
        const px4 edge = a.vector(2);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                const px4 s0 = smp.read(0, x, y);
                px4 s = kl::clamp(s0, 0.0f, 1.0f);
                // The excess skips the table: 1.25 is looked up as 1 and gets its 0.25 back at the
                // end.
                const px4 sdiff = s0 - s;
                // The exponent is about 1/1.8, so the table is indexed by encoded values; the
                // power of 1.8 after the lookup undoes it.
                float r = std::pow(s[0], 0.55555f), g = std::pow(s[1], 0.55555f), b = std::pow(s[2], 0.55555f);
                const bool gb = g < b;
                // Three conditional swaps leave the largest component in r and the smallest in b.
                // The flags remember which swaps happened, since the hue depends on the original
                // order.
                if (gb)
                    std::swap(g, b);
                const bool rb = r < b;
                if (rb)
                    std::swap(r, b);
                const bool rg = r < g;
                if (rg)
                    std::swap(r, g);
                float hue = r == b ? 0 : (g - b) / (r - b);
                // When r and b differ, their sum lies strictly between 0 and 2, so neither divisor
                // can be 0; greys take the other branch.
                const float sat = r == b ? 0 : (r - b) / kl::min(2 - (r + b), r + b);
                const float lum = (r + b) * 0.5f;
                // The swaps are undone in reverse order, each mirroring the hue. Pure green swaps
                // only r and g and gives 2, or 1/3 after the division; pure blue gives 2, then 6 -
                // 2 = 4, or 2/3.
                if (rg)
                    hue = 2 - hue;
                if (rb)
                    hue = 4 - hue;
                if (gb)
                    hue = 6 - hue;
                hue = hue / 6;
                // With an edge of 5 the slot stays within 0.01 to 3.99, so the lightness slot is
                // at most 3 and the block after it still exists.
                const float sl[3] = { kl::clamp(sat * (edge[0] - 1), 0.01f, edge[0] - 1.01f),
                    kl::clamp(lum * (edge[1] - 1), 0.01f, edge[1] - 1.01f),
                    kl::clamp(hue * (edge[2] - 1), 0.01f, edge[2] - 1.01f) };
                const float lumSlot = std::floor(sl[1]), lumFraction = sl[1] - lumSlot;
                // The 0.5 aims at texel centres. Saturation 0.5 and lightness 0.4 give slots 2 and
                // 1.6, so the reads fall at x = 7.5 and 12.5 and blend with fraction 0.6.
                const cg::Point p0 { sl[0] + 0.5f + edge[1] * lumSlot, sl[2] + 0.5f };
                const cg::Point p1 { p0.x + edge[1], p0.y };
                const px4 c0 = smp.sample(1, p0), c1 = smp.sample(1, p1);
                px4 d = c0 + (c1 - c0) * lumFraction;
                for (int c = 0; c < 3; ++c)
                    d[c] = cubeSignedPow(d[c], 1.8f);
                d = d + sdiff;
                d[3] = 1;
                out.at(x, y) = d;
            }
    },
    ci::CI_PRESERVES_OPACITY)

constinit DGKernelSlot colorCubeSlotStorage;
DGKernelSlot& colorCubeSlot() { return colorCubeSlotStorage; }

void setupDGColorCubeFilter(fnd::ClassBuilder<DGColorCubeFilter>& b)
{
    b.member("inputImage", &DGColorCubeFilter::_inputImage);
    b.member("inputCube", &DGColorCubeFilter::_inputCube);
}

} // namespace

DGColorCubeFilter::DGColorCubeFilter()
{
    colorCubeSlot().fill([] { return DGCompileKernels(kColorCubeCode, "DGColorCubeFilter"); });
}

fnd::Ref<ci::Image> DGColorCubeFilter::outputImage() const
{
    auto image = DGImageValue(_inputImage);
    auto cube = DGImageValue(_inputCube);
    auto kernel = colorCubeSlot().kernel(0);
    if (!image || !cube || !kernel)
        return nullptr;
    auto imageSampler = DGSampler(image,
        { .filter = ci::SamplerFilter::Nearest, .definition = ci::FilterShape::shapeWithRect(image->definition()) });
    auto cubeSampler = DGSampler(cube, { .definition = ci::FilterShape::shapeWithRect(cube->definition()) });
    // A pixel's colour, not its position, decides which entry it reads, so the region needed of
    // the table is the whole of it.
    DGSetTableRegionOfInterest(*kernel, kColorCubeRect);
    return DGApply(kernel,
        { fnd::Value(imageSampler), fnd::Value(cubeSampler), fnd::Value(ci::Vector::vectorWithXYZ(5, 5, 97)) },
        { .definition = imageSampler->definition() });
}

FND_DEFINE_CLASS(DGColorCubeFilter, setupDGColorCubeFilter)
DG_REGISTER_FILTER(DGColorCubeFilter, kDGFilter_ColorCube, "DGColorCubeFilter", "Color Cube", DGStandardCategories())
