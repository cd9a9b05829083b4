// TPLayer's children: the effect-container family (the kinds implement the
// edits), the filters and animation paths mirrored into the plug, and the
// scripting accessors over them.

#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPScriptingAnimations.hpp"

#include "fnd/Array.hpp"

void TPLayer::addEffectContainer(const fnd::Ref<TPEffectContainer>& container)
{
    // Appending is an insertion at the current count, so a layer kind that overrides the insertion
    // gets both add methods with it. With three containers the index passed is 3.
    insertEffectContainersAtIndex({ container }, static_cast<int64_t>(mEffectContainers.count()));
}

void TPLayer::addEffectContainers(const std::vector<fnd::Ref<TPEffectContainer>>& containers)
{
    insertEffectContainersAtIndex(containers, static_cast<int64_t>(mEffectContainers.count()));
}

// The base kind ignores this edit, and the removal and move below, so containers added to a plain
// TPLayer are dropped without an error. A kind that holds containers must override all three
// together.
void TPLayer::insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>&, int64_t) { }

void TPLayer::removeEffectContainersAtIndices(const fnd::IndexSet&) { }

void TPLayer::removeAllEffectContainers()
{
    // The range covers every index from 0 to count - 1, and the kind's own removal does the work.
    // An empty list stops here, so no removal starts for nothing.
    if (!mEffectContainers.empty())
        removeEffectContainersAtIndices(fnd::IndexSet(fnd::Range { 0, mEffectContainers.count() }));
}

void TPLayer::moveEffectContainersFromIndicesToIndex(const fnd::IndexSet&, int64_t) { }

// The base kind takes no playlist and drops the call; TPLayerSerializer overrides it.
void TPLayer::setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>&) { }

// Collects what the generic child list needs to edit this layer's filters. It is built afresh for
// each edit, because the bind step and the montage depend on whether a plug and a document are
// there at that moment. The lambdas capture this layer, so the hooks must not outlive it.
TPChildListHooks<TPLayer, TPFilter> TPLayer::filterHooks()
{
    TPChildListHooks<TPLayer, TPFilter> hooks;
    hooks.key = "filters";
    hooks.kind = TPChildKind::Filter;
    hooks.hasParent = [](const TPFilter& filter) { return filter.parent() != nullptr; };
    hooks.attach = [this](TPFilter& filter) { filter.setParent(this); };
    // Without a plug there is no bind step, and the filters live in the producer's list alone.
    if (mLayerPlug)
        hooks.bind = [this](TPFilter& filter, size_t position) {
            // The model filter goes in at the list's own position, which keeps both orders equal;
            // the index-based removals below depend on that. A filter without an ID is inserted
            // under an empty one.
            filter.setFilter(mLayerPlug->insertFilterWithFilterID(filter.filterID().value_or(fnd::String()), position));
        };
    // Clears the links on the producer side only. The model filter is taken out of the plug
    // separately, in removeFiltersAtIndices.
    hooks.detach = [](TPFilter& filter) {
        filter.setParent(nullptr);
        filter.setFilter(nullptr);
    };
    hooks.removeAtIndices = &TPLayer::removeFiltersAtIndices;
    hooks.insertAtIndex = &TPLayer::insertFiltersAtIndex;
    hooks.montage = parentDocument() ? mMontage.get() : nullptr;
    return hooks;
}

void TPLayer::addFilter(const fnd::Ref<TPFilter>& filter)
{
    insertFiltersAtIndex({ filter }, static_cast<int64_t>(mFilters.count()));
}

void TPLayer::addFilters(const std::vector<fnd::Ref<TPFilter>>& filters)
{
    insertFiltersAtIndex(filters, static_cast<int64_t>(mFilters.count()));
}

void TPLayer::insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index)
{
    mFilters.insert(*this, filterHooks(), undoManager(), filters, index);
}

void TPLayer::removeFiltersAtIndices(const fnd::IndexSet& indexes)
{
    // Returning on an empty set also keeps lastIndex below from being asked of a set that has no
    // last index.
    if (mFilters.empty() || indexes.isEmpty())
        return;
    // The plug is edited first, while the indices still describe both lists, and only if all of
    // them are in range. With three filters and the set {1, 3}, the last index 3 is not below 3,
    // so the plug stays untouched and the list alone receives the set.
    if (mLayerPlug && indexes.lastIndex() < mFilters.count()) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->removeFiltersAtIndices(indexes);
    }
    mFilters.remove(*this, filterHooks(), undoManager(), indexes);
}

void TPLayer::removeAllFilters()
{
    if (!mFilters.empty())
        removeFiltersAtIndices(fnd::IndexSet(fnd::Range { 0, mFilters.count() }));
}

void TPLayer::moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    // The index counts positions in the list before anything is taken out. For A B C D, moving {0,
    // 1} to 3 places them before D and gives C A B D.
    mFilters.move(indexes, index, TPMoveTarget::OriginalList);
    // Converts the index for the plug. In the move of {0, 1} to 3, two moved indices lie below 3,
    // so the target is 3 - 2 = 1, the place after C in the shortened list C D.
    if (mLayerPlug && !indexes.isEmpty()) {
        // The plug counts its target in the list without the moved filters.
        const size_t target = static_cast<size_t>(index) - indexes.countOfIndexesInRange(fnd::Range { 0, static_cast<size_t>(index) });
        TPMontageLock lock(mMontage.get());
        mLayerPlug->moveFiltersAtIndices(indexes, target);
    }
}

