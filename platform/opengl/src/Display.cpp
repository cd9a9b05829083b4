// The process's EGL display: platform choice, the renderer probe and teardown.

#include "gl/Display.hpp"

#include "fnd/LeakTracking.hpp"
#include "fnd/mp.hpp"
#include "fnd/Log.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/src/Egl.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace gl {

namespace detail {

const char* eglErrorName(EGLint error) noexcept
{
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
    }
}

void logEglFailure(std::string_view what)
{
    const EGLint error = eglGetError();
    fnd::log("OpenGL: %s failed (%s, 0x%x)", what, eglErrorName(error), static_cast<unsigned>(error));
}

void bindOpenGLApi()
{
    // Not cached: eglReleaseThread and a terminate put the thread back on
    // the default API.
    if (eglQueryAPI() != EGL_OPENGL_API)
        eglBindAPI(EGL_OPENGL_API);
}

EGLDisplay eglDisplay()
{
    Display& display = Display::shared();
    return display.available() ? static_cast<EGLDisplay>(display.handle()) : EGL_NO_DISPLAY;
}

} // namespace detail

namespace {

bool hasWordInList(const char* list, std::string_view word)
{
    if (!list)
        return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        if (rest.substr(0, space) == word)
            return true;
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

// "4.5 (Compatibility Profile) Mesa 22.3.6" gives 4 and 5; "4.50" gives 4 and 50.
void parseDottedVersion(const std::string& text, int& major, int& minor)
{
    major = minor = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i; // GLES strings start with words
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        major = major * 10 + (text[i++] - '0');
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            minor = minor * 10 + (text[i++] - '0');
    }
}

std::string glText(GLenum name)
{
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? std::string(text) : std::string();
}

bool isSoftwareRenderer(const std::string& name)
{
    for (const char* word : { "llvmpipe", "softpipe", "swrast", "Software Rasterizer" })
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

// EGL_ATTRIB_LIST for a desktop-GL 2.1 compatibility context.
const EGLint kDisplayContextAttributes[] = {
    EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1,
    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE,
};

std::once_flag gDisplayOnce;
std::atomic<bool> gDisplayOpened { false };

// Mesa's driver keeps start-up allocations (its JIT, per-processor tables)
// that no pointer of ours reaches; they live as long as the process and are
// not leaks of ours, so the driver starts with leak tracking suspended.
using fnd::LeakTrackingSuspended;

} // namespace

Display& Display::shared()
{
    // Never destroyed. At exit the display is let go without terminating EGL
    // (by a handler registered after Mesa's own, so it runs before them):
    // objects released later make no EGL call, and the driver stays loaded
    // until the system reclaims it. Terminating EGL at exit would unload
    // Mesa's driver, whose remaining memory then reads as leaked to
    // LeakSanitizer in every program.
    static Display* const display = new Display();
    std::call_once(gDisplayOnce, [] {
        gDisplayOpened.store(true, std::memory_order_release);
        {
            LeakTrackingSuspended suspended;
            display->initialise();
        }
        std::atexit([] { display->abandon(); });
    });
    return *display;
}

bool Display::wasOpened() noexcept { return gDisplayOpened.load(std::memory_order_acquire); }

bool Display::openPlatform(unsigned platform, void* nativeDisplay, const char* name)
{
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return false;
    EGLDisplay display = getPlatformDisplay(platform, nativeDisplay, nullptr);
    if (display == EGL_NO_DISPLAY) {
        eglGetError();
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        eglGetError();
        return false;
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    const bool fit = hasWordInList(extensions, "EGL_KHR_no_config_context")
        && hasWordInList(extensions, "EGL_KHR_surfaceless_context")
        && (hasWordInList(extensions, "EGL_KHR_create_context") || major > 1 || minor >= 5);
    if (!fit) {
        fnd::log("OpenGL: the EGL %s platform lacks configless or surfaceless contexts", name);
        eglTerminate(display);
        return false;
    }
    handle_ = display;
    platform_ = name;
    return true;
}

// Mesa's software rasteriser sizes its thread pool when the display is
// initialised, from LP_NUM_THREADS; where the environment names no count it
// gets the processors this process may run on (its affinity, which
// `taskset` narrows), read here once, before the first context exists.
namespace {
void giveRasteriserEveryCore()
{
    if (std::getenv("LP_NUM_THREADS"))
        return;
    ::setenv("LP_NUM_THREADS", std::to_string(fnd::mp::processorsScheduled()).c_str(), 0);
}
} // namespace

void Display::initialise()
{
    ++generation_;
    giveRasteriserEveryCore();
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions) {
        eglGetError();
        fnd::log("OpenGL: no EGL client extensions; OpenGL is not available");
        return;
    }
    bool opened = false;
    if (hasWordInList(clientExtensions, "EGL_MESA_platform_surfaceless"))
        opened = openPlatform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, "surfaceless");
    if (!opened && hasWordInList(clientExtensions, "EGL_EXT_platform_device")) {
        // The device platform needs a device handle, which only the query
        // extension gives.
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (queryDevices && queryDevices(8, devices, &count)) {
            for (EGLint i = 0; i < count && !opened; ++i)
                opened = openPlatform(EGL_PLATFORM_DEVICE_EXT, devices[i], "device");
        }
        eglGetError();
    }
    if (!opened) {
        fnd::log("OpenGL: no EGL display on the surfaceless or device platform; OpenGL is not available");
        return;
    }
    available_ = probeRenderer();
    if (!available_) {
        eglTerminate(static_cast<EGLDisplay>(handle_));
        handle_ = nullptr;
        platform_.clear();
    }
}

