// The layer macro patch: sizes, 3D placement, hit test, background colour
// inheritance and state.

#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRLayerHitTest.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "fnd/Dictionary.hpp"
#include "platform/opengl/GL.h"
#include "qc/Context.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kTRLayerBackgroundColorKey = "backgroundColor";
constexpr const char* kTRLayerControlColorKey = "inputControlColor";
constexpr const char* const kTRLayer3DPortKeys[6] = { "inputPositionX", "inputPositionY",
    "inputPositionZ", "inputRotationX", "inputRotationY", "inputRotationZ" };

fnd::Value trLayerColorForm(const qc::Color& c)
{
    return fnd::Value(fnd::Dictionary::create({ { fnd::Value("red"), fnd::Value(double(c.red)) },
        { fnd::Value("green"), fnd::Value(double(c.green)) },
        { fnd::Value("blue"), fnd::Value(double(c.blue)) },
        { fnd::Value("alpha"), fnd::Value(double(c.alpha)) } }));
}

// The colour form {red, green, blue, alpha} of the composition file: four
// finite numbers, clamped to 0...1. Nothing else is read.
bool trLayerColorFromForm(const fnd::Value& value, qc::Color* out)
{
    auto dict = value.asDictionary();
    if (!dict)
        return false;
    float parts[4];
    const char* keys[4] = { "red", "green", "blue", "alpha" };
    for (int i = 0; i < 4; ++i) {
        fnd::Value v = dict->objectForKey(keys[i]);
        if (!v.isNumber() || v.isBool() || !std::isfinite(v.doubleValue()))
            return false;
        parts[i] = std::clamp(v.floatValue(), 0.0f, 1.0f);
    }
    *out = qc::Color { parts[0], parts[1], parts[2], parts[3] };
    return true;
}

} // namespace

// The observer base removes a registration still open.
TRQCLayer::~TRQCLayer()
{
    mInputWidthPort = mInputHeightPort = mInternalControlColorPort = nullptr;
    mTRLayer = nullptr;
    mParentLayer.store(nullptr, std::memory_order_release);
}

fnd::Ref<TRQCLayer> TRQCLayer::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCLayer>("TRQCLayer", identifier);
}

fnd::Ref<TRQCLayer> TRQCLayer::createWithTRLayer(TRLayerProtocol* layer)
{
    auto patch = createWithIdentifier({});
    if (!patch || !patch->initWithTRLayer(layer))
        return nullptr;
    return patch;
}

bool TRQCLayer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputWidthPort = createInput(qc::PortType::Number, "inputWidth");
    mInputHeightPort = createInput(qc::PortType::Number, "inputHeight");
    if (!mInputWidthPort || !mInputHeightPort)
        return false;
    mInputWidthPort->setDoubleValue(2.0);
    mInputHeightPort->setDoubleValue(2.0);
    setTimebase(qc::Timebase::TimeInput);
    return true;
}

bool TRQCLayer::initWithTRLayer(TRLayerProtocol* layer)
{
    mTRLayer = layer;
    mParentLayer.store(nullptr, std::memory_order_release);
    mIsInRenderInImage = false;
    mPerforms3DTransform.store(false, std::memory_order_release);
    mPixelSize = {};
    {
        std::lock_guard<std::mutex> guard(mHitTestDataLock);
        mSize = { 2, 2 };
    }
    mLayerInfoNeeders.clear();
    mAcceptsNeeders = true;
    mBackgroundColor.reset();

    auto splitter = TRQCSplitterColor::createWithIdentifier();
    if (!splitter || !addSubpatch(splitter, kTRLayerControlColorKey))
        return false;
    if (!createProxyPort(splitter->inputPort(), kTRLayerControlColorKey))
        return false;
    mInternalControlColorPort = splitter->outputPort();
    return true;
}

void TRQCLayer::adoptControlColorSplitter()
{
    auto* splitter = dynamic_cast<TRQCSplitterColor*>(nodeForKey(kTRLayerControlColorKey));
    mInternalControlColorPort = splitter ? splitter->outputPort() : nullptr;
}

TRFloatSize TRQCLayer::size() const
{
    std::lock_guard<std::mutex> guard(mHitTestDataLock);
    return mSize;
}

