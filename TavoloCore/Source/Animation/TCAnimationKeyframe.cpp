// Keyframes: timing and value fields, ordering, descriptions and imprints.

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <string>

namespace {

// Holds the timing and values of animation keyframes, tells the owning path about changes, and
// converts keyframes to and from imprint dictionaries. Setters open a change guard and pass the
// actual store to storeAnnounced, which brackets it with the path's will-change and did-change
// calls. Imprint methods extend the dictionary made by their base class, and the matching
// initialisers read the base part first and stop if it fails. Optional strings and the vector are
// read and set under the model monitor, whereas plain numbers are accessed without it.
void setUpTCAnimationKeyframeClass(fnd::ClassBuilder<TCAnimationKeyframe>& builder)
{
    builder.property("timeOffset", &TCAnimationKeyframe::timeOffset, &TCAnimationKeyframe::setTimeOffset)
        .property("timeOffsetKind", &TCAnimationKeyframe::timeOffsetKind, &TCAnimationKeyframe::setTimeOffsetKind)
        .property("timeOffsetArgument",
            tc::detail::optionalStringProperty(&TCAnimationKeyframe::timeOffsetArgument, &TCAnimationKeyframe::setTimeOffsetArgument))
        .property("preControl", &TCAnimationKeyframe::preControl, &TCAnimationKeyframe::setPreControl)
        .property("postControl", &TCAnimationKeyframe::postControl, &TCAnimationKeyframe::setPostControl)
        .property("timing", tc::detail::noValueProperty())
        .dependentKeys("timing", { "timeOffset", "timeOffsetKind", "timeOffsetArgument", "preControl", "postControl" });
}

void setUpTCAnimationKeyframe1DClass(fnd::ClassBuilder<TCAnimationKeyframe1D>& builder)
{
    // The cast names the exact float signature, so the setter chosen does not depend on overloads.
    builder.property("value", &TCAnimationKeyframe1D::value,
        static_cast<void (TCAnimationKeyframe1D::*)(float)>(&TCAnimationKeyframe1D::setValue));
}

void setUpTCAnimationKeyframeFunctionClass(fnd::ClassBuilder<TCAnimationKeyframeFunction>& builder)
{
    using Self = TCAnimationKeyframeFunction;
    builder.property("duration", &Self::duration, &Self::setDuration)
        .property("function", tc::detail::optionalStringProperty(&Self::function, &Self::setFunction))
        .property("functionTimeOffset", &Self::functionTimeOffset, &Self::setFunctionTimeOffset)
        .property("functionTimeFactor", &Self::functionTimeFactor, &Self::setFunctionTimeFactor)
        .property("innerEaseInControl", &Self::innerEaseInControl, &Self::setInnerEaseInControl)
        .property("innerEaseOutControl", &Self::innerEaseOutControl, &Self::setInnerEaseOutControl);
}

// Stores the number in double precision; keyframeSetSingle keeps a float instead. Choosing between
// them fixes the precision that a value has in the imprint.
void keyframeSetReal(fnd::Dictionary& imprint, const char* key, double value)
{
    imprint.setObject(fnd::Value(value), tc::detail::imprintKey(key));
}

void keyframeSetSingle(fnd::Dictionary& imprint, const char* key, float value)
{
    imprint.setObject(fnd::Value(value), tc::detail::imprintKey(key));
}

// The caller supplies the fallback, because not every field defaults to 0: the function keyframe's
// time factor and ease-out fall back to 1.
double keyframeReadReal(const fnd::Dictionary& imprint, const char* key, double missing, std::string_view className)
{
    return tc::detail::imprintReal(imprint, key, className).value_or(missing);
}

} // namespace

// The 2D and vector classes are defined without a set-up function, so no properties are registered
// for them here.
FND_DEFINE_CLASS(TCAnimationKeyframe, setUpTCAnimationKeyframeClass)
FND_DEFINE_CLASS(TCAnimationKeyframe1D, setUpTCAnimationKeyframe1DClass)
FND_DEFINE_CLASS(TCAnimationKeyframe2D)
FND_DEFINE_CLASS(TCAnimationKeyframeVector)
FND_DEFINE_CLASS(TCAnimationKeyframeFunction, setUpTCAnimationKeyframeFunctionClass)

