// The cropping sprite.

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRLayerHitTest.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "fnd/Dictionary.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Draws an image as a textured rectangle with OpenGL, cropped through its texture coordinates, and
// answers hit tests on what it drew. During execute it stores a record of matrices, viewport and
// size for the element ID, along with the pass number and the colour's alpha. The query methods
// work from those records, and mHitTestLock guards this shared data so that queries need not run
// on the drawing thread. enable looks up the enclosing layer, which supplies the background colour
// for drawing, and must run before hit tests can succeed; setup and cleanup empty the records.
double trSpriteNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Projects (x, y, 0) with a record's matrices into window coordinates.
void trProjectCorner(const double* model, const double* projection, const int32_t* viewport, double x, double y,
    double* wx, double* wy)
{
    // gluProject takes GLint, so the stored int32_t viewport is copied over. The window depth it
    // also yields is dropped.
    GLint view[4] = { viewport[0], viewport[1], viewport[2], viewport[3] };
    GLdouble z = 0;
    gluProject(x, y, 0, model, projection, view, wx, wy, &z);
}

} // namespace

TRQCCroppingSprite::~TRQCCroppingSprite() { mParentLayer = nullptr; }

fnd::Ref<TRQCCroppingSprite> TRQCCroppingSprite::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCCroppingSprite>("TRQCCroppingSprite", identifier);
}

bool TRQCCroppingSprite::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mInputElementID = createInput(PortType::String, "inputElementID");
    mInputX = createInput(PortType::Number, "inputX");
    mInputY = createInput(PortType::Number, "inputY");
    mInputZ = createInput(PortType::Number, "inputZ");
    mInputRX = createInput(PortType::Number, "inputRX");
    mInputRY = createInput(PortType::Number, "inputRY");
    mInputRZ = createInput(PortType::Number, "inputRZ");
    mInputWidth = createInput(PortType::Number, "inputWidth");
    mInputHeight = createInput(PortType::Number, "inputHeight");
    mInputAnchorPointX = createInput(PortType::Number, "inputAnchorPointX");
    mInputAnchorPointY = createInput(PortType::Number, "inputAnchorPointY");
    mInputReferenceAspectRatio = createInput(PortType::Number, "inputReferenceAspectRatio");
    mInputXJustification = createInput(PortType::Index, "inputXJustification");
    mInputYJustification = createInput(PortType::Index, "inputYJustification");
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputImage = createInput(PortType::GLImage, "inputImage");
    mInputMask = createInput(PortType::GLImage, "inputMask");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending");
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    mInputCulling = createInput(PortType::GLCulling, "inputCulling");
    // Initialisation fails if a single port is missing, which lets execute and the other methods
    // use the port pointers without null checks.
    if (!mInputElementID || !mInputX || !mInputY || !mInputZ || !mInputRX || !mInputRY || !mInputRZ || !mInputWidth
        || !mInputHeight || !mInputAnchorPointX || !mInputAnchorPointY || !mInputReferenceAspectRatio
        || !mInputXJustification || !mInputYJustification || !mInputColor || !mInputImage || !mInputMask
        || !mInputBlending || !mInputZBuffer || !mInputCulling)
        return false;
    for (qc::Port* size : { mInputWidth, mInputHeight }) {
        size->setMinDoubleValue(0);
        size->setDoubleValue(1);
    }
    // An anchor of 0.5 puts the sprite's centre on (inputX, inputY), because the offset factor 1 -
    // 2 * 0.5 in execute is 0.
    mInputAnchorPointX->setDoubleValue(0.5);
    mInputAnchorPointY->setDoubleValue(0.5);
    mInputReferenceAspectRatio->setMinDoubleValue(0);
    // Index 3 is the last justification textureRectangle handles, on either axis.
    mInputXJustification->setMaxIndexValue(3);
    mInputYJustification->setMaxIndexValue(3);
    // Vertical centring is the default. Since textureRectangle lets the vertical choice win,
    // inputXJustification has an effect only once this port is set to 0.
    mInputYJustification->setIndexValue(2);
    mInputBlending->setIndexValue(1);
    mInputZBuffer->setIndexValue(1);
    return true;
}

