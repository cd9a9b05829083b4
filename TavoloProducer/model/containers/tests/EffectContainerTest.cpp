// Effect containers: defaults, durations with and without safe timing, the
// transition slot, the two model forms and their conversions, the
// switched-off transition, copying, archiving, scripting and rebuilding.

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/model/base/TPArchivedChildren.hpp"
#include "TavoloProducer/model/effects/tests/EffectLibraryFixture.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"

#include "fnd/Exception.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "testing/LogCapture.hpp"

#include <cmath>
#include <limits>

namespace {

using namespace efftest;

// Writes only "effects" (and empty attributes): decoded as a container, the
// effects keep the durations they were given.
class BareContainerArchive : public fnd::Object, public fnd::Coding {
    FND_CLASS(BareContainerArchive, fnd::Object)
public:
    std::vector<fnd::Ref<TPEffect>> effects;
    void encodeWithCoder(fnd::Coder& coder) const override
    {
        coder.encodeObject(TPArrayOfChildren(effects), "effects");
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create())), "attributes");
    }
    // Reads nothing: the archive names TPEffectContainer as the class, so decoding builds that
    // one.
    bool initWithCoder(fnd::Coder&) override { return true; }
};

} // namespace

// Stands outside the unnamed namespace, which is closed before it and opened again after it.
FND_DEFINE_CLASS(BareContainerArchive)

namespace {

// For containers in a layer only, since an unbound one has no plug to return.
TCPlugSerial& serialPlugOf(const TPEffectContainer& container)
{
    auto* plug = dynamic_cast<TCPlugSerial*>(container.containerPlug().get());
    EXPECT_NE(plug, nullptr);
    return *plug;
}

// The given length replaces the one the catalogue supplies, which is 2 for "Dissolve".
fnd::Ref<TPTransition> transitionOf(double seconds, const char* id = "Dissolve")
{
    auto transition = TPTransition::transitionWithTransitionID(String(id));
    transition->setDuration(seconds);
    return transition;
}

// The container has no effects, so its length is just the one set here and sums in the tests stay
// simple. An outro of 0 means no transition at all, not one of length 0.
fnd::Ref<TPEffectContainer> lasting(double seconds, double outro = 0)
{
    auto container = TPEffectContainer::effectContainer();
    container->setDuration(seconds);
    if (outro > 0)
        container->setTransition(transitionOf(outro));
    return container;
}

// Counts by undoing, so afterwards nothing is left to undo and the steps wait to be redone. Some
// callers want just that effect and ignore the count.
size_t undoSteps(fnd::UndoManager& undo)
{
    size_t steps = 0;
    while (undo.canUndo()) {
        undo.undo();
        ++steps;
    }
    return steps;
}

// Builds a container whose effects still have differing lengths. Adding them by addEffect would
// fit later ones to the length the first one gave, so they come in through an archive instead.
fnd::Ref<TPEffectContainer> decodedWithEffectsOf(std::initializer_list<double> mains)
{
    auto bare = fnd::make<BareContainerArchive>();
    for (double main : mains) {
        auto effect = TPEffect::effectWithEffectID(String("Any"));
        effect->setMainDuration(main);
        bare->effects.push_back(effect);
    }
    fnd::KeyedArchiver archiver;
    // Writes the bare object under the container's class name, which makes the unarchiver create a
    // TPEffectContainer from it.
    archiver.setClassName("TPEffectContainer", BareContainerArchive::staticClass());
    auto data = archiver.archivedData(fnd::Value(fnd::Ref<fnd::Object>(bare)));
    return fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPEffectContainer>();
}

class EffectContainer : public EffectLibrary { };

TEST_F(EffectContainer, ANewContainerHasItsDefaults)
{
    auto container = TPEffectContainer::effectContainer();
    // A start time or index of -1 stands for a container that has no place in a layer yet.
    EXPECT_EQ(container->startTime(), -1);
    EXPECT_EQ(container->duration(), 0);
    EXPECT_EQ(container->index(), -1);
    EXPECT_EQ(container->introTransitionDuration(), 0);
    EXPECT_EQ(container->outroTransitionDuration(), 0);
    EXPECT_FALSE(container->backgroundColor());
    EXPECT_EQ(container->transition(), nullptr);
    EXPECT_EQ(container->audioPlaylist(), nullptr);
    // Scripting gets an empty map when there is no transition, not a null one.
    EXPECT_EQ(container->scriptingTransition()->count(), 0u);
    EXPECT_EQ(container->objectSpecifier(), nullptr);
}

TEST_F(EffectContainer, ASecondParentIsRefusedBeforeAnythingChanges)
{
    ProducerTestHost host;
    auto first = boundLayer(host), second = boundLayer(host);
    auto container = containerOf({ "One" });
    first->addEffectContainer(container);
    // The refusal has to come before the list, the serializer or the parent is touched, so all
    // three are checked below.
    EXPECT_THROW(second->addEffectContainer(container), fnd::Exception);
    EXPECT_EQ(second->countOfEffectContainers(), 0u);
    EXPECT_EQ(second->layerSerializer()->countOfPlugs(), 0u);
    EXPECT_EQ(container->parentLayer(), first.get());

    auto effect = container->effects().front();
    try {
        // The same rule holds one level down, and also when the new parent is not bound to a
        // layer.
        containerOf({})->addEffect(effect);
        FAIL() << "a second parent was accepted";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name().str(), "ManyToOneException");
        // The text is compared word for word, so changing the message in the model means changing
        // it here.
        EXPECT_EQ(e.reason().str(), "An effect may one have one parent.  Please remove it first.  This is unsupported.");
    }
}

