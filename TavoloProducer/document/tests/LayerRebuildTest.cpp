// Serial layers over the model: the playlist binding, rebuilding a layer
// from a stored plug (nothing written back, no undo), copying and the
// scripting geometry.

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

namespace {

// Checks that the producer's objects and the montage model stay in step when layers, playlists,
// filters and animation paths are bound, replaced, undone, copied, rebuilt from a stored plug or
// reached through the scripting accessors. The tests make objects with step(), serialLayer() and
// giveAudioFile(), bind them by adding the layer to a document, and compare parents and model
// objects on both sides. A rebuilt layer shares its plug and serializer with the original, so it
// must be detached before the test ends. Later tests cover the release of a document's model,
// style documents, song URLs and a whole show stored as data and read by a second document.
fnd::Ref<TPEffectContainer> step(double duration, double outro = 0)
{
    auto c = TPEffectContainer::effectContainer();
    c->setDuration(duration);
    // The outgoing transition overlaps the next container: after step(10, 1) the next one starts
    // at 9, not at 10.
    giveOutroTransition(*c, outro);
    return c;
}

// Gives the document the length of an audio file that need not exist. The facts belong to this
// document, so a second document has to be given them again.
void giveAudioFile(TPDocument& doc, const char* path, double seconds)
{
    doc.setPropertiesForMediaPath(fnd::Dictionary::createMutable({
                                      { fnd::Value(kTPMetaDataMediaType), fnd::Value(int64_t { 1 }) },
                                      { fnd::Value(kTPMetaDataStartTime), fnd::Value(0.0) },
                                      { fnd::Value(kTPMetaDataStopTime), fnd::Value(seconds) },
                                      { fnd::Value(kTPMetaDataDuration), fnd::Value(seconds) },
                                  }),
        fnd::String(path));
}

// TPLayer::layer() returns the base type; the tests need the cast to reach layerSerializer() and
// recreateWithPlug().
fnd::Ref<TPLayerSerializer> serialLayer()
{
    return fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
}

// Gives 0 for an unbound layer and for a missing model playlist as well as for an empty one, so a
// test that must tell them apart checks modelPlaylist() too.
size_t modelSongCount(const TPLayerSerializer& layer)
{
    auto playlist = layer.layerSerializer() ? layer.layerSerializer()->audioPlaylist() : nullptr;
    return playlist ? playlist->countOfSongs() : 0;
}

TEST(SerialLayerPlaylist, AnUnboundLayerParentsItAndBindingTheSerializerBindsIt)
{
    ProducerTestHost host;
    giveAudioFile(*host.doc, "/m/a.m4a", 30);
    auto layer = serialLayer();
    auto playlist = TPAudioPlaylist::audioPlaylist();
    playlist->addSong(TPSong::songWithPath(fnd::String("/m/a.m4a")));
    // The layer is in no document yet: the playlist gets its parent at once but has no model to
    // bind to.
    layer->setAudioPlaylist(playlist);
    EXPECT_EQ(playlist->parentObject(), static_cast<TPAudioSupport*>(layer.get()));
    EXPECT_EQ(playlist->modelPlaylist(), nullptr);

    // Adding the layer gives it a serializer, and that in turn binds the playlist and its songs.
    host.doc->addLayer(layer);
    ASSERT_NE(playlist->modelPlaylist(), nullptr);
    EXPECT_EQ(playlist->modelPlaylist(), layer->layerSerializer()->audioPlaylist());
    EXPECT_EQ(modelSongCount(*layer), 1u);
    // Songs are paired with the model's songs by position.
    EXPECT_EQ(playlist->songs()[0]->modelSong(), playlist->modelPlaylist()->songs()[0]);

    // Removing the layer unbinds the playlist; the layer keeps it.
    host.doc->removeAllLayers();
    EXPECT_EQ(layer->audioPlaylist(), playlist);
    EXPECT_EQ(playlist->modelPlaylist(), nullptr);
    // Unbinding reaches down to each song and doesn't stop at the playlist.
    EXPECT_EQ(playlist->songs()[0]->modelSong(), nullptr);
}

TEST(SerialLayerPlaylist, ReplacingUnbindsTheOldOneAndUndoPutsItBack)
{
    ProducerTestHost host;
    giveAudioFile(*host.doc, "/m/a.m4a", 30);
    giveAudioFile(*host.doc, "/m/b.m4a", 45);
    auto layer = serialLayer();
    host.doc->addLayer(layer);
    auto first = TPAudioPlaylist::audioPlaylist();
    first->addSong(TPSong::songWithPath(fnd::String("/m/a.m4a")));
    layer->setAudioPlaylist(first);
    auto second = TPAudioPlaylist::audioPlaylist();
    // Starts with the same file as the first playlist, so a model count of 2 shows that the old
    // song left; otherwise it would be 3.
    second->addSongs({ TPSong::songWithPath(fnd::String("/m/a.m4a")), TPSong::songWithPath(fnd::String("/m/b.m4a")) });
    layer->setAudioPlaylist(second);

    // The replaced playlist loses both its parent and its model, which leaves it free to be set
    // again by undo.
    EXPECT_EQ(first->parentObject(), nullptr);
    EXPECT_EQ(first->modelPlaylist(), nullptr);
    EXPECT_EQ(modelSongCount(*layer), 2u);
    // A playlist of this layer cannot go to another one.
    EXPECT_THROW(serialLayer()->setAudioPlaylist(second), fnd::Exception);

    // Each setAudioPlaylist call is one step: this undo brings back the first playlist, the next
    // one leaves the layer with none.
    host.undo->undo();
    EXPECT_EQ(layer->audioPlaylist(), first);
    EXPECT_EQ(second->parentObject(), nullptr);
    EXPECT_EQ(modelSongCount(*layer), 1u);
    host.undo->undo();
    EXPECT_EQ(layer->audioPlaylist(), nullptr);
    EXPECT_EQ(modelSongCount(*layer), 0u);
}

// A bound layer with everything a rebuild reads: scalars, three containers
// (one with an outgoing transition), two filters and a playlist of two
// songs, one of them with its own volume, start and length.
struct StoredLayer {
    // Declared before the layer, so it is destroyed after it and the document outlives this
    // reference to the layer.
    ProducerTestHost host;
    fnd::Ref<TPLayerSerializer> layer = serialLayer();

