// The render-in-image patch and the image catcher.

#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"

#include <cmath>

namespace {

// Renders the subpatches into a texture buffer and publishes the result as an image, while a small
// second patch just holds on to the image it is given. Each rendering pass settles the size, asks
// the provider for a buffer, draws between beginRenderTexture and endRenderTexture, and puts the
// context's settings back. With feedback on, the finished buffer is kept and becomes the starting
// picture of the next pass, until cleanup or a feedback change drops it. The setters mark the
// state as updated only on a real change, and those for format and feedback also discard what a
// running patch had cached.
bool trIsSelectableFormat(const qc::PixelFormat* format)
{
    if (!format)
        return false;
    // BGRA8 is not among the selectable kinds, though updateRenderFormat falls back to it.
    auto kind = format->kind();
    return kind == qc::PixelFormat::Kind::RGBA8 || kind == qc::PixelFormat::Kind::RGBA16
        || kind == qc::PixelFormat::Kind::RGBAf;
}

// A frame dimension as a whole pixel count: negative values 0, fractions cut.
uint32_t trFramePixels(double v)
{
    // Written as a negated comparison so that NaN gives 0 too; `v <= 0` would let it through to
    // the conversion.
    if (!(v > 0))
        return 0;
    // The cap comes before the cast because converting a double beyond the range of uint32_t is
    // undefined.
    return v >= 4294967295.0 ? 4294967295u : uint32_t(v);
}

} // namespace

TRQCRenderInImage::~TRQCRenderInImage()
{
    mInputRender = mInputTarget = mInputMipmaps = mInputWidth = mInputHeight = mOutputImage = nullptr;
}

fnd::Ref<TRQCRenderInImage> TRQCRenderInImage::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCRenderInImage>("TRQCRenderInImage", identifier);
}

bool TRQCRenderInImage::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputRender = createInput(qc::PortType::Boolean, "inputRender");
    mInputTarget = createInput(qc::PortType::Index, "inputTarget");
    mInputMipmaps = createInput(qc::PortType::Boolean, "inputMipmaps");
    mInputWidth = createInput(qc::PortType::Index, "inputWidth");
    mInputHeight = createInput(qc::PortType::Index, "inputHeight");
    mOutputImage = createOutput(qc::PortType::Image, "outputImage");
    if (!mInputRender || !mInputTarget || !mInputMipmaps || !mInputWidth || !mInputHeight || !mOutputImage)
        return false;
    mInputRender->setBooleanValue(true);
    // The index is limited to 0 and 1, the two cases execute tells apart.
    mInputTarget->setMaxIndexValue(1);
    return true;
}

void TRQCRenderInImage::setPixelFormat(const qc::PixelFormat* format)
{
    // An unselectable format counts as no choice. This precedes the comparison, so passing one
    // when nothing is chosen is no change and does not touch the state.
    if (!trIsSelectableFormat(format))
        format = nullptr;
    if (format == mFormat)
        return;
    mFormat = format;
    stateUpdated();
    if (isRendering()) {
        // Choosing the effective format needs a context, which is not at hand here, so it is
        // cleared and the next execute works it out again.
        mRenderFormat = nullptr;
        setNeedsExecution();
    }
}

void TRQCRenderInImage::setNoDepthBuffer(bool value)
{
    if (value == mNoDepthBuffer)
        return;
    mNoDepthBuffer = value;
    stateUpdated();
}

void TRQCRenderInImage::setNoFeedback(bool value)
{
    if (value == mNoFeedback)
        return;
    mNoFeedback = value;
    stateUpdated();
    // Dropping the held buffer makes feedback that is switched on mid-run start from a cleared
    // buffer, and releases the reference when it is switched off.
    if (isRendering())
        mRenderedImage = nullptr;
}

void TRQCRenderInImage::setColorCorrection(bool value)
{
    if (value == mColorCorrection)
        return;
    mColorCorrection = value;
    stateUpdated();
}

fnd::Value TRQCRenderInImage::valueForKey(std::string_view key) const
{
    if (key == "colorCorrection")
        return fnd::Value(mColorCorrection);
    return qc::Patch::valueForKey(key);
}

void TRQCRenderInImage::setValue(const fnd::Value& value, std::string_view key)
{
    // Going through the setter keeps the check for an unchanged value and the stateUpdated call
    // for changes made by key.
    if (key == "colorCorrection") {
        setColorCorrection(value.boolValue());
        return;
    }
    qc::Patch::setValue(value, key);
}

