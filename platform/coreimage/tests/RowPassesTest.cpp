// The box passes' row loops give every pixel the bits of their plain
// one-pixel forms on every vector target: the horizontal extended box over
// rows that start off the restart grid, end inside a segment, hold more
// segments than a vector group and fewer than one, at radii 0 to 9; the
// fused slide-and-output loop over lengths that end inside a vector; the
// four-row loop gives each of its rows the one-row loop's bits, and a blur
// rendered four rows at a time the bytes of one rendered a row at a time
// (rows near the image's edges and inner passes' definitions included).

#include "platform/coreimage/src/evaluator/BoxRows4.hpp"
#include "platform/coreimage/src/evaluator/RowPasses.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"
#include "platform/coreimage/tests/VectorTargets.hpp"

#include "ci/Context.hpp"
#include "ci/RenderSettings.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace ci::detail;
using citest::onEveryTarget;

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

TEST(RowPasses, FourRowsInterleavedGiveEachRowTheOneRowBits)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(-1.0f, 3.0f);
    struct Row {
        int64_t start, x0, x1, r;
    };
    for (const Row& row : { Row { -64, -37, 300, 8 }, Row { 0, 5, 1290, 3 }, Row { 128, 128, 131, 9 }, Row { 0, 0, 70, 0 } }) {
        SCOPED_TRACE("x0 " + std::to_string(row.x0) + " x1 " + std::to_string(row.x1) + " r " + std::to_string(row.r));
        const int64_t a = row.start - row.r - 1;
        const size_t in = size_t(row.x1 + row.r + 1 - a), n = size_t(row.x1 - row.x0);
        std::vector<float> rows[4], interleaved(in * kFourRowsPixel);
        for (size_t j = 0; j < 4; ++j) {
            rows[j].resize(in * 4);
            for (float& v : rows[j])
                v = value(rng) * (rng() % 7 == 0 ? 4096.0f : 1.0f);
            for (size_t i = 0; i < in; ++i)
                std::memcpy(&interleaved[i * kFourRowsPixel + j * 4], &rows[j][i * 4], 4 * sizeof(float));
        }
        onEveryTarget([&] {
            std::vector<float> got(n * kFourRowsPixel + 1, -7.0f);
            boxRowsInterleaved(interleaved.data(), row.start, row.x0, row.x1, row.r, 64, 0.07f, 0.013f, got.data());
            for (size_t j = 0; j < 4; ++j) {
                std::vector<float> one(n * 4), mine(n * 4);
                boxRowPass(rows[j].data(), row.start, row.x0, row.x1, row.r, 64, 0.07f, 0.013f, one.data());
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(&mine[i * 4], &got[i * kFourRowsPixel + j * 4], 4 * sizeof(float));
                EXPECT_EQ(std::memcmp(mine.data(), one.data(), n * 4 * sizeof(float)), 0) << "row " << j;
            }
            EXPECT_EQ(got.back(), -7.0f) << "wrote past the row";
        });
    }
}

TEST(RowPasses, ABlurRenderedFourRowsAtATimeGivesTheBytesOfOneRowAtATime)
{
    citest::SettingsGuard guard;
    std::mt19937 rng(12);
    constexpr size_t kW = 700, kH = 530;
    auto source = ci::Image::imageWithBitmapData(citest::randomRGBA8(rng, kW, kH), kW * 4,
        { double(kW), double(kH) }, ci::kCIFormatRGBA8, nullptr);
    for (double sigma : { 10.0, 3.5 }) {
        SCOPED_TRACE(sigma);
        // The whole blur, its edges beyond the image included.
        auto image = source->imageByGaussianBlur(sigma);
        const cg::Rect e = image->extent();
        const size_t w = size_t(e.size.width), h = size_t(e.size.height);
        auto render = [&] {
            std::vector<float> out(w * h * 4);
            auto context = ci::Context::create();
            EXPECT_TRUE(context->render(*image, out.data(), w * 16, e, ci::kCIFormatRGBAf, nullptr));
            return out;
        };
        ci::setRenderThreadCount(3);
        ci::setRenderTileSize(0, 0);
        const auto fours = render();
        ci::setRenderTileSize(256, 1); // horizontal passes in bands of one row
        const auto ones = render();
        EXPECT_EQ(std::memcmp(fours.data(), ones.data(), fours.size() * sizeof(float)), 0);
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
