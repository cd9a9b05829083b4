/*
 * Edits to the slideshow are made twice: in lists kept here and in the montage, whose root
 * container holds one plug per layer plus a fixed background audio plug. Inserted layers are bound
 * to new plugs through hooks handed to the shared child list; removal unbinds them, and the plugs
 * are then renumbered so that z order follows list order. After a package is read the flow
 * reverses, and layers are rebuilt from the stored plugs. Model writes take the montage lock,
 * while length and looping updates after layer edits wait until it is released. Media paths,
 * attributes and the playlist are edited beside this.
 */
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentClassSetUp.hpp"

#include "fnd/Array.hpp"

#include "fnd/ClassInfo.hpp"

#include "TavoloProducer/document/document/TPDocumentAuthoring.hpp"
#include "TavoloProducer/catalogues/common/TPScriptEvaluator.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// Layers are numbered from 0, so the background plug is above them as long as there are at most
// 100; renumberLayerPlugs raises it beyond that.
constexpr int32_t kBackgroundAudioZIndex = 100;

void setUpTPDocumentClass(fnd::ClassBuilder<TPDocument>& builder)
{
    // Observers of "layers" hear of a change when willChangeValueForKey and didChangeValueForKey
    // are called by hand. This must agree with automaticallyNotifiesObserversForKey, or a change
    // could be announced twice or not at all.
    builder.manualNotification("layers");
}

} // namespace

FND_DEFINE_CLASS(TPDocument, setUpTPDocumentClass)

fnd::Ref<TPDocument> TPDocument::document()
{
    return fnd::make<TPDocument>();
}

// Builds an empty but complete show: default attributes first, then a montage of zero length, then
// a playlist bound to the background plug. Later code counts on the nested options dictionary and
// on that plug, so both are made here and not on first use.
TPDocument::TPDocument()
{
    TPDocumentSetUpClass();
    // Once per process, before the first document: the catalogues' size
    // scripts run in the producer's script context.
    static std::once_flag classSetUp;
    // The flag is static, so later documents skip the call, and documents made at the same time on
    // several threads wait for the first one to finish it.
    std::call_once(classSetUp, [] { TPSetScriptEvaluator(&TPUtilities::executeScript); });
    mAttributes = fnd::Dictionary::createMutable();
    mFileProperties = fnd::Dictionary::createMutable();
    // The style and the audio scaling mode sit one level down, in a dictionary stored as one
    // attribute. currentStyle and applyStyle look for the style there, not among the top-level
    // attributes.
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value("Classic"), fnd::Value(kTPAuthoringStyleID));
    options->setObject(fnd::Value(int64_t { 0 }), fnd::Value(kTPAuthoringAudioScalingMode));
    mAttributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(options)), fnd::Value(kTPDocumentAuthoringOptions));
    mAttributes->setObject(fnd::Value(true), fnd::Value(kTPDocumentEnforceSafeTiming));
    mAttributes->setObject(fnd::Value(int64_t { 0 }), fnd::Value(kTPDocumentTimingMode));
    mAttributes->setObject(fnd::Value(false), fnd::Value(kTPDocumentPreparedForExport));
    mAttributes->setObject(fnd::Value(true), fnd::Value(kTPDocumentSupportsRandomTransition));
    // A new document has no undo manager until one is set, so code that uses undoManager()
    // directly must accept null, as close() does.
    setUndoManager(nullptr);

    mMontage = TCMontage::createFromScratch();
    mMontage->rootPlug()->setMainDuration(0);

    mAudioPlaylist = TPAudioPlaylist::audioPlaylist();
    mAudioPlaylist->setMontage(mMontage.get());
    mAudioPlaylist->setParentObject(this);

    TCContainerParallelizer* root = rootContainer();
    auto background = mMontage->createParallelizerContainer();
    // The fixed ID is how backgroundPlug finds this plug again and how recreate tells it from a
    // layer. A layer's plug gets a new UUID instead, so the two do not collide.
    auto plug = root->setPlugForContainer(background, fnd::String(kTPBackgroundAudioPlugID));
    plug->setMainDuration(0);
    plug->setZIndex(kBackgroundAudioZIndex);
    mAudioPlaylist->setPlug(plug);
    mAudioPlaylist->setAudioPlaylist(background->audioPlaylistCreateIfNeeded());
}