    StoredLayer()
    {
        // The files get their lengths first, since song a has no length of its own and takes it
        // from these facts.
        giveAudioFile(*host.doc, "/m/a.m4a", 30);
        giveAudioFile(*host.doc, "/m/b.m4a", 45);
        // The layer is bound before it is filled, so the calls below write into the plug that the
        // rebuild will read.
        host.doc->addLayer(layer);
        // The containers start at 0, 10 - 1 = 9 and 9 + 8 - 2 = 15, and the last one ends at 21.
        layer->addEffectContainers({ step(10, 1), step(8, 2), step(6) });
        layer->addFilters({ TPFilter::filterWithID(fnd::String("blur")), TPFilter::filterWithID(fnd::String("sepia")) });
        layer->setNumberOfLoops(2);
        layer->setPosition({ 3, 4 });
        layer->setSize({ 1.5, 0.5 });
        layer->setOpacity(0.5);
        layer->setRotationAngle(0.25);
        layer->setXRotationAngle(0.5);
        layer->setYRotationAngle(-0.75);
        layer->setZPosition(2);
        layer->setTimeIn(1.5);
        layer->setAudioPriority(3);
        auto playlist = TPAudioPlaylist::audioPlaylist();
        layer->setAudioPlaylist(playlist);
        auto a = TPSong::songWithPath(fnd::String("/m/a.m4a"));
        auto b = TPSong::songWithPath(fnd::String("/m/b.m4a"));
        playlist->addSongs({ a, b });
        // Song b gets its own values while song a keeps none, so a rebuild has to tell a set value
        // from an unset one.
        b->setAudioVolume(0.5);
        b->setStartTime(5);
        b->setDuration(20);
        playlist->setDuckLevel(0.25);
        playlist->setFadeInDuration(1);
        // The set-up leaves many steps; with them gone, canUndo() in a test answers for the
        // rebuild or the copy alone.
        host.undo->removeAllActions();
    }
};

TEST(SerialLayerRebuild, AFreshLayerReadsEverythingBackFromThePlug)
{
    StoredLayer stored;
    const auto& plug = stored.layer->layerPlug();
    // Length and step count are noted before the rebuild, to show afterwards that nothing was
    // written into the model.
    const double mainBefore = plug->mainDuration();
    const size_t stepsBefore = stored.layer->layerSerializer()->orderedPlugs()->size();

    // As reading does: the document and montage first, then the rebuild.
    auto rebuilt = serialLayer();
    rebuilt->setParentDocument(stored.host.doc.get());
    rebuilt->setMontage(stored.host.doc->montage());
    rebuilt->recreateWithPlug(plug);

    EXPECT_EQ(rebuilt->layerPlug(), plug);
    // The same serializer object and not an equal one: two layers now stand over one model, which
    // is why the rebuilt one is detached at the end.
    EXPECT_EQ(rebuilt->layerSerializer(), stored.layer->layerSerializer());
    EXPECT_EQ(rebuilt->numberOfLoops(), 2);
    EXPECT_EQ(rebuilt->position(), (fnd::Point { 3, 4 }));
    EXPECT_EQ(rebuilt->size(), (fnd::Size { 1.5, 0.5 }));
    EXPECT_EQ(rebuilt->opacity(), 0.5);
    EXPECT_EQ(rebuilt->rotationAngle(), 0.25);
    EXPECT_EQ(rebuilt->xRotationAngle(), 0.5);
    EXPECT_EQ(rebuilt->yRotationAngle(), -0.75);
    EXPECT_EQ(rebuilt->zPosition(), 2);
    EXPECT_EQ(rebuilt->timeIn(), 1.5);
    EXPECT_EQ(rebuilt->audioPriority(), 3);
    EXPECT_EQ(rebuilt->durationPadding(), 0);
    EXPECT_DOUBLE_EQ(rebuilt->duration(), stored.layer->duration());

    ASSERT_EQ(rebuilt->countOfEffectContainers(), 3u);
    // These follow from the lengths and transitions in StoredLayer: 10 - 1 = 9, then 9 + 8 - 2 =
    // 15.
    const double starts[] = { 0, 9, 15 };
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = rebuilt->effectContainers()[i];
        // The containers are new objects that belong to the rebuilt layer, while their plugs and
        // parallelizers are the stored ones.
        EXPECT_EQ(c->parentLayer(), rebuilt.get());
        EXPECT_EQ(c->containerPlug(), stored.layer->effectContainers()[i]->containerPlug());
        EXPECT_EQ(c->containerParallelizer(), stored.layer->effectContainers()[i]->containerParallelizer());
        EXPECT_DOUBLE_EQ(c->duration(), stored.layer->effectContainers()[i]->duration()) << i;
        EXPECT_DOUBLE_EQ(c->startTime(), starts[i]) << i;
    }
    ASSERT_EQ(rebuilt->filters().size(), 2u);
    EXPECT_EQ(*rebuilt->filters()[1]->filterID(), fnd::String("sepia"));
    EXPECT_EQ(rebuilt->filters()[1]->parent(), static_cast<TPFilterSupport*>(rebuilt.get()));
    // The producer's filter is new, the model filter behind it is shared.
    EXPECT_EQ(rebuilt->filters()[1]->modelFilter(), stored.layer->filters()[1]->modelFilter());

