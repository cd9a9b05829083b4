// Transitions and slide filters of an authored document: the host's answers
// through the delegate (asked only where implemented, never under the
// montage lock the step takes), the reconfigure range counted in containers
// or in slides effect by effect, filters appended, and nothing done without
// a host and without transitions to compute.
// The style's own choices (drawn transitions, the loop transition, drawn
// slide filters) come from steps integrated later; until then they give
// nothing, so the cases here hold through the host's answers, and the test
// of the style's choices runs once they give something.
#include "AuthoredShowFixture.hpp"
#include "TavoloProducer/authoring/reconfigure/TPReconfigureFilters.hpp"
#include "fnd/BoxedValue.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unordered_set>

namespace {

using namespace authtest;
using Indexes = std::vector<std::vector<int64_t>>;

/// A host that implements the questions a test gives it (an unset answer is
/// "not implemented") and records what it was asked.
struct Host : TPAuthoringControllerDelegate {
    // Unset means the question is not implemented. With false the host turns the default down, and
    // the step goes on to ask needsTransition.
    std::optional<bool> defaultTransition;
    // Three outcomes are kept apart: no function gives nullopt (not implemented), an optional
    // holding a null reference is an answer of nothing, and an optional holding a transition names
    // the one to set.
    std::function<std::optional<fnd::Ref<TPTransition>>()> needsTransition;
    std::optional<bool> defaultFilters;
    // The same three outcomes for a list, which may also carry null entries, the same filter
    // twice, or a filter that a slide already holds.
    std::function<std::optional<std::vector<fnd::Ref<TPFilter>>>()> needsFilters;

    // One row per question in the order asked, with the indexes in argument order: { container,
    // layer } for transitions, { effect, container, layer } for filters. Comparing whole tables
    // checks which objects were asked about, how often and in what order.
    Indexes transitionQuestions, filterQuestions;
    int needsTransitionCalls = 0, needsFilterCalls = 0;
    // Null switches the lock probe off. Assigning a fresh Host clears this too, so a test that
    // does so must set it again, or askedUnderLock stays 0 whatever the step does.
    TCMontage* montage = nullptr;
    // Counts the default questions that came while another thread could not take the montage lock;
    // the two "needs" questions do not probe.
    int askedUnderLock = 0;

    std::optional<bool> shouldUseDefaultTransitionForEffectContainer(
        TPDocument&, TPEffectContainer&, int64_t container, int64_t layer) override
    {
        probe();
        transitionQuestions.push_back({ container, layer });
        return defaultTransition;
    }
    std::optional<fnd::Ref<TPTransition>> needsTransitionForEffectContainer(
        TPDocument&, TPEffectContainer&, int64_t, int64_t) override
    {
        // Counted before looking for an answer, so an unimplemented question still shows up as
        // asked.
        ++needsTransitionCalls;
        return needsTransition ? needsTransition() : std::nullopt;
    }
    std::optional<bool> shouldUseDefaultFiltersForSlide(
        TPDocument&, TPSlide&, int64_t effect, int64_t container, int64_t layer) override
    {
        probe();
        filterQuestions.push_back({ effect, container, layer });
        return defaultFilters;
    }
    std::optional<std::vector<fnd::Ref<TPFilter>>> needsFiltersForSlide(
        TPDocument&, TPSlide&, int64_t, int64_t, int64_t) override
    {
        ++needsFilterCalls;
        return needsFilters ? needsFilters() : std::nullopt;
    }
    // Another thread tries the montage lock while the host is asked.
    void probe()
    {
        if (!montage)
            return;
        bool free = false;
        // The try has to come from a second thread: on the asking thread a recursive lock would be
        // granted again and hide that it is held.
        std::thread other([&] {
            free = montage->tryLock();
            if (free)
                montage->unlock();
        });
        // The join comes before `free` is read, which keeps the read free of a race and the
        // captured locals alive while the thread uses them.
        other.join();
        askedUnderLock += free ? 0 : 1;
    }
};

// Makes a new transition on each call, so containers answered through it do not share one object.
fnd::Ref<TPTransition> wipe()
{
    auto transition = TPTransition::transitionWithTransitionID(String("Wipe"));
    transition->setDuration(0.7);
    return transition;
}

std::vector<fnd::Ref<TPFilter>> filtersNamed(const std::string& id)
{
    return { TPFilter::filterWithFilterID(String(id)) };
}

// The option holds an object, so the range is boxed before it goes into a Value.
Value range(size_t location, size_t length)
{
    return Value(
        fnd::Ref<fnd::Object>(fnd::BoxedValue::valueWithRange(fnd::makeRange(location, length))));
}

class Reconfigure : public AuthoredShow {
protected:
    void SetUp() override
    {
        AuthoredShow::SetUp();
        // The number is the effect's slide count: one for "Still" where none is given, two for
        // "Pair", four for "Quad". The slide indexes in the filter tests are built on these
        // counts.
        writeEffects({ { "Still" }, { "Pair", 2 }, { "Quad", 4 } });
        host_.montage = document_->montage().get();
    }
    void TearDown() override
    {
        // The controller is given a plain pointer to host_, a member of this class that is
        // destroyed before the base fixture's members, so it is detached first.
        authoring_.setDelegate(nullptr);
        AuthoredShow::TearDown();
    }