TPDocument::~TPDocument()
{
    // Nothing done while going away may be undone: an action would keep the
    // dying document as its target.
    setUndoManager(nullptr);
    // This needs mMontage still in place: unbinding the layers takes their plugs out of its root,
    // and letting go of the playlist empties its model songs. The montage is therefore moved away
    // after it.
    cleanup();
    // The montage can outlive this object, because its release is posted to the main run loop. It
    // must stop asking the document for paths before the document is gone.
    mMontage->setAssetPathDelegate(nullptr);
    setAssetKeyDelegate(nullptr);
    // The model may be in use by a renderer on the main run loop: its last
    // release happens there, without waiting.
    fnd::performOnMainThread([montage = std::move(mMontage)]() mutable { montage = nullptr; }, false);
}

void TPDocument::close()
{
    if (fnd::UndoManager* undo = undoManager())
        undo->removeAllActions();
    cleanup();
    // Emptying the document registers undo actions of its own, for the playlist among others.
    // Without this second clearing they would keep the document as their target and could bring
    // its content back.
    if (fnd::UndoManager* undo = undoManager())
        undo->removeAllActions();
}

// The montage and its background plug stay, so layers can still be added afterwards, but
// audioPlaylist() answers null until a new playlist is set.
void TPDocument::cleanup()
{
    removeAllLayers();
    setAudioPlaylist(nullptr);
}

fnd::String TPDocument::displayName() const
{
    if (!fileURL())
        return fnd::String("My Slideshow");
    return appkit::Document::displayName();
}

bool TPDocument::automaticallyNotifiesObserversForKey(std::string_view key) const
{
    return key != "layers";
}

// A stored name wins; the display name stands in when the attribute is absent. Other absent keys
// give an empty value.
fnd::Value TPDocument::documentAttributeForKey(std::string_view key) const
{
    fnd::Value value = mAttributes->objectForKey(fnd::Value(key));
    if (!value.hasValue() && key == kTPDocumentNameAttribute)
        return fnd::Value(displayName());
    return value;
}

void TPDocument::setDocumentAttribute(const fnd::Value& value, std::string_view key)
{
    if (value.hasValue())
        mAttributes->setObject(value, fnd::Value(key));
    else
        mAttributes->removeObjectForKey(fnd::Value(key));
    // This runs after the list is stored or removed, so the table is organized from the new state.
    // The renderer reads that table and not the attribute, so a list changed in any other way
    // would not reach it.
    if (key == kTPDocumentRandomTransitionList)
        organizeRandomTransitions();
}

// Answers none when the options are missing or are not a dictionary, and when the style is absent
// or is not a string, so callers need no type check.
std::optional<fnd::String> TPDocument::currentStyle() const
{
    auto options = mAttributes->objectForKey(fnd::Value(kTPDocumentAuthoringOptions)).as<fnd::Dictionary>();
    if (!options)
        return std::nullopt;
    fnd::Value style = options->objectForKey(fnd::Value(kTPAuthoringStyleID));
    if (!style.isString())
        return std::nullopt;
    return style.stringValue();
}

// ---- Automatic section ----

void TPDocument::addVideoPath(const fnd::String& path)
{
    // The action holds its own copy of the path, since the caller's string may be gone when undo
    // runs. The inverse is an ordinary edit that registers its own inverse in turn, which gives
    // redo.
    TPRegisterUndo(undoManager(), *this, [path](TPDocument& doc) { doc.removePath(path); });
    mVideoPaths.push_back(path);
}

void TPDocument::addVideoPaths(const std::vector<fnd::String>& paths)
{
    // The whole batch is one action, so a single undo takes back all the paths added by this call.
    TPRegisterUndo(undoManager(), *this, [paths](TPDocument& doc) { doc.removePaths(paths); });
    mVideoPaths.insert(mVideoPaths.end(), paths.begin(), paths.end());
}

void TPDocument::addAudioPath(const fnd::String& path)
{
    TPRegisterUndo(undoManager(), *this, [path](TPDocument& doc) { doc.removePath(path); });
    mAudioPaths.push_back(path);
}