    auto playlist = rebuilt->audioPlaylist();
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(playlist->parentObject(), static_cast<TPAudioSupport*>(rebuilt.get()));
    ASSERT_EQ(playlist->countOfSongs(), 2u);
    const auto& a = playlist->songs()[0];
    const auto& b = playlist->songs()[1];
    EXPECT_EQ(*b->path(), fnd::String("/m/b.m4a"));
    // Song a must come back unset. Storing the file's values here instead would fix them for good.
    EXPECT_EQ(a->storedVolume(), TPSong::kUnset);
    EXPECT_EQ(a->storedDuration(), TPSong::kUnset);
    EXPECT_EQ(b->storedVolume(), 0.5);
    EXPECT_EQ(b->storedStartTime(), 5);
    EXPECT_EQ(b->storedDuration(), 20);
    EXPECT_EQ(b->parentPlaylist(), playlist.get());
    EXPECT_EQ(b->modelSong(), stored.layer->audioPlaylist()->songs()[1]->modelSong());
    // Song a counts with its file's 30 seconds, song b with its own 20 and not with the 45 of its
    // file.
    EXPECT_EQ(playlist->duration(), 30 + 20);
    EXPECT_FLOAT_EQ(playlist->duckLevel(), 0.25);
    EXPECT_EQ(playlist->fadeInDuration(), 1);

    // Rebuilding registers no undo and writes nothing into the model.
    EXPECT_FALSE(stored.host.undo->canUndo());
    // The rebuild runs setters and insertions of its own kind, so an unwanted write would show as
    // a changed length or an extra step.
    EXPECT_EQ(plug->mainDuration(), mainBefore);
    EXPECT_EQ(stored.layer->layerSerializer()->orderedPlugs()->size(), stepsBefore);
    EXPECT_EQ(modelSongCount(*stored.layer), 2u);
    // The original still owns its children; the rebuilt layer is torn down
    // by its own removals, so it lets go of the shared model first.
    rebuilt->setLayerSerializer(nullptr);
    rebuilt->setLayerPlug(nullptr);
    rebuilt->setParentDocument(nullptr);
}

TEST(SerialLayerRebuild, APlaylistWithoutSongsIsNotRebuilt)
{
    ProducerTestHost host;
    auto layer = serialLayer();
    host.doc->addLayer(layer);
    // Puts an empty playlist into the model, so that the rebuild meets one without songs and not a
    // missing one.
    layer->layerSerializer()->audioPlaylistCreateIfNeeded();
    auto rebuilt = serialLayer();
    rebuilt->recreateWithPlug(layer->layerPlug());
    EXPECT_EQ(rebuilt->audioPlaylist(), nullptr);
    EXPECT_EQ(rebuilt->countOfEffectContainers(), 0u);
    // The plug and serializer still belong to the first layer, so the rebuilt one lets go of them
    // before it is destroyed.
    rebuilt->setLayerSerializer(nullptr);
    rebuilt->setLayerPlug(nullptr);
}

