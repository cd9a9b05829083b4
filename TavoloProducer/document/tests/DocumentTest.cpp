// The document: a new document's state, layers in the model, user paths.

#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Checks the document on one thread: its starting attributes, how its layers show up as plugs in
// the montage, its user paths and the exchange of its background playlist. The tests edit through
// the document and then compare its own lists with the model, whose root container root() returns
// and whose layer z indices layerZ() collects. The undo manager of ProducerTestHost takes part
// throughout: undoing an edit has to restore both sides, and a test clears it where one step must
// be told from earlier ones.
TCContainerParallelizer& root(TPDocument& doc)
{
    // Casting to a reference throws std::bad_cast for another container type, so a test stops here
    // instead of reading through a null pointer.
    return dynamic_cast<TCContainerParallelizer&>(*doc.montage()->rootPlug()->container());
}

// Collects the z indices in the document's layer order, so a result of 0, 1, 2 shows that list
// order and model order agree.
std::vector<int32_t> layerZ(TPDocument& doc)
{
    std::vector<int32_t> z;
    for (const auto& layer : doc.layers())
        z.push_back(layer->layerPlug()->zIndex());
    return z;
}

TEST(Document, ANewDocument)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    EXPECT_TRUE(doc.layers().empty());
    auto options = doc.documentAttributeForKey(kTPDocumentAuthoringOptions).as<fnd::Dictionary>();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->count(), 2u);
    EXPECT_EQ(options->objectForKey(fnd::Value(kTPAuthoringStyleID)).stringValue(), fnd::String("Classic"));
    EXPECT_EQ(options->objectForKey(fnd::Value(kTPAuthoringAudioScalingMode)).integerValue(), 0);
    EXPECT_TRUE(doc.documentAttributeForKey(kTPDocumentEnforceSafeTiming).boolValue());
    EXPECT_EQ(doc.documentAttributeForKey(kTPDocumentTimingMode).integerValue(), 0);
    EXPECT_FALSE(doc.documentAttributeForKey(kTPDocumentPreparedForExport).boolValue());
    EXPECT_TRUE(doc.documentAttributeForKey(kTPDocumentSupportsRandomTransition).boolValue());
    // A new document has no stacks value at all, which is not the same as an empty list.
    EXPECT_FALSE(doc.stacks().has_value());
    EXPECT_EQ(*doc.currentStyle(), fnd::String("Classic"));
    // The root container is not empty without layers: it already holds the background audio plug,
    // so later plug counts are the number of layers plus one.
    auto plugs = root(doc).plugs();
    ASSERT_EQ(plugs.size(), 1u);
    EXPECT_EQ(*plugs[0]->idInSupercontainer(), fnd::String("backgroundAudio"));
    EXPECT_EQ(plugs[0]->zIndex(), 100);
    EXPECT_EQ(doc.audioPlaylist()->plug(), plugs[0]);
    EXPECT_EQ(doc.documentAttributeForKey(kTPDocumentNameAttribute).stringValue(), fnd::String("My Slideshow"));
    EXPECT_EQ(doc.displayName(), fnd::String("My Slideshow"));
}

