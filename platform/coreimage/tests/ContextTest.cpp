// Contexts: memory order, refusals that leave the target untouched, extents,
// colour round trips, options, CG drawing, abort, providers and nested renders.

#include "platform/coreimage/tests/TestSupport.hpp"

#include "cg/Context.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <set>
#include <thread>

using namespace citest;

namespace {

// Rows are packed without padding, so bytes must hold w x h x 4 values with the top row first.
// Without a colour space the values are taken as they are, which lets tests compare bytes
// directly.
fnd::Ref<ci::Image> rgba8Image(size_t w, size_t h, const std::vector<uint8_t>& bytes, fnd::Ref<cg::ColorSpace> space = nullptr)
{
    return ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), w * 4, { double(w), double(h) },
        ci::kCIFormatRGBA8, std::move(space));
}

} // namespace

TEST(Context, TwoRowImageWritesTheRowOfLargerYFirst)
{
    // Memory row 0 of the source is its top row (y = 1); the render keeps that order.
    auto image = rgba8Image(1, 2, { 10, 20, 30, 255, 40, 50, 60, 255 });
    auto context = ci::Context::create();
    uint8_t out[8] = {};
    ASSERT_TRUE(context->render(*image, out, 4, fnd::makeRect(0, 0, 1, 2), ci::kCIFormatRGBA8, nullptr));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[4], 40);
    // Rendering y = 1 alone gives the top row.
    uint8_t top[4] = {};
    // The y axis points up while memory runs from the top down, so the row at y = 1 is the first
    // four bytes of the source.
    ASSERT_TRUE(context->render(*image, top, 4, fnd::makeRect(0, 1, 1, 1), ci::kCIFormatRGBA8, nullptr));
    EXPECT_EQ(top[0], 10);
}

TEST(Context, RefusedRendersLeaveTheTargetUntouched)
{
    auto image = rgba8Image(2, 2, std::vector<uint8_t>(16, 200));
    auto context = ci::Context::create();
    // Each case breaks one condition and keeps the others valid. The first crops the 2 x 2 image
    // to a rectangle it does not reach, which leaves nothing to render. In the last, two RGBA8
    // pixels need 8 bytes a row and get 7.
    struct Case {
        const char* label;
        fnd::Ref<ci::Image> image;
        size_t rowBytes;
        cg::Rect bounds;
    } cases[] = {
        { "null extent", image->imageByCroppingToRect(fnd::makeRect(10, 10, 1, 1)), 8, fnd::makeRect(0, 0, 2, 2) },
        { "empty bounds", image, 8, fnd::makeRect(0, 0, 0, 2) },
        { "NaN bounds", image, 8, fnd::makeRect(NAN, 0, 2, 2) },
        { "infinite bounds", image, 8, ci::kRectInfinite },
        { "too few row bytes", image, 7, fnd::makeRect(0, 0, 2, 2) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The image is filled with 200, so any pixel written would replace a 0xAB byte. The buffer
        // is larger than the 16 bytes of a 2 x 2 render, so writes past the end of the result are
        // noticed as well.
        std::vector<uint8_t> buffer(64, 0xAB);
        EXPECT_FALSE(context->render(*c.image, buffer.data(), c.rowBytes, c.bounds, ci::kCIFormatRGBA8, nullptr));
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), 64);
    }
}

