// Texture-backed images on the machine's renderer: read back per render, with
// or without a current context, equal to the same graph over bitmap bytes.

#include "cg/Context.hpp"
#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "gl/Context.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// Builds a small texture with known texels, wraps it as an image and checks that rendering gives
// the bytes a bitmap image of the same pixels would give. The fixture uploads the texels in one
// context, then leaves no context current, so a render has to find a usable one itself. Expected
// bytes come from the CPU copy of the texels. That copy starts at the bottom row while rendered
// output starts at the top, so most comparisons flip rows first.
constexpr size_t kW = 13, kH = 7; // rows of 52 bytes: not a multiple of 16

/// Known BGRA bytes, opaque and premultiplied, for texture row `row` (bottom first).
std::vector<uint8_t> knownTexels(size_t w, size_t h)
{
    std::vector<uint8_t> px(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(y * w + x) * 4];
            // Blue changes with the column and green with the row, so a shifted, flipped or
            // transposed read alters the bytes. At this size nothing wraps: blue peaks at 12 * 19
            // + 3 = 231 and green at 6 * 31 + 5 = 191.
            p[0] = uint8_t(x * 19 + 3), p[1] = uint8_t(y * 31 + 5), p[2] = uint8_t((x ^ y) * 11),
            p[3] = 255;
        }
    return px;
}

/// The same pixels top row first, as a bitmap image wants them.
std::vector<uint8_t> topRowFirst(const std::vector<uint8_t>& bottomFirst, size_t w, size_t h)
{
    // Row r comes from row h - 1 - r: with h = 7, output row 0 is input row 6. The flip is its own
    // inverse.
    std::vector<uint8_t> rows(bottomFirst.size());
    for (size_t r = 0; r < h; ++r)
        std::memcpy(&rows[r * w * 4], &bottomFirst[(h - 1 - r) * w * 4], w * 4);
    return rows;
}

fnd::Value noWorkingSpace()
{
    // An explicit null is passed as the working space. Together with the null colour spaces given
    // to the images and renders, it lets the tests compare bytes exactly.
    return fnd::Value(fnd::Dictionary::create(
        { { fnd::Value(ci::kCIContextWorkingColorSpace), fnd::Value::null() } }));
}

class TextureImageGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        context_ = gl::Context::create(*gltest::windowFormat());
        ASSERT_TRUE(context_);
        // Current only until SetUp returns; the round-trip test asserts that its thread starts
        // with no context.
        gl::ScopedCurrent current(*context_);
        ASSERT_TRUE(current.ok());
        texture_ = gl::Texture::create(GL_TEXTURE_RECTANGLE_ARB, int(kW), int(kH), GL_RGBA8);
        ASSERT_TRUE(texture_);
        texels_ = knownTexels(kW, kH);
        ASSERT_TRUE(gl::uploadTexture(texture_, texels_.data(), kW * 4, GL_BGRA, GL_UNSIGNED_BYTE));
        // The texture is later read through other contexts of the share group, so the upload must
        // be complete before this one is released.
        glFinish();
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp stopped early, when there may be no context. Deleting the
        // texture needs its context current, which the member destructors would not provide.
        if (context_) {
            gl::ScopedCurrent current(*context_);
            texture_.reset();
        }
    }

    // The size is the image's extent and need not match the texture: smaller names a part of it,
    // and larger still makes an image but fails at render.
    fnd::Ref<ci::Image> textureImage(
        cg::Size size = { double(kW), double(kH) }, bool flipped = false)
    {
        return ci::Image::imageWithTexture(texture_.name(), size, flipped, nullptr, *context_);
    }
    fnd::Ref<ci::Image> bitmapImage()
    {
        return ci::Image::imageWithBitmapData(fnd::Data::create(topRowFirst(texels_, kW, kH)),
            kW * 4, { double(kW), double(kH) }, ci::kCIFormatBGRA8, nullptr);
    }
    static std::vector<uint8_t> render(
        const ci::Image& image, const cg::Rect& bounds, bool* ok = nullptr)
    {
        auto context = ci::Context::create(noWorkingSpace());
        const size_t w = size_t(bounds.size.width), h = size_t(bounds.size.height);
        // Filled with a non-zero pattern, so a pixel the render leaves unwritten does not pass for
        // transparent black.
        std::vector<uint8_t> out(w * h * 4, 0x5A);
        const bool rendered
            = context->render(image, out.data(), w * 4, bounds, ci::kCIFormatBGRA8, nullptr);
        // Without `ok` a failed render fails the test; with it the caller judges the result.
        if (ok)
            *ok = rendered;
        else
            EXPECT_TRUE(rendered);
        return out;
    }

    // Declared before the texture so that it is destroyed after it.
    fnd::Ref<gl::Context> context_;
    gl::Texture texture_;
    std::vector<uint8_t> texels_;
};

