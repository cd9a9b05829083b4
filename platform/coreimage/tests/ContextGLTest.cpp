// Contexts on OpenGL: drawing into a framebuffer equals the memory render,
// the caller's blending and scissor apply, every other piece of state comes
// back as it was, memory renders leave OpenGL alone and abort reaches a draw.

#include "TestSupport.hpp"

#include "ci/Context.hpp"
#include "gl/Context.hpp"
#include "gl/Texture.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

// A context of its own, locked on the test's thread, drawing into a
// framebuffer over a rectangle texture under an orthographic projection.
class ContextGLTest : public ::testing::Test {
protected:
    // Every ASSERT here returns from SetUp at once, and googletest then skips the test body, so
    // the tests use gl_ and current_ without checking them. The context must be current before a
    // target is built, because the target's framebuffer and texture are OpenGL objects.
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        format_ = gltest::windowFormat();
        ASSERT_TRUE(format_);
        gl_ = gl::Context::create(*format_);
        ASSERT_TRUE(gl_);
        current_.emplace(*gl_);
        ASSERT_TRUE(current_->ok());
    }
    // The target goes first because its OpenGL objects have to be deleted while their context is
    // still current. Resetting an empty optional does nothing, so this also works for a test that
    // has already dropped current_ or never made a target.
    void TearDown() override
    {
        target_.reset();
        current_.reset();
    }

    // Needs the context to be current. A second call destroys the earlier target before building
    // the new one. Without a clear colour the target starts as transparent black, so pixels a draw
    // missed differ from any opaque image.
    void makeTarget(int w, int h, GLenum internalFormat, const float (&clear)[4] = { 0, 0, 0, 0 })
    {
        target_.emplace(w, h, internalFormat, clear);
    }
    // The target's pixels, top row first (as memory renders write them).
    std::vector<uint8_t> readTopFirst() const { return target_->read(true); }

    // With no output space the options stay an empty value rather than a dictionary holding a null
    // entry. The context is built on the fixture's gl_, so its draws go to whatever framebuffer is
    // bound there.
    fnd::Ref<ci::Context> glCIContext(fnd::Ref<cg::ColorSpace> output = nullptr)
    {
        fnd::Value options;
        if (output)
            options = fnd::Value(fnd::Dictionary::create(
                { { fnd::Value(ci::kCIContextOutputColorSpace), fnd::Value(fnd::Ref<fnd::Object>(output)) } }));
        return ci::Context::contextWithGLContext(gl_, nullptr, options);
    }

    fnd::Ref<gl::PixelFormat> format_;
    fnd::Ref<gl::Context> gl_;
    // Optional so that a test can give the context up for a while and let another thread take it.
    // Members are destroyed in reverse order, so target_ goes before current_, and current_ before
    // gl_.
    std::optional<gl::ScopedCurrent> current_;
    std::optional<gltest::RectangleTarget> target_;
};

// The colour has to be premultiplied by alpha, as in the half transparent red 128, 0, 0, 128 of
// the blending test. No colour space is attached, and the tests expect the same byte values back.
fnd::Ref<ci::Image> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> bytes(size_t(w * h * 4));
    for (size_t i = 0; i < bytes.size(); i += 4)
        bytes[i] = r, bytes[i + 1] = g, bytes[i + 2] = b, bytes[i + 3] = a;
    return ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), size_t(w) * 4,
        { double(w), double(h) }, ci::kCIFormatRGBA8, nullptr);
}

::testing::AssertionResult samePixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Sizes are compared first because the loop indexes b with a's length.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ";
    // Two levels of difference per byte are allowed for rounding on the way through OpenGL. The
    // first byte beyond that ends the comparison and is reported with its pixel, so byte 9 is
    // named as pixel 2.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 2)
            return ::testing::AssertionFailure()
                << "byte " << i << " (pixel " << i / 4 << "): " << int(a[i]) << " vs " << int(b[i]);
    return ::testing::AssertionSuccess();
}

