// Reference evaluator: each pixel by its definition.

#include "platform/coreimage/tests/ReferenceEvaluator.hpp"

#include "cg/ColorTransform.hpp"
#include "platform/coreimage/src/evaluator/Node.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"

#include <cmath>
#include <cstring>

namespace citest {

using ci::detail::Node;
using ci::detail::NodeKind;

namespace {

// Tells whether pixel (x, y) belongs to an extent once its edges are rounded outward, so a partly
// covered pixel counts as inside. An extent from 0.5 to 2.5 takes in pixels 0, 1 and 2.
bool refInside(const cg::Rect& e, int64_t x, int64_t y)
{
    if (cg::rectIsEmpty(e))
        return false;
    if (ci::rectIsInfinite(e))
        return true;
    return double(x) >= std::floor(e.origin.x) && double(x) < std::ceil(e.origin.x + e.size.width)
        && double(y) >= std::floor(e.origin.y) && double(y) < std::ceil(e.origin.y + e.size.height);
}

} // namespace

// Entry point of the recursion: compute() comes back here for the pixels of the inputs, so each
// extent test and memo entry applies at every level of the graph. Pixels outside the extent are
// transparent black. Entries are keyed by the image's address, so an image must stay alive and
// unchanged while this evaluator is in use.
std::array<double, 4> ReferenceEvaluator::pixel(const ci::Image& image, int64_t x, int64_t y)
{
    Key k { &image, 0, x, y };
    if (auto it = memo_.find(k); it != memo_.end())
        return it->second;
    Px v = refInside(image.extent(), x, y) ? compute(image, x, y) : Px {};
    // Stored by a fresh lookup because compute() may have added entries meanwhile, and a rehash
    // would invalidate the iterator from the search above.
    memo_[k] = v;
    return v;
}

std::vector<float> ReferenceEvaluator::render(const ci::Image& image, int64_t x0, int64_t y0, int64_t w, int64_t h)
{
    std::vector<float> out(size_t(w * h * 4));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            Px p = pixel(image, x0 + x, y0 + y);
            for (int c = 0; c < 4; ++c)
                out[size_t((y * w + x) * 4 + c)] = float(p[size_t(c)]);
        }
    return out;
}

// A null space on either side means the values pass through untouched. A real conversion goes
// through float, so double precision is lost at this point.
ReferenceEvaluator::Px ReferenceEvaluator::converted(const Px& p, const cg::ColorSpace* from, const cg::ColorSpace* to)
{
    if (!from || !to || from->isEqual(*to))
        return p;
    auto t = cg::ColorTransform::create(*from, *to, cg::kCGRenderingIntentDefault, false);
    float in[4] = { float(p[0]), float(p[1]), float(p[2]), float(p[3]) }, out[4];
    t->convert(in, out, 1);
    return { out[0], out[1], out[2], out[3] };
}

ReferenceEvaluator::Px ReferenceEvaluator::sourcePixel(const ci::Image& image, int64_t x, int64_t y)
{
    const Node& n = image.node();
    if (x < 0 || y < 0 || x >= int64_t(n.width) || y >= int64_t(n.height))
        return {};
    // Image y grows upward while the stored rows start at the top: with a height of 4, y = 0 reads
    // row 3 and y = 3 reads row 0.
    size_t row = n.height - 1 - size_t(y);
    size_t bpp = n.layout.bytesPerPixel();
    const uint8_t* base = nullptr;
    size_t rowBytes = n.rowBytes;
    if (n.kind == NodeKind::Bitmap) {
        base = n.data->bytes();
    } else if (n.kind == NodeKind::CGImage) {
        // The copy is made on the first pixel read and kept per node; an empty vector marks a node
        // not loaded yet.
        auto& bytes = sources_[&n];
        if (bytes.empty()) {
            auto d = n.cgImage->dataProvider()->copyData();
            bytes.assign(d->bytes(), d->bytes() + d->length());
        }
        base = bytes.data();
    } else {
        // The whole provider image, asked for once, one request per row.
        auto& bytes = sources_[&n];
        // The provider's buffer is packed to this stride, which replaces the node's own for both
        // the filling and the read below.
        rowBytes = *n.layout.bytesPerRow(n.width);
        if (bytes.empty()) {
            bytes.assign(rowBytes * n.height, 0);
            for (size_t r = 0; r < n.height; ++r)
                n.providerCallbacks->provideImageData(bytes.data() + r * rowBytes, rowBytes, 0, r, n.width, 1, n.userInfo);
        }
        base = bytes.data();
    }
    float px[4];
    pixfmt::RowConverter::forLayout(n.layout)->read(base + row * rowBytes + size_t(x) * bpp, px, 1);
    return { px[0], px[1], px[2], px[3] };
}

