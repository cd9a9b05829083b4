#pragma once
// Display: the process's one EGL display and the facts of the renderer behind
// it. It is made on first use, on the surfaceless platform, else on the device
// platform; when neither gives a display that can make a desktop OpenGL
// context, available() is false and every pixel format choice answers none.
// The renderer facts come from one short-lived probe context made at start.
// There is one virtual display (mask 1) per renderer; no windows, no vertical
// sync, no GPU selection.
// Ownership: the display lives for the process; at exit it is let go without
// terminating EGL (the driver is reclaimed with the process), and objects
// released after that make no EGL call.
// Threads: thread-safe; everything is fixed once shared() returns, except
// across resetForTesting().

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gl {

/// What a renderer reports: strings of glGetString, the parsed versions and
/// the limits the callers ask for.
struct RendererInfo {
    std::string vendor; ///< GL_VENDOR
    std::string name; ///< GL_RENDERER
    std::string version; ///< GL_VERSION, e.g. "4.5 (Compatibility Profile) Mesa 22.3.6"
    std::string glslVersion; ///< GL_SHADING_LANGUAGE_VERSION
    std::string extensionString; ///< GL_EXTENSIONS as one space-separated text
    std::set<std::string> extensions; ///< the same, one name each
    int versionMajor = 0, versionMinor = 0; ///< parsed from version
    int glslMajor = 0, glslMinor = 0; ///< parsed from glslVersion ("4.50": 4, 50)
    bool compatibilityProfile = false; ///< the context runs the fixed-function pipeline too
    int maxTextureSize = 0; ///< GL_MAX_TEXTURE_SIZE, pixels per side
    int maxRectangleTextureSize = 0; ///< GL_MAX_RECTANGLE_TEXTURE_SIZE, pixels per side
    int maxSamples = 0; ///< the most samples a drawable or renderbuffer can have
    bool software = false; ///< a software rasteriser (llvmpipe, softpipe)
    uint32_t rendererID = 0; ///< our id: 0x00020000 plus the renderer's index

    bool hasExtension(std::string_view extension) const { return extensions.count(std::string(extension)) != 0; }
    /// GLSL of at least major.minor (minor in hundredths: 1.20 is (1, 20)).
    bool glslAtLeast(int major, int minor) const
    {
        return glslMajor > major || (glslMajor == major && glslMinor >= minor);
    }
};

class Display {
public:
    /// The process's display, made on first use (std::call_once).
    static Display& shared();
    /// Whether shared() has brought EGL up (or tried to) in this process;
    /// asking does not bring it up.
    static bool wasOpened() noexcept;

    /// A desktop OpenGL context can be made.
    bool available() const noexcept { return available_; }
    /// The renderer's facts; empty values when not available().
    const RendererInfo& renderer() const noexcept { return renderer_; }
    /// "surfaceless" or "device"; empty when not available().
    std::string_view platform() const noexcept { return platform_; }

    /// The virtual displays' OpenGL display masks: {1}, or none when not available().
    std::vector<uint32_t> activeDisplayMasks() const;
    /// Whether the display of `mask` is drawn with OpenGL acceleration: a
    /// context can be made on it, and with GLPROBE_REQUIRE_HARDWARE=1 its
    /// renderer is not a software one.
    bool displayUsesOpenGLAcceleration(uint32_t mask) const;
    /// Graphics memory of the main display in bytes; 0: unknown (always, here).
    int64_t videoMemoryBytes() const noexcept { return 0; }

    /// Whether GLPROBE_REQUIRE_HARDWARE=1 is set: "accelerated" and "no
    /// recovery" then demand a hardware renderer. Read at each call.
    static bool hardwareRequired();

    /// Tests only: terminates EGL and makes the display again. No context,
    /// pixel buffer or GL object of the old display may be in use; ones still
    /// alive become inert (their releases make no EGL call).
    static void resetForTesting();

    /// Internal: the EGLDisplay handle.
    void* handle() const noexcept { return handle_; }
    /// Internal: changes at every (re)initialisation, so that objects of an
    /// earlier display know it is gone.
    uint64_t generation() const noexcept { return generation_; }

    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

private:
    Display() = default;
    ~Display() = default;
    void initialise();
    void terminate();
    void abandon();
    bool openPlatform(unsigned platform, void* nativeDisplay, const char* name);
    bool probeRenderer();

    void* handle_ = nullptr; // EGLDisplay
    bool available_ = false;
    std::string platform_;
    RendererInfo renderer_;
    uint64_t generation_ = 0;
};

} // namespace gl