// The room for b's transition is the smaller of what b and c have left: b has 6 - 2 = 4 beside its
// intro, c has 4 - 1 = 3 beside its outro. So 5 becomes 3 with safe timing and stays 5 without it.
TEST_F(EffectContainer, SafeTimingShortensAGivenTransitionAndTheLayerDropsByIt)
{
    for (bool safe : { true, false }) {
        ProducerTestHost host;
        setSafeTiming(host, safe);
        auto layer = boundLayer(host);
        auto a = lasting(10, 2), b = lasting(6), c = lasting(4, 1);
        layer->addEffectContainers({ a, b, c });
        const double before = layer->duration();
        b->setTransition(transitionOf(5));
        EXPECT_EQ(b->transition()->duration(), safe ? 3 : 5) << safe;
        // A transition overlaps two containers, so the layer gets shorter by its length.
        EXPECT_EQ(layer->duration(), before - (safe ? 3 : 5)) << safe;
        EXPECT_EQ(serialPlugOf(*b).transitionDuration(), safe ? 3 : 5);
        EXPECT_EQ(c->introTransitionDuration(), safe ? 3 : 5);
        // One step must take back the transition, the layer's length and the ID in the plug
        // together.
        host.undo->undo();
        EXPECT_EQ(b->transition(), nullptr);
        EXPECT_EQ(layer->duration(), before);
        EXPECT_FALSE(serialPlugOf(*b).transitionID());
    }
}

TEST_F(EffectContainer, SafeTimingKeepsAContainerAsLongAsItsTwoTransitions)
{
    ProducerTestHost host;
    setSafeTiming(host, true);
    auto layer = boundLayer(host);
    auto before = lasting(6, 1.5), container = lasting(6, 2);
    layer->addEffectContainers({ before, container });
    // The intro of 1.5 comes from the container before and the outro of 2 is its own, so 3 is
    // raised to 3.5. The 4 further down is above that minimum and stands.
    container->setDuration(3);
    EXPECT_EQ(container->duration(), 3.5);
    container->setDuration(4);
    EXPECT_EQ(container->duration(), 4);
    EXPECT_EQ(container->findMinDuration(), 3.5);
}

TEST_F(EffectContainer, InvalidDurationsChangeNothingAndRegisterNoUndo)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One", "Three" });
    layer->addEffectContainer(container);
    // Clears the steps of the setup, so that canUndo below answers for the refused durations
    // alone.
    host.undo->removeAllActions();
    const double layerBefore = layer->duration(), plugBefore = container->containerPlug()->mainDuration();
    // NaN needs its own case because each ordered comparison with it is false, so a plain test for
    // less than zero would let it pass.
    for (double bad : { -1.0, std::numeric_limits<double>::quiet_NaN() }) {
        container->setDuration(bad);
        // The 5 is the full length of "One", 1 + 3 + 1.
        EXPECT_EQ(container->duration(), 5);
        EXPECT_EQ(layer->duration(), layerBefore);
        EXPECT_EQ(container->containerPlug()->mainDuration(), plugBefore);
        EXPECT_FALSE(host.undo->canUndo());
    }
}

