// Lowering an image graph into plan nodes, and the needed boxes of a region.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace ci::detail {

namespace {

// Largest stage plane of a region (working pixels); larger plans use smaller regions.
constexpr int64_t kLowerPlaneBudget = int64_t(16) << 20;

int64_t clampCoord(double v) noexcept
{
    if (!(v > -double(kBoxInfinite)))
        return -kBoxInfinite;
    if (!(v < double(kBoxInfinite)))
        return kBoxInfinite;
    return int64_t(v);
}

Box infiniteBox() noexcept { return { -kBoxInfinite, -kBoxInfinite, kBoxInfinite, kBoxInfinite }; }

bool isLeaf(Op op) noexcept { return op == Op::Bitmap || op == Op::Provider || op == Op::CGBytes || op == Op::Constant; }
// Operations computed span by span from spans of their inputs (the point
// operations at their own position; a clamp at the clamped row and columns; a
// shrink from its block's rows), so neither they nor their inputs need planes.
bool isSpanOp(Op op) noexcept
{
    return op == Op::Shift || op == Op::Crop || op == Op::Convert || op == Op::PointKernel || op == Op::Clamp
        || op == Op::Shrink;
}
// Operations that read their inputs anywhere (from planes), not as spans.
bool readsPlanes(Op op) noexcept
{
    return op == Op::Resample || op == Op::TileKernel || op == Op::BoxV || op == Op::TapsV || op == Op::LanczosV;
}

int64_t ceilDiv(int64_t a, int64_t b) noexcept { return -floorDiv(-a, b); }

// A box edge scaled by an integer factor, infinite edges kept infinite.
int64_t scaleEdge(int64_t v, int64_t k) noexcept
{
    if (v <= -kBoxInfinite / k)
        return -kBoxInfinite;
    if (v >= kBoxInfinite / k)
        return kBoxInfinite;
    return v * k;
}

} // namespace

Box boxOfRect(const cg::Rect& r) noexcept
{
    if (cg::rectIsEmpty(r))
        return {};
    if (rectIsInfinite(r))
        return infiniteBox();
    cg::Rect s = cg::rectStandardize(r);
    return { clampCoord(std::floor(s.origin.x)), clampCoord(std::floor(s.origin.y)),
        clampCoord(std::ceil(s.origin.x + s.size.width)), clampCoord(std::ceil(s.origin.y + s.size.height)) };
}

Box boxIntersect(const Box& a, const Box& b) noexcept
{
    Box r { std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1) };
    return r.empty() ? Box {} : r;
}

Box boxUnion(const Box& a, const Box& b) noexcept
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return { std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1) };
}

cg::Rect rectOfBox(const Box& b) noexcept
{
    if (b.empty())
        return cg::kRectNull;
    return fnd::makeRect(double(b.x0), double(b.y0), double(b.width()), double(b.height()));
}

Plan::Plan(const Image& image, const fnd::Ref<cg::ColorSpace>& working, const cg::ColorSpace* output, bool output8)
    : impl_(std::make_unique<Impl>())
{
    impl_->working = working;
    int r = impl_->lower(image);
    if (r >= 0 && output && working)
        r = impl_->convert(r, working.get(), output, impl_->nodes[size_t(r)].def);
    impl_->root = r;
    impl_->fuseSources();
    if (r >= 0 && output8 && impl_->valid)
        impl_->chooseFixedPoint();
}