TEST(PlaylistRebuild, SongsComeBackInPlayOrderWithoutUndoOrPropagation)
{
    ProducerTestHost host;
    giveAudioFile(*host.doc, "/m/a.m4a", 30);
    giveAudioFile(*host.doc, "/m/b.m4a", 45);
    auto background = host.doc->audioPlaylist();
    background->addSongs({ TPSong::songWithPath(fnd::String("/m/a.m4a")), TPSong::songWithPath(fnd::String("/m/b.m4a")) });
    // Turns a, b into b, a, so that play order differs from the order of adding and the rebuild
    // can be seen to follow the former.
    background->moveSongsFromIndicesToIndex(fnd::IndexSet(1), 0);
    host.undo->removeAllActions();

    auto playlist = TPAudioPlaylist::audioPlaylist();
    // Two producer playlists now share one model playlist; the new one has no parent, and the
    // host's undo manager must stay empty.
    playlist->recreateFromPlaylist(background->modelPlaylist());
    ASSERT_EQ(playlist->countOfSongs(), 2u);
    EXPECT_EQ(*playlist->songs()[0]->path(), fnd::String("/m/b.m4a"));
    EXPECT_EQ(*playlist->songs()[1]->path(), fnd::String("/m/a.m4a"));
    EXPECT_EQ(playlist->modelPlaylist(), background->modelPlaylist());
    EXPECT_FALSE(host.undo->canUndo());
    // Lets go of the playlist's model; the songs hold references of their own, which the loop
    // below clears.
    playlist->recreateFromPlaylist(nullptr);
    // Detach the rebuilt songs from the shared model before they go.
    for (const auto& song : playlist->songs())
        song->setSong(nullptr);
}

TEST(LayerCopy, TheCopyIsDetachedWithItsOwnChildren)
{
    StoredLayer stored;
    // copy() gives back a more general type, so the result is cast to reach the serializer.
    auto copy = fnd::dynamicRefCast<TPLayerSerializer>(stored.layer->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parentDocument(), nullptr);
    EXPECT_EQ(copy->layerPlug(), nullptr);
    EXPECT_EQ(copy->layerSerializer(), nullptr);
    EXPECT_EQ(copy->numberOfLoops(), 2);
    EXPECT_EQ(copy->position(), (fnd::Point { 3, 4 }));
    EXPECT_EQ(copy->yRotationAngle(), -0.75);
    // The copy has no plug to ask, so its length has to come from its own copied containers.
    EXPECT_DOUBLE_EQ(copy->duration(), stored.layer->duration());
    ASSERT_EQ(copy->filters().size(), 2u);
    // A different object with the copy as its parent; sharing the source's filter would let an
    // edit reach both layers.
    EXPECT_NE(copy->filters()[0], stored.layer->filters()[0]);
    EXPECT_EQ(copy->filters()[0]->parent(), static_cast<TPFilterSupport*>(copy.get()));
    EXPECT_EQ(copy->filters()[0]->modelFilter(), nullptr);
    ASSERT_EQ(copy->countOfEffectContainers(), 3u);
    EXPECT_EQ(copy->effectContainers()[1]->parentLayer(), copy.get());
    EXPECT_EQ(copy->effectContainers()[1]->containerPlug(), nullptr);
    ASSERT_NE(copy->audioPlaylist(), nullptr);
    EXPECT_NE(copy->audioPlaylist(), stored.layer->audioPlaylist());
    EXPECT_EQ(copy->audioPlaylist()->countOfSongs(), 2u);
    // Copying is no edit of the document and leaves no step behind.
    EXPECT_FALSE(stored.host.undo->canUndo());

    // Editing the copy leaves the source and its model alone.
    copy->removeAllFilters();
    // The source's plug must still answer 0.5 after this, and its two filters must still be there.
    copy->setOpacity(0.1);
    EXPECT_EQ(stored.layer->filters().size(), 2u);
    EXPECT_EQ(stored.layer->layerPlug()->orderedFilters()->size(), 2u);
    EXPECT_FLOAT_EQ(stored.layer->layerPlug()->opacity(), 0.5f);
}

TEST(LayerScripting, CoordinatesAndSidesGoThroughPositionAndSize)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->setPosition({ 1, 2 });
    host.undo->removeAllActions();
    // Changes x and keeps y, so 1, 2 becomes 5, 2 in the layer and in the plug.
    layer->setXPosition(5);
    EXPECT_EQ(layer->position(), (fnd::Point { 5, 2 }));
    EXPECT_EQ(layer->layerPlug()->position(), (fnd::Point { 5, 2 }));
    layer->setHeight(7);
    // The width of 2 is the one a new layer starts with, since the test sets no size before the
    // height.
    EXPECT_EQ(layer->layerPlug()->size(), (fnd::Size { 2, 7 }));
    // The last edit goes first: this undoes the height, the next undo the x position, and nothing
    // is left after that, so each side or coordinate is one step.
    host.undo->undo();
    EXPECT_EQ(layer->size(), (fnd::Size { 2, 2 }));
    host.undo->undo();
    EXPECT_EQ(layer->position(), (fnd::Point { 1, 2 }));
    EXPECT_FALSE(host.undo->canUndo());
}