TEST_F(ContextGLTest, DrawingEqualsTheMemoryRender)
{
    // A graph of a bitmap in sRGB, blurred, moved and cropped, written in
    // Adobe RGB; wide enough to go through several upload chunks.
    struct Case {
        const char* name;
        int width, height;
        GLenum targetFormat;
    };
    // The first two cases differ only in the target's format. The odd 61 x 37 size would show up
    // rows or columns that are mixed up or dropped, and 2100 columns by 6 rows makes the upload
    // wide while the test stays cheap.
    const Case cases[] = {
        { "8-bit target", 61, 37, GL_RGBA8 },
        { "half-float target", 61, 37, GL_RGBA16F },
        { "wider than one chunk", 2100, 6, GL_RGBA8 },
    };
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto adobe = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reseeding for each case gives cases of equal size the same source pixels, whatever ran
        // before.
        std::mt19937 rng(11);
        auto image = ci::Image::imageWithBitmapData(citest::randomRGBA8(rng, size_t(c.width), size_t(c.height)),
            size_t(c.width) * 4, { double(c.width), double(c.height) }, ci::kCIFormatRGBA8, srgb)
                         ->imageByGaussianBlur(1.0)
                         ->imageByApplyingTransform(fnd::affineMakeTranslation(5, 3))
                         ->imageByCroppingToRect(fnd::makeRect(5, 3, c.width, c.height));
        // The blur spreads the image past its edges and the crop cuts it back to this rectangle.
        // Since it starts at (5, 3) while the draw below goes to (0, 0), a draw that ignored the
        // source origin would come out shifted against the memory render.
        const cg::Rect area = fnd::makeRect(5, 3, c.width, c.height);
        std::vector<uint8_t> memory(size_t(c.width * c.height * 4));
        auto memoryContext = ci::Context::create();
        ASSERT_TRUE(memoryContext->render(*image, memory.data(), size_t(c.width) * 4, area, ci::kCIFormatRGBA8,
            adobe.get()));

        makeTarget(c.width, c.height, c.targetFormat);
        auto context = glCIContext(adobe);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->glContext(), gl_.get());
        EXPECT_EQ(context->glPixelFormat(), &gl_->pixelFormat());
        ASSERT_TRUE(context->drawImage(*image, fnd::makeRect(0, 0, c.width, c.height), area));
        EXPECT_TRUE(samePixels(readTopFirst(), memory));
        // Gives the next case a new OpenGL context with no state left from this one. The SetUp
        // after the last case is balanced by googletest's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(ContextGLTest, BlendingAndScissorOfTheCallerApply)
{
    const float blue[4] = { 0, 0, 1, 1 };
    // Opaque blue underneath makes both effects visible: it stays pure outside the scissor box and
    // mixes with the red inside.
    makeTarget(16, 16, GL_RGBA8, blue);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    glScissor(4, 2, 8, 6); // GL rows 2-7: memory rows 8-13
    auto context = glCIContext();
    ASSERT_TRUE(context->drawImage(*solidImage(16, 16, 128, 0, 0, 128), fnd::makeRect(0, 0, 16, 16),
        fnd::makeRect(0, 0, 16, 16)));
    const auto pixels = readTopFirst();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 12 && y >= 8 && y < 14;
            // Inside the box the source is added to the target times (1 - source alpha). Blue
            // becomes 0 + 255 x (1 - 128/255) = 127, red stays 128 + 0, and alpha is 128 + 127 =
            // 255.
            const gltest::Rgba8 expected = inside ? gltest::Rgba8 { 128, 0, 127, 255 } : gltest::Rgba8 { 0, 0, 255, 255 };
            ASSERT_TRUE(gltest::pixelNear(&pixels[size_t((y * 16 + x) * 4)], expected)) << x << ", " << y;
        }
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST_F(ContextGLTest, EveryOtherStateComesBackAsItWas)
{
    makeTarget(8, 8, GL_RGBA8);
    // State a caller might leave: a program in use, another texture unit
    // active, 2D texturing and culling on, a texture matrix, odd pixel store.
    std::string log;
    // If the draw left this program in use, its pixels would be solid green instead of the image's
    // colour.
    gl::Program program = gl::Program::createFragment(
        "#version 120\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n", &log);
    ASSERT_TRUE(program) << log;
    glUseProgram(program.name());
    GLuint bound = 0;
    glGenTextures(1, &bound);
    glBindTexture(GL_TEXTURE_RECTANGLE, bound);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // This scale lands in the matrix of texture unit 0, which is still the active one. If it were
    // left in place it would triple the texture coordinates of the draw.
    glScaled(3, 3, 1);
    // From here unit 1 is active, so the draw has to find its way to the unit it uses and then
    // come back to this one.
    glActiveTexture(GL_TEXTURE1);
    glMatrixMode(GL_PROJECTION);
    glEnable(GL_CULL_FACE);
    // Culling both faces discards every polygon, so the draw shows nothing unless it turns culling
    // off for itself.
    glCullFace(GL_FRONT_AND_BACK);
    glColor4f(0.2f, 0.4f, 0.6f, 0.8f);
    // A row length of 5 would make an 8 pixel wide upload read its rows from the wrong places, so
    // the draw must set its own pixel store values and put these back.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 5);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);

    auto context = glCIContext();
    ASSERT_TRUE(context->drawImage(*solidImage(8, 8, 10, 200, 30, 255), fnd::makeRect(0, 0, 8, 8),
        fnd::makeRect(0, 0, 8, 8)));

    GLint value = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(GLuint(value), program.name());
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE1);
    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_PROJECTION);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
    EXPECT_EQ(value, 5);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 2);
    GLfloat colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[1], 0.4f);
    // The enables, binding, environment mode and matrix checked below belong to a texture unit, so
    // unit 0 has to be selected before they can be read. The active unit itself was checked above,
    // before this call changes it.
    glActiveTexture(GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE));
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &value);
    EXPECT_EQ(GLuint(value), bound);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
    EXPECT_EQ(value, GL_MODULATE);
    GLdouble matrix[16] = {};
    glGetDoublev(GL_TEXTURE_MATRIX, matrix);
    EXPECT_EQ(matrix[0], 3.0);
    // Unbinds the program before its owner goes out of scope, then puts the pixel store back to
    // OpenGL's defaults of 0 and 4.
    glUseProgram(0);
    glDeleteTextures(1, &bound);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The draw itself saw none of it: the image's own colour, everywhere.
    const auto pixels = readTopFirst();
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(gltest::pixelNear(&pixels[i], { 10, 200, 30, 255 })) << "pixel " << i / 4;
}