void Plan::Impl::chooseFixedPoint()
{
    // The output's node, through crops and shifts, must be a Lanczos or an
    // exact blur (both passes) read by nothing else.
    // Readers among the nodes the root reaches (rewritten sources leave nodes behind).
    std::vector<int> readers(nodes.size(), 0);
    std::vector<char> reached(nodes.size(), 0);
    reached[size_t(root)] = 1;
    for (int i = root; i >= 0; --i)
        if (reached[size_t(i)])
            for (int in : nodes[size_t(i)].inputs) {
                reached[size_t(in)] = 1;
                readers[size_t(in)]++;
            }
    int v = root;
    while (nodes[size_t(v)].op == Op::Crop || nodes[size_t(v)].op == Op::Shift) {
        if (v != root && readers[size_t(v)] != 1)
            return;
        v = nodes[size_t(v)].inputs[0];
    }
    const Op last = nodes[size_t(v)].op;
    if ((last != Op::LanczosV && last != Op::TapsV) || (v != root && readers[size_t(v)] != 1))
        return;
    const int h = nodes[size_t(v)].inputs[0];
    if (readers[size_t(h)] != 1 || nodes[size_t(h)].op != (last == Op::LanczosV ? Op::LanczosH : Op::TapsH)
        || (last == Op::TapsV && nodes[size_t(h)].blur->taps.size() >= 64))
        return;
    // Before it, values in [0, 1] that 16-bit fine units hold: integer sources
    // through operations that only move, repeat or average pixels.
    for (int i = nodes[size_t(h)].inputs[0];;) {
        const PlanNode& n = nodes[size_t(i)];
        if (n.op == Op::Bitmap || n.op == Op::CGBytes || n.op == Op::Provider) {
            // (A source read through tables is converted.)
            if (n.tables || n.node->layout.isFloat() || n.node->layout.bitsPerComponent > 16)
                return;
            break;
        }
        if (n.op != Op::Clamp && n.op != Op::Crop && n.op != Op::Shift && n.op != Op::Shrink)
            return;
        i = n.inputs[0];
    }
    nodes[size_t(h)].fixed8 = true;
    nodes[size_t(v)].fixed8 = true;
}

Plan::~Plan() = default;

int Plan::Impl::add(PlanNode n)
{
    nodes.push_back(std::move(n));
    return int(nodes.size() - 1);
}

int Plan::Impl::convert(int input, const cg::ColorSpace* from, const cg::ColorSpace* to, const Box& def)
{
    if (input < 0 || !from || !to || from->isEqual(*to))
        return input;
    auto t = cg::ColorTransform::create(*from, *to, cg::kCGRenderingIntentDefault, false);
    if (!t) {
        fnd::log("ci::Context: no colour transform between the spaces");
        valid = false;
        return -1;
    }
    if (t->isIdentity())
        return input;
    // A conversion of a conversion into the space it converts from, both on
    // the matrix path (unclamped and invertible): a round trip is none, two
    // steps are one. Filters in the same space one after another so skip the
    // working space between them (a tag, converting from another space than
    // its input's, stays as it is).
    const PlanNode& previous = nodes[size_t(input)];
    if (previous.op == Op::Convert && previous.convertFrom && previous.convertTo && previous.convertTo->isEqual(*from)
        && previous.transform->isMatrixPath() && t->isMatrixPath()) {
        if (previous.convertFrom->isEqual(*to))
            return previous.inputs[0];
        auto direct = cg::ColorTransform::create(*previous.convertFrom, *to, cg::kCGRenderingIntentDefault, false);
        if (direct && direct->isMatrixPath()) {
            from = previous.convertFrom.get();
            input = previous.inputs[0];
            t = std::move(direct);
        }
    }
    PlanNode n;
    n.op = Op::Convert;
    n.inputs = { input };
    n.transform = std::move(t);
    n.convertFrom = fnd::Ref<const cg::ColorSpace>::retain(from);
    n.convertTo = fnd::Ref<const cg::ColorSpace>::retain(to);
    n.def = def;
    return add(std::move(n));
}

