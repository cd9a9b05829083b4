/*
 * Keeps a transition's ID, preset, duration and input values, and mirrors them into the serial
 * plug of the container that owns it. The undoable setters register the old value, change the
 * field inside a change guard and then write to the plug under the montage lock. Without a
 * container only the model changes; setParentContainer later sends the whole state through
 * writeToPlug. Preset and input values go to any bound plug, but ID and duration only while the
 * container reports its transition as connected. The attribute table holds the input values and is
 * also what gets archived.
 */
#include "TavoloProducer/model/transitions/TPTransition.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPFilterInputUnits.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

FND_DEFINE_CLASS(TPTransition)

namespace {

constexpr std::string_view kDefaultPreset = "Default";
constexpr std::string_view kTransitionAttributesKey = "transitionAttributes";

// Gives null without a transition ID. A missing preset falls back to "Default", so callers can
// pass the optional members as they are.
fnd::Ref<fnd::Dictionary> catalogueAttributes(const std::optional<fnd::String>& transitionID, const std::optional<fnd::String>& presetID)
{
    if (!transitionID)
        return nullptr;
    return TPTransitionManager::sharedManager()->attributesForTransitionID(*transitionID, presetID.value_or(fnd::String(kDefaultPreset)));
}

// A null table becomes an empty one, so the plug receives a dictionary in either case and old
// input values are replaced.
fnd::Value tableValue(const fnd::Ref<fnd::Dictionary>& table)
{
    return fnd::Value(fnd::Ref<fnd::Object>(table ? table : fnd::Dictionary::create()));
}

} // namespace

// Creates the table at once, because the methods below use it without a null check.
TPTransition::TPTransition() : mAttributes(fnd::Dictionary::createMutable()) { }

// Fills the fields directly: a new transition has no container, so there is nothing to undo and no
// plug to write to. Preset and ID must be set before the catalogue is asked for the input values.
TPTransition::TPTransition(const fnd::String& transitionID) : TPTransition()
{
    mTransitionID = transitionID;
    mIsRandom = transitionID == kTPTransitionRandomID;
    mPresetID = fnd::String(kDefaultPreset);
    storeTransitionAttributes(catalogueAttributes(mTransitionID, mPresetID));
    mDuration = TPTransitionManager::sharedManager()->defaultDurationForTransitionID(transitionID);
}

fnd::Ref<TPTransition> TPTransition::transitionWithTransitionID(const fnd::String& transitionID)
{
    return fnd::make<TPTransition>(transitionID);
}

fnd::UndoManager* TPTransition::undoManager() const
{
    return mParentContainer ? mParentContainer->undoManager() : nullptr;
}

// Null without a container, and also when the container's plug is not a serial one. Callers test
// this before they touch the plug or take the montage lock.
TCPlugSerial* TPTransition::boundPlug() const
{
    return mParentContainer ? dynamic_cast<TCPlugSerial*>(mParentContainer->containerPlug().get()) : nullptr;
}

// Stricter than a bound plug: the container must also report the transition as connected.
bool TPTransition::isConnected() const
{
    return boundPlug() && mParentContainer->isTransitionConnected();
}

// Null removes the key instead of storing an empty table, so transitionAttributes can tell "none"
// from "no entries".
void TPTransition::storeTransitionAttributes(const fnd::Ref<fnd::Dictionary>& attributes)
{
    if (attributes)
        mAttributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), fnd::Value(kTransitionAttributesKey));
    else
        mAttributes->removeObjectForKey(fnd::Value(kTransitionAttributesKey));
}

// A new ID also sets the random flag and goes back to the "Default" preset. The ID must be stored
// first, because setPresetID looks up the input values under the current ID.
void TPTransition::setTransitionID(const std::optional<fnd::String>& transitionID)
{
    TPRegisterUndo(undoManager(), *this, [old = mTransitionID](TPTransition& t) { t.setTransitionID(old); });
    {
        ChangeGuard guard(*this, "transitionID");
        mTransitionID = transitionID;
    }
    setIsRandom(transitionID && *transitionID == kTPTransitionRandomID);
    setPresetID(fnd::String(kDefaultPreset));
    // While not connected, the new ID stays in the model; writeToPlug sends it when a container is
    // set and connected.
    if (isConnected()) {
        TPMontageLock lock(mParentContainer->lockedMontage());
        boundPlug()->setTransitionID(mTransitionID);
    }
}