bool TRQCCroppingSprite::setup(qc::Context& context)
{
    std::lock_guard<std::mutex> guard(mHitTestLock);
    mHitTestData.clear();
    // A context that is not OpenGL makes setup fail, but the old records are gone either way.
    return context.isOpenGL();
}

void TRQCCroppingSprite::cleanup(qc::Context&)
{
    std::lock_guard<std::mutex> guard(mHitTestLock);
    mHitTestData.clear();
}

void TRQCCroppingSprite::enable(qc::Context&)
{
    mParentLayer = nullptr;
    // Walks up the parents and stops at the nearest layer. The pointer does not own the layer and
    // is dropped again in disable.
    for (qc::Patch* p = parentPatch(); p; p = p->parentPatch())
        if (auto* layer = dynamic_cast<TRQCLayer*>(p)) {
            mParentLayer = layer;
            break;
        }
    std::lock_guard<std::mutex> guard(mHitTestLock);
    mEnabledForHitTest = true;
}

void TRQCCroppingSprite::disable(qc::Context&)
{
    mParentLayer = nullptr;
    std::lock_guard<std::mutex> guard(mHitTestLock);
    // Only tavoloHitTestAt looks at this flag. The records stay, so getVerticesCoordinates and
    // hasCurrentRecord keep answering after disable.
    mEnabledForHitTest = false;
}

// Gives the part of the image to show, where the whole image spans -1 to 1 on both axes with top
// at 1. hw and hh are half sizes and must not be 0, as both are divisors; ra is the image's aspect
// ratio, 0 meaning that of the sprite. With both justifications 0 the whole image is stretched
// over the sprite.
void TRQCCroppingSprite::textureRectangle(float hw, float hh, float ra, uint32_t xj, uint32_t yj, float* left,
    float* right, float* top, float* bottom)
{
    if (ra == 0)
        ra = hw / hh;
    if (xj > 0 && yj > 0)
        xj = 0;
    // s is the image's aspect ratio divided by the sprite's, and 1 means they match, in which case
    // each mode gives the whole image. In the horizontal modes a square sprite with ra 2 has s =
    // 2: mode 1 shows -1 to 0, mode 2 shows -0.5 to 0.5 and mode 3 shows 0 to 1.
    float s = hh * ra / hw;
    *left = -1, *right = 1, *top = 1, *bottom = -1;
    if (xj == 0) {
        // Keeps the full width and fits the height. A square sprite with ra 0.5 has s = 0.5: case
        // 1 shows the top half (1 to 0), case 2 the middle (0.5 to -0.5) and case 3 the bottom
        // half (0 to -1). With s above 1 the coordinates run past the image's edge.
        switch (yj) {
        case 1:
            *bottom = 1 - 2 * s;
            break;
        case 2:
            *top = s, *bottom = -s;
            break;
        case 3:
            *top = 2 * s - 1;
            break;
        default:
            break;
        }
    } else if (xj == 1) {
        *right = 2 / s - 1;
    } else if (xj == 2) {
        *left = -1 / s, *right = 1 / s;
    } else {
        *left = 1 - 2 / s;
    }
}

