// After lowering, the plan's source conversions are simplified where that
// changes nothing or stays within a stated bound:
// - a conversion back into a space, over operations that only move or
//   repeat pixels (shifts, crops, clamps), of a conversion from that space
//   is left out with its partner: each of those operations gives the same
//   pixels in either space, and a matrix-path round trip is none (as for
//   two adjacent conversions);
// - a conversion of an 8- or 16-bit RGB source is done in the source's read,
//   through per-channel tables that give the exact road's bits
//   (SourceTables.hpp);
// - a box shrink of such a source (with or without a clamp between) sums
//   the table-read pixels as it reads them, the same sums in the same order
//   as the shrink of the converted spans (the same bits), without a
//   converted row in between; 2 × 2 shrinks of 8-bit sources take smooth
//   opaque blocks at their mean code (PlanSources.cpp). (A mean of the 8-bit
//   codes of every block, before any conversion, is cheaper but misses the
//   bound against the single Lanczos: 47.2 dB at an eighth on the test
//   photo, 14.5 levels at edges, and 4-8 dB below the exact shrink on
//   textured photographs.)
// - a bilinear resampling at exactly one half of such a source, aligned on
//   its pixels, is a 2 × 2 mean: every weight is 1/2 in both directions, so
//   each output is (a + b) / 2 · 1/2 + (c + d) / 2 · 1/2, which scaling by
//   powers of two makes the same bits as ((a + b) + (c + d)) · 1/4. It is
//   read as such a shrink, summing each row's pair first.
// Every rewrite keeps node indices: a rewritten node takes over the work of
// the nodes it replaces, which are then no longer reached.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/SourceTables.hpp"

#include <vector>

namespace ci::detail {

namespace {

bool isSource(Op op) noexcept { return op == Op::Bitmap || op == Op::Provider || op == Op::CGBytes; }
// Operations whose output pixels are input pixels moved, repeated or cleared.
bool movesPixels(Op op) noexcept { return op == Op::Shift || op == Op::Crop || op == Op::Clamp; }

// How many reached nodes read each node (the root counts once more, for the output).
std::vector<int> usesFrom(const std::vector<PlanNode>& nodes, int root)
{
    std::vector<int> uses(nodes.size(), 0);
    std::vector<char> reached(nodes.size(), 0);
    reached[size_t(root)] = 1;
    uses[size_t(root)] = 1;
    for (int i = root; i >= 0; --i) {
        if (!reached[size_t(i)])
            continue;
        for (int in : nodes[size_t(i)].inputs) {
            reached[size_t(in)] = 1;
            uses[size_t(in)]++;
        }
    }
    return uses;
}

bool isMatrixConvert(const PlanNode& n) noexcept
{
    return n.op == Op::Convert && n.transform && n.transform->isMatrixPath() && n.convertFrom && n.convertTo;
}

// An inverse transform that maps output pixel centres onto the corners
// between source pixels 2x and 2x + 1 (a scale by one half from the origin).
bool isHalving(const cg::AffineTransform& m) noexcept
{
    return m.m11 == 2 && m.m12 == 0 && m.m21 == 0 && m.m22 == 2 && m.tX == 0 && m.tY == 0;
}

} // namespace

void Plan::Impl::fuseSources()
{
    if (root < 0 || !valid)
        return;
    // Round trips over moving operations.
    std::vector<int> uses = usesFrom(nodes, root);
    for (int i = root; i >= 0; --i) {
        PlanNode& back = nodes[size_t(i)];
        if (!uses[size_t(i)] || !isMatrixConvert(back) || !movesPixels(nodes[size_t(back.inputs[0])].op))
            continue;
        int last = back.inputs[0]; // the lowest moving operation of the chain
        bool single = uses[size_t(last)] == 1;
        while (single && movesPixels(nodes[size_t(nodes[size_t(last)].inputs[0])].op)) {
            last = nodes[size_t(last)].inputs[0];
            single = uses[size_t(last)] == 1;
        }
        const int forthIndex = nodes[size_t(last)].inputs[0];
        const PlanNode& forth = nodes[size_t(forthIndex)];
        if (!single || uses[size_t(forthIndex)] != 1 || !isMatrixConvert(forth)
            || !forth.convertFrom->isEqual(*back.convertTo) || !forth.convertTo->isEqual(*back.convertFrom))
            continue;
        const int top = back.inputs[0];
        nodes[size_t(last)].inputs[0] = forth.inputs[0];
        PlanNode moved = nodes[size_t(top)]; // the back conversion's node does the chain's top operation
        back = std::move(moved);
        uses = usesFrom(nodes, root);
    }

    // Conversions read through tables.
    uses = usesFrom(nodes, root);
    for (int i = 0; i <= root; ++i) {
        PlanNode& c = nodes[size_t(i)];
        if (!uses[size_t(i)] || c.op != Op::Convert || !c.transform)
            continue;
        const PlanNode& s = nodes[size_t(c.inputs[0])];
        // (A source read through tables is converted already: a second conversion stays one.)
        if (!isSource(s.op) || s.tables || uses[size_t(c.inputs[0])] != 1 || !s.converter)
            continue;
        auto tables = SourceTables::forSource(s.node->layout, *c.transform);
        if (!tables)
            continue;
        c.op = s.op;
        c.node = s.node;
        c.converter = s.converter;
        c.tables = std::move(tables);
        c.def = boxIntersect(c.def, s.def);
        c.inputs.clear();
    }

    // Box shrinks of table-read sources, summed as the source is read.
    uses = usesFrom(nodes, root);
    for (int i = 0; i <= root; ++i) {
        PlanNode& k = nodes[size_t(i)];
        if (!uses[size_t(i)] || k.op != Op::Shrink)
            continue;
        int in = k.inputs[0];
        const PlanNode* clamp = nullptr;
        if (nodes[size_t(in)].op == Op::Clamp && uses[size_t(in)] == 1) {
            clamp = &nodes[size_t(in)];
            in = clamp->inputs[0];
        }
        const PlanNode& s = nodes[size_t(in)];
        if (!isSource(s.op) || !s.tables || uses[size_t(in)] != 1)
            continue;
        if (clamp) {
            k.clampSource = true;
            k.box = clamp->box;
        }
        k.op = s.op;
        k.node = s.node;
        k.converter = s.converter;
        k.tables = s.tables;
        k.inputs.clear();
    }

    // Resamplings to one half of table-read sources, read as 2 × 2 shrinks.
    uses = usesFrom(nodes, root);
    for (int i = 0; i <= root; ++i) {
        PlanNode& k = nodes[size_t(i)];
        if (!uses[size_t(i)] || k.op != Op::Resample || !isHalving(k.inverse))
            continue;
        const PlanNode& s = nodes[size_t(k.inputs[0])];
        if (!isSource(s.op) || !s.tables || s.shrinkX != 1 || s.shrinkY != 1 || uses[size_t(k.inputs[0])] != 1)
            continue;
        k.op = s.op;
        k.node = s.node;
        k.converter = s.converter;
        k.tables = s.tables;
        k.shrinkX = k.shrinkY = 2;
        k.shrinkRowsFirst = true;
        k.def = boxIntersect(k.def, Box { floorDiv(s.def.x0, 2), floorDiv(s.def.y0, 2), -floorDiv(-s.def.x1, 2),
                                        -floorDiv(-s.def.y1, 2) });
        k.inputs.clear();
    }
}

} // namespace ci::detail