void TRQCLayer::enable(qc::Context& context)
{
    qc::Patch::enable(context);
    mIsInRenderInImage = false;
    TRQCLayer* found = nullptr;
    for (qc::Patch* p = parentPatch(); p; p = p->parentPatch()) {
        if ((found = dynamic_cast<TRQCLayer*>(p)))
            break;
        if (trpatches::classNameEndsWith(*p, "RenderInImage"))
            mIsInRenderInImage = true;
    }
    if (mObservedParent && mObservedParent != found) {
        mObservedParent->removeObserver(*this, kTRLayerBackgroundColorKey);
        mObservedParent = nullptr;
    }
    mParentLayer.store(found, std::memory_order_release);
    if (found) {
        if (!mObservedParent)
            found->addObserver(*this, kTRLayerBackgroundColorKey, fnd::ObservingOptions::None);
        mObservedParent = found;
    } else {
        mIsInRenderInImage = true;
    }
    updateSize(context);
}

void TRQCLayer::disable(qc::Context& context)
{
    if (mObservedParent) {
        mObservedParent->removeObserver(*this, kTRLayerBackgroundColorKey);
        mObservedParent = nullptr;
    }
    mParentLayer.store(nullptr, std::memory_order_release);
    mIsInRenderInImage = false;
    qc::Patch::disable(context);
}

void TRQCLayer::receiveMessage(
    qc::Context& context, std::string_view name, const fnd::Value& attributes)
{
    qc::Patch::receiveMessage(context, name, attributes);
    if (name == qc::kFrameDidChange || name == qc::kBoundsDidChange)
        updateSize(context);
}

void TRQCLayer::updateSize(qc::Context& context)
{
    if (mInputWidthPort->connectedPort())
        return;
    double w = 0, h = 0;
    if (mIsInRenderInImage) {
        w = context.bounds().size.width;
        h = context.bounds().size.height;
    } else if (TRQCLayer* parent = parentLayer()) {
        TRFloatSize s = parent->size();
        w = s.width;
        h = s.height;
    }
    mInputWidthPort->setDoubleValue(w);
    mInputHeightPort->setDoubleValue(h);
}

void TRQCLayer::build3DMatrix(double* m, float sx, float sy) const
{
    auto value = [](qc::Port* port) { return port ? float(port->doubleValue()) : 0.0f; };
    TRMatrix_SetRotationFromAnglesYXZDeg(
        m, value(mInputRotationYPort), value(mInputRotationXPort), value(mInputRotationZPort));
    for (int i = 0; i < 3; ++i) {
        m[i] *= sx;
        m[4 + i] *= sy;
    }
    m[12] = value(mInputPositionXPort);
    m[13] = value(mInputPositionYPort);
    m[14] = value(mInputPositionZPort);
}