TEST(Image, ExtentsFollowTheirOperations)
{
    auto image = rgba8Image(10, 10, std::vector<uint8_t>(400, 255));
    // The kernel has no function that bounds its output, so its extent is infinite even though its
    // one input is finite.
    auto kernel = ci::Kernel::createPixelKernel("id", { ci::KernelArgumentKind::Sampler },
        [](const ci::px4* s, const ci::KernelArguments&) { return s[0]; });
    EXPECT_TRUE(ci::rectIsInfinite(ci::Image::imageByApplyingKernel(kernel, { ci::KernelArgument::fromImage(image) })->extent()));
    // The blur adds 8 on each side, equal to three sigmas (7.5) rounded up to whole pixels, so the
    // width is 10 + 2 x 8 = 26.
    EXPECT_EQ(image->imageByGaussianBlur(2.5)->extent(), fnd::makeRect(-8, -8, 26, 26));
    // The crop is an intersection: x runs from 5 to min(15, 10) and y from max(-3, 0) to 3, which
    // leaves 5 x 3 pixels at (5, 0).
    EXPECT_EQ(image->imageByCroppingToRect(fnd::makeRect(5, -3, 10, 6))->extent(), fnd::makeRect(5, 0, 5, 3));
    EXPECT_EQ(image->imageByApplyingTransform(fnd::affineMakeScale(2, 0.5))->extent(), fnd::makeRect(0, 0, 20, 5));
    EXPECT_TRUE(ci::rectIsInfinite(image->imageByClampingToExtent()->extent()));
    EXPECT_TRUE(ci::rectIsInfinite(ci::Image::imageWithColor(1, 0, 0, 1)->extent()));

    // The clamp-and-Lanczos reduction of 1000 × 800 to 400 × 300, cropped.
    auto big = ci::Image::imageWithBitmapData(fnd::Data::dataWithLength(1000 * 800 * 4), 4000, { 1000, 800 },
        ci::kCIFormatRGBA8, nullptr);
    // The Lanczos call takes a scale for both axes and an extra factor for x. Here the scale is
    // 0.375 and the factor 0.4 / 0.375, about 1.067, so 1000 columns become 400 and 800 rows
    // become 300. The clamp makes the image infinite first, and the crop brings back a finite
    // extent.
    float sx = 400.0f / 1000, sy = 300.0f / 800;
    auto scaled = big->imageByClampingToExtent()->imageByLanczosScale(double(sy), double(sx / sy))
                      ->imageByCroppingToRect(fnd::makeRect(0, 0, 400, 300));
    EXPECT_EQ(scaled->extent(), fnd::makeRect(0, 0, 400, 300));
}

TEST(Image, BadArgumentsGiveNoImage)
{
    auto image = rgba8Image(4, 4, std::vector<uint8_t>(64, 255));
    EXPECT_FALSE(image->imageByApplyingTransform({ NAN, 0, 0, 1, 0, 0 }));
    EXPECT_FALSE(image->imageByApplyingTransform({ 1, 0, 0, 1, INFINITY, 0 }));
    // A matrix of zeros flattens the image to a point and has no inverse, so output pixels could
    // not be traced back to the source.
    EXPECT_FALSE(image->imageByApplyingTransform({ 0, 0, 0, 0, 0, 0 }));
    EXPECT_FALSE(image->imageByGaussianBlur(NAN));
    EXPECT_FALSE(image->imageByGaussianBlur(-1));
    EXPECT_FALSE(image->imageByGaussianBlur(1e9));
    EXPECT_FALSE(image->imageByLanczosScale(NAN, 1));
    EXPECT_FALSE(image->imageByLanczosScale(1e-9, 1));
    EXPECT_FALSE(image->imageByLanczosScale(1, 1e9));
    // Four rows of 16 bytes need 64 bytes and only 10 are there. The next two lines supply enough
    // data but give a negative width and one far beyond the row length.
    EXPECT_FALSE(ci::Image::imageWithBitmapData(fnd::Data::dataWithLength(10), 16, { 4, 4 }, ci::kCIFormatRGBA8, nullptr));
    EXPECT_FALSE(ci::Image::imageWithBitmapData(fnd::Data::dataWithLength(64), 16, { -4, 4 }, ci::kCIFormatRGBA8, nullptr));
    EXPECT_FALSE(ci::Image::imageWithBitmapData(fnd::Data::dataWithLength(64), 16, { 1e12, 4 }, ci::kCIFormatRGBA8, nullptr));
    auto p = fnd::make<RecordingProvider>([](size_t, size_t, uint16_t*) { });
    EXPECT_FALSE(ci::Image::imageWithImageProvider(p, 0, 10, ci::kCIFormatRGBA16, nullptr, {}));
}

