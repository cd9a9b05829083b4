/*
 * Exercises the layer that shows its containers through animated sets, from duration and start
 * times to the model and the archive. Containers go into the layer first, sets are then made over
 * them by index, and setAnimatedSets hands the sets over, which updates the times and, in a bound
 * layer, the model. Some tests use a free-standing layer, others add it to a host document, which
 * binds it to a parallelizer. The last test writes a montage out and reads it into a second
 * document.
 */
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <gtest/gtest.h>

namespace {

using fnd::Dictionary;
using fnd::Value;

// "Line": positions one apart, with a position formula, and no presets.
fnd::Ref<Dictionary> lineDescriptions()
{
    // There is no intro, outro or featuring preset here, so a set with a single featured position
    // lasts exactly as long as its pause.
    auto line = Dictionary::createMutable({
        { Value("typicalDistance"), Value(1.0) },
        { Value("slideAnimationPaths"), Value(Dictionary::createMutable({ { Value("positionX"), Value("positionIndex - time") } })) },
    });
    return Dictionary::createMutable({ { Value("Line"), Value(line) } });
}

fnd::Ref<Dictionary> featured()
{
    // The entry alone makes a position featured, even with all flags off; a position shown with
    // null attributes is not.
    return Dictionary::createMutable({ { Value(kTPAnimatedSetFeaturingAttributesFlags), Value(uint64_t(0)) } });
}

// A transition of 0 means that none is added.
fnd::Ref<TPEffectContainer> containerLasting(double seconds, double transition = 0)
{
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(TPEffect::effectWithEffectID(fnd::String("Any")));
    container->setDuration(seconds);
    if (transition > 0)
        giveOutroTransition(*container, transition);
    return container;
}

// A set over the layer's containers at the given positions, all featured;
// `pause` seconds of featuring each.
fnd::Ref<TPAnimatedSet> setOver(TPLayer& layer, std::initializer_list<std::pair<uint64_t, size_t>> shown, double start,
    double pause)
{
    // Pairs are position first, then index into the layer's containers. The same index may appear
    // at several positions.
    auto set = TPAnimatedSet::animatedSetWithID(fnd::String("Line"), lineDescriptions().get());
    for (const auto& [position, index] : shown)
        set->showSlideAtPosition(layer.effectContainers()[index], position, featured().get());
    set->setStartTime(start);
    set->setDefaultFeaturingDuration(pause);
    // Comes last because it computes the durations from the pause set above, and the layer reads
    // them when it is given the set.
    set->updateContainer();
    return set;
}

} // namespace

// The layer's duration has two sources: the sum of the containers until sets are given, and the
// latest set end from then on.
TEST(AnimatedSetLayer, DurationsFollowContainersAndTheLatestSetEnd)
{
    auto layer = TPLayerAnimatedSet::animatedLayer();
    layer->addEffectContainers({ containerLasting(3, 1), containerLasting(4, 2) });
    // The full 3 + 4 counts; taking off the transitions of 1 and 2 would give less.
    EXPECT_EQ(layer->duration(), 7); // transitions do not count
    auto first = setOver(*layer, { { 0, 0 } }, 0, 10);
    auto second = setOver(*layer, { { 0, 1 } }, 4, 5);
    EXPECT_EQ(first->fullDuration(), 10);
    EXPECT_EQ(second->fullDuration(), 5);
    layer->setAnimatedSets({ first, second });
    // The sets end at 0 + 10 and 4 + 5, so the latest end is 10, not the end of the last set in
    // the list.
    EXPECT_EQ(layer->duration(), 10);
    // Start times: the set's start plus the featuring time.
    EXPECT_EQ(layer->effectContainers()[1]->startTime(), 4 + 5);
    layer->setAnimatedSets({});
    EXPECT_EQ(layer->duration(), 0);
    // The containers' 3 + 4 is subtracted from a duration that is already 0, which would give -7
    // without the lower limit.
    layer->removeEffectContainersAtIndices(fnd::IndexSet(fnd::Range { 0, 2 }));
    EXPECT_EQ(layer->duration(), 0); // never negative
}

