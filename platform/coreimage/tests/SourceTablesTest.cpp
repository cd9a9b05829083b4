// Sources read through their conversion's tables, box shrinks summed as the
// source is read, and conversion round trips left out: each gives the bits
// of the exact road (maximum difference 0), or, for the round trip, the
// source's own values.

#include "platform/coreimage/src/evaluator/SourceTables.hpp"
#include "platform/coreimage/tests/ReferenceEvaluator.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/Data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace citest;

namespace {

// Random pixels of `layout`: mostly opaque, runs of partial and zero alpha.
std::vector<uint8_t> randomPixels(const pixfmt::Layout& layout, size_t count, std::mt19937& rng)
{
    const size_t bpp = layout.bytesPerPixel(), bytes = layout.bitsPerComponent / 8;
    const size_t components = bpp / bytes;
    std::vector<uint8_t> out(count * bpp);
    for (auto& b : out)
        b = uint8_t(rng());
    if (!layout.hasAlpha())
        return out;
    // Alpha sits first or last; opaque for three pixels in four (runs of both kinds).
    const uint32_t info = layout.alphaInfo();
    const bool first = info == pixfmt::kAlphaPremultipliedFirst || info == pixfmt::kAlphaFirst;
    const bool reversed = bytes == 1 && layout.byteOrder() == pixfmt::kByteOrder32Little;
    const size_t alphaAt = ((first != reversed) ? 0 : components - 1) * bytes;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = out.data() + i * bpp;
        const bool opaque = (i / 7) % 4 != 3;
        const uint8_t value = opaque ? 0xFF : (i % 5 == 0 ? 0 : p[alphaAt]);
        for (size_t k = 0; k < bytes; ++k)
            p[alphaAt + k] = value;
    }
    return out;
}

fnd::Ref<cg::ColorSpace> srgb() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }

} // namespace

TEST(SourceTables, TablesGiveTheExactRoadsBitsForEveryLayoutTheyServe)
{
    using namespace pixfmt;
    auto working = ci::Context::create()->workingColorSpace();
    auto toWorking = cg::ColorTransform::create(*srgb(), *working, cg::kCGRenderingIntentDefault, false);
    ASSERT_TRUE(toWorking);
    struct Case {
        const char* name;
        size_t bits, bpp;
        uint32_t info;
    } cases[] = {
        { "RGBA8 premultiplied", 8, 32, kAlphaPremultipliedLast },
        { "ARGB8 premultiplied", 8, 32, kAlphaPremultipliedFirst },
        { "BGRA8", 8, 32, kAlphaPremultipliedFirst | kByteOrder32Little },
        { "RGBA8 straight", 8, 32, kAlphaLast },
        { "ABGR8 premultiplied", 8, 32, kAlphaPremultipliedLast | kByteOrder32Little },
        { "RGBX8", 8, 32, kAlphaNoneSkipLast },
        { "XRGB8", 8, 32, kAlphaNoneSkipFirst },
        { "BGRX8", 8, 32, kAlphaNoneSkipFirst | kByteOrder32Little },
        { "XBGR8", 8, 32, kAlphaNoneSkipLast | kByteOrder32Little },
        { "RGB8", 8, 24, kAlphaNone },
        { "RGBA16 big-endian", 16, 64, kAlphaPremultipliedLast },
        { "RGBA16 little-endian", 16, 64, kAlphaPremultipliedLast | kByteOrder16Little },
        { "ARGB16 straight", 16, 64, kAlphaFirst | kByteOrder16Little },
        { "RGB16", 16, 48, kAlphaNone | kByteOrder16Little },
    };
    std::mt19937 rng(99u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = Layout::describe(Model::RGB, c.bits, c.bpp, c.info);
        ASSERT_TRUE(layout);
        auto tables = ci::detail::SourceTables::forSource(*layout, *toWorking);
        ASSERT_TRUE(tables); // sRGB into the linear working space: a matrix path, linear at the end
        const size_t count = 5000;
        const std::vector<uint8_t> bytes = randomPixels(*layout, count, rng);
        std::vector<float> exact(count * 4), read(count * 4), sums(count * 4, 0.0f);
        auto converter = RowConverter::forLayout(*layout);
        converter->read(bytes.data(), exact.data(), count);
        toWorking->convert(exact.data(), exact.data(), count);
        tables->read(bytes.data(), read.data(), count);
        EXPECT_EQ(0, std::memcmp(exact.data(), read.data(), exact.size() * sizeof(float)));
        // Odd starts and lengths, and sums added in place: the same bits.
        tables->read(bytes.data() + 3 * layout->bytesPerPixel(), read.data(), 101);
        EXPECT_EQ(0, std::memcmp(exact.data() + 12, read.data(), 101 * 4 * sizeof(float)));
        tables->accumulate(bytes.data(), sums.data(), count);
        EXPECT_EQ(0, std::memcmp(exact.data(), sums.data(), exact.size() * sizeof(float)));
    }
    // Layouts tables do not serve: the exact road stays.
    EXPECT_FALSE(ci::detail::SourceTables::forSource(*Layout::describe(Model::RGB, 32, 128, kAlphaPremultipliedLast | kFloatComponents), *toWorking));
    EXPECT_FALSE(ci::detail::SourceTables::forSource(*Layout::describe(Model::Gray, 8, 8, kAlphaNone), *toWorking));
    // Into a space with a curve the converted pixel is not the sum of its
    // channels' shares: no tables.
    auto adobe = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    auto encoded = cg::ColorTransform::create(*srgb(), *adobe, cg::kCGRenderingIntentDefault, false);
    ASSERT_TRUE(encoded);
    EXPECT_FALSE(ci::detail::SourceTables::forSource(*Layout::describe(Model::RGB, 8, 32, kAlphaPremultipliedLast), *encoded));
}