TCAnimationKeyframe::TCAnimationKeyframe() = default;
TCAnimationKeyframe::~TCAnimationKeyframe() = default;

// Runs the store between the path's two notifications, or alone when the keyframe has no path. The
// path pointer is copied first, so both calls reach the same path even if the member changes in
// between. Callers test for equal values beforehand where they want to skip the announcement.
template<class Store>
void TCAnimationKeyframe::storeAnnounced(Store&& store)
{
    TCAnimationPath* path = mAnimationPath;
    if (path)
        path->keyframeWillChange();
    store();
    if (path)
        path->keyframeDidChange();
}

void TCAnimationKeyframe::setTimeOffset(double offset)
{
    // The guard is created before the comparison, so it also spans calls that change nothing,
    // while the path hears of real changes only. It is destroyed on return, after the path's
    // did-change call. The other setters keep this order.
    ChangeGuard guard(*this, "timeOffset");
    if (offset == mTimeOffset)
        return;
    storeAnnounced([&] { mTimeOffset = offset; });
}

void TCAnimationKeyframe::setTimeOffsetKind(int32_t kind)
{
    ChangeGuard guard(*this, "timeOffsetKind");
    if (kind == mTimeOffsetKind)
        return;
    storeAnnounced([&] { mTimeOffsetKind = kind; });
}

std::optional<fnd::String> TCAnimationKeyframe::timeOffsetArgument() const
{
    // The string is copied under the monitor, so the caller's copy is unaffected by a later store.
    std::lock_guard guard(modelMonitor());
    return mTimeOffsetArgument;
}

void TCAnimationKeyframe::setTimeOffsetArgument(const std::optional<fnd::String>& argument)
{
    ChangeGuard guard(*this, "timeOffsetArgument");
    // The getter takes the monitor and releases it again before the comparison. None over none
    // counts as equal here and stops, unlike in setFunction.
    if (timeOffsetArgument() == argument)
        return;
    storeAnnounced([&] {
        // The monitor is taken inside the store, so this method does not hold it while the path's
        // notifications run.
        std::lock_guard monitor(modelMonitor());
        mTimeOffsetArgument = argument;
    });
}

void TCAnimationKeyframe::setPreControl(double control)
{
    ChangeGuard guard(*this, "preControl");
    if (control == mPreControl)
        return;
    storeAnnounced([&] { mPreControl = control; });
}

void TCAnimationKeyframe::setPostControl(double control)
{
    ChangeGuard guard(*this, "postControl");
    if (control == mPostControl)
        return;
    storeAnnounced([&] { mPostControl = control; });
}

// Orders two keyframes by their relative time on this keyframe's path, then by stretch duration
// when the times tie or there is no path. With equal times and durations of 2 and 1 the answer is
// Descending. Equal durations answer Ascending, so the result is never "same".
fnd::ComparisonResult TCAnimationKeyframe::relativeTimeCompare(const TCAnimationKeyframe& other) const
{
    TCAnimationPath* path = mAnimationPath;
    if (path) {
        // Both times come from this keyframe's path, even if the other keyframe has a different
        // one.
        double mine = path->relativeTimeForKeyframe(*this);
        double theirs = path->relativeTimeForKeyframe(other);
        if (mine < theirs)
            return fnd::ComparisonResult::Ascending;
        if (theirs < mine)
            return fnd::ComparisonResult::Descending;
    }
    return stretchDuration() <= other.stretchDuration() ? fnd::ComparisonResult::Ascending
                                                        : fnd::ComparisonResult::Descending;
}

fnd::String TCAnimationKeyframe::description() const
{
    // The labels pretangent and posttangent print the pre and post controls. The time offset
    // argument is left out of the text.
    return fnd::format("TCAnimationKeyframe: self=%p, timeOffsetKind=%d, timeOffset=%.3f, pretangent=%.3f, posttangent=%.3f",
        static_cast<const void*>(this), mTimeOffsetKind, mTimeOffset, mPreControl, mPostControl);
}

// Clears this class's own state before the base class tears down the rest. Once the path pointer
// is null, a later setter call stores its value without notifying a path.
void TCAnimationKeyframe::demolish()
{
    {
        // The inner block releases the monitor before the base class runs.
        std::lock_guard guard(modelMonitor());
        mTimeOffsetArgument.reset();
    }
    mAnimationPath = nullptr;
    TCObject::demolish();
}