void TPDocument::addAudioPaths(const std::vector<fnd::String>& paths)
{
    TPRegisterUndo(undoManager(), *this, [paths](TPDocument& doc) { doc.removePaths(paths); });
    mAudioPaths.insert(mAudioPaths.end(), paths.begin(), paths.end());
}

// One call removes one entry. With the same path listed twice as video and once as audio, three
// calls are needed, and the audio entry goes last. A path in neither list changes nothing and
// registers no undo.
void TPDocument::removePath(const fnd::String& path)
{
    if (auto it = std::find(mVideoPaths.begin(), mVideoPaths.end(), path); it != mVideoPaths.end()) {
        // Registered before the erase, so the path is copied while it is certainly intact, even if
        // the caller passed a reference to the list's own element.
        TPRegisterUndo(undoManager(), *this, [path](TPDocument& doc) { doc.addVideoPath(path); });
        mVideoPaths.erase(it);
    } else if (auto at = std::find(mAudioPaths.begin(), mAudioPaths.end(), path); at != mAudioPaths.end()) {
        TPRegisterUndo(undoManager(), *this, [path](TPDocument& doc) { doc.addAudioPath(path); });
        mAudioPaths.erase(at);
    }
}

void TPDocument::removePaths(const std::vector<fnd::String>& paths)
{
    for (const auto& path : paths)
        removePath(path);
}

// Taken from the slides in the show and not from mVideoPaths, so a path used by two slides appears
// twice and an unused user path does not appear.
std::vector<fnd::String> TPDocument::orderedVideoPaths() const
{
    std::vector<fnd::String> paths;
    for (const auto& slide : allSlides())
        if (slide->path())
            paths.push_back(*slide->path());
    return paths;
}

std::vector<fnd::String> TPDocument::absoluteVideoPaths()
{
    std::vector<fnd::String> paths;
    for (const auto& path : mVideoPaths) {
        const std::string_view text = path.utf8();
        const bool key = text.starts_with("pixora://") || text.starts_with("lumetra://");
        // The result has one entry per user path, in the same order. A key that the delegate
        // cannot resolve stays in the list as the key itself, so positions still match
        // videoPaths().
        paths.push_back(key ? absolutePathForAssetPath(path).value_or(path) : path);
    }
    return paths;
}

// ---- Layers ----

TCContainerParallelizer* TPDocument::rootContainer() const
{
    if (!mMontage)
        return nullptr;
    auto root = mMontage->rootPlug();
    if (!root)
        return nullptr;
    // The cast gives null when the root plug holds another kind of container or none, so callers
    // have a single null check for a missing montage, a missing root and a wrong root.
    return dynamic_cast<TCContainerParallelizer*>(root->container().get());
}

fnd::Ref<TCPlugParallel> TPDocument::backgroundPlug() const
{
    TCContainerParallelizer* root = rootContainer();
    return root ? root->plugForID(fnd::String(kTPBackgroundAudioPlugID)) : nullptr;
}

// Needs a root container, which is not checked here: layerHooks offers this step when there is
// one. The container kind follows the layer's class, and recreate later reads the class back from
// the container kind, so a new layer class must be handled in both places.
void TPDocument::bindLayer(TPLayer& layer)
{
    TCContainerParallelizer* root = rootContainer();
    const fnd::String identifier = TPUtilities::stringWithNewUUID();
    fnd::Ref<TCContainer> container;
    auto* serial = dynamic_cast<TPLayerSerializer*>(&layer);
    fnd::Ref<TCContainerSerializer> serializer;
    if (serial) {
        serializer = mMontage->createSerializerContainer();
        container = serializer;
    } else {
        container = mMontage->createParallelizerContainer();
    }
    auto plug = root->setPlugForContainer(container, identifier);
    layer.setMontage(mMontage);
    layer.setLayerPlug(plug);
    // The typed container goes to the layer classes that keep one. unbindLayer clears the same
    // reference by the same test, and the two must stay in step.
    if (serial)
        serial->setLayerSerializer(serializer);
    else if (auto* animated = dynamic_cast<TPLayerAnimatedSet*>(&layer))
        animated->setLayerParallelizer(fnd::dynamicRefCast<TCContainerParallelizer>(container));
}

