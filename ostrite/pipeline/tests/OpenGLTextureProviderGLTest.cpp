// The texture provider over the engine's rectangle textures on the machine's
// renderer: its answers, its Core Image image and its read-back.

#include "ci/Context.hpp"
#include "fnd/Dictionary.hpp"
#include "gl/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGOpenGLTextureProvider.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kW = 13, kH = 7; // 52 bytes of ARGB8 pixels in 64-byte rows

class OpenGLTextureProviderGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        DGOpenGL& state = DGOpenGL::sharedInstance();
        context_ = state.newSharedCGLContextObj(state.sharedCGLPixelFormatObj());
        ASSERT_TRUE(context_);
        current_.emplace(*context_);
        ASSERT_TRUE(current_->ok());
    }
    void TearDown() override { current_.reset(); }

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

    fnd::Ref<gl::Context> context_;
    std::optional<gl::ScopedCurrent> current_;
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

    // The Core Image image renders the texture's pixels.
    auto ci = ci::Context::create(fnd::Value(fnd::Dictionary::create(
        { { fnd::Value(ci::kCIContextWorkingColorSpace), fnd::Value::null() } })));
    std::vector<uint8_t> rendered(kW * kH * 4), read(kW * kH * 4);
    ASSERT_TRUE(ci->render(*provider->CIImage(), rendered.data(), kW * 4,
        fnd::makeRect(0, 0, kW, kH), ci::kCIFormatARGB8, nullptr));
    const DGRect_st whole = DGMakeRect(0, 0, kW, kH);
    ASSERT_TRUE(provider->provideImageData(read.data(), kW * 4, &whole));
    EXPECT_EQ(rendered, read);
}

TEST_F(OpenGLTextureProviderGLTest, ReadsWholeAndPartsOfEachFormat)
{
    struct Case {
        const char* what;
        DGRect_st rect;
        size_t extraRowBytes;
    };
    const Case cases[] = {
        { "whole", DGMakeRect(0, 0, kW, kH), 0 },
        { "inner part", DGMakeRect(2, 1, 5, 3), 0 },
        { "one pixel", DGMakeRect(12, 6, 1, 1), 0 },
        { "past the right and bottom edges", DGMakeRect(9, 4, 8, 6), 0 },
        { "before the left and top edges", DGMakeRect(-3, -2, 6, 4), 8 },
        { "rows not whole pixels apart", DGMakeRect(1, 2, 7, 4), 3 },
    };
    for (int format : { kDGFormatARGB8, kDGFormatRGBA16, kDGFormatRGBAh, kDGFormatRGBAf }) {
        auto texture = knownTexture(format);
        ASSERT_TRUE(texture);
        auto provider = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr);
        ASSERT_TRUE(provider);
        for (bool withContext : { true, false }) {
            // Without a current context the provider's share context is made current for the read.
            if (!withContext)
                current_.reset();
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << DGFormatName(format) << ", " << c.what
                                                  << (withContext ? "" : ", no current context"));
                const size_t bpr = c.rect.size.width * size_t(texture->bpp()) + c.extraRowBytes;
                std::vector<uint8_t> bytes(bpr * c.rect.size.height, 0xEE);
                ASSERT_TRUE(provider->provideImageData(bytes.data(), bpr, &c.rect));
                expectRead(*texture, bytes, bpr, c.rect,
                    DGIntersectionRect(c.rect, DGMakeRect(0, 0, kW, kH)));
            }
            EXPECT_EQ(gl::Context::current(), withContext ? context_.get() : nullptr);
        }
        current_.emplace(*context_);
    }
}

TEST_F(OpenGLTextureProviderGLTest, SubsetExtentsReadWhatTheImageShows)
{
    // A 16 x 8 texture shown through the subset (2, 1, 10, 5) at extent (2, 1, 10, 5)
    // is unmoved: image rows count down from the extent's top, Core Image row 5.
    auto texture = knownTexture(kDGFormatARGB8, 16, 8);
    ASSERT_TRUE(texture);
    auto unmoved = DGOpenGLTextureProvider::createWithOpenGLTexture(
        texture, nullptr, DGMakeRect(2, 1, 10, 5), DGFloatRect_st { 2, 1, 10, 5 });
    ASSERT_TRUE(unmoved);
    EXPECT_EQ(unmoved->CIImage()->extent(), fnd::makeRect(0, 0, 10, 5));
    auto ci = ci::Context::create(fnd::Value(fnd::Dictionary::create(
        { { fnd::Value(ci::kCIContextWorkingColorSpace), fnd::Value::null() } })));
    // Moved: texel (0, 0) at (3, 2), the extent a window over it.
    auto moved = DGOpenGLTextureProvider::createWithOpenGLTexture(
        texture, nullptr, DGMakeRect(4, 3, 6, 3), DGFloatRect_st { 3, 2, 12, 6 });
    ASSERT_TRUE(moved);
    for (auto* provider : { unmoved.get(), moved.get() }) {
        const DGRect_st e = provider->extent();
        const size_t bpr = e.size.width * 4;
        std::vector<uint8_t> read(bpr * e.size.height, 0xEE), rendered(bpr * e.size.height, 0);
        ASSERT_TRUE(provider->provideImageData(read.data(), bpr, &e));
        // The read equals the Core Image image rendered over the extent.
        ASSERT_TRUE(ci->render(*provider->CIImage(), rendered.data(), bpr,
            fnd::makeRect(double(e.origin.x), double(e.origin.y), double(e.size.width),
                double(e.size.height)),
            ci::kCIFormatARGB8, nullptr));
        // Rows of the extent the texture's image does not reach stay as they were.
        for (size_t i = 0; i < read.size(); ++i)
            if (read[i] != 0xEE || rendered[i] != 0)
                ASSERT_EQ(read[i], rendered[i]) << i;
    }
    // The moved image's extent is fully on the texture: nothing left unread.
    const DGRect_st e = moved->extent();
    std::vector<uint8_t> read(e.size.width * 4 * e.size.height, 0xEE);
    ASSERT_TRUE(moved->provideImageData(read.data(), e.size.width * 4, &e));
    // Image row 0 is Core Image row 5, texel row 3; column 4 is texel column 1.
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 4),
        expectedPixel(*texture, 1, texture->size().height - 1 - 3));
}