TEST(LayerDebug, TheDescriptionNamesCountsAndBinding)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    layer->addEffectContainer(step(4));
    const std::string unbound = layer->description().str();
    // A layer in no document has no index and is named with -1; once added it is Layer 0.
    EXPECT_NE(unbound.find("Layer -1 Description"), std::string::npos);
    EXPECT_NE(unbound.find("Effect Container Count: 1\n"), std::string::npos);
    EXPECT_NE(unbound.find("Has Layer Plug: NO\n"), std::string::npos);
    EXPECT_NE(unbound.find("Has Layer Serializer: NO\n"), std::string::npos);
    host.doc->addLayer(layer);
    const std::string bound = layer->fullDebugLog().str();
    EXPECT_NE(bound.find("Layer 0 Description"), std::string::npos);
    // The length comes from the one step(4) container and is printed with six decimals.
    EXPECT_NE(bound.find("Duration: 4.000000\n"), std::string::npos);
    EXPECT_NE(bound.find("Has Layer Serializer: YES\n"), std::string::npos);
    EXPECT_NE(bound.find("Layer 0 Filters"), std::string::npos);
}

} // namespace

namespace {

TEST(DocumentPlaylist, ABackgroundPlaylistLetGoLeavesTheModel)
{
    ProducerTestHost host;
    giveAudioFile(*host.doc, "/m/a.m4a", 30);
    auto background = host.doc->audioPlaylist();
    background->addSong(TPSong::songWithPath(fnd::String("/m/a.m4a")));
    // Held separately, because the producer's playlist is parted from it by the next edit.
    auto model = background->modelPlaylist();
    ASSERT_EQ(model->countOfSongs(), 1u);
    host.doc->setAudioPlaylist(nullptr);
    // The model playlist itself stays, so its song has to be taken out or it would go on counting.
    // Undo puts the song back into the same model playlist.
    EXPECT_EQ(model->countOfSongs(), 0u);
    host.undo->undo();
    EXPECT_EQ(host.doc->audioPlaylist(), background);
    EXPECT_EQ(model->countOfSongs(), 1u);
}

} // namespace

namespace {

TEST(LayerAnimationPaths, SetReplaceRemoveAndUndoMirrorThePlug)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    // The undos at the end count back to this point, with the first path's setting as the oldest
    // step.
    host.undo->removeAllActions();
    const fnd::String opacity("opacity");
    auto first = TPAnimationPath::animationPath();
    layer->setAnimationPathForKey(first, opacity);
    EXPECT_EQ(first->parent(), static_cast<TPAnimationSupport*>(layer.get()));
    // On a bound layer the model path is there as soon as the path is set, and it is the one the
    // plug holds under that key.
    ASSERT_NE(first->modelPath(), nullptr);
    EXPECT_EQ(first->modelPath(), layer->layerPlug()->animationPathForKey(opacity));

    auto second = TPAnimationPath::animationPath();
    // Setting a second path under the same key replaces the first: the old one loses parent and
    // model, and the plug still counts one path.
    layer->setAnimationPathForKey(second, opacity);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(first->modelPath(), nullptr);
    EXPECT_EQ(second->modelPath(), layer->layerPlug()->animationPathForKey(opacity));
    EXPECT_EQ(layer->layerPlug()->countOfAnimationPaths(), 1u);
    // A path of this layer cannot be set on another key or owner.
    EXPECT_THROW(layer->setAnimationPathForKey(second, fnd::String("position")), fnd::Exception);
    // The refused call left nothing behind under the other key.
    EXPECT_EQ(layer->animationPaths().size(), 1u);

    // Undoing the replacement brings the first path back rather than losing it.
    host.undo->undo();
    EXPECT_EQ(layer->animationPathForKey(opacity), first);
    // The restored path must match whatever the plug holds now, so it is compared with the plug
    // and not with a pointer kept from before.
    EXPECT_EQ(first->modelPath(), layer->layerPlug()->animationPathForKey(opacity));
    EXPECT_EQ(second->parent(), nullptr);

    layer->removeAnimationPathForKey(opacity);
    EXPECT_TRUE(layer->animationPaths().empty());
    EXPECT_EQ(layer->layerPlug()->countOfAnimationPaths(), 0u);
    // Undoes the removal. The undo after it takes back the very first setting, since the
    // replacement was already undone, and leaves both layer and plug empty.
    host.undo->undo();
    EXPECT_EQ(layer->animationPathForKey(opacity), first);
    host.undo->undo();
    EXPECT_TRUE(layer->animationPaths().empty());
    EXPECT_EQ(layer->layerPlug()->countOfAnimationPaths(), 0u);
}

