// The noise reduction filter: its plan of offsets and weights by radius, the
// convolution it hands them to, its attributes and registration.

#include "ostrite/filters/detail/DGBilateralFilter.hpp"

#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/detail/DGBilateralConvolution.hpp"
#include "ostrite/filters/detail/DGBilateralPatterns.hpp"

#include <cmath>
#include <new>

namespace {

// Turns a radius into a plan, then runs that plan as a bilateral convolution. outputImage() reads
// the inputs and asks DGBilateralFilterPlan() which case applies: hand back the input, give nil,
// use a fixed pattern, or use a computed table. For the last two it picks the matching convolution
// filter, passes it points and weights as parallel arrays together with the edge detail, and
// returns that filter's output. Setup publishes the four inputs by name, and the attributes
// describe radius and edge detail.
void setupDGBilateralFilter(fnd::ClassBuilder<DGBilateralFilter>& b)
{
    using F = DGBilateralFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputEdgeDetail", &F::inputEdgeDetail);
    b.member("inputVersion", &F::inputVersion);
}

DGBilateralPlan bilateralPatternPlan(size_t vectors, float r)
{
    DGBilateralPlan plan;
    plan.kind = DGBilateralPlan::Kind::Pattern;
    plan.patternVectors = vectors;
    const auto& pattern = DGBilateralPatternVectors();
    for (size_t k = 0; k < vectors; ++k) {
        const float distance = std::hypot(float(pattern[k][0]), float(pattern[k][1]));
        // Distance is measured against 2r. With r = 1, vector (1, 0) gives t = 0.5 and weight 0.5,
        // and (1, 1) gives t = 0.707 and weight about 0.207. The weights are not normalised here,
        // since the pattern kernels divide by their running total.
        plan.weights.push_back(DGBilateralFalloff(distance / (2 * r)));
    }
    // Vectors 3 and 4, (2, 1) and (1, 2), both lie √5 from the centre, and the five-vector kernel
    // is passed a single weight for the two.
    if (vectors == 5)
        plan.weights[4] = plan.weights[3];
    return plan;
}

DGBilateralPlan bilateralTablePlan(float r, int N)
{
    DGBilateralPlan plan;
    const float d = 2 * r;
    // N is 2r rounded up, so offsets run from 1 − N to N − 1. For r = 5, N is 10 and the table is
    // 19 by 19; an offset of ±10 would already have weight 0.
    const int side = 2 * N - 1;
    std::vector<float> table;
    try {
        table.resize(size_t(side) * size_t(side));
    } catch (const std::bad_alloc&) {
        fnd::log("unable to allocate convolution table in bilateral filter");
        plan.kind = DGBilateralPlan::Kind::Nil;
        return plan;
    }
    float sum = 0;
    for (int j = 1 - N; j <= N - 1; ++j)
        for (int i = 1 - N; i <= N - 1; ++i) {
            const float rho = std::sqrt((float(i) / d) * (float(i) / d) + (float(j) / d) * (float(j) / d));
            float& cell = table[size_t(j + N - 1) * size_t(side) + size_t(i + N - 1)];
            // For r = 5, offset (3, 4) has rho 0.5 and weight 0.5 before scaling.
            cell = rho >= 1 ? 0.0f : DGBilateralFalloff(rho);
            sum += cell;
        }
    size_t count = 0;
    // The centre cell adds 1, so the sum is at least 1 and the division stays finite.
    const float scale = 1 / sum;
    for (float& cell : table)
        if (cell != 0) {
            cell *= scale;
            ++count;
        }
    if (count == 0)
        return plan; // the input
    plan.kind = DGBilateralPlan::Kind::Table;
    plan.points.reserve(count);
    plan.weights.reserve(count);
    // Walks the cells in the same order as above and drops the zero ones, so points[k] and
    // weights[k] describe the same offset.
    for (int j = 1 - N; j <= N - 1; ++j)
        for (int i = 1 - N; i <= N - 1; ++i) {
            const float cell = table[size_t(j + N - 1) * size_t(side) + size_t(i + N - 1)];
            if (cell != 0) {
                plan.points.push_back({ double(i), double(j) });
                plan.weights.push_back(cell);
            }
        }
    return plan;
}

fnd::Value bilateralNumberArray(const std::vector<float>& weights)
{
    std::vector<fnd::Value> values;
    values.reserve(weights.size());
    for (float w : weights)
        values.emplace_back(w);
    return fnd::Value(fnd::Array::create(std::move(values)));
}

} // namespace