bool TRQCLayer::execute(qc::Context& context, double time, const fnd::Value& arguments)
{
    float w = float(mInputWidthPort->doubleValue());
    float h = float(mInputHeightPort->doubleValue());
    TRFloatSize oldPixelSize = mPixelSize;

    TRFloatSize reference, referencePixels;
    if (mIsInRenderInImage) {
        reference = { float(context.bounds().size.width), float(context.bounds().size.height) };
        referencePixels = { float(context.frame().size.width), float(context.frame().size.height) };
    } else if (TRQCLayer* parent = parentLayer()) {
        reference = parent->size();
        referencePixels = parent->pixelSize();
    }
    // A reference with a zero side gives sizes 0: no scale is derived from it.
    bool usable = reference.width != 0 && reference.height != 0;
    float sx = usable ? w / reference.width : 0.0f;
    float sy = usable ? h / reference.height : 0.0f;
    TRFloatSize newSize, newPixelSize;
    if (usable) {
        newSize = { reference.width * sx, reference.height * sy };
        newPixelSize = { referencePixels.width * sx, referencePixels.height * sy };
    }
    bool sizeChanged;
    {
        std::lock_guard<std::mutex> guard(mHitTestDataLock);
        sizeChanged = !(mSize == newSize);
        mSize = newSize;
    }
    mPixelSize = newPixelSize;
    // What reads the sizes (sprites, sublayers) may have drawn with the old
    // ones in this pass: the next pass runs again, and no frame stands on it.
    if (sizeChanged || !(newPixelSize == oldPixelSize))
        setNeedsExecution();
    if (usable && !(newPixelSize == oldPixelSize)) {
        for (qc::Patch* needer : mLayerInfoNeeders)
            needer->setNeedsExecution();
    }

    bool gl = context.isOpenGL();
    bool flip = false;
    if (gl && mTRLayer && !mTRLayer->superlayer()) {
        const TRRendererProtocol* renderer = TRRendererFromArguments(arguments);
        flip = renderer && renderer->isFlipped();
    }
    if (flip) {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glScaled(1, -1, 1);
    }
    bool placed = gl && performs3DTransform();
    if (placed) {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        double m[16];
        build3DMatrix(m, sx, sy);
        glMultMatrixd(m);
        std::lock_guard<std::mutex> guard(mHitTestDataLock);
        glGetDoublev(GL_MODELVIEW_MATRIX, mModelMatrix);
        glGetDoublev(GL_PROJECTION_MATRIX, mProjMatrix);
        if (context.isFlipped())
            mProjMatrix[5] = -mProjMatrix[5];
        glGetIntegerv(GL_VIEWPORT, mViewPort);
    }

    bool result = executeSubpatches(context, time, arguments);

    if (placed) {
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
    }
    if (flip) {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    return result;
}

void TRQCLayer::setPerforms3DTransform(bool performs)
{
    if (performs == performs3DTransform())
        return;
    qc::Port** ports[6] = { &mInputPositionXPort, &mInputPositionYPort, &mInputPositionZPort,
        &mInputRotationXPort, &mInputRotationYPort, &mInputRotationZPort };
    if (performs) {
        for (int i = 0; i < 6; ++i)
            *ports[i] = createInput(qc::PortType::Number, kTRLayer3DPortKeys[i]);
    } else {
        for (int i = 0; i < 6; ++i) {
            deleteInputForKey(kTRLayer3DPortKeys[i]);
            *ports[i] = nullptr;
        }
    }
    mPerforms3DTransform.store(performs, std::memory_order_release);
}

bool TRQCLayer::tavoloHitTestAt(
    TRFloatPoint point, TRFloatPoint* localPositionAtHitPoint, float* zAtHitPoint) const
{
    if (!performs3DTransform()) {
        TRQCLayer* parent = parentLayer();
        return parent ? parent->tavoloHitTestAt(point, localPositionAtHitPoint, zAtHitPoint)
                      : false;
    }
    std::lock_guard<std::mutex> guard(mHitTestDataLock);
    return trpatches::layerHitTest(
        mModelMatrix, mProjMatrix, mViewPort, mSize, point, localPositionAtHitPoint, zAtHitPoint);
}

void TRQCLayer::registerLayerInfoNeeder(qc::Patch* patch)
{
    if (!mAcceptsNeeders || !patch)
        return;
    if (std::find(mLayerInfoNeeders.begin(), mLayerInfoNeeders.end(), patch)
        == mLayerInfoNeeders.end())
        mLayerInfoNeeders.push_back(patch);
}

void TRQCLayer::unregisterLayerInfoNeeder(qc::Patch* patch)
{
    mLayerInfoNeeders.erase(std::remove(mLayerInfoNeeders.begin(), mLayerInfoNeeders.end(), patch),
        mLayerInfoNeeders.end());
}

std::optional<qc::Color> TRQCLayer::backgroundColor() const
{
    if (mBackgroundColor)
        return mBackgroundColor;
    TRQCLayer* parent = parentLayer();
    return parent ? parent->backgroundColor() : std::nullopt;
}

void TRQCLayer::setBackgroundColor(const std::optional<qc::Color>& color)
{
    willChangeValueForKey(kTRLayerBackgroundColorKey);
    mBackgroundColor = color;
    didChangeValueForKey(kTRLayerBackgroundColorKey);
}

void TRQCLayer::observeValueForKeyPath(
    std::string_view keyPath, fnd::Object& object, const fnd::Change*, void*)
{
    if (keyPath != kTRLayerBackgroundColorKey || &object != mObservedParent || mBackgroundColor)
        return;
    willChangeValueForKey(kTRLayerBackgroundColorKey);
    didChangeValueForKey(kTRLayerBackgroundColorKey);
    if (mIsInRenderInImage) {
        if (qc::Patch* parent = parentPatch())
            parent->setNeedsExecution();
    } else if (consumerSubpatches().empty()) {
        setNeedsExecution();
    }
}

fnd::Ref<fnd::Dictionary> TRQCLayer::state() const
{
    auto state = qc::Patch::state();
    // The base leaves out time base 1, its own default; this macro starts at 2.
    if (!state->containsKey("timebase"))
        state->setObject(fnd::Value(static_cast<int>(timebase())), "timebase");
    for (qc::Port* port : inputPorts()) {
        if (port->valueType() == qc::ValueType::Image
            || port->valueType() == qc::ValueType::Structure)
            continue;
        fnd::Value v = port->value();
        if (v.hasValue())
            state->setObject(v, fnd::Value(port->key()));
    }
    state->setObject(fnd::Value(performs3DTransform()), "performs3DTransform");
    if (mBackgroundColor)
        state->setObject(trLayerColorForm(*mBackgroundColor), kTRLayerBackgroundColorKey);
    return state;
}

bool TRQCLayer::setState(const fnd::Value& value)
{
    bool answer = qc::Patch::setState(value);
    auto dict = value.asDictionary();
    if (!dict)
        return answer;
    // The base may have rebuilt the subpatches: find the colour splitter again.
    adoptControlColorSplitter();

    bool performs = false;
    trpatches::readStateBool(*this, *dict, "performs3DTransform", &performs);
    setPerforms3DTransform(performs);

    fnd::Value stored = dict->objectForKey(kTRLayerBackgroundColorKey);
    if (stored) {
        qc::Color color;
        if (trLayerColorFromForm(stored, &color))
            setBackgroundColor(color);
        else
            logMessage("state entry \"backgroundColor\" is not a colour");
    }

    std::vector<qc::Port*> inputs = inputPorts();
    for (const auto& entry : *dict) {
        if (!entry.key.isString())
            continue;
        std::string key = entry.key.asString().str();
        auto it = std::find_if(
            inputs.begin(), inputs.end(), [&](qc::Port* p) { return p->key() == key; });
        if (it == inputs.end() || (*it)->valueType() == qc::ValueType::Image)
            continue;
        if (!(*it)->setValue(entry.value))
            logMessage("state entry \"" + key + "\" does not fit its port");
    }
    return answer;
}

namespace trpatches {

bool layerHitTest(const double* modelMatrix, const double* projMatrix, const int32_t* viewport,
    TRFloatSize size, TRFloatPoint point, TRFloatPoint* localPosition, float* windowZ)
{
    GLint view[4] = { viewport[0], viewport[1], viewport[2], viewport[3] };
    float winX = float(viewport[2] / 2) + point.x;
    float winY = float(viewport[3] / 2) + point.y;
    GLdouble nx, ny, nz, fx, fy, fz;
    if (!gluUnProject(winX, winY, 0.0, modelMatrix, projMatrix, view, &nx, &ny, &nz)
        || !gluUnProject(winX, winY, 1.0, modelMatrix, projMatrix, view, &fx, &fy, &fz))
        return false;
    double x, y;
    if (fz != nz) {
        x = nx - (fx - nx) * nz / (fz - nz);
        y = ny - (fy - ny) * nz / (fz - nz);
    } else {
        x = fx;
        y = fy;
    }
    if (!(size.width > 0 && size.height > 0))
        return false;
    double u = 0.5 * (2 * x / size.width + 1);
    double v = 0.5 * (2 * y / size.height + 1);
    if (localPosition)
        *localPosition = { float(u), float(v) };
    if (windowZ) {
        GLdouble wx, wy, wz;
        if (gluProject(u, v, 0.0, modelMatrix, projMatrix, view, &wx, &wy, &wz))
            *windowZ = float(wz);
    }
    return u >= 0 && u <= 1 && v >= 0 && v <= 1;
}

} // namespace trpatches