fnd::Ref<fnd::Dictionary> TCAnimationKeyframe::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframeTimeOffset, mTimeOffset);
    result->setObject(fnd::Value(mTimeOffsetKind), tc::detail::imprintKey(kTCObjectKeyAnimationKeyframeTimeOffsetKind));
    // An absent argument writes no key, and reading such an imprint gives an empty optional again.
    if (std::optional<fnd::String> argument = timeOffsetArgument())
        result->setObject(fnd::Value(*argument), tc::detail::imprintKey(kTCObjectKeyAnimationKeyframeTimeOffsetArgument));
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframePreControl, mPreControl);
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframePostControl, mPostControl);
    return result;
}

// Fills the fields directly rather than through the setters, so loading opens no change guards and
// notifies no path. When the base part fails, the fields here are left alone. A missing number
// reads as 0 and a missing argument as none.
bool TCAnimationKeyframe::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    mTimeOffset = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframeTimeOffset, 0, name);
    mTimeOffsetKind = tc::detail::imprintInt32(imprint, kTCObjectKeyAnimationKeyframeTimeOffsetKind, name).value_or(0);
    mTimeOffsetArgument = tc::detail::imprintString(imprint, kTCObjectKeyAnimationKeyframeTimeOffsetArgument, name);
    mPreControl = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframePreControl, 0, name);
    mPostControl = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframePostControl, 0, name);
    return true;
}

// ---- Scalar ----------------------------------------------------------------

void TCAnimationKeyframe1D::setValue(float value)
{
    ChangeGuard guard(*this, "value");
    // A NaN compares unequal to itself, so storing NaN over NaN is still announced.
    if (value == mValue)
        return;
    storeAnnounced([&] { mValue = value; });
}

fnd::String TCAnimationKeyframe1D::description() const
{
    return fnd::format("%f at %f", static_cast<double>(mValue), timeOffset());
}

fnd::Ref<fnd::Dictionary> TCAnimationKeyframe1D::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCAnimationKeyframe::imprint();
    // Written in single precision to match the field, while the timing fields from the base class
    // are doubles.
    keyframeSetSingle(*result, kTCObjectKeyAnimationKeyframe1DValue, mValue);
    return result;
}

bool TCAnimationKeyframe1D::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCAnimationKeyframe::initWithImprint(imprint, montage))
        return false;
    // The shared reader returns a double, which is narrowed back to the field's float.
    mValue = static_cast<float>(keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframe1DValue, 0, className()));
    return true;
}

// ---- Point -----------------------------------------------------------------

void TCAnimationKeyframe2D::setPoint(fnd::Point point)
{
    ChangeGuard guard(*this, "point");
    if (point == mPoint)
        return;
    storeAnnounced([&] { mPoint = point; });
}

void TCAnimationKeyframe2D::setC1(fnd::Point control)
{
    ChangeGuard guard(*this, "c1");
    if (control == mC1)
        return;
    storeAnnounced([&] { mC1 = control; });
}

void TCAnimationKeyframe2D::setC2(fnd::Point control)
{
    ChangeGuard guard(*this, "c2");
    if (control == mC2)
        return;
    storeAnnounced([&] { mC2 = control; });
}

fnd::Ref<fnd::Dictionary> TCAnimationKeyframe2D::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCAnimationKeyframe::imprint();
    // Coordinates are held as doubles but written as floats, so a round trip can lose digits:
    // 16777217 comes back as 16777216.
    keyframeSetSingle(*result, kTCObjectKeyAnimationKeyframe2DPointX, static_cast<float>(mPoint.x));
    keyframeSetSingle(*result, kTCObjectKeyAnimationKeyframe2DPointY, static_cast<float>(mPoint.y));
    keyframeSetSingle(*result, kTCObjectKeyAnimationKeyframe2DC1X, static_cast<float>(mC1.x));
    keyframeSetSingle(*result, kTCObjectKeyAnimationKeyframe2DC1Y, static_cast<float>(mC1.y));
    keyframeSetSingle(*result, kTCObjectKeyAnimationKeyframe2DC2X, static_cast<float>(mC2.x));
    keyframeSetSingle(*result, kTCObjectKeyAnimationKeyframe2DC2Y, static_cast<float>(mC2.y));
    return result;
}

