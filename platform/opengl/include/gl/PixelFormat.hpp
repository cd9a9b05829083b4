#pragma once
// PixelFormat: what a caller asks of its contexts and drawables, chosen from a
// list of attributes ending in 0. Boolean attributes stand alone; valued ones
// are followed by their value. The numbers the callers use are kept:
// window 80, no recovery 72, accelerated 73, display mask 84, colour size 8,
// depth size 12, pixel buffer 90, renderer id 70; double buffer 5, alpha
// size 11, sample buffers 55 and samples 56 are ours.
// Every renderer counts as accelerated and as no-recovery, software ones
// included, unless GLPROBE_REQUIRE_HARDWARE=1. Samples above the renderer's
// maximum are lowered to it, with one log line. A format gets an EGL config
// (RGBA 8-bit, the depth, the samples) for its pixel buffers when one
// matches, and must get one when it asks for the pixel-buffer attribute;
// contexts never need one.
// Ownership: reference counted; immutable once chosen.
// Threads: immutable; any thread.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <span>

namespace gl {

enum class Attr : int {
    DoubleBuffer = 5,
    ColorSize = 8,
    AlphaSize = 11,
    DepthSize = 12,
    SampleBuffers = 55,
    Samples = 56,
    RendererID = 70,
    NoRecovery = 72,
    Accelerated = 73,
    Window = 80,
    DisplayMask = 84,
    PBuffer = 90,
};

class PixelFormat : public fnd::Object {
public:
    /// The format for `attributesEndingInZero`; null when an attribute is
    /// unknown, a value is out of range, the list has no final 0, or no
    /// renderer meets it (each logged in one line).
    static fnd::Ref<PixelFormat> choose(std::span<const int> attributesEndingInZero);

    /// The chosen value of `attribute` on `virtualScreen`: RendererID gives our
    /// renderer id; booleans give 1 or 0; sizes and samples the chosen values.
    /// 0 for a virtual screen other than 0.
    int describe(Attr attribute, int virtualScreen = 0) const;
    /// Virtual screens of this format: 1.
    int virtualScreenCount() const noexcept { return 1; }

    /// Whether the list asked for the attribute (booleans and valued alike).
    bool requested(Attr attribute) const;
    /// Samples per pixel of the format's drawables (0: single-sampled).
    int samples() const noexcept { return samples_; }
    /// Internal: the EGLConfig for drawables, or null.
    void* config() const noexcept { return config_; }

    ~PixelFormat() override = default;

private:
    PixelFormat() = default;
    uint32_t requested_ = 0; // bit per attribute index (see PixelFormat.cpp)
    bool doubleBuffer_ = false, noRecovery_ = false, accelerated_ = false, window_ = false, pbuffer_ = false;
    int colorSize_ = 32, alphaSize_ = 8, depthSize_ = 0, sampleBuffers_ = 0, samples_ = 0;
    uint32_t displayMask_ = 1;
    void* config_ = nullptr; // EGLConfig, owned by the display
};

} // namespace gl
