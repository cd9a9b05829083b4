// TPLayer: the scalars with their undo and model writes, timing and padding,
// the plug binding and clean-up.

#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>
#include <limits>

#include "fnd/ClassInfo.hpp"

#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/Log.hpp"

#include <algorithm>

namespace {

void setUpTPLayerClass(fnd::ClassBuilder<TPLayer>& builder)
{
    // The list behind this key has no setter here: the kinds edit it through their insert, remove
    // and move overrides, so its notification is left to them.
    builder.manualNotification("effectContainers");
}

} // namespace

FND_DEFINE_CLASS(TPLayer, setUpTPLayerClass)

TPLayer::TPLayer() = default;

// The kinds run cleanup in their own destructors, while their overrides still exist.
TPLayer::~TPLayer() = default;

// Makes the serial kind because the base class ignores container edits; a plain TPLayer would
// accept an insertion call and stay empty.
fnd::Ref<TPLayer> TPLayer::layer()
{
    return fnd::make<TPLayerSerializer>();
}

void TPLayer::setTitle(const std::optional<fnd::String>& title)
{
    // The old title is captured before the store below. Undo goes back through the setter, which
    // registers the opposite step in turn. Without a document undoManager() is null.
    TPRegisterUndo(undoManager(), *this, [old = mTitle](TPLayer& layer) { layer.setTitle(old); });
    ChangeGuard guard(*this, "title");
    mTitle = title;
}

