// Layers and serial layers inside a document: defaults, the main-duration
// formulas, padding, start times and container moves.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"

#include "TavoloProducer/document/tests/ProducerTestHost.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds a container detached from any layer, with its length set before its outro transition. In
// the serial layers below it adds duration less outro, so container(10, 1) counts for 9. The
// default outro of 0 leaves the length whole.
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
    // The factory hands out a serial layer behind the TPLayer interface. The dynamicRefCast calls
    // in the SerialLayer tests rely on this and would yield null otherwise.
    EXPECT_NE(dynamic_cast<TPLayerSerializer*>(layer.get()), nullptr);
}

// The plug's main duration depends on which setter ran last, since each one applies its own
// formula to the same three inputs: length 10, 2 loops and padding 1. Reordering these calls
// changes the expected numbers.
TEST(Layer, TheThreeMainDurationFormulasAndBinding)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->updateDurationPadding(1);
    layer->setNumberOfLoops(2);
    layer->setDuration(10);
    // The length setter loops the bare length and adds the padding once: 10 * 2 + 1 = 21.
    EXPECT_EQ(layer->layerPlug()->mainDuration(), 21);
    layer->setNumberOfLoops(2);
    // Setting the same loop count again still recomputes, this time without the padding: 10 * 2 =
    // 20.
    EXPECT_EQ(layer->layerPlug()->mainDuration(), 20);
    // The argument is an amount to add, not a new value, so 0 keeps the padding at 1 and only
    // triggers the third formula, which loops the padding too: (10 + 1) * 2 = 22.
    layer->updateDurationPadding(0);
    EXPECT_EQ(layer->layerPlug()->mainDuration(), 22);
    auto plug = fnd::make<TCPlugParallel>();
    layer->setLayerPlug(plug);
    // Binding a new plug pushes the layer's values into it with the same result as the length
    // setter: 10 * 2 + 1 = 21.
    EXPECT_EQ(plug->mainDuration(), 21);
}

TEST(Layer, PaddingNeverGoesBelowZeroWhileTheDocumentGetsTheRawAmount)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->updateDurationPadding(2);
    // Overwrites whatever the document's padding is at this point, so the next step starts from a
    // known 10 there and 2 in the layer.
    host.doc->setDurationPadding(10);
    layer->updateDurationPadding(-5);
    EXPECT_EQ(layer->durationPadding(), 0);
    // The document receives the full -5, giving 10 - 5 = 5. Had it received only the 2 that the
    // layer could give up, it would stand at 8.
    EXPECT_EQ(host.doc->durationPadding(), 5);
}

TEST(Layer, LoopsAreStoredTruncatedAndThePlugGetsTheDouble)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->setNumberOfLoops(2.7);
    EXPECT_EQ(layer->numberOfLoops(), 2.0);
    // The layer and its plug deliberately disagree after a fractional count: 2 in the layer, 2.7
    // in the plug. Code that needs the fraction has to read it from the plug.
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
    // Empties the history so that the undo steps counted below come from the two setters alone.
    host.undo->removeAllActions();
    layer->setTitle(fnd::String("Photos"));
    layer->setOpacity(0.5);
    EXPECT_FLOAT_EQ(layer->layerPlug()->opacity(), 0.5f);
    // Each setter is its own step and the latest is undone first, so this reverts the opacity and
    // leaves the title. The plug has to follow the layer back to 1.
    host.undo->undo();
    EXPECT_EQ(layer->opacity(), 1.0);
    EXPECT_FLOAT_EQ(layer->layerPlug()->opacity(), 1.0f);
    host.undo->undo();
    EXPECT_EQ(*layer->title(), fnd::String("New Layer"));
    // Redo replays the step undone last, which is the title; the opacity change would need a
    // second redo.
    host.undo->redo();
    EXPECT_EQ(*layer->title(), fnd::String("Photos"));
}

