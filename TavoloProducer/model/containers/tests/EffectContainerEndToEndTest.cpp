// End to end: a host fills a serial layer from the fixture library through
// the real catalogues, edits it into and out of the parallel form, undoes
// every edit and redoes them, then reads the saved show into a fresh
// document; meanwhile a renderer-like thread walks the model under the
// montage lock and never finds a plug without its container.

#include "TavoloProducer/model/effects/tests/EffectLibraryFixture.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"

#include <atomic>
#include <thread>

namespace {

using namespace efftest;

// Holds plain values instead of references, so a snapshot stays as it was while the model is
// edited, and states from two documents can be compared. The doubles are compared exactly.
struct EffectState {
    std::string id;
    double full;
    int64_t z;
    int64_t seed;
    double opacity;
    bool operator==(const EffectState&) const = default;
};

struct ContainerState {
    double duration;
    std::string transition;
    double transitionDuration;
    bool parallel;
    std::optional<TCColor> color;
    std::vector<EffectState> effects;
    bool operator==(const ContainerState&) const = default;
};

// Lets the test library print readable states when a comparison fails. The colour is compared but
// not printed, so two differing states can show the same text.
std::ostream& operator<<(std::ostream& out, const ContainerState& state)
{
    out << "{" << state.duration << " " << state.transition << " " << state.transitionDuration << (state.parallel ? " parallel" : " direct");
    for (const auto& e : state.effects)
        out << " [" << e.id << " " << e.full << " z" << e.z << " seed " << e.seed << " opacity " << e.opacity << "]";
    return out << "}";
}

std::vector<ContainerState> stateOf(const TPLayer& layer)
{
    std::vector<ContainerState> states;
    for (const auto& container : layer.effectContainers()) {
        // A container without a transition keeps the empty name and the length 0 given here.
        ContainerState state { container->duration(), "", 0, container->containerParallelizer() != nullptr, container->backgroundColor(), {} };
        if (const auto& transition = container->transition()) {
            state.transition = transition->transitionID().value_or(String()).str();
            state.transitionDuration = transition->duration();
        }
        for (const auto& effect : container->effects())
            state.effects.push_back({ effect->effectID().value_or(String()).str(), effect->fullDuration(), effect->zIndex(), effect->randomSeed(),
                effect->opacity() });
        states.push_back(std::move(state));
    }
    return states;
}

// What a renderer checks while it draws a serial layer: every step plug
// holds a container, and every parallel plug of a parallelizer does too.
bool everyPlugHasItsContainer(TCContainerSerializer& serializer)
{
    for (const auto& step : *serializer.orderedPlugs()) {
        auto held = step->container();
        if (!held)
            return false;
        // A step in direct form holds an effect's model, so the cast gives null and checking the
        // step plug is enough.
        if (auto* parallelizer = dynamic_cast<TCContainerParallelizer*>(held.get()))
            for (const auto& plug : parallelizer->plugs())
                if (!plug->container())
                    return false;
    }
    return true;
}

class EffectContainerEndToEnd : public EffectLibrary { };

TEST_F(EffectContainerEndToEnd, AHostsLayerUndoneRedoneAndReadBack)
{
    ProducerTestHost host;
    setSafeTiming(host, true);
    auto layer = boundLayer(host);
    // Forgets how the layer itself came about, so undoing everything later ends at an empty layer
    // that is still there to be checked.
    host.undo->removeAllActions();
    auto single = containerOf({ "One" });
    auto triple = containerOf({ "Three", "One", "Five" });
    auto last = containerOf({ "Any" });
    layer->addEffectContainers({ single, triple, last });
    auto fade = TPTransition::transitionWithTransitionID(String("Dissolve"));
    fade->setDuration(7); // safe timing keeps it within the next container (4 s)
    single->setTransition(fade);
    EXPECT_EQ(single->transition()->duration(), 4);
    // Off from here on, so the later lengths are not held to the limits of safe timing.
    setSafeTiming(host, false);
    triple->setTransition(TPTransition::transitionWithTransitionID(String("FixtureGeometry")));
    triple->transition()->setDuration(3);
    // The opacity is lowered while the colour holds the parallel form, so clearing the colour two
    // lines on must not convert back.
    single->setBackgroundColor(TCColor { 0, 0, 1, 1 });
    single->effects()[0]->setOpacity(0.5);
    single->setBackgroundColor(std::nullopt);
    triple->effects()[1]->setOpacity(0.25);
    triple->effects()[2]->setMainDuration(6);
    last->setDuration(7);
    last->setBackgroundColor(TCColor { 0.5, 0.5, 0.5, 1 });
    const auto edited = stateOf(*layer);
    ASSERT_EQ(edited.size(), 3u);
    EXPECT_TRUE(edited[0].parallel) << "the opacity keeps the parallel form";
    // The third effect in the list has z 2, as numbering starts at 0.
    EXPECT_EQ(edited[1].effects[2].z, 2);
    EXPECT_TRUE(edited[2].parallel) << "the colour asks for the parallel form";
    const double editedLength = layer->duration();

    while (host.undo->canUndo())
        host.undo->undo();
    EXPECT_EQ(layer->countOfEffectContainers(), 0u);
    // The model must be emptied along with the list, so no step plug may stay behind.
    EXPECT_EQ(layer->layerSerializer()->countOfPlugs(), 0u);
    while (host.undo->canRedo())
        host.undo->redo();
    // Compares seeds, z indices and forms too, so a redo that made new seeds or chose another form
    // would fail.
    EXPECT_EQ(stateOf(*layer), edited);
    EXPECT_EQ(layer->duration(), editedLength);

    fnd::Ref<fnd::Error> error;
    auto stored = TCMontage::createWithData(*host.doc->montage()->data(), &error);
    ASSERT_TRUE(stored) << (error ? error->description().utf8() : "");
    ProducerTestHost reader;
    reader.doc->setMontage(stored);
    // Builds the layers from the montage just set, so the order of these two calls matters.
    reader.doc->recreate();
    ASSERT_EQ(reader.doc->layers().size(), 1u);
    const auto& read = *reader.doc->layers()[0];
    EXPECT_EQ(stateOf(read), edited);
    // Tolerates rounding in the last digits, unlike the exact comparison of the states.
    EXPECT_DOUBLE_EQ(read.duration(), editedLength);
    // The snapshot holds no transition attributes, so at least their number is compared here.
    EXPECT_EQ(read.effectContainers()[1]->transition()->transitionAttributes()->count(),
        triple->transition()->transitionAttributes()->count());
    // Reading a show is no edit, and the user must not be able to undo it.
    EXPECT_FALSE(reader.undo->canUndo());
}

TEST_F(EffectContainerEndToEnd, ARendererUnderTheLockNeverSeesAPlugWithoutItsContainer)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto container = containerOf({ "One" });
    layer->addEffectContainers({ container, containerOf({ "Three" }) });
    TCMontage& montage = *host.doc->montage();
    // The test's own reference keeps the serializer alive for as long as the thread walks it.
    fnd::Ref<TCContainerSerializer> serializer = layer->layerSerializer();