TEST_F(TextureImageGLTest, RoundTripWithAndWithoutACurrentContext)
{
    auto image = textureImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), fnd::makeRect(0, 0, kW, kH));
    const auto expected = topRowFirst(texels_, kW, kH);
    const cg::Rect whole = fnd::makeRect(0, 0, kW, kH);

    // No context on this thread: the image's share context is made current for the read.
    ASSERT_EQ(gl::Context::current(), nullptr);
    EXPECT_EQ(render(*image, whole), expected);
    // The context borrowed for the read must be released again, leaving the thread as it was
    // found.
    EXPECT_EQ(gl::Context::current(), nullptr);

    // A sharing context current here is used as it is, and stays current.
    auto sharer = gl::Context::create(*gltest::windowFormat(), context_.get());
    ASSERT_TRUE(sharer);
    gl::ScopedCurrent current(*sharer);
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(render(*image, whole), expected);
    EXPECT_EQ(gl::Context::current(), sharer.get());

    // A context of another group: the share context is locked over it and it comes back.
    auto stranger = gl::Context::create(*gltest::windowFormat());
    // Created without a share argument, so the texture's name means nothing in it. It nests over
    // the sharer, and the scopes unwind in reverse order.
    ASSERT_TRUE(stranger);
    gl::ScopedCurrent strangerCurrent(*stranger);
    EXPECT_EQ(render(*image, whole), expected);
    EXPECT_EQ(gl::Context::current(), stranger.get());
}

TEST_F(TextureImageGLTest, GraphsOverTheTextureEqualTheBitmapsInMemoryAndCG)
{
    auto overTexture = textureImage(), overBitmap = bitmapImage();
    ASSERT_TRUE(overTexture && overBitmap);
    auto filtered = [](const fnd::Ref<ci::Image>& input) {
        auto f = ci::filterWithName("CIColorControls");
        f->setValue(fnd::Value(input), ci::kCIInputImageKey);
        f->setValue(fnd::Value(1.4), "inputSaturation");
        f->setValue(fnd::Value(0.1), "inputBrightness");
        return f->outputImage()->imageByGaussianBlur(1.5);
    };
    auto a = filtered(overTexture), b = filtered(overBitmap);
    ASSERT_TRUE(a && b);
    // Two pixels wider than the image on each side, 17 x 11, so the blur's spread past the edges
    // is compared too.
    const cg::Rect bounds = fnd::makeRect(-2, -2, kW + 4, kH + 4);
    EXPECT_EQ(render(*a, bounds), render(*b, bounds));

    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    // Draws through a CG bitmap context instead of rendering to memory; both images take the same
    // path, so only their sources differ.
    auto drawn = [&](const ci::Image& image) {
        std::vector<uint8_t> bytes(kW * kH * 4, 0);
        auto target = cg::Context::createBitmap(
            bytes.data(), kW, kH, 8, kW * 4, srgb, pixfmt::kAlphaPremultipliedLast);
        EXPECT_TRUE(ci::Context::contextWithCGContext(target)->drawImage(
            image, fnd::Point { 0, 0 }, fnd::makeRect(0, 0, kW, kH)));
        return bytes;
    };
    EXPECT_EQ(drawn(*a), drawn(*b));
}