int Plan::Impl::lower(const Image& image)
{
    if (auto it = lowered.find(&image); it != lowered.end())
        return it->second;
    keep.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(&image)));
    const Node& src = image.node();
    Box def = boxOfRect(src.extent);
    std::vector<int> in;
    for (const auto& i : src.inputs) {
        in.push_back(lower(*i));
        if (in.back() < 0)
            return -1;
    }
    int result = -1;
    PlanNode n;
    n.def = def;
    n.node = &src;
    switch (src.kind) {
    case NodeKind::Provider:
    case NodeKind::Bitmap:
    case NodeKind::CGImage: {
        n.op = src.kind == NodeKind::Provider ? Op::Provider : src.kind == NodeKind::Bitmap ? Op::Bitmap : Op::CGBytes;
        n.converter = pixfmt::RowConverter::forLayout(src.layout);
        if (!n.converter) {
            valid = false;
            return -1;
        }
        result = convert(add(std::move(n)), src.space.get(), working.get(), def);
        break;
    }
    case NodeKind::Texture:
        result = lowerTexture(src);
        break;
    case NodeKind::Constant:
        n.op = Op::Constant;
        result = convert(add(std::move(n)), src.space.get(), working.get(), def);
        break;
    case NodeKind::Transform: {
        const auto& t = src.transform;
        if (t.m11 == 1 && t.m12 == 0 && t.m21 == 0 && t.m22 == 1 && t.tX == std::floor(t.tX) && t.tY == std::floor(t.tY)
            && std::fabs(t.tX) < 1e12 && std::fabs(t.tY) < 1e12) {
            n.op = Op::Shift;
            n.dx = int64_t(t.tX);
            n.dy = int64_t(t.tY);
        } else {
            n.op = Op::Resample;
            n.inverse = *fnd::affineInverted(t);
        }
        n.inputs = in;
        result = add(std::move(n));
        break;
    }
    case NodeKind::Crop: {
        n.op = Op::Crop;
        if (rectIsInfinite(src.rect)) {
            n.box = infiniteBox();
        } else {
            cropSpan(src.rect.origin.x, src.rect.origin.x + src.rect.size.width, n.box.x0, n.box.x1);
            cropSpan(src.rect.origin.y, src.rect.origin.y + src.rect.size.height, n.box.y0, n.box.y1);
        }
        n.def = boxIntersect(n.def, n.box);
        n.inputs = in;
        result = add(std::move(n));
        break;
    }
    case NodeKind::Clamp: {
        // Edge pixels of the input's integral extent (not of what its pixels cover).
        Box e = boxOfRect(src.inputs[0]->extent());
        if (e.empty() || (e.x0 == -kBoxInfinite && e.x1 == kBoxInfinite && e.y0 == -kBoxInfinite && e.y1 == kBoxInfinite)) {
            result = in[0];
            break;
        }
        n.op = Op::Clamp;
        n.box = e;
        n.inputs = in;
        result = add(std::move(n));
        break;
    }
    case NodeKind::Lanczos: {
        // Large reductions (below 1/8) go in two stages, as a box shrink by a
        // power of two is far cheaper than a Lanczos as wide: the shrink by k,
        // then the Lanczos for what is left (at least 2k, so that it cuts
        // what the box folds back; lanczosPreShrink). A shrunk pixel j
        // covers source pixels [j·k, (j + 1)·k), so the centres line up.
        const int64_t kx = lanczosPreShrink(src.scaleX), ky = lanczosPreShrink(src.scaleY);
        Box inDef = nodes[size_t(in[0])].def;
        if (kx > 1 || ky > 1) {
            PlanNode s;
            s.op = Op::Shrink;
            s.shrinkX = kx;
            s.shrinkY = ky;
            s.inputs = in;
            auto down = [](int64_t v, int64_t k) { return v <= -kBoxInfinite || v >= kBoxInfinite ? v : floorDiv(v, k); };
            auto up = [](int64_t v, int64_t k) { return v <= -kBoxInfinite || v >= kBoxInfinite ? v : ceilDiv(v, k); };
            s.def = inDef.empty() ? Box {} : Box { down(inDef.x0, kx), down(inDef.y0, ky), up(inDef.x1, kx), up(inDef.y1, ky) };
            inDef = s.def;
            in = { add(std::move(s)) };
        }
        PlanNode h;
        h.op = Op::LanczosH;
        h.scale = src.scaleX * double(kx);
        h.inputs = in;
        h.def = { def.x0, inDef.y0, def.x1, inDef.y1 };
        int hi = add(std::move(h));
        n.op = Op::LanczosV;
        n.scale = src.scaleY * double(ky);
        n.inputs = { hi };
        result = add(std::move(n));
        break;
    }
    case NodeKind::Blur: {
        auto plan = std::make_shared<const BlurPlan>(planBlur(src.sigma));
        int cur = in[0];
        Box d = nodes[size_t(cur)].def;
        int passes = plan->exact ? 1 : 3;
        for (int axis = 0; axis < 2; ++axis)
            for (int p = 0; p < passes; ++p) {
                PlanNode b;
                b.op = plan->exact ? (axis == 0 ? Op::TapsH : Op::TapsV) : (axis == 0 ? Op::BoxH : Op::BoxV);
                b.blur = plan;
                b.inputs = { cur };
                int64_t grow = plan->exact ? plan->radius : plan->radius + 1;
                if (axis == 0 && d.x0 > -kBoxInfinite)
                    d.x0 -= grow, d.x1 += grow;
                if (axis == 1 && d.y0 > -kBoxInfinite)
                    d.y0 -= grow, d.y1 += grow;
                b.def = d;
                cur = add(std::move(b));
            }
        nodes[size_t(cur)].def = boxIntersect(nodes[size_t(cur)].def, def);
        result = cur;
        break;
    }
    case NodeKind::ToWorking:
        result = convert(in[0], src.space.get(), working.get(), def);
        break;
    case NodeKind::FromWorking:
        result = convert(in[0], working.get(), src.space.get(), def);
        break;
    case NodeKind::Kernel: {
        bool match = !src.options.noColorMatching;
        const cg::ColorSpace* kspace = match ? src.options.colorSpace.get() : nullptr;
        std::vector<int> samplerInputs;
        for (const auto& s : src.samplers) {
            int cur = in[s.input];
            Box d = boxOfRect(src.inputs[s.input]->extent());
            if (s.wrap == SamplerWrap::Clamp && !d.empty() && d.x0 > -kBoxInfinite) {
                PlanNode c;
                c.op = Op::Clamp;
                c.box = d;
                c.inputs = { cur };
                c.def = infiniteBox();
                cur = add(std::move(c));
            }
            // A sampler's own space holds even without matching; the apply space only when matching.
            const cg::ColorSpace* to = s.space ? s.space.get() : kspace;
            cur = convert(cur, working.get(), to, nodes[size_t(cur)].def);
            if (cur < 0)
                return -1;
            samplerInputs.push_back(cur);
        }
        std::vector<std::array<float, 4>> values;
        for (const auto& a : src.args)
            values.push_back(a.values);
        n.op = src.kernel->isPointWise() ? Op::PointKernel : Op::TileKernel;
        n.args = std::make_shared<const KernelArguments>(std::move(values), src.options.userInfo);
        n.inputs = samplerInputs;
        result = convert(add(std::move(n)), kspace, working.get(), def);
        break;
    }
    }
    lowered[&image] = result;
    return result;
}

