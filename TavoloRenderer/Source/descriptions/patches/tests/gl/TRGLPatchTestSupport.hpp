#pragma once
// Shared pieces of the drawing tests: a context over a pixel buffer, a
// consumer macro that runs its subpatches under identity projection and
// model-view matrices (window pixels then map exactly onto -1 to 1), images
// of solid halves, and pixel reads.

#include "fnd/Dictionary.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Renderer.hpp"

#include <array>
#include <functional>

namespace trgltest {

struct GLFixture {
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    GLFixture(int w, int h)
    {
        context = gl::Context::create(*format);
        auto pbuffer = gl::PBuffer::create(w, h, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
        context->attach(pbuffer);
        qcContext = qc::OpenGLContext::create(context, format);
    }
    /// RGBA of the pixel at (x, y) from the lower left.
    std::array<uint8_t, 4> pixel(int x, int y) const
    {
        gl::ScopedCurrent current(*context);
        std::array<uint8_t, 4> p {};
        EXPECT_TRUE(gl::readPixels(x, y, 1, 1, p.data(), 4, GL_RGBA, GL_UNSIGNED_BYTE));
        return p;
    }
};

inline ::testing::AssertionResult pixelIs(const std::array<uint8_t, 4>& p, gltest::Rgba8 expected)
{
    return gltest::pixelNear(p.data(), expected);
}

/// A consumer macro running its subpatches under identity matrices, then
/// `after` (when set) in the same space.
class IdentitySpace final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer };
    static fnd::Ref<IdentitySpace> make()
    {
        static const qc::PatchClass record(
            "TestIdentitySpace", [] { return fnd::Ref<qc::Patch>(fnd::Ref<IdentitySpace>::adopt(new IdentitySpace())); },
            kDescription);
        return fnd::dynamicRefCast<IdentitySpace>(record.instantiate({}));
    }
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override
    {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        bool ok = executeSubpatches(context, time, arguments);
        if (after)
            after(context, time, arguments);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        return ok;
    }
    std::function<void(qc::Context&, double, const fnd::Value&)> after;
};

/// A root that clears to `clear` (RGBA) and then holds `content`.
inline fnd::Ref<qc::Patch> clearedRoot(const fnd::Ref<qc::Patch>& content, qc::Color clear = { 0, 0, 0, 1 })
{
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto clearPatch = qc::PatchManager::shared().createPatchWithName("QCClear");
    clearPatch->portForKey("inputColor")->setColorValue(clear);
    root->addSubpatch(clearPatch, "clear");
    root->addSubpatch(content, "content");
    return root;
}

/// A w × h image whose left half is `left` and right half `right` (opaque
/// RGB, 0 to 255), in sRGB.
inline fnd::Ref<qc::Image> halvesImage(int w, int h, gltest::Rgba8 left, gltest::Rgba8 right)
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), w, h, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const gltest::Rgba8& c = x < w / 2 ? left : right;
            uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
        }
    return qc::Image::withPixelBuffer(buffer);
}

} // namespace trgltest

namespace trgltest {

/// A consumer leaf that runs `body` when it executes.
class FunctionPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .timeMode = qc::TimeMode::EveryPass,
        .allowsSubpatches = false };
    static fnd::Ref<FunctionPatch> make(std::function<void(qc::Context&)> body)
    {
        static const qc::PatchClass record(
            "TestFunctionPatch", [] { return fnd::Ref<qc::Patch>(fnd::Ref<FunctionPatch>::adopt(new FunctionPatch())); },
            kDescription);
        auto patch = fnd::dynamicRefCast<FunctionPatch>(record.instantiate({}));
        patch->body = std::move(body);
        return patch;
    }
    bool execute(qc::Context& context, double, const fnd::Value&) override
    {
        if (body)
            body(context);
        return true;
    }
    std::function<void(qc::Context&)> body;
};

} // namespace trgltest

namespace trgltest::colours {
inline constexpr gltest::Rgba8 kRed { 255, 0, 0, 255 }, kGreen { 0, 255, 0, 255 }, kBlue { 0, 0, 255, 255 },
    kYellow { 255, 255, 0, 255 }, kWhite { 255, 255, 255, 255 }, kBlack { 0, 0, 0, 255 };
} // namespace trgltest::colours