TEST_F(EffectContainer, WithoutSafeTimingTheLayerFollowsDurationsAndTransitions)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto grows = lasting(5), replaced = lasting(10, 1);
    layer->addEffectContainers({ grows, replaced, lasting(6) });
    // 5 + 10 + 6 less the overlap of 1 gives 20.
    ASSERT_EQ(layer->duration(), 20);
    grows->setDuration(8);
    // The layer grows by the same 3 as the container.
    EXPECT_EQ(layer->duration(), 23);
    grows->setDuration(5);
    replaced->setTransition(transitionOf(2));
    // Back at 5 + 10 + 6 = 21, the longer transition now takes off 2.
    EXPECT_EQ(layer->duration(), 19);
    // The layer's own plug has to carry the same length as the layer.
    EXPECT_EQ(layer->layerPlug()->mainDuration(), 19);
}

TEST_F(EffectContainer, TheRoundingGuardKeepsATinyNegativeMainAwayFromThePlug)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One", "Any" });
    layer->addEffectContainer(container);
    container->setDuration(5);
    // Puts a rounding error into the plug by hand. Shortening by 5 from here would give -0.000004,
    // and the plug must read 0 instead.
    container->containerPlug()->setMainDuration(4.999996);
    container->setDuration(0);
    EXPECT_EQ(container->containerPlug()->mainDuration(), 0);
}

TEST_F(EffectContainer, ItsDurationComesFromTheSmallestOrLargestEffect)
{
    // Decoding by itself works out no length: without a stored duration it stays 0, although there
    // are effects.
    EXPECT_EQ(decodedWithEffectsOf({ 4, 6, 5 })->duration(), 0);
    auto smallest = decodedWithEffectsOf({ 4, 6, 5 });
    // True takes the shortest effect, and the others are cut to it, so 4, 6 and 5 all end at 4.
    smallest->calculateDurationToSmallest(true);
    EXPECT_EQ(smallest->duration(), 4);
    for (const auto& effect : smallest->effects())
        EXPECT_EQ(effect->fullDuration(), 4);
    auto largest = decodedWithEffectsOf({ 4, 6, 5 });
    // False takes the longest in spite of the method's name, here 6.
    largest->calculateDurationToSmallest(false);
    EXPECT_EQ(largest->duration(), 6);

    // One effect of 1 + 3 + 1: its full duration either way.
    for (bool flag : { true, false }) {
        auto one = containerOf({ "One" });
        one->calculateDurationToSmallest(flag);
        EXPECT_EQ(one->duration(), 5);
    }
    // A first effect gives an unset container its length; a set one fits the effect.
    auto set = lasting(8);
    set->addEffect(TPEffect::effectWithEffectID(String("One")));
    EXPECT_EQ(set->duration(), 8);
    // The phases of 1 and 1 keep their length and the main part takes the rest: 8 - 1 - 1 = 6.
    EXPECT_EQ(set->effects().front()->mainDuration(), 6);
}

TEST_F(EffectContainer, TheOlderTransitionNamesLogAndAnswerTheNewOnes)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto second = lasting(4);
    layer->addEffectContainers({ lasting(6, 2), second });
    // Must exist before the calls, as it is there to catch the lines they log.
    lumtest::LogCapture log;
    // The intro belongs to the container before, whose transition lasts 2. The second has none of
    // its own, so its end answers 0.
    EXPECT_EQ(second->beginingTransitionTime(), 2);
    EXPECT_EQ(second->endTransitionTime(), 0);
    EXPECT_EQ(log.count("Please Use introTransitionDuration:"), 1u);
    EXPECT_EQ(log.count("Please Use outroTransitionDuration:"), 1u);
}