void TRQCRenderInImage::updateRenderFormat(qc::Context& context)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    const qc::PixelFormat* effective = nullptr;
    // A chosen RGBA8 passes both branches and ends as BGRA8, as does a chosen format the context
    // lacks. With no choice, an OpenGL context's own format is taken. The result is never null, so
    // null can mean "not yet worked out".
    if (mFormat && mFormat->kind() != qc::PixelFormat::Kind::RGBA8) {
        if (mFormat->isSupportedOnContext(context))
            effective = mFormat;
        else
            fnd::log("Selected format \"%s\" is not supported by current OpenGL context", std::string(mFormat->name()).c_str());
    } else if (!mFormat && gl) {
        effective = &gl->renderingPixelFormat();
    }
    mRenderFormat = effective ? effective : &qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8);
}

bool TRQCRenderInImage::setup(qc::Context& context)
{
    if (!context.isOpenGL())
        return false;
    updateRenderFormat(context);
    return true;
}

void TRQCRenderInImage::cleanup(qc::Context&) { mRenderedImage = nullptr; }

void TRQCRenderInImage::receiveMessage(qc::Context&, std::string_view name, const fnd::Value&)
{
    // The frame matters because a zero width or height input is filled in from it.
    if (name == qc::kFrameDidChange || name == qc::kVirtualScreenDidChange || name == qc::kColorspaceDidChange
        || name == qc::kQualityDidChange)
        setNeedsExecution();
}

bool TRQCRenderInImage::execute(qc::Context& context, double time, const fnd::Value& arguments)
{
    const bool twoD = mInputTarget->indexValue() != 0;
    const bool mipmaps = mInputMipmaps->booleanValue();
    uint32_t w = mInputWidth->indexValue(), h = mInputHeight->indexValue();
    // With rendering off this returns before the output is cleared, so the last image stays on the
    // port.
    if (!mInputRender->booleanValue())
        return true;
    // Emptying the output first means that each later early return, and a failed subpatch run,
    // leaves no image instead of an outdated one.
    mOutputImage->setImageValue(nullptr);
    if (w == 0 || h == 0) {
        fnd::Rect frame = context.frame();
        // Both sides are tested even if one input is set. With inputs 0 and 256 in an 800 by 600
        // frame the image is 800 by 256; with an empty frame there is no image, but the pass still
        // succeeds.
        if (!(frame.size.width > 0) || !(frame.size.height > 0))
            return true;
        if (w == 0)
            w = trFramePixels(frame.size.width);
        if (h == 0)
            h = trFramePixels(frame.size.height);
    }
    // Mipmaps combined with target 0 give an empty output, not a failure.
    if (!twoD && mipmaps)
        return true;
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    if (!gl)
        return false;
    if (!mRenderFormat)
        updateRenderFormat(context);
    fnd::Ref<qc::TextureBuffer> buffer = mTextureBufferProvider
        ? mTextureBufferProvider->textureBufferForID(mObjectID, nullptr, { float(w), float(h) }, context)
        : nullptr;
    if (!buffer)
        return false;

    fnd::Ref<cg::ColorSpace> space = mColorCorrection ? context.colorSpaceRef() : qc::QCGetIndexedColorSpace(8);
    // A failure here returns before any context setting has changed. After success there must be
    // no return until endRenderTexture, or the context would stay redirected and altered.
    if (!buffer->beginRenderTexture(*gl, true, space, gl->virtualScreen()))
        return false;

    if (!mNoFeedback) {
        if (mRenderedImage && mRenderedImage.get() != buffer.get()) {
            GLint viewport[4];
            glGetIntegerv(GL_VIEWPORT, viewport);
            // The matrix mode is saved because both stacks are pushed below. Each pop has to
            // select its own stack first, and the caller's mode comes back last.
            GLint matrixMode = 0;
            glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            // One unit is one pixel. In a flipped 640 by 480 buffer, bottom is 480 and top is 0,
            // so y runs downwards and the previous frame keeps its orientation.
            if (buffer->isFlipped())
                glOrtho(0, viewport[2], viewport[3], 0, -1, 1);
            else
                glOrtho(0, viewport[2], 0, viewport[3], -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            GLint envMode = 0;
            glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
            // GL_REPLACE copies the texture's colours as they are; a mode such as GL_MODULATE
            // would tint the previous frame with the current colour.
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            mRenderedImage->drawTextureWithContext(*gl, buffer->bounds());
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GLenum(matrixMode));
        }
        // The provider handing back the previous buffer itself: it already
        // holds the previous frame (a texture is never drawn into itself).
        if (mRenderedImage && !mNoDepthBuffer) {
            // The colours of the previous frame are kept but its depths are not, since they could
            // hide new content at the same place. 1.0 is the far end of the depth range, and the
            // caller's clear value is restored afterwards.
            GLdouble clearDepth = 1;
            glGetDoublev(GL_DEPTH_CLEAR_VALUE, &clearDepth);
            glClearDepth(1.0);
            glClear(GL_DEPTH_BUFFER_BIT);
            glClearDepth(clearDepth);
        }
        // With feedback on but no earlier frame, as in the first pass after cleanup, there is
        // nothing to carry over and the buffer starts empty.
        if (!mRenderedImage)
            buffer->clearBuffer();
    }

    const bool wasFlipped = context.isFlipped();
    fnd::Ref<cg::ColorSpace> savedSpace;
    context.setFlipped(true);
    // The subpatches must draw in the same colour space the buffer was begun with. The reference
    // keeps the old space alive while it is replaced, and a null one tells the restoring step that
    // nothing was changed.
    if (!mColorCorrection) {
        savedSpace = context.colorSpaceRef();
        context.setColorSpace(qc::QCGetIndexedColorSpace(8));
    }
    gl->beginLocalContext();
    // The answer is stored, not returned, so that the local context, colour space, flip and render
    // target are undone in reverse order even when a subpatch fails.
    bool result = executeSubpatches(context, time, arguments);
    gl->endLocalContext();
    if (savedSpace)
        context.setColorSpace(savedSpace);
    context.setFlipped(wasFlipped);
    buffer->endRenderTexture();

    if (result) {
        auto image = qc::Image::withTextureBuffer(buffer);
        if (!image) {
            result = false;
        } else {
            // The mark goes on before the image reaches the port, so readers of the output find it
            // already there.
            if (!mColorCorrection)
                image->setMetadata(fnd::Value(true), "disableColorMatching", true);
            mOutputImage->setImageValue(image);
        }
    }
    // The buffer is kept even after a failed run, so the next pass continues from whatever was
    // drawn.
    if (!mNoFeedback)
        mRenderedImage = buffer;
    return result;
}