TEST(Context, SRGBRoundTripKeepsEveryByteAndAlphaZeroStaysZero)
{
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    std::vector<uint8_t> bytes;
    // One row covers every byte value in red and, reversed, in green, all opaque. With the two
    // pixels added below it is 258 pixels wide.
    for (int v = 0; v < 256; ++v)
        bytes.insert(bytes.end(), { uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), 255 });
    bytes.insert(bytes.end(), { 64, 32, 0, 128 }); // half transparent
    bytes.insert(bytes.end(), { 0, 0, 0, 0 });
    auto image = rgba8Image(bytes.size() / 4, 1, bytes, srgb);
    auto context = ci::Context::create();
    std::vector<float> out(bytes.size());
    ASSERT_TRUE(context->render(*image, out.data(), out.size() * 4, fnd::makeRect(0, 0, double(bytes.size() / 4), 1),
        ci::kCIFormatRGBAf, srgb.get()));
    // An error of at most half a level means that rounding gives the original byte again. The half
    // transparent pixel is checked here too, so premultiplied colour has to survive both
    // conversions.
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_NEAR(out[i] * 255, bytes[i], 0.5) << "component " << i;
    // The last pixel is compared exactly. Dividing its colour by an alpha of zero would leave NaN,
    // which is not equal to 0.
    for (size_t c = 0; c < 4; ++c)
        EXPECT_EQ(out[out.size() - 4 + c], 0.0f);
}

TEST(Context, WorkingFormatAndRendererOptionsGiveIdenticalPixels)
{
    std::mt19937 rng(7);
    auto image = ci::Image::imageWithBitmapData(randomRGBA8(rng, 40, 30), 160, { 40, 30 }, ci::kCIFormatRGBA8,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB))
                     ->imageByGaussianBlur(1.5);
    auto plain = ci::Context::create();
    // This context differs from the plain one in its working format, and it asks for the software
    // renderer and no CL context. The options are reported by the context but must not change a
    // single bit of the result.
    auto other = ci::Context::create(fnd::Value(fnd::Dictionary::create({
        { fnd::Value(ci::kCIContextWorkingFormat), fnd::Value(int(ci::kCIFormatRGBAf)) },
        { fnd::Value(ci::kCIContextUseSoftwareRenderer), fnd::Value(true) },
        { fnd::Value(ci::kCIContextUseCLContext), fnd::Value(false) } })));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->workingFormat(), ci::kCIFormatRGBAf);
    EXPECT_TRUE(other->usesSoftwareRenderer());
    EXPECT_EQ(plain->workingFormat(), ci::kCIFormatRGBAh);
    auto a = renderFloats(*plain, *image, 0, 0, 40, 30), b = renderFloats(*other, *image, 0, 0, 40, 30);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * 4));
}

TEST(Context, InfiniteImageRendersOverTheBoundsAsked)
{
    auto image = ci::Image::imageWithColor(0.25f, 0.5f, 1, 1);
    auto context = ci::Context::create();
    // Bounds far from the origin, with a negative x, show that an infinite image has no hidden
    // limit near zero. The 3 x 2 pixels come back as 24 floats, four to a pixel.
    auto out = renderFloats(*context, *image, -1000000, 5000, 3, 2);
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_FLOAT_EQ(out[i], 0.25f);
        EXPECT_FLOAT_EQ(out[i + 3], 1.0f);
    }
}

TEST(Provider, TileRequestsFollowTheProviderGrid)
{
    SettingsGuard guard;
    auto p = fnd::make<RecordingProvider>([](size_t, size_t, uint16_t* px) { px[0] = px[3] = 65535; });
    auto image = ci::Image::imageWithImageProvider(p, 30, 40, ci::kCIFormatRGBA16, nullptr, tileOptions(16))
                     ->imageByApplyingTransform(fnd::affineMakeTranslation(10, 20));
    auto context = ci::Context::create();
    // The top 16 rows of the extent {10, 20, 30, 40}: CI rectangle {10, 44, 30, 16} is grid tile (0, 0, 30, 16).
    renderFloats(*context, *image, 10, 44, 30, 16);
    auto r = p->requests();
    // The moved extent spans y from 20 to 60 and provider row 0 is at its top, so y from 44 to 60
    // is rows 0 to 15. Tiles are 16 wide, and the second is cut to 14 columns by the image's edge.
    ASSERT_EQ(r.size(), 2u); // columns 0-15 and 16-29 of the first tile row
    for (const auto& q : r) {
        EXPECT_EQ(q.y, 0u);
        EXPECT_EQ(q.h, 16u);
        EXPECT_TRUE(q.zeroed);
        // Four components of 16 bits make 8 bytes a pixel, with no padding between rows.
        EXPECT_EQ(q.rowBytes, q.w * 8);
    }
    // Requests may arrive in either order, so the widths 16 and 14 are checked by their sum.
    EXPECT_EQ(r[0].w + r[1].w, 30u);
}