TEST_F(EffectContainer, OnePlainEffectIsDirectAndAColourMakesItParallel)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One" });
    layer->addEffectContainer(container);
    const auto& effect = container->effects().front();
    const auto& plug = container->containerPlug();
    EXPECT_FALSE(container->shouldBeParallelizer());
    EXPECT_EQ(container->containerParallelizer(), nullptr);
    // In direct form the container plug, the container and the effect share a single model object.
    EXPECT_EQ(plug->container(), fnd::Ref<TCContainer>(effect->container()));
    EXPECT_EQ(container->container(), fnd::Ref<TCContainer>(effect->container()));
    // There is no plug to ask for a z index, so the effect answers 0.
    EXPECT_EQ(effect->plug(), nullptr);
    EXPECT_EQ(effect->zIndex(), 0);
    EXPECT_EQ(plug->phaseInDuration(), 1);
    EXPECT_EQ(plug->mainDuration(), 3);
    EXPECT_EQ(plug->phaseOutDuration(), 1);

    // Kept to show that the model object survives the change to the parallel form and back.
    const auto model = effect->container();
    container->setBackgroundColor(TCColor { 1, 0, 0, 1 });
    ASSERT_NE(container->containerParallelizer(), nullptr);
    EXPECT_EQ(plug->container(), fnd::Ref<TCContainer>(container->containerParallelizer()));
    EXPECT_EQ(container->containerParallelizer()->backgroundColor(), (TCColor { 1, 0, 0, 1 }));
    ASSERT_NE(effect->plug(), nullptr);
    EXPECT_EQ(effect->container(), model) << "the conversion keeps the model effect container";
    EXPECT_EQ(effect->plug()->container(), fnd::Ref<TCContainer>(model));
    EXPECT_EQ(effect->plug()->phaseInDuration(), 1);
    EXPECT_EQ(effect->plug()->mainDuration(), 3);
    EXPECT_EQ(effect->plug()->phaseOutDuration(), 1);
    // The phases now sit on the effect's own plug, so the container plug spans the whole length: 1
    // + 3 + 1 = 5 as main, with 0 on both sides.
    EXPECT_EQ(plug->mainDuration(), 5);
    EXPECT_EQ(plug->phaseInDuration(), 0);
    EXPECT_EQ(plug->phaseOutDuration(), 0);
    // One effect in parallel form: the container plug still carries the length.
    container->setDuration(8);
    EXPECT_EQ(plug->mainDuration(), 8);
    // 8 less the two phases of 1.
    EXPECT_EQ(effect->plug()->mainDuration(), 6);
    // Back to 5 first, so the direct form can be expected to return with the 1, 3, 1 it began
    // with.
    container->setDuration(5);

    container->setBackgroundColor(std::nullopt);
    EXPECT_EQ(container->containerParallelizer(), nullptr);
    EXPECT_EQ(plug->container(), fnd::Ref<TCContainer>(model));
    EXPECT_EQ(effect->plug(), nullptr);
    EXPECT_EQ(plug->phaseInDuration(), 1);
    EXPECT_EQ(plug->mainDuration(), 3);
    EXPECT_EQ(plug->phaseOutDuration(), 1);
}

// With the Prior option an observer is told twice per change, once before and once after. A call
// without change details counts as after.
struct ContainerNotices : fnd::Observer {
    int prior = 0, after = 0;
    void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change* change, void*) override
    {
        (change && change->isPrior ? prior : after)++;
    }
};

TEST_F(EffectContainer, APlaylistForcesTheParallelFormAndEachConversionIsAnnounced)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One" });
    layer->addEffectContainer(container);
    ContainerNotices notices;
    container->addObserver(notices, "container", fnd::ObservingOptions::Prior);
    const auto direct = container->container();
    container->setAudioPlaylist(TPAudioPlaylist::audioPlaylist());
    ASSERT_NE(container->containerParallelizer(), nullptr);
    EXPECT_NE(container->container(), direct);
    // The playlist's model hangs on the parallelizer, which is why a playlist needs the parallel
    // form even for one plain effect.
    EXPECT_EQ(container->audioPlaylist()->modelPlaylist(), container->containerParallelizer()->audioPlaylist());
    EXPECT_EQ(notices.prior, 1);
    EXPECT_EQ(notices.after, 1);
    container->setAudioPlaylist(nullptr);
    EXPECT_EQ(container->containerParallelizer(), nullptr);
    // The effect's model object was kept during the parallel form, so the very same one comes
    // back.
    EXPECT_EQ(container->container(), direct);
    EXPECT_EQ(notices.after, 2);
    // The observer is a local that is destroyed before the container, so it has to be taken off
    // first.
    container->removeObserver(notices, "container");
}

