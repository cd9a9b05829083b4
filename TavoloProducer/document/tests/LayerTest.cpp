// Layers and serial layers inside a document: defaults, the main-duration
// formulas, padding, start times and container moves.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"

#include "TavoloProducer/document/tests/ProducerTestHost.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

namespace {

fnd::Ref<TPEffectContainer> container(double duration, double outro = 0)
{
    auto c = TPEffectContainer::effectContainer();
    c->setDuration(duration);
    giveOutroTransition(*c, outro);
    return c;
}

TEST(Layer, ANewLayerHasItsDefaults)
{
    auto layer = TPLayer::layer();
    EXPECT_EQ(*layer->title(), fnd::String("New Layer"));
    EXPECT_EQ(layer->opacity(), 1.0);
    EXPECT_EQ(layer->size(), (fnd::Size { 2, 2 }));
    EXPECT_EQ(layer->numberOfLoops(), 1.0);
    EXPECT_EQ(layer->zIndex(), -1);
    EXPECT_EQ(layer->parentDocument(), nullptr);
    EXPECT_EQ(layer->duration(), 0);
    EXPECT_NE(dynamic_cast<TPLayerSerializer*>(layer.get()), nullptr);
}

TEST(Layer, TheThreeMainDurationFormulasAndBinding)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->updateDurationPadding(1);
    layer->setNumberOfLoops(2);
    layer->setDuration(10);
    EXPECT_EQ(layer->layerPlug()->mainDuration(), 21);
    layer->setNumberOfLoops(2);
    EXPECT_EQ(layer->layerPlug()->mainDuration(), 20);
    layer->updateDurationPadding(0);
    EXPECT_EQ(layer->layerPlug()->mainDuration(), 22);
    auto plug = fnd::make<TCPlugParallel>();
    layer->setLayerPlug(plug);
    EXPECT_EQ(plug->mainDuration(), 21);
}

TEST(Layer, PaddingNeverGoesBelowZeroWhileTheDocumentGetsTheRawAmount)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->updateDurationPadding(2);
    host.doc->setDurationPadding(10);
    layer->updateDurationPadding(-5);
    EXPECT_EQ(layer->durationPadding(), 0);
    EXPECT_EQ(host.doc->durationPadding(), 5);
}

TEST(Layer, LoopsAreStoredTruncatedAndThePlugGetsTheDouble)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->setNumberOfLoops(2.7);
    EXPECT_EQ(layer->numberOfLoops(), 2.0);
    EXPECT_DOUBLE_EQ(layer->layerPlug()->numberOfLoops(), 2.7);
    host.undo->undo();
    EXPECT_EQ(layer->numberOfLoops(), 1.0);
}

TEST(Layer, SettersUndoThroughTheDocument)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    auto detached = TPLayer::layer();
    detached->setOpacity(0.2); // a detached layer registers nothing
    EXPECT_FALSE(host.undo->canUndo());
    host.doc->addLayer(layer);
    host.undo->removeAllActions();
    layer->setTitle(fnd::String("Photos"));
    layer->setOpacity(0.5);
    EXPECT_FLOAT_EQ(layer->layerPlug()->opacity(), 0.5f);
    host.undo->undo();
    EXPECT_EQ(layer->opacity(), 1.0);
    EXPECT_FLOAT_EQ(layer->layerPlug()->opacity(), 1.0f);
    host.undo->undo();
    EXPECT_EQ(*layer->title(), fnd::String("New Layer"));
    host.undo->redo();
    EXPECT_EQ(*layer->title(), fnd::String("Photos"));
}

TEST(SerialLayer, ContainersOverlapByTheirTransitions)
{
    ProducerTestHost host;
    auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    host.doc->addLayer(layer);
    layer->addEffectContainers({ container(10, 1), container(8) });
    EXPECT_EQ(layer->duration(), 17);
    EXPECT_EQ(layer->layerSerializer()->countOfPlugs(), 2u);

    auto second = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    second->addEffectContainers({ container(10, 1), container(8, 2), container(6, 0) });
    std::vector<double> starts;
    for (const auto& c : second->effectContainers())
        starts.push_back(c->startTime());
    EXPECT_EQ(starts, (std::vector<double> { 0, 9, 15 }));
}

