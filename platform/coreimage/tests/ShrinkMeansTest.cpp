// 2 × 2 box shrinks of 8-bit sources that convert smooth opaque blocks at
// their mean code: the block sums and the smoothness test are the same on
// every vector target; a render stays within a level of the exact road,
// gives its bits where blocks are not smooth or not opaque, and the same
// bits however the source is tiled and the render is cut up.

#include "platform/coreimage/src/evaluator/ShrinkCodes.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include "fnd/Data.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>

using namespace citest;

TEST(ShrinkMeans, BlockSumsAndSmoothnessAreTheSameOnEveryVectorTarget)
{
    // Blocks whose spreads sit at the limit and one past it, alpha 255 or
    // 254, alpha first, last or not stored; counts that leave every tail.
    std::mt19937 rng(3u);
    constexpr size_t kBlocks = 67;
    const uint8_t limit[4] = { 16, 16, 16, 255 };
    std::vector<uint8_t> a(kBlocks * 8), b(kBlocks * 8);
    for (size_t i = 0; i < kBlocks; ++i)
        for (int k = 0; k < 4; ++k) {
            const int base = int(rng() % 230);
            const int spread = i % 3 == 0 ? 16 : i % 3 == 1 ? 17 : int(rng() % 40);
            uint8_t* v[4] = { &a[i * 8 + size_t(k)], &a[i * 8 + 4 + size_t(k)], &b[i * 8 + size_t(k)], &b[i * 8 + 4 + size_t(k)] };
            for (uint8_t* p : v)
                *p = uint8_t(base + int(rng() % uint32_t(spread + 1)));
            *v[rng() % 4] = uint8_t(base), *v[rng() % 4] = uint8_t(base + spread); // the spread exactly
        }
    for (int alpha : { 0, 3, -1 }) {
        SCOPED_TRACE("alpha byte " + std::to_string(alpha));
        std::vector<uint8_t> pa = a, pb = b;
        if (alpha >= 0)
            for (size_t i = 0; i < kBlocks * 2; ++i) {
                pa[i * 4 + size_t(alpha)] = i % 7 == 3 ? 254 : 255;
                pb[i * 4 + size_t(alpha)] = i % 11 == 5 ? 254 : 255;
            }
        uint8_t limits[4];
        std::memcpy(limits, limit, 4);
        if (alpha >= 0)
            std::swap(limits[alpha], limits[3]); // the colour bytes elsewhere
        // The plain sums and test.
        std::vector<uint16_t> sums(kBlocks * 4);
        std::vector<uint8_t> smooth(kBlocks);
        for (size_t i = 0; i < kBlocks; ++i) {
            bool ok = true;
            for (int k = 0; k < 4; ++k) {
                const int v[4] = { pa[i * 8 + size_t(k)], pa[i * 8 + 4 + size_t(k)], pb[i * 8 + size_t(k)], pb[i * 8 + 4 + size_t(k)] };
                sums[i * 4 + size_t(k)] = uint16_t(v[0] + v[1] + v[2] + v[3]);
                const int lo = std::min({ v[0], v[1], v[2], v[3] }), hi = std::max({ v[0], v[1], v[2], v[3] });
                ok = ok && (k == alpha ? lo == 255 : hi - lo <= limits[k]);
            }
            smooth[i] = ok;
        }
        ASSERT_GT(std::count(smooth.begin(), smooth.end(), 1), 5);
        ASSERT_GT(std::count(smooth.begin(), smooth.end(), 0), 5);
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            SCOPED_TRACE(hwy::TargetName(target));
            hwy::SetSupportedTargetsForTest(target);
            for (size_t first : { 0, 1, 5 })
                for (size_t count : { kBlocks - first, size_t(9), size_t(1) }) {
                    std::vector<uint16_t> gotSums(count * 4, 0xFFFF);
                    std::vector<uint8_t> gotSmooth(count, 7);
                    ci::detail::sumBlocks2x2(pa.data() + first * 8, pb.data() + first * 8, count, limits, alpha, gotSums.data(),
                        gotSmooth.data());
                    EXPECT_TRUE(std::equal(gotSums.begin(), gotSums.end(), sums.begin() + ptrdiff_t(first) * 4));
                    EXPECT_TRUE(std::equal(gotSmooth.begin(), gotSmooth.end(), smooth.begin() + ptrdiff_t(first)));
                }
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}


TEST(ShrinkMeans, RendersStayWithinALevelOfTheExactRoadAndKeepItsBitsWhereBlocksAreNotSmooth)
{
    // Three bands across: a smooth gradient with grain (means), a
    // checkerboard of dark and light pixels (spread past the limit: exact)
    // and the gradient at partial alpha (exact). The same values as floats
    // take the exact road.
    SettingsGuard guard;
    constexpr size_t kW = 600, kH = 120, kBand = kW / 3;
    std::mt19937 rng(11u);
    std::vector<uint8_t> bytes(kW * kH * 4);
    for (size_t y = 0; y < kH; ++y)
        for (size_t x = 0; x < kW; ++x) {
            uint8_t* p = bytes.data() + (y * kW + x) * 4;
            const int band = int(x / kBand);
            const uint8_t a = band == 2 ? 200 : 255;
            for (int c = 0; c < 3; ++c) {
                int v = int(30 + (x % kBand) + y / 2 + 40 * c) + int(rng() % 5);
                if (band == 1)
                    v = (x + y) % 2 ? 20 + 60 * c : 240 - 50 * c;
                p[c] = uint8_t(std::min(v, 255) * a / 255);
            }
            p[3] = a;
        }
    std::vector<float> floats(kW * kH * 4);
    pixfmt::RowConverter::forLayout(*pixfmt::Layout::describe(pixfmt::Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedLast))
        ->read(bytes.data(), floats.data(), kW * kH);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    const cg::Size size { double(kW), double(kH) };
    auto asBytes = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), kW * 4, size, ci::kCIFormatRGBA8, srgb);
    auto asTiles = ci::Image::imageWithImageProvider(fnd::make<RGBA8BytesProvider>(bytes, kW), kW, kH, ci::kCIFormatRGBA8, srgb, tileOptions(45));
    auto asSmallTiles = ci::Image::imageWithImageProvider(fnd::make<RGBA8BytesProvider>(bytes, kW), kW, kH, ci::kCIFormatRGBA8, srgb, tileOptions(7));
    auto asFloats = ci::Image::imageWithBitmapData(fnd::Data::create(floats.data(), floats.size() * sizeof(float)), kW * 16, size,
        ci::kCIFormatRGBAf, srgb);
    ASSERT_TRUE(asBytes && asTiles && asSmallTiles && asFloats);
    auto context = ci::Context::create();
    struct Case {
        const char* name;
        double scale, aspect;
        bool clamp;
    } cases[] = { { "1/8 clamped", 0.125, 1, true }, { "1/10 x 3/4, edges transparent", 0.1, 0.75, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto graph = [&](const fnd::Ref<ci::Image>& i) {
            return (c.clamp ? i->imageByClampingToExtent() : i)->imageByLanczosScale(c.scale, c.aspect);
        };
        const double sx = c.scale * c.aspect;
        const int64_t w = int64_t(double(kW) * sx) + 4, h = int64_t(double(kH) * c.scale) + 4;
        ci::setRenderThreadCount(1);
        ci::setRenderTileSize(0, 0);
        bool ok = false;
        const std::vector<float> exact = renderFloats(*context, *graph(asFloats), -2, -2, w, h, &ok);
        ASSERT_TRUE(ok);
        const std::vector<float> means = renderFloats(*context, *graph(asBytes), -2, -2, w, h, &ok);
        ASSERT_TRUE(ok);
        // Within a level everywhere (linear values); the exact bits on
        // outputs whose taps (three output pixels each side, 3 / sx source
        // columns, with room to spare) reach only checkerboard or partial alpha.
        double largest = 0;
        size_t same = 0, inner = 0;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const size_t at = size_t(y * w + x) * 4;
                for (int k = 0; k < 4; ++k)
                    largest = std::max(largest, std::fabs(double(means[at + size_t(k)]) - double(exact[at + size_t(k)])) * 255);
                const double left = (double(x - 2) - 6) / sx, right = (double(x - 2) + 7) / sx; // source columns reached
                if (left > double(kBand) && right < double(kW) - 1) {
                    ++inner;
                    same += std::memcmp(means.data() + at, exact.data() + at, 4 * sizeof(float)) == 0;
                }
            }
        EXPECT_LE(largest, 1.0);
        EXPECT_GT(largest, 0.0); // smooth blocks took their means
        EXPECT_GT(inner, size_t(50));
        EXPECT_EQ(same, inner);
        // The same bits from tiles of 45 and 7 pixels (blocks split between
        // tiles), on several threads and tile sizes.
        for (size_t threads : { 1, 4 }) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ci::setRenderThreadCount(threads);
            ci::setRenderTileSize(threads == 1 ? 0 : 37, threads == 1 ? 0 : 37);
            for (const auto& source : { asBytes, asTiles, asSmallTiles }) {
                const std::vector<float> again = renderFloats(*context, *graph(source), -2, -2, w, h, &ok);
                ASSERT_TRUE(ok);
                EXPECT_EQ(0, std::memcmp(again.data(), means.data(), means.size() * sizeof(float)));
            }
        }
    }
}

