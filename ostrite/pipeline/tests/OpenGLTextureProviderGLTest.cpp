// The texture provider over the engine's rectangle textures on the machine's
// renderer: its answers and its Core Image image, rendered to memory.

#include "ci/Context.hpp"
#include "fnd/Dictionary.hpp"
#include "gl/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGOpenGLTextureProvider.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "fixtures/EngineGLContextTest.hpp"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kW = 13, kH = 7; // 52 bytes of ARGB8 pixels in 64-byte rows

class OpenGLTextureProviderGLTest : public EngineGLContextTest {
protected:
    /// A texture of `format` whose memory holds byte i = i * 7 + 1 (16-bit
    /// and float components get whole values), uploaded.
    fnd::Ref<DGOpenGLTexture> knownTexture(int format, uint64_t w = kW, uint64_t h = kH)
    {
        auto texture = DGOpenGLTexture::create({ w, h }, format);
        EXPECT_TRUE(texture);
        if (!texture)
            return nullptr;
        uint8_t* m = texture->backing();
        const size_t n = texture->backingLength();
        if (format == kDGFormatRGBAf) {
            for (size_t i = 0; i < n / 4; ++i) {
                const float v = float(i % 97) / 64.0f;
                std::memcpy(m + i * 4, &v, 4);
            }
        } else if (format == kDGFormatRGBAh) {
            for (size_t i = 0; i < n / 2; ++i) {
                const uint16_t half = uint16_t(0x3000 + i % 1024); // finite halves
                std::memcpy(m + i * 2, &half, 2);
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                m[i] = uint8_t(i * 7 + 1);
        }
        texture->update();
        return texture;
    }

    /// The pixel the provider should give for image pixel (x, y): texture row
    /// (height - 1 - y); the memory holds B, G, R, A components, the read gives
    /// the format's order (A, R, G, B for ARGB8; R, G, B, A otherwise).
    static std::vector<uint8_t> expectedPixel(const DGOpenGLTexture& t, uint64_t x, uint64_t y)
    {
        const size_t bpp = size_t(t.bpp()), c = bpp / 4;
        const uint8_t* p = t.backing() + (t.size().height - 1 - y) * size_t(t.bpr()) + x * bpp;
        const int order[4] = { 2, 1, 0, 3 }; // R, G, B, A from B, G, R, A
        const int argb[4] = { 3, 2, 1, 0 }; // A, R, G, B from B, G, R, A
        std::vector<uint8_t> out;
        for (int k = 0; k < 4; ++k) {
            const int from = t.format() == kDGFormatARGB8 ? argb[k] : order[k];
            out.insert(out.end(), p + size_t(from) * c, p + size_t(from + 1) * c);
        }
        return out;
    }

    /// Checks that `bytes` (rows `bpr` apart) hold `rect` of the texture from
    /// (dx, dy) on, and the sentinel 0xEE outside what `clipped` covers.
    static void expectRead(const DGOpenGLTexture& t, const std::vector<uint8_t>& bytes, size_t bpr,
        DGRect_st rect, DGRect_st clipped)
    {
        const size_t bpp = size_t(t.bpp());
        for (uint64_t r = 0; r < rect.size.height; ++r)
            for (uint64_t c = 0; c < rect.size.width; ++c) {
                const int64_t x = rect.origin.x + int64_t(c), y = rect.origin.y + int64_t(r);
                const uint8_t* got = &bytes[r * bpr + c * bpp];
                const bool inside = x >= clipped.origin.x && x < DGRectMaxX(clipped)
                    && y >= clipped.origin.y && y < DGRectMaxY(clipped);
                if (inside) {
                    ASSERT_EQ(std::vector<uint8_t>(got, got + bpp),
                        expectedPixel(t, uint64_t(x), uint64_t(y)))
                        << "pixel " << x << ", " << y;
                } else {
                    for (size_t k = 0; k < bpp; ++k)
                        ASSERT_EQ(got[k], 0xEE)
                            << "pixel " << x << ", " << y << " outside the texture was written";
                }
            }
    }

    /// Renders `image` over `rect` (Core Image coordinates) as ARGB8, top row first.
    static std::vector<uint8_t> renderARGB8(const ci::Image& image, DGRect_st rect, bool* ok)
    {
        auto ci = ci::Context::create(fnd::Value(fnd::Dictionary::create(
            { { fnd::Value(ci::kCIContextWorkingColorSpace), fnd::Value::null() } })));
        std::vector<uint8_t> bytes(rect.size.width * 4 * rect.size.height, 0xEE);
        *ok = ci->render(image, bytes.data(), rect.size.width * 4,
            fnd::makeRect(double(rect.origin.x), double(rect.origin.y), double(rect.size.width),
                double(rect.size.height)),
            ci::kCIFormatARGB8, nullptr);
        return bytes;
    }
};

TEST_F(OpenGLTextureProviderGLTest, AnswersAndCoreImageImage)
{
    auto texture = knownTexture(kDGFormatARGB8);
    ASSERT_TRUE(texture);
    auto provider = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->extent(), DGMakeRect(0, 0, kW, kH));
    EXPECT_EQ(provider->subsetExtent(), (DGFloatRect_st { 0, 0, float(kW), float(kH) }));
    EXPECT_EQ(provider->format(), kDGFormatARGB8);
    EXPECT_TRUE(provider->isGpuOnly());
    EXPECT_EQ(provider->rotation(), 0);
    EXPECT_EQ(provider->texture(), texture.get());
    EXPECT_EQ(provider->shareContext(), context_.get());
    EXPECT_TRUE(provider->isReady());
    EXPECT_TRUE(provider->isReadyForRect(DGMakeRect(1, 1, 4, 4)));
    EXPECT_FALSE(provider->isReadyForRect(DGMakeRect(10, 0, 4, 4)));
    EXPECT_EQ(provider->copy().get(), provider.get());
    EXPECT_FALSE(provider->mutableCopy());
    // Extent equal to the subset extent: the texture's image, unmoved and uncropped.
    ASSERT_TRUE(provider->CIImage());
    EXPECT_EQ(provider->CIImage()->extent(), fnd::makeRect(0, 0, kW, kH));