TEST(AnimatedSetLayer, UnfeaturedContainersKeepTheirStartTimes)
{
    auto layer = TPLayerAnimatedSet::animatedLayer();
    layer->addEffectContainers({ containerLasting(3), containerLasting(3) });
    // An arbitrary value that no set time here produces, so it can only survive if the layer
    // leaves it alone.
    layer->effectContainers()[1]->setStartTime(42);
    auto set = TPAnimatedSet::animatedSetWithID(fnd::String("Line"), lineDescriptions().get());
    set->showSlideAtPosition(layer->effectContainers()[0], 0, featured().get());
    // An unfeatured position answers -1 as its featuring time; added to the set's start it would
    // place the container at -1.
    set->showSlideAtPosition(layer->effectContainers()[1], 1, nullptr);
    set->updateContainer();
    layer->setAnimatedSets({ set });
    EXPECT_EQ(layer->effectContainers()[0]->startTime(), 0);
    EXPECT_EQ(layer->effectContainers()[1]->startTime(), 42);
    // A move reorders the list only.
    const double length = layer->duration();
    // The second container comes first and brings its 42 along: nothing is timed again by a move.
    layer->moveEffectContainersFromIndicesToIndex(fnd::IndexSet(size_t(1)), 0);
    EXPECT_EQ(layer->effectContainers()[0]->startTime(), 42);
    EXPECT_EQ(layer->duration(), length);
}

TEST(AnimatedSetLayer, ABoundLayerPlaysOnlyItsCurrentSetsAndContainers)
{
    ProducerTestHost host;
    auto layer = TPLayerAnimatedSet::animatedLayer();
    // Adding the layer to a document gives it its parallelizer. The containers come later, so the
    // loop below checks that inserting into a bound layer binds them too.
    host.doc->addLayer(layer);
    ASSERT_NE(layer->layerParallelizer(), nullptr);
    layer->addEffectContainers({ containerLasting(3), containerLasting(3), containerLasting(3) });
    for (const auto& container : layer->effectContainers())
        EXPECT_NE(fnd::dynamicRefCast<TCContainerEffect>(container->container()), nullptr);

    auto first = setOver(*layer, { { 0, 0 }, { 1, 1 }, { 2, 2 } }, 0, 1);
    layer->setAnimatedSets({ first });
    // A reference to the layer's own member, not a second owner: it becomes null together with it
    // once the layers are removed.
    const auto& parallelizer = layer->layerParallelizer();
    ASSERT_NE(parallelizer->plugForID(first->setPlugID()), nullptr);
    ASSERT_NE(first->container(), nullptr);
    EXPECT_EQ(first->container()->countOfPlugs(), 3u);

    // A removed container leaves the set's positions and the model.
    layer->removeEffectContainersAtIndices(fnd::IndexSet(size_t(1)));
    EXPECT_EQ(first->slides().size(), 2u);
    // The remaining positions keep their numbers; 2 does not move up to fill the gap at 1.
    EXPECT_EQ(first->featuredSlidePositions(), (std::vector<uint64_t> { 0, 2 }));
    ASSERT_NE(first->container(), nullptr);
    EXPECT_EQ(first->container()->countOfPlugs(), 2u);
    EXPECT_EQ(first->container()->plugForID(fnd::String("Position 1")), nullptr);
    // The set's single plug stays in the layer; only a position plug inside the set was removed.
    EXPECT_EQ(parallelizer->countOfPlugs(), 1u);

    // Replaced sets leave the model and their containers.
    auto second = setOver(*layer, { { 0, 1 } }, 0, 2);
    layer->setAnimatedSets({ second });
    EXPECT_EQ(parallelizer->plugForID(first->setPlugID()), nullptr);
    EXPECT_NE(parallelizer->plugForID(second->setPlugID()), nullptr);
    EXPECT_EQ(parallelizer->countOfPlugs(), 1u);
    // Replacing a set also empties it, so it no longer reacts to changes of the containers.
    EXPECT_TRUE(first->slides().empty());
    host.doc->removeAllLayers();
    EXPECT_EQ(layer->layerParallelizer(), nullptr);
}