// Undoes bindLayer and the parent link. The plug has to leave the root while the layer still
// refers to it; with setLayerPlug(nullptr) first, there would be nothing left to remove and the
// plug would stay in the show.
void TPDocument::unbindLayer(TPLayer& layer)
{
    auto* serial = dynamic_cast<TPLayerSerializer*>(&layer);
    if (TCContainerParallelizer* root = rootContainer(); root && layer.layerPlug())
        root->removePlug(layer.layerPlug().get());
    layer.setParentDocument(nullptr);
    if (serial)
        serial->setLayerSerializer(nullptr);
    else if (auto* animated = dynamic_cast<TPLayerAnimatedSet*>(&layer))
        animated->setLayerParallelizer(nullptr);
    layer.setMontage(nullptr);
    layer.setLayerPlug(nullptr);
}

// Gives the shared child list what it needs to edit layers: how to tell that one is already owned,
// how to take it over and let it go, and which montage to lock. The hooks capture this document,
// so they are made afresh for each edit and not stored.
TPChildListHooks<TPDocument, TPLayer> TPDocument::layerHooks()
{
    TPChildListHooks<TPDocument, TPLayer> hooks;
    hooks.key = "layers";
    hooks.kind = TPChildKind::Layer;
    hooks.hasParent = [](const TPLayer& layer) { return layer.parentDocument() != nullptr; };
    hooks.attach = [this](TPLayer& layer) { layer.setParentDocument(this); };
    // Left unset without a root container, because bindLayer would dereference a null root.
    if (rootContainer())
        hooks.bind = [this](TPLayer& layer, size_t) { bindLayer(layer); };
    hooks.detach = [this](TPLayer& layer) { unbindLayer(layer); };
    // These two are each other's inverse. They let the list register undo through the document's
    // own operations, so undoing also renumbers the plugs and updates length or looping.
    hooks.removeAtIndices = &TPDocument::removeLayersAtIndices;
    hooks.insertAtIndex = &TPDocument::insertLayersAtIndex;
    hooks.montage = mMontage.get();
    return hooks;
}

// With 3 layers the plugs get 0, 1 and 2 and the background keeps 100. With 101 layers they get 0
// to 100, and max(100, 101) puts the background at 101. A layer without a plug is passed over but
// still uses up its number. The callers in this class hold the montage lock.
void TPDocument::renumberLayerPlugs()
{
    const auto& list = mLayers.items();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->layerPlug())
            list[i]->layerPlug()->setZIndex(static_cast<int32_t>(i));
    // The background audio stays above every layer.
    if (auto background = backgroundPlug())
        background->setZIndex(std::max<int32_t>(kBackgroundAudioZIndex, static_cast<int32_t>(list.size())));
}

void TPDocument::addLayer(const fnd::Ref<TPLayer>& layer)
{
    insertLayersAtIndex({ layer }, static_cast<int64_t>(mLayers.count()));
}

void TPDocument::addLayers(const std::vector<fnd::Ref<TPLayer>>& layers)
{
    insertLayersAtIndex(layers, static_cast<int64_t>(mLayers.count()));
}

void TPDocument::insertLayersAtIndex(const std::vector<fnd::Ref<TPLayer>>& layers, int64_t index)
{
    if (!rootContainer())
        fnd::log("Error no TCMontage!");
    // The list insert checks the index and the layers' parents first; the
    // z order (under the lock, with the new plugs) and the looping (whose
    // loop counts register undo steps of their own and send notices, so after
    // the lock) come before the insertion's undo entry, so one undo removes
    // the layers.
    auto hooks = layerHooks();
    hooks.beforeInsertUndo = [this] { renumberLayerPlugs(); };
    hooks.afterUnlock = [this] { reconfigureLoopingMode(); };
    mLayers.insert(*this, hooks, undoManager(), layers, index);
}

