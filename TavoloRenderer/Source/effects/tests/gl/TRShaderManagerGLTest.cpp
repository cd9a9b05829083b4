// The shader manager on llvmpipe: every source compiles and links, the
// graphics-flag variants, per-context tables and forgetting, failures
// remembered, and programs checked by read-back against their formulas.

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderSources.hpp"

#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Exercises the shader manager against real contexts, each with its own pbuffer. Some tests look
// at the manager's bookkeeping: variants, tables per context, failures kept, and use from two
// threads. Others draw a row or a quad with a program and compare the pixels with values worked
// out on the CPU. The helpers that read sources, make textures or draw work on the current
// context, so a test makes it current first; asking the manager for a program takes the context as
// an argument instead.
struct Pbuffer {
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    explicit Pbuffer(int w = 8, int h = 8)
    {
        context = gl::Context::create(*format);
        auto pbuffer = gl::PBuffer::create(w, h, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
        context->attach(pbuffer);
    }
};

// Sets the graphics flag for a scope.
struct IntelFlag {
    // Initialised before the constructor's body stores the new value, so it holds the old one.
    bool saved = gIsUsingIntelGPU.load();
    explicit IntelFlag(bool on) { gIsUsingIntelGPU.store(on); }
    // Runs on an early return from a failed ASSERT too, so the global flag does not leak into
    // other tests.
    ~IntelFlag() { gIsUsingIntelGPU.store(saved); }
};

std::string attachedSource(GLuint program)
{
    GLuint shader = 0;
    GLsizei count = 0;
    // At most one shader is asked for, so the text is that of a single attached shader.
    glGetAttachedShaders(program, 1, &count, &shader);
    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    // The length GL reports includes the closing zero byte. At least one byte is kept so that
    // strlen below finds a terminator even when there is no source.
    std::string text(size_t(std::max(length, 1)), '\0');
    glGetShaderSource(shader, length, nullptr, text.data());
    // Cuts the terminator off again, as it would make the comparison with the stored source fail:
    // 10 characters are reported as 11 and end as 10.
    text.resize(std::strlen(text.c_str()));
    return text;
}

// One rectangle texture of w × 1 RGBA pixels on the current unit.
GLuint rowTexture(const std::vector<std::array<uint8_t, 4>>& pixels)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // Nearest filtering keeps neighbouring texels from mixing, so each pixel can be checked
    // against one input value.
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, GLsizei(pixels.size()), 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The texture stays bound for the draw that follows, and the caller has to delete it.
    return texture;
}

