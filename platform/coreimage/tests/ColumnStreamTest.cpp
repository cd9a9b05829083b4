// A chain of vertical box passes streamed down a strip gives the bits of the
// passes run one after another over whole planes (each pass's sums restarted
// at the same fixed rows, rows outside a pass's own rows read as zeros): for
// one to three passes, radii 0 to 9, rows that start below zero and off the
// restart grid, lower passes whose rows stop short of what the pass above
// reads, strips of 1 to 64 columns and an input plane narrower than the strip,
// on every vector target.

#include "platform/coreimage/src/evaluator/ColumnStream.hpp"
#include "platform/coreimage/src/evaluator/Node.hpp"
#include "platform/coreimage/tests/VectorTargets.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace ci::detail;

namespace {

// Rows [y0, y1) × columns [x0, x0 + width) of working pixels; zeros outside.
struct StripRows {
    int64_t x0 = 0, y0 = 0, y1 = 0;
    size_t width = 0;
    std::vector<float> values;
    float at(int64_t x, int64_t y, size_t c) const
    {
        if (y < y0 || y >= y1 || x < x0 || x >= x0 + int64_t(width))
            return 0.0f;
        return values[(size_t(y - y0) * width + size_t(x - x0)) * 4 + c];
    }
};

// One pass over the whole of `in`, value by value, as a plane pass computes it.
StripRows plainPass(const StripRows& in, const BlurPlan& b, int64_t x0, size_t width, int64_t y0, int64_t y1)
{
    StripRows out { x0, y0, y1, width, std::vector<float>(size_t(y1 - y0) * width * 4) };
    const int64_t r = b.radius, start = floorDiv(y0, kBoxRestart) * kBoxRestart;
    for (size_t i = 0; i < width; ++i)
        for (size_t c = 0; c < 4; ++c) {
            const int64_t x = x0 + int64_t(i);
            float acc = 0.0f;
            for (int64_t y = start; y < y1; ++y) {
                if (y == start || y % kBoxRestart == 0) {
                    acc = 0.0f;
                    for (int64_t k = -r; k <= r; ++k)
                        acc = acc + in.at(x, y + k, c);
                } else {
                    acc = (acc + in.at(x, y + r, c)) - in.at(x, y - r - 1, c);
                }
                if (y >= y0)
                    out.values[(size_t(y - y0) * width + i) * 4 + c]
                        = acc * b.inner + (in.at(x, y - r - 1, c) + in.at(x, y + r + 1, c)) * b.edge;
            }
        }
    return out;
}

StripRows rowsOf(int64_t x0, int64_t y0, int64_t y1, size_t width) { return { x0, y0, y1, width, {} }; }

BlurPlan box(int radius, float inner, float edge)
{
    BlurPlan b;
    b.exact = false;
    b.radius = radius;
    b.inner = inner;
    b.edge = edge;
    return b;
}

struct StreamCase {
    std::string name;
    StripRows input;                         ///< the input plane's box (values filled below)
    std::vector<BlurPlan> blurs;        ///< lowest first
    std::vector<std::pair<int64_t, int64_t>> rows; ///< each pass's rows
    int64_t x0;
    size_t width;
};

} // namespace

TEST(ColumnStream, ChainsGiveTheBitsOfPassesOverWholePlanes)
{
    const BlurPlan sigma10 = planBlur(10), sigma5 = planBlur(5);
    const std::vector<StreamCase> cases = {
        { "one pass", rowsOf(0, -40, 200, 16), { sigma10 }, { { -20, 180 } }, 0, 16 },
        { "three passes of sigma 10", rowsOf(-3, -150, 350, 70), { sigma10, sigma10, sigma10 },
            { { -110, 310 }, { -100, 300 }, { -91, 291 } }, -3, 64 },
        { "rows off the grid, one column", rowsOf(5, 13, 301, 1), { sigma5, sigma10, sigma5 },
            { { 20, 290 }, { 37, 280 }, { 50, 270 } }, 5, 1 },
        { "lower passes stop short of the reads above", rowsOf(0, 0, 150, 7), { box(1, 0.3f, 0.05f), box(9, 0.05f, 0.01f) },
            { { 10, 60 }, { 0, 150 } }, 0, 7 },
        { "radius 0 between wider ones", rowsOf(0, -64, 64, 5), { box(3, 0.14f, 0.0f), box(0, 1.0f, 0.0f), box(2, 0.18f, 0.05f) },
            { { -60, 60 }, { -57, 57 }, { -64, 64 } }, 0, 5 },
        { "input plane narrower than the strip", rowsOf(2, -20, 90, 3), { sigma5, sigma5 }, { { -10, 80 }, { 0, 70 } }, 0, 8 },
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-0.5f, 2.0f);
    for (StreamCase c : cases) {
        SCOPED_TRACE(c.name);
        c.input.values.resize(size_t(c.input.y1 - c.input.y0) * c.input.width * 4);
        for (float& v : c.input.values)
            v = value(rng) * (rng() % 5 == 0 ? 1000.0f : 1.0f);
        // Expected: the passes one after another over whole planes.
        StripRows expected = c.input;
        for (size_t k = 0; k < c.blurs.size(); ++k)
            expected = plainPass(expected, c.blurs[k], c.x0, c.width, c.rows[k].first, c.rows[k].second);
        // The stream.
        PlanNode input;
        input.need = { c.input.x0, c.input.y0, c.input.x0 + int64_t(c.input.width), c.input.y1 };
        input.plane = c.input.values.data();
        std::vector<ColumnPass> passes;
        for (size_t k = 0; k < c.blurs.size(); ++k)
            passes.push_back({ &c.blurs[k], c.rows[k].first, c.rows[k].second });
        const int64_t y0 = passes.back().y0, y1 = passes.back().y1;
        citest::onEveryTarget([&] {
            std::vector<float> out(size_t(y1 - y0) * c.width * 4, -7.0f);
            std::vector<int> written(size_t(y1 - y0), 0);
            streamColumnChain(input, c.x0, c.width, passes.data(), passes.size(), [&](int64_t y) {
                EXPECT_TRUE(y >= y0 && y < y1) << y;
                ++written[size_t(y - y0)];
                return out.data() + size_t(y - y0) * c.width * 4;
            });
            for (size_t y = 0; y < written.size(); ++y)
                EXPECT_EQ(written[y], 1) << "row " << y0 + int64_t(y);
            EXPECT_EQ(std::memcmp(out.data(), expected.values.data(), out.size() * sizeof(float)), 0);
        });
    }
}
