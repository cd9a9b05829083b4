// TPEffectContainer: the scalars and single slots (transition, colour,
// playlist), the durations with safe timing, the user-info attributes and
// the derived timing values.

#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <cmath>

namespace {

void setUpTPEffectContainerClass(fnd::ClassBuilder<TPEffectContainer>& builder)
{
    builder.manualNotification("effects");
}

// The entry of mAttributes that holds the user-info table; user keys sit one level down and cannot
// collide with keys of mAttributes itself.
constexpr std::string_view kUserInfoKey = "userInfoAttributes";

} // namespace

FND_DEFINE_CLASS(TPEffectContainer, setUpTPEffectContainerClass)

TPEffectContainer::TPEffectContainer() : mAttributes(fnd::Dictionary::createMutable()) { }

TPEffectContainer::~TPEffectContainer()
{
    cleanup();
}

fnd::Ref<TPEffectContainer> TPEffectContainer::effectContainer()
{
    return fnd::make<TPEffectContainer>();
}

// Services are reached through the parent layer, so a container without a layer has no document
// and therefore no undo manager and no safe timing.
TPDocumentServices* TPEffectContainer::documentServices() const
{
    return mParentLayer ? mParentLayer->parentDocument() : nullptr;
}

fnd::UndoManager* TPEffectContainer::undoManager() const
{
    TPDocumentServices* document = documentServices();
    return document ? document->documentUndoManager() : nullptr;
}

TCMontage* TPEffectContainer::montage() const
{
    return mParentLayer ? mParentLayer->montage().get() : nullptr;
}

// The montage to hand to TPMontageLock. It is null without a document, and the lock then holds
// nothing, so edits of a container outside a document run unlocked.
TCMontage* TPEffectContainer::lockedMontage() const
{
    return documentServices() ? montage() : nullptr;
}

bool TPEffectContainer::enforcesSafeTiming() const
{
    TPDocumentServices* document = documentServices();
    if (!document)
        return false;
    // The document attribute kTPDocumentEnforceSafeTiming; absent counts as false.
    fnd::Value value = document->documentAttributeForKey("enforceSafeTiming");
    return value.isNumber() && value.integerValue() != 0;
}

// Null when there is no plug or when the plug is of another kind; callers use the result as the
// test for a serial plug.
TCPlugSerial* TPEffectContainer::serialPlug() const
{
    return dynamic_cast<TCPlugSerial*>(mPlug.get());
}

// Moving to another layer takes two calls, first with null and then with the new layer, because a
// second parent raises before anything is stored. Each successful call also clears the
// disconnected mark that setTransition reads.
void TPEffectContainer::setParentLayer(TPLayer* layer)
{
    TPCheckOneParent(mParentLayer, layer, TPChildKind::EffectContainer);
    mParentLayer = layer;
    mTransitionDisconnected = false;
}

void TPEffectContainer::setLayerDuration(double seconds)
{
    if (mParentLayer)
        mParentLayer->setDuration(seconds);
}

// A serial plug answers with its own index; otherwise the position in the layer's list is used.
// Without a layer the answer is -1.
int64_t TPEffectContainer::index() const
{
    if (!mParentLayer)
        return -1;
    if (TCPlugSerial* plug = serialPlug())
        return plug->index();
    return mParentLayer->positionOfEffectContainer(this);
}

// The intro is the outro transition of the container before this one, so changing that neighbour's
// transition changes this value too.
double TPEffectContainer::introTransitionDuration() const
{
    if (!mParentLayer)
        return 0;
    const int64_t position = mParentLayer->positionOfEffectContainer(this);
    // Covers both the first container, which has no predecessor, and a negative position; either
    // would index out of the list below.
    if (position < 1)
        return 0;
    return mParentLayer->effectContainers()[static_cast<size_t>(position) - 1]->outroTransitionDuration();
}

double TPEffectContainer::startTime() const
{
    // The layer brings start times up to date on demand, so mStartTime should be read through this
    // method while the container is in a layer.
    if (mParentLayer)
        mParentLayer->refreshStartTimes();
    return mStartTime;
}

void TPEffectContainer::setStartTime(double seconds)
{
    // The refresh comes before the assignment, so the value set here is the last one written.
    if (mParentLayer)
        mParentLayer->refreshStartTimes();
    mStartTime = seconds;
}

