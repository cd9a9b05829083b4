// Segmentation of candidate pixels into chunks, the six criteria and the
// weighted ranking of the second generation.

#include "ostrite/filters/redeye/detail/RedEyeChunks.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace redeye::detail {

namespace {

using Criterion = void (*)(Cnk&, const Data&);
// Position k ties together the measuring function, its weight in crtW and its case in cmp.
// chooseChunk also tests for k == 0 and k == 4 by number, so a change of order has to be made in
// all four places.
constexpr Criterion crtFnc[] = { kmSz, kmFc, kmBr, kmCv, kmRt, kmCl };
constexpr int crtW[] = { 4, 3, 1, 2, 2, 10 };
constexpr int kCriteria = int(std::size(crtFnc));
constexpr int kScore = -1;

/// -1, 0 or 1 as chunk a is better than, as good as, or worse than b by
/// criterion k (kScore: by score, higher first).
int cmp(int k, const Cnk& a, const Cnk& b)
{
    auto larger = [](auto x, auto y) { return x > y ? -1 : x < y ? 1 : 0; };
    auto smaller = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (k) {
    case kScore:
        return larger(a.score, b.score);
    case 0:
        return larger(a.size, b.size);
    case 1:
        return larger(a.brightCount, b.brightCount);
    case 2:
        return smaller(a.borderCount, b.borderCount);
    case 3:
        return smaller(a.concavity, b.concavity);
    case 4:
        return smaller(a.aspect, b.aspect);
    case 5:
        return smaller(a.centreDistance2, b.centreDistance2);
    default:
        return 0;
    }
}

/// Sorts better first; equal chunks by number.
void sortBy(std::vector<Cnk*>& list, int k)
{
    // Ids are unique, so no two chunks compare equal and the result is repeatable although
    // std::sort is not stable. On a tie the chunk found first in the scan wins.
    std::sort(list.begin(), list.end(), [k](const Cnk* a, const Cnk* b) {
        int c = cmp(k, *a, *b);
        return c != 0 ? c < 0 : a->id < b->id;
    });
}

} // namespace

bool isBrightOrSaturated(double r, double g, double b) noexcept
{
    bool brightSkin = r > 0.764706 && g > 0.392157 && g > b + 0.117647;
    bool saturatedRed = r > 0.85 && g < 0.2 && b < 0.2;
    return brightSkin || saturatedRed;
}

// Flood fill over eight neighbours with an explicit stack, so a large chunk cannot exhaust the
// call stack. The labels are overwritten with chunk numbers from 0 up, which is how a pixel stops
// being a candidate; kCandidateLabel must therefore differ from every number given out.
std::vector<Cnk> segment(const Data& data)
{
    const int w = data.width, h = data.height;
    std::vector<Cnk> chunks;
    std::vector<Smp> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (data.labels[size_t(y) * w + x] != kCandidateLabel)
                continue;
            // The reference stays valid because nothing is added to chunks until this fill is
            // finished.
            Cnk& chunk = chunks.emplace_back();
            chunk.id = int(chunks.size() - 1);
            chunk.score = 0;
            stack.push_back({ x, y });
            while (!stack.empty()) {
                Smp p = stack.back();
                stack.pop_back();
                data.labels[size_t(p.y) * w + p.x] = chunk.id;
                chunk.points.push_back(p);
                // A pixel is labelled when popped, so it may be pushed again
                // before that; every copy popped is appended.
                constexpr int kNeighbours[8][2] = { { -1, -1 }, { 0, -1 }, { 1, -1 }, { -1, 0 },
                    { 1, 0 }, { -1, 1 }, { 0, 1 }, { 1, 1 } };
                for (const auto& d : kNeighbours) {
                    int nx = p.x + d[0], ny = p.y + d[1];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    if (data.labels[size_t(ny) * w + nx] == kCandidateLabel)
                        stack.push_back({ nx, ny });
                }
            }
        }
    }
    return chunks;
}