TPChildMapHooks<TPLayer, TPAnimationPath> TPLayer::animationPathHooks()
{
    TPChildMapHooks<TPLayer, TPAnimationPath> hooks;
    hooks.key = "animationPaths";
    hooks.kind = TPChildKind::AnimationPath;
    hooks.hasParent = [](const TPAnimationPath& path) { return path.parent() != nullptr; };
    hooks.attach = [this](TPAnimationPath& path) { path.setParent(this); };
    if (mLayerPlug) {
        // The model path under the key is removed before the plug is asked for one, so the
        // producer path is not tied to the object that was there before.
        hooks.bind = [this](TPAnimationPath& path, const fnd::String& key) {
            mLayerPlug->removeAnimationPathForKey(key);
            path.setAnimationPath(mLayerPlug->animationPathForKey(key, true));
        };
        // Present only with a plug, as it dereferences it; it empties the model's slot for the
        // key.
        hooks.unbindKey = [this](const fnd::String& key) { mLayerPlug->removeAnimationPathForKey(key); };
    }
    hooks.detach = [](TPAnimationPath& path) {
        path.setAnimationPath(nullptr);
        path.setParent(nullptr);
    };
    hooks.montage = parentDocument() ? mMontage.get() : nullptr;
    hooks.set = &TPLayer::setAnimationPathForKey;
    hooks.remove = &TPLayer::removeAnimationPathForKey;
    return hooks;
}

void TPLayer::setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key)
{
    mAnimationPaths.set(*this, animationPathHooks(), undoManager(), path, key);
}

void TPLayer::removeAnimationPathForKey(const fnd::String& key)
{
    mAnimationPaths.remove(*this, animationPathHooks(), undoManager(), key);
}

namespace {

// Wraps the children in a new array on each call. A script that changes the array does not change
// the layer's list, but the elements are the layer's own objects, not copies.
template<class Child>
fnd::Value arrayOf(const std::vector<fnd::Ref<Child>>& children)
{
    auto array = fnd::Array::createMutable();
    for (const auto& child : children)
        array->addObject(fnd::Value(fnd::Ref<fnd::Object>(child)));
    return fnd::Value(fnd::Ref<fnd::Object>(array));
}

fnd::IndexSet oneIndex(int64_t index)
{
    return fnd::IndexSet(static_cast<size_t>(index));
}

} // namespace

void TPLayer::insertObjectInEffectContainersAtIndex(const fnd::Ref<TPEffectContainer>& container, int64_t index)
{
    insertEffectContainersAtIndex({ container }, index);
}

void TPLayer::removeObjectFromEffectContainersAtIndex(int64_t index)
{
    // The element itself is not used. The lookup comes before oneIndex makes the index unsigned,
    // where -1 would turn into a huge position.
    mEffectContainers.at(index);
    removeEffectContainersAtIndices(oneIndex(index));
}

void TPLayer::replaceObjectInEffectContainersAtIndex(int64_t index, const fnd::Ref<TPEffectContainer>& container)
{
    // Two edits in a row at the same index: replacing 1 in A B C with X gives A C, then A X C. The
    // removal must come first, or the index would name the new container.
    removeObjectFromEffectContainersAtIndex(index);
    insertObjectInEffectContainersAtIndex(container, index);
}

void TPLayer::insertObjectInFiltersAtIndex(const fnd::Ref<TPFilter>& filter, int64_t index)
{
    insertFiltersAtIndex({ filter }, index);
}

void TPLayer::removeObjectFromFiltersAtIndex(int64_t index)
{
    mFilters.at(index);
    removeFiltersAtIndices(oneIndex(index));
}

void TPLayer::replaceObjectInFiltersAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter)
{
    removeObjectFromFiltersAtIndex(index);
    insertObjectInFiltersAtIndex(filter, index);
}

fnd::Ref<fnd::Dictionary> TPLayer::scriptingAnimations() const
{
    return TPScriptingAnimationsOf(mAnimationPaths.items());
}

void TPLayer::setScriptingAnimations(const fnd::Dictionary* map)
{
    // Entries are merged by key through the normal setter, so model binding and undo work as for a
    // single edit. Paths under keys the map does not mention stay.
    for (const auto& [key, path] : TPAnimationPathsFromScripting(map))
        setAnimationPathForKey(path, key);
}

fnd::Ref<fnd::scripting::IndexSpecifier> TPLayer::objectSpecifier() const
{
    // A negative z index means there is no position to name, so the layer gets no specifier. A
    // specifier names a place and not an object, so it goes stale when layers are reordered.
    const int64_t index = zIndex();
    if (index < 0)
        return nullptr;
    // The document is the top-level container of a script's evaluation.
    return fnd::scripting::IndexSpecifier::create(fnd::String("document"), nullptr, fnd::String("layers"), index,
        fnd::String("layer"));
}

fnd::Value TPLayer::valueForKey(std::string_view key) const
{
    // These two keys are answered from the C++ lists, which have to be wrapped as arrays; all
    // other keys go to the base lookup.
    if (key == "effectContainers")
        return arrayOf(mEffectContainers.items());
    if (key == "filters")
        return arrayOf(mFilters.items());
    return fnd::Object::valueForKey(key);
}
