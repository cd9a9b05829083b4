// Transitions: creation from the catalogue, ID and preset changes with
// their undo and plug writes, durations with safe timing and the layer,
// input values in model form, copying and archiving.

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/model/base/TPFilterInputUnits.hpp"
#include "TavoloProducer/model/effects/tests/EffectLibraryFixture.hpp"

#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

namespace {

using namespace efftest;

class Transition : public EffectLibrary { };

// The duration is set while the transition has no container, so no neighbour can cap it, and tests
// get exactly the overlap they ask for.
fnd::Ref<TPTransition> transitionOf(double seconds, const char* id = "Dissolve")
{
    auto transition = TPTransition::transitionWithTransitionID(String(id));
    transition->setDuration(seconds);
    return transition;
}

// An `outro` of 0 sets no transition here; the container then keeps whatever it was created with.
fnd::Ref<TPEffectContainer> lasting(double seconds, double outro = 0)
{
    auto container = TPEffectContainer::effectContainer();
    container->setDuration(seconds);
    if (outro > 0)
        container->setTransition(transitionOf(outro));
    return container;
}

// The container must already sit in a bound layer and have a serial plug, because the cast result
// is dereferenced without a check.
TCPlugSerial& serialPlugOf(const TPEffectContainer& container)
{
    return *dynamic_cast<TCPlugSerial*>(container.containerPlug().get());
}

// Covers three ways to start: the random ID with an empty but present map, catalogue entries with
// their own or the common duration of 1.0, and a bare object.
TEST_F(Transition, CreationTakesTheCataloguesValues)
{
    auto random = TPTransition::transitionWithTransitionID(String("Random"));
    EXPECT_TRUE(random->isRandom());
    EXPECT_EQ(*random->presetID(), String("Default"));
    EXPECT_EQ(random->transitionAttributes()->count(), 0u);
    EXPECT_EQ(random->duration(), 1.0);
    EXPECT_EQ(TPTransition::transitionWithTransitionID(String("NoLength"))->duration(), 1.0);
    auto geometry = TPTransition::transitionWithTransitionID(String("FixtureGeometry"));
    EXPECT_FALSE(geometry->isRandom());
    EXPECT_EQ(geometry->duration(), 1.5);
    // The stored map holds 0.25 here; once the map is removed the same key reads 0.5, as
    // DefaultsComeBackInModelForm shows.
    EXPECT_EQ(geometry->transitionAttributes()->objectForKey(String("inputRadius")).doubleValue(), 0.25);
    // The default constructor skips the catalogue: no ID, no preset and a duration of 0, where the
    // factory gives "Default" and at least 1.0 in the cases above.
    auto bare = fnd::make<TPTransition>();
    EXPECT_FALSE(bare->transitionID());
    EXPECT_FALSE(bare->presetID());
    EXPECT_EQ(bare->duration(), 0);
}

TEST_F(Transition, ChangingTheIDKeepsTheDurationAndResetsThePreset)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = lasting(6);
    layer->addEffectContainers({ container, lasting(6) });
    auto transition = TPTransition::transitionWithTransitionID(String("FixtureGeometry"));
    container->setTransition(transition);
    transition->setPresetID(String("Wide"));
    // 1.25 differs from the 1.5 that FixtureGeometry starts with, so the check below can tell a
    // kept duration from that starting value.
    transition->setDuration(1.25);
    // Drops the undo steps of the setup, so that the steps undone below come from setTransitionID
    // alone.
    host.undo->removeAllActions();

    transition->setTransitionID(String("Dissolve"));
    EXPECT_EQ(transition->duration(), 1.25);
    EXPECT_EQ(*transition->presetID(), String("Default"));
    const TCPlugSerial& plug = serialPlugOf(*container);
    EXPECT_EQ(*plug.transitionID(), String("Dissolve"));
    EXPECT_EQ(plug.transitionAttributeForKey(String("PresetID")).stringValue(), String("Default"));
    // The map must exist in the plug and be empty: the old filter's input values may not stay
    // behind under the new ID.
    auto values = plug.transitionAttributeForKey(String("CIFilterAttributes")).asDictionary();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->count(), 0u);
    // Two undo steps: the preset, then the ID.
    host.undo->undo();
    // The first undo restores only the preset, so for a moment the old preset "Wide" stands beside
    // the new ID "Dissolve".
    EXPECT_EQ(*transition->presetID(), String("Wide"));
    EXPECT_EQ(*transition->transitionID(), String("Dissolve"));
    host.undo->undo();
    EXPECT_EQ(*transition->transitionID(), String("FixtureGeometry"));
    // With nothing left to undo, the ID change is shown to have registered exactly two steps.
    EXPECT_FALSE(host.undo->canUndo());
}

