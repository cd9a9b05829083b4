// The gl tests' shared pieces, and the environment that absorbs Mesa's
// start-up allocations before any test runs.

#include "platform/opengl/tests/GLTestSupport.hpp"

#include "gl/Display.hpp"
#include "platform/opengl/GL.h"

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Decides once per run whether the gl tests can work on this machine, and supplies the formats,
// targets, log capture and environment guards they share. A global test environment runs a small
// draw before the first test and stores the outcome in one string, which the skip check reads; an
// empty string means that contexts work. Remaking the display repeats the draw and replaces that
// string, so later tests follow the new display. Both draws run between a disable and an enable of
// leak tracking, which have to stay paired.
#define GLTEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(GLTEST_LSAN)
// For compilers that announce the sanitizer by a macro instead of a feature test; the guard above
// prevents a second definition.
#define GLTEST_LSAN 1
#endif
#ifdef GLTEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace gltest {

namespace {

// Starts non-empty, so tests skip rather than run on an unchecked display if the environment never
// ran.
std::string gUnavailableReason = "the gl test environment has not run";

// Makes the display, a context and a pixel buffer and draws once. Mesa keeps
// a fixed amount of JIT memory from its first draw that LeakSanitizer cannot
// attribute; the warm-up runs with leak tracking off so that it is not
// reported, and every later allocation is tracked as usual.
std::string warmUp()
{
    const gl::Display& display = gl::Display::shared();
    if (!display.available())
        return "no EGL display with a desktop OpenGL context (surfaceless or device platform)";
    // A pixel buffer format, because the draw below needs a drawable. A null format passes through
    // the next two lines as null and is reported with them.
    auto format = pbufferFormat();
    auto context = format ? gl::Context::create(*format) : nullptr;
    auto pbuffer = format ? gl::PBuffer::create(4, 4, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
    if (!context || !pbuffer || !context->attach(pbuffer))
        return "no EGL context or pixel buffer could be made";
    // Declared after the context and the pixel buffer, so it is released before either of them
    // goes.
    gl::ScopedCurrent current(*context);
    if (!current.ok())
        return "an EGL context could not be made current";
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    glColor4f(1, 1, 1, 1);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(0, 1);
    glEnd();
    uint8_t pixels[4 * 4 * 4];
    // Reading the pixels back makes the draw finish here, while leak tracking is still off.
    glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return glGetError() == GL_NO_ERROR ? std::string() : "the first draw raised a GL error";
}

class GlWarmUpEnvironment final : public ::testing::Environment {
public:
    // The shader cache variable is set before the display is made, and without overwriting, so a
    // value from outside wins.
    void SetUp() override
    {
        // Run straight from the binary, the tests still write no shader cache.
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
#ifdef GLTEST_LSAN
        __lsan_disable();
#endif
        gUnavailableReason = warmUp();
#ifdef GLTEST_LSAN
        __lsan_enable();
#endif
    }
};

// Registered during static initialisation, before the tests run. The test framework owns the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const gGlWarmUp =
    ::testing::AddGlobalTestEnvironment(new GlWarmUpEnvironment);

} // namespace

void resetDisplayUntracked()
{
#ifdef GLTEST_LSAN
    __lsan_disable();
#endif
    gl::Display::resetForTesting();
    gUnavailableReason = warmUp();
#ifdef GLTEST_LSAN
    __lsan_enable();
#endif
}

const std::string& unavailableReason()
{
    return gUnavailableReason;
}

// Copies the list to append the terminator: { 80, 72 } is passed on as 80, 72, 0.
fnd::Ref<gl::PixelFormat> formatOf(std::initializer_list<int> attributes)
{
    std::vector<int> list(attributes);
    list.push_back(0);
    return gl::PixelFormat::choose(list);
}

fnd::Ref<gl::PixelFormat> windowFormat()
{
    return formatOf({ 80, 72 });
}

// 90, 72 and 73 stand alone, while 12, 55 and 56 each take the number after them. Zero or negative
// samples leave out both sample attributes instead of asking for 0.
fnd::Ref<gl::PixelFormat> pbufferFormat(int samples)
{
    if (samples > 0)
        return formatOf({ 90, 72, 73, 12, 24, 55, 1, 56, samples });
    return formatOf({ 90, 72, 73, 12, 24 });
}

::testing::AssertionResult pixelNear(const uint8_t* pixel, Rgba8 expected)
{
    const uint8_t want[4] = { expected.r, expected.g, expected.b, expected.a };
    for (int i = 0; i < 4; ++i) {
        // Compared as ints so that the difference can be negative. For an expected 255, 253 still
        // passes and 252 fails.
        if (std::abs(int(pixel[i]) - int(want[i])) > 2)
            return ::testing::AssertionFailure() << "pixel (" << int(pixel[0]) << ", " << int(pixel[1]) << ", "
                                                 << int(pixel[2]) << ", " << int(pixel[3]) << "), expected ("
                                                 << int(want[0]) << ", " << int(want[1]) << ", " << int(want[2])
                                                 << ", " << int(want[3]) << ")";
    }
    return ::testing::AssertionSuccess();
}

RectangleTarget::RectangleTarget(int width, int height, unsigned internalFormat, const float (&clear)[4])
    : width_(width), height_(height)
{
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture_);
    // Null data reserves the storage with undefined contents; the clear at the end fills it.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GLint(internalFormat), width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
        nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture_, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The framebuffer goes first, so the texture is no longer attached when it is deleted.
RectangleTarget::~RectangleTarget()
{
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
}

std::vector<uint8_t> RectangleTarget::read(bool topRowFirst) const
{
    const size_t row = size_t(width_) * 4;
    std::vector<uint8_t> bottomFirst(row * size_t(height_));
    // Keeps the rows tightly packed whatever was set before: at an alignment of 8, a row of 3
    // pixels would take 16 bytes instead of 12 and overrun the buffer. The setting stays in the
    // context.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
    if (!topRowFirst)
        return bottomFirst;
    std::vector<uint8_t> out(bottomFirst.size());
    // GL returns the bottom row first, so the rows are copied in reverse: with a height of 4,
    // output row 0 comes from row 3.
    for (size_t y = 0; y < size_t(height_); ++y)
        std::memcpy(&out[y * row], &bottomFirst[(size_t(height_) - 1 - y) * row], row);
    return out;
}

LogCapture::LogCapture()
{
    // The sink holds a pointer to this object, so it must not outlive it. Nested captures have to
    // end in reverse order, or a sink of a finished one is put back.
    previous_ = fnd::setLogSinkForTesting([this](std::string_view line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture()
{
    fnd::setLogSinkForTesting(previous_);
}

std::vector<std::string> LogCapture::lines() const
{
    // Returns a copy, since other threads may add lines as soon as the mutex is released.
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
}

size_t LogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    // Counts lines, not occurrences: a line with the text twice adds 1.
    for (const auto& line : lines_)
        n += line.find(text) != std::string::npos;
    return n;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    // The old value is copied because changing the variable may invalidate the pointer. The flag
    // tells a variable that was set but empty from one that was not set.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace gltest