TEST_F(EffectContainer, EffectsAddedAndRemovedMoveBetweenTheForms)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One" });
    layer->addEffectContainer(container);
    container->addEffect(TPEffect::effectWithEffectID(String("Three")));
    ASSERT_NE(container->containerParallelizer(), nullptr);
    EXPECT_EQ(container->containerParallelizer()->countOfPlugs(), 2u);
    EXPECT_EQ(container->effects()[0]->plug()->zIndex(), 0);
    EXPECT_EQ(container->effects()[1]->plug()->zIndex(), 1);
    // In parallel form the container plug spans the full length, without phases.
    EXPECT_EQ(container->containerPlug()->mainDuration(), container->duration());

    // One plain effect is left, so the container returns to the direct form on that effect's
    // model.
    container->removeEffectsAtIndices(fnd::IndexSet(0));
    EXPECT_EQ(container->containerParallelizer(), nullptr);
    EXPECT_EQ(container->containerPlug()->container(), fnd::Ref<TCContainer>(container->effects().front()->container()));

    // An empty container that is bound goes back to a parallelizer, this time without plugs, so
    // its plug still holds something.
    container->removeEffectsAtIndices(fnd::IndexSet(0));
    ASSERT_NE(container->containerParallelizer(), nullptr);
    EXPECT_EQ(container->containerParallelizer()->countOfPlugs(), 0u);
    EXPECT_EQ(container->containerPlug()->container(), fnd::Ref<TCContainer>(container->containerParallelizer()));
    EXPECT_EQ(container->container(), fnd::Ref<TCContainer>(container->containerParallelizer()));

    // Undone to the start and redone.
    undoSteps(*host.undo);
    EXPECT_EQ(layer->countOfEffectContainers(), 0u);
    while (host.undo->canRedo())
        host.undo->redo();
    ASSERT_EQ(layer->countOfEffectContainers(), 1u);
    // The redo repeats both removals as well, so the container is back in its empty parallel form.
    EXPECT_EQ(container->countOfEffects(), 0u);
    EXPECT_EQ(container->containerParallelizer()->countOfPlugs(), 0u);
}

TEST_F(EffectContainer, AnEffectInsertedBeforeTheDirectOneTakesZZeroAndBothSurviveSaving)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One" });
    layer->addEffectContainer(container);
    auto old = container->effects().front();
    // Kept so that the conversion can be shown to reuse the old effect's model instead of making a
    // new one.
    const auto oldModel = old->container();
    container->insertEffectsAtIndex({ TPEffect::effectWithEffectID(String("Three")) }, 0);
    auto added = container->effects().front();
    // Both effects need a plug of their own now, and the one bound directly before gets its plug
    // in the conversion.
    ASSERT_TRUE(old->plug() && added->plug());
    // The numbers follow the list and not the order of adding, so the newcomer at the front gets
    // 0.
    EXPECT_EQ(added->plug()->zIndex(), 0);
    EXPECT_EQ(old->plug()->zIndex(), 1);
    EXPECT_EQ(old->container(), oldModel);
    EXPECT_NE(added->container(), oldModel);

    fnd::Ref<fnd::Error> error;
    auto stored = TCMontage::createWithData(*host.doc->montage()->data(), &error);
    ASSERT_TRUE(stored) << (error ? error->description().utf8() : "");
    ProducerTestHost reader;
    reader.doc->setMontage(stored);
    reader.doc->recreate();
    ASSERT_EQ(reader.doc->layers().size(), 1u);
    ASSERT_EQ(reader.doc->layers()[0]->countOfEffectContainers(), 1u);
    const auto& read = reader.doc->layers()[0]->effectContainers()[0];
    ASSERT_EQ(read->countOfEffects(), 2u);
    // The order in the rebuilt list comes from the stored z indices, so wrong numbers at saving
    // would show up here as swapped effects.
    EXPECT_EQ(*read->effects()[0]->effectID(), String("Three"));
    EXPECT_EQ(*read->effects()[1]->effectID(), String("One"));
    EXPECT_EQ(read->effects()[1]->zIndex(), 1);
    EXPECT_FALSE(reader.undo->canUndo());
}

