// The animation patches.

#include "TavoloRenderer/Source/descriptions/patches/TRQCAnimation.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "ci/Vector.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Number.hpp"

#include <cmath>

// The port pointers are borrowed, since the patch itself owns the ports, so clearing them frees
// nothing. The output pointers of the subclasses are already gone when this runs.
TRQCAnimation::~TRQCAnimation() { mInputPixelWidthPort = mInputPixelHeightPort = nullptr; }

fnd::Ref<TRQCAnimation> TRQCAnimation::createWithIdentifier(const fnd::Value& identifier)
{
    // The class record is what makes the patch know its class name and description and runs
    // initWithIdentifier. A plain new would skip both and leave the port pointers null.
    return trpatches::instantiate<TRQCAnimation>("TRQCAnimation", identifier);
}

// Each subclass calls this before creating its outputs, so the two size inputs exist first in all
// three patches. A port that cannot be created fails the whole initialisation, which is why the
// execute methods use their ports without null checks.
bool TRQCAnimation::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputPixelWidthPort = createInput(qc::PortType::Index, "inputPixelWidth");
    mInputPixelHeightPort = createInput(qc::PortType::Index, "inputPixelHeight");
    return mInputPixelWidthPort && mInputPixelHeightPort;
}

fnd::Ref<TCPlug> TRQCAnimation::plug() const
{
    // The reference is copied under the lock, so the caller's plug stays alive even if setPlug
    // replaces it a moment later.
    std::lock_guard<std::mutex> guard(mPropertiesLock);
    return mPlug;
}

void TRQCAnimation::setPlug(fnd::Ref<TCPlug> plug)
{
    std::lock_guard<std::mutex> guard(mPropertiesLock);
    mPlug = std::move(plug);
}

fnd::String TRQCAnimation::type() const
{
    std::lock_guard<std::mutex> guard(mPropertiesLock);
    return mType;
}

void TRQCAnimation::setType(const fnd::String& type)
{
    std::lock_guard<std::mutex> guard(mPropertiesLock);
    mType = type;
}

// Takes no lock, unlike the setters for plug and type, so it must run before the patch is handed
// to another thread. The factories call it on a patch they have just made and pass null for the
// course they don't use.
void TRQCAnimation::keepCourse(fnd::Ref<TCAnimationPath> path, fnd::Ref<fnd::Dictionary> description)
{
    mAnimationPath = std::move(path);
    mDescription = std::move(description);
}

// Gives the position in the course as a fraction of the duration, without clamping: with a
// duration of 4, time 1 gives 0.25, time 6 gives 1.5 and time -2 gives -0.5. The test is written
// as a negation so that a NaN duration also fails it.
double TRQCAnimation::relativeTime(double time) const noexcept
{
    // A duration the owner has not set yet gives the start of the course,
    // never a NaN or an infinite time.
    if (!(mDuration > 0) || !std::isfinite(time))
        return 0;
    // Two finite numbers can still overflow here, as 1e300 / 1e-300 does, and the result then
    // falls back to 0.
    double r = time / mDuration;
    return std::isfinite(r) ? r : 0;
}

void TRQCAnimation::pixelSize(float* width, float* height) const
{
    *width = float(mInputPixelWidthPort->indexValue());
    *height = float(mInputPixelHeightPort->indexValue());
}

// Size, type and origin are read afresh on each call, so a change to them shows at the next
// execution. type() takes the mutex, so this must not be called with mPropertiesLock held.
fnd::Value TRQCAnimation::convertedValue(const fnd::Value& raw) const
{
    float w = 0, h = 0;
    pixelSize(&w, &h);
    return TRUtilities::fixedValueForAttributeValue(raw, type(), w, h, mOrigin);
}

// Scalar.

fnd::Ref<TRQCAnimationScalar> TRQCAnimationScalar::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAnimationScalar>("TRQCAnimationScalar", identifier);
}

fnd::Ref<TRQCAnimationScalar> TRQCAnimationScalar::createForTavoloWithAnimationPath(fnd::Ref<TCAnimationPath> path)
{
    auto patch = createWithIdentifier();
    // Creation answers null when initialisation fails, and that null is passed on to the caller.
    if (patch)
        patch->keepCourse(std::move(path), nullptr);
    return patch;
}

fnd::Ref<TRQCAnimationScalar> TRQCAnimationScalar::createForTavoloWithDescription(
    fnd::Ref<fnd::Dictionary> description)
{
    auto patch = createWithIdentifier();
    if (patch)
        patch->keepCourse(nullptr, std::move(description));
    return patch;
}

bool TRQCAnimationScalar::initWithIdentifier(const fnd::Value& identifier)
{
    if (!TRQCAnimation::initWithIdentifier(identifier))
        return false;
    mOutputNumberPort = createOutput(qc::PortType::Number, "outputPort");
    return mOutputNumberPort != nullptr;
}

// A path takes precedence over a description. With neither, the value stays 0 but still goes
// through the conversion, so the output is whatever 0 converts to for the current type.
bool TRQCAnimationScalar::execute(qc::Context&, double time, const fnd::Value&)
{
    double r = relativeTime(time);
    float value = 0;
    if (animationPath())
        value = TRUtilities::valueForScalarAnimationPath(*animationPath(), r, 0.0f, nullptr, nullptr);
    else if (animationDescription()) {
        // The local reference keeps the plug alive for the whole evaluation, which only receives a
        // raw pointer. That pointer is null when no plug is set.
        auto plugRef = plug();
        value = TRUtilities::valueForScalarAnimationFromDescription(
            *animationDescription(), plugRef.get(), r, 0.0f, nullptr, nullptr);
    }
    fnd::Value converted = convertedValue(fnd::Value(value));
    // A conversion that does not give a number publishes 0 and does not fail the execution.
    mOutputNumberPort->setDoubleValue(converted.isNumber() ? converted.doubleValue() : 0.0);
    return true;
}