    std::atomic<bool> done { false };
    std::atomic<int> walks { 0 }, broken { 0 };
    std::thread renderer([&] {
        // At least one walk, then until the edits are over.
        do {
            // The walk takes the montage lock, so an edit that released it between emptying a plug
            // and filling it again would be counted as broken.
            montage.lock();
            if (!everyPlugHasItsContainer(*serializer))
                ++broken;
            montage.unlock();
            ++walks;
        } while (!done.load());
    });
    // Each round takes the container through a colour, a second effect and a lowered opacity, and
    // takes each one back. Index 1 is the effect just appended, so "One" stays throughout.
    for (int round = 0; round < 50; ++round) {
        container->setBackgroundColor(TCColor { 1, 1, 1, 1 });
        container->setBackgroundColor(std::nullopt);
        container->addEffect(TPEffect::effectWithEffectID(String("Five")));
        container->removeEffectsAtIndices(fnd::IndexSet(1));
        container->effects()[0]->setOpacity(0.5);
        container->effects()[0]->setOpacity(1);
    }
    done = true;
    // The thread refers to locals of this test and must end before they do. After the join the
    // counters are final and the last walk needs no lock.
    renderer.join();
    EXPECT_GT(walks.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    // One effect at full opacity without a colour is plain again, so the parallelizer must be
    // gone.
    EXPECT_EQ(container->containerParallelizer(), nullptr);
    EXPECT_TRUE(everyPlugHasItsContainer(*serializer));
}

} // namespace
