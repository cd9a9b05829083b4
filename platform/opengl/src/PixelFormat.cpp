// Choosing a pixel format from an attribute list ending in 0.

#include "gl/PixelFormat.hpp"

#include "fnd/Log.hpp"
#include "gl/Display.hpp"
#include "platform/opengl/src/Egl.hpp"

#include <vector>

namespace gl {

namespace {

// Turns an attribute list ending in 0 into a pixel format, or logs the reason and returns null.
// choose() reads the list through the attribute table, checks the result against the display's
// renderer, then looks for an EGL config that fits. The table also gives each attribute its bit in
// the requested mask, which requested() tests later. describe() answers from the values left after
// choosing, so depth and sample count may differ from those asked for.
struct AttrSpec {
    Attr attr;
    bool valued;
    int bit; // index into the requested mask
};

// Each bit must be unique and below 32, since the mask is built by shifting 1u. An attribute
// without a row here is refused by choose() as unknown, even if its switch has a case for it.
const AttrSpec kPixelFormatAttrs[] = {
    { Attr::DoubleBuffer, false, 0 }, { Attr::ColorSize, true, 1 }, { Attr::AlphaSize, true, 2 },
    { Attr::DepthSize, true, 3 }, { Attr::SampleBuffers, true, 4 }, { Attr::Samples, true, 5 },
    { Attr::RendererID, true, 6 }, { Attr::NoRecovery, false, 7 }, { Attr::Accelerated, false, 8 },
    { Attr::Window, false, 9 }, { Attr::DisplayMask, true, 10 }, { Attr::PBuffer, false, 11 },
};

const AttrSpec* findPixelFormatAttr(int value)
{
    for (const AttrSpec& spec : kPixelFormatAttrs)
        if (static_cast<int>(spec.attr) == value)
            return &spec;
    return nullptr;
}

// The first RGBA8 pixel-buffer config with at least `depth` depth bits and
// exactly `samples` samples, or null.
EGLConfig choosePixelBufferConfig(EGLDisplay display, int depth, int samples)
{
    // EGL takes these sizes and the sample count as minimums, so the list may hold deeper colour
    // or more samples; the loop below keeps only exact matches.
    const EGLint wanted[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, depth, EGL_SAMPLE_BUFFERS, samples > 0 ? 1 : 0, EGL_SAMPLES, samples, EGL_NONE,
    };
    EGLint count = 0;
    // With no output array this call only counts the configs, which sizes the vector for the
    // second call.
    if (!eglChooseConfig(display, wanted, nullptr, 0, &count) || count <= 0) {
        eglGetError();
        return nullptr;
    }
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(display, wanted, configs.data(), count, &count);
    for (EGLint i = 0; i < count; ++i) {
        EGLint r = 0, g = 0, b = 0, a = 0, s = 0;
        EGLConfig config = configs[static_cast<size_t>(i)];
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &r);
        eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(display, config, EGL_ALPHA_SIZE, &a);
        eglGetConfigAttrib(display, config, EGL_SAMPLES, &s);
        // Depth is not compared, because more than asked for is welcome. With `samples` 4, a
        // config of 8 samples is passed over.
        if (r == 8 && g == 8 && b == 8 && a == 8 && s == samples)
            return config;
    }
    return nullptr;
}

} // namespace