// Point.

fnd::Ref<TRQCAnimation2DPath> TRQCAnimation2DPath::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAnimation2DPath>("TRQCAnimation2DPath", identifier);
}

fnd::Ref<TRQCAnimation2DPath> TRQCAnimation2DPath::createForTavoloWithAnimationPath(fnd::Ref<TCAnimationPath> path)
{
    auto patch = createWithIdentifier();
    if (patch)
        patch->keepCourse(std::move(path), nullptr);
    return patch;
}

fnd::Ref<TRQCAnimation2DPath> TRQCAnimation2DPath::createForTavoloWithDescription(
    fnd::Ref<fnd::Dictionary> description)
{
    auto patch = createWithIdentifier();
    if (patch)
        patch->keepCourse(nullptr, std::move(description));
    return patch;
}

bool TRQCAnimation2DPath::initWithIdentifier(const fnd::Value& identifier)
{
    if (!TRQCAnimation::initWithIdentifier(identifier))
        return false;
    mOutputXPort = createOutput(qc::PortType::Number, "outputXPort");
    mOutputYPort = createOutput(qc::PortType::Number, "outputYPort");
    return mOutputXPort && mOutputYPort;
}

bool TRQCAnimation2DPath::execute(qc::Context&, double time, const fnd::Value&)
{
    double r = relativeTime(time);
    fnd::Point point { 0, 0 };
    if (animationPath())
        point = TRUtilities::valueForPointAnimationPath(*animationPath(), r, point, nullptr, nullptr);
    else if (animationDescription()) {
        auto plugRef = plug();
        point = TRUtilities::valueForPointAnimationFromDescription(
            *animationDescription(), plugRef.get(), r, point, nullptr, nullptr);
    }
    // The point travels through the conversion as text, so the result has to be unpacked again
    // before it can reach the two ports.
    fnd::Value converted = convertedValue(fnd::Value(fnd::stringFromPoint(point)));
    // The conversion answers a vector for positions and offsets, or the
    // point text unchanged for other types.
    fnd::Point out { 0, 0 };
    // A result that is neither a vector nor a string leaves both outputs at 0.
    if (auto vector = converted.as<ci::Vector>())
        out = { vector->valueAtIndex(0), vector->valueAtIndex(1) };
    else if (converted.isString())
        out = fnd::pointFromString(converted.asString().utf8());
    mOutputXPort->setDoubleValue(out.x);
    mOutputYPort->setDoubleValue(out.y);
    return true;
}

// Vector.

fnd::Ref<TRQCAnimationVector> TRQCAnimationVector::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAnimationVector>("TRQCAnimationVector", identifier);
}

fnd::Ref<TRQCAnimationVector> TRQCAnimationVector::createForTavoloWithAnimationPath(fnd::Ref<TCAnimationPath> path)
{
    auto patch = createWithIdentifier();
    if (patch)
        patch->keepCourse(std::move(path), nullptr);
    return patch;
}

fnd::Ref<TRQCAnimationVector> TRQCAnimationVector::createForTavoloWithDescription(
    fnd::Ref<fnd::Dictionary> description)
{
    auto patch = createWithIdentifier();
    if (patch)
        patch->keepCourse(nullptr, std::move(description));
    return patch;
}

bool TRQCAnimationVector::initWithIdentifier(const fnd::Value& identifier)
{
    if (!TRQCAnimation::initWithIdentifier(identifier))
        return false;
    mOutputXPort = createOutput(qc::PortType::Number, "outputXPort");
    mOutputYPort = createOutput(qc::PortType::Number, "outputYPort");
    mOutputZPort = createOutput(qc::PortType::Number, "outputZPort");
    mOutputWPort = createOutput(qc::PortType::Number, "outputWPort");
    return mOutputXPort && mOutputYPort && mOutputZPort && mOutputWPort;
}

// Unlike the scalar and point patches, this one has no starting value to convert: without a
// course, or when the evaluation gives null, the conversion is skipped and all four outputs are
// set to 0.
bool TRQCAnimationVector::execute(qc::Context&, double time, const fnd::Value&)
{
    double r = relativeTime(time);
    fnd::Ref<ci::Vector> raw;
    if (animationPath())
        raw = TRUtilities::valueForVectorAnimationPath(*animationPath(), r);
    else if (animationDescription()) {
        auto plugRef = plug();
        raw = TRUtilities::valueForVectorAnimationFromDescription(*animationDescription(), plugRef.get(), r);
    }
    fnd::Value converted = raw ? convertedValue(fnd::Value(raw)) : fnd::Value();
    auto vector = converted.as<ci::Vector>();
    // The order matters: the index of a port here is also the index of the vector component it
    // receives, X from 0 through W from 3.
    qc::Port* ports[4] = { mOutputXPort, mOutputYPort, mOutputZPort, mOutputWPort };
    // Each component is rounded to single precision before it is published, so 0.1 arrives as
    // about 0.100000001. Every port is written on each pass, so no value from an earlier pass
    // remains when there is no vector.
    for (size_t i = 0; i < 4; ++i)
        ports[i]->setDoubleValue(vector ? double(float(vector->valueAtIndex(i))) : 0.0);
    return true;
}