bool TCAnimationKeyframe2D::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCAnimationKeyframe::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    // Stored in single precision: a double is narrowed as the writer would have.
    auto single = [&](const char* key) { return double(float(keyframeReadReal(imprint, key, 0, name))); };
    // Each coordinate falls back to 0 separately, so an imprint with only an x still gives a
    // usable point.
    mPoint = { single(kTCObjectKeyAnimationKeyframe2DPointX), single(kTCObjectKeyAnimationKeyframe2DPointY) };
    mC1 = { single(kTCObjectKeyAnimationKeyframe2DC1X), single(kTCObjectKeyAnimationKeyframe2DC1Y) };
    mC2 = { single(kTCObjectKeyAnimationKeyframe2DC2X), single(kTCObjectKeyAnimationKeyframe2DC2Y) };
    return true;
}

// ---- Vector ----------------------------------------------------------------

TCVector TCAnimationKeyframeVector::vector() const
{
    // Length and elements are copied together under the monitor, so a reader does not see half of
    // a store made by setVector.
    std::lock_guard guard(modelMonitor());
    return mVector;
}

void TCAnimationKeyframeVector::setVector(const TCVector& vector)
{
    ChangeGuard guard(*this, "vector");
    // There is no equality test here: setting the same vector again is announced to the path too.
    storeAnnounced([&] {
        std::lock_guard monitor(modelMonitor());
        mVector = vector;
    });
}

fnd::Ref<fnd::Dictionary> TCAnimationKeyframeVector::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCAnimationKeyframe::imprint();
    // One snapshot supplies both the length and the elements, so they agree even if the vector is
    // replaced meanwhile.
    TCVector copy = vector();
    // The record has four elements. A length of 5 is written as 0 with no elements, which also
    // keeps the loop inside the array.
    unsigned length = copy.length > 4 ? 0u : copy.length;
    result->setObject(fnd::Value(static_cast<int32_t>(length)), tc::detail::imprintKey(kTCObjectKeyAnimationKeyframeVectorLength));
    // Element keys are the base name followed by the index, from 0 up to the length less one. The
    // reader builds them the same way, so the two must change together.
    for (unsigned i = 0; i < length; ++i)
        keyframeSetSingle(*result, (std::string(kTCObjectKeyAnimationKeyframeVectorElementNameBase) + std::to_string(i)).c_str(),
            copy.v[i]);
    return result;
}

bool TCAnimationKeyframeVector::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCAnimationKeyframe::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    // The record holds four elements: a longer or negative length is clamped.
    int32_t length = tc::detail::imprintInt32(imprint, kTCObjectKeyAnimationKeyframeVectorLength, name).value_or(0);
    if (length < 0 || length > 4) {
        tc::detail::logImprintFault(name, kTCObjectKeyAnimationKeyframeVectorLength, "clamped to 0 to 4");
        // A stored length of -1 becomes 0 and 7 becomes 4; after this the narrowing to one byte
        // and the indexing below stay in range.
        length = length < 0 ? 0 : 4;
    }
    TCVector read;
    read.length = static_cast<uint8_t>(length);
    // Elements missing from the imprint read as 0, and the stored length still counts them.
    for (int32_t i = 0; i < length; ++i)
        read.v[i] = static_cast<float>(keyframeReadReal(imprint,
            (std::string(kTCObjectKeyAnimationKeyframeVectorElementNameBase) + std::to_string(i)).c_str(), 0, name));
    mVector = read;
    return true;
}

// ---- Function --------------------------------------------------------------

void TCAnimationKeyframeFunction::setDuration(double seconds)
{
    ChangeGuard guard(*this, "duration");
    if (seconds == mDuration)
        return;
    storeAnnounced([&] { mDuration = seconds; });
}

std::optional<fnd::String> TCAnimationKeyframeFunction::function() const
{
    // Returns a copy made under the monitor, which the setter, description and imprint use instead
    // of touching the field.
    std::lock_guard guard(modelMonitor());
    return mFunction;
}

void TCAnimationKeyframeFunction::setFunction(const std::optional<fnd::String>& text)
{
    ChangeGuard guard(*this, "function");
    // The current text is copied first, so the comparison runs without this method holding the
    // monitor.
    std::optional<fnd::String> current = function();
    // Characters only: none over none still goes on.
    if (current && text && *current == *text)
        return;
    storeAnnounced([&] {
        std::lock_guard monitor(modelMonitor());
        mFunction = text;
    });
}

