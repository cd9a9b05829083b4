#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "fnd/ClassInfo.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <algorithm>

namespace {

void setUpTPLayerClass(fnd::ClassBuilder<TPLayer>& builder)
{
    builder.manualNotification("effectContainers");
}

} // namespace

FND_DEFINE_CLASS(TPLayer, setUpTPLayerClass)

TPLayer::TPLayer() = default;

// The kinds run cleanup in their own destructors, while their overrides still exist.
TPLayer::~TPLayer() = default;

fnd::Ref<TPLayer> TPLayer::layer()
{
    return fnd::make<TPLayerSerializer>();
}

void TPLayer::setTitle(const std::optional<fnd::String>& title)
{
    TPRegisterUndo(undoManager(), *this, [old = mTitle](TPLayer& layer) { layer.setTitle(old); });
    ChangeGuard guard(*this, "title");
    mTitle = title;
}

void TPLayer::setNumberOfLoops(double loops)
{
    TPRegisterUndo(undoManager(), *this, [old = numberOfLoops()](TPLayer& layer) { layer.setNumberOfLoops(old); });
    {
        ChangeGuard guard(*this, "numberOfLoops");
        mNumberOfLoops = static_cast<int64_t>(loops);
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        mLayerPlug->setNumberOfLoops(loops);
        mLayerPlug->setMainDuration(numberOfLoops() * mDuration);
    }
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
        mLayerPlug->setOpacity(static_cast<float>(opacity));
    }
}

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

int64_t TPLayer::zIndex() const
{
    if (!mParentDocument || !mLayerPlug)
        return -1;
    return mLayerPlug->zIndex();
}

void TPLayer::setDuration(double seconds)
{
    {
        ChangeGuard guard(*this, "duration");
        mDuration = seconds;
    }
    if (mLayerPlug) {
        TPMontageLock lock(mMontage.get());
        double total = mDurationPadding + numberOfLoops() * mDuration;
        if (total < 0) {
            fnd::log("WendlowSlideshow: Trying to set a duration less than 0.");
            total = 0;
        }
        mLayerPlug->setMainDuration(total);
    }
    resetStartTimes();
    if (!mSkipTimeCalculations)
        resetDocumentDuration();
}

void TPLayer::addEffectContainer(const fnd::Ref<TPEffectContainer>& container)
{
    insertEffectContainersAtIndex({ container }, static_cast<int64_t>(mEffectContainers.count()));
}

void TPLayer::addEffectContainers(const std::vector<fnd::Ref<TPEffectContainer>>& containers)
{
    insertEffectContainersAtIndex(containers, static_cast<int64_t>(mEffectContainers.count()));
}

void TPLayer::insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>&, int64_t) { }

void TPLayer::removeEffectContainersAtIndices(const fnd::IndexSet&) { }

void TPLayer::removeAllEffectContainers()
{
    if (!mEffectContainers.empty())
        removeEffectContainersAtIndices(fnd::IndexSet(fnd::Range { 0, mEffectContainers.count() }));
}

void TPLayer::moveEffectContainersFromIndicesToIndex(const fnd::IndexSet&, int64_t) { }

void TPLayer::setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>&) { }

TPChildListHooks<TPLayer, TPFilter> TPLayer::filterHooks()
{
    TPChildListHooks<TPLayer, TPFilter> hooks;
    hooks.key = "filters";
    hooks.kind = TPChildKind::Filter;
    hooks.hasParent = [](const TPFilter& filter) { return filter.parent() != nullptr; };
    hooks.attach = [this](TPFilter& filter) { filter.setParent(this); };
    if (mLayerPlug)
        hooks.bind = [this](TPFilter& filter, size_t position) {
            filter.setFilter(mLayerPlug->insertFilterWithFilterID(filter.filterID().value_or(fnd::String()), position));
        };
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
    if (mFilters.empty() || indexes.isEmpty())
        return;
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
    mFilters.move(indexes, index, TPMoveTarget::OriginalList);
    if (mLayerPlug && !indexes.isEmpty()) {
        // The plug counts its target in the list without the moved filters.
        const size_t target = static_cast<size_t>(index) - indexes.countOfIndexesInRange(fnd::Range { 0, static_cast<size_t>(index) });
        TPMontageLock lock(mMontage.get());
        mLayerPlug->moveFiltersAtIndices(indexes, target);
    }
}

void TPLayer::setParentDocument(TPDocumentServices* document)
{
    TPCheckOneParent(mParentDocument, document, TPChildKind::Layer);
    mParentDocument = document;
}

void TPLayer::setLayerPlug(fnd::Ref<TCPlugParallel> plug)
{
    mLayerPlug = std::move(plug);
    if (!mLayerPlug) {
        for (const auto& filter : mFilters.items())
            filter->setFilter(nullptr);
        return;
    }
    TPMontageLock lock(mMontage.get());
    mLayerPlug->setNumberOfLoops(numberOfLoops());
    mLayerPlug->setPosition(mPosition);
    mLayerPlug->setSize(mSize);
    mLayerPlug->setZPosition(static_cast<float>(mZPosition));
    mLayerPlug->setOpacity(static_cast<float>(mOpacity));
    mLayerPlug->setTimeIn(mTimeIn);
    mLayerPlug->setMainDuration(mDurationPadding + mDuration * numberOfLoops());
    mLayerPlug->setAudioPriority(static_cast<int32_t>(mAudioPriority));
    for (const auto& filter : mFilters.items())
        filter->setFilter(mLayerPlug->addFilterWithFilterID(filter->filterID().value_or(fnd::String())));
}