bool Display::probeRenderer()
{
    auto display = static_cast<EGLDisplay>(handle_);
    detail::bindOpenGLApi();
    EGLContext probe = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, kDisplayContextAttributes);
    if (probe == EGL_NO_CONTEXT) {
        detail::logEglFailure("creating a desktop OpenGL 2.1 compatibility context");
        return false;
    }
    // Nothing of ours can be current yet (contexts need the display), but keep
    // whatever another library made current on this thread.
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    EGLContext previous = eglGetCurrentContext();
    EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, probe)) {
        detail::logEglFailure("making the probe context current");
        eglDestroyContext(display, probe);
        return false;
    }
    RendererInfo& r = renderer_;
    r.vendor = glText(GL_VENDOR);
    r.name = glText(GL_RENDERER);
    r.version = glText(GL_VERSION);
    r.glslVersion = glText(GL_SHADING_LANGUAGE_VERSION);
    r.extensionString = glText(GL_EXTENSIONS);
    std::istringstream words(r.extensionString);
    for (std::string word; words >> word;)
        r.extensions.insert(word);
    parseDottedVersion(r.version, r.versionMajor, r.versionMinor);
    parseDottedVersion(r.glslVersion, r.glslMajor, r.glslMinor);
    GLint profile = 0;
    if (r.versionMajor > 3 || (r.versionMajor == 3 && r.versionMinor >= 2))
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    r.compatibilityProfile = r.versionMajor < 3 || (r.versionMajor == 3 && r.versionMinor < 2)
        || (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &r.maxTextureSize);
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &r.maxRectangleTextureSize);
    GLint glSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &glSamples);
    while (glGetError() != GL_NO_ERROR) { }
    r.software = isSoftwareRenderer(r.name);
    r.rendererID = 0x00020000u; // plus the renderer index: one renderer, index 0

    // Drawables are EGL pixel buffers: their samples bound what a format offers.
    EGLint configSamples = 0;
    EGLint count = 0;
    const EGLint wanted[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE };
    if (eglChooseConfig(display, wanted, nullptr, 0, &count) && count > 0) {
        std::vector<EGLConfig> configs(static_cast<size_t>(count));
        eglChooseConfig(display, wanted, configs.data(), count, &count);
        for (EGLint i = 0; i < count; ++i) {
            EGLint samples = 0;
            eglGetConfigAttrib(display, configs[static_cast<size_t>(i)], EGL_SAMPLES, &samples);
            configSamples = std::max(configSamples, samples);
        }
    }
    r.maxSamples = std::min(static_cast<int>(glSamples), static_cast<int>(configSamples));

    if (previous != EGL_NO_CONTEXT)
        eglMakeCurrent(previousDisplay, previousDraw, previousRead, previous);
    else
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, probe);
    eglGetError();
    return !r.name.empty();
}

void Display::terminate()
{
    if (handle_) {
        auto display = static_cast<EGLDisplay>(handle_);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(display);
        eglReleaseThread();
    }
    handle_ = nullptr;
    available_ = false;
    platform_.clear();
    renderer_ = RendererInfo();
}

void Display::abandon()
{
    handle_ = nullptr;
    available_ = false;
}

void Display::resetForTesting()
{
    Display& display = shared();
    display.terminate();
    LeakTrackingSuspended suspended;
    display.initialise();
}

std::vector<uint32_t> Display::activeDisplayMasks() const
{
    if (!available_)
        return {};
    return { 1u };
}

bool Display::displayUsesOpenGLAcceleration(uint32_t mask) const
{
    return available_ && (mask & 1u) != 0 && !(hardwareRequired() && renderer_.software);
}

bool Display::hardwareRequired()
{
    const char* value = std::getenv("GLPROBE_REQUIRE_HARDWARE");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace gl