TEST(Document, LayersGetUUIDPlugsInZOrderAndOneUndoRemovesAnInsertion)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    auto first = TPLayer::layer();
    doc.addLayer(first);
    auto a = TPLayer::layer(), b = TPLayer::layer();
    // Both go in front of the existing layer, which moves from index 0 to 2, and the z indices are
    // numbered again from 0.
    doc.insertLayersAtIndex({ a, b }, 0);
    EXPECT_EQ(doc.layers(), (std::vector<fnd::Ref<TPLayer>> { a, b, first }));
    EXPECT_EQ(layerZ(doc), (std::vector<int32_t> { 0, 1, 2 }));
    // Uppercase hexadecimal in groups of 8, 4, 4, 4 and 12 digits.
    const std::regex uuid("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$");
    for (const auto& layer : doc.layers()) {
        EXPECT_EQ(layer->montage(), doc.montage());
        EXPECT_TRUE(std::regex_match(std::string(layer->layerPlug()->idInSupercontainer()->utf8()), uuid));
        EXPECT_NE(dynamic_cast<TPLayerSerializer&>(*layer).layerSerializer(), nullptr);
    }
    // Three layers and the background audio.
    EXPECT_EQ(root(doc).plugs().size(), 4u);
    // Takes out a and b together, as they came in by one call; the earlier addLayer stays, which
    // leaves one layer plug and the background.
    host.undo->undo();
    EXPECT_EQ(doc.layers(), (std::vector<fnd::Ref<TPLayer>> { first }));
    // An undone insertion also unbinds the layers: they lose their document and their plug.
    EXPECT_EQ(a->parentDocument(), nullptr);
    EXPECT_EQ(a->layerPlug(), nullptr);
    EXPECT_EQ(root(doc).plugs().size(), 2u);
    EXPECT_EQ(layerZ(doc), (std::vector<int32_t> { 0 }));
    host.undo->redo();
    EXPECT_EQ(doc.layers(), (std::vector<fnd::Ref<TPLayer>> { a, b, first }));
}

TEST(Document, RemovingAndUndoingRestoresTheOrder)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    auto a = TPLayer::layer(), b = TPLayer::layer(), c = TPLayer::layer();
    doc.addLayers({ a, b, c });
    // Leaves b, whose z index drops from 1 to 0 because the layers are numbered again without
    // gaps.
    doc.removeLayersAtIndices(fnd::IndexSet { 0, 2 });
    EXPECT_EQ(doc.layers(), (std::vector<fnd::Ref<TPLayer>> { b }));
    EXPECT_EQ(layerZ(doc), (std::vector<int32_t> { 0 }));
    host.undo->undo(); // the removal of two layers is one step
    EXPECT_EQ(doc.layers(), (std::vector<fnd::Ref<TPLayer>> { a, b, c }));
    EXPECT_EQ(layerZ(doc), (std::vector<int32_t> { 0, 1, 2 }));
}

TEST(Document, MovesRenumberLayerPlugsOnlyAndTheBackgroundStaysOnTop)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    auto a = TPLayer::layer(), b = TPLayer::layer(), c = TPLayer::layer();
    doc.addLayers({ a, b, c });
    // The background plug is last in z order; a move to the end must not
    // put a layer above it or the background among the layers.
    doc.moveLayersFromIndicesToIndex(fnd::IndexSet { 0 }, 2);
    // The target index counts the list without the moved layer: taking a out leaves b, c, and
    // index 2 is then the end. Counted in the old list it would have given b, a, c.
    EXPECT_EQ(doc.layers(), (std::vector<fnd::Ref<TPLayer>> { b, c, a }));
    EXPECT_EQ(layerZ(doc), (std::vector<int32_t> { 0, 1, 2 }));
    EXPECT_EQ(root(doc).plugForID(fnd::String("backgroundAudio"))->zIndex(), 100);
}

TEST(Document, UserPaths)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    const fnd::String both("/m/both.jpg");
    doc.addVideoPath(both);
    doc.addAudioPath(both);
    // Emptied so that canUndo() below speaks of removePath alone.
    host.undo->removeAllActions();
    // A path found in both lists leaves the video list and stays in the audio list.
    doc.removePath(both);
    EXPECT_TRUE(doc.videoPaths().empty());
    EXPECT_EQ(doc.audioPaths().size(), 1u);
    EXPECT_TRUE(host.undo->canUndo());
    host.undo->removeAllActions();
    // A path in neither list changes nothing and must not leave an undo step.
    doc.removePath(fnd::String("/m/neither.jpg"));
    EXPECT_FALSE(host.undo->canUndo());
    doc.addStacks({ { fnd::String("/a") } });
    // The size afterwards is 2, the count of this call alone, and not 1 + 2 = 3.
    doc.addStacks({ { fnd::String("/b") }, { fnd::String("/c") } });
    ASSERT_TRUE(doc.stacks());
    EXPECT_EQ(doc.stacks()->size(), 2u);
    // Two paths added by one call go away with one undo.
    doc.addVideoPaths({ fnd::String("/1"), fnd::String("/2") });
    host.undo->undo();
    EXPECT_TRUE(doc.videoPaths().empty());
}