Box Plan::Impl::roi(const PlanNode& n, size_t input, const Box& need) const
{
    switch (n.op) {
    case Op::Shift:
        return { need.x0 - n.dx, need.y0 - n.dy, need.x1 - n.dx, need.y1 - n.dy };
    case Op::Crop:
        return boxIntersect(need, n.box);
    case Op::Convert:
    case Op::PointKernel:
        return need;
    case Op::Resample: {
        cg::Rect r = fnd::affineTransformRect(n.inverse, rectOfBox(need));
        Box b = boxOfRect(r);
        return { b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1 + 1 };
    }
    case Op::Clamp: {
        const Box& e = n.box;
        auto cx = [&](int64_t v) { return std::clamp(v, e.x0, e.x1 - 1); };
        auto cy = [&](int64_t v) { return std::clamp(v, e.y0, e.y1 - 1); };
        return { cx(need.x0), cy(need.y0), cx(need.x1 - 1) + 1, cy(need.y1 - 1) + 1 };
    }
    case Op::TileKernel: {
        const Node& k = *n.node;
        if (!k.roi)
            return need;
        cg::Rect r = k.roi(int(input), rectOfBox(need), k.options.userInfo);
        return boxOfRect(rectIntegral(r));
    }
    case Op::BoxH: {
        int64_t r = n.blur->radius + 1;
        return { floorDiv(need.x0, kBoxRestart) * kBoxRestart - r, need.y0, need.x1 + r, need.y1 };
    }
    case Op::BoxV: {
        int64_t r = n.blur->radius + 1;
        return { need.x0, floorDiv(need.y0, kBoxRestart) * kBoxRestart - r, need.x1, need.y1 + r };
    }
    case Op::TapsH:
        return { need.x0 - n.blur->radius, need.y0, need.x1 + n.blur->radius, need.y1 };
    case Op::TapsV:
        return { need.x0, need.y0 - n.blur->radius, need.x1, need.y1 + n.blur->radius };
    case Op::Shrink:
        return { scaleEdge(need.x0, n.shrinkX), scaleEdge(need.y0, n.shrinkY), scaleEdge(need.x1, n.shrinkX),
            scaleEdge(need.y1, n.shrinkY) };
    case Op::LanczosH:
    case Op::LanczosV: {
        LanczosTaps a, b;
        bool h = n.op == Op::LanczosH;
        lanczosTaps(h ? need.x0 : need.y0, n.scale, a);
        lanczosTaps((h ? need.x1 : need.y1) - 1, n.scale, b);
        int64_t lo = a.first, hi = b.first + int64_t(b.weights.size());
        return h ? Box { lo, need.y0, hi, need.y1 } : Box { need.x0, lo, need.x1, hi };
    }
    default:
        return {};
    }
}

