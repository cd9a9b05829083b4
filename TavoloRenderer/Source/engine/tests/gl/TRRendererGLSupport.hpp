#pragma once
// The renderer on a pixel-buffer context for the OpenGL tests: a fixture
// with a w × h pixel buffer, a renderer attached to it and sized, the test
// top layer drawing a picture, pixel reads, and a rendering delegate that
// calls a function after every drawn pass (on the render thread).

#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "testing/LogCapture.hpp"
#include "TavoloRenderer/Source/engine/tests/TRRendererTestSupport.hpp"

#include "fnd/Clock.hpp"
#include "fnd/Log.hpp"
#include "gl/Transfer.hpp"
#include "TavoloRenderer/Source/engine/images/TRAssetManagerBox.hpp"

#include <gtest/gtest.h>

namespace trenginetest {

inline constexpr gltest::Rgba8 kClear { 0, 0, 0, 0 };

/// An 8 × 8 picture of one colour.
inline fnd::Ref<qc::Image> solidPicture(gltest::Rgba8 c) { return trgltest::halvesImage(8, 8, c, c); }

class CallbackDelegate final : public TRRenderingDelegate {
public:
    explicit CallbackDelegate(std::function<void()> after) : mAfter(std::move(after)) { }
    void willRender() override { }
    void didRender() override { mAfter(); }

private:
    std::function<void()> mAfter;
};

struct RendererGLFixture {
    int width, height;
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    fnd::Ref<TRRenderer> renderer;
    fnd::Ref<TestLayer> layer; // the last top layer made

    RendererGLFixture(int w, int h, const fnd::Dictionary* parameters = nullptr) : width(w), height(h)
    {
        context = gl::Context::create(*format);
        context->attach(gl::PBuffer::create(w, h, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format));
        renderer = TRRenderer::createWithParameters(parameters);
        renderer->setOpenGLContext(context, format);
        renderer->setSize({ float(w), float(h) });
    }
    ~RendererGLFixture()
    {
        if (renderer)
            renderer->cleanup();
        TRSetTopLayerFactory({});
    }
    /// Installs test layers of `picture` and plays a montage lasting `seconds`.
    void show(fnd::Ref<qc::Image> picture, Placement place = {}, double seconds = 10)
    {
        installTestLayers(picture, place, &layer);
        renderer->setMontage(montageLasting(seconds));
    }
    /// RGBA at (x, y) from the lower left; call while the renderer is idle.
    std::array<uint8_t, 4> pixel(int x, int y) const
    {
        gl::ScopedCurrent current(*context);
        std::array<uint8_t, 4> p {};
        EXPECT_TRUE(gl::readPixels(x, y, 1, 1, p.data(), 4, GL_RGBA, GL_UNSIGNED_BYTE));
        return p;
    }
    /// The whole frame, rows bottom first.
    std::vector<uint8_t> frame() const
    {
        gl::ScopedCurrent current(*context);
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        EXPECT_TRUE(gl::readPixels(0, 0, width, height, pixels.data(), size_t(width) * 4, GL_RGBA, GL_UNSIGNED_BYTE));
        return pixels;
    }
};

using LogCapture = lumtest::LogCapture;

} // namespace trenginetest
