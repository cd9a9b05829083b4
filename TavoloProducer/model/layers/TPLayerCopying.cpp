// TPLayer's rebuilding from a stored plug, copying, debug output and archiving.

#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <algorithm>

// Builds the map aside and swaps it in whole. No hooks are passed, so nothing is written to the
// plug and no undo is registered; that is why each path's parent is set by hand.
void TPLayer::recreateAnimationPathsWithPlug(const TCPlugParallel& plug)
{
    TPChildMap<TPLayer, TPAnimationPath>::Map paths;
    for (const auto& modelPath : plug.animationPaths()) {
        // A model path without a key cannot be stored in the map and is skipped. If two share a
        // key, the first one met is kept.
        auto key = modelPath->key();
        if (!key || paths.count(key->str()))
            continue;
        auto path = TPAnimationPath::animationPath();
        path->setParent(this);
        path->recreateWithAnimationPath(modelPath);
        paths.emplace(key->str(), std::move(path));
    }
    mAnimationPaths.replaceAll(std::move(paths));
}

// The base kind rebuilds nothing. A kind overrides this and calls the helpers for scalars, filters
// and animation paths, as TPLayerSerializer does.
void TPLayer::recreateWithPlug(const fnd::Ref<TCPlugParallel>&) { }

// Takes over the stored plug and reads its scalars. The plug must not be null, as it is
// dereferenced at once. Members are assigned directly rather than through setters, so reading a
// stored show does not write back into it.
void TPLayer::recreateStructWithPlug(const fnd::Ref<TCPlugParallel>& stored)
{
    mLayerPlug = stored;
    const TCPlugParallel& plug = *stored;
    mNumberOfLoops = truncatedLoopCount(plug.numberOfLoops());
    mPosition = plug.position();
    mSize = plug.size();
    mZPosition = plug.zPosition();
    mRotationAngle = plug.rotationAngle();
    mXRotationAngle = plug.xRotationAngle();
    mYRotationAngle = plug.yRotationAngle();
    mOpacity = plug.opacity();
    mTimeIn = plug.timeIn();
    // The layer keeps the length of one pass, while the plug gives the length over all loops: a
    // full duration of 30 with 3 loops gives 10. The division uses the plug's own loop count, not
    // the truncated one above, and a count of zero gives 0 instead of a division by zero.
    mDuration = plug.numberOfLoops() > 0 ? plug.fullDuration() / plug.numberOfLoops() : 0;
    mAudioPriority = plug.audioPriority();
    mDurationPadding = 0;
    // An attribute that is missing or not a string clears the ID, so one from an earlier state
    // does not survive the rebuild.
    const fnd::Value identifier = plug.userInfoAttributeForKey(fnd::String(kLayerIDUserInfoKey));
    mLayerID = identifier.isString() ? std::optional<fnd::String>(identifier.asString()) : std::nullopt;
}

void TPLayer::recreateFiltersWithPlug(const TCPlugParallel& plug)
{
    std::vector<fnd::Ref<TPFilter>> filters;
    // Held in a local so the list stays alive during the loop. Its order becomes the producer's
    // order, which later index-based edits apply to both sides.
    const auto ordered = plug.orderedFilters();
    for (const auto& modelFilter : *ordered) {
        // A stored filter without an ID still gets a producer filter, made with an empty ID.
        // Skipping it would shift the indices of all filters after it.
        auto filter = TPFilter::filterWithID(modelFilter->filterID().value_or(fnd::String()));
        filter->setParent(this);
        filter->recreateWithFilter(modelFilter);
        filters.push_back(std::move(filter));
    }
    mFilters.replaceAll(std::move(filters));
}

// Lets copy() create the right kind of layer: a subclass overrides this, and copy() itself stays
// shared.
fnd::Ref<TPLayer> TPLayer::makeEmptyLayer() const
{
    return fnd::make<TPLayer>();
}

// Copies plain values by direct assignment. The plug and the layer ID are left out, so the copy
// neither shares the model object nor takes over the source's identity.
void TPLayer::copyStruct(const TPLayer& source)
{
    mNumberOfLoops = source.mNumberOfLoops;
    mPosition = source.mPosition;
    mSize = source.mSize;
    mZPosition = source.mZPosition;
    mRotationAngle = source.mRotationAngle;
    mXRotationAngle = source.mXRotationAngle;
    mYRotationAngle = source.mYRotationAngle;
    mOpacity = source.mOpacity;
    mTimeIn = source.mTimeIn;
    mDuration = source.mDuration;
    mAudioPriority = source.mAudioPriority;
    mTitle = source.mTitle;
}

