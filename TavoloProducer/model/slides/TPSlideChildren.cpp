// The slide's frame, filters and animation paths, its binding to a model
// slide and its rebuilding from one.

#include "TavoloProducer/model/effects/TPSlide.hpp"

#include "TavoloProducer/model/base/TPAnimationPathsRebuild.hpp"
#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"

#include "fnd/KeyValueObserving.hpp"

// Keeps three things in step: the mFrame field, the parent link of the old and new frame, and the
// frame ID in a bound model slide. Null removes the frame.
void TPSlide::setFrame(const fnd::Ref<TPFrame>& frame)
{
    // Setting the same frame again only renews its parent link, with no undo entry and no change
    // notice. Null on a slide without a frame also ends here.
    if (frame == mFrame) {
        if (frame)
            frame->setParentSlide(this);
        return;
    }
    // Registered before the swap, while mFrame is still the old frame. The closure holds a
    // reference, so that frame stays alive for undo, and undoing runs through this same method and
    // so registers the redo.
    TPRegisterUndo(undoManager(), *this, [old = mFrame](TPSlide& slide) { slide.setFrame(old); });
    fnd::Ref<TPFrame> replaced;
    {
        // The guard's scope covers the swap alone; by the time it ends, the field holds the new
        // frame, though the parent links are not yet updated.
        ChangeGuard guard(*this, "frame");
        replaced = std::exchange(mFrame, frame);
    }
    // The old frame may have moved to another slide in the meantime, and clearing its parent then
    // would cut that slide's link.
    if (replaced && replaced->parentSlide() == this)
        replaced->setParentSlide(nullptr);
    if (frame)
        frame->setParentSlide(this); // leaves any other slide, writes itself into a bound model slide
    if (mModelSlide)
        mModelSlide->setFrameID(frame ? frame->frameID() : std::nullopt);
}

std::optional<TPPhaseDurations> TPSlide::filterPhaseDurations() const
{
    if (!mParentEffect)
        return std::nullopt;
    return mParentEffect->phaseDurations();
}

// Filters.

TPChildListHooks<TPSlide, TPFilter> TPSlide::filterHooks()
{
    // The hooks describe to the shared child list how this slide adopts, binds and releases a
    // filter. They are built anew for each operation because they depend on whether a model slide
    // is bound at that moment.
    TPChildListHooks<TPSlide, TPFilter> hooks;
    hooks.key = "filters";
    hooks.kind = TPChildKind::Filter;
    hooks.hasParent = [](const TPFilter& filter) { return filter.parent() != nullptr; };
    hooks.attach = [this](TPFilter& filter) { filter.setParent(this); };
    // An unbound slide leaves this hook empty. Its filters get their model counterparts later, in
    // setSlide().
    if (mModelSlide)
        hooks.bind = [this](TPFilter& filter, size_t position) {
            filter.setFilter(mModelSlide->insertFilterWithFilterID(filter.filterID().value_or(fnd::String()), position));
        };
    // Clears both links of a removed filter, to this slide and to its model filter. The model
    // slide's own list is not touched here; removeFiltersAtIndices() sees to that.
    hooks.detach = [](TPFilter& filter) {
        filter.setParent(nullptr);
        filter.setFilter(nullptr);
    };
    hooks.montage = montage();
    // These two member functions are each other's reverse, and each builds fresh hooks when
    // called, so a later call through them follows the binding of that time.
    hooks.removeAtIndices = &TPSlide::removeFiltersAtIndices;
    hooks.insertAtIndex = &TPSlide::insertFiltersAtIndex;
    return hooks;
}

void TPSlide::addFilter(const fnd::Ref<TPFilter>& filter)
{
    insertFiltersAtIndex({ filter }, static_cast<int64_t>(mFilters.count()));
}

void TPSlide::addFilters(const std::vector<fnd::Ref<TPFilter>>& filters)
{
    insertFiltersAtIndex(filters, static_cast<int64_t>(mFilters.count()));
}

void TPSlide::insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index)
{
    mFilters.insert(*this, filterHooks(), undoManager(), filters, index);
}

// An empty list or index set returns before any undo or notice. The same indexes are then applied
// to both lists, which is correct only while the model slide holds its filters in the same order
// as this one.
void TPSlide::removeFiltersAtIndices(const fnd::IndexSet& indexes)
{
    if (mFilters.empty() || indexes.isEmpty())
        return;
    auto hooks = filterHooks();
    mFilters.remove(*this, hooks, undoManager(), indexes);
    if (mModelSlide) {
        // The change to the model slide is made under the montage lock, which is held to the end
        // of this block.
        TPMontageLock lock(hooks.montage);
        mModelSlide->removeFiltersAtIndices(indexes);
    }
}