TEST_F(TextureImageGLTest, SubsetExtentsReadThePartOfTheTextureTheyName)
{
    // A 6 x 4 image over the texture is its bottom-left 6 x 4 texels; moved and
    // cropped it equals the bitmap moved and cropped the same way.
    auto small = textureImage({ 6, 4 });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->extent(), fnd::makeRect(0, 0, 6, 4));
    const auto smallOut = render(*small, fnd::makeRect(0, 0, 6, 4));
    // Output row 0 is the top of the small image, texture row 3. The source stride stays the full
    // texture's 52 bytes, while the output's is 24.
    for (size_t r = 0; r < 4; ++r)
        EXPECT_EQ(0, std::memcmp(&smallOut[r * 6 * 4], &texels_[(3 - r) * kW * 4], 6 * 4)) << r;

    auto place = [](const fnd::Ref<ci::Image>& image) {
        return image->imageByApplyingTransform(fnd::affineMakeTranslation(3, 2))
            ->imageByCroppingToRect(fnd::makeRect(5, 4, 7, 3));
    };
    auto a = place(small),
         b = place(bitmapImage()->imageByCroppingToRect(fnd::makeRect(0, 0, 6, 4)));
    // Moved, the image covers x 3 to 9 and y 2 to 6; the crop covers x 5 to 12 and y 4 to 7. What
    // they share is 4 x 2 at (5, 4).
    EXPECT_EQ(a->extent(), fnd::makeRect(5, 4, 4, 2));
    EXPECT_EQ(render(*a, fnd::makeRect(0, 0, 16, 10)), render(*b, fnd::makeRect(0, 0, 16, 10)));

    // Flipped: texture row 0 is the image's top row.
    auto flipped = textureImage({ double(kW), double(kH) }, true);
    // No row flip here: the texture's first row is already the top one, as in the output.
    EXPECT_EQ(render(*flipped, fnd::makeRect(0, 0, kW, kH)), texels_);
}

TEST_F(TextureImageGLTest, FloatTexturesKeepTheirValues)
{
    std::vector<float> values(4 * 3 * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i) / 32.0f + (i % 4 == 3 ? 0.25f : 0.0f);
    // Multiples of 1/32 are exact in a float, so equality can be strict. The extra 0.25 keeps
    // alpha above the colours of its pixel, as premultiplied values need: the last pixel has blue
    // 0.6875 and alpha 0.96875.
    gl::Texture deep;
    {
        gl::ScopedCurrent current(*context_);
        deep = gl::Texture::create(GL_TEXTURE_RECTANGLE_ARB, 3, 2, GL_RGBA32F);
        ASSERT_TRUE(deep);
        ASSERT_TRUE(gl::uploadTexture(deep, values.data(), 3 * 16, GL_RGBA, GL_FLOAT));
    }
    auto image = ci::Image::imageWithTexture(deep.name(), { 3, 2 }, true, nullptr, *context_);
    ASSERT_TRUE(image);
    std::vector<float> out(values.size(), -1);
    auto context = ci::Context::create(noWorkingSpace());
    ASSERT_TRUE(context->render(
        *image, out.data(), 3 * 16, fnd::makeRect(0, 0, 3, 2), ci::kCIFormatRGBAf, nullptr));
    EXPECT_EQ(out, values);
    gl::ScopedCurrent current(*context_);
    // Deleted by hand while the context is current; `deep` would otherwise be destroyed after
    // `current` has gone.
    deep.reset();
}

TEST_F(TextureImageGLTest, MissingOrShortTexturesFailTheRender)
{
    // These are refused at creation with a null image: texture name 0, a zero width, a fractional
    // width, and an unknown value in the optional last argument.
    EXPECT_FALSE(ci::Image::imageWithTexture(0, { 4, 4 }, false, nullptr, *context_));
    EXPECT_FALSE(ci::Image::imageWithTexture(texture_.name(), { 0, 4 }, false, nullptr, *context_));
    EXPECT_FALSE(
        ci::Image::imageWithTexture(texture_.name(), { 2.5, 4 }, false, nullptr, *context_));
    EXPECT_FALSE(
        ci::Image::imageWithTexture(texture_.name(), { 4, 4 }, false, nullptr, *context_, 0x1234));

    bool ok = true;
    // One column more than the texture has. Creation accepts it, and the mismatch shows only when
    // the render reads the texture.
    auto tooLarge = textureImage({ double(kW) + 1, double(kH) });
    ASSERT_TRUE(tooLarge);
    auto out = render(*tooLarge, fnd::makeRect(0, 0, kW + 1, kH), &ok);
    EXPECT_FALSE(ok);

    // The image is made from the texture's name alone, so deleting the texture afterwards leaves
    // an image whose render must report failure.
    auto image = textureImage();
    {
        gl::ScopedCurrent current(*context_);
        texture_.reset();
    }
    ok = true;
    out = render(*image, fnd::makeRect(0, 0, kW, kH), &ok);
    EXPECT_FALSE(ok);
}

} // namespace
