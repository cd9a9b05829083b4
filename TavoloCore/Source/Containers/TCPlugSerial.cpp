// TCPlugSerial: index, transition and transition attributes.

#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"

// Stores a step's index and its transition, and moves both through snapshots and imprints. The
// transition id and the attribute dictionary are read and replaced under the monitor, while index
// and duration are plain fields. The dictionary comes into being on the first entry, is copied on
// the way in and out, and is edited in place in between, so it must stay a changeable copy of the
// plug's own. Setters open their change guard before taking the lock, which lets the announcement
// end after the monitor is free.
const char* const kTCTransitionAttributePresetIDKey = "PresetID";
const char* const kTCTransitionAttributeCIFilterAttributesKey = "CIFilterAttributes";

namespace {

// The attributes are registered with a getter alone, so reading them by key gives a copy, and
// edits go through the plug's methods.
void setUpTCPlugSerialClass(fnd::ClassBuilder<TCPlugSerial>& builder)
{
    builder.property("index", &TCPlugSerial::index, &TCPlugSerial::setIndex)
        .property("transitionID",
            tc::detail::optionalStringProperty(&TCPlugSerial::transitionID, &TCPlugSerial::setTransitionID))
        .property("transitionDuration", &TCPlugSerial::transitionDuration, &TCPlugSerial::setTransitionDuration)
        .property("transitionAttributes", &TCPlugSerial::transitionAttributes);
}

} // namespace

FND_DEFINE_CLASS(TCPlugSerial, setUpTCPlugSerialClass)

void TCPlugSerial::setIndex(uint32_t index)
{
    ChangeGuard guard(*this, "index");
    mIndex = index;
}

std::optional<fnd::String> TCPlugSerial::transitionID() const
{
    std::lock_guard guard(modelMonitor());
    return mTransitionID;
}

void TCPlugSerial::setTransitionID(const std::optional<fnd::String>& identifier)
{
    ChangeGuard change(*this, "transitionID");
    std::lock_guard guard(modelMonitor());
    mTransitionID = identifier;
}

void TCPlugSerial::setTransitionDuration(double seconds)
{
    ChangeGuard guard(*this, "transitionDuration");
    // The negated form also refuses NaN, for which every comparison is false; 0 is accepted and
    // means no overlap.
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inTransitionDuration >= 0.)");
        return;
    }
    mTransitionDuration = seconds;
}

fnd::Value TCPlugSerial::transitionAttributeForKey(const fnd::String& key) const
{
    std::lock_guard guard(modelMonitor());
    return mTransitionAttributes ? mTransitionAttributes->objectForKey(key) : fnd::Value();
}

void TCPlugSerial::setTransitionAttribute(const fnd::Value& value, const fnd::String& key)
{
    // This test stands before the change guard, so a null value is dropped without an
    // announcement, and it cannot be used to remove an entry.
    if (!value)
        return; // both are required
    ChangeGuard change(*this, "transitionAttributes");
    std::lock_guard guard(modelMonitor());
    if (!mTransitionAttributes)
        mTransitionAttributes = fnd::Dictionary::createMutable();
    mTransitionAttributes->setObject(value, key);
}

fnd::Ref<fnd::Dictionary> TCPlugSerial::transitionAttributes() const
{
    std::lock_guard guard(modelMonitor());
    // Callers get an empty dictionary instead of null and need no null test.
    if (!mTransitionAttributes)
        return fnd::Dictionary::create();
    return fnd::staticRefCast<fnd::Dictionary>(mTransitionAttributes->copy());
}

void TCPlugSerial::setTransitionAttributes(const fnd::Ref<fnd::Dictionary>& attributes)
{
    ChangeGuard change(*this, "transitionAttributes");
    std::lock_guard guard(modelMonitor());
    // Also true when both are null. The guard is already open, so the key is announced even on
    // this early return.
    if (attributes == mTransitionAttributes)
        return;
    // The copy keeps later edits of the caller's dictionary out of the plug. Null drops the
    // dictionary, and the next setTransitionAttribute makes a new one.
    mTransitionAttributes = attributes ? fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy()) : nullptr;
}

void TCPlugSerial::_copySelfToSnapshot(TCPlug& target) const
{
    TCPlug::_copySelfToSnapshot(target);
    auto* copy = dynamic_cast<TCPlugSerial*>(&target);
    if (!copy)
        return;
    // Only this plug's monitor is held; the target's fields are written without its own, so the
    // target must not yet be shared with another thread.
    std::lock_guard guard(modelMonitor());
    copy->mIndex = mIndex;
    copy->mTransitionID = mTransitionID;
    copy->mTransitionDuration = mTransitionDuration;
    if (mTransitionAttributes)
        copy->mTransitionAttributes = fnd::staticRefCast<fnd::Dictionary>(mTransitionAttributes->mutableCopy());
}

fnd::Ref<fnd::Dictionary> TCPlugSerial::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCPlug::imprint();
    result->setObject(fnd::Value(mIndex), tc::detail::imprintKey(kTCObjectKeyPlugSerialIndex));
    std::lock_guard guard(modelMonitor());
    if (mTransitionID)
        result->setObject(fnd::Value(*mTransitionID), tc::detail::imprintKey(kTCObjectKeyPlugSerialTransitionID));
    result->setObject(fnd::Value(mTransitionDuration), tc::detail::imprintKey(kTCObjectKeyPlugSerialTransitionDuration));
    // Without a dictionary no key is written, although the getter would report an empty one.
    if (mTransitionAttributes)
        result->setObject(fnd::Value(mTransitionAttributes->copy()), tc::detail::imprintKey(kTCObjectKeyPlugSerialTransitionAttributes));
    return result;
}

bool TCPlugSerial::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCPlug::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    mIndex = tc::detail::imprintUInt32(imprint, kTCObjectKeyPlugSerialIndex, name).value_or(0);
    // Done before the lock below, because the setter announces its key and should not do so with
    // the monitor held. A stored -1 is refused and leaves the default of 0.
    if (auto value = tc::detail::imprintReal(imprint, kTCObjectKeyPlugSerialTransitionDuration, name))
        setTransitionDuration(*value);
    std::lock_guard guard(modelMonitor());
    mTransitionID = tc::detail::imprintString(imprint, kTCObjectKeyPlugSerialTransitionID, name);
    // Changeable again, since setTransitionAttribute edits it in place.
    if (auto attributes = tc::detail::imprintDictionary(imprint, kTCObjectKeyPlugSerialTransitionAttributes, name))
        mTransitionAttributes = fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy());
    return true;
}

void TCPlugSerial::demolish()
{
    {
        // Released before the base demolish starts.
        std::lock_guard guard(modelMonitor());
        mTransitionID.reset();
        mTransitionAttributes = nullptr;
    }
    mSupercontainer = nullptr;
    TCPlug::demolish();
}