double TPEffectContainer::outroTransitionDuration() const
{
    return mTransition ? mTransition->duration() : 0;
}

double TPEffectContainer::beginingTransitionTime() const
{
    fnd::logText("Please Use introTransitionDuration:");
    return introTransitionDuration();
}

double TPEffectContainer::endTransitionTime() const
{
    fnd::logText("Please Use outroTransitionDuration:");
    return outroTransitionDuration();
}

// The shortest length that leaves room for both transitions without overlap: an intro of 1 s and
// an outro of 2 s need 3 s.
double TPEffectContainer::findMinDuration() const
{
    if (!mParentLayer)
        return 0;
    return outroTransitionDuration() + introTransitionDuration();
}

// The longest outro transition that fits both this container and the next one, leaving room for
// the transitions on their far sides. With a length of 5, a next container of 4 whose transition
// takes 1, and a previous transition of 3, the limit goes 5, 4, 3 and ends at 5 - 3 = 2. It can be
// negative when the neighbours' transitions are longer than the containers.
double TPEffectContainer::safeTransitionLimit() const
{
    double limit = mDuration;
    if (!mParentLayer)
        return limit;
    const auto& list = mParentLayer->effectContainers();
    const int64_t position = mParentLayer->positionOfEffectContainer(this);
    if (position < 0)
        return limit;
    const size_t i = static_cast<size_t>(position);
    if (i + 1 < list.size()) {
        const auto& next = list[i + 1];
        limit = std::min(limit, next->duration());
        if (next->transition())
            limit = std::min(limit, next->duration() - next->transition()->duration());
    }
    if (i > 0 && list[i - 1]->transition())
        limit = std::min(limit, mDuration - list[i - 1]->transition()->duration());
    return limit;
}

// Replaces the outro transition, detaching the old one before attaching the new one, and adjusts
// the layer's length, since a transition overlaps two containers and shortens the whole. The same
// object is a no-op, and one that already has a parent raises before any undo step or change is
// made.
void TPEffectContainer::setTransition(const fnd::Ref<TPTransition>& transition)
{
    if (transition == mTransition)
        return;
    if (transition && transition->parentContainer())
        TPRaiseManyToOne(TPChildKind::Transition);
    TPRegisterUndo(undoManager(), *this, [old = mTransition](TPEffectContainer& c) { c.setTransition(old); });
    if (transition && enforcesSafeTiming()) {
        // The limit may be negative, so it is raised to 0. The transition is shortened before its
        // duration is read below, so the layer's arithmetic uses the clamped length.
        const double limit = std::max(0.0, safeTransitionLimit());
        if (transition->duration() > limit)
            transition->setDuration(limit);
    }
    // Taken before the old transition is detached, because an old transition without a parent
    // counts as 0. For a layer of 20 s, replacing 1 s by 3 s gives 20 - (3 - 1) = 18 s.
    const double o = mTransition && mTransition->parentContainer() ? mTransition->duration() : 0;
    const double n = transition ? transition->duration() : 0;
    const double layerDuration = mParentLayer ? mParentLayer->duration() - (n - o) : 0;
    ChangeGuard guard(*this, "transition");
    if (fnd::Ref<TPTransition> old = std::exchange(mTransition, nullptr))
        old->setParentContainer(nullptr);
    if (transition) {
        mTransition = transition;
        mTransition->setParentContainer(this);
        // While the transition is marked as disconnected, the change in overlap also goes to the
        // layer's padding; the removal branch passes -o because no new length replaces the old.
        if (mTransitionDisconnected && mParentLayer)
            mParentLayer->updateDurationPadding(n - o);
    } else if (TCPlugSerial* plug = serialPlug()) {
        if (mTransitionDisconnected && mParentLayer)
            mParentLayer->updateDurationPadding(-o);
        mTransitionDisconnected = false;
        TPMontageLock lock(lockedMontage());
        // The model keeps its own copy of the transition's settings, so ID, duration and both
        // attributes are emptied together; otherwise parts of the removed transition would remain
        // on the plug.
        plug->setTransitionID(std::nullopt);
        plug->setTransitionDuration(0);
        const fnd::Value empty { fnd::Ref<fnd::Object>(fnd::Dictionary::create()) };
        plug->setTransitionAttribute(empty, fnd::String(kTCTransitionAttributeCIFilterAttributesKey));
        plug->setTransitionAttribute(empty, fnd::String(kTCTransitionAttributePresetIDKey));
    }
    // Written last, from the value computed before the swap, so it does not depend on what the
    // steps between did to the layer's duration.
    if (mParentLayer)
        setLayerDuration(layerDuration);
}

