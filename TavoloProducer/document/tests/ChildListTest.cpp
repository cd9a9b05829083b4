// The one insert, remove, move and undo order every owner shares, seen
// through the document's layers and a playlist's songs.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/Exception.hpp"

#include "TavoloProducer/document/tests/ProducerTestHost.hpp"

#include <gtest/gtest.h>

namespace {

// The layers belong to no document yet, so a test can insert them anywhere.
std::vector<fnd::Ref<TPLayer>> makeLayers(size_t count)
{
    std::vector<fnd::Ref<TPLayer>> layers;
    for (size_t i = 0; i < count; ++i)
        layers.push_back(TPLayer::layer());
    return layers;
}

// Plain pointers compare by identity. They hold no reference, so a test that removes layers must
// keep its own references to compare against them later.
std::vector<TPLayer*> order(const TPDocument& doc)
{
    std::vector<TPLayer*> result;
    for (const auto& layer : doc.layers())
        result.push_back(layer.get());
    return result;
}

TEST(ChildList, AParentedChildRaisesBeforeAnythingChanges)
{
    // Two hosts give two documents with separate undo managers, so the refusal can be checked on
    // the second alone.
    ProducerTestHost first, second;
    auto layer = TPLayer::layer();
    first.doc->addLayer(layer);
    auto fresh = TPLayer::layer();
    try {
        // The free layer comes first on purpose: a check made child by child during insertion
        // would already have added it before reaching the parented one.
        second.doc->insertLayersAtIndex({ fresh, layer }, 0);
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::String("ManyToOneException"));
        EXPECT_EQ(e.reason(), fnd::String("A layer may one have one parent.  Please remove it first.  This is unsupported."));
        EXPECT_EQ(e.userInfo(), nullptr);
    }
    EXPECT_TRUE(second.doc->layers().empty());
    EXPECT_EQ(fresh->parentDocument(), nullptr);
    EXPECT_FALSE(second.undo->canUndo());

    // Once removed, the layer has no parent and another document may take it.
    first.doc->removeAllLayers();
    second.doc->addLayer(layer);
    EXPECT_EQ(layer->parentDocument(), second.doc.get());
}

TEST(ChildList, UndoingAnInsertionOfThreeAtTwoRemovesTwoThreeFour)
{
    ProducerTestHost host;
    auto base = makeLayers(3);
    host.doc->addLayers(base);
    auto added = makeLayers(3);
    // The new layers take indices 2, 3 and 4 and push the old third layer to 5. Undo must take out
    // that range and not the last three.
    host.doc->insertLayersAtIndex(added, 2);
    ASSERT_EQ(host.doc->layers().size(), 6u);
    host.undo->undo();
    EXPECT_EQ(order(*host.doc), (std::vector<TPLayer*> { base[0].get(), base[1].get(), base[2].get() }));
    for (const auto& layer : added)
        EXPECT_EQ(layer->parentDocument(), nullptr);
}

TEST(ChildList, UndoingARemovalPutsEachBackAtItsIndex)
{
    ProducerTestHost host;
    auto layers = makeLayers(5);
    host.doc->addLayers(layers);
    const auto before = order(*host.doc);
    // Each removed child registers its own step, so two undos are needed: the first restores index
    // 1, the second index 4. The local vector keeps the removed layers alive meanwhile.
    host.doc->removeLayersAtIndices(fnd::IndexSet { 1, 4 });
    EXPECT_EQ(order(*host.doc), (std::vector<TPLayer*> { before[0], before[2], before[3] }));
    // One step per removed child, the lowest index first.
    host.undo->undo();
    EXPECT_EQ(order(*host.doc), (std::vector<TPLayer*> { before[0], before[1], before[2], before[3] }));
    host.undo->undo();
    EXPECT_EQ(order(*host.doc), before);
    // The z-indices are renumbered along with the list, so they match the positions again.
    for (size_t i = 0; i < layers.size(); ++i)
        EXPECT_EQ(host.doc->layers()[i]->zIndex(), static_cast<int64_t>(i));
}

TEST(ChildList, AMoveRegistersNoUndo)
{
    ProducerTestHost host;
    auto layers = makeLayers(3);
    host.doc->addLayers(layers);
    // Clears the step left by adding the layers, so canUndo below answers for the move alone.
    host.undo->removeAllActions();
    // The target index counts the list without the moved layer: taking out 0 leaves two layers,
    // and index 2 is then the end.
    host.doc->moveLayersFromIndicesToIndex(fnd::IndexSet { 0 }, 2);
    EXPECT_FALSE(host.undo->canUndo());
    EXPECT_EQ(order(*host.doc), (std::vector<TPLayer*> { layers[1].get(), layers[2].get(), layers[0].get() }));
}

TEST(ChildList, AnIndexOutsideTheListRaisesARangeException)
{
    ProducerTestHost host;
    host.doc->addLayers(makeLayers(2));
    const auto before = order(*host.doc);
    // The list holds two layers. The third case mixes a valid index with a bad one, so the whole
    // set must be checked before anything is removed. The last is refused because, with one layer
    // taken out, 1 is the highest target.
    auto cases = std::vector<std::function<void()>> {
        [&] { host.doc->insertLayersAtIndex(makeLayers(1), 3); },
        [&] { host.doc->insertLayersAtIndex(makeLayers(1), -1); },
        [&] { host.doc->removeLayersAtIndices(fnd::IndexSet { 0, 2 }); },
        [&] { host.doc->moveLayersFromIndicesToIndex(fnd::IndexSet { 5 }, 0); },
        [&] { host.doc->moveLayersFromIndicesToIndex(fnd::IndexSet { 0 }, 2); },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Caught inside the loop, and ADD_FAILURE does not return, so one failing case does not
        // hide the others.
        try {
            cases[i]();
            ADD_FAILURE() << "case " << i << " did not raise";
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::String("NSRangeException")) << i;
        }
        EXPECT_EQ(order(*host.doc), before) << i;
    }
}

TEST(ChildList, RemovingFromAnEmptyListDoesNothing)
{
    ProducerTestHost host;
    struct Counter : fnd::Observer {
        int notices = 0;
        void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change*, void*) override { ++notices; }
    } counter;
    host.doc->addObserver(counter, "layers", fnd::ObservingOptions::None, nullptr);
    host.doc->removeAllLayers();
    // Index 0 is outside an empty list, yet nothing is raised here, unlike a bad index in a list
    // that has layers.
    host.doc->removeLayersAtIndices(fnd::IndexSet { 0 });
    EXPECT_EQ(counter.notices, 0);
    EXPECT_FALSE(host.undo->canUndo());
    // The counter is declared after the host and is destroyed before it, so it must be
    // unregistered while both still exist.
    host.doc->removeObserver(counter, "layers");
}

} // namespace