void TCAnimationKeyframeFunction::setFunctionTimeOffset(double offset)
{
    ChangeGuard guard(*this, "functionTimeOffset");
    // The time mapping and ease setters store numbers as given, with no range check, and announce
    // them only when they differ.
    if (offset == mFunctionTimeOffset)
        return;
    storeAnnounced([&] { mFunctionTimeOffset = offset; });
}

void TCAnimationKeyframeFunction::setFunctionTimeFactor(double factor)
{
    ChangeGuard guard(*this, "functionTimeFactor");
    if (factor == mFunctionTimeFactor)
        return;
    storeAnnounced([&] { mFunctionTimeFactor = factor; });
}

void TCAnimationKeyframeFunction::setInnerEaseInControl(double control)
{
    ChangeGuard guard(*this, "innerEaseInControl");
    if (control == mInnerEaseInControl)
        return;
    storeAnnounced([&] { mInnerEaseInControl = control; });
}

void TCAnimationKeyframeFunction::setInnerEaseOutControl(double control)
{
    ChangeGuard guard(*this, "innerEaseOutControl");
    if (control == mInnerEaseOutControl)
        return;
    storeAnnounced([&] { mInnerEaseOutControl = control; });
}

fnd::String TCAnimationKeyframeFunction::description() const
{
    std::optional<fnd::String> text = function();
    // The end time is the offset plus the duration, so an offset of 2 and a duration of 3 print as
    // 2.000000 to 5.000000. A missing function prints as (null).
    return fnd::format("function '%@' from %f to %f with time mapping (%f,%f), easeIn %f and easeOut %f",
        text ? *text : fnd::String("(null)"), timeOffset(), timeOffset() + mDuration, mFunctionTimeOffset,
        mFunctionTimeFactor, mInnerEaseInControl, mInnerEaseOutControl);
}

void TCAnimationKeyframeFunction::demolish()
{
    {
        // The monitor is released before the base call, which takes it again for its own string.
        std::lock_guard guard(modelMonitor());
        mFunction.reset();
    }
    TCAnimationKeyframe::demolish();
}

fnd::Ref<fnd::Dictionary> TCAnimationKeyframeFunction::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCAnimationKeyframe::imprint();
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframeFunctionDuration, mDuration);
    // With no function set the key is left out, so the reader restores none rather than an empty
    // string.
    if (std::optional<fnd::String> text = function())
        result->setObject(fnd::Value(*text), tc::detail::imprintKey(kTCObjectKeyAnimationKeyframeFunctionFunction));
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframeFunctionTimeOffset, mFunctionTimeOffset);
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframeFunctionTimeFactor, mFunctionTimeFactor);
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframeFunctionInnerEaseInControl, mInnerEaseInControl);
    keyframeSetReal(*result, kTCObjectKeyAnimationKeyframeFunctionInnerEaseOutControl, mInnerEaseOutControl);
    return result;
}

bool TCAnimationKeyframeFunction::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCAnimationKeyframe::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    // Missing keys read as the field defaults (a factor and an ease-out of 1).
    mDuration = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframeFunctionDuration, 0, name);
    // Written as a negated test so that NaN is caught as well; a plain "less than 0" would let it
    // through. A stored -2 becomes 0, while a missing duration is already 0 and logs nothing here.
    if (!(mDuration >= 0)) {
        tc::detail::logImprintFault(name, kTCObjectKeyAnimationKeyframeFunctionDuration, "a negative duration reads as 0");
        mDuration = 0;
    }
    mFunction = tc::detail::imprintString(imprint, kTCObjectKeyAnimationKeyframeFunctionFunction, name);
    mFunctionTimeOffset = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframeFunctionTimeOffset, 0, name);
    // A fallback of 0 would differ from the default factor of 1, so older imprints without the key
    // would load with another time mapping.
    mFunctionTimeFactor = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframeFunctionTimeFactor, 1, name);
    mInnerEaseInControl = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframeFunctionInnerEaseInControl, 0, name);
    mInnerEaseOutControl = keyframeReadReal(imprint, kTCObjectKeyAnimationKeyframeFunctionInnerEaseOutControl, 1, name);
    return true;
}