// Draws a full-viewport quad whose texture coordinates (unit 0) run over
// `s0..s1` × `t0..t1`, and reads the row of pixels at y = 0.
std::vector<std::array<uint8_t, 4>> drawRow(int width, float s0, float s1, float t0 = 0, float t1 = 1)
{
    // The viewport is one pixel high and both matrices are identity, so the corners at -1 and 1
    // fill the row exactly. The program in use is the caller's and is left as it is.
    glViewport(0, 0, width, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // White, so a program that multiplies by the vertex colour leaves its result unchanged.
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // Pixels sample at their centres: with width 16 and s from 0 to 8, pixel 3 reads s = 3.5 / 2 =
    // 1.75, inside texel 1.
    glTexCoord2f(s0, t0), glVertex2f(-1, -1);
    glTexCoord2f(s1, t0), glVertex2f(1, -1);
    glTexCoord2f(s1, t1), glVertex2f(1, 1);
    glTexCoord2f(s0, t1), glVertex2f(-1, 1);
    glEnd();
    std::vector<std::array<uint8_t, 4>> row(static_cast<size_t>(width));
    glReadPixels(0, 0, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    return row;
}

::testing::AssertionResult near(const std::array<uint8_t, 4>& p, std::array<double, 4> expected)
{
    // Expected values are fractions of 1, and a channel may be off by 2 of 255 levels to allow for
    // rounding. They must already be clamped, since a stored pixel cannot go beyond 0 to 255.
    for (int i = 0; i < 4; ++i)
        if (std::fabs(p[i] - expected[i] * 255) > 2)
            return ::testing::AssertionFailure() << "pixel (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2])
                                                 << ", " << int(p[3]) << ") expected (" << expected[0] * 255 << ", "
                                                 << expected[1] * 255 << ", " << expected[2] * 255 << ", "
                                                 << expected[3] * 255 << ")";
    return ::testing::AssertionSuccess();
}

// The sepia ramp of the tone, per channel, on the CPU.
std::array<double, 3> sepiaRamp(double w)
{
    // The first two boundaries are common to the channels; d and e differ for blue.
    const double a = 20 / 255.0, b = 60 / 255.0;
    const double d[3] = { 200 / 255.0, 200 / 255.0, 210 / 255.0 }, e[3] = { 220 / 255.0, 220 / 255.0, 230 / 255.0 };
    // The offset m grows in over the second piece and holds over the third; n is the offset of the
    // top piece.
    const double m[3] = { 20 / 255.0, -10 / 255.0, -70 / 255.0 }, n[3] = { 1 / 255.0, -5 / 255.0, -40 / 255.0 };
    // Slope and intercept of the fourth piece, which joins its neighbours. For red at 200/255 it
    // gives about 0.8628, the same as w + 20/255.
    const double k[3] = { 0.0496198, 1.2501, 2.5 }, o[3] = { 0.823857, -0.23538, -1.5104 };
    std::array<double, 3> r {};
    for (int i = 0; i < 3; ++i)
        r[i] = w < a ? w
            : w < b  ? std::max(w + (w - a) * m[i] / 0.15686, 0.0)
            : w < d[i] ? std::max(w + m[i], 0.0)
            : w < e[i] ? k[i] * w + o[i]
                       : w + n[i];
    return r;
}

} // namespace

TEST(TRShaderManagerGL, EverySourceCompilesAndLinks)
{
    GL_REQUIRE_CONTEXT();
    Pbuffer p;
    // Declared after the pbuffer and so destroyed before it, while the context still exists.
    TRShaderManager manager;
    lumtest::LogCapture log;
    for (bool intel : { false, true }) {
        IntelFlag flag(intel);
        for (const std::string& id : treffects::shaderSourceIDs())
            EXPECT_NE(manager.programForShaderID(id, *p.context), 0u) << id;
        // Variants are kept under the base identifier, so without this the second pass would get
        // the first pass's programs back and never build the other variants.
        manager.forgetContext(p.context.get());
    }
    // A fixed number, to be changed together with the list of sources.
    EXPECT_EQ(treffects::shaderSourceIDs().size(), 25u);
    EXPECT_EQ(log.count("does not"), 0u);
}

TEST(TRShaderManagerGL, TheGraphicsFlagPicksTheVariantCachedUnderTheBaseID)
{
    GL_REQUIRE_CONTEXT();
    Pbuffer p;
    TRShaderManager manager;
    // Has to be set before the first request, because the program built then is the one that stays
    // cached.
    IntelFlag flag(true);
    GLuint program = manager.programForShaderID("ExposureBrightnessSoftframeSepia", *p.context);
    ASSERT_NE(program, 0u);
    gl::ScopedCurrent current(*p.context);
    EXPECT_EQ(attachedSource(program), *treffects::shaderSourceForID("ExposureBrightnessSoftframeSepiaIntelGPU"));
    EXPECT_EQ(manager.programForShaderID("ExposureBrightnessSoftframeSepia", *p.context), program); // cached
    GLuint sepia = manager.programForShaderID("Sepia", *p.context); // no variant: its own source
    ASSERT_NE(sepia, 0u);
    EXPECT_EQ(attachedSource(sepia), *treffects::shaderSourceForID("Sepia"));
}

TEST(TRShaderManagerGL, ContextsHaveTheirOwnProgramsAndForgettingOneKeepsTheOther)
{
    GL_REQUIRE_CONTEXT();
    Pbuffer a, b;
    TRShaderManager manager;
    const uint64_t before = manager.compileCount();
    GLuint inA = manager.programForShaderID("Sepia", *a.context);
    GLuint inB = manager.programForShaderID("Sepia", *b.context);
    // The two names are not compared: contexts number their own programs, so equal values would
    // prove nothing.
    ASSERT_TRUE(inA && inB);
    EXPECT_EQ(manager.compileCount(), before + 2);
    EXPECT_EQ(manager.programForShaderID("Sepia", *a.context), inA);
    EXPECT_EQ(manager.compileCount(), before + 2);
    manager.forgetContext(a.context.get());
    EXPECT_FALSE(manager.knowsContext(a.context.get()));
    {
        // Program names only mean something in their own context, so b is made current to ask
        // whether its program survived.
        gl::ScopedCurrent current(*b.context);
        EXPECT_TRUE(glIsProgram(inB));
    }
    EXPECT_EQ(manager.programForShaderID("Sepia", *b.context), inB);
    manager.forgetContext(nullptr);
    manager.forgetContext(a.context.get()); // unknown now: nothing
    EXPECT_TRUE(manager.knowsContext(b.context.get()));
    // An identifier without a source answers 0 and stores nothing.
    Pbuffer c;
    EXPECT_EQ(manager.programForShaderID("NoSuchShader", *c.context), 0u);
    EXPECT_FALSE(manager.knowsContext(c.context.get()));
}

TEST(TRShaderManagerGL, ABrokenSourceAnswersZeroIsLoggedOnceAndNotTriedAgain)
{
    GL_REQUIRE_CONTEXT();
    // The undeclared name makes compilation fail. The lookup hands out a pointer to this string,
    // so it must outlive the manager declared after it.
    const std::string broken = "#version 120\nvoid main() { gl_FragColor = undeclared; }\n";
    TRShaderManager manager([&](const std::string& id) { return id == "Broken" ? &broken : nullptr; });
    Pbuffer p;
    lumtest::LogCapture log;
    EXPECT_EQ(manager.programForShaderID("Broken", *p.context), 0u);
    // Taken after the first failure, so the repeated requests must be answered from the remembered
    // 0 without another compile.
    const uint64_t compiles = manager.compileCount();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(manager.programForShaderID("Broken", *p.context), 0u);
    EXPECT_EQ(manager.compileCount(), compiles);
    EXPECT_EQ(log.count("Broken: log: "), 1u);
    manager.forgetContext(p.context.get()); // the failure goes with the context
    EXPECT_EQ(manager.programForShaderID("Broken", *p.context), 0u);
    EXPECT_EQ(manager.compileCount(), compiles + 1);
}

TEST(TRShaderManagerGL, SepiaTonesInsideTheImageAndFollowsItsRamp)
{
    GL_REQUIRE_CONTEXT();
    // Sixteen pixels for eight greys, two to a texel.
    Pbuffer p(16, 1);
    TRShaderManager manager;
    GLuint program = manager.programForShaderID("Sepia", *p.context);
    ASSERT_NE(program, 0u);
    gl::ScopedCurrent current(*p.context);
    // Greys: 20/255 (the boundary takes the upper piece), 40, 128, 205, 225
    // and 255 (1 + 1/255, 1 − 5/255, 1 − 40/255 before the clamp).
    const uint8_t greys[] = { 20, 40, 128, 205, 225, 255, 10, 100 };
    std::vector<std::array<uint8_t, 4>> pixels;
    for (uint8_t g : greys)
        pixels.push_back({ g, g, g, 255 });
    GLuint texture = rowTexture(pixels);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    // The size is in texels, as rectangle coordinates are; it goes with the test of what lies
    // inside the image.
    glUniform1f(glGetUniformLocation(program, "textureWidth"), 8);
    glUniform1f(glGetUniformLocation(program, "textureHeight"), 1);
    // Sixteen pixels over s = 0 ... 8 and t = 0.5: two per texel, all inside
    // except none; then the same with t = 0 (on the edge: untoned).
    auto row = drawRow(16, 0, 8, 0.5f, 0.5f);
    for (size_t i = 0; i < 8; ++i) {
        // The weights add up to 0.9997, not 1, so w is slightly below the grey itself.
        const double w = 0.2988 * greys[i] / 255 + 0.5869 * greys[i] / 255 + 0.114 * greys[i] / 255;
        auto r = sepiaRamp(w);
        SCOPED_TRACE(int(greys[i]));
        // The second pixel of texel i, sampled at s = i + 0.75. The ramp can pass 1 and the
        // framebuffer cannot, hence the clamp.
        EXPECT_TRUE(near(row[2 * i + 1], { std::clamp(r[0], 0.0, 1.0), std::clamp(r[1], 0.0, 1.0), std::clamp(r[2], 0.0, 1.0), 1 }));
    }
    const auto r1 = sepiaRamp(0.2988 + 0.5869 + 0.114);
    // Checks the CPU ramp itself, before any clamp. The tolerance takes up the 0.0003 missing from
    // the weights.
    EXPECT_NEAR(r1[0], 1 + 1 / 255.0, 1e-3);
    EXPECT_NEAR(r1[1], 1 - 5 / 255.0, 1e-3);
    EXPECT_NEAR(r1[2], 1 - 40 / 255.0, 1e-3);
    auto edge = drawRow(16, 0, 8, 0, 0); // tc0.y = 0: on the edge, passed untoned
    // Pixel 3 reads s = 1.75, the texel with grey 40, and must come back unchanged.
    EXPECT_TRUE(near(edge[3], { 40 / 255.0, 40 / 255.0, 40 / 255.0, 1 }));
    glUseProgram(0);
    glDeleteTextures(1, &texture);
}

TEST(TRShaderManagerGL, FadeToColorAtLevelOneDrawsTheColourTimesTheVertexColour)
{
    GL_REQUIRE_CONTEXT();
    Pbuffer p(4, 1);
    TRShaderManager manager;
    GLuint program = manager.programForShaderID("FadeToColor", *p.context);
    ASSERT_NE(program, 0u);
    gl::ScopedCurrent current(*p.context);
    // Blue, so any part of the image left at level 1 would show in a channel expected to be 0.
    GLuint texture = rowTexture({ { 0, 0, 255, 255 } });
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glUniform4f(glGetUniformLocation(program, "color"), 1, 0, 0, 1);
    glUniform1f(glGetUniformLocation(program, "level"), 1);
    glViewport(0, 0, 4, 1);
    glColor4f(0.5f, 0.5f, 0.5f, 1);
    glBegin(GL_QUADS);
    // One texture coordinate serves all four corners, as it stays current until it is set again.
    glTexCoord2f(0.5f, 0.5f), glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(1, 1), glVertex2f(-1, 1);
    glEnd();
    std::array<uint8_t, 4> px {};
    glReadPixels(1, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Red 1 times 0.5 is 127.5 of 255; the tolerance accepts either rounding.
    EXPECT_TRUE(near(px, { 0.5, 0, 0, 1 }));
    glUseProgram(0);
    glDeleteTextures(1, &texture);
}

// Two render threads ask for programs in their own contexts while a third
// forgets one of them between frames (as the renderer does under its render
// lock: never while that context draws).
TEST(TRShaderManagerGL, TwoRenderThreadsAndAForget)
{
    GL_REQUIRE_CONTEXT();
    Pbuffer a, b;
    TRShaderManager manager;
    std::atomic<bool> failed { false };
    // Keeps drawing in a and forgetting a apart. The other thread works only in b and does not
    // take it, so the manager itself has to cope with both at once.
    std::mutex aInUse; // the render lock of context a
    std::thread other([&] {
        // The first round builds the programs and the later ones look them up while a's table
        // comes and goes.
        for (int i = 0; i < 20; ++i)
            for (const char* id : { "Sepia", "Saturation", "BorderFrame" })
                if (!manager.programForShaderID(id, *b.context))
                    failed = true;
    });
    for (int i = 0; i < 20; ++i) {
        {
            // The inner scope gives the lock back before it is taken again below; holding it twice
            // in one thread would block for good on a plain mutex.
            std::lock_guard<std::mutex> guard(aInUse);
            if (!manager.programForShaderID("Sepia", *a.context) || !manager.programForShaderID("Antique", *a.context))
                failed = true;
        }
        std::lock_guard<std::mutex> guard(aInUse);
        manager.forgetContext(a.context.get());
    }
    // The thread uses the manager and b's context, so it must end before the results are read and
    // those objects go.
    other.join();
    EXPECT_FALSE(failed);
    // Each round ends by forgetting a, and b was never forgotten.
    EXPECT_FALSE(manager.knowsContext(a.context.get()));
    EXPECT_TRUE(manager.knowsContext(b.context.get()));
}