namespace {

// A provider whose tiles, as it makes them, first render a shrink of another
// partly transparent picture on the asking thread (as a provider that draws
// from other images may), then copy its own bytes.
class NestingProvider final : public fnd::Object, public ci::ImageProvider {
public:
    NestingProvider(std::vector<uint8_t> bytes, size_t w, fnd::Ref<ci::Image> nested)
        : bytes_(std::move(bytes)), w_(w), nested_(std::move(nested))
    {
    }
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&) override
    {
        auto context = ci::Context::create();
        const cg::Rect e = nested_->extent();
        std::vector<uint8_t> out(size_t(e.size.width) * size_t(e.size.height) * 4);
        if (!context->render(*nested_, out.data(), size_t(e.size.width) * 4, e, ci::kCIFormatRGBA8, nullptr))
            rendered_ = false;
        for (size_t r = 0; r < h; ++r)
            std::memcpy(static_cast<uint8_t*>(data) + r * rowBytes, bytes_.data() + ((y + r) * w_ + x) * 4, w * 4);
    }
    bool rendered() const { return rendered_.load(); }

private:
    std::vector<uint8_t> bytes_;
    size_t w_;
    fnd::Ref<ci::Image> nested_;
    std::atomic<bool> rendered_ { true }; // tiles are made on any render thread
};