void TPLayer::setSkipTimeCalculations(bool skip)
{
    mSkipTimeCalculations = skip;
    resetStartTimes();
    if (!skip)
        resetDocumentDuration();
}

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

void TPLayer::reconnectTransitionForEffectContainerAtIndex(int64_t index)
{
    const auto& list = mEffectContainers.items();
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return;
    const auto& container = list[static_cast<size_t>(index)];
    if (container->isTransitionConnected())
        return;
    updateDurationPadding(-container->outroTransitionDuration());
    const auto& previous = index == 0 ? list.back() : list[static_cast<size_t>(index) - 1];
    if (previous->isTransitionConnected())
        return;
    updateDurationPadding(-previous->outroTransitionDuration());
}

void TPLayer::reconnectAllTransitions()
{
    const auto containers = mEffectContainers.items();
    for (const auto& container : containers)
        if (!container->isTransitionConnected())
            container->reconnectTransition();
}

void TPLayer::resetStartTimes()
{
    if (mSkipTimeCalculations)
        return;
    double t = 0;
    for (const auto& container : mEffectContainers.items()) {
        container->setStartTime(t);
        t += container->duration() - container->outroTransitionDuration();
    }
}

void TPLayer::cleanup()
{
    removeAllEffectContainers();
    removeAllFilters();
    setAudioPlaylist(nullptr);
}

void TPLayer::encodeWithCoder(fnd::Coder& coder) const
{
    auto attributes = fnd::Dictionary::createMutable({
        { fnd::Value("numberOfLoops"), fnd::Value(mNumberOfLoops) },
        { fnd::Value("opacity"), fnd::Value(static_cast<float>(mOpacity)) },
        { fnd::Value("position"), fnd::Value(TPPointText(mPosition)) },
        { fnd::Value("zPosition"), fnd::Value(static_cast<float>(mZPosition)) },
        { fnd::Value("size"), fnd::Value(TPSizeText(mSize)) },
        { fnd::Value("timeIn"), fnd::Value(mTimeIn) },
        { fnd::Value("duration"), fnd::Value(mDuration) },
        { fnd::Value("isAudioLayer"), fnd::Value(mIsAudioLayer) },
        { fnd::Value("audioPriority"), fnd::Value(mAudioPriority) },
    });
    if (mTitle)
        attributes->setObject(fnd::Value(*mTitle), fnd::Value("title"));
    if (mLayerID)
        attributes->setObject(fnd::Value(*mLayerID), fnd::Value("layerID"));
    auto containers = fnd::Array::createMutable();
    for (const auto& container : mEffectContainers.items())
        containers->addObject(fnd::Value(fnd::Ref<fnd::Object>(container)));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(containers)), "effectContainers");
    auto filters = fnd::Array::createMutable();
    for (const auto& filter : mFilters.items())
        filters->addObject(fnd::Value(fnd::Ref<fnd::Object>(filter)));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(filters)), "filters");
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create())), "animationPaths");
    if (mAudioPlaylist)
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAudioPlaylist)), "audioPlaylist");
}

bool TPLayer::initWithCoder(fnd::Coder& coder)
{
    auto attributes = coder.decodeObject("attributes").as<fnd::Dictionary>();
    const auto* table = attributes.get();
    mTitle = TPArchivedString(table, "title");
    mNumberOfLoops = TPArchivedInteger(table, "numberOfLoops");
    mAudioPriority = TPArchivedInteger(table, "audioPriority");
    mOpacity = static_cast<float>(TPArchivedDouble(table, "opacity"));
    mZPosition = static_cast<float>(TPArchivedDouble(table, "zPosition"));
    mPosition = TPArchivedPoint(table, "position");
    mSize = TPArchivedSize(table, "size");
    mTimeIn = TPArchivedDouble(table, "timeIn");
    mDuration = TPArchivedDouble(table, "duration");
    mIsAudioLayer = TPArchivedBool(table, "isAudioLayer");
    mLayerID = TPArchivedString(table, "layerID");

    std::vector<fnd::Ref<TPEffectContainer>> containers;
    if (auto list = coder.decodeObject("effectContainers").as<fnd::Array>())
        for (size_t i = 0; i < list->count(); ++i)
            if (auto container = list->objectAtIndex(i).as<TPEffectContainer>(); container && !container->parentLayer()
                && std::find(containers.begin(), containers.end(), container) == containers.end())
                containers.push_back(container);
    for (const auto& container : containers)
        container->setParentLayer(this);
    mEffectContainers.replaceAll(std::move(containers));
    std::vector<fnd::Ref<TPFilter>> filters;
    if (auto list = coder.decodeObject("filters").as<fnd::Array>())
        for (size_t i = 0; i < list->count(); ++i)
            if (auto filter = list->objectAtIndex(i).as<TPFilter>(); filter && !filter->parent()
                && std::find(filters.begin(), filters.end(), filter) == filters.end())
                filters.push_back(filter);
    for (const auto& filter : filters)
        filter->setParent(this);
    mFilters.replaceAll(std::move(filters));
    // The playlist is kept as decoded, without a parent link.
    mAudioPlaylist = coder.decodeObject("audioPlaylist").as<TPAudioPlaylist>();
    return true;
}