TEST(Document, SlidePathsInShowOrderAndLibraryKeysResolved)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    // Builds a container with one effect and a slide for each entry; a null entry makes a slide
    // without a path.
    auto effectOf = [](std::initializer_list<const char*> paths) {
        auto effect = TPEffect::effectWithEffectID(fnd::String("Plain"));
        for (const char* path : paths)
            effect->addSlide(path ? TPSlide::slideWithPath(fnd::String(path)) : TPSlide::slide());
        auto container = TPEffectContainer::effectContainer();
        container->addEffect(effect);
        return container;
    };
    auto front = TPLayer::layer(), back = TPLayer::layer();
    doc.addLayers({ front, back });
    front->addEffectContainers({ effectOf({ "/m/a.jpg", "/m/b.jpg" }), effectOf({ nullptr }) });
    back->addEffectContainer(effectOf({ "/m/c.mov" }));
    // The order runs by layer, then container, then slide. The slide without a path in front's
    // second container adds nothing to the list.
    EXPECT_EQ(doc.orderedVideoPaths(), (std::vector<fnd::String> { fnd::String("/m/a.jpg"), fnd::String("/m/b.jpg"), fnd::String("/m/c.mov") }));

    // Knows a single key, so the paths set below cover the three cases: a plain path, a key it
    // resolves and a key it doesn't.
    struct Library : TPAssetKeyDelegate {
        std::optional<fnd::String> absolutePathForAssetKey(const fnd::String& key) override
        {
            if (key == fnd::String("pixora://K"))
                return fnd::String("/lib/K.jpg");
            return std::nullopt;
        }
        std::optional<fnd::String> absolutePathForAssetKey(const fnd::String& key, fnd::Size) override { return absolutePathForAssetKey(key); }
        fnd::Object* cgImageForAssetKey(const fnd::String&, fnd::Size) override { return nullptr; }
    };
    doc.setVideoPaths({ fnd::String("/m/x.jpg"), fnd::String("pixora://K"), fnd::String("lumetra://L") });
    EXPECT_EQ(doc.absoluteVideoPaths(), doc.videoPaths()) << "without a delegate a key stands for itself";
    doc.setAssetKeyDelegate(fnd::make<Library>());
    // A key the delegate cannot resolve stays in the list as it is, so the result keeps its length
    // and order.
    EXPECT_EQ(doc.absoluteVideoPaths(),
        (std::vector<fnd::String> { fnd::String("/m/x.jpg"), fnd::String("/lib/K.jpg"), fnd::String("lumetra://L") }));
}

TEST(Document, ABackgroundPlaylistReplacedAndUndone)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    // Holds the old playlist alive, so its unbinding and its return can be checked on the same
    // object.
    auto original = doc.audioPlaylist();
    auto replacement = TPAudioPlaylist::audioPlaylist();
    doc.setAudioPlaylist(replacement);
    EXPECT_EQ(original->parentObject(), nullptr);
    EXPECT_EQ(original->plug(), nullptr);
    // The parent is held as a TPAudioSupport pointer, so the document is cast to that base for the
    // comparison.
    EXPECT_EQ(replacement->parentObject(), static_cast<TPAudioSupport*>(&doc));
    EXPECT_NE(replacement->modelPlaylist(), nullptr);
    host.undo->undo();
    EXPECT_EQ(doc.audioPlaylist(), original);
    // Undo does more than put the pointer back: the playlist is bound to a plug again.
    EXPECT_NE(original->plug(), nullptr);
}

} // namespace