float DGBilateralFalloff(float t)
{
    if (t > 1)
        return 0;
    return 1 - (3 - 2 * t) * t * t;
}

DGBilateralPlan DGBilateralFilterPlan(float r)
{
    DGBilateralPlan plan;
    // NaN has to stop here: it fails every comparison below and would reach the conversion to int.
    if (r == 0 || !std::isfinite(r))
        return plan;
    const float d = 2 * r;
    // A radius of 50 gives exactly 100 and passes; 50.1 rounds up to 101 and gives nil.
    if (std::ceil(d) > 100) {
        fnd::log("ridiculously large radius for bilateral filter");
        plan.kind = DGBilateralPlan::Kind::Nil;
        return plan;
    }
    // Negative radii also end here and return the input.
    if (r <= 0.5f)
        return plan;
    if (r <= 1.05f)
        return bilateralPatternPlan(2, r);
    if (r <= 1.5f)
        return bilateralPatternPlan(5, r);
    // Compared in double: the float nearest 2.1 is slightly below it, so a radius of 2.1 still
    // takes the pattern.
    if (double(r) <= 2.1)
        return bilateralPatternPlan(11, r);
    return bilateralTablePlan(r, int(std::ceil(d)));
}

fnd::Ref<ci::Image> DGBilateralFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    const DGBilateralPlan plan = DGBilateralFilterPlan(float(DGNumber(inputRadius)));
    (void)DGInteger(inputVersion); // read, without effect
    switch (plan.kind) {
    case DGBilateralPlan::Kind::Input:
        return image;
    case DGBilateralPlan::Kind::Nil:
        return nullptr;
    case DGBilateralPlan::Kind::Pattern:
    case DGBilateralPlan::Kind::Table:
        break;
    }
    fnd::Ref<DGFilter> convolution;
    std::vector<fnd::Value> points;
    if (plan.kind == DGBilateralPlan::Kind::Pattern) {
        convolution = fnd::make<DGBWBilateralConvolution>();
        const auto& pattern = DGBilateralPatternVectors();
        for (size_t k = 0; k < plan.patternVectors; ++k) {
            // One four-component vector holds two offsets, whereas the table branch sends one
            // offset per point.
            const double v[4] = { double(pattern[k][0]), double(pattern[k][1]), double(pattern[k][2]),
                double(pattern[k][3]) };
            points.emplace_back(ci::Vector::create(v, 4));
        }
    } else {
        convolution = fnd::make<DGBilateralConvolution>();
        points.reserve(plan.points.size());
        for (const auto& p : plan.points)
            points.emplace_back(ci::Vector::vectorWithXY(p.x, p.y));
    }
    convolution->setValue(fnd::Value(image), "inputImage");
    convolution->setValue(fnd::Value(fnd::Array::create(std::move(points))), "inputPoints");
    convolution->setValue(bilateralNumberArray(plan.weights), "inputWeights");
    convolution->setValue(inputEdgeDetail, "inputEdgeDetail");
    auto out = convolution->outputImage();
    // Must follow outputImage(), which needs the image.
    convolution->setValue(fnd::Value(), "inputImage");
    return out;
}

fnd::Ref<fnd::Dictionary> DGBilateralFilter::customAttributes() const
{
    // The default radius of 5 takes the table path, and the slider's top of 50 is the largest
    // radius the plan accepts.
    return DGAttributeDictionary({
        { "inputRadius",
            fnd::Value(DGInputAttributes({ .type = ci::kCIAttributeTypeDistance,
                .def = 5,
                .min = 0.1,
                .sliderMin = 0.1,
                .sliderMax = 50 })) },
        { "inputEdgeDetail",
            fnd::Value(DGInputAttributes({ .def = 1.5, .min = 0, .sliderMin = 0, .sliderMax = 3 })) },
    });
}

FND_DEFINE_CLASS(DGBilateralFilter, setupDGBilateralFilter)
DG_REGISTER_FILTER(DGBilateralFilter, kDGFilter_Bilateral, "DGBilateralFilter", "Bilateral Filter",
    DGStandardCategories())
