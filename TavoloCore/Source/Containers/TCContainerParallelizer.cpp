// TCContainerParallelizer: layers by id and in z order.

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Set.hpp"

#include <algorithm>

namespace {

// Turns plugs into a Set, both for reads of the "plugs" property and for the change announcements.
// Those pass a one-element list holding just the layer that was added or removed, not the whole
// membership.
fnd::Ref<fnd::Set> parallelizerPlugSet(const std::vector<fnd::Ref<TCPlugParallel>>& plugs)
{
    return fnd::Set::create(std::vector<fnd::Value>(plugs.begin(), plugs.end()));
}

// "zOrderedPlugs" is declared dependent on "plugs", so adding or removing a layer announces
// "plugs" alone. A z index change leaves the membership as it is and announces "zOrderedPlugs"
// directly, in observeValueForKeyPath.
void setUpTCContainerParallelizerClass(fnd::ClassBuilder<TCContainerParallelizer>& builder)
{
    builder
        .property("plugs", tc::detail::readOnlyProperty<TCContainerParallelizer>([](const TCContainerParallelizer& self) {
            return parallelizerPlugSet(self.plugs());
        }))
        .property("zOrderedPlugs", tc::detail::readOnlyProperty<TCContainerParallelizer>([](const TCContainerParallelizer& self) {
            // Holding the shared array in a local makes begin and end come from the same array,
            // even if the cache is replaced meanwhile.
            auto ordered = self.zOrderedPlugs();
            return fnd::Array::create(std::vector<fnd::Value>(ordered->begin(), ordered->end()));
        }))
        .property("backgroundColor", tc::detail::noValueProperty())
        .dependentKeys("zOrderedPlugs", { "plugs" });
}

} // namespace

FND_DEFINE_CLASS(TCContainerParallelizer, setUpTCContainerParallelizerClass)

TCContainerParallelizer::TCContainerParallelizer() = default;
TCContainerParallelizer::~TCContainerParallelizer() = default;

std::vector<fnd::Ref<TCPlugParallel>> TCContainerParallelizer::plugs() const
{
    // The lock covers the whole copy. The Refs in the copy keep the layers alive for the caller,
    // even if they are removed afterwards.
    std::lock_guard guard(mPlugsLock);
    return mPlugs;
}

size_t TCContainerParallelizer::countOfPlugs() const
{
    std::lock_guard guard(mPlugsLock);
    return mPlugs.size();
}

fnd::Ref<TCPlugParallel> TCContainerParallelizer::plugForID(const fnd::String& identifier) const
{
    std::lock_guard guard(mPlugsLock);
    for (const auto& plug : mPlugs) {
        // A layer without an id matches nothing, not even an empty identifier.
        std::optional<fnd::String> id = plug->idInSupercontainer();
        if (id && *id == identifier)
            return plug;
    }
    return nullptr;
}

std::optional<TCPlugChildTiming> TCContainerParallelizer::timingOfChild(const fnd::String& argument) const
{
    // plugForID has released the lock by the time the timing is read; the Ref keeps the layer
    // alive until then.
    fnd::Ref<TCPlugParallel> layer = plugForID(argument);
    if (!layer)
        return std::nullopt;
    // Layers run side by side, so the start is the layer's own time-in and owes nothing to the
    // other layers, unlike a serializer's steps.
    return TCPlugChildTiming { layer->timeIn(), layer->timingPhases() };
}

fnd::Ref<TCPlugParallel> TCContainerParallelizer::setPlugForContainer(const fnd::Ref<TCContainer>& container,
    const fnd::String& identifier)
{
    if (!container || container->montage() != montage()) {
        tc::detail::assertFailure("(inContainer.montage == mMontage)");
        return nullptr;
    }
    // The guard lives only as long as this if statement, so the lock is free again before the plug
    // is built and announced. demolish walks the layers once, so one added after it would never be
    // demolished by it.
    if (std::lock_guard guard(mPlugsLock); mDemolished)
        return nullptr;
    fnd::Ref<TCPlugParallel> plug = tcMakeFromScratch<TCPlugParallel>(montage());
    // The plug gets its supercontainer, container and id before it enters mPlugs, so a reader that
    // finds it there sees it complete.
    plug->setSupercontainer(this);
    plug->setContainer(container);
    plug->setIDInSupercontainer(identifier);
    plug->addObserver(*this, "zIndex", fnd::ObservingOptions::None);

    // Without observers the Set of changed layers is not built; an empty one stands in for it in
    // both announcements.
    fnd::Ref<fnd::Set> added = hasObservers() ? parallelizerPlugSet({ plug }) : fnd::Set::create();
    willChangeValueForKey("plugs", fnd::SetMutation::Union, *added);
    {
        std::lock_guard guard(mPlugsLock);
        // Dropped in the same locked section as the insertion, so zOrderedPlugs cannot return a
        // cached order that lacks the new layer.
        mCachedZOrderedPlugs.reset();
        mPlugs.push_back(plug);
    }
    didChangeValueForKey("plugs", fnd::SetMutation::Union, *added);
    return plug;
}