fnd::Ref<fnd::Object> TPLayer::copy() const
{
    // The copy is filled through the same overridable edits as any layer. The scalars go first; in
    // a serial layer, adding the containers then works out the duration again from the copied
    // children.
    auto layer = makeEmptyLayer();
    layer->copyStruct(*this);
    std::vector<fnd::Ref<TPEffectContainer>> containers;
    // Children are copied and not shared, because each holds a single link to its parent. Handing
    // over the originals would tie one child to two layers.
    for (const auto& container : mEffectContainers.items())
        containers.push_back(fnd::dynamicRefCast<TPEffectContainer>(container->copy()));
    layer->addEffectContainers(containers);
    std::vector<fnd::Ref<TPFilter>> filters;
    for (const auto& filter : mFilters.items())
        filters.push_back(fnd::dynamicRefCast<TPFilter>(filter->copy()));
    layer->addFilters(filters);
    for (const auto& [key, path] : mAnimationPaths.items())
        layer->setAnimationPathForKey(fnd::dynamicRefCast<TPAnimationPath>(path->copy()), fnd::String(key));
    // The serial layer's setter raises for a playlist that already has a parent, which is one more
    // reason to hand it a copy.
    if (mAudioPlaylist)
        layer->setAudioPlaylist(fnd::dynamicRefCast<TPAudioPlaylist>(mAudioPlaylist->copy()));
    return layer;
}

fnd::String TPLayer::description() const
{
    // The casts to int matter: %d in a variable argument list expects exactly that type, while
    // zIndex() and the counts are wider.
    return fnd::String::format("============================= Layer %d Description =============================\n"
                               "\t        Effect Container Count: %d\n"
                               "\t                  Filter Count: %d\n"
                               "\t                      Duration: %f\n"
                               "\t                Has Layer Plug: %@\n",
        static_cast<int>(zIndex()), static_cast<int>(mEffectContainers.count()), static_cast<int>(mFilters.count()), mDuration,
        fnd::String(mLayerPlug ? "YES" : "NO"));
}

fnd::String TPLayer::fullDebugLog() const
{
    // description() is virtual, so a subclass's extra lines appear at the top of the log as well.
    std::string text = fnd::String::format("\n%@\n", description()).str();
    text += fnd::String::format("============================= Layer %d Effect Containers =======================\n", static_cast<int>(zIndex())).str();
    for (const auto& container : mEffectContainers.items())
        text += fnd::String::format("%@\n", container->description()).str();
    text += fnd::String::format("================================= Layer %d Filters =============================\n", static_cast<int>(zIndex())).str();
    for (const auto& filter : mFilters.items())
        text += fnd::String::format("%@\n", filter->description()).str();
    return fnd::String(text);
}

void TPLayer::dump() const
{
    // The text is passed as an argument and not as the format, so a percent sign in a description
    // is printed as it stands.
    fnd::log("%@", fullDebugLog());
}

void TPLayer::encodeWithCoder(fnd::Coder& coder) const
{
    // Scalars share one dictionary, with point and size stored as text. The key names must match
    // those in initWithCoder. The link to the plug is not archived, so a decoded layer has to be
    // bound again.
    auto attributes = fnd::Dictionary::createMutable({
        { fnd::Value("numberOfLoops"), fnd::Value(mNumberOfLoops) },
        { fnd::Value("opacity"), fnd::Value(static_cast<float>(mOpacity)) },
        { fnd::Value("position"), fnd::Value(TPPointText(mPosition)) },
        { fnd::Value("zPosition"), fnd::Value(static_cast<float>(mZPosition)) },
        { fnd::Value("size"), fnd::Value(TPSizeText(mSize)) },
        { fnd::Value("rotationAngle"), fnd::Value(static_cast<float>(mRotationAngle)) },
        { fnd::Value("xRotationAngle"), fnd::Value(static_cast<float>(mXRotationAngle)) },
        { fnd::Value("yRotationAngle"), fnd::Value(static_cast<float>(mYRotationAngle)) },
        { fnd::Value("timeIn"), fnd::Value(mTimeIn) },
        { fnd::Value("duration"), fnd::Value(mDuration) },
        { fnd::Value("isAudioLayer"), fnd::Value(mIsAudioLayer) },
        { fnd::Value("audioPriority"), fnd::Value(mAudioPriority) },
    });
    // The title and the ID are written only when set, so a missing key stands for no value.
    if (mTitle)
        attributes->setObject(fnd::Value(*mTitle), fnd::Value("title"));
    if (mLayerID)
        attributes->setObject(fnd::Value(*mLayerID), fnd::Value("layerID"));
    auto containers = fnd::Array::createMutable();
    for (const auto& container : mEffectContainers.items())
        containers->addObject(fnd::Value(fnd::Ref<fnd::Object>(container)));
    // The children are encoded as objects under their own keys, beside the attributes dictionary
    // and not inside it.
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(containers)), "effectContainers");
    auto filters = fnd::Array::createMutable();
    for (const auto& filter : mFilters.items())
        filters->addObject(fnd::Value(fnd::Ref<fnd::Object>(filter)));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(filters)), "filters");
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
    auto paths = fnd::Dictionary::createMutable();
    // Each path is stored under its map key, which the decoder needs in order to put it back in
    // the same slot.
    for (const auto& [key, path] : mAnimationPaths.items())
        paths->setObject(fnd::Value(fnd::Ref<fnd::Object>(path)), fnd::Value(fnd::String(key)));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(paths)), "animationPaths");
    if (mAudioPlaylist)
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAudioPlaylist)), "audioPlaylist");
}