TEST(SerialLayer, AMoveReordersTheListAndTheSerializer)
{
    ProducerTestHost host;
    auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    host.doc->addLayer(layer);
    auto a = container(3), b = container(4), c = container(5);
    layer->addEffectContainers({ a, b, c });
    auto plugs = layer->layerSerializer()->orderedPlugs();
    std::vector<TCContainer*> models;
    for (const auto& plug : *plugs)
        models.push_back(plug->container().get());
    layer->moveEffectContainersFromIndicesToIndex(fnd::IndexSet { 0 }, 1);
    EXPECT_EQ(layer->effectContainers(), (std::vector<fnd::Ref<TPEffectContainer>> { b, a, c }));
    auto moved = layer->layerSerializer()->orderedPlugs();
    ASSERT_EQ(moved->size(), 3u);
    EXPECT_EQ((*moved)[0]->container().get(), models[1]);
    EXPECT_EQ((*moved)[1]->container().get(), models[0]);
    EXPECT_EQ((*moved)[2]->container().get(), models[2]);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(layer->effectContainers()[i]->containerParallelizer().get(), (*moved)[i]->container().get());
}

TEST(ChildListMove, TargetsCountInTheShortenedOrTheOriginalList)
{
    auto a = container(1), b = container(2), c = container(3), d = container(4);
    using List = std::vector<fnd::Ref<TPEffectContainer>>;
    struct Case {
        fnd::IndexSet from;
        int64_t to;
        TPMoveTarget target;
        List expected;
    };
    const Case cases[] = {
        { fnd::IndexSet { 0 }, 2, TPMoveTarget::OriginalList, { b, a, c, d } },
        { fnd::IndexSet { 3 }, 1, TPMoveTarget::OriginalList, { a, d, b, c } },
        { fnd::IndexSet { 0 }, 2, TPMoveTarget::ShortenedList, { b, c, a, d } },
        { fnd::IndexSet { 0, 2 }, 1, TPMoveTarget::ShortenedList, { b, a, c, d } },
    };
    for (const auto& k : cases) {
        TPChildList<TPLayer, TPEffectContainer> list;
        list.replaceAll({ a, b, c, d });
        list.move(k.from, k.to, k.target);
        EXPECT_EQ(list.items(), k.expected);
    }
}

TEST(LayerFilters, MovesPutTheBlockBeforeTheTargetInListAndPlug)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    auto make = [](const char* id) { return TPFilter::filterWithID(fnd::String(id)); };
    auto names = [&] {
        std::string list, plug;
        for (const auto& filter : layer->filters())
            list += std::string(filter->filterID()->utf8());
        for (const auto& filter : *layer->layerPlug()->orderedFilters())
            plug += std::string(filter->filterID()->utf8());
        EXPECT_EQ(list, plug);
        return list;
    };
    layer->addFilters({ make("a"), make("b"), make("c"), make("d") });
    EXPECT_EQ(names(), "abcd");
    layer->moveFiltersFromIndicesToIndex(fnd::IndexSet { 0 }, 2);
    EXPECT_EQ(names(), "bacd");
    layer->moveFiltersFromIndicesToIndex(fnd::IndexSet { 0 }, 0);
    layer->removeAllFilters();
    EXPECT_EQ(layer->layerPlug()->countOfFilters(), 0u);
    host.undo->undo(); // one step: each filter back at its index, the lowest first
    EXPECT_EQ(names(), "bacd");
    layer->moveFiltersFromIndicesToIndex(fnd::IndexSet { 1 }, 0);
    EXPECT_EQ(names(), "abcd");
    layer->moveFiltersFromIndicesToIndex(fnd::IndexSet { 3 }, 1);
    EXPECT_EQ(names(), "adbc");
    auto stray = make("e");
    auto other = TPLayer::layer();
    other->addFilter(stray);
    try {
        layer->addFilter(stray);
        ADD_FAILURE();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), fnd::String("A filter may one have one parent.  Please remove it first.  This is unsupported."));
    }
}

} // namespace