bool TRQCCroppingSprite::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    qc::Color color = mInputColor->colorValue();
    {
        // Stored before the early returns below, so a pass in which the sprite draws nothing still
        // makes the records of earlier passes out of date for hit tests.
        std::lock_guard<std::mutex> guard(mHitTestLock);
        mLatestFrame = context.passNumber();
        mColorAlpha = color.alpha;
    }
    if (!gl)
        return true;
    // Directly inside a shader patch the sprite binds neither image nor mask itself, and it draws
    // even when it has no image.
    const bool inShader = parentPatch() && parentPatch()->className() == "QCGLSLShader";
    const std::string elementID = mInputElementID->stringValue();

    // Geometry.
    const float hw = float(0.5 * mInputWidth->doubleValue());
    const float hh = float(0.5 * mInputHeight->doubleValue());
    // Written as a negated comparison so that NaN is rejected too. It comes before the matrix
    // push, so this return has nothing to undo.
    if (!(hw > 0) || !(hh > 0))
        return true;
    glMatrixMode(GL_MODELVIEW);
    // Each exit from here on must pop this matrix, either through giveUp or at the end of the
    // method.
    glPushMatrix();
    double rx = mInputRX->doubleValue(), ry = mInputRY->doubleValue(), rz = mInputRZ->doubleValue();
    double m[16];
    if (rx == 0 && ry == 0 && rz == 0)
        TRMatrix_Clear(m);
    else
        TRMatrix_SetRotationFromAnglesYXZDeg(m, float(ry), float(rx), float(rz));
    // The translation goes in after the rotation has filled the matrix. With width 2 (hw 1),
    // anchor 0 moves the centre to x + 1, so the left edge of an unrotated sprite lies on x;
    // anchor 1 moves it to x - 1. The vertices are centred on the origin, so rotation turns the
    // sprite about its centre, not its anchor.
    m[12] = mInputX->doubleValue() + double(hw) * (1 - 2 * mInputAnchorPointX->doubleValue());
    m[13] = mInputY->doubleValue() + double(hh) * (1 - 2 * mInputAnchorPointY->doubleValue());
    m[14] = mInputZ->doubleValue();
    glMultMatrixd(m);

    // The matrices are read back after the multiplication, so the record maps the sprite's local
    // coordinates straight to the window.
    HitTestRecord record;
    glGetDoublev(GL_MODELVIEW_MATRIX, record.modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, record.projection);
    // Negating the y scale mirrors the recorded projection for a flipped context; the matrix
    // OpenGL draws with is unchanged.
    if (context.isFlipped())
        record.projection[5] = -record.projection[5];
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::copy(std::begin(viewport), std::end(viewport), record.viewport);
    record.halfWidth = hw;
    record.halfHeight = hh;
    // Without an ID there is nothing to look a record up by. The record is stored before the
    // visibility test, so a sprite that is then skipped as off screen or lacking an image still
    // has a current one.
    if (!elementID.empty()) {
        record.timestamp = trSpriteNow();
        record.frame = context.passNumber();
        std::lock_guard<std::mutex> guard(mHitTestLock);
        // The sequence grows with each stored record, which lets the hit test prefer what was
        // drawn later. A second drawing under the same ID replaces the first.
        record.sequence = mNextSequence++;
        mHitTestData[elementID] = record;
    }

    auto giveUp = [&] {
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        return gl->checkForGLError("TRQCCroppingSprite");
    };

    // Visibility: the window bounding box of the corners against the viewport.
    float minX = 1e37f, minY = 1e37f, maxX = -1e37f, maxY = -1e37f;
    // The bounds above start at opposite extremes, so the first corner replaces them.
    const double corners[4][2] = { { -hw, -hh }, { hw, -hh }, { hw, hh }, { -hw, hh } };
    for (const auto& c : corners) {
        double wx = 0, wy = 0;
        trProjectCorner(record.modelView, record.projection, record.viewport, c[0], c[1], &wx, &wy);
        minX = std::min(minX, float(wx)), maxX = std::max(maxX, float(wx));
        minY = std::min(minY, float(wy)), maxY = std::max(maxY, float(wy));
    }
    const float vx = float(viewport[0]), vy = float(viewport[1]);
    const float vw = float(viewport[2]), vh = float(viewport[3]);
    // Both axes must overlap by more than an edge: in a viewport from 0 to 640, a box from 640 to
    // 700 gives 640 < 640 and is not visible. A rotated sprite can pass on its bounding box
    // although its own area lies outside.
    bool visible = std::max(minX, vx) < std::min(maxX, vx + vw) && std::max(minY, vy) < std::min(maxY, vy + vh);
    if (!visible || color.alpha == 0 || (!inShader && !mInputImage->imageValue()))
        return giveUp();

    // Texture coordinates.
    float ra = float(mInputReferenceAspectRatio->doubleValue());
    // Resolved here as well as in textureRectangle, because the image binding below needs the
    // actual ratio.
    if (ra == 0)
        ra = hw / hh;
    float L, R, T, B;
    textureRectangle(hw, hh, ra, mInputXJustification->indexValue(), mInputYJustification->indexValue(), &L, &R, &T, &B);

    // Drawing.
    const bool hasMask = bool(mInputMask->imageValue());
    // These flags remember what was really bound, so that the clean-up after drawing undoes just
    // that.
    bool maskBound = false, imageBound = false, boundShader = false;
    if (hasMask) {
        glActiveTexture(GL_TEXTURE1);
        if (!inShader)
            maskBound = qc::setOnOpenGLContext(*mInputMask, *gl, 1);
        // Unit 1 is selected again so that the filter settings reach the mask's texture whatever
        // unit the binding left active.
        glActiveTexture(GL_TEXTURE1);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    if (!inShader) {
        std::optional<qc::Color> background = mParentLayer ? mParentLayer->backgroundColor() : std::nullopt;
        boundShader = TRSetImagePortOnOpenGLContext(*mInputImage, *gl, 0, ra, background);
        // Whether the image was bound shows in the port's saved state. The returned flag says only
        // whether a shader was bound, and is handed back when unsetting.
        imageBound = bool(mInputImage->savedGLState);
    }
    glActiveTexture(GL_TEXTURE0);
    qc::setOnOpenGLContext(*mInputColor, *gl);
    qc::setOnOpenGLContext(*mInputBlending, *gl);
    qc::setOnOpenGLContext(*mInputZBuffer, *gl);
    qc::setOnOpenGLContext(*mInputCulling, *gl);
    glNormal3f(0, 0, 1);
    // The strip runs top left, bottom left, top right, bottom right, and both coordinate arrays
    // must keep that order.
    const GLfloat vertices[8] = { -hw, hh, -hw, -hh, hw, hh, hw, -hh };
    const GLfloat coordinates[8] = { L, T, L, B, R, T, R, B };
    // The mask is not cropped: it covers the whole sprite whatever the justification.
    const GLfloat maskCoordinates[8] = { 0, 1, 0, 0, 1, 1, 1, 0 };
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    // The client unit, which decides where the coordinate arrays go, is separate from the unit
    // chosen by glActiveTexture.
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, coordinates);
    if (hasMask) {
        glClientActiveTexture(GL_TEXTURE1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, maskCoordinates);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Unit 1's array is switched off first and unit 0 selected again, so the disable call below
    // applies to the image's coordinates.
    if (hasMask) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (imageBound) {
        TRUnsetImagePortOnOpenGLContext(*mInputImage, *gl, 0, boundShader);
    }
    if (maskBound)
        qc::unsetOnOpenGLContext(*mInputMask, *gl, 1);
    glActiveTexture(GL_TEXTURE0);
    qc::unsetOnOpenGLContext(*mInputCulling, *gl);
    qc::unsetOnOpenGLContext(*mInputZBuffer, *gl);
    qc::unsetOnOpenGLContext(*mInputBlending, *gl);
    // The matrix mode is set again so that the pop hits the model-view stack even if a call in
    // between changed the mode.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    return gl->checkForGLError("TRQCCroppingSprite");
}