// Converts toward zero, so 2.7 gives 2 and -2.7 gives -2. The range tests come before the cast
// because converting NaN or an out-of-range double to an integer is undefined behaviour in C++.
int64_t TPLayer::truncatedLoopCount(double loops) noexcept
{
    // 2^63 is exact as a double, while the largest int64_t, 2^63 - 1, is not and would round up to
    // it. Hence >= for the upper test: 2^63 itself no longer fits.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // NaN compares false with both limits and would otherwise reach the cast.
    if (std::isnan(loops))
        return 1;
    if (loops >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (loops <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(loops);
}

void TPLayer::setNumberOfLoops(double loops)
{
    TPRegisterUndo(undoManager(), *this, [old = numberOfLoops()](TPLayer& layer) { layer.setNumberOfLoops(old); });
    {
        // The inner block ends the guard before the montage lock is taken; the other setters that
        // write the plug follow the same order.
        ChangeGuard guard(*this, "numberOfLoops");
        mNumberOfLoops = truncatedLoopCount(loops);
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setNumberOfLoops(loops);
        // Uses the stored count, not the argument. With loops 2.7 and a duration of 10 the plug
        // gets a loop count of 2.7 but a main duration of 2 x 10 = 20.
        mLayerPlug->setMainDuration(numberOfLoops() * mDuration);
    }
    // Runs with or without a plug, since the document's length depends on the layer and not on its
    // binding.
    resetDocumentDuration();
}

void TPLayer::setOpacity(double opacity)
{
    TPRegisterUndo(undoManager(), *this, [old = mOpacity](TPLayer& layer) { layer.setOpacity(old); });
    {
        ChangeGuard guard(*this, "opacity");
        mOpacity = opacity;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        // The plug takes single precision; opacity() keeps returning the full double, so read the
        // value from the layer and not back from the plug.
        mLayerPlug->setOpacity(static_cast<float>(opacity));
    }
}

// setXPosition and setYPosition come through here with the other coordinate filled in, so changing
// one coordinate records the whole point for undo.
void TPLayer::setPosition(fnd::Point position)
{
    TPRegisterUndo(undoManager(), *this, [old = mPosition](TPLayer& layer) { layer.setPosition(old); });
    {
        ChangeGuard guard(*this, "position");
        mPosition = position;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setPosition(position);
    }
}

// Also the path for setWidth and setHeight, which pass the unchanged side along.
void TPLayer::setSize(fnd::Size size)
{
    TPRegisterUndo(undoManager(), *this, [old = mSize](TPLayer& layer) { layer.setSize(old); });
    {
        ChangeGuard guard(*this, "size");
        mSize = size;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setSize(size);
    }
}

void TPLayer::setZPosition(double z)
{
    TPRegisterUndo(undoManager(), *this, [old = mZPosition](TPLayer& layer) { layer.setZPosition(old); });
    {
        ChangeGuard guard(*this, "zPosition");
        mZPosition = z;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setZPosition(static_cast<float>(z));
    }
}

// This angle and the x and y angles are independent values, each with its own key and undo step;
// setting one leaves the other two as they are.
void TPLayer::setRotationAngle(double angle)
{
    TPRegisterUndo(undoManager(), *this, [old = mRotationAngle](TPLayer& layer) { layer.setRotationAngle(old); });
    {
        ChangeGuard guard(*this, "rotationAngle");
        mRotationAngle = angle;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setRotationAngle(static_cast<float>(angle));
    }
}

void TPLayer::setXRotationAngle(double angle)
{
    TPRegisterUndo(undoManager(), *this, [old = mXRotationAngle](TPLayer& layer) { layer.setXRotationAngle(old); });
    {
        ChangeGuard guard(*this, "xRotationAngle");
        mXRotationAngle = angle;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setXRotationAngle(static_cast<float>(angle));
    }
}

void TPLayer::setYRotationAngle(double angle)
{
    TPRegisterUndo(undoManager(), *this, [old = mYRotationAngle](TPLayer& layer) { layer.setYRotationAngle(old); });
    {
        ChangeGuard guard(*this, "yRotationAngle");
        mYRotationAngle = angle;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setYRotationAngle(static_cast<float>(angle));
    }
}

void TPLayer::setTimeIn(double seconds)
{
    TPRegisterUndo(undoManager(), *this, [old = mTimeIn](TPLayer& layer) { layer.setTimeIn(old); });
    {
        ChangeGuard guard(*this, "timeIn");
        mTimeIn = seconds;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setTimeIn(seconds);
    }
}

// The flag stays in the layer: nothing is written to the plug here, nor when a plug is bound
// later.
void TPLayer::setIsAudioLayer(bool audio)
{
    TPRegisterUndo(undoManager(), *this, [old = mIsAudioLayer](TPLayer& layer) { layer.setIsAudioLayer(old); });
    ChangeGuard guard(*this, "isAudioLayer");
    mIsAudioLayer = audio;
}

void TPLayer::setAudioPriority(int64_t priority)
{
    TPRegisterUndo(undoManager(), *this, [old = mAudioPriority](TPLayer& layer) { layer.setAudioPriority(old); });
    {
        ChangeGuard guard(*this, "audioPriority");
        mAudioPriority = priority;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setAudioPriority(static_cast<int32_t>(priority));
    }
}

// Needs a plug as well as a document: a layer in a document but not yet bound also gives -1.
int64_t TPLayer::zIndex() const
{
    if (!mParentDocument || !mLayerPlug)
        return -1;
    return mLayerPlug->zIndex();
}

// Registers no undo, unlike the scalar setters above, because the duration follows from the
// containers and is set again when they change.
void TPLayer::setDuration(double seconds)
{
    // The duration is kept from its containers' changes one by one: rounding
    // left over from them (a sum of lengths that cancel) is no negative length.
    if (seconds > -0.00001 && seconds < 0)
        seconds = 0;
    {
        ChangeGuard guard(*this, "duration");
        mDuration = seconds;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        // With padding 1, 3 loops and a duration of 10 the plug gets 31. The floor at 0 applies to
        // the plug alone: with no padding, 2 loops and -0.5 the total of -1 is logged and sent as
        // 0, while mDuration keeps -0.5.
        double total = mDurationPadding + numberOfLoops() * mDuration;
        if (total < 0) {
            fnd::log("WendlowSlideshow: Trying to set a duration less than 0.");
            total = 0;
        }
        mLayerPlug->setMainDuration(total);
    }
    resetStartTimes();
    // During a batch of changes the document is left alone; setSkipTimeCalculations(false) resets
    // it once at the end.
    if (!mSkipTimeCalculations)
        resetDocumentDuration();
}

void TPLayer::setParentDocument(TPDocumentServices* document)
{
    // The check comes before the store, so a refused document leaves the old link in place. Moving
    // a layer takes a call with null first. The link also supplies the undo manager and the target
    // of duration resets.
    TPCheckOneParent(mParentDocument, document, TPChildKind::Layer);
    mParentDocument = document;
}

// Neither undoable nor announced through a guard. Without a plug the identifier is just kept, and
// setLayerPlug writes it on binding.
void TPLayer::setLayerID(const std::optional<fnd::String>& identifier)
{
    mLayerID = identifier;
    if (!mLayerPlug)
        return;
    TPMontageLock lock(mMontage.get());
    writeLayerIDToPlug();
}

// Expects a bound plug and a montage lock already held by the caller. Without an identifier it
// writes an empty value under the key.
void TPLayer::writeLayerIDToPlug()
{
    mLayerPlug->setUserInfoAttributeForKey(mLayerID ? fnd::Value(*mLayerID) : fnd::Value(), fnd::String(kLayerIDUserInfoKey));
}

// Binding pushes the layer's state into the plug, overwriting what the plug held for these
// scalars. The lock is taken on mMontage, so set the montage that goes with the plug before
// calling this. Null unbinds the layer and also detaches its filters and paths from their model
// objects, while their own settings stay in the layer.
void TPLayer::setLayerPlug(fnd::Ref<TCPlugParallel> plug)
{
    mLayerPlug = std::move(plug);
    if (!mLayerPlug) {
        for (const auto& filter : mFilters.items())
            filter->setFilter(nullptr);
        for (const auto& [key, path] : mAnimationPaths.items())
            path->setAnimationPath(nullptr);
        return;
    }
    TPMontageLock lock(mMontage.get());
    mLayerPlug->setNumberOfLoops(numberOfLoops());
    mLayerPlug->setPosition(mPosition);
    mLayerPlug->setSize(mSize);
    mLayerPlug->setZPosition(static_cast<float>(mZPosition));
    mLayerPlug->setRotationAngle(static_cast<float>(mRotationAngle));
    mLayerPlug->setXRotationAngle(static_cast<float>(mXRotationAngle));
    mLayerPlug->setYRotationAngle(static_cast<float>(mYRotationAngle));
    mLayerPlug->setOpacity(static_cast<float>(mOpacity));
    mLayerPlug->setTimeIn(mTimeIn);
    mLayerPlug->setMainDuration(mDurationPadding + mDuration * numberOfLoops());
    mLayerPlug->setAudioPriority(static_cast<int32_t>(mAudioPriority));
    writeLayerIDToPlug();
    // Walks the filters in list order, giving each the model filter that the new plug creates for
    // its ID.
    for (const auto& filter : mFilters.items())
        filter->setFilter(mLayerPlug->addFilterWithFilterID(filter->filterID().value_or(fnd::String())));
    for (const auto& [key, path] : mAnimationPaths.items())
        path->setAnimationPath(mLayerPlug->animationPathForKey(fnd::String(key), true));
}

void TPLayer::setSkipTimeCalculations(bool skip)
{
    // Times due are worked out with the lengths they were due for, before
    // the lengths change unrecorded.
    if (skip)
        refreshStartTimes();
    // The flag must change before resetStartTimes, which returns early while it is set: switching
    // it off marks the times due, switching it on does not.
    mSkipTimeCalculations = skip;
    resetStartTimes();
    if (!skip)
        resetDocumentDuration();
}

// With 2 loops, a duration of 10 and padding raised from 0 to 1.5, the plug gets 2 x 11.5 = 23. A
// later setDuration(10) would write 1.5 + 20 = 21.5, so the result depends on which of the two ran
// last.
void TPLayer::updateDurationPadding(double amount)
{
    mDurationPadding = std::max(0.0, mDurationPadding + amount);
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setMainDuration(numberOfLoops() * (mDuration + mDurationPadding));
    }
    if (mParentDocument)
        mParentDocument->setDurationPadding(mParentDocument->durationPadding() + amount);
}

// Takes back the padding held for unconnected outgoing transitions around the container; the
// connected state itself is read, not changed. For containers A, B, C and index 1, with A and B
// unconnected and outro lengths 1 and 2, the padding drops by 2 and then by 1. If B is already
// connected, A is not looked at.
void TPLayer::reconnectTransitionForEffectContainerAtIndex(int64_t index)
{
    const auto& list = mEffectContainers.items();
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return;
    const auto& container = list[static_cast<size_t>(index)];
    if (container->isTransitionConnected())
        return;
    updateDurationPadding(-container->outroTransitionDuration());
    // The first container's predecessor is the last one, as the list wraps round when the layer
    // loops. The range check above ensures that the list is not empty.
    const auto& previous = index == 0 ? list.back() : list[static_cast<size_t>(index) - 1];
    if (previous->isTransitionConnected())
        return;
    updateDurationPadding(-previous->outroTransitionDuration());
}

void TPLayer::reconnectAllTransitions()
{
    // A copy of the list, so the walk stays valid even if reconnecting a transition alters the
    // layer's own list.
    const auto containers = mEffectContainers.items();
    for (const auto& container : containers)
        if (!container->isTransitionConnected())
            container->reconnectTransition();
}

void TPLayer::resetStartTimes()
{
    if (mSkipTimeCalculations)
        return;
    mStartTimesDue = true;
}

void TPLayer::refreshStartTimes() const
{
    if (!mStartTimesDue)
        return;
    // Cleared before the walk, so a nested call made while the times are being stored returns at
    // once instead of starting over.
    mStartTimesDue = false;
    double t = 0;
    for (const auto& container : mEffectContainers.items()) {
        container->storeComputedStartTime(t);
        // Durations 5, 4 and 3 with outgoing transitions of 1, 0.5 and 0 give starts of 0, 4 and
        // 7.5. Times count from the start of the layer's content, without timeIn.
        t += container->duration() - container->outroTransitionDuration();
    }
}

int64_t TPLayer::positionOfEffectContainer(const TPEffectContainer* container) const
{
    const auto& list = mEffectContainers.items();
    // A remembered position counts only if the list still holds this container there, so list
    // edits need not clear the map. Pointers of removed containers may linger as keys, but they
    // are compared and not dereferenced.
    const auto known = [&]() -> int64_t {
        const auto found = mContainerPositions.find(container);
        if (found == mContainerPositions.end() || found->second >= list.size()
            || list[found->second].get() != container)
            return -1;
        return static_cast<int64_t>(found->second);
    };
    if (const int64_t position = known(); position >= 0)
        return position;
    // The list changed since the positions were taken: take them again.
    mContainerPositions.clear();
    mContainerPositions.reserve(list.size());
    // If a container stood in the list twice, try_emplace would keep its first position.
    for (size_t i = 0; i < list.size(); ++i)
        mContainerPositions.try_emplace(list[i].get(), i);
    // Still -1 when the container is not in the list; such a lookup pays for a full rebuild each
    // time.
    return known();
}

void TPLayer::cleanup()
{
    removeAllEffectContainers();
    removeAllFilters();
    // Copied because removing a path changes the map, which would invalidate an iteration over the
    // original.
    const auto paths = mAnimationPaths.items();
    for (const auto& [key, path] : paths)
        removeAnimationPathForKey(fnd::String(key));
    setAudioPlaylist(nullptr);
}