// Premultiplied 8-bit RGBA at partial alpha (the shrink's exact road): w × h, grain from `seed`.
std::vector<uint8_t> translucentPixels(size_t w, size_t h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        const uint8_t a = uint8_t(150 + rng() % 60);
        for (int c = 0; c < 3; ++c)
            bytes[i * 4 + size_t(c)] = uint8_t((rng() % 256) * a / 255);
        bytes[i * 4 + 3] = a;
    }
    return bytes;
}

} // namespace

// A source whose tiles render another shrink on the same thread, in the
// middle of a shrunk span's rows, leaves that span's sums as they were: the
// same bits as from a provider that renders nothing.
TEST(ShrinkMeans, AShrinkRenderedWhileASourceTileIsMadeLeavesTheOuterShrinkAsItWas)
{
    SettingsGuard guard;
    constexpr size_t kW = 240, kH = 184;
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    const std::vector<uint8_t> bytes = translucentPixels(kW, kH, 5u);
    const std::vector<uint8_t> other = translucentPixels(2 * kW, 96, 9u);
    auto nestedSource = ci::Image::imageWithBitmapData(fnd::Data::create(other.data(), other.size()), 2 * kW * 4,
        { double(2 * kW), 96.0 }, ci::kCIFormatRGBA8, srgb);
    ASSERT_TRUE(nestedSource);
    // To 1/8: a shrink by 4 (the exact road, its rows crossing the 45-pixel tiles), then the Lanczos.
    auto shrink = [](const fnd::Ref<ci::Image>& i) {
        const cg::Rect e = i->extent();
        return i->imageByClampingToExtent()->imageByLanczosScale(0.125, 1)->imageByCroppingToRect(
            fnd::makeRect(0, 0, e.size.width / 8, e.size.height / 8));
    };
    auto nesting = fnd::make<NestingProvider>(bytes, kW, shrink(nestedSource));
    auto plain = ci::Image::imageWithImageProvider(fnd::make<RGBA8BytesProvider>(bytes, kW), kW, kH, ci::kCIFormatRGBA8, srgb, tileOptions(45));
    auto nested = ci::Image::imageWithImageProvider(nesting, kW, kH, ci::kCIFormatRGBA8, srgb, tileOptions(45));
    ASSERT_TRUE(plain && nested);
    auto context = ci::Context::create();
    for (size_t threads : { 1, 3 }) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ci::setRenderThreadCount(threads);
        bool ok = false;
        const std::vector<float> expected = renderFloats(*context, *shrink(plain), 0, 0, kW / 8, kH / 8, &ok);
        ASSERT_TRUE(ok);
        const std::vector<float> got = renderFloats(*context, *shrink(nested), 0, 0, kW / 8, kH / 8, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(nesting->rendered());
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), expected.size() * sizeof(float)));
    }
}