// Without a plug the colour is only stored. With one, a colour needs the parallelizer form, so the
// container is converted first; clearing the colour converts back only if shouldBeParallelizer()
// finds no other need for that form. The colour is stored before that question is asked.
void TPEffectContainer::setBackgroundColor(const std::optional<TCColor>& color)
{
    TPRegisterUndo(undoManager(), *this, [old = mBackgroundColor](TPEffectContainer& c) { c.setBackgroundColor(old); });
    {
        ChangeGuard guard(*this, "backgroundColor");
        mBackgroundColor = color;
    }
    if (!mPlug)
        return;
    if (color) {
        if (!mParallelizer)
            convertFromEffectContainerToParallelizer();
    } else if (mParallelizer && !shouldBeParallelizer()) {
        convertFromParallelizerToEffectContainer();
    }
    if (mParallelizer) {
        TPMontageLock lock(lockedMontage());
        mParallelizer->setBackgroundColor(color);
    }
}

// Swaps the playlist in the order detach, convert, attach. A playlist that already has an owner
// raises before the undo step is registered. Without a plug the new playlist gets its parent but
// no montage or model playlist yet.
void TPEffectContainer::setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist)
{
    if (playlist == mAudioPlaylist)
        return;
    if (playlist && playlist->parentObject())
        TPRaiseManyToOne(TPChildKind::Playlist);
    TPRegisterUndo(undoManager(), *this, [old = mAudioPlaylist](TPEffectContainer& c) { c.setAudioPlaylist(old); });
    ChangeGuard guard(*this, "audioPlaylist");
    // The member is emptied before shouldBeParallelizer() is asked below, and the old playlist
    // loses its parent, montage and model playlist under one lock, so a renderer does not see it
    // half detached.
    if (fnd::Ref<TPAudioPlaylist> old = std::exchange(mAudioPlaylist, nullptr)) {
        TPMontageLock lock(lockedMontage());
        old->setParentObject(nullptr);
        old->setMontage(nullptr);
        old->setAudioPlaylist(nullptr);
    }
    if (!playlist) {
        if (mPlug && mParallelizer && !shouldBeParallelizer())
            convertFromParallelizerToEffectContainer();
        return;
    }
    mAudioPlaylist = playlist;
    mAudioPlaylist->setParentObject(this);
    if (!mPlug)
        return;
    if (!mParallelizer)
        convertFromEffectContainerToParallelizer();
    // Tested again because the model playlist can only come from a parallelizer, which the
    // conversion above has to have produced.
    if (mParallelizer) {
        TPMontageLock lock(lockedMontage());
        mAudioPlaylist->setMontage(montage());
        mAudioPlaylist->setAudioPlaylist(mParallelizer->audioPlaylistCreateIfNeeded());
    }
}

// Sets the length and passes the change on to the layer, the effects and the plug. NaN and
// negative values are ignored, while 0 is accepted.
void TPEffectContainer::setDuration(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return;
    TPRegisterUndo(undoManager(), *this, [old = mDuration](TPEffectContainer& c) { c.setDuration(old); });
    // Under safe timing a length too short for both transitions is raised: with 1 s in and 2 s
    // out, a request for 2 s becomes 3 s.
    if (enforcesSafeTiming() && findMinDuration() > seconds)
        seconds = findMinDuration();
    // Taken after the clamp and before mDuration changes. Going from 5 to 8 gives 3, so a 20 s
    // layer becomes 23 s and a plug main duration of 5 becomes 8.
    const double delta = seconds - mDuration;
    {
        ChangeGuard guard(*this, "duration");
        mDuration = seconds;
    }
    if (mParentLayer)
        setLayerDuration(mParentLayer->duration() + delta);
    for (const auto& effect : mEffects.items())
        effect->scaleMainDuration();
    // The direct form's plug carries the effect's own phases (set above);
    // otherwise the plug's main duration is the container's length.
    const bool direct = mEffects.count() == 1 && !mEffects.items().front()->plug();
    if (mPlug && !direct) {
        double main = mPlug->mainDuration() + delta;
        // Rounding left over from earlier edits never reaches the model as a negative length.
        if (main > -0.00001 && main < 0)
            main = 0;
        TPMontageLock lock(lockedMontage());
        mPlug->setMainDuration(main);
    }
}