TEST_F(ContextGLTest, StretchedDrawsFillTheDestination)
{
    // Half-size jobs draw at half the coordinates under a projection that
    // stretches them over the whole target.
    makeTarget(32, 32, GL_RGBA8);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Sixteen units across 32 pixels makes two pixels per unit, so the 16 x 16 rectangle covers
    // the whole target. A draw that took its rectangle as pixels would leave three quarters of the
    // target at the clear colour.
    glOrtho(0, 16, 0, 16, -1, 1);
    auto context = glCIContext();
    ASSERT_TRUE(context->drawImage(*solidImage(16, 16, 0, 0, 255, 255), fnd::makeRect(0, 0, 16, 16),
        fnd::makeRect(0, 0, 16, 16)));
    const auto pixels = readTopFirst();
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(gltest::pixelNear(&pixels[i], { 0, 0, 255, 255 })) << "pixel " << i / 4;
}

TEST_F(ContextGLTest, RenderingToMemoryLeavesOpenGLAlone)
{
    auto context = glCIContext();
    current_.reset(); // another thread holds the OpenGL context meanwhile
    std::mutex m;
    std::condition_variable changed;
    bool held = false, rendered = false;
    std::thread holder([&] {
        // Taken before held is set, so the main thread goes on only once this thread has the
        // OpenGL context. It is kept throughout the wait below, which releases only the mutex.
        gl::ScopedCurrent lock(*gl_);
        std::unique_lock guard(m);
        held = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return rendered; });
    });
    {
        std::unique_lock guard(m);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return held; }));
    }
    std::vector<uint8_t> out(8 * 8 * 4);
    const bool ok = context->render(*solidImage(8, 8, 1, 2, 3, 255), out.data(), 32, fnd::makeRect(0, 0, 8, 8),
        ci::kCIFormatRGBA8, nullptr);
    // The render must not have made any context current on this thread.
    EXPECT_EQ(gl::Context::current(), nullptr);
    {
        // The flag changes under the mutex, so the holder cannot test it and then miss the
        // notification that follows.
        std::lock_guard guard(m);
        rendered = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
}

TEST_F(ContextGLTest, AbortFromAnotherThreadStopsTheDraw)
{
    citest::SettingsGuard settings;
    const float clear[4] = { 0, 1, 0, 1 };
    makeTarget(64, 64, GL_RGBA8, clear);
    auto context = glCIContext();
    auto provider = fnd::make<citest::RecordingProvider>([](size_t, size_t, uint16_t* px) {
        px[0] = px[3] = 65535;
        px[1] = px[2] = 0;
    });
    std::once_flag once;
    ci::Context* raw = context.get();
    // The hook joins the aborting thread, so the abort has been issued before the provider's
    // request continues. call_once limits this to the first request, which lets the second draw at
    // the end run through.
    provider->hook = [&once, raw] {
        std::call_once(once, [raw] { std::thread([raw] { raw->abort(); }).join(); });
    };
    // One thread and 16 x 16 tiles over 64 x 64 pixels make 4 x 4 = 16 provider tiles in a full
    // draw. Fewer than 16 requests therefore shows that the draw stopped early.
    ci::setRenderThreadCount(1);
    ci::setRenderTileSize(16, 16);
    auto image = ci::Image::imageWithImageProvider(provider, 64, 64, ci::kCIFormatRGBA16, nullptr,
        citest::tileOptions(16));
    EXPECT_FALSE(context->drawImage(*image, fnd::makeRect(0, 0, 64, 64), fnd::makeRect(0, 0, 64, 64)));
    EXPECT_LT(provider->requests().size(), 16u);
    // Nothing reached the framebuffer.
    const auto pixels = readTopFirst();
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(gltest::pixelNear(&pixels[i], { 0, 255, 0, 255 })) << "pixel " << i / 4;
    // The next draw starts afresh.
    EXPECT_TRUE(context->drawImage(*image, fnd::makeRect(0, 0, 64, 64), fnd::makeRect(0, 0, 64, 64)));
}

