// The renderer: baseline state, default projection, one pass per frame.

#include "qc/Renderer.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "gl/Context.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"
#include "qc/Patch.hpp"

#include <cstring>
#include <vector>

namespace qc {

// Draws a patch graph into the viewport of an OpenGL context, one scheduler pass per frame, and
// can skip the pass when the last picture still holds. renderAtTime sets the context's frame and
// bounds from the viewport, compares them and the graph with the record of the last drawn frame,
// and otherwise resets GL state and runs the pass. The drawn fields are that record, filled only
// after a successful pass. Snapshots read back whatever the framebuffer holds, so they belong
// after a render. create refuses a null context or graph, so the methods use both unchecked.
std::unique_ptr<Renderer> Renderer::create(fnd::Ref<OpenGLContext> context, fnd::Ref<Patch> root)
{
    if (!context || !root)
        return nullptr;
    return std::unique_ptr<Renderer>(new Renderer(std::move(context), std::move(root)));
}

Renderer::Renderer(fnd::Ref<OpenGLContext> context, fnd::Ref<Patch> root)
    : context_(context)
    , scheduler_(context, std::move(root))
{
}

Renderer::~Renderer()
{
    // The context is made current first, so GL calls made while stopping reach this context.
    gl::ScopedCurrent current(context_->CGLContextObj());
    scheduler_.stop();
}

bool Renderer::renderAtTime(double time, const fnd::Value& arguments)
{
    gl::ScopedCurrent current(context_->CGLContextObj());
    if (!current.ok())
        return false;
    GLint viewport[4] = { 0, 0, 0, 0 };
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0)
        return false;
    context_->setFrame({ { double(viewport[0]), double(viewport[1]) }, { double(viewport[2]), double(viewport[3]) } });
    // The width is always 2 units and the height follows the aspect: an 800 by 600 viewport gives
    // 1.5.
    const double w = 2, h = 2.0 * viewport[3] / viewport[2];
    context_->setBounds({ { 0, 0 }, { w, h } });

    reused_ = false;
    std::vector<uint64_t> state;
    if (reuses_) {
        // Must follow setFrame and setBounds, whose results it reads back from the context.
        appendDrawableState(state);
        // When the frame stands, nothing is drawn and the GL state below is left as it was;
        // reused_ marks such a frame.
        if (frameStands(state, time) && arguments.isEqual(drawnArguments_)) {
            reused_ = true;
            return true;
        }
    }
    // The old record goes before drawing. It also empties drawnGraph_, to which the signature is
    // appended after the pass.
    forgetFrame();

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    // Unit 0 is selected first because the texture environment and the texture matrix belong to
    // the active unit.
    glActiveTexture(GL_TEXTURE0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);

    // A frustum through the bounds at z = 0, the eye at z = D.
    const double d = w;
    const double nearZ = d / 20, farZ = 20 * d;
    // Scales the bounds at distance d down to the near plane. With d = 2, nearZ is 0.1 and k is
    // 0.05, so the half width of 1 becomes 0.05 there and is 1 again at z = 0.
    const double k = nearZ / d;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Multiplied in before the frustum, so it acts on the projected y and mirrors the picture top
    // to bottom.
    if (context_->isFlipped())
        glScaled(1, -1, 1);
    glFrustum(-w / 2 * k, w / 2 * k, -h / 2 * k, h / 2 * k, nearZ, farZ);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0, 0, -d);

    const bool ok = scheduler_.runPass(time, arguments);
    // The signature is taken after the pass, so it includes what the pass itself changed in the
    // graph. If it fails partway, the else branch clears what it has appended.
    if (reuses_ && ok && detail::appendFrameSignature(scheduler_.rootPatch(), drawnGraph_)) {
        drawnState_ = std::move(state);
        drawnSpace_ = context_->colorSpaceRef();
        drawnArguments_ = arguments;
    } else {
        forgetFrame();
    }
    return ok;
}

void Renderer::setReusesUnchangedFrames(bool reuse)
{
    reuses_ = reuse;
    // The record is dropped whether reuse is switched on or off, so the next frame is drawn in
    // full.
    forgetFrame();
}

void Renderer::forgetFrame()
{
    drawnState_.clear();
    // An empty drawnGraph_ is what tells frameStands that there is no record.
    drawnGraph_.clear();
    drawnSpace_ = nullptr;
    drawnArguments_ = fnd::Value();
}

// The frame, bounds and flip the pass would see, and where it would draw.
void Renderer::appendDrawableState(std::vector<uint64_t>& out) const
{
    const fnd::Rect frame = context_->frame(), bounds = context_->bounds();
    for (double v : { frame.origin.x, frame.origin.y, frame.size.width, frame.size.height, bounds.origin.x, bounds.origin.y,
             bounds.size.width, bounds.size.height }) {
        uint64_t bits;
        // Doubles are compared by their bits, so any difference counts, even 0 against -0.
        std::memcpy(&bits, &v, sizeof bits);
        out.push_back(bits);
    }
    out.push_back(context_->isFlipped() ? 1 : 0);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    out.push_back(uint64_t(uint32_t(framebuffer)));
}

bool Renderer::frameStands(const std::vector<uint64_t>& state, double time) const
{
    // The cheap tests come first, before the graph is walked. Colour spaces are compared by
    // identity.
    if (drawnGraph_.empty() || state != drawnState_ || context_->colorSpaceRef().get() != drawnSpace_.get())
        return false;
    std::vector<uint64_t> now;
    now.reserve(drawnGraph_.size());
    // An equal graph is not enough: the frame must also hold at the new time.
    return detail::appendFrameSignature(scheduler_.rootPatch(), now) && now == drawnGraph_
        && detail::frameHoldsAtTime(*context_, scheduler_.rootPatch(), time);
}

fnd::Ref<cg::Image> Renderer::createSnapshotImage()
{
    gl::ScopedCurrent current(context_->CGLContextObj());
    if (!current.ok())
        return nullptr;
    GLint viewport[4] = { 0, 0, 0, 0 };
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int w = viewport[2], h = viewport[3];
    if (w <= 0 || h <= 0)
        return nullptr;
    const size_t rowBytes = size_t(w) * 4;
    std::vector<uint8_t> bottomFirst(rowBytes * size_t(h));
    if (!gl::readPixels(viewport[0], viewport[1], w, h, bottomFirst.data(), rowBytes, GL_BGRA,
            GL_UNSIGNED_INT_8_8_8_8_REV))
        return nullptr;
    std::vector<uint8_t> topFirst(rowBytes * size_t(h));
    // GL returns the bottom row first, so the rows are reversed: with h = 3, row 0 is copied from
    // row 2.
    for (int y = 0; y < h; ++y)
        std::memcpy(topFirst.data() + size_t(y) * rowBytes, bottomFirst.data() + size_t(h - 1 - y) * rowBytes, rowBytes);
    auto data = fnd::Data::create(std::move(topFirst));
    return cg::Image::create(size_t(w), size_t(h), 8, 32, rowBytes, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        2 | 0x2000, cg::DataProvider::createWithData(data), nullptr, false, cg::kCGRenderingIntentDefault);
}

fnd::Ref<ci::Image> Renderer::createSnapshotCIImage()
{
    auto snapshot = createSnapshotImage();
    return snapshot ? ci::Image::imageWithCGImage(std::move(snapshot)) : nullptr;
}

} // namespace qc