TEST_F(EffectContainer, MovingEffectsRenumbersTheirPlugsWithoutUndo)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One", "Three", "Five" });
    layer->addEffectContainer(container);
    auto a = container->effects()[0], b = container->effects()[1], c = container->effects()[2];
    // Leaves the undo manager empty, so the last check can tell that the move adds nothing.
    host.undo->removeAllActions();
    container->moveEffectsFromIndicesToIndex(fnd::IndexSet(0), 2);
    // The target counts without the moved effect: a is taken out of a, b, c, and place 2 in b, c
    // is the end.
    ASSERT_EQ(container->effects(), (std::vector<fnd::Ref<TPEffect>> { b, c, a }));
    EXPECT_EQ(b->plug()->zIndex(), 0);
    EXPECT_EQ(c->plug()->zIndex(), 1);
    EXPECT_EQ(a->plug()->zIndex(), 2);
    // The model's own order has to agree too, not just the numbers on the plugs.
    EXPECT_EQ((*container->containerParallelizer()->zOrderedPlugs())[0], b->plug());
    EXPECT_FALSE(host.undo->canUndo());
}

TEST_F(EffectContainer, AMultiFilterMoveLeavesListAndPlugInTheSameOrder)
{
    struct Case {
        std::vector<size_t> moved;
        int64_t target;
    };
    // The moved filters are not neighbours, and one target lies between them while the other lies
    // before them. Taking one out shifts those behind it, so the list and the plug agree only if
    // both count in the same way.
    for (const Case& move : { Case { { 0, 2 }, 1 }, Case { { 1, 3 }, 0 } }) {
        ProducerTestHost host;
        auto layer = boundLayer(host);
        auto container = containerOf({ "One" });
        layer->addEffectContainer(container);
        for (const char* id : { "f0", "f1", "f2", "f3" })
            container->addFilter(TPFilter::filterWithID(String(id)));
        fnd::IndexSet indexes;
        for (size_t i : move.moved)
            indexes.addIndex(i);
        container->moveFiltersFromIndicesToIndex(indexes, move.target);
        const auto plugFilters = container->containerPlug()->orderedFilters();
        ASSERT_EQ(plugFilters->size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            // Compares the list with the plug, place by place, and not with a fixed order. Equal
            // IDs are not enough: each filter must also be tied to the very model filter at its
            // place.
            EXPECT_EQ(*(*plugFilters)[i]->filterID(), *container->filters()[i]->filterID()) << i;
            EXPECT_EQ(container->filters()[i]->modelFilter(), (*plugFilters)[i]) << i;
        }
    }
}

TEST_F(EffectContainer, ASwitchedOffTransitionPadsTheLayer)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = lasting(6, 2);
    layer->addEffectContainers({ container, lasting(4) });
    // Taken as a baseline, since the checks below are about how much the padding changes.
    const double padding = layer->durationPadding();
    container->disconnectTransition();
    EXPECT_FALSE(container->isTransitionConnected());
    EXPECT_FALSE(serialPlugOf(*container).transitionID());
    EXPECT_EQ(serialPlugOf(*container).transitionDuration(), 0);
    // The overlap of 2 is gone from the plugs, and the layer books the same 2 as padding.
    EXPECT_EQ(layer->durationPadding(), padding + 2);
    // Edits of a switched-off transition leave the plug's ID and duration alone.
    container->transition()->setDuration(1.5);
    EXPECT_EQ(serialPlugOf(*container).transitionDuration(), 0);
    container->reconnectTransition();
    EXPECT_TRUE(container->isTransitionConnected());
    EXPECT_EQ(*serialPlugOf(*container).transitionID(), String("Dissolve"));
    // The edit made while it was off was kept in the transition and reaches the plug now.
    EXPECT_EQ(serialPlugOf(*container).transitionDuration(), 1.5);
    // The transition takes back its new length of 1.5 from the added 2, which leaves 0.5.
    EXPECT_EQ(layer->durationPadding(), padding + 0.5);
}