// The same random premultiplied RGBA pixels three ways: 8-bit bytes in a
// bitmap and in provider tiles (both read through the source tables) and the
// floats the 8-bit read gives. Opaque but for a band of partial alpha, rows
// `band` of every `period`.
namespace {

struct TableReadSources {
    fnd::Ref<ci::Image> asBytes, asTiles, asFloats;
};

TableReadSources makeTableReadSources(size_t kW, size_t kH, unsigned seed, size_t period, size_t band, size_t tile)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(kW * kH * 4);
    for (size_t i = 0; i < kW * kH; ++i) {
        const uint8_t a = (i / kW) % period < band ? uint8_t(rng() % 256) : 255;
        for (int c = 0; c < 3; ++c)
            bytes[i * 4 + size_t(c)] = uint8_t(a ? rng() % (a + 1u) : 0);
        bytes[i * 4 + 3] = a;
    }
    std::vector<float> floats(kW * kH * 4);
    auto layout = pixfmt::Layout::describe(pixfmt::Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedLast);
    pixfmt::RowConverter::forLayout(*layout)->read(bytes.data(), floats.data(), kW * kH);
    const cg::Size size { double(kW), double(kH) };
    TableReadSources out;
    out.asBytes = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), kW * 4, size, ci::kCIFormatRGBA8, srgb());
    out.asTiles = ci::Image::imageWithImageProvider(fnd::make<RGBA8BytesProvider>(bytes, kW), kW, kH, ci::kCIFormatRGBA8, srgb(), tileOptions(tile));
    out.asFloats = ci::Image::imageWithBitmapData(fnd::Data::create(floats.data(), floats.size() * sizeof(float)), kW * 16, size,
        ci::kCIFormatRGBAf, srgb());
    return out;
}

} // namespace