void TPDocument::removeLayersAtIndices(const fnd::IndexSet& indexes)
{
    if (mLayers.empty() || indexes.isEmpty())
        return;
    // Called for its range check alone. The last index is the largest, so if it is valid the
    // others are too, and a bad set raises before any transition is touched.
    mLayers.at(static_cast<int64_t>(indexes.lastIndex()));
    // Switched-off transitions are switched back on before the removal: that
    // changes paddings and the show length, whose notices must not come
    // while the removal holds the montage lock.
    const auto positions = indexes.indexes();
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        if (auto* serial = dynamic_cast<TPLayerSerializer*>(mLayers.items()[*it].get()))
            serial->reconnectAllTransitions();
    auto hooks = layerHooks();
    mLayers.remove(*this, hooks, undoManager(), indexes);
    {
        // The removal leaves gaps: taking the middle one of three layers leaves z indexes 0 and 2,
        // which become 0 and 1 here. The lock is taken again for this write and ends with the
        // block, so resetDuration runs without it.
        TPMontageLock lock(mMontage.get());
        renumberLayerPlugs();
    }
    resetDuration();
}

void TPDocument::removeAllLayers()
{
    // Passing the full range makes this one removal and thus one undo step, where removing layer
    // by layer would make many.
    if (!mLayers.empty())
        removeLayersAtIndices(fnd::IndexSet(fnd::Range { 0, mLayers.count() }));
}

void TPDocument::moveLayersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    // The notices are sent by hand, as "layers" has no automatic ones, and stand outside the block
    // so that observers are not called with the montage locked.
    willChangeValueForKey("layers");
    {
        TPMontageLock lock(mMontage.get());
        mLayers.move(indexes, index, TPMoveTarget::ShortenedList);
        renumberLayerPlugs();
    }
    didChangeValueForKey("layers");
}

std::optional<TCColor> TPDocument::backgroundColor() const
{
    TCContainerParallelizer* root = rootContainer();
    return root ? root->backgroundColor() : std::nullopt;
}


void TPDocument::setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist)
{
    // A playlist can belong to one owner. The current playlist is exempt, since its parent is this
    // document already.
    if (playlist && playlist != mAudioPlaylist && playlist->parentObject())
        TPRaiseManyToOne(TPChildKind::Playlist);
    // The action holds a reference to the old playlist, which keeps it alive for as long as it can
    // be restored. The old value may be null, and undo then removes the new playlist.
    TPRegisterUndo(undoManager(), *this, [old = mAudioPlaylist](TPDocument& doc) { doc.setAudioPlaylist(old); });
    // Each model write below holds the montage lock on its own; binding the
    // plug recomputes the show length, whose notices come without it. The
    // old playlist goes last: its clean-up notifies.
    fnd::Ref<TPAudioPlaylist> released;
    if (mAudioPlaylist) {
        // The show stops playing a playlist it let go of.
        if (const auto& model = mAudioPlaylist->modelPlaylist()) {
            TPMontageLock lock(mMontage.get());
            model->removeAllSongs();
        }
        mAudioPlaylist->setParentObject(nullptr);
        mAudioPlaylist->setPlug(nullptr);
        mAudioPlaylist->setMontage(nullptr);
        mAudioPlaylist->setAudioPlaylist(nullptr);
        // The member becomes null here, so passing null leaves the document without a playlist,
        // while the local reference keeps the old one alive until the method returns.
        released = std::exchange(mAudioPlaylist, nullptr);
    }
    if (!playlist)
        return;
    mAudioPlaylist = playlist;
    mAudioPlaylist->setParentObject(this);
    // Without a montage or a background plug the playlist is still owned by the document, but it
    // is not connected to any model.
    if (!mMontage)
        return;
    auto background = backgroundPlug();
    if (!background)
        return;
    fnd::Ref<TCAudioPlaylist> model;
    {
        // audioPlaylistCreateIfNeeded may add a playlist to the model, so it counts as a write.
        // The lock ends before the binding below, which can notify.
        TPMontageLock lock(mMontage.get());
        model = background->container()->audioPlaylistCreateIfNeeded();
    }
    mAudioPlaylist->setMontage(mMontage.get());
    mAudioPlaylist->setAudioPlaylist(std::move(model));
    // The plug goes last because binding it recomputes the show length; the montage and the model
    // playlist are in place by then.
    mAudioPlaylist->setPlug(background);
}

std::vector<fnd::Ref<TPLayer>> TPDocument::mainLayers() const
{
    auto style = currentStyle();
    if (!style || mLayers.empty())
        return {};
    // The style's index may not fit the layers present. With 2 layers an index of 3 is lowered to
    // 1, the last layer; a negative index gives an empty list.
    int64_t i = TPStyleManager::sharedManager()->indexOfMainLayerForStyleID(*style);
    if (i >= static_cast<int64_t>(mLayers.count()))
        i = static_cast<int64_t>(mLayers.count()) - 1;
    if (i < 0)
        return {};
    return { mLayers.items()[static_cast<size_t>(i)] };
}