// Choosing a preset replaces all stored input values with those of the catalogue, so edits made
// through setTransitionAttributeForKey are dropped.
void TPTransition::setPresetID(const std::optional<fnd::String>& presetID)
{
    TPRegisterUndo(undoManager(), *this, [old = mPresetID](TPTransition& t) { t.setPresetID(old); });
    {
        ChangeGuard guard(*this, "presetID");
        mPresetID = presetID;
        storeTransitionAttributes(catalogueAttributes(mTransitionID, mPresetID));
    }
    if (auto* plug = boundPlug()) {
        TPMontageLock lock(mParentContainer->lockedMontage());
        plug->setTransitionAttribute(fnd::Value(mPresetID.value_or(fnd::String(kDefaultPreset))),
            fnd::String(kTCTransitionAttributePresetIDKey));
        // An empty table clears the input values that the plug still holds from the preset before.
        plug->setTransitionAttribute(tableValue(nullptr), fnd::String(kTCTransitionAttributeCIFilterAttributesKey));
    }
}

// NaN and negative values are turned away before undo is registered, so they leave no empty undo
// step. Zero is accepted.
void TPTransition::setDuration(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return;
    TPRegisterUndo(undoManager(), *this, [old = mDuration](TPTransition& t) { t.setDuration(old); });
    if (mParentContainer && mParentContainer->enforcesSafeTiming()) {
        // Neighbours with no room left give no room, never a negative overlap.
        const double limit = findMaxDuration();
        if (limit != -1 && seconds > limit)
            seconds = std::max(0.0, limit);
    }
    // Taken after the clamp and before the change: the layer below needs the difference between
    // the old and the final duration.
    const double old = mDuration;
    {
        ChangeGuard guard(*this, "duration");
        mDuration = seconds;
    }
    // A transition overlaps two containers, so a longer one shortens the layer. Going from 1 s to
    // 3 s in a 20 s layer gives 20 - (3 - 1) = 18 s.
    if (mParentContainer)
        if (TPLayer* layer = mParentContainer->parentLayer())
            layer->setDuration(layer->duration() - (seconds - old));
    if (isConnected()) {
        TPMontageLock lock(mParentContainer->lockedMontage());
        boundPlug()->setTransitionDuration(seconds);
    }
}

// Gives the longest overlap the neighbours leave, or -1 without a container. Example: this
// container lasts 6 s, the next 4 s with a transition of 1 s, and the previous transition takes 2
// s. The limits are 6, 4, 4 - 1 = 3 and 6 - 2 = 4, so the result is 3.
double TPTransition::findMaxDuration() const
{
    if (!mParentContainer)
        return -1;
    const TPEffectContainer& self = *mParentContainer;
    double limit = self.duration();
    TPLayer* layer = self.parentLayer();
    if (!layer)
        return limit;
    const auto& list = layer->effectContainers();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == &self; });
    if (it == list.end())
        return limit;
    // This transition runs into the next container, whose own transition already takes up part of
    // its end.
    if (it + 1 != list.end()) {
        const auto& next = *(it + 1);
        limit = std::min(limit, next->duration());
        if (next->transition())
            limit = std::min(limit, next->duration() - next->transition()->duration());
    }
    // The previous container's transition covers the start of this one, so that time is no longer
    // free.
    if (it != list.begin() && (*(it - 1))->transition())
        limit = std::min(limit, self.duration() - (*(it - 1))->transition()->duration());
    return limit;
}

// Null when no table is stored; the readers and writers below handle that case.
fnd::Ref<fnd::Dictionary> TPTransition::transitionAttributes() const
{
    return mAttributes->objectForKey(fnd::Value(kTransitionAttributesKey)).asDictionary();
}

// Replaces the whole table. Null removes it from the model and sends an empty one to the plug.
void TPTransition::setTransitionAttributes(const fnd::Ref<fnd::Dictionary>& attributes)
{
    TPRegisterUndo(undoManager(), *this, [old = transitionAttributes()](TPTransition& t) { t.setTransitionAttributes(old); });
    {
        ChangeGuard guard(*this, "transitionAttributes");
        storeTransitionAttributes(attributes);
    }
    if (auto* plug = boundPlug()) {
        TPMontageLock lock(mParentContainer->lockedMontage());
        plug->setTransitionAttribute(tableValue(attributes), fnd::String(kTCTransitionAttributeCIFilterAttributesKey));
    }
}