TEST_F(OpenGLTextureProviderGLTest, BadReadsAreRefusedAndChangeNothing)
{
    auto texture = knownTexture(kDGFormatARGB8);
    ASSERT_TRUE(texture);
    auto provider = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr);
    ASSERT_TRUE(provider);
    gltest::LogCapture log;
    std::vector<uint8_t> bytes(kW * 4 * kH, 0xEE);
    const DGRect_st whole = DGMakeRect(0, 0, kW, kH);
    const DGRect_st empty = DGMakeRect(0, 0, 0, 4);
    const DGRect_st overflowing = DGMakeRect(INT64_MAX - 2, 0, 4, 1);
    EXPECT_FALSE(provider->provideImageData(bytes.data(), kW * 4, nullptr));
    EXPECT_FALSE(provider->provideImageData(bytes.data(), kW * 4, &empty));
    EXPECT_FALSE(provider->provideImageData(nullptr, kW * 4, &whole));
    EXPECT_FALSE(provider->provideImageData(bytes.data(), kW * 4 - 1, &whole));
    EXPECT_FALSE(provider->provideImageData(bytes.data(), kW * 4, &overflowing));
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0xEE));
    EXPECT_GE(log.count("DGOpenGLTextureProvider"), 5u);

    // Wholly outside: nothing to copy, and nothing copied.
    const DGRect_st outside = DGMakeRect(-20, 0, 4, 4);
    EXPECT_TRUE(provider->provideImageData(bytes.data(), kW * 4, &outside));
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0xEE));

    // A format the texture cannot be read back in.
    auto gray = DGOpenGLTexture::create({ 8, 8 }, kDGFormatI8);
    ASSERT_TRUE(gray);
    auto grayProvider = DGOpenGLTextureProvider::createWithOpenGLTexture(gray, nullptr);
    ASSERT_TRUE(grayProvider);
    const DGRect_st small = DGMakeRect(0, 0, 2, 2);
    EXPECT_FALSE(grayProvider->provideImageData(bytes.data(), 64, &small));

    // No texture: no provider. No share context: no Core Image image, no reads.
    EXPECT_FALSE(
        DGOpenGLTextureProvider::createWithOpenGLTexture(fnd::Ref<DGOpenGLTexture>(), nullptr));
    auto orphan = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr, nullptr);
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->CIImage());
    EXPECT_FALSE(orphan->isReady());
    EXPECT_FALSE(orphan->isReadyForRect(small));
    EXPECT_FALSE(orphan->provideImageData(bytes.data(), kW * 4, &whole));
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0xEE));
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

    // The image reads the texture's pixels through its provider, with no context current.
    current_.reset();
    const DGRect_st part = DGMakeRect(3, 2, 4, 3);
    std::vector<uint8_t> bytes(4 * 4 * 3, 0xEE);
    ASSERT_TRUE(whole->provideImageData(bytes.data(), 16, &part));
    expectRead(*texture, bytes, 16, part, part);
    current_.emplace(*context_);

    auto placed = DGImage::imageWithOpenGLTexture(
        texture, nullptr, DGMakeRect(0, 0, 20, 12), DGFloatRect_st { 5, 3, 8, 4 });
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->extent(), DGMakeRect(0, 0, 20, 12));
    EXPECT_EQ(placed->CIImage()->extent(), fnd::makeRect(5, 3, 8, 4));
}

TEST_F(OpenGLTextureProviderGLTest, ThreadsWithoutAContextReadInTurn)
{
    auto texture = knownTexture(kDGFormatRGBA16);
    ASSERT_TRUE(texture);
    auto provider = DGOpenGLTextureProvider::createWithOpenGLTexture(texture, nullptr);
    ASSERT_TRUE(provider);
    current_.reset();
    const DGRect_st whole = DGMakeRect(0, 0, kW, kH);
    const size_t bpr = kW * 8;
    std::vector<std::vector<uint8_t>> results(3, std::vector<uint8_t>(bpr * kH, 0xEE));
    std::vector<std::thread> readers;
    std::atomic<int> succeeded { 0 };
    for (auto& bytes : results)
        readers.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (provider->provideImageData(bytes.data(), bpr, &whole))
                    succeeded++;
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(succeeded.load(), 15);
    for (const auto& bytes : results)
        expectRead(*texture, bytes, bpr, whole, whole);
    current_.emplace(*context_);
}

} // namespace