// Measures and prunes first, then ranks the survivors by weighted places. The chunks must not be
// empty, as the front of the list is read unchecked, and must come from segment on the same data,
// since kmCv compares labels with ids. Scores are added to the 0 set by segment, so a second call
// would add to the first. Dropped chunks stay in the vector but cannot be chosen.
int chooseChunk(std::vector<Cnk>& chunks, const Data& data)
{
    std::vector<Cnk*> list;
    list.reserve(chunks.size());
    for (Cnk& c : chunks)
        list.push_back(&c);

    for (int k = 0; k < kCriteria; ++k) {
        for (Cnk* c : list)
            crtFnc[k](*c, data);
        sortBy(list, k);
        // The list is sorted largest first, so everything from the first small chunk on can go:
        // sizes 40, 12, 9, 3 keep 40 and 12. If the largest is 10 or less, none is dropped.
        if (k == 0 && list.front()->size > 10) {
            auto small
                = std::find_if(list.begin(), list.end(), [](const Cnk* c) { return c->size <= 9; });
            list.erase(small, list.end());
        }
        // Sorted by rising aspect, so the tail holds the elongated chunks. They go only if a chunk
        // below 4 exists, which keeps the list from becoming empty.
        if (k == 4 && list.front()->aspect < 4.0) {
            auto thin = std::find_if(
                list.begin(), list.end(), [](const Cnk* c) { return c->aspect > 4.0; });
            list.erase(thin, list.end());
        }
    }

    const int n = int(list.size());
    // Each criterion gives its weight times the place counted from the end. With three chunks,
    // centre distance gives 30, 20 and 10, while size gives 12, 8 and 4.
    for (int k = 0; k < kCriteria; ++k) {
        sortBy(list, k);
        for (int i = 0; i < n; ++i)
            list[size_t(i)]->score += (n - i) * crtW[k];
    }
    sortBy(list, kScore);
    return list.front()->id;
}

// Repeated points count too, so the size can exceed the number of pixels: a lone 2 × 2 block of
// candidates yields 7 points.
void kmSz(Cnk& chunk, const Data&) { chunk.size = int(chunk.points.size()); }

void kmFc(Cnk& chunk, const Data& data)
{
    int count = 0;
    for (const Smp& p : chunk.points) {
        // The image is read as four floats a pixel without row padding, and the gain is applied
        // before the test because its thresholds are absolute.
        const float* px = data.image + (size_t(p.y) * data.width + p.x) * 4;
        if (isBrightOrSaturated(px[0] * data.gain, px[1] * data.gain, px[2] * data.gain))
            ++count;
    }
    chunk.brightCount = count;
}

void kmBr(Cnk& chunk, const Data& data)
{
    int count = 0;
    for (const Smp& p : chunk.points) {
        if (p.x == 0 || p.x == data.width - 1 || p.y == 0 || p.y == data.height - 1)
            ++count;
    }
    chunk.borderCount = count;
}

void kmRt(Cnk& chunk, const Data&)
{
    // An aspect that is already set is kept: kmCv needs the box earlier and calls this, so the
    // later turn of kmRt in the table returns here.
    if (chunk.aspect >= 0)
        return;
    int minX = 134217728, minY = 134217728, maxX = -134217728, maxY = -134217728;
    for (const Smp& p : chunk.points) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    chunk.minX = minX;
    chunk.minY = minY;
    chunk.maxX = maxX;
    chunk.maxY = maxY;
    // The bounds are inclusive, hence the + 1, which also keeps the divisor at 1 or more. A box of
    // 6 × 2 gives 3.0.
    int a = maxX + 1 - minX, b = maxY + 1 - minY;
    chunk.aspect = double(std::max(a, b)) / double(std::min(a, b));
}

// Averages over the rows the share of foreign pixels between the chunk's outermost pixels. A row
// of own, own, other, other, own gives 2/5 = 0.4; a chunk without gaps in its rows gives 0.
void kmCv(Cnk& chunk, const Data& data)
{
    kmRt(chunk, data);
    double shares = 0;
    for (int y = chunk.minY; y <= chunk.maxY; ++y) {
        const int32_t* row = data.labels + size_t(y) * data.width;
        int left = chunk.minX;
        while (left <= chunk.maxX && row[left] != chunk.id)
            ++left;
        int right = chunk.maxX;
        while (right >= left && row[right] != chunk.id)
            --right;
        if (left > right)
            continue; // a connected chunk has a member on every row of its box
        int holes = 0;
        for (int x = left; x <= right; ++x)
            holes += row[x] != chunk.id;
        shares += double(holes) / double(right + 1 - left);
    }
    chunk.concavity = shares / double(chunk.maxY - chunk.minY + 1);
}

void kmCl(Cnk& chunk, const Data& data)
{
    double sx = 0, sy = 0;
    for (const Smp& p : chunk.points) {
        sx += p.x;
        sy += p.y;
    }
    double n = double(chunk.points.size());
    double dx = sx / n - 0.5 * data.width, dy = sy / n - 0.5 * data.height;
    // The distance stays squared because only its order matters.
    chunk.centreDistance2 = dx * dx + dy * dy;
}

} // namespace redeye::detail