// Returns the ID of the topmost element under the point, or nothing. The optional outputs are
// written only on a hit.
std::optional<fnd::String> TRQCCroppingSprite::tavoloHitTestAt(
    TRFloatPoint point, TRFloatPoint* localPositionAtHitPoint, float* zAtHitPoint) const
{
    std::map<std::string, HitTestRecord, std::less<>> records;
    uint64_t frame = 0;
    {
        std::lock_guard<std::mutex> guard(mHitTestLock);
        if (!mEnabledForHitTest || mColorAlpha == 0)
            return std::nullopt;
        // The records are copied under the lock and tested after it is released, so the matrix
        // work does not hold up drawing.
        records = mHitTestData;
        frame = mLatestFrame;
    }
    const std::string* best = nullptr;
    uint64_t bestSequence = 0;
    TRFloatPoint bestLocal {};
    float bestZ = 0;
    for (const auto& [identifier, record] : records) {
        if (record.frame != frame)
            continue; // not drawn in the latest frame
        TRFloatPoint local {};
        float z = 0;
        // Records hold half sizes, while the test takes the full width and height.
        if (!trpatches::layerHitTest(record.modelView, record.projection, record.viewport,
                { 2 * record.halfWidth, 2 * record.halfHeight }, point, &local, &z))
            continue;
        // Where sprites overlap, the one drawn last wins, whatever the order of IDs in the map.
        if (!best || record.sequence > bestSequence) {
            best = &identifier;
            bestSequence = record.sequence;
            bestLocal = local;
            bestZ = z;
        }
    }
    if (!best)
        return std::nullopt;
    if (localPositionAtHitPoint)
        *localPositionAtHitPoint = bestLocal;
    if (zAtHitPoint)
        *zAtHitPoint = bestZ;
    return fnd::String(*best);
}