fnd::Ref<PixelFormat> PixelFormat::choose(std::span<const int> attributes)
{
    auto format = fnd::Ref<PixelFormat>::adopt(new PixelFormat());
    PixelFormat& f = *format;
    bool ended = false;
    // -1 means that no renderer was named; the list cannot produce it, since negative arguments
    // are refused.
    int rendererID = -1;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const int value = attributes[i];
        // Only a 0 in attribute position ends the list. An argument is consumed with its
        // attribute, so DepthSize, 0, 0 reads as depth 0 and then the end.
        if (value == 0) {
            ended = true;
            break;
        }
        const AttrSpec* spec = findPixelFormatAttr(value);
        if (!spec) {
            fnd::log("OpenGL: unknown pixel format attribute %d", value);
            return nullptr;
        }
        int argument = 1;
        if (spec->valued) {
            if (i + 1 >= attributes.size()) {
                fnd::log("OpenGL: pixel format attribute %d has no value", value);
                return nullptr;
            }
            argument = attributes[++i];
            if (argument < 0) {
                fnd::log("OpenGL: pixel format attribute %d has the negative value %d", value, argument);
                return nullptr;
            }
        }
        // ColorSize (bit 1) and DepthSize (bit 3) together give the mask 0xa. The mask tells an
        // attribute given as 0 from one not given.
        f.requested_ |= 1u << spec->bit;
        switch (spec->attr) {
        case Attr::DoubleBuffer: f.doubleBuffer_ = true; break;
        case Attr::NoRecovery: f.noRecovery_ = true; break;
        case Attr::Accelerated: f.accelerated_ = true; break;
        case Attr::Window: f.window_ = true; break;
        case Attr::PBuffer: f.pbuffer_ = true; break;
        case Attr::ColorSize: f.colorSize_ = argument; break;
        case Attr::AlphaSize: f.alphaSize_ = argument; break;
        case Attr::DepthSize: f.depthSize_ = argument; break;
        case Attr::SampleBuffers: f.sampleBuffers_ = argument; break;
        case Attr::Samples: f.samples_ = argument; break;
        case Attr::RendererID: rendererID = argument; break;
        case Attr::DisplayMask: f.displayMask_ = static_cast<uint32_t>(argument); break;
        }
    }
    if (!ended) {
        fnd::log("OpenGL: pixel format attribute list does not end in 0");
        return nullptr;
    }

    const Display& display = Display::shared();
    if (!display.available()) {
        fnd::log("OpenGL: no pixel format: OpenGL is not available");
        return nullptr;
    }
    const RendererInfo& renderer = display.renderer();
    if ((f.accelerated_ || f.noRecovery_) && renderer.software && Display::hardwareRequired()) {
        fnd::log("OpenGL: no pixel format: a hardware renderer is required and \"%s\" is a software one",
            renderer.name);
        return nullptr;
    }
    if (rendererID >= 0 && static_cast<uint32_t>(rendererID) != renderer.rendererID) {
        fnd::log("OpenGL: no pixel format for renderer id 0x%08x", static_cast<unsigned>(rendererID));
        return nullptr;
    }
    // The one display is bit 0, so mask 3 passes and mask 2 does not.
    if ((f.displayMask_ & 1u) == 0) {
        fnd::log("OpenGL: no pixel format for display mask 0x%x", f.displayMask_);
        return nullptr;
    }
    if (f.colorSize_ > 32 || f.alphaSize_ > 8 || f.depthSize_ > 32 || f.sampleBuffers_ > 1) {
        fnd::log("OpenGL: no pixel format with colour %d, alpha %d, depth %d and %d sample buffers",
            f.colorSize_, f.alphaSize_, f.depthSize_, f.sampleBuffers_);
        return nullptr;
    }
    // Too many samples are lowered, not refused: 16 asked for with a maximum of 8 goes on as 8.
    // This must come before the config search, which matches the count exactly.
    if (f.samples_ > renderer.maxSamples) {
        fnd::log("OpenGL: %d samples asked for; the renderer gives at most %d", f.samples_, renderer.maxSamples);
        f.samples_ = renderer.maxSamples;
    }
    if (f.samples_ > 0)
        f.sampleBuffers_ = 1;

    auto eglDisplay = static_cast<EGLDisplay>(display.handle());
    f.config_ = choosePixelBufferConfig(eglDisplay, f.depthSize_, f.samples_);
    // A missing config is an error only for a pixel-buffer request; otherwise the format keeps a
    // null config, which PBuffer::create refuses.
    if (f.pbuffer_ && !f.config_) {
        fnd::log("OpenGL: no pixel buffer config with depth %d and %d samples", f.depthSize_, f.samples_);
        return nullptr;
    }
    // The config's real depth replaces the requested minimum, so 16 asked for may become 24.
    if (f.config_) {
        EGLint depth = 0;
        eglGetConfigAttrib(eglDisplay, f.config_, EGL_DEPTH_SIZE, &depth);
        f.depthSize_ = depth;
    }
    return format;
}

bool PixelFormat::requested(Attr attribute) const
{
    const AttrSpec* spec = findPixelFormatAttr(static_cast<int>(attribute));
    return spec && (requested_ & (1u << spec->bit)) != 0;
}

int PixelFormat::describe(Attr attribute, int virtualScreen) const
{
    if (virtualScreen != 0)
        return 0;
    switch (attribute) {
    case Attr::DoubleBuffer: return doubleBuffer_;
    case Attr::NoRecovery: return noRecovery_ ? 1 : 0;
    case Attr::Accelerated: return 1; // every renderer that passed choose() counts
    case Attr::Window: return window_;
    case Attr::PBuffer: return pbuffer_;
    // A request up to 24 reports 24 and a larger one 32. A colour size above 24 also makes the
    // next case report 8 alpha bits, even with no alpha asked for.
    case Attr::ColorSize: return colorSize_ <= 24 ? 24 : 32;
    case Attr::AlphaSize: return alphaSize_ > 0 || colorSize_ > 24 ? 8 : 0;
    case Attr::DepthSize: return depthSize_;
    case Attr::SampleBuffers: return sampleBuffers_;
    case Attr::Samples: return samples_;
    case Attr::RendererID: return static_cast<int>(Display::shared().renderer().rendererID);
    case Attr::DisplayMask: return 1;
    }
    return 0;
}

} // namespace gl