TEST_F(ContextGLTest, ATextureImageDrawnThroughTheContextReproducesTheTexture)
{
    // A 12 x 10 texture of distinct texels (row 0 the bottom), drawn 1:1 into
    // a target of the same size: the texture comes back.
    std::vector<uint8_t> texels(12 * 10 * 4);
    // Green makes each texel distinct, falling from 255 to 136 over the 120 texels. Red wraps
    // every 64 texels: texel 70 has red 280 - 256 = 24 and green 185.
    for (size_t i = 0; i < texels.size(); i += 4)
        texels[i] = uint8_t(i), texels[i + 1] = uint8_t(255 - i / 4), texels[i + 2] = 40, texels[i + 3] = 255;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 12, 10, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    auto image = ci::Image::imageWithTexture(name, { 12, 10 }, false, nullptr, *gl_);
    ASSERT_TRUE(image);
    makeTarget(12, 10, GL_RGBA8);
    ASSERT_TRUE(glCIContext()->drawImage(*image, fnd::makeRect(0, 0, 12, 10), fnd::makeRect(0, 0, 12, 10)));
    // Read bottom row first, the order in which the texels were uploaded, so no flip is needed
    // before comparing.
    EXPECT_TRUE(samePixels(target_->read(false), texels));
    glDeleteTextures(1, &name);
}

TEST_F(ContextGLTest, RefusesWhatItCannotDraw)
{
    makeTarget(8, 8, GL_RGBA8);
    auto context = glCIContext();
    auto image = solidImage(8, 8, 1, 1, 1, 255);
    // The refused inputs are, in turn, an empty destination, a source that is not a number, a
    // source far wider than any 64-bit integer can hold, and a missing OpenGL context.
    EXPECT_FALSE(context->drawImage(*image, fnd::makeRect(0, 0, 0, 8), fnd::makeRect(0, 0, 8, 8)));
    EXPECT_FALSE(context->drawImage(*image, fnd::makeRect(0, 0, 8, 8), fnd::makeRect(0, 0, NAN, 8)));
    EXPECT_FALSE(context->drawImage(*image, fnd::makeRect(0, 0, 8, 8), fnd::makeRect(0, 0, 1e300, 8)));
    EXPECT_FALSE(ci::Context::contextWithGLContext(nullptr, nullptr));
    // A memory context has nothing to draw into.
    EXPECT_FALSE(ci::Context::create()->drawImage(*image, fnd::makeRect(0, 0, 8, 8), fnd::makeRect(0, 0, 8, 8)));
}

TEST_F(ContextGLTest, DrawsMakeTheirContextCurrentWhenTheCallerHasNot)
{
    makeTarget(8, 8, GL_RGBA8);
    // Kept because the framebuffer is bound again by name once the context is back on this thread.
    const GLuint fbo = target_->framebuffer();
    auto context = glCIContext();
    // The context has to be released here first, or the other thread could not lock it for its
    // draw.
    current_.reset();
    // On another thread, with nothing current there: the context is locked
    // for the draw and its bound framebuffer receives it.
    bool ok = false;
    std::thread([&] {
        ok = context->drawImage(*solidImage(8, 8, 9, 99, 199, 255), fnd::makeRect(0, 0, 8, 8),
            fnd::makeRect(0, 0, 8, 8));
        EXPECT_EQ(gl::Context::current(), nullptr);
    }).join();
    EXPECT_TRUE(ok);
    // Reading the pixels needs the context current again, and so does TearDown when it deletes the
    // target.
    current_.emplace(*gl_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    const auto pixels = readTopFirst();
    EXPECT_TRUE(gltest::pixelNear(&pixels[0], { 9, 99, 199, 255 }));
}

} // namespace
