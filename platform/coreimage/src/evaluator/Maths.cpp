// Weights shared by the evaluator and its tests: Gaussian taps, extended box
// passes, Lanczos-3 taps, crop spans.

#include "platform/coreimage/src/evaluator/Node.hpp"

#include <cmath>

namespace ci::detail {

void cropSpan(double lo, double hi, int64_t& c0, int64_t& c1) noexcept
{
    // Pixel c is inside when lo <= c + 0.5 < hi.
    c0 = int64_t(std::ceil(std::max(lo, -1e15) - 0.5));
    c1 = int64_t(std::ceil(std::min(hi, 1e15) - 0.5));
    if (c1 < c0)
        c1 = c0;
}

BlurPlan planBlur(double sigma)
{
    BlurPlan plan;
    if (sigma <= 3) {
        plan.exact = true;
        plan.radius = int(std::ceil(3 * sigma));
        std::vector<double> w(size_t(2 * plan.radius + 1));
        double sum = 0;
        for (int k = -plan.radius; k <= plan.radius; ++k)
            sum += w[size_t(k + plan.radius)] = std::exp(-double(k) * k / (2 * sigma * sigma));
        for (double v : w)
            plan.taps.push_back(float(v / sum));
        return plan;
    }
    // Extended box of variance sigma² / 3: inner radius r, outer taps weighted alpha.
    plan.exact = false;
    double v = sigma * sigma / 3;
    int r = int(std::floor(0.5 * (std::sqrt(12 * v + 1) - 1)));
    while ((r + 1) * (r + 2) / 3.0 <= v)
        ++r;
    while (r > 0 && r * (r + 1) / 3.0 > v)
        --r;
    double alpha = (2 * r + 1) * (v - r * (r + 1) / 3.0) / (2 * ((r + 1.0) * (r + 1.0) - v));
    double w = 2 * r + 1 + 2 * alpha;
    plan.radius = r;
    plan.inner = float(1 / w);
    plan.edge = float(alpha / w);
    return plan;
}

double lanczos3(double t) noexcept
{
    t = std::fabs(t);
    if (t < 1e-12)
        return 1;
    if (t >= 3)
        return 0;
    double p = M_PI * t;
    return 3 * std::sin(p) * std::sin(p / 3) / (p * p);
}

int64_t lanczosPreShrink(double scale) noexcept
{
    constexpr int64_t kMaxPreShrink = 64;
    int64_t k = 1;
    // A box shrink by k lets through, folded into the output's band, what
    // lies near its own zero 1/k; the Lanczos after it cuts that the better
    // the more of the reduction it keeps. The box takes k only while the
    // Lanczos keeps a reduction of at least 2k: exact Lanczos down to 1/8,
    // a box of 2 down to 1/32, and so on.
    while (k < kMaxPreShrink && scale * double(2 * k) * double(2 * k) * 2 <= 1)
        k *= 2;
    return k;
}

void lanczosTaps(int64_t x, double scale, LanczosTaps& out)
{
    // Output pixel centre x + 0.5 comes from source position c; reductions widen the filter.
    double c = (double(x) + 0.5) / scale;
    double stretch = scale < 1 ? 1 / scale : 1;
    double support = 3 * stretch;
    int64_t first = int64_t(std::floor(c - support + 0.5));
    int64_t last = int64_t(std::ceil(c + support - 0.5));
    out.first = first;
    out.weights.clear();
    double sum = 0;
    std::vector<double> w;
    w.reserve(size_t(last - first + 1));
    for (int64_t i = first; i <= last; ++i) {
        double v = lanczos3((double(i) + 0.5 - c) / stretch);
        w.push_back(v);
        sum += v;
    }
    for (double v : w)
        out.weights.push_back(float(sum != 0 ? v / sum : 0));
}

} // namespace ci::detail