TEST(SerialLayer, ContainersOverlapByTheirTransitions)
{
    ProducerTestHost host;
    auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    host.doc->addLayer(layer);
    layer->addEffectContainers({ container(10, 1), container(8) });
    // The first container's transition overlaps the second container: 10 - 1 + 8 = 17.
    EXPECT_EQ(layer->duration(), 17);
    EXPECT_EQ(layer->layerSerializer()->countOfPlugs(), 2u);

    // This layer is never added to a document, so the start times must come out right without one.
    auto second = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    second->addEffectContainers({ container(10, 1), container(8, 2), container(6, 0) });
    std::vector<double> starts;
    for (const auto& c : second->effectContainers())
        starts.push_back(c->startTime());
    // Each start is the previous start plus that container's length less its transition: 0, then 0
    // + 10 - 1 = 9, then 9 + 8 - 2 = 15.
    EXPECT_EQ(starts, (std::vector<double> { 0, 9, 15 }));
}

// Whatever the order of the edits, a serial layer lasts the sum of its
// containers' lengths less every container's transition, the last one's too.
TEST(SerialLayer, TheLengthIsTheSameWhateverTheOrderOfEdits)
{
    using Containers = std::vector<fnd::Ref<TPEffectContainer>>;
    // One sequence of edits that must end with the same three containers and transitions as the
    // others. The name goes into the failure trace, and edit receives the layer with containers
    // not yet inserted and without transitions.
    struct Order {
        const char* name;
        std::function<void(TPLayerSerializer&, Containers&)> edit;
    };
    const double lengths[] = { 10, 8, 6 }, transitions[] = { 1, 2, 0.5 };
    // 24 less 3.5 gives 20.5. The last container's 0.5 is subtracted although nothing follows it.
    const double expected = 10 + 8 + 6 - (1 + 2 + 0.5);
    auto withTransitions = [&](Containers& c) {
        for (size_t i = 0; i < c.size(); ++i)
            giveOutroTransition(*c[i], transitions[i]);
    };
    const Order orders[] = {
        { "transitions before the insertion", [&](TPLayerSerializer& l, Containers& c) {
             withTransitions(c);
             l.addEffectContainers(c);
         } },
        { "transitions after the insertion", [&](TPLayerSerializer& l, Containers& c) {
             l.addEffectContainers(c);
             withTransitions(c);
         } },
        { "the last container appended last", [&](TPLayerSerializer& l, Containers& c) {
             withTransitions(c);
             l.addEffectContainers({ c[0], c[1] });
             // The first two containers alone give 10 - 1 + 8 - 2 = 15; the append then has to add
             // 6 - 0.5 = 5.5.
             l.addEffectContainers({ c[2] });
         } },
        { "the last transition changed after the insertion", [&](TPLayerSerializer& l, Containers& c) {
             withTransitions(c);
             giveOutroTransition(*c[2], 3);
             l.addEffectContainers(c);
             // Changes the transition object in place instead of replacing it, so the layer must
             // notice a change made below the container. The length goes from 24 - 6 = 18 up to
             // 20.5.
             c[2]->transition()->setDuration(0.5);
         } },
        { "a move after the insertion", [&](TPLayerSerializer& l, Containers& c) {
             withTransitions(c);
             l.addEffectContainers(c);
             // Swapping neighbours changes the start times but not the sum, because each
             // transition travels with its container.
             l.moveEffectContainersFromIndicesToIndex(fnd::IndexSet { 2 }, 0);
         } },
        { "a removal and a new insertion", [&](TPLayerSerializer& l, Containers& c) {
             withTransitions(c);
             l.addEffectContainers(c);
             l.removeEffectContainersAtIndices(fnd::IndexSet { 2 });
             // The removal leaves 15, and putting the same container back must restore its full
             // share, length and transition alike.
             l.addEffectContainers({ c[2] });
         } },
        { "the last transition removed and set again", [&](TPLayerSerializer& l, Containers& c) {
             withTransitions(c);
             l.addEffectContainers(c);
             // Replaces the transition twice while the container is in the layer; a share of the
             // old one left behind would show up in the final sum.
             giveOutroTransition(*c[2], 0);
             giveOutroTransition(*c[2], transitions[2]);
         } },
        { "a container's length changed", [&](TPLayerSerializer& l, Containers& c) {
             withTransitions(c);
             c[1]->setDuration(4);
             l.addEffectContainers(c);
             // Inserted at length 4 the layer lasts 16.5, so this later change has to carry the
             // missing 4 up to it.
             c[1]->setDuration(8);
         } },
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        // A fresh document, layer and set of containers for each order keeps one case's state out
        // of the next.
        ProducerTestHost host;
        auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
        host.doc->addLayer(layer);
        Containers containers;
        for (double length : lengths)
            containers.push_back(container(length));
        order.edit(*layer, containers);
        EXPECT_DOUBLE_EQ(layer->duration(), expected);
        // With one loop and no padding the plug's main duration equals the layer's length, so both
        // are held to the same number.
        EXPECT_DOUBLE_EQ(layer->layerPlug()->mainDuration(), expected);
    }
}