TEST(LayerAnimationPaths, BindingRebuildingCopyingAndArchivingKeepTheKeys)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    // Both paths are set while the layer is unbound, so adding the layer has to create their
    // counterparts in the plug.
    layer->setAnimationPathForKey(TPAnimationPath::animationPath(), fnd::String("position"));
    layer->setAnimationPathForKey(TPAnimationPath::animationPath(), fnd::String("size"));
    host.doc->addLayer(layer);
    EXPECT_EQ(layer->layerPlug()->countOfAnimationPaths(), 2u);
    EXPECT_NE(layer->animationPathForKey(fnd::String("size"))->modelPath(), nullptr);

    auto rebuilt = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    rebuilt->recreateWithPlug(layer->layerPlug());
    ASSERT_EQ(rebuilt->animationPaths().size(), 2u);
    // The rebuilt layer takes over the stored model path under the same key and makes no second
    // one.
    EXPECT_EQ(rebuilt->animationPathForKey(fnd::String("position"))->modelPath(),
        layer->animationPathForKey(fnd::String("position"))->modelPath());
    rebuilt->setLayerSerializer(nullptr);
    rebuilt->setLayerPlug(nullptr);

    auto copy = fnd::dynamicRefCast<TPLayer>(layer->copy());
    ASSERT_EQ(copy->animationPaths().size(), 2u);
    // The copy owns its paths and, being unbound, has no model behind them.
    EXPECT_EQ(copy->animationPathForKey(fnd::String("size"))->parent(), static_cast<TPAnimationSupport*>(copy.get()));
    EXPECT_EQ(copy->animationPathForKey(fnd::String("size"))->modelPath(), nullptr);

    host.doc->removeAllLayers();
    // Removing the layers unbinds the path, but the layer keeps it under its key.
    EXPECT_EQ(layer->animationPathForKey(fnd::String("size"))->modelPath(), nullptr);
}

} // namespace

namespace {

TEST(Scripting, ToManyAccessorsAndSpecifiersReachTheObjects)
{
    ProducerTestHost host;
    auto a = TPLayer::layer();
    a->setTitle(fnd::String("A"));
    auto b = TPLayer::layer();
    b->setTitle(fnd::String("B"));
    host.doc->insertObjectInLayersAtIndex(a, 0);
    host.doc->insertObjectInLayersAtIndex(b, 1);
    EXPECT_EQ(host.doc->countOfLayers(), 2);
    EXPECT_EQ(host.doc->valueInLayersWithName(fnd::String("B")), b);
    // An unknown name gives null, while an index past the end, below, throws.
    EXPECT_EQ(host.doc->valueInLayersWithName(fnd::String("C")), nullptr);
    EXPECT_THROW(host.doc->removeObjectFromLayersAtIndex(2), fnd::Exception);

    auto specifier = b->objectSpecifier();
    ASSERT_NE(specifier, nullptr);
    EXPECT_EQ(specifier->key(), fnd::String("layers"));
    EXPECT_EQ(specifier->index(), 1);
    // The specifier holds a key and an index, not the layer; evaluating it against the document
    // finds the layer again.
    EXPECT_EQ(specifier->evaluate(*host.doc).as<TPLayer>(), b);
    // A layer outside a document has no index, so there is nothing to name it by.
    EXPECT_EQ(TPLayer::layer()->objectSpecifier(), nullptr);

    // A replacement is a removal and an insertion: two undo steps.
    a->addFilters({ TPFilter::filterWithID(fnd::String("blur")), TPFilter::filterWithID(fnd::String("sepia")) });
    host.undo->removeAllActions();
    auto glow = TPFilter::filterWithID(fnd::String("glow"));
    a->replaceObjectInFiltersAtIndex(0, glow);
    EXPECT_EQ(a->objectInFiltersAtIndex(0), glow);
    EXPECT_EQ(*a->layerPlug()->orderedFilters()->at(0)->filterID(), fnd::String("glow"));
    // Undoes the insertion of glow, which leaves sepia alone; the second undo puts blur back at
    // index 0.
    host.undo->undo();
    EXPECT_EQ(a->countOfFilters(), 1u);
    host.undo->undo();
    EXPECT_EQ(*a->objectInFiltersAtIndex(0)->filterID(), fnd::String("blur"));

    // The same for layers: the insertion is undone first (the looping setup
    // it runs leaves loop-count steps before it), the removal last.
    auto c = TPLayer::layer();
    host.undo->removeAllActions();
    host.doc->replaceObjectInLayersAtIndex(0, c);
    // c takes a's place at index 0 and b keeps its own.
    EXPECT_EQ(host.doc->layers(), (std::vector<fnd::Ref<TPLayer>> { c, b }));
    EXPECT_EQ(a->parentDocument(), nullptr);
    host.undo->undo();
    EXPECT_EQ(host.doc->layers(), (std::vector<fnd::Ref<TPLayer>> { b }));
    // Runs through the remaining steps without counting them, so the check doesn't depend on how
    // many loop-count steps there are.
    while (host.undo->canUndo())
        host.undo->undo();
    EXPECT_EQ(host.doc->layers(), (std::vector<fnd::Ref<TPLayer>> { a, b }));

    EXPECT_EQ(host.doc->title(), fnd::String("My Slideshow"));
    host.doc->setTitle(fnd::String("Summer"));
    EXPECT_EQ(host.doc->title(), fnd::String("Summer"));
    // Layers are numbered from 0, so this is the second one, b.
    EXPECT_NE(host.doc->fullDebugLog().str().find("Layer 1 Description"), std::string::npos);
}

TEST(Scripting, ASongIsNamedByItsIndexOnlyWhileBound)
{
    ProducerTestHost host;
    giveAudioFile(*host.doc, "/m/a.m4a", 30);
    giveAudioFile(*host.doc, "/m/b.m4a", 45);
    auto loose = TPSong::songWithPath(fnd::String("/m/b.m4a"));
    // Outside a playlist a song has no index and so no specifier.
    EXPECT_EQ(loose->objectSpecifier(), nullptr);
    auto playlist = host.doc->audioPlaylist();
    playlist->insertObjectInSongsAtIndex(TPSong::songWithPath(fnd::String("/m/a.m4a")), 0);
    playlist->insertObjectInSongsAtIndex(loose, 1);
    auto specifier = loose->objectSpecifier();
    ASSERT_NE(specifier, nullptr);
    EXPECT_EQ(specifier->index(), 1);
    EXPECT_EQ(specifier->evaluate(*playlist).as<TPSong>(), loose);
    playlist->replaceObjectInSongsAtIndex(0, TPSong::songWithPath(fnd::String("/m/b.m4a")));
    // Both places now hold the 45-second file, 45 + 45; the 30 seconds of the replaced song no
    // longer count.
    EXPECT_EQ(playlist->duration(), 90);
}

} // namespace