TEST(Provider, EachTileOnceAndNoTileOutsideTheROI)
{
    SettingsGuard guard;
    // Many 16 x 16 render tiles fall within one 256 x 256 provider tile. With eight threads
    // several of them want the same provider tile at once, and it still has to be requested a
    // single time.
    for (size_t threads : { 1, 8 }) {
        ci::setRenderThreadCount(threads);
        ci::setRenderTileSize(16, 16);
        auto p = fnd::make<RecordingProvider>([](size_t x, size_t y, uint16_t* px) { px[0] = uint16_t(x * 100 + y); px[3] = 65535; });
        auto image = ci::Image::imageWithImageProvider(p, 600, 600, ci::kCIFormatRGBA16, nullptr, tileOptions(256))
                         ->imageByGaussianBlur(2);
        auto context = ci::Context::create();
        renderFloats(*context, *image, 0, 0, 300, 200); // grid rows 400-599, columns 0-299 (+ blur margin)
        auto r = p->requests();
        std::set<std::pair<size_t, size_t>> seen;
        for (const auto& q : r) {
            EXPECT_TRUE(seen.insert({ q.x, q.y }).second) << "tile asked twice";
            // A sigma of 2 widens the region by 6 pixels, so rows from 394 and columns up to 305
            // are needed. A tile that ends above row 394 or starts to the right of column 306
            // would be wasted work.
            EXPECT_GE(q.y + q.h, 400u - 6);
            EXPECT_LE(q.x, 306u);
        }
        EXPECT_EQ(seen.size(), 4u); // grid tiles (0, 256), (256, 256), (0, 512), (256, 512)
    }
}

TEST(Provider, WithoutTileSizeOneRequestForTheWholeExtent)
{
    SettingsGuard guard;
    ci::setRenderThreadCount(4);
    // Splits the 64 x 64 render into four tiles on four threads. Each needs provider pixels, yet
    // they all have to share the one request for the whole image.
    ci::setRenderTileSize(32, 32);
    auto p = fnd::make<RecordingProvider>([](size_t, size_t, uint16_t* px) { px[3] = 65535; });
    auto image = ci::Image::imageWithImageProvider(p, 64, 64, ci::kCIFormatRGBA16, nullptr, {});
    auto context = ci::Context::create();
    renderFloats(*context, *image, 0, 0, 64, 64); // four parallel tiles
    auto r = p->requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].w, 64u);
    EXPECT_EQ(r[0].h, 64u);
}

