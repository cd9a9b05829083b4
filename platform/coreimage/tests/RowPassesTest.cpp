// The box passes' row loops give every pixel the bits of their plain
// one-pixel forms on every vector target: the horizontal extended box over
// rows that start off the restart grid, end inside a segment, hold more
// segments than a vector group and fewer than one, at radii 0 to 9; the
// fused slide-and-output loop over lengths that end inside a vector.

#include "platform/coreimage/src/evaluator/RowPasses.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <random>
#include <string>
#include <vector>

using namespace ci::detail;

namespace {

// Pixels [x0, x1) of the horizontal extended box, value by value.
void plainBoxRow(const float* p, int64_t start, int64_t x0, int64_t x1, int64_t r, int64_t restart, float inner,
    float edge, float* out)
{
    const int64_t a = start - r - 1;
    for (int ch = 0; ch < 4; ++ch) {
        float sum = 0.0f;
        for (int64_t x = start; x < x1; ++x) {
            const float* c = p + (x - a) * 4 + ch;
            if ((x - start) % restart == 0) {
                sum = 0.0f;
                for (int64_t k = -r; k <= r; ++k)
                    sum = sum + c[k * 4];
            } else {
                sum = (sum + c[r * 4]) - c[-(r + 1) * 4];
            }
            if (x >= x0)
                out[(x - x0) * 4 + ch] = sum * inner + (c[-(r + 1) * 4] + c[(r + 1) * 4]) * edge;
        }
    }
}

template <class Check> void onEveryTarget(Check check)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        check();
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace

TEST(RowPasses, BoxRowsGiveThePlainBitsOnEveryTarget)
{
    struct Row {
        int64_t start, x0, x1, r, restart;
    };
    const std::vector<Row> rows = {
        { 0, 0, 64, 8, 64 },        // one whole segment
        { -64, -37, 300, 8, 64 },   // starts off the grid, ends inside a segment
        { 0, 5, 1290, 3, 64 },      // more segments than a vector group holds
        { 128, 128, 131, 9, 64 },   // three pixels
        { 0, 0, 200, 0, 16 },       // radius 0, short segments
        { -8, -1, 97, 2, 8 },       // many segments of eight
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 3.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE("start " + std::to_string(row.start) + " x0 " + std::to_string(row.x0) + " x1 "
            + std::to_string(row.x1) + " r " + std::to_string(row.r));
        const int64_t a = row.start - row.r - 1;
        std::vector<float> p(size_t(row.x1 + row.r + 1 - a) * 4);
        for (float& v : p)
            v = value(rng) * (rng() % 7 == 0 ? 4096.0f : 1.0f);
        const size_t n = size_t(row.x1 - row.x0) * 4;
        std::vector<float> expected(n);
        plainBoxRow(p.data(), row.start, row.x0, row.x1, row.r, row.restart, 0.07f, 0.013f, expected.data());
        onEveryTarget([&] {
            std::vector<float> got(n + 4, -7.0f);
            boxRowPass(p.data(), row.start, row.x0, row.x1, row.r, row.restart, 0.07f, 0.013f, got.data());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), n * sizeof(float)), 0);
            EXPECT_EQ(got[n], -7.0f) << "wrote past the row";
        });
    }
}

TEST(RowPasses, SlideAndOutputInOneLoopGiveTheBitsOfTheTwoLoops)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (size_t n : { size_t(1), size_t(4), size_t(15), size_t(64), size_t(133) }) {
        SCOPED_TRACE(n);
        std::vector<float> acc(n), add(n), lo(n), hi(n);
        for (auto* v : { &acc, &add, &lo, &hi })
            for (float& f : *v)
                f = value(rng) * 1000.0f;
        std::vector<float> twoAcc = acc, twoOut(n);
        slideRow(twoAcc.data(), add.data(), lo.data(), n);
        boxOutRow(twoOut.data(), twoAcc.data(), lo.data(), hi.data(), 0.31f, 0.02f, n);
        onEveryTarget([&] {
            std::vector<float> oneAcc = acc, oneOut(n);
            slideOutRow(oneAcc.data(), add.data(), lo.data(), hi.data(), 0.31f, 0.02f, oneOut.data(), n);
            EXPECT_EQ(std::memcmp(oneAcc.data(), twoAcc.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(oneOut.data(), twoOut.data(), n * sizeof(float)), 0);
        });
    }
}