// Value a kernel sees through one of its samplers: the input's working pixel, moved to the edge if
// the sampler clamps, then converted to the space the kernel expects.
ReferenceEvaluator::Px ReferenceEvaluator::samplerValue(const ci::Image& kernelImage, size_t sampler, int64_t x, int64_t y)
{
    const Node& n = kernelImage.node();
    const auto& s = n.samplers[sampler];
    const ci::Image& in = *n.inputs[s.input];
    cg::Rect e = in.extent();
    // Empty and infinite extents have no usable edge pixels. For an extent from 0.5 to 2.5 the
    // coordinate is held to 0..2, the same pixels refInside accepts.
    if (s.wrap == ci::SamplerWrap::Clamp && !cg::rectIsEmpty(e) && !ci::rectIsInfinite(e)) {
        x = std::clamp<int64_t>(x, int64_t(std::floor(e.origin.x)), int64_t(std::ceil(e.origin.x + e.size.width)) - 1);
        y = std::clamp<int64_t>(y, int64_t(std::floor(e.origin.y)), int64_t(std::ceil(e.origin.y + e.size.height)) - 1);
    }
    bool match = !n.options.noColorMatching;
    // The sampler's own space wins, even when colour matching is off; then comes the kernel's
    // space if matching is on. With neither, the value stays in the working space.
    const cg::ColorSpace* to = s.space ? s.space.get() : match ? n.options.colorSpace.get() : nullptr;
    return converted(pixel(in, x, y), working_.get(), to);
}

// Value after pass p, found by asking pass p - 1 for each pixel under the weights until pass 1
// reads the input. Intermediate passes are not cut to the image's extent. They share the memo with
// pixel(), whose entries use pass 0, so p must start at 1.
ReferenceEvaluator::Px ReferenceEvaluator::pass(const ci::Image& image, int p, int64_t x, int64_t y)
{
    // Separable passes of blurs (1-3 horizontal, 4-6 vertical) and Lanczos (1 horizontal).
    Key k { &image, p, x, y };
    if (auto it = memo_.find(k); it != memo_.end())
        return it->second;
    const Node& n = image.node();
    Px v {};
    auto prev = [&](int64_t px, int64_t py) { return p == 1 ? pixel(*n.inputs[0], px, py) : pass(image, p - 1, px, py); };
    // Pass 2 is the vertical one for Lanczos and for an exact blur, which have two passes, but the
    // second horizontal one for a box blur, which has six.
    bool vertical = n.kind == NodeKind::Lanczos ? p == 2 : (p > 3 || (p == 2 && ci::detail::planBlur(n.sigma).exact));
    if (n.kind == NodeKind::Lanczos) {
        ci::detail::LanczosTaps t;
        // The taps depend on the output coordinate along the pass's axis; weight i belongs to
        // input pixel first + i.
        ci::detail::lanczosTaps(vertical ? y : x, vertical ? n.scaleY : n.scaleX, t);
        for (size_t i = 0; i < t.weights.size(); ++i) {
            Px q = vertical ? prev(x, t.first + int64_t(i)) : prev(t.first + int64_t(i), y);
            for (int c = 0; c < 4; ++c)
                v[size_t(c)] += double(t.weights[i]) * q[size_t(c)];
        }
    } else {
        auto b = ci::detail::planBlur(n.sigma);
        int64_t r = b.radius;
        auto at = [&](int64_t k2) { return vertical ? prev(x, y + k2) : prev(x + k2, y); };
        if (b.exact) {
            // The table holds 2r + 1 taps with the centre at index r: for r = 2, offset -2 reads
            // taps[0] and offset 2 reads taps[4].
            for (int64_t k2 = -r; k2 <= r; ++k2) {
                Px q = at(k2);
                for (int c = 0; c < 4; ++c)
                    v[size_t(c)] += double(b.taps[size_t(k2 + r)]) * q[size_t(c)];
            }
        } else {
            // The box reaches one pixel past the radius on each side, and those two outermost
            // pixels take the edge weight. For r = 3 it reads offsets -4 to 4, with the inner
            // weight on -3 to 3.
            for (int64_t k2 = -r - 1; k2 <= r + 1; ++k2) {
                Px q = at(k2);
                double w = (k2 == -r - 1 || k2 == r + 1) ? double(b.edge) : double(b.inner);
                for (int c = 0; c < 4; ++c)
                    v[size_t(c)] += w * q[size_t(c)];
            }
        }
    }
    memo_[k] = v;
    return v;
}