// The middle container lasts 6 and loses 2 to the incoming overlap, leaving 4; the next lasts 4
// and loses 1 to its own outgoing overlap, leaving 3. The smaller value, 3, is the limit expected
// below.
TEST_F(Transition, SafeTimingLimitsTheDurationByTheNeighbours)
{
    for (bool safe : { true, false }) {
        ProducerTestHost host;
        setSafeTiming(host, safe);
        auto layer = boundLayer(host);
        auto middle = lasting(6, 1);
        layer->addEffectContainers({ lasting(8, 2), middle, lasting(4, 1) });
        middle->transition()->setDuration(5);
        // The request of 5 is cut to 3 under safe timing and stored as it is without it.
        EXPECT_EQ(middle->transition()->duration(), safe ? 3 : 5) << safe;
        // The limit itself does not depend on the safe timing setting; only its use in setDuration
        // does.
        EXPECT_EQ(middle->transition()->findMaxDuration(), 3);
    }
    // Without a container the result is -1. A negative result alone does not prove that, since the
    // next test gets one from a transition inside a layer.
    EXPECT_EQ(transitionOf(5)->findMaxDuration(), -1);
}

// A container shorter than its incoming transition leaves its outgoing one
// no room: the duration becomes 0, not negative.
TEST_F(Transition, SafeTimingWithoutRoomGivesNoOverlap)
{
    ProducerTestHost host;
    setSafeTiming(host, true);
    auto layer = boundLayer(host);
    // The transition starts at 0.5, so the final 0 can be told apart from a request that was
    // merely ignored.
    auto middle = lasting(1, 0.5);
    layer->addEffectContainers({ lasting(8, 3), middle, lasting(4) });
    // Checks the premise first: the middle lasts 1 and the incoming overlap is 3, so the limit
    // falls below zero and the cap has to stop at 0.
    ASSERT_LT(middle->transition()->findMaxDuration(), 0);
    middle->transition()->setDuration(0.7);
    EXPECT_EQ(middle->transition()->duration(), 0);
}

TEST_F(Transition, ALongerOverlapShortensTheLayerAndReachesThePlugOnlyWhenConnected)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = lasting(20, 1);
    layer->addEffectContainers({ container, lasting(11) });
    // 20 + 11 seconds less the overlap of 1 gives 30; overlaps of 2 and 3 give the 29 and 28
    // below.
    ASSERT_EQ(layer->duration(), 30);
    container->transition()->setDuration(2);
    EXPECT_EQ(layer->duration(), 29);
    EXPECT_EQ(serialPlugOf(*container).transitionDuration(), 2);
    // Disconnecting zeroes the duration in the plug only. The transition keeps its own, and the
    // layer still subtracts it, hence 28 after the next change.
    container->disconnectTransition();
    container->transition()->setDuration(3);
    EXPECT_EQ(layer->duration(), 28);
    EXPECT_EQ(serialPlugOf(*container).transitionDuration(), 0);
    // Undo works on a disconnected transition too and takes the duration from 3 back to 2.
    host.undo->undo();
    EXPECT_EQ(container->transition()->duration(), 2);
    // Invalid values are ignored without undo.
    host.undo->removeAllActions();
    container->transition()->setDuration(-1);
    // NaN needs a case of its own: it compares false with everything, so a plain test for values
    // below zero would let it through.
    container->transition()->setDuration(std::nan(""));
    EXPECT_EQ(container->transition()->duration(), 2);
    EXPECT_FALSE(host.undo->canUndo());
}

TEST_F(Transition, DefaultsComeBackInModelForm)
{
    auto transition = TPTransition::transitionWithTransitionID(String("FixtureGeometry"));
    // With no map stored, the reads below have to fall back to the catalogue defaults.
    transition->setTransitionAttributes(nullptr);
    // In model form the centre is 0 and the extent runs from -1 over a size of 2, the same range
    // that origin 1 of TRUtilities::fixedValueForAttributeValue turns into pixels.
    EXPECT_EQ(transition->transitionAttributeForKey(String("inputCenter")).stringValue(), String("{0, 0}"));
    EXPECT_FLOAT_EQ(transition->transitionAttributeForKey(String("inputRadius")).floatValue(), 0.5f);
    EXPECT_EQ(transition->transitionAttributeForKey(String("inputExtent")).stringValue(), String("{{-1, -1}, {2, 2}}"));
    EXPECT_EQ(transition->transitionAttributeForKey(String("inputPoint")).stringValue(), String("[0 0 1]"));
    // An unknown key gives an empty value, not an error.
    EXPECT_FALSE(transition->transitionAttributeForKey(String("inputMissing")).hasValue());
    // A filter the registry does not know leaves values as they are.
    EXPECT_EQ(TPModelFormOfFilterInput("NoSuchFilter", "inputCenter", Value(String("{0.5, 0.5}"))).stringValue(), String("{0.5, 0.5}"));
    // The known filter turns the text into a number and doubles it: a distance of 0.25 becomes
    // 0.5, because the model range from -1 to 1 is two units wide.
    EXPECT_EQ(TPModelFormOfFilterInput("FixtureGeometry", "inputRadius", Value(String("0.25"))).floatValue(), 0.5f);
}