    /// Two layers of three containers, some with a transition.
    std::array<fnd::Ref<TPLayer>, 2> twoLayers()
    {
        // Braces are evaluated left to right, so the first call makes layer 0. The third value of
        // a container is its transition; those without are container 1 of layer 0 and container 2
        // of layer 1.
        return { addLayer({ { { "Still" }, 3, 0.5 }, { { "Still" }, 3 }, { { "Still" }, 3, 0.5 } }),
            addLayer({ { { "Still" }, 3, 0.5 }, { { "Still" }, 3, 0.5 }, { { "Still" }, 3 } }) };
    }
    // Flattens the show to one entry per container, layer by layer, null where there is no
    // transition. With three containers a layer, container 1 of layer 1 is entry 4. The raw
    // pointers let tests compare identity, so an equal copy put in place of the original would be
    // noticed.
    std::vector<TPTransition*> transitionsIn() const
    {
        std::vector<TPTransition*> out;
        for (const auto& layer : document_->layers())
            for (const auto& container : layer->effectContainers())
                out.push_back(container->transition().get());
        return out;
    }
    static std::vector<std::string> filterIDs(const TPSlide& slide)
    {
        std::vector<std::string> out;
        for (const auto& filter : slide.filters())
            out.push_back(filter->filterID().value_or(String()).str());
        return out;
    }