// A stored value wins over the catalogue. After a key has been removed, reading it therefore gives
// the preset's default again, and an empty value only if the catalogue has none either.
fnd::Value TPTransition::transitionAttributeForKey(const fnd::String& key) const
{
    if (auto stored = transitionAttributes()) {
        fnd::Value value = stored->objectForKey(fnd::Value(key));
        if (value.hasValue())
            return value;
    }
    // The defaults are the catalogue's preset values, in producer form.
    if (auto defaults = catalogueAttributes(mTransitionID, mPresetID)) {
        fnd::Value value = defaults->objectForKey(fnd::Value(key));
        if (value.hasValue())
            return convertTPAttributeToTCAttribute(value, key);
    }
    return {};
}

void TPTransition::setTransitionAttributeForKey(const fnd::Value& value, const fnd::String& key)
{
    TPRegisterUndo(undoManager(), *this,
        [old = transitionAttributeForKey(key), key](TPTransition& t) { t.setTransitionAttributeForKey(old, key); });
    // Edits a copy, since the stored table may be the very object that a caller or the catalogue
    // handed in. An empty value removes the key.
    auto table = TPDeepCopy(transitionAttributes().get());
    if (value.hasValue())
        table->setObject(value, fnd::Value(key));
    else
        table->removeObjectForKey(fnd::Value(key));
    {
        ChangeGuard guard(*this, "transitionAttributes");
        storeTransitionAttributes(table);
    }
    if (auto* plug = boundPlug()) {
        TPMontageLock lock(mParentContainer->lockedMontage());
        // The plug takes the input values as one table, so a change to a single key sends all of
        // them.
        plug->setTransitionAttribute(tableValue(table), fnd::String(kTCTransitionAttributeCIFilterAttributesKey));
    }
}

// The conversion depends on the transition ID; without one the value is returned unchanged.
fnd::Value TPTransition::convertTPAttributeToTCAttribute(const fnd::Value& value, const fnd::String& key) const
{
    if (!mTransitionID)
        return value;
    return TPModelFormOfFilterInput(mTransitionID->utf8(), key.utf8(), value);
}

// The check sees the old and the new container, so it must run before the pointer changes. With
// null the transition is detached, and writeToPlug returns without doing anything.
void TPTransition::setParentContainer(TPEffectContainer* container)
{
    TPCheckOneParent(mParentContainer, container, TPChildKind::Transition);
    mParentContainer = container;
    writeToPlug();
}

// Sends the complete state in one go under a single lock, for a transition that has just been
// given a container.
void TPTransition::writeToPlug()
{
    TCPlugSerial* plug = boundPlug();
    if (!plug)
        return;
    TPMontageLock lock(mParentContainer->lockedMontage());
    if (mParentContainer->isTransitionConnected()) {
        plug->setTransitionID(mTransitionID);
        plug->setTransitionDuration(mDuration);
    }
    // A random transition sends no preset, but its input values are still sent below.
    if (!mIsRandom)
        plug->setTransitionAttribute(fnd::Value(mPresetID.value_or(fnd::String(kDefaultPreset))),
            fnd::String(kTCTransitionAttributePresetIDKey));
    plug->setTransitionAttribute(tableValue(transitionAttributes()), fnd::String(kTCTransitionAttributeCIFilterAttributesKey));
}

// The way back: takes duration, preset and input values from a plug. It writes the fields
// directly, so it registers no undo and sends nothing to a plug.
void TPTransition::recreateWithPlug(const TCPlugSerial& plug)
{
    mDuration = plug.transitionDuration();
    fnd::Value preset = plug.transitionAttributeForKey(fnd::String(kTCTransitionAttributePresetIDKey));
    // A preset that is missing or not a string leaves the preset unset.
    mPresetID = preset.isString() ? std::optional<fnd::String>(preset.stringValue()) : std::nullopt;
    // A plug without input values rebuilds with an empty map.
    auto values = plug.transitionAttributeForKey(fnd::String(kTCTransitionAttributeCIFilterAttributesKey)).asDictionary();
    // A deep copy keeps later edits of this table away from the one the plug holds.
    storeTransitionAttributes(values ? TPDeepCopy(values.get()) : fnd::Dictionary::createMutable());
    fnd::Value random = plug.transitionAttributeForKey(fnd::String("isRandom"));
    const bool isRandom = random.isNumber() && random.integerValue() != 0;
    mAttributes->setObject(fnd::Value(isRandom), fnd::Value("isRandom"));
}

