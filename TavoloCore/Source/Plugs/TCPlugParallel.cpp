// TCPlugParallel: layer geometry, order and opacity.

#include "TavoloCore/Source/Plugs/TCPlugParallel.hpp"

#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"

namespace {

// Extends a plug with a start time, geometry, stacking order, rotation, opacity, audio priority
// and an identifier within its container. Setters with a range refuse bad input and keep the old
// value, while the others store what they are given. The identifier is a string guarded by the
// model monitor in its getter, setter and teardown. Snapshot and demolish both work together with
// the TCPlug versions: the copy runs the base first, the teardown runs it last.
void setUpTCPlugParallelClass(fnd::ClassBuilder<TCPlugParallel>& builder)
{
    // Position and size are registered as read-only boxed values; setPosition and setSize are for
    // C++ callers.
    builder
        .property("idInSupercontainer",
            tc::detail::optionalStringProperty(&TCPlugParallel::idInSupercontainer, &TCPlugParallel::setIDInSupercontainer))
        .property("timeIn", &TCPlugParallel::timeIn, &TCPlugParallel::setTimeIn)
        .property("zPosition", &TCPlugParallel::zPosition, &TCPlugParallel::setZPosition)
        .property("zIndex", &TCPlugParallel::zIndex, &TCPlugParallel::setZIndex)
        .property("rotationAngle", &TCPlugParallel::rotationAngle, &TCPlugParallel::setRotationAngle)
        .property("xRotationAngle", &TCPlugParallel::xRotationAngle, &TCPlugParallel::setXRotationAngle)
        .property("yRotationAngle", &TCPlugParallel::yRotationAngle, &TCPlugParallel::setYRotationAngle)
        .property("opacity", &TCPlugParallel::opacity, &TCPlugParallel::setOpacity)
        .property("audioPriority", &TCPlugParallel::audioPriority, &TCPlugParallel::setAudioPriority)
        .property("position", tc::detail::readOnlyProperty<TCPlugParallel>([](const TCPlugParallel& plug) {
            return fnd::Value(fnd::BoxedValue::valueWithPoint(plug.position()));
        }))
        .property("size", tc::detail::readOnlyProperty<TCPlugParallel>([](const TCPlugParallel& plug) {
            return fnd::Value(fnd::BoxedValue::valueWithSize(plug.size()));
        }));
}

} // namespace

FND_DEFINE_CLASS(TCPlugParallel, setUpTCPlugParallelClass)

std::optional<fnd::String> TCPlugParallel::idInSupercontainer() const
{
    // The monitor is held while the string is copied out, so a setter on another thread cannot
    // replace it halfway.
    std::lock_guard guard(modelMonitor());
    return mIDInSupercontainer;
}

void TCPlugParallel::setIDInSupercontainer(const std::optional<fnd::String>& identifier)
{
    // The change guard is built before the lock and so destroyed after it: the monitor is already
    // free when the change ends.
    ChangeGuard change(*this, "idInSupercontainer");
    std::lock_guard guard(modelMonitor());
    mIDInSupercontainer = identifier;
}

void TCPlugParallel::setTimeIn(double seconds)
{
    ChangeGuard guard(*this, "timeIn");
    // A start time of 0 is accepted; the negated test turns away NaN together with negative
    // values.
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inTimeIn >= 0.)");
        return;
    }
    mTimeIn = seconds;
}

void TCPlugParallel::setPosition(fnd::Point position)
{
    ChangeGuard guard(*this, "position");
    mPosition = position;
}

void TCPlugParallel::setSize(fnd::Size size)
{
    ChangeGuard guard(*this, "size");
    // Both sides must pass before anything is stored: a size of 100 by -1 is refused whole, and
    // the width of 100 is not kept either. A size of 0 by 0 is valid.
    if (!((size.width >= 0.) && (size.height >= 0.))) {
        tc::detail::assertFailure("((inSize.width >= 0.) && (inSize.height >= 0.))");
        return;
    }
    mSize = size;
}

void TCPlugParallel::setZPosition(float z)
{
    ChangeGuard guard(*this, "zPosition");
    mZPosition = z;
}

void TCPlugParallel::setZIndex(int32_t index)
{
    // The index is signed, so negative values are accepted.
    ChangeGuard guard(*this, "zIndex");
    mZIndex = index;
}

void TCPlugParallel::setRotationAngle(float angle)
{
    // Angles are stored as given and not wrapped: 370 stays 370. The x and y angles work the same
    // way.
    ChangeGuard guard(*this, "rotationAngle");
    mRotationAngle = angle;
}

void TCPlugParallel::setXRotationAngle(float angle)
{
    ChangeGuard guard(*this, "xRotationAngle");
    mXRotationAngle = angle;
}

void TCPlugParallel::setYRotationAngle(float angle)
{
    ChangeGuard guard(*this, "yRotationAngle");
    mYRotationAngle = angle;
}

void TCPlugParallel::setOpacity(float opacity)
{
    ChangeGuard guard(*this, "opacity");
    // Both ends are included: 0 and 1 pass, while 1.5, -0.1 and NaN are refused.
    if (!((opacity >= 0.) && (opacity <= 1.))) {
        tc::detail::assertFailure("((inOpacity >= 0.) && (inOpacity <= 1.))");
        return;
    }
    mOpacity = opacity;
}

void TCPlugParallel::setAudioPriority(int32_t priority)
{
    ChangeGuard guard(*this, "audioPriority");
    mAudioPriority = priority;
}

void TCPlugParallel::_copySelfToSnapshot(TCPlug& target) const
{
    // The base copies the durations, loops, pace and sound fields first, so these arrive even if
    // the cast below fails.
    TCPlug::_copySelfToSnapshot(target);
    // The target is passed as a plain TCPlug, so its real type is tested before the fields of this
    // class are written.
    auto* copy = dynamic_cast<TCPlugParallel*>(&target);
    if (!copy)
        return;
    copy->mTimeIn = mTimeIn;
    copy->mPosition = mPosition;
    copy->mSize = mSize;
    copy->mZPosition = mZPosition;
    copy->mZIndex = mZIndex;
    copy->mRotationAngle = mRotationAngle;
    copy->mXRotationAngle = mXRotationAngle;
    copy->mYRotationAngle = mYRotationAngle;
    copy->mOpacity = mOpacity;
}

void TCPlugParallel::demolish()
{
    {
        // The block ends the lock before the base teardown, which takes the monitor and other
        // locks itself.
        std::lock_guard guard(modelMonitor());
        mIDInSupercontainer.reset();
    }
    TCPlug::demolish();
}