#include "fnd/RunLoop.hpp"

namespace {

// Kept as the host knew it: the document's last hold on its model is let go
// on the main run loop, without waiting, so a host (or a fuzzer) that never
// runs the loop keeps every closed document's model.
TEST(DocumentLifetime, TheModelIsLetGoOnTheMainRunLoop)
{
    auto doc = TPDocument::document();
    // The test's own reference is part of the count taken next. It also keeps the montage alive,
    // so the count can still be read after the document has gone.
    fnd::Ref<TCMontage> montage = doc->montage();
    const int32_t held = montage->retainCount();
    doc = nullptr;
    // The document is gone but its hold on the model is not yet released, so the count is
    // unchanged.
    EXPECT_EQ(montage->retainCount(), held);
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    // One turn of the loop releases exactly the document's reference and leaves the test's own.
    EXPECT_EQ(montage->retainCount(), held - 1);
}

} // namespace

#include "TavoloProducer/document/document/TPDocumentClassSetUp.hpp"

namespace {

TEST(DocumentClassSetUp, TheStyleCataloguesDemoDocumentsAreProducerDocuments)
{
    TPDocument::document()->close();
    auto made = TPMakeStyleDocument();
    // The cast to a pointer gives null for another type, which the next line checks before the
    // adapter is used.
    auto* adapter = dynamic_cast<TPDocumentStyleDocument*>(made.get());
    ASSERT_NE(adapter, nullptr);
    // The number among the paths is skipped and the strings keep their order.
    made->addUserMediaPaths(fnd::Array::create({ fnd::Value("/p/1.jpg"), fnd::Value(3), fnd::Value("/p/2.jpg") }));
    EXPECT_EQ(adapter->document()->videoPaths(), (std::vector<fnd::String> { fnd::String("/p/1.jpg"), fnd::String("/p/2.jpg") }));
    // The attribute set by its plain name on the adapter is what the producer document gives as
    // its title.
    made->setDocumentAttribute(fnd::Value("Demo"), fnd::String("projectName"));
    EXPECT_EQ(adapter->document()->title(), fnd::String("Demo"));
    EXPECT_TRUE(made->applyStyle(fnd::String("Classic")));
    EXPECT_EQ(made->documentAttributeForKey(fnd::String("authoringOptions")).as<fnd::Dictionary>()->objectForKey(fnd::Value("kTPAuthoringStyleID")).stringValue(),
        fnd::String("Classic"));
}

} // namespace