TEST_F(Transition, APresetOnABoundTransitionEmptiesThePlugsValues)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = lasting(6);
    layer->addEffectContainers({ container, lasting(6) });
    auto transition = TPTransition::transitionWithTransitionID(String("FixtureGeometry"));
    // Giving the transition to a bound container is enough to write its input values to the plug;
    // no separate call is needed.
    container->setTransition(transition);
    auto bound = serialPlugOf(*container).transitionAttributeForKey(String("CIFilterAttributes")).asDictionary();
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->objectForKey(String("inputRadius")).doubleValue(), 0.25);
    transition->setPresetID(String("Wide"));
    // Plug and transition differ on purpose here: the plug gets the preset with an empty map,
    // while the transition's own map holds the preset's value 0.5.
    EXPECT_EQ(serialPlugOf(*container).transitionAttributeForKey(String("CIFilterAttributes")).asDictionary()->count(), 0u);
    EXPECT_EQ(transition->transitionAttributes()->objectForKey(String("inputRadius")).doubleValue(), 0.5);
    // One value: the whole new map reaches the plug; undo brings the old value back.
    transition->setTransitionAttributeForKey(Value(0.75), String("inputRadius"));
    EXPECT_EQ(serialPlugOf(*container).transitionAttributeForKey(String("CIFilterAttributes")).asDictionary()->objectForKey(String("inputRadius")).doubleValue(), 0.75);
    host.undo->undo();
    // Undo returns to the preset's 0.5, not to the 0.25 from before the preset.
    EXPECT_EQ(transition->transitionAttributes()->objectForKey(String("inputRadius")).doubleValue(), 0.5);
}

TEST_F(Transition, ABoundTransitionWithoutPresetWritesDefault)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = lasting(6);
    layer->addEffectContainers({ container, lasting(6) });
    auto transition = TPTransition::transitionWithTransitionID(String("Dissolve"));
    // Preset and map are both removed before binding, so the write to the plug has to supply
    // "Default" and an empty map itself.
    transition->setPresetID(std::nullopt);
    transition->setTransitionAttributes(nullptr);
    container->setTransition(transition);
    const TCPlugSerial& plug = serialPlugOf(*container);
    EXPECT_EQ(plug.transitionAttributeForKey(String("PresetID")).stringValue(), String("Default"));
    EXPECT_EQ(plug.transitionAttributeForKey(String("CIFilterAttributes")).asDictionary()->count(), 0u);

    // A plug without "CIFilterAttributes" rebuilds with an empty map.
    auto stored = fnd::make<TCPlugSerial>();
    stored->setTransitionID(String("Dissolve"));
    stored->setTransitionDuration(1.5);
    auto rebuilt = TPTransition::transitionWithTransitionID(String("Dissolve"));
    rebuilt->recreateWithPlug(*stored);
    EXPECT_EQ(rebuilt->duration(), 1.5);
    // The factory had set "Default", so an absent preset shows that rebuilding takes over the
    // plug's missing preset instead of keeping the old one.
    EXPECT_FALSE(rebuilt->presetID());
    ASSERT_TRUE(rebuilt->transitionAttributes());
    EXPECT_EQ(rebuilt->transitionAttributes()->count(), 0u);
}

TEST_F(Transition, ACopyOwnsItsValuesAndArchivingKeepsThem)
{
    auto source = TPTransition::transitionWithTransitionID(String("FixtureGeometry"));
    source->setPresetID(String("Wide"));
    source->setDuration(0.75);
    auto copy = fnd::dynamicRefCast<TPTransition>(source->copy());
    EXPECT_EQ(*copy->transitionID(), String("FixtureGeometry"));
    EXPECT_EQ(*copy->presetID(), String("Wide"));
    EXPECT_EQ(copy->duration(), 0.75);
    EXPECT_EQ(copy->parentContainer(), nullptr);
    // Changing the copy while the source still reads 0.5 shows that the two do not share one
    // attribute map.
    copy->setTransitionAttributeForKey(Value(0.1), String("inputRadius"));
    EXPECT_EQ(source->transitionAttributes()->objectForKey(String("inputRadius")).doubleValue(), 0.5);

    auto random = TPTransition::transitionWithTransitionID(String("Random"));
    // Runs the round trip once with a preset and input values and once with the random ID and its
    // empty map.
    for (const auto& original : { source, random }) {
        auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Ref<fnd::Object>(original)));
        // Reading back is given the document's list of archive classes, so TPTransition has to be
        // covered by it for the result to be non-null.
        auto read = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPTransition>();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->transitionID(), original->transitionID());
        EXPECT_EQ(read->presetID(), original->presetID());
        EXPECT_EQ(read->duration(), original->duration());
        EXPECT_EQ(read->isRandom(), original->isRandom());
        EXPECT_EQ(read->transitionAttributes()->count(), original->transitionAttributes()->count());
        EXPECT_EQ(read->parentContainer(), nullptr);
    }
}

} // namespace