// Defines a pixel by its node's kind, with the result in the working space. Called from pixel(),
// which has already checked the extent and caches what is returned.
ReferenceEvaluator::Px ReferenceEvaluator::compute(const ci::Image& image, int64_t x, int64_t y)
{
    const Node& n = image.node();
    switch (n.kind) {
    case NodeKind::Provider:
    case NodeKind::Bitmap:
    case NodeKind::CGImage:
        return converted(sourcePixel(image, x, y), n.space.get(), working_.get());
    case NodeKind::Texture: // read back by plans only
        return {};
    case NodeKind::Constant:
        return converted({ n.color[0], n.color[1], n.color[2], n.color[3] }, n.space.get(), working_.get());
    case NodeKind::Transform: {
        auto inv = *fnd::affineInverted(n.transform);
        // Pixel centres are mapped, hence the half added here and taken off below. With a scale of
        // 2, x = 3 maps from 3.5 to 1.75, so u = 1.25: three quarters of pixel 1 and a quarter of
        // pixel 2. Floor keeps the fraction positive for negative positions too: -0.25 gives pixel
        // -1 and 0.75.
        fnd::Point s = fnd::affineTransformPoint(inv, { double(x) + 0.5, double(y) + 0.5 });
        double u = s.x - 0.5, v = s.y - 0.5, fu = std::floor(u), fv = std::floor(v);
        int64_t i0 = int64_t(fu), j0 = int64_t(fv);
        double fx = u - fu, fy = v - fv;
        // Neighbours beyond the input's extent come back transparent, which fades the border of an
        // unclamped picture.
        Px a = pixel(*n.inputs[0], i0, j0), b = pixel(*n.inputs[0], i0 + 1, j0);
        Px c = pixel(*n.inputs[0], i0, j0 + 1), d = pixel(*n.inputs[0], i0 + 1, j0 + 1);
        Px r;
        for (size_t k = 0; k < 4; ++k)
            r[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
        return r;
    }
    case NodeKind::Crop: {
        if (ci::rectIsInfinite(n.rect))
            return pixel(*n.inputs[0], x, y);
        // A crop decides by the pixel's centre against the unrounded rectangle, which is stricter
        // than refInside: a left edge at 0.6 leaves out pixel 0, whose centre is 0.5.
        double cx = double(x) + 0.5, cy = double(y) + 0.5;
        const auto& r = n.rect;
        if (cx < r.origin.x || cx >= r.origin.x + r.size.width || cy < r.origin.y || cy >= r.origin.y + r.size.height)
            return {};
        return pixel(*n.inputs[0], x, y);
    }
    case NodeKind::Clamp: {
        cg::Rect e = n.inputs[0]->extent();
        if (ci::rectIsInfinite(e))
            return pixel(*n.inputs[0], x, y);
        int64_t x0 = int64_t(std::floor(e.origin.x)), x1 = int64_t(std::ceil(e.origin.x + e.size.width));
        int64_t y0 = int64_t(std::floor(e.origin.y)), y1 = int64_t(std::ceil(e.origin.y + e.size.height));
        return pixel(*n.inputs[0], std::clamp(x, x0, x1 - 1), std::clamp(y, y0, y1 - 1));
    }
    case NodeKind::Lanczos:
        return pass(image, 2, x, y);
    case NodeKind::Blur:
        // Asks for the last pass; the earlier ones follow by recursion.
        return pass(image, ci::detail::planBlur(n.sigma).exact ? 2 : 6, x, y);
    case NodeKind::ToWorking:
        return converted(pixel(*n.inputs[0], x, y), n.space.get(), working_.get());
    case NodeKind::FromWorking:
        return converted(pixel(*n.inputs[0], x, y), working_.get(), n.space.get());
    case NodeKind::Kernel: {
        bool match = !n.options.noColorMatching;
        // Null when matching is off, which makes the final conversion do nothing.
        const cg::ColorSpace* kspace = match ? n.options.colorSpace.get() : nullptr;
        std::vector<std::array<float, 4>> values;
        for (const auto& a : n.args)
            values.push_back(a.values);
        ci::KernelArguments args(values, n.options.userInfo);
        float out[4] = {};
        if (n.kernel->isPointWise()) {
            std::vector<std::array<float, 4>> samples(n.samplers.size());
            std::vector<const float*> ptrs;
            for (size_t i = 0; i < n.samplers.size(); ++i) {
                Px s = samplerValue(image, i, x, y);
                samples[i] = { float(s[0]), float(s[1]), float(s[2]), float(s[3]) };
            }
            // Pointers are taken once all samples are in place; the vector must not grow after
            // this.
            for (auto& s : samples)
                ptrs.push_back(s.data());
            n.kernel->pointBody()(ci::PointSpan { out, ptrs.data(), 1, x, y }, args);
            // The first sampler's alpha replaces whatever the kernel wrote.
            if (n.kernel->flags().preservesOpacity && !samples.empty())
                out[3] = samples[0][3];
        } else {
            // One output pixel over planes filled with exactly what its ROI asks for.
            cg::Rect dest = fnd::makeRect(double(x), double(y), 1, 1);
            // The sampler planes point into nodes and the nodes into planes, so all three are
            // sized up front and must not be resized before the kernel has run.
            std::vector<ci::detail::PlanNode> nodes(n.samplers.size());
            std::vector<std::vector<float>> planes(n.samplers.size());
            std::vector<ci::detail::SamplerPlane> sp(n.samplers.size());
            for (size_t i = 0; i < n.samplers.size(); ++i) {
                // Without an ROI callback the kernel gets just the pixel at its own position.
                cg::Rect roi = n.roi ? n.roi(int(i), dest, n.options.userInfo) : dest;
                ci::detail::Box b = ci::detail::boxOfRect(ci::rectIntegral(roi));
                nodes[i].need = b;
                planes[i].resize(size_t(b.width() * b.height() * 4));
                for (int64_t yy = b.y0; yy < b.y1; ++yy)
                    for (int64_t xx = b.x0; xx < b.x1; ++xx) {
                        Px s = samplerValue(image, i, xx, yy);
                        // Rows go by increasing y without padding: in a box 3 wide, the pixel one
                        // right and one up from the corner starts at float (1 * 3 + 1) * 4 = 16.
                        for (int c = 0; c < 4; ++c)
                            planes[i][size_t(((yy - b.y0) * b.width() + (xx - b.x0)) * 4 + c)] = float(s[size_t(c)]);
                    }
                nodes[i].plane = planes[i].data();
                sp[i].node = &nodes[i];
                sp[i].allowed = b;
                sp[i].filter = n.samplers[i].filter;
                // The input's full extent, not the bounds of the small plane filled above.
                sp[i].extent = n.inputs[n.samplers[i].input]->extent();
            }
            ci::TileOutput to(x, y, x + 1, y + 1, out, 1);
            n.kernel->tileBody()(to, ci::TileSamplers(sp.data()), args);
            // Alpha is sampled afresh at (x, y), as the ROI's plane need not contain that
            // position.
            if (n.kernel->flags().preservesOpacity && !sp.empty())
                out[3] = float(samplerValue(image, 0, x, y)[3]);
        }
        return converted({ out[0], out[1], out[2], out[3] }, kspace, working_.get());
    }
    }
    return {};
}

} // namespace citest