// The layer keeps its length from its containers' changes one by one; when
// they cancel, the rounding left over is no negative length.
TEST(SerialLayer, ContainerLengthsThatCancelLeaveNoNegativeLength)
{
    ProducerTestHost host;
    auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    host.doc->addLayer(layer);
    auto first = container(0), second = container(0);
    layer->addEffectContainers({ first, second });
    first->setDuration(0.1);
    second->setDuration(1e-15);
    // The order of these resets matters. Near 0.1 doubles are about 1.4e-17 apart, so 0.1 + 1e-15
    // is rounded, and taking 0.1 away leaves slightly less than 1e-15. Subtracting 1e-15 next
    // gives about -8e-19. Resetting the second container first would not show this.
    first->setDuration(0);
    second->setDuration(0);
    // Compares exactly, so a tiny leftover of either sign fails, not just a visible one.
    EXPECT_EQ(layer->duration(), 0);
    EXPECT_GE(host.doc->videoDuration(), 0);
}

TEST(SerialLayer, AMoveReordersTheListAndTheSerializer)
{
    ProducerTestHost host;
    auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    host.doc->addLayer(layer);
    auto a = container(3), b = container(4), c = container(5);
    layer->addEffectContainers({ a, b, c });
    auto plugs = layer->layerSerializer()->orderedPlugs();
    // Raw pointers noted before the move serve as identities: the same container objects must
    // reappear in the new order rather than be rebuilt.
    std::vector<TCContainer*> models;
    for (const auto& plug : *plugs)
        models.push_back(plug->container().get());
    // The target counts in the list after the moved items are taken out: without a, index 1 lies
    // between b and c. Counted in the original list, the same call would leave a where it was.
    layer->moveEffectContainersFromIndicesToIndex(fnd::IndexSet { 0 }, 1);
    EXPECT_EQ(layer->effectContainers(), (std::vector<fnd::Ref<TPEffectContainer>> { b, a, c }));
    auto moved = layer->layerSerializer()->orderedPlugs();
    ASSERT_EQ(moved->size(), 3u);
    EXPECT_EQ((*moved)[0]->container().get(), models[1]);
    EXPECT_EQ((*moved)[1]->container().get(), models[0]);
    EXPECT_EQ((*moved)[2]->container().get(), models[2]);
    // Ties both sides together: the container at each index must own the object that the
    // serializer plays at that index.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(layer->effectContainers()[i]->containerParallelizer().get(), (*moved)[i]->container().get());
}