TEST(SourceTables, RendersOfTableReadSourcesEqualThoseOfTheSameValuesAsFloats)
{
    // The same pixels as 8-bit bytes (read through tables, shrinks summed in
    // the read) and as the floats the 8-bit read gives (the exact road): every
    // render gives the same bits, at every thread count and tile size. Wide
    // enough that a shrunk span is longer than the shrink's pieces.
    SettingsGuard guard;
    const auto [asBytes, asTiles, asFloats] = makeTableReadSources(1203, 150, 5u, 40, 4, 48);
    ASSERT_TRUE(asBytes && asTiles && asFloats);
    using Graph = std::function<fnd::Ref<ci::Image>(const fnd::Ref<ci::Image>&)>;
    struct Case {
        const char* name;
        Graph graph;
    } cases[] = {
        { "as it is", [](const fnd::Ref<ci::Image>& i) { return i; } },
        { "Lanczos 1/4 clamped", [](const fnd::Ref<ci::Image>& i) { return i->imageByClampingToExtent()->imageByLanczosScale(0.25, 1); } },
        { "Lanczos 1/5 x 3/4, edges transparent", [](const fnd::Ref<ci::Image>& i) { return i->imageByLanczosScale(0.2, 0.75); } },
        { "Lanczos 1/10 x 3/4 (box pre-shrink), edges transparent", [](const fnd::Ref<ci::Image>& i) { return i->imageByLanczosScale(0.1, 0.75); } },
        { "blurred", [](const fnd::Ref<ci::Image>& i) { return i->imageByGaussianBlur(2.0); } },
    };
    auto context = ci::Context::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto expectedImage = c.graph(asFloats);
        const cg::Rect e = expectedImage->extent();
        const int64_t x0 = -3, y0 = -2;
        const int64_t w = std::min<int64_t>(int64_t(std::ceil(std::min(e.size.width, 400.0))) + 6, 260);
        const int64_t h = std::min<int64_t>(int64_t(std::ceil(std::min(e.size.height, 400.0))) + 4, 200);
        ci::setRenderThreadCount(1);
        bool ok = false;
        const std::vector<float> expected = renderFloats(*context, *expectedImage, x0, y0, w, h, &ok);
        ASSERT_TRUE(ok);
        for (const auto& source : { asBytes, asTiles })
            for (size_t threads : { 1, 4 }) {
                SCOPED_TRACE(source == asBytes ? "bitmap" : "provider tiles");
                SCOPED_TRACE("threads " + std::to_string(threads));
                ci::setRenderThreadCount(threads);
                ci::setRenderTileSize(threads == 1 ? 0 : 40, threads == 1 ? 0 : 40);
                const std::vector<float> got = renderFloats(*context, *c.graph(source), x0, y0, w, h, &ok);
                ASSERT_TRUE(ok);
                EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)));
            }
        ci::setRenderTileSize(0, 0);
    }
}

TEST(SourceTables, HalvingsOfTableReadSourcesGiveTheBilinearRoadsBits)
{
    // A bilinear resampling to exactly one half of a table-read source is
    // read as a 2 x 2 shrink (each row's pair summed first): the same bits as
    // the bilinear resampling of the same values as floats, over the whole
    // result and past its edges (odd source sizes: the last column and row
    // take transparent pixels), from a bitmap and from provider tiles that
    // split the pairs, at one and four threads; also when two operations
    // read the halved image (an unsharp mask), which keeps it for the render.
    SettingsGuard guard;
    constexpr size_t kW = 611, kH = 97;
    const auto [asBytes, asTiles, asFloats] = makeTableReadSources(kW, kH, 8u, 30, 3, 33);
    ASSERT_TRUE(asBytes && asTiles && asFloats);
    auto half = [](const fnd::Ref<ci::Image>& i) { return i->imageByApplyingTransform(fnd::affineMakeScale(0.5, 0.5)); };
    auto sharpened = [&](const fnd::Ref<ci::Image>& i) {
        auto filter = ci::filterWithName("CIUnsharpMask");
        filter->setDefaults();
        filter->setValue(fnd::Value(half(i)), "inputImage");
        filter->setValue(fnd::Value(1.0), "inputRadius");
        return filter->outputImage();
    };
    using Graph = std::function<fnd::Ref<ci::Image>(const fnd::Ref<ci::Image>&)>;
    const std::pair<const char*, Graph> cases[] = { { "half", half }, { "half, sharpened", sharpened } };
    auto context = ci::Context::create();
    for (const auto& [name, graph] : cases) {
        SCOPED_TRACE(name);
        const int64_t x0 = -2, y0 = -3, w = int64_t(kW / 2) + 5, h = int64_t(kH / 2) + 6;
        ci::setRenderThreadCount(1);
        bool ok = false;
        const std::vector<float> expected = renderFloats(*context, *graph(asFloats), x0, y0, w, h, &ok);
        ASSERT_TRUE(ok);
        for (const auto& source : { asBytes, asTiles })
            for (size_t threads : { 1, 4 }) {
                SCOPED_TRACE(source == asBytes ? "bitmap" : "provider tiles");
                SCOPED_TRACE("threads " + std::to_string(threads));
                ci::setRenderThreadCount(threads);
                ci::setRenderTileSize(threads == 1 ? 0 : 40, threads == 1 ? 0 : 40);
                const std::vector<float> got = renderFloats(*context, *graph(source), x0, y0, w, h, &ok);
                ASSERT_TRUE(ok);
                EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)));
            }
        ci::setRenderTileSize(0, 0);
    }
}