namespace {

TEST(SongURL, FileURLsNameTheSongAndOtherURLsAreRefused)
{
    // The space in the name shows that the path survives the way into a URL and back, where it is
    // written in escaped form.
    auto song = TPSong::songWithURL(*fnd::URL::fileURLWithPath(fnd::String("/m/a b.m4a"), false));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(*song->path(), fnd::String("/m/a b.m4a"));
    EXPECT_EQ(song->URL()->path(), fnd::String("/m/a b.m4a"));
    auto web = fnd::URL::URLWithString(fnd::String("http://127.0.0.1/x.m4a"));
    ASSERT_NE(web, nullptr);
    // A URL that names no file makes no song at all.
    EXPECT_EQ(TPSong::songWithURL(*web), nullptr);
    // On an existing song such a URL is ignored and the path stays, while null, below, clears it.
    song->setURL(web.get());
    EXPECT_EQ(*song->path(), fnd::String("/m/a b.m4a"));
    song->setURL(nullptr);
    EXPECT_FALSE(song->path());
    EXPECT_EQ(song->URL(), nullptr);
    EXPECT_NE(song->description().str().find("Has Song: NO\n"), std::string::npos);
    EXPECT_NE(TPAudioPlaylist::audioPlaylist()->description().str().find("Count of Songs: 0\n"), std::string::npos);
}

} // namespace

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"

namespace {

TEST(DocumentRebuild, AStoredShowComesBackAsLayersInZOrderAndABackgroundPlaylist)
{
    ProducerTestHost source;
    giveAudioFile(*source.doc, "/m/a.m4a", 30);
    auto photos = serialLayer(), titles = serialLayer();
    source.doc->addLayers({ photos, titles });
    // Two containers here and one in titles, so the layers can be told apart by their counts after
    // reading.
    photos->addEffectContainers({ step(10, 1), step(8) });
    titles->addEffectContainer(step(4));
    titles->setTitle(fnd::String("Titles"));
    source.doc->audioPlaylist()->addSong(TPSong::songWithPath(fnd::String("/m/a.m4a")));
    // The order becomes titles, photos and so differs from the order of creation; reading has to
    // follow the z indices to get it right.
    source.doc->moveLayersFromIndicesToIndex(fnd::IndexSet(1), 0);
    fnd::Ref<fnd::Error> error;
    // Writes the model out as data and builds a separate montage from it, so what follows shares
    // nothing with the source document.
    auto stored = TCMontage::createWithData(*source.doc->montage()->data(), &error);
    ASSERT_TRUE(stored);

    auto storedRoot = dynamic_cast<TCContainerParallelizer*>(stored->rootPlug()->container().get());
    // Both lengths are noted before the rebuild, because setting up layers and playlist again
    // could overwrite them.
    const double backgroundLength = storedRoot->plugForID(fnd::String("backgroundAudio"))->mainDuration();
    const double showLength = stored->rootPlug()->mainDuration();
    ASSERT_EQ(backgroundLength, 30);

    ProducerTestHost reader;
    // The reader's document knows nothing of the source's media facts, and the song's 30 seconds
    // come from them.
    giveAudioFile(*reader.doc, "/m/a.m4a", 30);
    // The montage must be in place first, as recreate() builds the layers and the playlist from
    // it.
    reader.doc->setMontage(stored);
    reader.doc->recreate();
    // The stored lengths stand.
    EXPECT_EQ(storedRoot->plugForID(fnd::String("backgroundAudio"))->mainDuration(), backgroundLength);
    EXPECT_EQ(stored->rootPlug()->mainDuration(), showLength);
    // Opening a stored show must not leave something for the user to undo.
    EXPECT_FALSE(reader.undo->canUndo());
    ASSERT_EQ(reader.doc->layers().size(), 2u);
    auto first = fnd::dynamicRefCast<TPLayerSerializer>(reader.doc->layers()[0]);
    auto second = fnd::dynamicRefCast<TPLayerSerializer>(reader.doc->layers()[1]);
    ASSERT_TRUE(first && second);
    // One container marks this as titles, which the move put in front; photos follows with two.
    EXPECT_EQ(first->countOfEffectContainers(), 1u);
    EXPECT_EQ(second->countOfEffectContainers(), 2u);
    EXPECT_EQ(first->zIndex(), 0);
    EXPECT_EQ(first->parentDocument(), reader.doc.get());
    // The transition survived storing: 10 - 1 = 9.
    EXPECT_DOUBLE_EQ(second->effectContainers()[1]->startTime(), 9);
    ASSERT_EQ(reader.doc->audioPlaylist()->countOfSongs(), 1u);
    EXPECT_EQ(reader.doc->audioPlaylist()->duration(), 30);
    EXPECT_EQ(reader.doc->audioPlaylist()->modelPlaylist()->countOfSongs(), 1u);

    // The rebuilt tree edits the stored model, with undo.
    second->addEffectContainer(step(6));
    // The new container reaches the stored serializer, 2 + 1 = 3 plugs, and undo takes it out
    // again.
    EXPECT_EQ(second->layerSerializer()->countOfPlugs(), 3u);
    reader.undo->undo();
    EXPECT_EQ(second->layerSerializer()->countOfPlugs(), 2u);
    reader.doc->removeAllLayers();
    auto root = dynamic_cast<TCContainerParallelizer*>(stored->rootPlug()->container().get());
    // What remains is the background audio plug, which is no layer.
    EXPECT_EQ(root->plugs().size(), 1u);
}

} // namespace