bool TPLayer::initWithCoder(fnd::Coder& coder)
{
    // Entries are fetched by key, so the attributes can be read first although encodeWithCoder
    // writes them after the containers and filters.
    auto attributes = coder.decodeObject("attributes").as<fnd::Dictionary>();
    const auto* table = attributes.get();
    mTitle = TPArchivedString(table, "title");
    mNumberOfLoops = TPArchivedInteger(table, "numberOfLoops");
    mAudioPriority = TPArchivedInteger(table, "audioPriority");
    // Narrowed to float like the archived value, so a decoded number equals the one that was
    // written.
    mOpacity = static_cast<float>(TPArchivedDouble(table, "opacity"));
    mZPosition = static_cast<float>(TPArchivedDouble(table, "zPosition"));
    mRotationAngle = static_cast<float>(TPArchivedDouble(table, "rotationAngle"));
    mXRotationAngle = static_cast<float>(TPArchivedDouble(table, "xRotationAngle"));
    mYRotationAngle = static_cast<float>(TPArchivedDouble(table, "yRotationAngle"));
    mPosition = TPArchivedPoint(table, "position");
    mSize = TPArchivedSize(table, "size");
    mTimeIn = TPArchivedDouble(table, "timeIn");
    mDuration = TPArchivedDouble(table, "duration");
    mIsAudioLayer = TPArchivedBool(table, "isAudioLayer");
    mLayerID = TPArchivedString(table, "layerID");

    std::vector<fnd::Ref<TPEffectContainer>> containers;
    // Accepts an entry only if it is a container, has no parent yet and is not in the list
    // already. The search for duplicates is needed because parents are set after this loop: the
    // same container listed twice would still look free the second time.
    if (auto list = coder.decodeObject("effectContainers").as<fnd::Array>())
        for (size_t i = 0; i < list->count(); ++i)
            if (auto container = list->objectAtIndex(i).as<TPEffectContainer>(); container && !container->parentLayer()
                && std::find(containers.begin(), containers.end(), container) == containers.end())
                containers.push_back(container);
    for (const auto& container : containers)
        container->setParentLayer(this);
    // Replaces the list without hooks, so decoding binds nothing to a model and registers no undo.
    // The parents therefore had to be set by hand just before.
    mEffectContainers.replaceAll(std::move(containers));
    std::vector<fnd::Ref<TPFilter>> filters;
    // Filters follow the same rule as containers: a wrong type, a filter with a parent or a
    // repeated one is left out, and the rest keep their order.
    if (auto list = coder.decodeObject("filters").as<fnd::Array>())
        for (size_t i = 0; i < list->count(); ++i)
            if (auto filter = list->objectAtIndex(i).as<TPFilter>(); filter && !filter->parent()
                && std::find(filters.begin(), filters.end(), filter) == filters.end())
                filters.push_back(filter);
    for (const auto& filter : filters)
        filter->setParent(this);
    mFilters.replaceAll(std::move(filters));
    TPChildMap<TPLayer, TPAnimationPath>::Map paths;
    if (auto table = coder.decodeObject("animationPaths").as<fnd::Dictionary>())
        table->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            auto path = value.as<TPAnimationPath>();
            // Here the parent is set inside the loop, so it also catches duplicates: a path stored
            // under two keys has a parent when it comes up again, and keeps only the first key.
            if (key.isString() && path && !path->parent()) {
                path->setParent(this);
                paths.emplace(key.stringValue().str(), std::move(path));
            }
            return true;
        });
    mAnimationPaths.replaceAll(std::move(paths));
    // The playlist is kept as decoded, without a parent link.
    mAudioPlaylist = coder.decodeObject("audioPlaylist").as<TPAudioPlaylist>();
    // Entries that cannot be used are skipped above rather than reported, so decoding does not
    // fail because of them.
    return true;
}