    // Another extent: moved by the subset origin and cropped to the extent.
    auto placed = DGOpenGLTextureProvider::createWithOpenGLTexture(
        texture, nullptr, DGMakeRect(4, 3, 6, 2), DGFloatRect_st { 2, 1, 10, 5 });
    ASSERT_TRUE(placed && placed->CIImage());
    EXPECT_EQ(placed->CIImage()->extent(), fnd::makeRect(4, 3, 6, 2));

    // The Core Image image renders the texture's pixels, with a context of the
    // group current and without one.
    const DGRect_st whole = DGMakeRect(0, 0, kW, kH);
    for (bool withContext : { true, false }) {
        SCOPED_TRACE(withContext ? "context current" : "no current context");
        if (!withContext)
            current_.reset();
        bool ok = false;
        const std::vector<uint8_t> rendered = renderARGB8(*provider->CIImage(), whole, &ok);
        ASSERT_TRUE(ok);
        expectRead(*texture, rendered, kW * 4, whole, whole);
        EXPECT_EQ(gl::Context::current(), withContext ? context_.get() : nullptr);
    }
    current_.emplace(*context_);

    // The pixels are on the card: the provider gives no bytes of its own.
    std::vector<uint8_t> bytes(kW * 4 * kH, 0xEE);
    EXPECT_FALSE(provider->provideImageData(bytes.data(), kW * 4, &whole));
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0xEE));
}

TEST_F(OpenGLTextureProviderGLTest, EachFormatAnswersItsTexturesFormatAndRenders)
{
    for (int format : { kDGFormatARGB8, kDGFormatRGBA16, kDGFormatRGBAh, kDGFormatRGBAf }) {
        SCOPED_TRACE(DGFormatName(format));
        auto texture = knownTexture(format);
        ASSERT_TRUE(texture);
        auto provider = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr);
        ASSERT_TRUE(provider && provider->CIImage());
        EXPECT_EQ(provider->format(), format);
        bool ok = false;
        renderARGB8(*provider->CIImage(), DGMakeRect(2, 1, 5, 3), &ok);
        EXPECT_TRUE(ok);
    }
}

