// Full-resolution nodes read both by a branch kept for the whole render and
// by the render's regions: kept too, so that the chain under them runs once
// per pixel instead of once in the branch's pass and again in the regions.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"

#include <unistd.h>

#include <algorithm>

namespace ci::detail {

namespace {

// Working pixels (16 bytes each) of all shared planes of a render: 512 MB,
// or an eighth of the machine's memory where that is less. Past it the shared
// chain is computed in both passes, as without sharing.
double sharedPlaneBudget() noexcept
{
    static const double budget = [] {
        const double most = double(int64_t(32) << 20);
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return most;
        return std::min(most, double(pages) * double(pageSize) / 8.0 / 16.0);
    }();
    return budget;
}

// Marks the nodes read from `tops` (themselves included) that have a need,
// stopping at the kept ones.
void markReached(const Plan::Impl& p, std::vector<int> stack, const std::vector<char>& kept, std::vector<char>& reached)
{
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const PlanNode& n = p.nodes[size_t(i)];
        if (reached[size_t(i)] || kept[size_t(i)] || n.need.empty())
            continue;
        reached[size_t(i)] = 1;
        for (int in : n.inputs)
            stack.push_back(in);
    }
}

// Nodes worth a plane that no fixed-point pass reads through (that road
// reads its integer sources through clamps, crops, shifts and shrinks only).
bool keepable(const PlanNode& n) noexcept
{
    switch (n.op) {
    case Op::PointKernel:
    case Op::Convert:
    case Op::TileKernel:
    case Op::Resample:
        return !n.fixed8;
    default:
        return false;
    }
}

} // namespace

void Plan::Impl::keepSharedInputs(std::vector<int>& kept)
{
    if (kept.empty())
        return;
    std::vector<char> isKept(nodes.size(), 0);
    for (int k : kept)
        isKept[size_t(k)] = 1;
    double budget = sharedPlaneBudget();
    bool added = false;
    for (;;) {
        // What the regions read outside the kept nodes, and what the kept
        // branches read below themselves.
        std::vector<char> byRegions(nodes.size(), 0), byBranches(nodes.size(), 0);
        markReached(*this, { root }, isKept, byRegions);
        std::vector<int> below;
        for (int k : kept)
            if (k != root)
                below.insert(below.end(), nodes[size_t(k)].inputs.begin(), nodes[size_t(k)].inputs.end());
        markReached(*this, below, isKept, byBranches);
        // The highest node read by both that may be kept; keeping it ends both walks there.
        int chosen = -1;
        for (int i = int(nodes.size()) - 1; i >= 0 && chosen < 0; --i) {
            const PlanNode& n = nodes[size_t(i)];
            const double area = double(n.need.width()) * double(n.need.height());
            if (byRegions[size_t(i)] && byBranches[size_t(i)] && keepable(n) && area <= budget)
                chosen = i;
        }
        if (chosen < 0)
            break;
        const PlanNode& n = nodes[size_t(chosen)];
        budget -= double(n.need.width()) * double(n.need.height());
        isKept[size_t(chosen)] = 1;
        kept.push_back(chosen);
        added = true;
    }
    if (added)
        std::sort(kept.begin(), kept.end()); // inputs first
}

} // namespace ci::detail