// Registers no undo of its own: setTransitionID derives the flag from the ID, and undoing the ID
// passes through here again.
void TPTransition::setIsRandom(bool random)
{
    {
        ChangeGuard guard(*this, "isRandom");
        mIsRandom = random;
        mAttributes->setObject(fnd::Value(random), fnd::Value("isRandom"));
    }
    if (auto* plug = boundPlug()) {
        TPMontageLock lock(mParentContainer->lockedMontage());
        plug->setTransitionAttribute(fnd::Value(random), fnd::String("isRandom"));
    }
}

// Copies the fields directly, because setPresetID would overwrite edited input values with the
// catalogue's. The copy has no container, so it has no plug or undo manager until it gets one.
fnd::Ref<fnd::Object> TPTransition::copy() const
{
    auto copy = fnd::make<TPTransition>();
    copy->mDuration = mDuration;
    copy->mTransitionID = mTransitionID;
    copy->mPresetID = mPresetID;
    copy->mIsRandom = mIsRandom;
    copy->mAttributes = TPDeepCopy(mAttributes.get());
    return copy;
}

// ID, preset and duration live in members, so they are written into the table just before it is
// archived. Unset ones are removed, or a value from an earlier archiving would be saved again. The
// cast is needed because this changes the table in a const method.
void TPTransition::encodeWithCoder(fnd::Coder& coder) const
{
    auto* self = const_cast<TPTransition*>(this);
    if (mTransitionID)
        self->mAttributes->setObject(fnd::Value(*mTransitionID), fnd::Value("transitionID"));
    else
        self->mAttributes->removeObjectForKey(fnd::Value("transitionID"));
    if (mPresetID)
        self->mAttributes->setObject(fnd::Value(*mPresetID), fnd::Value("presetID"));
    else
        self->mAttributes->removeObjectForKey(fnd::Value("presetID"));
    self->mAttributes->setObject(fnd::Value(mDuration), fnd::Value("duration"));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAttributes)), "attributes");
}

bool TPTransition::initWithCoder(fnd::Coder& coder)
{
    auto decoded = coder.decodeObject("attributes").asDictionary();
    // The table comes first, since everything below is read from it.
    mAttributes = TPDecodedTable(decoded.get());
    mTransitionID = TPArchivedString(mAttributes.get(), "transitionID");
    mPresetID = TPArchivedString(mAttributes.get(), "presetID");
    // Negative durations become 0. So does NaN, because std::max returns its first argument when
    // the comparison fails; the order of the arguments matters.
    mDuration = std::max(0.0, TPArchivedDouble(mAttributes.get(), "duration"));
    // Worked out from the ID, not from the archived "isRandom" entry, so flag and ID agree after
    // reading.
    mIsRandom = mTransitionID && *mTransitionID == kTPTransitionRandomID;
    // A value map of another type reads as none.
    if (mAttributes->objectForKey(fnd::Value(kTransitionAttributesKey)).hasValue() && !transitionAttributes())
        mAttributes->removeObjectForKey(fnd::Value(kTransitionAttributesKey));
    return true;
}

fnd::String TPTransition::description() const
{
    auto attributes = transitionAttributes();
    return fnd::String::format(
        "================================== Transition ==================================\n"
        "\t                 Transition ID: %@\n"
        "\t                     Preset ID: %@\n"
        "\t           Transition Duration: %f\n"
        "\t                    Attributes: %@\n",
        mTransitionID.value_or(fnd::String("(null)")), mPresetID.value_or(fnd::String("(null)")), mDuration,
        attributes ? attributes->description() : fnd::String("(null)"));
}

fnd::String TPTransition::fullDebugLog() const
{
    return fnd::String::format("\n%@\n", description());
}

void TPTransition::dump() const
{
    fnd::log("%@", fullDebugLog());
}