TEST(SerialLayer, RemovingEveryContainerAndUndoingPutsThemBackInTheListAndTheSerializer)
{
    ProducerTestHost host;
    auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
    host.doc->addLayer(layer);
    auto a = container(10, 1), b = container(8, 2), c = container(6);
    layer->addEffectContainers({ a, b, c });
    EXPECT_EQ(layer->duration(), 21);
    // Switching the transition off moves its length, 2, into the layer's padding. That gives the
    // removal below some padding to take back.
    b->disconnectTransition();
    EXPECT_EQ(layer->durationPadding(), 2);
    // Leaves the removal as the only step, so a single undo must restore all three containers.
    host.undo->removeAllActions();

    layer->removeAllEffectContainers();
    EXPECT_EQ(layer->duration(), 0);
    EXPECT_EQ(layer->durationPadding(), 0) << "the switched-off transition's padding is taken back";
    EXPECT_EQ(layer->layerSerializer()->countOfPlugs(), 0u);
    // Removed containers must hold no link to the layer or its plugs, or they could not be
    // inserted again cleanly.
    for (const auto& removed : { a, b, c }) {
        EXPECT_EQ(removed->parentLayer(), nullptr);
        EXPECT_EQ(removed->containerPlug(), nullptr);
    }
    EXPECT_EQ(host.doc->montage()->rootPlug()->mainDuration(), 0);

    host.undo->undo();
    EXPECT_EQ(layer->effectContainers(), (std::vector<fnd::Ref<TPEffectContainer>> { a, b, c }));
    EXPECT_EQ(layer->duration(), 21);
    auto plugs = layer->layerSerializer()->orderedPlugs();
    ASSERT_EQ(plugs->size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(layer->effectContainers()[i]->containerParallelizer().get(), (*plugs)[i]->container().get());
    EXPECT_EQ(host.doc->montage()->rootPlug()->mainDuration(), 21);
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
    // With OriginalList the block lands before the item that had the target index: moving 0 to 2
    // puts a before c. With ShortenedList the index counts after the removal: the same move works
    // on b, c, d and puts a before d. Taking 0 and 2 leaves b, d, and the block a, c goes in at 1
    // with its order kept.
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
    // Reads the order from the layer and from its plug, checks that they agree, and returns it, so
    // each call below tests both sides at once.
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
    // Filters count the target in the original list, unlike the container move above: index 2 is
    // c, so a lands before it.
    layer->moveFiltersFromIndicesToIndex(fnd::IndexSet { 0 }, 2);
    EXPECT_EQ(names(), "bacd");
    // Moving the first filter to the front changes nothing; the order seen after the undo below is
    // still "bacd".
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
    // A try block instead of a throw assertion, because the reason text is compared too.
    // ADD_FAILURE is reached only if no exception is thrown.
    try {
        layer->addFilter(stray);
        ADD_FAILURE();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), fnd::String("A filter may one have one parent.  Please remove it first.  This is unsupported."));
    }
}

TEST(Layer, ScriptingAnimationsCarryPointsAsSigned16BitPairs)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    auto position = TPAnimationPath::animationPath();
    // The fractions and the negative coordinate are chosen to show the conversion: 100.9 becomes
    // 100 and -3.5 becomes -3, both cut toward zero.
    position->createKeyframeWithPointAtTime({ 100.9, -3.5 }, 1);
    layer->setAnimationPathForKey(position, fnd::String("position"));
    auto opacity = TPAnimationPath::animationPath();
    opacity->createKeyframeWithScalarAtTime(0.25, 2);
    layer->setAnimationPathForKey(opacity, fnd::String("opacity"));

    auto map = layer->scriptingAnimations();
    auto entry = map->objectForKey(fnd::Value("position")).as<fnd::Dictionary>();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->objectForKey(fnd::Value("times")).as<fnd::Array>()->objectAtIndex(0).doubleValue(), 1);
    auto block = entry->objectForKey(fnd::Value("values")).as<fnd::Array>()->objectAtIndex(0).as<fnd::Data>();
    ASSERT_TRUE(block);
    ASSERT_EQ(block->length(), 4u);
    // Two 16-bit values, x then y, low byte first: 100 is 64 00 in hex, and -3 is FFFD, stored as
    // FD FF.
    const uint8_t expected[4] = { 100, 0, 0xFD, 0xFF };
    EXPECT_EQ(std::vector<uint8_t>(block->bytes(), block->bytes() + 4), std::vector<uint8_t>(expected, expected + 4));
    auto scalar = map->objectForKey(fnd::Value("opacity")).as<fnd::Dictionary>();
    // Scalars are not packed into a block; they stay plain numbers and keep their fraction.
    EXPECT_EQ(scalar->objectForKey(fnd::Value("values")).as<fnd::Array>()->objectAtIndex(0).doubleValue(), 0.25);

    // Fed back: new paths, the point read as signed, into the plug, with undo.
    auto other = TPLayer::layer();
    host.doc->addLayer(other);
    host.undo->removeAllActions();
    other->setScriptingAnimations(map.get());
    auto back = other->animationPathForKey(fnd::String("position"));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->orderedKeyframes().size(), 1u);
    // The bytes FD FF must be read back as -3; an unsigned reading would give 65533.
    EXPECT_EQ(fnd::dynamicRefCast<TPAnimationKeyframe2D>(back->orderedKeyframes()[0])->point(), (fnd::Point { 100, -3 }));
    EXPECT_NE(back, position);
    EXPECT_TRUE(back->modelPath());
    EXPECT_EQ(fnd::dynamicRefCast<TPAnimationKeyframe1D>(other->animationPathForKey(fnd::String("opacity"))->orderedKeyframes()[0])->scalar(), 0.25);
    // Two steps, because each of the two keys was set as its own undoable change.
    host.undo->undo();
    host.undo->undo();
    EXPECT_TRUE(other->animationPaths().empty());
}