// Fits the container to its effects. A single effect sets the length whatever `smallest` says; for
// several, lengths of 3 and 5 give 3 when it is true and 5 otherwise. An empty container is left
// alone.
void TPEffectContainer::calculateDurationToSmallest(bool smallest)
{
    const auto& effects = mEffects.items();
    if (effects.empty())
        return;
    const double old = mDuration;
    if (effects.size() == 1) {
        const TPEffect& effect = *effects.front();
        const double full = effect.fullDuration();
        // Equal length alone is not enough to stop when there is a plug, because its phases may
        // still differ from the effect's.
        if (full == mDuration && !mPlug)
            return;
        if (full != mDuration) {
            willChangeValueForKey("duration");
            mDuration = full;
            didChangeValueForKey("duration");
            if (mParentLayer)
                setLayerDuration(mParentLayer->duration() + (full - old));
        }
        if (!mPlug)
            return;
        TPMontageLock lock(lockedMontage());
        // An effect without its own plug has its three phases on the container's plug. Each is
        // compared first, so unchanged phases are not written again.
        if (!effect.plug()) {
            if (mPlug->phaseInDuration() != effect.phaseInDuration())
                mPlug->setPhaseInDuration(effect.phaseInDuration());
            if (mPlug->phaseOutDuration() != effect.phaseOutDuration())
                mPlug->setPhaseOutDuration(effect.phaseOutDuration());
            if (mPlug->mainDuration() != effect.mainDuration())
                mPlug->setMainDuration(effect.mainDuration());
        } else if (mPlug->mainDuration() != full) {
            // Parallel form: the effect's phases are on its own plug.
            mPlug->setMainDuration(full);
        }
        return;
    }
    double chosen = effects.front()->fullDuration();
    for (const auto& effect : effects)
        chosen = smallest ? std::min(chosen, effect->fullDuration()) : std::max(chosen, effect->fullDuration());
    willChangeValueForKey("duration");
    mDuration = chosen;
    didChangeValueForKey("duration");
    if (mParentLayer)
        setLayerDuration(mParentLayer->duration() + (chosen - old));
    // Runs after mDuration holds the chosen length, so effects of other lengths are rescaled
    // against the new value.
    for (const auto& effect : effects)
        effect->scaleMainDuration();
    if (mPlug) {
        TPMontageLock lock(lockedMontage());
        mPlug->setMainDuration(chosen);
    }
}

// An empty value removes the key. This also makes undo work for a key that was not there: the old
// value read is empty, so undoing removes it again.
void TPEffectContainer::setUserInfoAttributeForKey(const fnd::Value& value, const fnd::String& key)
{
    TPRegisterUndo(undoManager(), *this,
        [old = userInfoAttributeForKey(key), key](TPEffectContainer& c) { c.setUserInfoAttributeForKey(old, key); });
    // The edit is made on a copy that then replaces the stored table, so a table obtained earlier
    // does not change under its holder.
    auto table = TPDeepCopy(mAttributes->objectForKey(fnd::Value(kUserInfoKey)).asDictionary().get());
    if (value.hasValue())
        table->setObject(value, fnd::Value(key));
    else
        table->removeObjectForKey(fnd::Value(key));
    mAttributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(table)), fnd::Value(kUserInfoKey));
}

fnd::Value TPEffectContainer::userInfoAttributeForKey(const fnd::String& key) const
{
    auto table = mAttributes->objectForKey(fnd::Value(kUserInfoKey)).asDictionary();
    return table ? table->objectForKey(fnd::Value(key)) : fnd::Value();
}

// Also run by the destructor. The transition keeps a pointer back to this container, and
// setTransition(nullptr) clears it in case the transition is still held elsewhere; with no
// transition set it returns at once.
void TPEffectContainer::cleanup()
{
    removeAllEffects();
    removeAllFilters();
    setTransition(nullptr);
}

// The parallelizer wins when there is one; otherwise the last effect's container stands for the
// whole, and an empty container gives null.
fnd::Ref<TCContainer> TPEffectContainer::container() const
{
    if (mParallelizer)
        return mParallelizer;
    return mEffects.empty() ? nullptr : fnd::Ref<TCContainer>(mEffects.items().back()->container());
}