// Writes the window positions of the corners as x, y pairs in the order bottom left, bottom right,
// top right, top left. An unknown ID returns false and leaves the array untouched. The record may
// come from an older pass; hasCurrentRecord tells whether it is recent.
bool TRQCCroppingSprite::getVerticesCoordinates(float vertices[8], const fnd::String& elementID) const
{
    HitTestRecord record;
    {
        std::lock_guard<std::mutex> guard(mHitTestLock);
        auto found = mHitTestData.find(elementID.str());
        if (found == mHitTestData.end())
            return false;
        record = found->second;
    }
    const double hw = record.halfWidth, hh = record.halfHeight;
    const double corners[4][2] = { { -hw, -hh }, { hw, -hh }, { hw, hh }, { -hw, hh } };
    for (int i = 0; i < 4; ++i) {
        double wx = 0, wy = 0;
        trProjectCorner(record.modelView, record.projection, record.viewport, corners[i][0], corners[i][1], &wx, &wy);
        // Rounds outward by the corner's local side: a left edge at 10.3 becomes 10, a right edge
        // at 99.2 becomes 100.
        vertices[2 * i] = float(corners[i][0] < 0 ? std::floor(wx) : std::ceil(wx));
        vertices[2 * i + 1] = float(corners[i][1] < 0 ? std::floor(wy) : std::ceil(wy));
    }
    return true;
}

bool TRQCCroppingSprite::hasCurrentRecord(const fnd::String& elementID) const
{
    std::lock_guard<std::mutex> guard(mHitTestLock);
    auto found = mHitTestData.find(elementID.str());
    // A record counts as current only if it was stored in the pass execute ran in last, so a later
    // pass with a zero size or an empty ID makes it out of date.
    return found != mHitTestData.end() && found->second.frame == mLatestFrame;
}

fnd::Ref<fnd::Dictionary> TRQCCroppingSprite::state() const
{
    auto dict = qc::Patch::state();
    for (qc::Port* port : inputPorts()) {
        const std::string& key = port->key();
        // Image and mask contents are left out of the saved state, as are keys beginning with an
        // underscore; setState skips the same keys.
        if (key.starts_with("_") || port == mInputImage || port == mInputMask)
            continue;
        fnd::Value value = port->value();
        if (value)
            dict->setObject(value, fnd::Value(key));
    }
    return dict;
}

bool TRQCCroppingSprite::setState(const fnd::Value& state)
{
    // The base class decides the result; an entry that does not fit its port is logged and does
    // not turn it into a failure.
    bool answer = qc::Patch::setState(state);
    auto dict = state.asDictionary();
    if (!dict)
        return answer;
    for (const auto& entry : *dict) {
        if (!entry.key.isString())
            continue;
        std::string key = entry.key.asString().str();
        if (key.starts_with("_") || key == "inputImage" || key == "inputMask")
            continue;
        qc::Port* port = portForKey(key);
        // Only input ports belonging to this patch itself are written; unknown keys and ports of
        // another node are passed over silently.
        if (!port || !port->isInput() || port->node() != this)
            continue;
        if (!port->setValue(entry.value))
            logMessage("state entry \"" + key + "\" does not fit its port");
    }
    return answer;
}