TEST_F(EffectContainer, ScriptingSetsAndClearsTheTransition)
{
    auto container = lasting(6);
    // A preset without a transition ID names no transition, so nothing is set.
    container->setScriptingTransition(dict({ { String("presetID"), String("Wide") } }).get());
    EXPECT_EQ(container->transition(), nullptr);
    container->setScriptingTransition(dict({ { String("transitionID"), String("FixtureGeometry") }, { String("presetID"), String("Wide") },
                                                { String("duration"), 1.25 } })
                                          .get());
    ASSERT_NE(container->transition(), nullptr);
    auto map = container->scriptingTransition();
    EXPECT_EQ(map->objectForKey(String("transitionID")).stringValue(), String("FixtureGeometry"));
    EXPECT_EQ(map->objectForKey(String("presetID")).stringValue(), String("Wide"));
    EXPECT_EQ(map->objectForKey(String("duration")).doubleValue(), 1.25);
    // A duration that is no number is skipped: the catalogue's stands.
    container->setScriptingTransition(dict({ { String("transitionID"), String("Dissolve") }, { String("duration"), String("x") } }).get());
    EXPECT_EQ(container->transition()->duration(), 2);
    container->setScriptingTransition(dict({ { String("transitionID"), String("") } }).get());
    EXPECT_EQ(container->transition(), nullptr);
}

TEST_F(EffectContainer, ACopyIsDetachedWithItsOwnChildren)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto source = containerOf({ "One" });
    layer->addEffectContainer(source);
    source->addFilters({ TPFilter::filterWithID(String("blur")), TPFilter::filterWithID(String("sepia")) });
    source->setTransition(transitionOf(1));
    // This entry is the one the copy must leave behind, as checked at the end, while the source
    // keeps its 7.
    source->setUserInfoAttributeForKey(Value(7), String("savedExportDuration"));
    auto copy = fnd::dynamicRefCast<TPEffectContainer>(source->copy());
    EXPECT_EQ(copy->parentLayer(), nullptr);
    EXPECT_EQ(copy->containerPlug(), nullptr);
    ASSERT_EQ(copy->filters().size(), 2u);
    EXPECT_NE(copy->filters()[0], source->filters()[0]);
    // The parent is known to a filter as a TPFilterSupport, so the container's pointer is cast to
    // that base before comparing.
    EXPECT_EQ(copy->filters()[0]->parent(), static_cast<TPFilterSupport*>(copy.get()));
    ASSERT_NE(copy->transition(), nullptr);
    EXPECT_NE(copy->transition(), source->transition());
    EXPECT_EQ(copy->transition()->parentContainer(), copy.get());
    // Copying must give the new transition to the copy without turning the source's own one away
    // from its container.
    EXPECT_EQ(source->transition()->parentContainer(), source.get());
    ASSERT_EQ(copy->countOfEffects(), 1u);
    // The copy is in no layer, so its effects have no model until it is added to one.
    EXPECT_EQ(copy->effects()[0]->container(), nullptr);
    EXPECT_EQ(copy->duration(), source->duration());
    EXPECT_FALSE(copy->userInfoAttributeForKey(String("savedExportDuration")).hasValue());
    EXPECT_EQ(source->userInfoAttributeForKey(String("savedExportDuration")).integerValue(), 7);
}

TEST_F(EffectContainer, ArchivingKeepsItsContentUnbound)
{
    auto source = containerOf({ "One", "Three" });
    source->setDuration(7);
    // Differs from the default of -1, so the check below proves that the value was really stored.
    source->setStartTime(3);
    source->setBackgroundColor(TCColor { 0.25, 0.5, 0.75, 1 });
    source->addFilter(TPFilter::filterWithID(String("blur")));
    source->setTransition(transitionOf(1.5));
    source->setAudioPlaylist(TPAudioPlaylist::audioPlaylist());
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Ref<fnd::Object>(source)));
    ASSERT_TRUE(data);
    auto read = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPEffectContainer>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->duration(), 7);
    EXPECT_EQ(read->startTime(), 3);
    EXPECT_EQ(read->backgroundColor(), (TCColor { 0.25, 0.5, 0.75, 1 }));
    ASSERT_EQ(read->countOfEffects(), 2u);
    // Parents have to be set again while reading, for effects here and for the transition below.
    EXPECT_EQ(read->effects()[1]->parentContainer(), read.get());
    EXPECT_EQ(*read->effects()[1]->effectID(), String("Three"));
    ASSERT_EQ(read->filters().size(), 1u);
    ASSERT_NE(read->transition(), nullptr);
    EXPECT_EQ(read->transition()->duration(), 1.5);
    EXPECT_EQ(read->transition()->parentContainer(), read.get());
    EXPECT_NE(read->audioPlaylist(), nullptr);
    // The layer and the plug are no part of the archive, so the container read back is unbound
    // until a layer takes it.
    EXPECT_EQ(read->parentLayer(), nullptr);
    EXPECT_EQ(read->containerPlug(), nullptr);
}