std::vector<fnd::Ref<TPEffectContainer>> TPDocument::allEffectContainers() const
{
    std::vector<fnd::Ref<TPEffectContainer>> all;
    for (const auto& layer : mLayers.items())
        all.insert(all.end(), layer->effectContainers().begin(), layer->effectContainers().end());
    return all;
}

void TPDocument::reconnectAll()
{
    // The loop runs over a separate list that holds its own references, so reconnecting a
    // transition cannot disturb the iteration.
    for (const auto& container : allEffectContainers())
        if (!container->isTransitionConnected())
            container->reconnectTransition();
}

fnd::String TPDocument::description() const
{
    const auto style = currentStyle();
    return fnd::String::format(
        "============================= Document Description =============================\n"
        "\t                   Style ID: %@\n"
        "\t                Layer Count: %d\n"
        "\t  User Provided Video Count: %d\n"
        "\t  User Provided Audio Count: %d\n"
        "\t User Provided Stacks Count: %d\n"
        "\t                   Duration: %f\n",
        style ? *style : fnd::String("(null)"), static_cast<int>(mLayers.count()), static_cast<int>(mVideoPaths.size()),
        static_cast<int>(mAudioPaths.size()), static_cast<int>(mStacks ? mStacks->size() : 0), duration());
}

// Rebuilds the producer objects from the montage as it stands. Old layers are let go of without
// removing their plugs, unlike in unbindLayer, since those plugs may be the very ones the new
// layers are built on.
void TPDocument::recreate()
{
    // Nothing here writes the model, so no lock is held: the song facts may
    // read files, which must not stall a renderer waiting on the montage.
    // Layers of an earlier model let go of it; the stored model stays as read.
    for (const auto& layer : mLayers.items()) {
        if (auto* serial = dynamic_cast<TPLayerSerializer*>(layer.get()))
            serial->setLayerSerializer(nullptr);
        else if (auto* animated = dynamic_cast<TPLayerAnimatedSet*>(layer.get()))
            animated->setLayerParallelizer(nullptr);
        layer->setLayerPlug(nullptr);
        layer->setMontage(nullptr);
        layer->setParentDocument(nullptr);
    }
    std::vector<fnd::Ref<TPLayer>> layers;
    TCContainerParallelizer* root = rootContainer();
    if (root) {
        // The z order becomes the list order, so the first layer in the list is the lowest one, as
        // renumberLayerPlugs would number it.
        const auto ordered = root->zOrderedPlugs();
        for (const auto& plug : *ordered) {
            auto identifier = plug->idInSupercontainer();
            if (identifier && *identifier == fnd::String(kTPBackgroundAudioPlugID))
                continue;
            fnd::Ref<TPLayer> layer;
            if (dynamic_cast<TCContainerSerializer*>(plug->container().get()))
                layer = fnd::make<TPLayerSerializer>();
            else if (dynamic_cast<TCContainerParallelizer*>(plug->container().get()))
                layer = TPLayerAnimatedSet::animatedLayer();
            if (!layer) {
                fnd::log("WendlowSlideshow: a stored layer of an unknown kind was skipped.");
                // The skipped plug stays in the model, so what is stored there is not lost, but no
                // layer in the list stands for it.
                continue;
            }
            layer->setParentDocument(this);
            layer->setMontage(mMontage);
            layer->recreateWithPlug(plug);
            layers.push_back(std::move(layer));
        }
    }
    // The new list replaces the old one whole once it is complete. Plugs are not renumbered, so
    // gaps in the stored z indexes remain until the next layer edit.
    mLayers.replaceAll(std::move(layers));
    // A stored background plug without its container (a damaged package) is passed over.
    if (auto background = backgroundPlug(); background && background->container() && mAudioPlaylist) {
        // The stored plug keeps its length: binding it the editing way would
        // rewrite it from a playlist not yet rebuilt.
        mAudioPlaylist->setMontage(mMontage.get());
        mAudioPlaylist->recreateWithPlug(background);
        mAudioPlaylist->recreateFromPlaylist(background->container()->audioPlaylistCreateIfNeeded());
    }
}