bool Plan::Impl::planRegion(int top, const Box& region, bool unbounded)
{
    for (auto& n : nodes) {
        if (n.kept)
            continue;
        n.need = {};
        n.consumers = 0;
        n.randomConsumer = false;
        n.materialised = false;
        n.plane = nullptr;
    }
    PlanNode& t = nodes[size_t(top)];
    t.need = boxIntersect(region, t.def);
    t.consumers = 1; // the output
    for (int i = top; i >= 0; --i) {
        PlanNode& n = nodes[size_t(i)];
        if (n.kept)
            continue; // read as a leaf: its plane covers every region's need
        n.need = boxIntersect(n.need, n.def);
        if (n.need.empty())
            continue;
        for (size_t k = 0; k < n.inputs.size(); ++k) {
            PlanNode& in = nodes[size_t(n.inputs[k])];
            // A kept node's need covers every region already (what lies
            // beyond its definition is transparent); its plane is laid out by it.
            if (!in.kept)
                in.need = boxUnion(in.need, roi(n, k, n.need));
            in.consumers++;
            in.randomConsumer |= readsPlanes(n.op);
        }
    }
    for (auto& n : nodes) {
        if (n.need.empty() || n.kept)
            continue;
        n.materialised = (!isLeaf(n.op) && !isSpanOp(n.op)) || n.randomConsumer
            || (isSpanOp(n.op) && n.consumers >= 2);
        n.pendingConsumers = n.consumers;
        if (!unbounded && n.materialised && (n.need.width() > kLowerPlaneBudget || n.need.height() > kLowerPlaneBudget
                || n.need.width() * n.need.height() > kLowerPlaneBudget))
            return false;
    }
    return true;
}

std::vector<int> Plan::Impl::chooseKept(const Box& bounds)
{
    // A branch at reduced resolution (a reduction by a quarter of the area or
    // more, or a small node feeding one four times its size) is computed once
    // for the whole render: computed per region, every region would compute
    // it again over the reach of what reads it (a wide blur at low resolution
    // reaches far at full resolution). So is a source shrunk as it is read
    // (four or more source pixels through the tables a pixel) that more
    // than one operation reads: once, not once a reader.
    std::vector<int> kept;
    planRegion(root, bounds, true);
    auto area = [](const Box& b) { return double(b.width()) * double(b.height()); };
    for (int i = 0; i < root; ++i) {
        PlanNode& n = nodes[size_t(i)];
        if (n.need.empty() || n.kept)
            continue;
        if (isLeaf(n.op)) {
            if (n.tables && n.shrinkX * n.shrinkY >= 4 && n.consumers >= 2 && area(n.need) <= double(kLowerPlaneBudget))
                kept.push_back(i);
            continue;
        }
        bool reduced = false;
        if (n.op == Op::Resample && !n.inputs.empty())
            reduced = area(n.need) * 4 <= area(nodes[size_t(n.inputs[0])].need);
        for (int c = i + 1; c <= root && !reduced; ++c) {
            const PlanNode& consumer = nodes[size_t(c)];
            if (!consumer.need.empty() && std::find(consumer.inputs.begin(), consumer.inputs.end(), i) != consumer.inputs.end())
                reduced = area(consumer.need) >= 4 * area(n.need);
        }
        if (reduced && area(n.need) <= double(kLowerPlaneBudget))
            kept.push_back(i);
    }
    keepSharedInputs(kept);
    return kept;
}

} // namespace ci::detail