void TPSlide::removeAllFilters()
{
    // The range gives a start and a length, so three filters yield the indexes 0 to 2.
    if (!mFilters.empty())
        removeFiltersAtIndices(fnd::IndexSet(fnd::Range { 0, mFilters.count() }));
}

void TPSlide::moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    // The block goes before the filter that stood at the index; the model
    // slide counts its target in the list without the block.
    mFilters.move(indexes, index, TPMoveTarget::OriginalList);
    if (mModelSlide && !indexes.isEmpty()) {
        // Subtracts the moved filters that stood before the index. Moving 0 and 1 to index 3 in A
        // B C D gives 3 - 2 = 1: without the block the model has C D, and inserting at 1 makes C A
        // B D.
        const size_t target = static_cast<size_t>(index) - indexes.countOfIndexesInRange(fnd::Range { 0, static_cast<size_t>(index) });
        TPMontageLock lock(montage());
        mModelSlide->moveFiltersAtIndices(indexes, target);
    }
}

void TPSlide::removeObjectFromFilterAtIndex(int64_t index)
{
    // The lookup comes first, while the index is still signed; the cast below would turn -1 into a
    // huge position.
    mFilters.at(index);
    removeFiltersAtIndices(fnd::IndexSet(static_cast<size_t>(index)));
}

void TPSlide::replaceObjectInFilterAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter)
{
    // Removing first leaves the gap at the same index: replacing 1 in A B C gives A C, then A X C.
    removeObjectFromFilterAtIndex(index);
    insertObjectInFilterAtIndex(filter, index);
}

// Animation paths.

TPChildMapHooks<TPSlide, TPAnimationPath> TPSlide::animationPathHooks()
{
    TPChildMapHooks<TPSlide, TPAnimationPath> hooks;
    hooks.key = "animationPaths";
    hooks.kind = TPChildKind::AnimationPath;
    hooks.hasParent = [](const TPAnimationPath& path) { return path.parent() != nullptr; };
    hooks.attach = [this](TPAnimationPath& path) { path.setParent(this); };
    // As with filters, the model-side hooks exist only while a model slide is bound. The closures
    // read mModelSlide when they run, so they must be used while that binding lasts.
    if (mModelSlide) {
        hooks.bind = [this](TPAnimationPath& path, const fnd::String& key) {
            // The model's old path under this key goes first; otherwise the new path would be
            // attached to what the key held before.
            mModelSlide->removeAnimationPathForKey(key);
            path.setAnimationPath(mModelSlide->animationPathForKey(key, true));
        };
        hooks.unbindKey = [this](const fnd::String& key) { mModelSlide->removeAnimationPathForKey(key); };
    }
    // Releases the path from both its model path and this slide, so that it can be given to
    // another parent. The entry in the model slide is removed by the hook above, which needs the
    // key.
    hooks.detach = [](TPAnimationPath& path) {
        path.setAnimationPath(nullptr);
        path.setParent(nullptr);
    };
    hooks.montage = montage();
    hooks.set = &TPSlide::setAnimationPathForKey;
    hooks.remove = &TPSlide::removeAnimationPathForKey;
    return hooks;
}

void TPSlide::setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key)
{
    mAnimationPaths.set(*this, animationPathHooks(), undoManager(), path, key);
}

void TPSlide::removeAnimationPathForKey(const fnd::String& key)
{
    mAnimationPaths.remove(*this, animationPathHooks(), undoManager(), key);
}

// Empties the slide of filters and animation paths through the normal removers, so the model slide
// follows. The frame stays.
void TPSlide::cleanup()
{
    removeAllFilters();
    // The keys are copied first because each removal changes the map, which would upset a loop
    // running over it.
    std::vector<fnd::String> keys;
    for (const auto& [key, path] : mAnimationPaths.items())
        keys.emplace_back(key);
    for (const auto& key : keys)
        removeAnimationPathForKey(key);
}

// Binding.

