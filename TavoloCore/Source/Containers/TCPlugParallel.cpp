// TCPlugParallel: layer geometry, order and opacity.

#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"

#include <cmath>

namespace {

// Keeps the layer values of a plug, announces each edit by key and carries the values to and from
// snapshots and imprints. A setter opens a change guard, tests the value where a range applies and
// then stores it, so a refused value is announced too. The id and the user info can be reached
// from several threads and go through the monitor; the plain numbers do not. Copying, saving,
// loading and demolishing each call the TCPlug version as well, and loading stops if that version
// fails.
void setUpTCPlugParallelClass(fnd::ClassBuilder<TCPlugParallel>& builder)
{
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
            // Point and size leave as boxed values and are read-only by key; setPosition and
            // setSize are the ways to change them.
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
    std::lock_guard guard(modelMonitor());
    return mIDInSupercontainer;
}

void TCPlugParallel::setIDInSupercontainer(const std::optional<fnd::String>& identifier)
{
    // The guard is declared before the lock, so it is destroyed after it: the end of the
    // announcement runs with the monitor already released. Swapping the two lines would run it
    // under the monitor.
    ChangeGuard change(*this, "idInSupercontainer");
    std::lock_guard guard(modelMonitor());
    mIDInSupercontainer = identifier;
}

fnd::Value TCPlugParallel::userInfoAttributeForKey(const fnd::String& key) const
{
    std::lock_guard guard(modelMonitor());
    return mUserInfo ? mUserInfo->objectForKey(key) : fnd::Value();
}

// A null value with no dictionary yet changes nothing and creates nothing, but "userInfo" is still
// announced, because the guard opens before the test.
void TCPlugParallel::setUserInfoAttributeForKey(const fnd::Value& value, const fnd::String& key)
{
    ChangeGuard change(*this, "userInfo");
    std::lock_guard guard(modelMonitor());
    if (!value) {
        if (mUserInfo)
            mUserInfo->removeObjectForKey(fnd::Value(key));
        return;
    }
    // Made on the first stored value, so a layer without user info carries no dictionary.
    if (!mUserInfo)
        mUserInfo = fnd::Dictionary::createMutable();
    mUserInfo->setObject(value, fnd::Value(key));
}

void TCPlugParallel::setTimeIn(double seconds)
{
    ChangeGuard guard(*this, "timeIn");
    // Written as a negated >= so that NaN is refused as well: NaN >= 0 is false, while a plain
    // "seconds < 0" test would let it through.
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
    // Both sides must pass or neither is stored: 100 by -1 leaves the old width and the old
    // height.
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
    ChangeGuard guard(*this, "zIndex");
    mZIndex = index;
}

void TCPlugParallel::setRotationAngle(float angle)
{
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
    // The bounds themselves are accepted, 0 and 1 included; NaN fails both comparisons and is
    // refused.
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

// The base copies first. A target of another kind then keeps just those base values, since the
// cast gives null. The fields are written directly, so the copy announces nothing for them.
void TCPlugParallel::_copySelfToSnapshot(TCPlug& target) const
{
    TCPlug::_copySelfToSnapshot(target);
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

fnd::Ref<fnd::Dictionary> TCPlugParallel::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCPlug::imprint();
    auto put = [&](const char* key, const fnd::Value& value) { result->setObject(value, tc::detail::imprintKey(key)); };
    // Read through the getter, which takes the monitor itself; that is why this stands outside the
    // locked block below.
    if (std::optional<fnd::String> identifier = idInSupercontainer())
        put(kTCObjectKeyPlugParallelIDInSupercontainer, fnd::Value(*identifier));
    {
        std::lock_guard guard(modelMonitor());
        // Removing the last key leaves an empty dictionary behind, so the count is tested besides
        // null; an empty one writes no key. The imprint gets a copy, so later edits of the layer
        // do not reach it.
        if (mUserInfo && mUserInfo->count() != 0)
            put(kTCObjectKeyPlugParallelUserInfo, fnd::Value(mUserInfo->copy()));
    }
    put(kTCObjectKeyPlugParallelTimeIn, fnd::Value(mTimeIn));
    // Position and size are narrowed to float here, and reading narrows them the same way.
    put(kTCObjectKeyPlugParallelPositionX, fnd::Value(static_cast<float>(mPosition.x)));
    put(kTCObjectKeyPlugParallelPositionY, fnd::Value(static_cast<float>(mPosition.y)));
    put(kTCObjectKeyPlugParallelPositionZ, fnd::Value(mZPosition));
    put(kTCObjectKeyPlugParallelSizeWidth, fnd::Value(static_cast<float>(mSize.width)));
    put(kTCObjectKeyPlugParallelSizeHeight, fnd::Value(static_cast<float>(mSize.height)));
    put(kTCObjectKeyPlugParallelZIndex, fnd::Value(mZIndex));
    put(kTCObjectKeyPlugParallelRotationAngleX, fnd::Value(mXRotationAngle));
    put(kTCObjectKeyPlugParallelRotationAngleY, fnd::Value(mYRotationAngle));
    // The plain rotation angle is the one stored under the Z key; initWithImprint must keep the
    // same pairing.
    put(kTCObjectKeyPlugParallelRotationAngleZ, fnd::Value(mRotationAngle));
    put(kTCObjectKeyPlugParallelOpacity, fnd::Value(mOpacity));
    put(kTCObjectKeyPlugParallelAudioPriority, fnd::Value(static_cast<float>(mAudioPriority)));
    return result;
}

// The base reads first, and if it fails no layer field is touched. Values with a range go through
// their setters, so a bad stored number meets the same test as an edit; the others are assigned
// directly, without an announcement.
bool TCPlugParallel::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCPlug::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    auto real = [&](const char* key) { return tc::detail::imprintReal(imprint, key, name); };
    // A missing number becomes 0 here, so this helper suits just the fields whose default is 0.
    auto single = [&](const char* key) { return static_cast<float>(real(key).value_or(0)); };
    mIDInSupercontainer = tc::detail::imprintString(imprint, kTCObjectKeyPlugParallelIDInSupercontainer, name);
    if (auto userInfo = tc::detail::imprintDictionary(imprint, kTCObjectKeyPlugParallelUserInfo, name)) {
        std::lock_guard guard(modelMonitor());
        // A changeable copy is needed because setUserInfoAttributeForKey edits the dictionary in
        // place.
        mUserInfo = fnd::staticRefCast<fnd::Dictionary>(userInfo->mutableCopy());
    }
    if (auto value = real(kTCObjectKeyPlugParallelTimeIn))
        setTimeIn(*value);
    mPosition = { single(kTCObjectKeyPlugParallelPositionX), single(kTCObjectKeyPlugParallelPositionY) };
    mZPosition = single(kTCObjectKeyPlugParallelPositionZ);
    fnd::Size size { single(kTCObjectKeyPlugParallelSizeWidth), single(kTCObjectKeyPlugParallelSizeHeight) };
    // Width and height are tested together: a stored width of -5 also discards a good height, and
    // the size stays as it was.
    setSize(size);
    mZIndex = tc::detail::imprintInt32(imprint, kTCObjectKeyPlugParallelZIndex, name).value_or(0);
    mXRotationAngle = single(kTCObjectKeyPlugParallelRotationAngleX);
    mYRotationAngle = single(kTCObjectKeyPlugParallelRotationAngleY);
    mRotationAngle = single(kTCObjectKeyPlugParallelRotationAngleZ);
    // Not read through "single", which would turn a missing opacity into 0 and hide the layer;
    // skipping the setter keeps the default of 1. The cast comes before the range test, so
    // 1.00000001 rounds to 1 and is accepted.
    if (auto value = real(kTCObjectKeyPlugParallelOpacity))
        setOpacity(static_cast<float>(*value));
    // The fraction is cut toward zero before the clamp: 2.9 gives 2 and -2.9 gives -2.
    mAudioPriority = tc::detail::clampToInt32(std::trunc(real(kTCObjectKeyPlugParallelAudioPriority).value_or(0)));
    return true;
}

void TCPlugParallel::demolish()
{
    {
        // The block ends the lock before the base demolish, which lets go of the container and
        // demolishes paths and filters.
        std::lock_guard guard(modelMonitor());
        mIDInSupercontainer.reset();
        mUserInfo = nullptr;
    }
    TCPlug::demolish();
}