TEST(Provider, CallbackThatRendersAnotherImageCompletesOnTwoThreads)
{
    SettingsGuard guard;
    ci::setRenderThreadCount(2);
    ci::setRenderTileSize(16, 16);
    auto inner = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1)->imageByGaussianBlur(1);
    auto p = fnd::make<RecordingProvider>([](size_t, size_t, uint16_t* px) { px[3] = 65535; });
    // The nested render starts inside the provider's callback, while the outer render is waiting
    // for that tile. If it could only wait for workers that the outer render keeps busy, neither
    // would finish. The inner image uses no provider, so the hook does not call itself.
    p->hook = [inner] {
        auto context = ci::Context::create();
        std::vector<float> scratch(32 * 32 * 4);
        // Float pixels take 16 bytes, so a row of 32 pixels is 32 x 16 = 512 bytes.
        context->render(*inner, scratch.data(), 32 * 16, fnd::makeRect(0, 0, 32, 32), ci::kCIFormatRGBAf, nullptr);
    };
    auto image = ci::Image::imageWithImageProvider(p, 64, 64, ci::kCIFormatRGBA16, nullptr, tileOptions(16));
    // The outer render runs on its own thread so that the wait below can have a time limit and
    // report a deadlock as a failure.
    auto done = std::async(std::launch::async, [&] {
        auto context = ci::Context::create();
        bool ok = false;
        renderFloats(*context, *image, 0, 0, 64, 64, &ok);
        return ok;
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "nested render deadlocked";
    EXPECT_TRUE(done.get());
    // Each of the 4 x 4 tiles of 16 pixels was requested once, although every request started
    // another render.
    EXPECT_EQ(p->requests().size(), 16u);
}

TEST(Provider, ThrowingCallbackFailsTheRender)
{
    auto p = fnd::make<RecordingProvider>([](size_t, size_t, uint16_t*) { });
    p->hook = [] { throw std::runtime_error("provider failed"); };
    auto image = ci::Image::imageWithImageProvider(p, 8, 8, ci::kCIFormatRGBA16, nullptr, {});
    auto context = ci::Context::create();
    // Starts as true, so the false expected below has to come from the render. The exception must
    // be turned into that result and not escape from the call.
    bool ok = true;
    renderFloats(*context, *image, 0, 0, 8, 8, &ok);
    EXPECT_FALSE(ok);
}

TEST(Kernel, GrownROIGivesTheSameOutputWholeOrInSmallTiles)
{
    SettingsGuard guard;
    auto kernel = ci::Kernel::createTileKernel("far", { ci::KernelArgumentKind::Sampler },
        [](const ci::TileOutput& o, const ci::TileSamplers& s, const ci::KernelArguments&) {
            // Every output pixel depends on two source pixels 64 away, which is four tiles off
            // when tiles are 16 wide. A tile thus depends on source pixels far outside its own
            // rectangle.
            for (int64_t y = o.y0; y < o.y1; ++y)
                for (int64_t x = o.x0; x < o.x1; ++x)
                    o.at(x, y) = (s.read(0, x - 64, y) + s.read(0, x + 64, y - 64)) * 0.5f;
        });
    // Grows the rectangle by 64 on all sides, so both reads fall inside it. A smaller margin would
    // make some reads return transparent pixels in small tiles but not in a whole render, and the
    // two results would differ.
    kernel->setROIFunction([](int, const cg::Rect& r, const fnd::Value&) {
        return fnd::makeRect(r.origin.x - 64, r.origin.y - 64, r.size.width + 128, r.size.height + 128);
    });
    std::mt19937 rng(3);
    auto src = ci::Image::imageWithBitmapData(randomRGBA8(rng, 200, 150), 800, { 200, 150 }, ci::kCIFormatRGBA8, nullptr);
    auto image = ci::Image::imageByApplyingKernel(kernel, { ci::KernelArgument::fromImage(src) });
    auto context = ci::Context::create();
    // Rendered before the tile and region sizes are reduced, so this is the reference for the
    // tiled result. The same image and context serve both renders, leaving the sizes as the only
    // difference.
    auto whole = renderFloats(*context, *image, 0, 0, 200, 150);
    ci::setRenderTileSize(16, 16);
    ci::setRenderRegionSize(16);
    auto tiled = renderFloats(*context, *image, 0, 0, 200, 150);
    EXPECT_EQ(0, std::memcmp(whole.data(), tiled.data(), whole.size() * 4));
}

TEST(Kernel, ReadOutsideTheROIIsTransparentInRelease)
{
#ifdef NDEBUG
    auto kernel = ci::Kernel::createTileKernel("stray", { ci::KernelArgumentKind::Sampler },
        [](const ci::TileOutput& o, const ci::TileSamplers& s, const ci::KernelArguments&) {
            // No ROI function is set, so the kernel has declared no need for pixels outside its
            // output. Reading 100 rows higher is beyond what was prepared for an 8 x 8 render.
            for (int64_t y = o.y0; y < o.y1; ++y)
                for (int64_t x = o.x0; x < o.x1; ++x)
                    o.at(x, y) = s.read(0, x, y + 100);
        });
    // The source is white everywhere, so zeros in the output can only come from the read being
    // refused and not from running past the image's edge.
    auto src = ci::Image::imageWithColor(1, 1, 1, 1);
    auto image = ci::Image::imageByApplyingKernel(kernel, { ci::KernelArgument::fromImage(src) });
    auto context = ci::Context::create();
    auto out = renderFloats(*context, *image, 0, 0, 8, 8);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
#else
    GTEST_SKIP() << "debug builds assert instead";
#endif
}

TEST(Context, AbortFromAnotherThreadStopsTheRender)
{
    SettingsGuard guard;
    ci::setRenderThreadCount(2);
    // Shared ownership keeps the flag alive for as long as the provider's callback holds it.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto p = fnd::make<RecordingProvider>([started](size_t, size_t, uint16_t* px) {
        started->store(true);
        px[3] = 65535;
    });
    // The 6000 x 5000 image has 24 x 20 = 480 provider tiles, enough for the render to be still
    // under way when the abort arrives.
    auto image = ci::Image::imageWithImageProvider(p, 6000, 5000, ci::kCIFormatRGBA16, nullptr, tileOptions(256))
                     ->imageByGaussianBlur(4);
    auto context = ci::Context::create();
    std::vector<uint8_t> out(size_t(6000) * 5000 * 4);
    auto result = std::async(std::launch::async, [&] {
        return context->render(*image, out.data(), 6000 * 4, fnd::makeRect(0, 0, 6000, 5000), ci::kCIFormatRGBA8, nullptr);
    });
    // Aborting only after the first tile request makes sure that a running render is stopped, not
    // one that has yet to begin.
    ASSERT_TRUE(lumtest::eventually([&] { return started->load(); }, std::chrono::milliseconds(60000)));
    context->abort();
    // Counted after the abort. The allowance of 64 further requests is small beside the 480 of a
    // full render, so a render that carried on would exceed it.
    size_t before = p->requests().size();
    EXPECT_FALSE(result.get());
    EXPECT_LE(p->requests().size(), before + 64); // only tiles already started finish
}