TEST_F(OpenGLTextureProviderGLTest, SubsetExtentsShowTheirPartOfTheTexture)
{
    // A 16 x 8 texture shown through the subset (2, 1, 10, 5) at extent
    // (2, 1, 10, 5) is unmoved: the texture's first 10 x 5 texels at the origin.
    auto texture = knownTexture(kDGFormatARGB8, 16, 8);
    ASSERT_TRUE(texture);
    auto unmoved = DGOpenGLTextureProvider::createWithOpenGLTexture(
        texture, nullptr, DGMakeRect(2, 1, 10, 5), DGFloatRect_st { 2, 1, 10, 5 });
    ASSERT_TRUE(unmoved && unmoved->CIImage());
    EXPECT_EQ(unmoved->CIImage()->extent(), fnd::makeRect(0, 0, 10, 5));

    // Moved: texel (0, 0) at (3, 2), the extent a window over it. Its top row
    // is Core Image row 5, texel row 3; its column 4 is texel column 1.
    auto moved = DGOpenGLTextureProvider::createWithOpenGLTexture(
        texture, nullptr, DGMakeRect(4, 3, 6, 3), DGFloatRect_st { 3, 2, 12, 6 });
    ASSERT_TRUE(moved && moved->CIImage());
    EXPECT_EQ(moved->CIImage()->extent(), fnd::makeRect(4, 3, 6, 3));
    bool ok = false;
    const std::vector<uint8_t> rendered = renderARGB8(*moved->CIImage(), moved->extent(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<uint8_t>(rendered.begin(), rendered.begin() + 4),
        expectedPixel(*texture, 1, texture->size().height - 1 - 3));
}

TEST_F(OpenGLTextureProviderGLTest, BadTexturesGiveNoImage)
{
    auto texture = knownTexture(kDGFormatARGB8);
    ASSERT_TRUE(texture);
    gltest::LogCapture log;
    // No texture: no provider.
    EXPECT_FALSE(
        DGOpenGLTextureProvider::createWithOpenGLTexture(fnd::Ref<DGOpenGLTexture>(), nullptr));
    // No share context, or a subset that makes no image: no Core Image image, never ready.
    auto orphan = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr, nullptr);
    auto emptySubset = DGOpenGLTextureProvider::createWithOpenGLTexture(
        texture, nullptr, DGMakeRect(0, 0, 4, 4), DGFloatRect_st { 0, 0, 0.5f, 4 });
    for (auto* provider : { orphan.get(), emptySubset.get() }) {
        ASSERT_TRUE(provider);
        EXPECT_FALSE(provider->CIImage());
        EXPECT_FALSE(provider->isReady());
        EXPECT_FALSE(provider->isReadyForRect(DGMakeRect(0, 0, 2, 2)));
    }
    EXPECT_GE(log.count("DGOpenGLTextureProvider"), 3u);
}

TEST_F(OpenGLTextureProviderGLTest, EngineImagesOverTextures)
{
    auto texture = knownTexture(kDGFormatARGB8);
    ASSERT_TRUE(texture);
    auto whole = DGImage::imageWithOpenGLTexture(texture, nullptr);
    ASSERT_TRUE(whole);
    auto* provider = dynamic_cast<DGOpenGLTextureProvider*>(whole->provider().get());
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->texture(), texture.get());
    EXPECT_EQ(whole->extent(), DGMakeRect(0, 0, kW, kH));
    EXPECT_EQ(whole->format(), kDGFormatARGB8);
    EXPECT_TRUE(whole->isGpuOnly());
    EXPECT_EQ(whole->CIImage().get(), provider->CIImage().get());

    // The image's Core Image image shows the texture, with no context current.
    current_.reset();
    const DGRect_st part = DGMakeRect(3, 2, 4, 3);
    bool ok = false;
    const std::vector<uint8_t> rendered = renderARGB8(*whole->CIImage(), part, &ok);
    ASSERT_TRUE(ok);
    // Core Image rows count up: the part's top row is image row kH - 1 - (2 + 3 - 1).
    expectRead(*texture, rendered, 16, DGMakeRect(3, int64_t(kH) - 5, 4, 3),
        DGMakeRect(3, int64_t(kH) - 5, 4, 3));
    current_.emplace(*context_);

    auto placed = DGImage::imageWithOpenGLTexture(
        texture, nullptr, DGMakeRect(0, 0, 20, 12), DGFloatRect_st { 5, 3, 8, 4 });
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->extent(), DGMakeRect(0, 0, 20, 12));
    EXPECT_EQ(placed->CIImage()->extent(), fnd::makeRect(5, 3, 8, 4));
}

TEST_F(OpenGLTextureProviderGLTest, ThreadsWithoutAContextRenderInTurn)
{
    auto texture = knownTexture(kDGFormatARGB8);
    ASSERT_TRUE(texture);
    auto provider = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr);
    ASSERT_TRUE(provider && provider->CIImage());
    current_.reset();
    const DGRect_st whole = DGMakeRect(0, 0, kW, kH);
    std::vector<std::vector<uint8_t>> results(3);
    std::vector<std::thread> renderers;
    std::atomic<int> succeeded { 0 };
    for (auto& bytes : results)
        renderers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                bool ok = false;
                bytes = renderARGB8(*provider->CIImage(), whole, &ok);
                if (ok)
                    succeeded++;
            }
        });
    for (auto& t : renderers)
        t.join();
    EXPECT_EQ(succeeded.load(), 15);
    for (const auto& bytes : results)
        expectRead(*texture, bytes, kW * 4, whole, whole);
    current_.emplace(*context_);
}

} // namespace