// Works in two locked sections, with the announcement between them made unlocked: the first finds
// the layer, the second erases it.
void TCContainerParallelizer::removePlug(TCPlugParallel* plug)
{
    if (!plug)
        return;
    fnd::Ref<TCPlugParallel> member;
    {
        std::lock_guard guard(mPlugsLock);
        // Compares addresses only, so a pointer that is not a layer here is never dereferenced.
        auto found = std::find_if(mPlugs.begin(), mPlugs.end(),
            [&](const fnd::Ref<TCPlugParallel>& candidate) { return candidate.get() == plug; });
        if (found == mPlugs.end())
            return;
        // This Ref keeps the layer alive through the erase and the last announcement, when mPlugs
        // no longer holds it.
        member = *found;
    }
    member->removeObserver(*this, "zIndex");
    fnd::Ref<fnd::Set> removed = hasObservers() ? parallelizerPlugSet({ member }) : fnd::Set::create();
    willChangeValueForKey("plugs", fnd::SetMutation::Minus, *removed);
    {
        std::lock_guard guard(mPlugsLock);
        mCachedZOrderedPlugs.reset();
        // Searches again by value, because the lock was released in between and the iterator found
        // earlier may no longer be valid.
        mPlugs.erase(std::remove(mPlugs.begin(), mPlugs.end(), member), mPlugs.end());
        member->setContainer(nullptr);
        member->setSupercontainer(nullptr);
    }
    didChangeValueForKey("plugs", fnd::SetMutation::Minus, *removed);
}

void TCContainerParallelizer::removePlugForID(const fnd::String& identifier)
{
    // The local Ref keeps the raw pointer valid during the call. An unknown id gives null, which
    // removePlug ignores; if several layers share the id, one call removes one of them.
    fnd::Ref<TCPlugParallel> plug = plugForID(identifier);
    removePlug(plug.get());
}

TCContainerParallelizer::PlugArray TCContainerParallelizer::zOrderedPlugs() const
{
    std::lock_guard guard(mPlugsLock);
    if (!mCachedZOrderedPlugs) {
        std::vector<fnd::Ref<TCPlugParallel>> sorted = mPlugs;
        // Sorts a copy, so mPlugs keeps insertion order. The sort is stable: layers A, B, C with z
        // indexes 2, 0, 2 come out as B, A, C, so equal z indexes stay in the order they were
        // added.
        std::stable_sort(sorted.begin(), sorted.end(),
            [](const fnd::Ref<TCPlugParallel>& a, const fnd::Ref<TCPlugParallel>& b) { return a->zIndex() < b->zIndex(); });
        // The array is const and shared. Later changes only reset the cache pointer, so a caller
        // still holding the old array can go on iterating over it.
        mCachedZOrderedPlugs = std::make_shared<const std::vector<fnd::Ref<TCPlugParallel>>>(std::move(sorted));
    }
    return mCachedZOrderedPlugs;
}

std::optional<TCColor> TCContainerParallelizer::backgroundColor() const
{
    std::lock_guard guard(modelMonitor());
    return mBackgroundColor;
}

void TCContainerParallelizer::setBackgroundColor(const std::optional<TCColor>& color)
{
    // Declared before the lock, so it is destroyed after it, when the monitor has been released.
    ChangeGuard change(*this, "backgroundColor");
    std::lock_guard guard(modelMonitor());
    mBackgroundColor = color;
}

void TCContainerParallelizer::observeValueForKeyPath(std::string_view keyPath, fnd::Object&, const fnd::Change*, void*)
{
    if (keyPath != "zIndex")
        return;
    willChangeValueForKey("zOrderedPlugs");
    {
        std::lock_guard guard(mPlugsLock);
        mCachedZOrderedPlugs.reset();
    }
    didChangeValueForKey("zOrderedPlugs");
}

fnd::Ref<fnd::Dictionary> TCContainerParallelizer::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCContainer::imprint();
    result->setObject(fnd::Value(tc::detail::imprintsOf(plugs())), tc::detail::imprintKey(kTCObjectKeyParallelizerPlugs));
    // Red and green go in as the origin, blue and alpha as the size: red 1, green 0.5, blue 0,
    // alpha 1 becomes origin (1, 0.5), size (0, 1). Without a colour the key is left out, and the
    // reader then sets none.
    if (std::optional<TCColor> color = backgroundColor())
        result->setObject(fnd::Value(fnd::stringFromRect(fnd::makeRect(color->red, color->green, color->blue, color->alpha))),
            tc::detail::imprintKey(kTCObjectKeyParallelizerBackgroundColor));
    return result;
}

bool TCContainerParallelizer::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCContainer::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    auto read = tc::detail::readChildImprints<TCPlugParallel>(imprint, kTCObjectKeyParallelizerPlugs, montage, name);
    // Layers are observed only when this object has an id; demolish tests the same condition
    // before it removes the observers.
    bool live = objectID().has_value();
    for (const auto& plug : read) {
        plug->setSupercontainer(this);
        if (live)
            plug->addObserver(*this, "zIndex", fnd::ObservingOptions::None);
    }
    {
        std::lock_guard guard(mPlugsLock);
        mPlugs = std::move(read);
        mCachedZOrderedPlugs.reset();
    }
    if (auto text = tc::detail::imprintString(imprint, kTCObjectKeyParallelizerBackgroundColor, name)) {
        fnd::Rect rect = fnd::rectFromString(text->utf8());
        std::lock_guard guard(modelMonitor());
        mBackgroundColor = TCColor { rect.origin.x, rect.origin.y, rect.size.width, rect.size.height };
    }
    return true;
}

void TCContainerParallelizer::demolish()
{
    {
        std::lock_guard guard(mPlugsLock);
        if (mDemolished)
            return;
        // Set before any layer is torn down, so a repeated or nested call returns at once and
        // setPlugForContainer refuses new layers.
        mDemolished = true;
        // The layers move to a local list first. The lock is re-entrant, so code that reads this
        // object while a layer is being demolished finds an empty set.
        std::vector<fnd::Ref<TCPlugParallel>> plugs = std::move(mPlugs);
        mPlugs.clear();
        mCachedZOrderedPlugs.reset();
        for (const auto& plug : plugs) {
            if (objectID())
                plug->removeObserver(*this, "zIndex");
            plug->demolish();
        }
    }
    {
        std::lock_guard guard(modelMonitor());
        mBackgroundColor.reset();
    }
    TCContainer::demolish();
}