    Host host_;
};

TEST_F(Reconfigure, WithoutAHostAndWithoutTransitionsToComputeNothingChanges)
{
    // The loop option asks for loop transitions: they too are left alone.
    writeLayout("Looped",
        { { Value("main"),
            dictionary(
                { { Value("zIndex"), Value(0) }, { Value("loopTransition"), Value("Wipe") } }) } });
    // False here goes with no transitions to compute; the test of a host that answers no sets the
    // same key to true to have them computed.
    const auto opts = options(
        { { kTPAuthoringStyleID, Value("Looped") }, { kTPAuthoringSkipTransitions, Value(false) },
            { kTPAuthoringUseLoopTransition, Value(true) } });
    twoLayers();
    const auto before = transitionsIn();
    for (bool withHost : { false, true }) {
        SCOPED_TRACE(withHost);
        // A host that answers only the "needs" question does not answer the default one.
        host_.needsTransition = [] { return std::optional(wipe()); };
        authoring_.setDelegate(withHost ? &host_ : nullptr);
        // Seeding anew in each round puts the generator at a known start, which the draw compared
        // below relies on.
        authoring_.setSeed(8);
        authoring_.configureTransitionsInDocument(*document_, opts.get());
        EXPECT_EQ(transitionsIn(), before);
        // The next draw equals the first one of a fresh generator with seed 8, so the step has
        // used up no random number even though it changed nothing visible.
        EXPECT_EQ(authoring_.runGenerator().nextDraw(), TPRunRandom(8).nextDraw());
    }
    // Six containers and two rounds still give one question: the round without a host cannot ask,
    // and in the other the first unanswered question ends the asking.
    EXPECT_EQ(host_.transitionQuestions.size(), 1u) << "not implemented: asked once";
    EXPECT_EQ(host_.needsTransitionCalls, 0);
}

TEST_F(Reconfigure, TheRangeCountsContainersOverAllLayersAndTheHostsTransitionsAreSet)
{
    // Containers are numbered through both layers, 0 to 5, so 3 and 4 are containers 0 and 1 of
    // layer 1 and 6 is past the end. An empty range at 0 stands for the whole document. In the
    // last case location plus length would wrap around to 4, below the start, yet container 5 must
    // still be treated.
    const struct {
        const char* label;
        size_t location, length;
        Indexes asked;
    } cases[] = {
        { "containers 3 and 4", 3, 2, { { 0, 1 }, { 1, 1 } } },
        { "the whole document", 0, 0,
            { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 0, 1 }, { 1, 1 }, { 2, 1 } } },
        { "past the end", 6, 3, {} },
        { "a length that runs past every index", 5, size_t(-1), { { 2, 1 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Earlier cases replaced transitions, so each case starts from newly built layers and
        // takes its own `before`.
        document_->removeAllLayers();
        twoLayers();
        const auto before = transitionsIn();
        host_ = Host {};
        host_.montage = document_->montage().get();
        host_.defaultTransition = false;
        host_.needsTransition = [] { return std::optional(wipe()); };
        authoring_.setDelegate(&host_);
        authoring_.configureTransitionsInDocument(*document_,
            options({ { kTPAuthoringReconfigureIndices, range(c.location, c.length) } }).get());
        EXPECT_EQ(host_.transitionQuestions, c.asked);
        EXPECT_EQ(host_.askedUnderLock, 0);
        const auto after = transitionsIn();
        for (size_t g = 0; g < after.size(); ++g) {
            // Turns the flat entry back into the host's row: entry 4 gives { 4 % 3, 4 / 3 } = { 1,
            // 1 }. Entries whose row was not asked about must keep the very same object, null
            // included.
            const bool treated = std::find(c.asked.begin(), c.asked.end(),
                                     std::vector<int64_t> { int64_t(g % 3), int64_t(g / 3) })
                != c.asked.end();
            SCOPED_TRACE(g);
            if (treated)
                EXPECT_EQ(after[g]->transitionID().value_or(String()).str(), "Wipe");
            else
                EXPECT_EQ(after[g], before[g]);
        }
    }
}

TEST_F(Reconfigure, AHostThatAnswersNoWithoutTheNeedsQuestionLeavesThingsAsTheyAre)
{
    // Transitions are to be computed: a default would draw one.
    const auto opts = options({ { kTPAuthoringSkipTransitions, Value(true) },
        { kTPAuthoringTransitionList, list({ Value("Dissolve") }) },
        { kTPAuthoringTransitionDuration, Value(1.0) } });
    // Filters go on the first layer alone, so the test sees both that existing filters survive and
    // that bare slides stay bare.
    auto layers = twoLayers();
    for (const auto& slide : slidesOf(*layers[0]))
        slide->addFilters(filtersNamed("Sepia"));
    const auto before = transitionsIn();
    host_.defaultTransition = false;
    host_.defaultFilters = false;
    authoring_.setDelegate(&host_);
    authoring_.configureTransitionsInDocument(*document_, opts.get());
    authoring_.configureFiltersInDocument(*document_, opts.get());
    EXPECT_EQ(transitionsIn(), before);
    for (const auto& layer : layers)
        for (const auto& slide : slidesOf(*layer))
            EXPECT_EQ(filterIDs(*slide),
                layer == layers[0] ? std::vector<std::string> { "Sepia" }
                                   : std::vector<std::string> {});
    // The default question is implemented, so it is put for each of the six containers, unlike the
    // "needs" question, which is dropped after its first nullopt.
    EXPECT_EQ(host_.transitionQuestions.size(), 6u);
    // Also six, since each container holds one "Still" effect with a single slide.
    EXPECT_EQ(host_.filterQuestions.size(), 6u);
    // Not implemented: asked once each.
    EXPECT_EQ(host_.needsTransitionCalls, 1);
    EXPECT_EQ(host_.needsFilterCalls, 1);

    // A "needs" answer of nothing leaves the object too.
    host_.needsTransition = [] { return std::optional(fnd::Ref<TPTransition>()); };
    // The list is not empty but its one entry is null; such an entry must be passed over and not
    // appended.
    host_.needsFilters = [] { return std::optional(std::vector<fnd::Ref<TPFilter>> { nullptr }); };
    authoring_.configureTransitionsInDocument(*document_, opts.get());
    authoring_.configureFiltersInDocument(*document_, opts.get());
    EXPECT_EQ(transitionsIn(), before);
    EXPECT_EQ(filterIDs(*slidesOf(*layers[1]).front()), std::vector<std::string> {});
}

TEST_F(Reconfigure, TheFilterRangeTreatsEverySlideOfEachEffectItMeets)
{
    // Slides: layer 0 (0, 1 | 2 ... 5), layer 1 (6 and 7, 8 of one container).
    const struct {
        // The range selects effects, not single slides. Slide 3 lies in the "Quad" of slides 2 to
        // 5, so all four are asked about with the same row. Slides 1 and 2 touch the "Pair" and
        // the "Quad", giving 2 + 4 = 6 questions. There are nine slides, 0 to 8, so 9 is past the
        // end.
        const char* label;
        size_t location, length;
        Indexes asked; // effect, container, layer per slide
    } cases[] = {
        { "slides 3 and 4: the effect of 2 to 5 whole", 3, 2,
            { { 0, 1, 0 }, { 0, 1, 0 }, { 0, 1, 0 }, { 0, 1, 0 } } },
        { "slide 7: the second effect of a container", 7, 1, { { 1, 0, 1 }, { 1, 0, 1 } } },
        { "slides 1 and 2 meet two effects", 1, 2,
            { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 1, 0 }, { 0, 1, 0 }, { 0, 1, 0 }, { 0, 1, 0 } } },
        { "past the end", 9, 4, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        document_->removeAllLayers();
        auto first = addLayer({ { { "Pair" }, 3 }, { { "Quad" }, 3 } });
        auto second = addLayer({ { { "Still", "Pair" }, 3 } });
        host_ = Host {};
        host_.montage = document_->montage().get();
        host_.defaultFilters = false;
        host_.needsFilters = [] { return std::optional(filtersNamed("Blur")); };
        authoring_.setDelegate(&host_);
        authoring_.configureFiltersInDocument(*document_,
            options({ { kTPAuthoringReconfigureIndices, range(c.location, c.length) } }).get());
        EXPECT_EQ(host_.filterQuestions, c.asked);
        EXPECT_EQ(host_.askedUnderLock, 0);
        // One "Blur" is handed out per question, so the total over both layers must match the
        // number of rows.
        size_t filtered = 0;
        for (const auto& layer : { first, second })
            for (const auto& slide : slidesOf(*layer))
                filtered += slide->filters().size();
        EXPECT_EQ(filtered, c.asked.size());
    }
}

// The step over named slides (an edit's new ones) asks about and filters
// those alone; the others still count towards the range.
TEST_F(Reconfigure, TheFilterStepOverNamedSlidesTreatsThemAlone)
{
    // Slides: layer 0 (0, 1 | 2 ... 5), layer 1 (6 and 7, 8 of one container).
    auto first = addLayer({ { { "Pair" }, 3 }, { { "Quad" }, 3 } });
    auto second = addLayer({ { { "Still", "Pair" }, 3 } });
    const auto slides0 = slidesOf(*first), slides1 = slidesOf(*second);
    // These are slide 1, the second of the first "Pair", and slide 7, the first of the "Pair" in
    // layer 1. The set holds plain pointers; slides0 and slides1 keep the slides alive.
    const std::unordered_set<const TPSlide*> named { slides0[1].get(), slides1[1].get() };
    // A named slide is treated when the range meets its effect, even if the range misses the slide
    // itself: slide 8 is not named, but it brings in slide 7. Slides 2 to 5 are the whole "Quad",
    // where none is named.
    const struct {
        const char* label;
        size_t location, length;
        Indexes asked; // effect, container, layer per slide
    } cases[] = {
        { "whole show", 0, 0, { { 0, 0, 0 }, { 1, 0, 1 } } },
        { "range of slides 0 to 5", 0, 6, { { 0, 0, 0 } } },
        { "range of slide 8: slide 7 shares its effect", 8, 1, { { 1, 0, 1 } } },
        { "none named in range", 2, 4, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The layers stay for all cases because `named` points at their slides, so the filters of
        // the last case are cleared instead.
        for (const auto& slide : document_->allSlides())
            slide->removeAllFilters();
        host_ = Host {};
        host_.montage = document_->montage().get();
        host_.defaultFilters = false;
        host_.needsFilters = [] { return std::optional(filtersNamed("Blur")); };
        authoring_.setDelegate(&host_);
        tpreconfigure::configureFiltersOfSlides(authoring_, *document_,
            options({ { kTPAuthoringReconfigureIndices, range(c.location, c.length) } }).get(),
            named);
        EXPECT_EQ(host_.filterQuestions, c.asked);
        size_t filtered = 0;
        for (const auto& slide : document_->allSlides()) {
            filtered += slide->filters().size();
            if (!named.count(slide.get()))
                EXPECT_TRUE(slide->filters().empty());
        }
        EXPECT_EQ(filtered, c.asked.size());
    }
}

TEST_F(Reconfigure, FiltersAreAppendedAndTheHostsObjectsAreNeverTakenFromTheirOwners)
{
    auto layer = addLayer({ { { "Still" }, 3 }, { { "Still" }, 3 } });
    auto owned = TPFilter::filterWithFilterID(String("Owned"));
    // The second slide owns this filter from the start, before the host offers it to both slides.
    slidesOf(*layer).back()->addFilters({ owned });
    int call = 0;
    host_.defaultFilters = false;
    host_.needsFilters = [&] {
        // The second time: the same new filter twice, and one another slide holds.
        ++call;
        // Each pass asks once per slide, so calls 1 and 2 belong to the first pass and calls 3 and
        // 4 to the second.
        if (call <= 2)
            return std::optional(filtersNamed("First"));
        auto twice = TPFilter::filterWithFilterID(String("Twice"));
        return std::optional(std::vector<fnd::Ref<TPFilter>> { twice, twice, owned });
    };
    authoring_.setDelegate(&host_);
    authoring_.configureFiltersInDocument(*document_, nullptr);
    authoring_.configureFiltersInDocument(*document_, nullptr);
    const auto slides = slidesOf(*layer);
    // Both passes add up: the second keeps "First" and puts its three entries after it, the
    // repeated one included.
    EXPECT_EQ(
        filterIDs(*slides[0]), (std::vector<std::string> { "First", "Twice", "Twice", "Owned" }));
    EXPECT_EQ(filterIDs(*slides[1]),
        (std::vector<std::string> { "Owned", "First", "Twice", "Twice", "Owned" }));
    // Compares the object and not the ID: the slide must still hold the original, with any later
    // "Owned" coming after it.
    EXPECT_EQ(slides[1]->filters().front(), owned) << "the owner keeps its filter";

    // A transition another container holds goes on as a copy.
    auto held = layer->effectContainers()[1];
    held->setTransition(wipe());
    const fnd::Ref<TPTransition> theirs = held->transition();
    host_.defaultTransition = false;
    // The same object is offered to both containers, its holder among them. The holder keeps it,
    // while container 0 must get a different object with the same ID.
    host_.needsTransition = [&] { return std::optional(theirs); };
    authoring_.configureTransitionsInDocument(*document_, nullptr);
    EXPECT_EQ(held->transition(), theirs);
    const auto& mine = layer->effectContainers()[0]->transition();
    ASSERT_TRUE(mine);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine->transitionID().value_or(String()).str(), "Wipe");
}

TEST_F(Reconfigure, AnUnansweredDefaultFiltersQuestionIsAskedOnceAndTheCacheIsLeftAsFound)
{
    addLayer({ { { "Pair" }, 3 } });
    addLayer({ { { "Quad" }, 3 } });
    // Puts the shared option cache in a known state with layer index 1, which the last check
    // expects to find again after the step.
    TPAuthoringUtilities::cacheOptions(nullptr);
    TPAuthoringUtilities::updateCacheToLayerIndex(1);
    // Not implemented: the layers without style filters then take no part.
    host_.needsFilters = [] { return std::optional(filtersNamed("Blur")); };
    authoring_.setDelegate(&host_);
    authoring_.configureFiltersInDocument(
        *document_, options({ { kTPAuthoringReconfigureIndices, range(3, 1) } }).get());
    // Slide 3 lies in the "Quad" of layer 1, whose slides are 2 to 5. The step asks for the first
    // of them, gets no answer and does not ask for the other three.
    EXPECT_EQ(host_.filterQuestions, (Indexes { { 0, 0, 1 } }));
    EXPECT_EQ(host_.needsFilterCalls, 0);
    for (const auto& layer : document_->layers())
        for (const auto& slide : slidesOf(*layer))
            EXPECT_TRUE(slide->filters().empty());
    // With null options the index is read from the cache, so this fails if the step leaves its own
    // layer index behind.
    EXPECT_EQ(TPAuthoringUtilities::layerIndexFromOptions(nullptr), 1);
}

TEST_F(Reconfigure, TheStyleDrawsTransitionsAndTheLoopTransitionGoesOnEachLastContainer)
{
    writeLayout("Looped",
        { { Value("main"),
              dictionary({ { Value("zIndex"), Value(0) },
                  { Value("transitionPresets"), list({ Value("Dissolve") }) },
                  { Value("loopTransition"), Value("Wipe") } }) },
            { Value("plain"),
                dictionary({ { Value("zIndex"), Value(1) },
                    { Value("transitionPresets"), list({ Value("Dissolve") }) } }) } });
    const auto opts = options({ { kTPAuthoringStyleID, Value("Looped") } });
    // Naming layer 0 lets the two calls below try out the style's choices for one layer before the
    // show is built.
    auto perLayer = options(
        { { kTPAuthoringStyleID, Value("Looped") }, { kTPAuthoringLayerIndex, Value(0) } });
    if (!authoring_.transitionFromOptions(perLayer.get())
        || !authoring_.loopTransitionFromOptions(perLayer.get()))
        GTEST_SKIP() << "needs the transition draw and the loop transition";
    auto layers = twoLayers();
    const auto before = transitionsIn();
    authoring_.configureTransitionsInDocument(*document_, opts.get());
    // An empty string stands for a container without a transition.
    const auto ids = [](const TPLayer& layer) {
        std::vector<std::string> out;
        for (const auto& container : layer.effectContainers())
            out.push_back(container->transition()
                    ? container->transition()->transitionID().value_or(String()).str()
                    : "");
        return out;
    };
    // On the last container the loop transition takes the place of the drawn one.
    EXPECT_EQ(ids(*layers[0]), (std::vector<std::string> { "Dissolve", "Dissolve", "Wipe" }));
    // No loop transition named for the second layer: its last container keeps what it had (none).
    EXPECT_EQ(ids(*layers[1]), (std::vector<std::string> { "Dissolve", "Dissolve", "" }));
    // Container 0 already had a transition, so the step replaces existing ones and does not just
    // fill gaps.
    EXPECT_NE(transitionsIn()[0], before[0]);
}

} // namespace