fnd::Ref<fnd::Dictionary> TRQCRenderInImage::state() const
{
    auto dict = qc::Patch::state();
    // No entry is written when no format is chosen, and setState reads its absence as null, so
    // that case survives saving and loading.
    if (mFormat)
        dict->setObject(fnd::Value(fnd::String(mFormat->name())), fnd::Value("pixelFormat"));
    dict->setObject(fnd::Value(mNoDepthBuffer), fnd::Value("noDepthBuffer"));
    dict->setObject(fnd::Value(mNoFeedback), fnd::Value("noFeedback"));
    return dict;
}

bool TRQCRenderInImage::setState(const fnd::Value& state)
{
    bool answer = qc::Patch::setState(state);
    auto dict = state.asDictionary();
    fnd::Value format = dict ? dict->objectForKey(fnd::Value("pixelFormat")) : fnd::Value();
    // The setter is used even for a missing or non-string entry, which clears an earlier choice
    // instead of keeping it.
    setPixelFormat(format.isString() ? qc::PixelFormat::named(format.asString().utf8()) : nullptr);
    // Absent booleans read as a new patch's defaults: depth buffer on,
    // feedback off.
    bool value = false;
    // The shared variable is read only after a successful read has filled it, so the first flag's
    // value cannot leak into the second.
    setNoDepthBuffer(dict && trpatches::readStateBool(*this, *dict, "noDepthBuffer", &value) ? value : false);
    setNoFeedback(dict && trpatches::readStateBool(*this, *dict, "noFeedback", &value) ? value : true);
    return answer;
}

// TRQCImageCatcher.

TRQCImageCatcher::~TRQCImageCatcher()
{
    mImage = nullptr;
    mInputImagePort = nullptr;
}

fnd::Ref<TRQCImageCatcher> TRQCImageCatcher::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCImageCatcher>("TRQCImageCatcher", identifier);
}

bool TRQCImageCatcher::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputImagePort = createInput(qc::PortType::Image, "inputImage");
    return mInputImagePort != nullptr;
}

bool TRQCImageCatcher::execute(qc::Context&, double, const fnd::Value&)
{
    // Whatever the port holds replaces the earlier image, and the reference keeps it available
    // after the pass, until the next run or destruction.
    mImage = mInputImagePort->imageValue();
    return true;
}