TEST(Context, DrawIntoCGContextMatchesTheMemoryRender)
{
    std::mt19937 rng(11);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto image = ci::Image::imageWithBitmapData(randomRGBA8(rng, 20, 10), 80, { 20, 10 }, ci::kCIFormatRGBA8, srgb);
    std::vector<uint8_t> cgBytes(20 * 10 * 4, 0), mem(20 * 10 * 4, 0);
    // Premultiplied alpha in last place with 8 bits a component is the same layout as RGBA8, and
    // the space is the one given to the memory render, so the two buffers can be compared byte by
    // byte.
    auto target = cg::Context::createBitmap(cgBytes.data(), 20, 10, 8, 80, srgb, pixfmt::kAlphaPremultipliedLast);
    ASSERT_TRUE(target);
    auto cgCtx = ci::Context::contextWithCGContext(target);
    ASSERT_TRUE(cgCtx->drawImage(*image, fnd::Point { 0, 0 }, fnd::makeRect(0, 0, 20, 10)));
    auto memCtx = ci::Context::create();
    ASSERT_TRUE(memCtx->render(*image, mem.data(), 80, fnd::makeRect(0, 0, 20, 10), ci::kCIFormatRGBA8, srgb.get()));
    // One level of difference is allowed because the two paths may round differently.
    for (size_t i = 0; i < mem.size(); ++i)
        EXPECT_NEAR(int(cgBytes[i]), int(mem[i]), 1) << i;
}

TEST(Kernel, SamplerSpaceHoldsWithoutColorMatching)
{
    // Working value 0.214 (linear) is 0.5 in sRGB; "no matching" leaves the result as it is.
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto id = ci::Kernel::createPixelKernel("id", { ci::KernelArgumentKind::Sampler },
        [](const ci::px4* s, const ci::KernelArguments&) { return s[0]; });
    ci::Sampler sampler;
    sampler.image = ci::Image::imageWithColor(0.214f, 0.214f, 0.214f, 1);
    // The sampler converts working values to this space before the kernel sees them, so the kernel
    // receives about 0.5 and returns it unchanged.
    sampler.colorSpace = srgb;
    ci::ApplyOptions options;
    // With matching on, the result would be converted from the kernel's space back to the working
    // space, and the 0.5 would turn into 0.214 again.
    options.noColorMatching = true;
    options.colorSpace = srgb; // ignored without matching
    auto image = ci::Image::imageByApplyingKernel(id, { ci::KernelArgument::fromSampler(sampler) }, options);
    auto context = ci::Context::create();
    auto out = renderFloats(*context, *image, 0, 0, 1, 1);
    EXPECT_NEAR(out[0], 0.5f, 2e-3);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}