TEST(Layer, SkippingTimeCalculationsHoldsStartsAndTheShowLengthUntilSwitchedOff)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    layer->addEffectContainer(container(10, 1));
    EXPECT_EQ(host.doc->montage()->rootPlug()->mainDuration(), 9); // less its transition, the last one's too
    layer->setSkipTimeCalculations(true);
    auto second = container(8);
    // Read before the insertion, so the check needs no assumption about a new container's start
    // time.
    const double unset = second->startTime();
    layer->addEffectContainer(second);
    EXPECT_EQ(second->startTime(), unset);
    EXPECT_EQ(host.doc->montage()->rootPlug()->mainDuration(), 9);
    // Switching the flag off must itself catch up on the held work: the second container starts at
    // 10 - 1 = 9 and the root lasts 9 + 8 = 17.
    layer->setSkipTimeCalculations(false);
    EXPECT_EQ(second->startTime(), 9);
    EXPECT_EQ(host.doc->montage()->rootPlug()->mainDuration(), 17);
}

// Reconnecting at i takes back the padding of a switched-off transition of
// the container at i and, when that one was off, of the one before it (the
// last one for i = 0); the containers' own switches stay as they are.
TEST(Layer, ReconnectingAtAnIndexTakesBackThePaddingOfItAndItsPredecessor)
{
    struct Case {
        const char* name;
        std::vector<size_t> off;
        int64_t index;
        double padding;
    };
    // The transitions last 1, 2 and 3, so the padding before the call is the sum of those switched
    // off. For { 0, 2 } at 0 it is 4, less 1 for the container itself and 3 for the last one,
    // giving 0. For { 1, 2 } at 1 it is 5, less 2, and the connected predecessor takes nothing
    // more, giving 3.
    const Case cases[] = {
        { "beyond the list", { 0, 1, 2 }, 3, 6 },
        { "connected", { 1, 2 }, 0, 5 },
        { "it and the last before the first", { 0, 2 }, 0, 0 },
        { "it and its predecessor", { 0, 1 }, 1, 0 },
        { "it only: its predecessor is connected", { 1, 2 }, 1, 3 },
    };
    for (const auto& c : cases) {
        ProducerTestHost host;
        auto layer = TPLayer::layer();
        host.doc->addLayer(layer);
        layer->addEffectContainers({ container(10, 1), container(8, 2), container(6, 3) });
        for (size_t i : c.off)
            layer->effectContainers()[i]->disconnectTransition();
        layer->reconnectTransitionForEffectContainerAtIndex(c.index);
        EXPECT_EQ(layer->durationPadding(), c.padding) << c.name;
        for (size_t i : c.off)
            EXPECT_FALSE(layer->effectContainers()[i]->isTransitionConnected()) << c.name;
    }
}

} // namespace