void TPSlide::setSlide(fnd::Ref<TCSlide> slide)
{
    // Binding pushes this slide's values into the model slide, the opposite direction to
    // recreateWithSlide(). With null, the filters and paths let go of their model objects but stay
    // in this slide, ready for another binding.
    mModelSlide = std::move(slide);
    if (!mModelSlide) {
        for (const auto& filter : mFilters.items())
            filter->setFilter(nullptr);
        for (const auto& [key, path] : mAnimationPaths.items())
            path->setAnimationPath(nullptr);
        return;
    }
    mCachedAbsolutePath.reset();
    // The frame ID is written before the attributes that belong to it. The attribute table is
    // passed as a copy, so later changes to the frame's own table don't reach the model this way.
    if (mFrame) {
        mModelSlide->setFrameID(mFrame->frameID());
        mModelSlide->setFrameAttribute(fnd::Value(mFrame->presetID()), fnd::String(kTCFrameAttributePresetIDKey));
        mModelSlide->setFrameAttribute(fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(mFrame->frameAttributes()->copy())),
            fnd::String(kTCFrameAttributeQCPatchAttributesKey));
    }
    if (mSizingMode)
        mModelSlide->setGlidezoomType(mSizingMode);
    // Adding in list order gives the model filters the same positions as ours, on which the
    // index-based removal and move depend.
    for (const auto& filter : mFilters.items())
        filter->setFilter(mModelSlide->addFilterWithFilterID(filter->filterID().value_or(fnd::String())));
    for (const auto& [key, path] : mAnimationPaths.items()) {
        const fnd::String name(key);
        // Same replacement as in the bind hook: drop the model's path under this key, then ask for
        // it again and attach ours to that.
        mModelSlide->removeAnimationPathForKey(name);
        path->setAnimationPath(mModelSlide->animationPathForKey(name, true));
    }
    // Timing is written only for a slide with a path, and then only the values that were set; an
    // unset one leaves the model slide's own value in place.
    if (mPath) {
        if (mStartTime != kTPSlideUnset)
            mModelSlide->setStartTime(mStartTime);
        if (mDuration != kTPSlideUnset)
            mModelSlide->setDuration(mDuration);
    }
    // Volume has an unset state and is skipped in it, whereas the fades and duck values below are
    // written every time.
    if (mVolume != kTPSlideUnset)
        mModelSlide->setAudioVolume(static_cast<float>(mVolume));
    mModelSlide->setAudioFadeInDuration(mFadeIn);
    mModelSlide->setAudioFadeOutDuration(mFadeOut);
    mModelSlide->setAudioDuckInDuration(mDuckIn);
    mModelSlide->setAudioDuckOutDuration(mDuckOut);
    mModelSlide->setAudioDuckLevel(static_cast<float>(mDuckLevel));
}

// Rebuilds this slide from the model slide, replacing its filters and animation paths with new
// objects. Fields and child lists are assigned directly, without the undo-registering mutators.
// Null changes nothing.
void TPSlide::recreateWithSlide(fnd::Ref<TCSlide> slide)
{
    if (!slide)
        return;
    // The frame is dealt with while the parameter still holds the slide; the move below empties
    // it. The old frame loses its parent link before it is replaced.
    if (auto frameID = slide->frameID()) {
        auto frame = TPFrame::frameWithFrameID(*frameID);
        if (mFrame)
            mFrame->setParentSlide(nullptr);
        mFrame = frame;
        frame->setParentSlide(this);
        frame->recreateWithSlide(*slide);
    }
    mModelSlide = std::move(slide);
    if (auto mode = mModelSlide->glidezoomType())
        mSizingMode = mode;
    if (mPath) {
        // The model slide is asked whether a time is defined before it is read, so an undefined
        // one leaves the current value standing.
        if (mModelSlide->startTimeIsDefined())
            mStartTime = mModelSlide->startTime();
        if (mModelSlide->durationIsDefined())
            mDuration = mModelSlide->duration();
    }
    mFadeIn = mModelSlide->audioFadeInDuration();
    mFadeOut = mModelSlide->audioFadeOutDuration();
    mDuckIn = mModelSlide->audioDuckInDuration();
    mDuckOut = mModelSlide->audioDuckOutDuration();
    mDuckLevel = mModelSlide->audioDuckLevel();
    // Full volume is recorded as unset, so a later setSlide() does not write it. A model volume of
    // 0.5 is kept as 0.5.
    mVolume = mModelSlide->audioVolume() != 1.0f ? static_cast<double>(mModelSlide->audioVolume()) : kTPSlideUnset;

    // The list is replaced below without hooks, so the old filters must be released here;
    // otherwise any still held elsewhere would keep pointing to this slide and its model filters.
    for (const auto& filter : mFilters.items()) {
        filter->setFilter(nullptr);
        filter->setParent(nullptr);
    }
    // Stays empty when the model gives no ordered list, and the slide then ends up without
    // filters.
    std::vector<fnd::Ref<TPFilter>> filters;
    if (auto ordered = mModelSlide->orderedFilters())
        for (const auto& model : *ordered) {
            auto filter = TPFilter::filterWithFilterID(model->filterID().value_or(fnd::String()));
            // The parent is set before the filter reads its model, so the slide can be reached
            // from it during the rebuild.
            filter->setParent(this);
            filter->recreateWithFilter(model);
            filters.push_back(std::move(filter));
        }
    mFilters.replaceAll(std::move(filters));

    // The old paths are released for the same reason as the filters, before the map is replaced by
    // one built from the model's paths with this slide passed along.
    for (const auto& [key, path] : mAnimationPaths.items()) {
        path->setAnimationPath(nullptr);
        path->setParent(nullptr);
    }
    mAnimationPaths.replaceAll(TPAnimationPathsRebuiltFrom(this, mModelSlide->animationPaths()));
}
