#pragma once
// Shared pieces of the gl tests: the skip check for machines without EGL, the
// formats and contexts most tests start from, pixel comparison within 2/255
// and a capture of logged lines.
// Threads: the helpers run on the test's thread; LogCapture collects lines
// from any thread under its mutex.

#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace gltest {

/// Empty when an EGL context can be made here; otherwise why not.
const std::string& unavailableReason();

/// Skips the test, with the reason, when no EGL context can be made.
#define GL_REQUIRE_CONTEXT()                                                    \
    do {                                                                        \
        if (!::gltest::unavailableReason().empty())                             \
            GTEST_SKIP() << ::gltest::unavailableReason();                      \
    } while (0)

/// Terminates and remakes the display, with its start-up draw, with leak
/// tracking off as for the first one.
void resetDisplayUntracked();

/// A format from an attribute list (the final 0 is added).
fnd::Ref<gl::PixelFormat> formatOf(std::initializer_list<int> attributes);
/// Window and no recovery: contexts without a drawable.
fnd::Ref<gl::PixelFormat> windowFormat();
/// Pixel buffer, no recovery, accelerated, depth 24 and, when samples > 0,
/// sample buffers 1 and the samples.
fnd::Ref<gl::PixelFormat> pbufferFormat(int samples = 0);

struct Rgba8 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
/// Each channel within 2 of the expected value.
::testing::AssertionResult pixelNear(const uint8_t* pixel, Rgba8 expected);

/// A framebuffer over a w x h rectangle texture of the current context, left
/// bound with the viewport and an orthographic projection of one unit a
/// pixel (identity model-view), cleared to `clear`. Deleted with the
/// context current.
class RectangleTarget {
public:
    RectangleTarget(int width, int height, unsigned internalFormat, const float (&clear)[4]);
    ~RectangleTarget();
    RectangleTarget(const RectangleTarget&) = delete;
    RectangleTarget& operator=(const RectangleTarget&) = delete;

    /// RGBA8 pixels of the bound read framebuffer over the target's size.
    std::vector<uint8_t> read(bool topRowFirst) const;
    unsigned framebuffer() const noexcept { return framebuffer_; }
    unsigned texture() const noexcept { return texture_; }

private:
    int width_, height_;
    unsigned framebuffer_ = 0, texture_ = 0;
};

/// Collects logged lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() const;
    /// Lines containing `text`.
    size_t count(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    fnd::LogSink previous_;
};

/// Scoped environment variable (set, or unset with null), put back at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

} // namespace gltest