// An archive keeps the sets and links them to the decoded containers, while a copy takes the
// containers only.
TEST(AnimatedSetLayer, ArchivedLayersReconnectTheirSetsAndCopiesHaveNone)
{
    auto layer = TPLayerAnimatedSet::animatedLayer();
    layer->addEffectContainers({ containerLasting(3), containerLasting(4), containerLasting(5) });
    auto first = setOver(*layer, { { 0, 0 }, { 1, 1 } }, 0, 1);
    auto second = setOver(*layer, { { 0, 2 } }, first->fullDuration(), 1);
    layer->setAnimatedSets({ first, second });

    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(Value(layer));
    ASSERT_NE(data, nullptr);
    auto decoded = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPLayerAnimatedSet>();
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->animatedSets().size(), 2u);
    const auto& containers = decoded->effectContainers();
    ASSERT_EQ(containers.size(), 3u);
    // Compared with the decoded layer's own containers: a set pointing at the original objects
    // would fail here.
    EXPECT_EQ(decoded->animatedSets()[0]->slides().at(1), containers[1]);
    EXPECT_EQ(decoded->animatedSets()[1]->slides().at(0), containers[2]);
    EXPECT_DOUBLE_EQ(decoded->animatedSets()[1]->startTime(), first->fullDuration());

    auto copy = fnd::dynamicRefCast<TPLayerAnimatedSet>(layer->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->effectContainers().size(), 3u);
    EXPECT_TRUE(copy->animatedSets().empty());
}

// The model stores plugs and no set descriptions, so a read layer gets its containers back from
// the position plugs but has no sets.
TEST(AnimatedSetLayer, ReadingTheModelRebuildsTheShownContainersBound)
{
    ProducerTestHost host;
    auto serial = TPLayer::layer();
    auto layer = TPLayerAnimatedSet::animatedLayer();
    // The ordinary layer beside it shows that reading picks the right class for each layer.
    host.doc->addLayers({ serial, layer });
    serial->addEffectContainer(containerLasting(2));
    layer->addEffectContainers({ containerLasting(3), containerLasting(4), containerLasting(5) });
    // Position 2 repeats the first container as filler.
    layer->setAnimatedSets({ setOver(*layer, { { 0, 0 }, { 1, 1 }, { 2, 0 } }, 0, 1), setOver(*layer, { { 0, 2 } }, 30, 1) });

    auto bytes = host.doc->montage()->data();
    ASSERT_NE(bytes, nullptr);
    auto montage = TCMontage::createWithData(*bytes);
    ASSERT_NE(montage, nullptr);
    ProducerTestHost reader;
    // The montage has to be in place before recreate, which builds the layers from it.
    reader.doc->setMontage(montage);
    reader.doc->recreate();

    ASSERT_EQ(reader.doc->layers().size(), 2u);
    EXPECT_NE(fnd::dynamicRefCast<TPLayerSerializer>(reader.doc->layers()[0]), nullptr);
    auto rebuilt = fnd::dynamicRefCast<TPLayerAnimatedSet>(reader.doc->layers()[1]);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->animatedSets().empty());
    // Four positions are shown, but positions 0 and 2 of the first set hold the same model
    // container. It is rebuilt once, so the result is two containers from the first set and one
    // from the second.
    ASSERT_EQ(rebuilt->effectContainers().size(), 3u); // the filler is not a fourth
    for (const auto& container : rebuilt->effectContainers()) {
        auto model = fnd::dynamicRefCast<TCContainerEffect>(container->container());
        ASSERT_NE(model, nullptr);
        // Bound to the montage that was read, not to the one it was written from.
        EXPECT_EQ(model->montage(), montage.get());
        EXPECT_EQ(container->parentLayer(), rebuilt.get());
    }
    EXPECT_DOUBLE_EQ(rebuilt->duration(), layer->duration());
}