TEST(SourceTables, ARoundTripOverMovingOperationsGivesTheSourcesOwnValues)
{
    // Into the working space, moved and cropped, and back into the source's
    // space: the source's values as they are (the two conversions left out;
    // kept, they would give them within a float rounding).
    SettingsGuard guard;
    constexpr size_t kW = 40, kH = 30;
    std::mt19937 rng(17u);
    auto data = randomRGBA8(rng, kW, kH);
    auto image = ci::Image::imageWithBitmapData(data, kW * 4, { double(kW), double(kH) }, ci::kCIFormatRGBA8, srgb());
    auto moved = image->imageByApplyingTransform(fnd::affineMakeTranslation(5, -3))
                     ->imageByCroppingToRect(fnd::makeRect(7, 0, 30, 20))
                     ->imageByClampingToExtent()
                     ->imageByCroppingToRect(fnd::makeRect(0, -6, 50, 40));
    std::vector<float> source(kW * kH * 4);
    pixfmt::RowConverter::forLayout(*pixfmt::Layout::describe(pixfmt::Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedLast))
        ->read(data->bytes(), source.data(), kW * kH);
    auto context = ci::Context::create();
    constexpr int64_t kOutW = 50, kOutH = 40, kOutY = -6;
    std::vector<float> out(kOutW * kOutH * 4);
    ASSERT_TRUE(context->render(*moved, out.data(), kOutW * 16, fnd::makeRect(0, double(kOutY), kOutW, kOutH), ci::kCIFormatRGBAf,
        srgb().get()));
    ReferenceEvaluator reference(context->workingColorSpace());
    auto working = reference.render(*moved, 0, kOutY, kOutW, kOutH);
    auto toSource = cg::ColorTransform::create(*context->workingColorSpace(), *srgb(), cg::kCGRenderingIntentDefault, false);
    toSource->convert(working.data(), working.data(), kOutW * kOutH);
    size_t bad = 0;
    for (int64_t y = 0; y < kOutH; ++y)
        for (int64_t x = 0; x < kOutW; ++x) {
            // The source pixel the chain shows: cropped to [7, 37) × [0, 20) after the move, edges repeated.
            const int64_t cx = std::clamp<int64_t>(x, 7, 36), cy = std::clamp<int64_t>(y + kOutY, 0, 19);
            const int64_t sx = cx - 5, sy = cy + 3; // plan rows upward; bitmap rows top down
            const float* want = source.data() + ((int64_t(kH) - 1 - sy) * int64_t(kW) + sx) * 4;
            const float* got = out.data() + ((kOutH - 1 - y) * kOutW + x) * 4;
            const float* round = working.data() + (y * kOutW + x) * 4;
            for (int c = 0; c < 4; ++c) {
                if (got[c] != want[c] && bad++ < 4)
                    ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": " << got[c] << " vs " << want[c];
                EXPECT_NEAR(round[c], want[c], 2e-5f); // what the round trip gives instead
            }
        }
}
