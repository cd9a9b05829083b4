// Bitmap contexts: shadows (the source's alpha captured, blurred by a
// Gaussian and composited offset before the drawing) and gradients (every
// pixel of the clip located on the gradient and composited as a span).

#include "cg/Context.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/LumaWeights.hpp"

#include <algorithm>
#include <cmath>

namespace cg {
namespace {

// One separable Gaussian pass over `rows` × `cols` values (stride `stride`
// between neighbours along the pass, `step` between lines).
void effectsGaussianPass(std::vector<float>& values, size_t lines, size_t length, size_t step, size_t stride,
    const std::vector<float>& kernel)
{
    const auto radius = long(kernel.size() / 2);
    std::vector<float> line(length);
    for (size_t l = 0; l < lines; ++l) {
        float* base = values.data() + l * step;
        for (size_t i = 0; i < length; ++i)
            line[i] = base[i * stride];
        for (long i = 0; i < long(length); ++i) {
            float sum = 0;
            const long from = std::max(0L, i - radius), to = std::min(long(length) - 1, i + radius);
            for (long j = from; j <= to; ++j)
                sum += line[size_t(j)] * kernel[size_t(j - i + radius)];
            base[size_t(i) * stride] = sum;
        }
    }
}

// Above this sigma a Gaussian pass is three box blurs, whose cost does not
// grow with the blur; below it the kernel is exact and short.
constexpr double kBoxBlurSigma = 8;

// One box blur of `width` over a line (zero beyond its ends): out[i] is the
// mean over [i - left, i - left + width). Bounds are taken in doubles and
// clamped to the line, so a box far wider than the line spreads the line's
// sum evenly and costs the line's length.
void effectsBoxPass(std::vector<double>& line, std::vector<double>& prefix, double width, double left)
{
    const size_t length = line.size();
    prefix[0] = 0;
    for (size_t i = 0; i < length; ++i)
        prefix[i + 1] = prefix[i] + line[i];
    const auto at = [&](double k) { return prefix[size_t(std::clamp(k, 0.0, double(length)))]; };
    for (size_t i = 0; i < length; ++i) {
        const double from = double(i) - left;
        line[i] = (at(from + width) - at(from)) / width;
    }
}

// The Gaussian of `sigma` as three successive boxes of width d (the usual
// d = floor(3 sqrt(2 pi) / 4 sigma + 0.5)): for an odd d all three centred;
// for an even d two of d set half a pixel to either side and one of d + 1.
// The line is padded with zeros by the boxes' reach, so what the first boxes
// spread past its ends still comes back in the later ones; the padding stops
// at 16 lines' length, past which the shadow is spread below a level's step.
void effectsBoxGaussianPass(std::vector<float>& values, size_t lines, size_t length, size_t step, size_t stride,
    double sigma)
{
    const double d = std::floor(sigma * 3 * std::sqrt(2 * std::acos(-1.0)) / 4 + 0.5);
    const bool odd = std::fmod(d, 2) == 1;
    const auto pad = size_t(std::min(1.5 * d + 2, 16.0 * double(length) + 64));
    std::vector<double> line(length + 2 * pad), prefix(line.size() + 1);
    for (size_t l = 0; l < lines; ++l) {
        float* base = values.data() + l * step;
        std::fill(line.begin(), line.end(), 0.0);
        for (size_t i = 0; i < length; ++i)
            line[pad + i] = base[i * stride];
        if (odd) {
            for (int pass = 0; pass < 3; ++pass)
                effectsBoxPass(line, prefix, d, (d - 1) / 2);
        } else {
            effectsBoxPass(line, prefix, d, d / 2);
            effectsBoxPass(line, prefix, d, d / 2 - 1);
            effectsBoxPass(line, prefix, d + 1, d / 2);
        }
        for (size_t i = 0; i < length; ++i)
            base[i * stride] = float(line[pad + i]);
    }
}

// The Gaussian of `sigma` over ±ceil(3 sigma), normalised over that whole
// reach but kept only as far as `maxHalfWidth`: a pass over lines of at most
// maxHalfWidth + 1 values reads no further, so a blur far wider than the
// image costs the image's size, not the blur's.
std::vector<float> effectsGaussianKernel(double sigma, size_t maxHalfWidth)
{
    const double radius = std::ceil(3 * sigma);
    const auto half = size_t(std::min(radius, double(maxHalfWidth)));
    std::vector<float> kernel(2 * half + 1);
    double total = 0;
    for (size_t i = 0; i < kernel.size(); ++i) {
        const double x = double(i) - double(half);
        kernel[i] = float(std::exp(-x * x / (2 * sigma * sigma)));
        total += kernel[i];
    }
    if (double(half) < radius) {
        // The two tails left out, from their integrals (the midpoint sum of a
        // Gaussian this wide equals its integral to far below a float's step).
        const double scale = sigma * std::sqrt(2.0);
        total += scale * std::sqrt(std::acos(-1.0))
            * (std::erfc((double(half) + 0.5) / scale) - std::erfc((radius + 0.5) / scale));
    }
    for (float& k : kernel)
        k = float(k / total);
    return kernel;
}

} // namespace

void Context::setShadowWithColor(Size offset, double blur, const Color* color)
{
    state_.shadow = Shadow {};
    if (!color || !std::isfinite(offset.width) || !std::isfinite(offset.height) || !std::isfinite(blur))
        return;
    state_.shadow.active = true;
    state_.shadow.offset = offset;
    state_.shadow.blur = std::max(0.0, blur);
    state_.shadow.colour = Paint { {}, false, fnd::Ref<Color>::retain(const_cast<Color*>(color)) };
}

void Context::setShadow(Size offset, double blur)
{
    auto space = ColorSpace::createWithName(kCGColorSpaceSRGB);
    const double black[] = { 0, 0, 0, 1.0 / 3 };
    auto colour = space ? Color::create(space, black) : nullptr;
    setShadowWithColor(offset, blur, colour.get());
}

void Context::withShadow(const std::function<void()>& draw)
{
    if (!state_.shadow.active || capture_) {
        draw();
        return;
    }
    std::vector<float> capture(width_ * height_, 0.f);
    const Rect clip = state_.clip;
    auto clipMask = std::move(state_.clipMask);
    state_.clip = fnd::makeRect(0, 0, double(width_), double(height_));
    state_.clipMask.reset();
    capture_ = &capture;
    draw();
    capture_ = nullptr;
    state_.clip = clip;
    state_.clipMask = std::move(clipMask);
    compositeShadow(capture);
    draw();
}

void Context::compositeShadow(std::vector<float>& capture)
{
    // The captured box, widened by the blur's reach.
    size_t bx0 = width_, bx1 = 0, by0 = height_, by1 = 0;
    for (size_t row = 0; row < height_; ++row)
        for (size_t x = 0; x < width_; ++x)
            if (capture[row * width_ + x] > 0) {
                bx0 = std::min(bx0, x), bx1 = std::max(bx1, x + 1);
                by0 = std::min(by0, row), by1 = std::max(by1, row + 1);
            }
    if (bx1 <= bx0)
        return;
    const double sigma = state_.shadow.blur / 2;
    if (sigma > 0) {
        const auto reach = size_t(std::min(std::ceil(3 * sigma), double(std::max(width_, height_)))) + 1;
        bx0 = bx0 > reach ? bx0 - reach : 0, by0 = by0 > reach ? by0 - reach : 0;
        bx1 = std::min(width_, bx1 + reach), by1 = std::min(height_, by1 + reach);
        const size_t w = bx1 - bx0, h = by1 - by0;
        std::vector<float> box(w * h);
        for (size_t r = 0; r < h; ++r)
            std::copy_n(&capture[(by0 + r) * width_ + bx0], w, &box[r * w]);
        if (sigma > kBoxBlurSigma) {
            effectsBoxGaussianPass(box, h, w, w, 1, sigma); // along rows
            effectsBoxGaussianPass(box, w, h, 1, w, sigma); // along columns
        } else {
            const auto kernel = effectsGaussianKernel(sigma, std::max(w, h) - 1);
            effectsGaussianPass(box, h, w, w, 1, kernel); // along rows
            effectsGaussianPass(box, w, h, 1, w, kernel); // along columns
        }
        for (size_t r = 0; r < h; ++r)
            std::copy_n(&box[r * w], w, &capture[(by0 + r) * width_ + bx0]);
    }
    // Memory offset: x as given, rows downward for a y-up offset.
    const double dx = state_.shadow.offset.width, dy = -state_.shadow.offset.height;
    const double H = double(height_);
    const Rect& c = state_.clip;
    const double sx0 = std::max({ 0.0, double(bx0) + std::floor(dx), c.origin.x });
    const double sx1 = std::min({ double(width_), double(bx1) + std::ceil(dx) + 1, c.origin.x + c.size.width });
    const double sy0 = std::max({ 0.0, double(by0) + std::floor(dy), H - (c.origin.y + c.size.height) });
    const double sy1 = std::min({ H, double(by1) + std::ceil(dy) + 1, H - c.origin.y });
    if (!(sx1 > sx0) || !(sy1 > sy0))
        return;
    const auto x0 = size_t(std::floor(sx0)), x1 = size_t(std::ceil(sx1));
    const auto y0 = size_t(std::floor(sy0)), y1 = size_t(std::ceil(sy1));
    const double fx = dx - std::floor(dx), fy = dy - std::floor(dy);
    const long ix = long(std::floor(dx)), iy = long(std::floor(dy));
    auto sample = [&](long x, long row) -> float {
        if (x < 0 || row < 0 || x >= long(width_) || row >= long(height_))
            return 0.f;
        return capture[size_t(row) * width_ + size_t(x)];
    };
    const WorkingPaint paint = workingPaint(state_.shadow.colour);
    compositeMask(x0, x1, y0, y1,
        [&](size_t row, size_t from, size_t count, float* coverage) {
            for (size_t i = 0; i < count; ++i) {
                // Bilinear between the four captured pixels the offset falls between.
                const long sx = long(from + i) - ix, sy = long(row) - iy;
                const double top = sample(sx, sy) * (1 - fx) + sample(sx - 1, sy) * fx;
                const double bottom = sample(sx, sy - 1) * (1 - fx) + sample(sx - 1, sy - 1) * fx;
                coverage[i] = float((top * (1 - fy) + bottom * fy) * paint.coverageScale);
            }
        },
        paint.colour, Blend::SourceOver);
}

void Context::paintGradient(const Gradient& gradient, const std::function<bool(Point, double&)>& locate, uint32_t options)
{
    const auto inverse = fnd::affineInverted(state_.ctm);
    const Rect& c = state_.clip;
    if (!inverse || rectIsEmpty(c) || gradient.count() == 0)
        return;
    const double H = double(height_);
    const auto x0 = size_t(std::max(0.0, std::floor(c.origin.x)));
    const auto x1 = size_t(std::min(double(width_), std::ceil(c.origin.x + c.size.width)));
    const auto y0 = size_t(std::max(0.0, std::floor(H - (c.origin.y + c.size.height))));
    const auto y1 = size_t(std::min(H, std::ceil(H - c.origin.y)));
    if (x1 <= x0 || y1 <= y0)
        return;
    const size_t n = x1 - x0;
    std::vector<float> span(n * 4), coverage(n);
    const bool before = (options & kCGGradientDrawsBeforeStartLocation) != 0;
    const bool after = (options & kCGGradientDrawsAfterEndLocation) != 0;
    for (size_t row = y0; row < y1; ++row) {
        for (size_t i = 0; i < n; ++i) {
            // Pixel centres, device y up, then user space.
            const Point device { double(x0 + i) + 0.5, H - double(row) - 0.5 };
            const Point user = fnd::affineTransformPoint(*inverse, device);
            double t = 0;
            bool inside = locate(user, t);
            if (inside && ((t < 0 && !before) || (t > 1 && !after)))
                inside = false;
            // Clip rectangle edges keep their fractional coverage.
            const double cov = inside ? std::clamp(std::min(device.x + 0.5, c.origin.x + c.size.width)
                                                       - std::max(device.x - 0.5, c.origin.x),
                                            0.0, 1.0)
                    * std::clamp(std::min(device.y + 0.5, c.origin.y + c.size.height) - std::max(device.y - 0.5, c.origin.y),
                        0.0, 1.0)
                                      : 0.0;
            coverage[i] = float(cov);
            const auto rgba = gradient.colourAt(t);
            const double a = rgba[3];
            float* out = &span[i * 4];
            switch (layout_.model) {
            case pixfmt::Model::RGB:
                out[0] = float(rgba[0] * a), out[1] = float(rgba[1] * a), out[2] = float(rgba[2] * a);
                break;
            case pixfmt::Model::Gray: {
                const double y = cg::luma709<double>(rgba[0], rgba[1], rgba[2]);
                out[0] = out[1] = out[2] = float(y * a);
                break;
            }
            case pixfmt::Model::CMYK: {
                // Plain subtractive form; CMYK has no alpha, which scales the coverage.
                const double k = 1 - std::max({ rgba[0], rgba[1], rgba[2] });
                const double d = k < 1 ? 1 - k : 1;
                out[0] = float((1 - rgba[0] - k) / d), out[1] = float((1 - rgba[1] - k) / d);
                out[2] = float((1 - rgba[2] - k) / d), out[3] = float(k);
                coverage[i] *= float(a);
                continue;
            }
            }
            out[3] = float(a);
        }
        compositeSpan(row, x0, n, span.data(), coverage.data(), Blend::SourceOver);
    }
}

void Context::drawLinearGradient(const Gradient& gradient, Point start, Point end, uint32_t options)
{
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double length2 = dx * dx + dy * dy;
    if (!(length2 > 0) || !std::isfinite(length2))
        return;
    paintGradient(gradient,
        [&](Point p, double& t) {
            t = ((p.x - start.x) * dx + (p.y - start.y) * dy) / length2;
            return true;
        },
        options);
}

void Context::drawRadialGradient(const Gradient& gradient, Point startCenter, double startRadius, Point endCenter,
    double endRadius, uint32_t options)
{
    if (!std::isfinite(startRadius) || !std::isfinite(endRadius) || startRadius < 0 || endRadius < 0)
        return;
    const double cdx = endCenter.x - startCenter.x, cdy = endCenter.y - startCenter.y;
    const double dr = endRadius - startRadius;
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    const bool before = (options & kCGGradientDrawsBeforeStartLocation) != 0;
    const bool after = (options & kCGGradientDrawsAfterEndLocation) != 0;
    auto allowed = [&](double t) {
        return startRadius + t * dr >= 0 && (t >= 0 || before) && (t <= 1 || after);
    };
    paintGradient(gradient,
        [&](Point p, double& t) {
            // |p - c(t)| = r(t): a t² - 2 b t + c = 0, the larger allowed root.
            const double px = p.x - startCenter.x, py = p.y - startCenter.y;
            const double b = px * cdx + py * cdy + startRadius * dr;
            const double c = px * px + py * py - startRadius * startRadius;
            if (std::fabs(a) < 1e-12) {
                if (b == 0)
                    return false;
                t = c / (2 * b);
                return allowed(t);
            }
            const double disc = b * b - a * c;
            if (disc < 0)
                return false;
            const double root = std::sqrt(disc);
            const double t1 = (b + root) / a, t2 = (b - root) / a;
            const double hi = std::max(t1, t2), lo = std::min(t1, t2);
            if (allowed(hi)) {
                t = hi;
                return true;
            }
            t = lo;
            return allowed(lo);
        },
        options);
}

} // namespace cg