TEST_F(EffectContainer, TheDebugTextsNameCountsAndBinding)
{
    auto container = containerOf({ "One" });
    const std::string text = container->description().str();
    // The -1 is the index of a container that is in no layer.
    EXPECT_NE(text.find("Effect Container -1 Description"), std::string::npos);
    EXPECT_NE(text.find("Effect Count: 1"), std::string::npos);
    EXPECT_NE(text.find("Has Container Plug: NO"), std::string::npos);
    EXPECT_NE(container->fullDebugLog().str().find("Effect Container -1 Effects"), std::string::npos);
}

TEST_F(EffectContainer, ThreeParallelPlugsRebuildInZOrderWithTheLongestEffect)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto stored = containerOf({ "One", "Three", "Five" });
    layer->addEffectContainer(stored);
    // Makes "Three" the longest, so the rebuilt length cannot come from the first or last effect
    // of the stored list by chance.
    stored->effects()[1]->setMainDuration(9); // full 10, the longest
    ASSERT_EQ(stored->containerParallelizer()->countOfPlugs(), 3u);
    // z 2, 0, 1 for the effects in list order.
    stored->effects()[0]->plug()->setZIndex(2);
    stored->effects()[1]->plug()->setZIndex(0);
    stored->effects()[2]->plug()->setZIndex(1);
    // Written straight to the plug, past the container, so the transition exists only in the model
    // and the rebuild has to create it from there.
    serialPlugOf(*stored).setTransitionID(String("Dissolve"));
    serialPlugOf(*stored).setTransitionAttribute(Value(true), String("isRandom"));

    auto rebuilt = TPEffectContainer::effectContainer();
    auto other = boundLayer(host);
    // Set by hand instead of adding it to the layer, because the container is to take over a plug
    // that already exists.
    rebuilt->setParentLayer(other.get());
    // Drops the steps of the setup, so the check for canUndo is about the rebuild alone.
    host.undo->removeAllActions();
    rebuilt->recreateWithContainerPlug(stored->containerPlug());
    ASSERT_EQ(rebuilt->countOfEffects(), 3u);
    // Sorted by z: "Three" has 0, "Five" has 1 and "One" has 2, whatever the stored list said.
    EXPECT_EQ(*rebuilt->effects()[0]->effectID(), String("Three"));
    EXPECT_EQ(*rebuilt->effects()[1]->effectID(), String("Five"));
    EXPECT_EQ(*rebuilt->effects()[2]->effectID(), String("One"));
    EXPECT_EQ(rebuilt->duration(), 10);
    EXPECT_EQ(rebuilt->effects()[0]->randomSeed(), stored->effects()[1]->randomSeed()) << "the stored seed comes back";
    EXPECT_NE(rebuilt->effects()[0]->randomSeed(), -1);
    ASSERT_NE(rebuilt->transition(), nullptr);
    // The isRandom attribute wins over the stored "Dissolve" and the transition reads as "Random".
    EXPECT_EQ(*rebuilt->transition()->transitionID(), String("Random"));
    EXPECT_TRUE(rebuilt->transition()->isRandom());
    // The rebuild adopts the parallelizer in the plug and makes no second one.
    EXPECT_EQ(rebuilt->containerParallelizer(), stored->containerParallelizer());
    EXPECT_FALSE(host.undo->canUndo());
    // The parent was set by hand, so it is taken away by hand before the layer goes out of scope.
    rebuilt->setParentLayer(nullptr);
}

} // namespace