void TPDocument::dump() const
{
    fnd::log("%@", fullDebugLog());
}

fnd::String TPDocument::fullDebugLog() const
{
    std::string text = fnd::String::format("\n%@\n", description()).str();
    text += "==================================== Layers ================================== \n";
    for (const auto& layer : mLayers.items())
        text += fnd::String::format("%@\n", layer->fullDebugLog()).str();
    return fnd::String(text);
}

fnd::Ref<TPLayer> TPDocument::valueInLayersWithName(const fnd::String& name) const
{
    // Untitled layers are passed over, so an empty name does not match them. When titles repeat,
    // the lowest layer wins.
    for (const auto& layer : mLayers.items())
        if (layer->title() && *layer->title() == name)
            return layer;
    return nullptr;
}

void TPDocument::insertObjectInLayersAtIndex(const fnd::Ref<TPLayer>& layer, int64_t index)
{
    insertLayersAtIndex({ layer }, index);
}

void TPDocument::removeObjectFromLayersAtIndex(int64_t index)
{
    // Raises for a bad index before the cast below, which would turn -1 into a huge unsigned
    // position.
    mLayers.at(index);
    removeLayersAtIndices(fnd::IndexSet(static_cast<size_t>(index)));
}

// The same index serves both steps. Replacing index 2 of 3 layers leaves two, and inserting at 2
// then appends, so the new layer takes the old one's place.
void TPDocument::replaceObjectInLayersAtIndex(int64_t index, const fnd::Ref<TPLayer>& layer)
{
    removeObjectFromLayersAtIndex(index);
    insertObjectInLayersAtIndex(layer, index);
}

fnd::String TPDocument::title() const
{
    fnd::Value value = documentAttributeForKey(kTPDocumentNameAttribute);
    // A name attribute that is not a string also falls back to the display name.
    return value.isString() ? value.stringValue() : displayName();
}

fnd::Value TPDocument::valueForKey(std::string_view key) const
{
    if (key == "layers") {
        // The array is made anew for each call, so a caller that changes it does not change the
        // document's layers.
        auto array = fnd::Array::createMutable();
        for (const auto& layer : mLayers.items())
            array->addObject(fnd::Value(fnd::Ref<fnd::Object>(layer)));
        return fnd::Value(fnd::Ref<fnd::Object>(array));
    }
    return appkit::Document::valueForKey(key);
}

uint64_t TPDocument::applyStyle(const fnd::String& styleID)
{
    const TPDocumentAuthoringHooks& authoring = TPDocumentAuthoring();
    // Returns 0 before any lock is taken or any attribute changed.
    if (!authoring.installed()) {
        fnd::log("WendlowSlideshow: applyStyle: no authoring is installed; the document is unchanged");
        return 0;
    }
    // The authoring lock before the montage lock, as every authoring
    // operation takes them: the other order could deadlock with one.
    std::lock_guard serialised(authoring.authoringLock());
    TPMontageLock lock(mMontage.get());
    auto stored = mAttributes->objectForKey(fnd::Value(kTPDocumentAuthoringOptions)).as<fnd::Dictionary>();
    // Works on a copy, so anyone still holding the earlier options dictionary does not see it
    // change. Settings other than the style carry over.
    auto options = stored ? fnd::dynamicRefCast<fnd::Dictionary>(stored->mutableCopy()) : fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(styleID), fnd::Value(kTPAuthoringStyleID));
    if (auto delegate = assetKeyDelegate())
        options->setObject(fnd::Value(fnd::Ref<fnd::Object>(delegate)), fnd::Value(kTPAuthoringAssetKeyDelegate));
    // Stored before authoring starts, so that currentStyle() and mainLayers() already answer for
    // the new style if they are asked during the run.
    mAttributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(options)), fnd::Value(kTPDocumentAuthoringOptions));
    const uint64_t seed = authoring.authorDocument(*this, options);
    // Follows the authoring so that looping is set up for the new content. Both locks are still
    // held here, unlike after a layer insertion.
    reconfigureLoopingMode();
    return seed;
}
