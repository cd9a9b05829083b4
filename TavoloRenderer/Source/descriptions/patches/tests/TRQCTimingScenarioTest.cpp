// Layers driven by their timers over a loop of show times, headless: a
// serializer layer's macro with its serial timer and two sublayer macros, an
// effect layer with its effect timer and an effect with a slide timer, and a
// parallel layer with one timer per sublayer of a model parallelizer with
// animation paths. Their states survive a composition file, and hostile
// states leave the patches usable.

#include "TRPatchTestSupport.hpp"
#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>
#include <functional>

namespace {

using trpatchtest::FakeLayer;
using trpatchtest::RecorderPatch;

// Loading a composition file creates patches by class name, so the classes have to be registered
// before any of the trees below is read back. Each test calls this itself and can therefore run
// alone or in any order.
void registerForFiles()
{
    trpatchtest::registerPatchClasses();
    // The recorder class must be registered once per process, however many tests call this
    // function.
    static std::once_flag once;
    std::call_once(once,
        [] { qc::PatchManager::shared().registerNodeWithClass<RecorderPatch>("RecorderPatch"); });
}

// A layer macro whose only content is a recorder. The key "recorder" is fixed, because `step`
// looks the recorder up under it.
fnd::Ref<TRQCLayer> sublayerMacro(FakeLayer* layer)
{
    auto macro = TRQCLayer::createWithTRLayer(layer);
    macro->addSubpatch(RecorderPatch::make(), "recorder");
    return macro;
}

// Connects an output to an input of two nodes inside `macro`. It is a function of its own because
// a fatal check contains a return, which a constructor like those of the fixtures below cannot
// use; after a failure the constructor goes on.
void connect(
    qc::Patch& macro, qc::Patch& from, const char* fromKey, qc::Patch& to, const char* toKey)
{
    ASSERT_TRUE(macro.createConnection(from.portForKey(fromKey), to.portForKey(toKey)))
        << fromKey << " → " << toKey;
}

// What a pass did to one sublayer: whether its content ran, and at what time.
struct SublayerRun {
    // The defaults describe a sublayer that has not run.
    bool ran = false;
    double time = 0;
    bool operator==(const SublayerRun&) const = default;
};

// Runs one pass and reports the recorders of the named sublayer macros of
// the layer macro under "layer" in `root`.
std::vector<SublayerRun> step(
    qc::Scheduler& scheduler, double t, const std::vector<std::string>& sublayers)
{
    // The lookups rely on the keys the fixtures use: "layer" under the root, the sublayer's key
    // inside it, and "recorder" inside that. The results are dereferenced directly, so the names
    // given must exist.
    auto* layer = scheduler.rootPatch().nodeForKey("layer");
    // The recorders count over their whole life, so the counts are taken before the pass; a
    // sublayer has run if its count went up during it.
    std::vector<int> before;
    for (const auto& key : sublayers)
        before.push_back(
            dynamic_cast<RecorderPatch*>(layer->nodeForKey(key)->nodeForKey("recorder"))
                ->executions);
    EXPECT_TRUE(scheduler.runPass(t));
    std::vector<SublayerRun> runs;
    for (size_t i = 0; i < sublayers.size(); ++i) {
        auto* recorder
            = dynamic_cast<RecorderPatch*>(layer->nodeForKey(sublayers[i])->nodeForKey("recorder"));
        // The time is copied even if the sublayer did not run, in which case it dates from an
        // earlier pass; callers look at `ran` first.
        runs.push_back({ recorder->executions > before[i], recorder->lastTime });
    }
    return runs;
}

// The serializer layer: sublayer "a" (full 4, transition 1 into "b") starts
// at 0 in a container of length 10.
struct SerializerLayer {
    // The fake layers are declared before `root`. Members are destroyed in reverse order, so the
    // tree's reference is released before the layers whose addresses its macros were given.
    FakeLayer top { { 640, 480 } };
    FakeLayer subA { {}, &top };
    FakeLayer subB { {}, &top };
    fnd::Ref<qc::Patch> root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    SerializerLayer()
    {
        auto layer = TRQCLayer::createWithTRLayer(&top);
        // A layer macro takes its time from its "_time" input by default. Nothing is connected
        // there for this outermost one, so it is switched to the time of its parent.
        layer->setTimebase(qc::Timebase::Parent);
        auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
        // Here the phases are not 0: 0.5 + 3 + 0.5 = 4 in full, so the transition runs from 3 to
        // 4. Leaving a phase out of the sum would move every change in kSerialSteps.
        auto plug = trpatchtest::serialPlug(0.5, 3, 0.5, 1);
        timer->setPlug(plug.get());
        timer->setLayerContainerDuration(10);
        timer->setCurrentSublayerStartTime(0);
        timer->setTransitionID(fnd::String("CIDissolveTransition"));
        layer->addSubpatch(timer, "timer");
        auto a = sublayerMacro(&subA);
        auto b = sublayerMacro(&subB);
        layer->addSubpatch(a, "a");
        layer->addSubpatch(b, "b");
        // The layer macro contains a node for its own control colour. That node's output is the
        // inner end of the macro's input, and connecting it passes the colour on to the timer.
        auto* colorSplitter = layer->nodeForKey("inputControlColor");
        connect(*layer, *colorSplitter, "outputColor", *timer, "inputControlColor");
        // Sublayer "a" takes the timer's current outputs. "_enable" decides whether the macro's
        // content runs at all, and "_time" gives the time it sees, so the recorder inside shows
        // both.
        connect(*layer, *timer, "outputCurrentSublayerEnabled", *a, "_enable");
        connect(*layer, *timer, "outputCurrentSublayerTime", *a, "_time");
        connect(*layer, *timer, "outputWidth", *a, "inputWidth");
        connect(*layer, *timer, "outputHeight", *a, "inputHeight");
        connect(*layer, *timer, "outputCurrentSublayerControlColor", *a, "inputControlColor");
        // Sublayer "b" takes the next outputs but shares the width and height with "a", since the
        // timer has one size for both.
        connect(*layer, *timer, "outputNextSublayerEnabled", *b, "_enable");
        connect(*layer, *timer, "outputNextSublayerTime", *b, "_time");
        connect(*layer, *timer, "outputWidth", *b, "inputWidth");
        connect(*layer, *timer, "outputHeight", *b, "inputHeight");
        connect(*layer, *timer, "outputNextSublayerControlColor", *b, "inputControlColor");
        root->addSubpatch(layer, "layer");
        layer->portForKey("inputControlColor")->setColorValue(1, 0.5f, 0.25f, 1);
    }
};

// The expected runs at show time t. At 3.5 the transition has lasted 3.5 - 3 = 0.5, which is the
// time of "b". At 4.5 "a" is past its 4 seconds and "b" is at 1.5. At 13.25 the local time is
// 3.25, giving 3.25 for "a" and 0.25 for "b".
struct SerialStep {
    double t;
    SublayerRun a, b;
};
// Off is {false, 0}: a switched-off sublayer keeps its last time, so only
// "ran" is compared for it.
const SerialStep kSerialSteps[] = {
    { 0.0, { true, 0 }, { false, 0 } },
    { 2.0, { true, 2 }, { false, 0 } },
    { 3.5, { true, 3.5 }, { true, 0.5 } }, // the transition, half way
    { 4.5, { false, 0 }, { true, 1.5 } }, // after it: only the next one
    { 10.0, { true, 0 }, { false, 0 } }, // the second pass starts
    { 13.25, { true, 3.25 }, { true, 0.25 } },
};

// Plays the steps in order on one scheduler. It is used for the tree as built and again for the
// tree read from a file, so both are held to the same numbers.
void expectSerialSteps(qc::Scheduler& scheduler)
{
    for (const auto& s : kSerialSteps) {
        SCOPED_TRACE(testing::Message() << "t = " << s.t);
        auto runs = step(scheduler, s.t, { "a", "b" });
        EXPECT_EQ(runs[0].ran, s.a.ran);
        EXPECT_EQ(runs[1].ran, s.b.ran);
        // The time is compared just for a sublayer that ran, since the recorder of one that is off
        // still shows an older time.
        if (s.a.ran) {
            EXPECT_DOUBLE_EQ(runs[0].time, s.a.time);
        }
        if (s.b.ran) {
            EXPECT_DOUBLE_EQ(runs[1].time, s.b.time);
        }
    }
}

TEST(TRQCTimingScenario, SerializerLayerDrivesItsSublayers)
{
    registerForFiles();
    SerializerLayer s;
    auto context = trpatchtest::contextOfSize(2, 1.5, 640, 480);
    {
        // The scheduler has its own block, so it is gone before the tree is written to a file.
        qc::Scheduler scheduler(context, s.root);
        expectSerialSteps(scheduler);
        // The sublayers follow the timer's size and colour.
        auto* a = dynamic_cast<TRQCLayer*>(s.root->nodeForKey("layer")->nodeForKey("a"));
        // The size reached "a" through the timer's connections. It equals the whole context, so
        // the pixel size is the full 640 by 480.
        EXPECT_EQ(a->size(), (TRFloatSize { 2, 1.5f }));
        EXPECT_EQ(a->pixelSize(), (TRFloatSize { 640, 480 }));
        EXPECT_EQ(
            a->portForKey("inputControlColor")->colorValue(), (qc::Color { 1, 0.5f, 0.25f, 1 }));
    }
    // The same tree after a composition file.
    auto loaded = trpatchtest::throughCompositionFile(*s.root, "serializer");
    ASSERT_TRUE(loaded);
    auto* timer
        = dynamic_cast<TRQCSerialSublayerTimer*>(loaded->nodeForKey("layer")->nodeForKey("timer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->plug());
    // Proves that the phases were stored along with the main part: 0.5 + 3 + 0.5.
    EXPECT_EQ(timer->plug()->fullDuration(), 4);
    EXPECT_EQ(timer->plug()->transitionDuration(), 1);
    EXPECT_EQ(timer->layerContainerDuration(), 10);
    // The transition id is not part of the state; the stored kind is given again.
    timer->setTransitionID(fnd::String("CIDissolveTransition"));
    qc::Scheduler scheduler(context, loaded);
    // The loaded tree gets a scheduler of its own and must repeat the steps exactly, which covers
    // the connections as well as the timer's numbers.
    expectSerialSteps(scheduler);
}

// The effect layer: the effect timer drives an effect (a macro with time base
// 2 whose slide timer reads "phaseTime").
struct EffectLayer {
    // Declared before `root` for the same reason as in SerializerLayer: the tree's reference goes
    // first.
    FakeLayer top { { 640, 480 } };
    fnd::Ref<qc::Patch> root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    EffectLayer()
    {
        auto layer = TRQCLayer::createWithTRLayer(&top);
        layer->setTimebase(qc::Timebase::Parent);
        auto timer = TRQCEffectTimer::createWithIdentifier();
        auto plug = fnd::make<TCPlug>();
        plug->setPhaseInDuration(2);
        plug->setMainDuration(6);
        plug->setPhaseOutDuration(2);
        // The 6 seconds of the main part hold three loops of 2 seconds each, and each loop covers
        // the authored main part of 4.
        plug->setNumberOfLoops(3);
        timer->setPlug(plug.get());
        timer->setDefaultPhaseInDuration(1);
        timer->setDefaultMainDuration(4);
        timer->setDefaultPhaseOutDuration(1);
        layer->addSubpatch(timer, "timer");

        auto effect = qc::PatchManager::shared().createPatchWithName("QCPatch");
        // With this time base the effect runs on what arrives at its "_time" input, here the
        // timer's outputTime.
        effect->setTimebase(qc::Timebase::TimeInput);
        effect->addSubpatch(RecorderPatch::make(), "recorder");
        auto slide = TRQCEffectSlideTimer::createWithIdentifier();
        // The slide timer gets the same authored durations of 1, 4 and 1 as the effect timer's
        // defaults. The two must agree, because it splits the phase time that the effect timer has
        // computed from those defaults.
        slide->portForKey("defaultPhaseInDuration")->setDoubleValue(1);
        slide->portForKey("defaultMainDuration")->setDoubleValue(4);
        slide->portForKey("defaultPhaseOutDuration")->setDoubleValue(1);
        effect->addSubpatch(slide, "slide");
        // Publishing the inner port gives the effect a "phaseTime" of its own, which the layer can
        // connect to. The two outputs below are published so that the test can read them from
        // outside.
        effect->createProxyPort(slide->portForKey("phaseTime"), "phaseTime");
        effect->createProxyPort(slide->portForKey("slidePhaseIndex"), "slidePhaseIndex");
        effect->createProxyPort(slide->portForKey("slidePhaseTime"), "slidePhaseTime");
        layer->addSubpatch(effect, "effect");
        connect(*layer, *timer, "outputTime", *effect, "_time");
        connect(*layer, *timer, "outputPhaseTime", *effect, "phaseTime");
        root->addSubpatch(layer, "layer");
    }
};

void expectEffectSteps(qc::Scheduler& scheduler)
{
    struct Step {
        double t, time;
        // The phase is 0, 1 or 2 for in, main and out. At t = 1 the phase-in of 2 is half done, so
        // 0.5 of the authored 1. At t = 5 the main part is 3 seconds old, half way through its
        // second loop, so 2 of 4. At t = 9 half the phase-out has passed, again 0.5 of 1.
        uint32_t slidePhase;
        double slideTime;
    };
    // Phases 2, 6 (3 loops), 2 onto the authored 1, 4, 1.
    const Step steps[] = { { 1, 1, 0, 0.5 }, { 5, 3, 1, 2 }, { 9, 5, 2, 0.5 } };
    auto* effect = scheduler.rootPatch().nodeForKey("layer")->nodeForKey("effect");
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "t = " << s.t);
        auto runs = step(scheduler, s.t, { "effect" });
        // The effect's enable input is not connected, so it is expected to run at each of the
        // steps.
        EXPECT_TRUE(runs[0].ran);
        EXPECT_DOUBLE_EQ(runs[0].time, s.time);
        EXPECT_EQ(effect->portForKey("slidePhaseIndex")->indexValue(), s.slidePhase);
        EXPECT_DOUBLE_EQ(effect->portForKey("slidePhaseTime")->doubleValue(), s.slideTime);
    }
}

TEST(TRQCTimingScenario, EffectLayerMapsTheShowTime)
{
    registerForFiles();
    EffectLayer e;
    auto context = trpatchtest::contextOfSize(2, 1.5, 640, 480);
    {
        qc::Scheduler scheduler(context, e.root);
        expectEffectSteps(scheduler);
    }
    auto loaded = trpatchtest::throughCompositionFile(*e.root, "effect");
    ASSERT_TRUE(loaded);
    auto* timer = dynamic_cast<TRQCEffectTimer*>(loaded->nodeForKey("layer")->nodeForKey("timer"));
    ASSERT_NE(timer, nullptr);
    // The defaults are part of the timer's state and not of the plug's, so they are checked
    // separately from the loop count below.
    EXPECT_EQ(timer->defaultPhaseInDuration(), 1);
    EXPECT_EQ(timer->defaultMainDuration(), 4);
    EXPECT_EQ(timer->defaultPhaseOutDuration(), 1);
    ASSERT_TRUE(timer->plug());
    EXPECT_EQ(timer->plug()->numberOfLoops(), 3);
    qc::Scheduler scheduler(context, loaded);
    expectEffectSteps(scheduler);
}

// The parallel layer: two layers of a model parallelizer, one of them moving
// along a position path and fading along an opacity path.
struct ParallelLayer {
    // The model that creates the parallelizer and its containers. It is taken down explicitly in
    // the destructor.
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    FakeLayer top { { 400, 300 } };
    FakeLayer subA { {}, &top };
    FakeLayer subB { {}, &top };
    fnd::Ref<qc::Patch> root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    ParallelLayer()
    {
        auto parallelizer = montage->createParallelizerContainer();
        auto a
            = parallelizer->setPlugForContainer(montage->createEffectContainer(), fnd::String("a"));
        auto b
            = parallelizer->setPlugForContainer(montage->createEffectContainer(), fnd::String("b"));
        // "a": 0 to 4 s, moving from (0, 0) to (2, 4) and fading in.
        a->setMainDuration(4);
        a->setSize({ 2, 2 });
        auto position = a->animationPathForKey(fnd::String("position"), true);
        // Points are placed at fractions of the duration, so 1 means the end at 4 seconds, not the
        // first second.
        position->createKeyframeWithPoint({ 0, 0 }, 0);
        position->createKeyframeWithPoint({ 2, 4 }, 1);
        auto opacity = a->animationPathForKey(fnd::String("opacity"), true);
        opacity->createKeyframeWithScalar(0, 0);
        opacity->createKeyframeWithScalar(1, 1);
        // "b": 2 to 8 s at (0, 1), turned by π/2.
        b->setTimeIn(2);
        b->setMainDuration(6);
        b->setSize({ 1, 1 });
        b->setPosition({ 0, 1 });
        b->setRotationAngle(float(M_PI / 2));

        auto layer = TRQCLayer::createWithTRLayer(&top);
        layer->setTimebase(qc::Timebase::Parent);
        root->addSubpatch(layer, "layer");
        // Each pass of the loop adds a timer and a sublayer macro for one plug, under the keys
        // "timer_a" and "a" or "timer_b" and "b". The step functions find them by these names.
        for (auto& [key, plug, fake] :
            { std::tuple { "a", a, &subA }, std::tuple { "b", b, &subB } }) {
            auto timer = TRQCParallelSublayerTimer::createWithIdentifier();
            // The sizes, positions and paths are complete at this point, which matters because the
            // timer takes a snapshot of the plug.
            timer->setPlug(plug.get());
            timer->setLayerContainerDuration(10);
            layer->addSubpatch(timer, std::string("timer_") + key);
            auto sub = sublayerMacro(fake);
            layer->addSubpatch(sub, key);
            // Just the window, the time and the size are connected. Position, rotation and colour
            // are not, so the steps below read them from the timers themselves.
            connect(*layer, *timer, "outputEnabled", *sub, "_enable");
            connect(*layer, *timer, "outputTime", *sub, "_time");
            connect(*layer, *timer, "outputWidth", *sub, "inputWidth");
            connect(*layer, *timer, "outputHeight", *sub, "inputHeight");
        }
    }
    // The body runs before the members are destroyed, so the tree and its timers still exist when
    // the montage is demolished.
    ~ParallelLayer() { montage->demolish(); }
};

void expectParallelSteps(qc::Scheduler& scheduler)
{
    struct Step {
        double t;
        SublayerRun a, b;
        // The position and alpha of "a". At t = 1 a quarter of its 4 seconds has passed: x = 2 ×
        // 0.25 = 0.5, y = 4 × 0.25 × 0.75 = 0.75, alpha 0.25. At t = 5 it is over and off, yet its
        // geometry stays at the last keyframe: 2, 4 × 0.75 = 3, and 1. At t = 11 the local time is
        // 1 again.
        double ax, ay, alpha;
    };
    // A 2 × 1.5 context: vertical measures scaled by 0.75.
    const Step steps[] = {
        { 0, { true, 0 }, { false, 0 }, 0, 0, 0 },
        { 1, { true, 1 }, { false, 0 }, 0.5, 0.75, 0.25 },
        { 3, { true, 3 }, { true, 1 }, 1.5, 2.25, 0.75 }, { 5, { false, 0 }, { true, 3 }, 2, 3, 1 },
        { 11, { true, 1 }, { false, 0 }, 0.5, 0.75, 0.25 }, // second pass
    };
    auto* layer = scheduler.rootPatch().nodeForKey("layer");
    // The timers are taken as plain patches, since their port values are all that is read. The
    // same lookup works for the loaded tree because the keys are stored with it.
    auto* timerA = layer->nodeForKey("timer_a");
    auto* timerB = layer->nodeForKey("timer_b");
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "t = " << s.t);
        auto runs = step(scheduler, s.t, { "a", "b" });
        EXPECT_EQ(runs[0].ran, s.a.ran);
        EXPECT_EQ(runs[1].ran, s.b.ran);
        if (s.a.ran) {
            EXPECT_DOUBLE_EQ(runs[0].time, s.a.time);
        }
        if (s.b.ran) {
            EXPECT_DOUBLE_EQ(runs[1].time, s.b.time);
        }
        // Interpolated values are compared with a margin of 1e-6, as the path values may carry
        // single-precision rounding. The timer's input colour is left at its default, so the alpha
        // expected here is the opacity alone.
        EXPECT_NEAR(timerA->portForKey("outputPositionX")->doubleValue(), s.ax, 1e-6);
        EXPECT_NEAR(timerA->portForKey("outputPositionY")->doubleValue(), s.ay, 1e-6);
        EXPECT_NEAR(timerA->portForKey("outputControlColor")->colorValue().alpha, s.alpha, 1e-6);
        EXPECT_FLOAT_EQ(float(timerA->portForKey("outputHeight")->doubleValue()), 1.5f);
        // Checked at every step, including those at which "b" is off: the timer sets the geometry
        // whether or not the window is open.
        EXPECT_FLOAT_EQ(float(timerB->portForKey("outputRotationZ")->doubleValue()), 90.0f);
        EXPECT_FLOAT_EQ(float(timerB->portForKey("outputPositionY")->doubleValue()), 0.75f);
    }
}

TEST(TRQCTimingScenario, ParallelLayerPlacesItsSublayers)
{
    registerForFiles();
    ParallelLayer p;
    auto context = trpatchtest::contextOfSize(2, 1.5, 400, 300);
    {
        qc::Scheduler scheduler(context, p.root);
        expectParallelSteps(scheduler);
        auto* a = dynamic_cast<TRQCLayer*>(p.root->nodeForKey("layer")->nodeForKey("a"));
        // The plug's size of 2 by 2 arrives as 2 by 1.5, because the height is scaled by 1.5 / 2.
        EXPECT_EQ(a->size(), (TRFloatSize { 2, 1.5f }));
    }
    auto loaded = trpatchtest::throughCompositionFile(*p.root, "parallel");
    ASSERT_TRUE(loaded);
    auto* timer = dynamic_cast<TRQCParallelSublayerTimer*>(
        loaded->nodeForKey("layer")->nodeForKey("timer_a"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->layerContainerDuration(), 10);
    ASSERT_TRUE(timer->plug());
    // The paths have to come back with the stored plug: the repeated steps below depend on them
    // for the movement and the fading.
    EXPECT_TRUE(timer->plug()->animationPathForKey(fnd::String("position")));
    qc::Scheduler scheduler(context, loaded);
    expectParallelSteps(scheduler);
}

TEST(TRQCTimingScenario, LayerMacroStateSurvivesACompositionFile)
{
    registerForFiles();
    FakeLayer fake;
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto layer = TRQCLayer::createWithTRLayer(&fake);
    root->addSubpatch(layer, "layer");
    // The numbers used in this test are exact in binary, so the values read back from the file can
    // be compared for equality.
    layer->portForKey("inputWidth")->setDoubleValue(1.25);
    layer->portForKey("inputHeight")->setDoubleValue(0.5);
    layer->setPerforms3DTransform(true);
    layer->portForKey("inputRotationY")->setDoubleValue(30);
    layer->portForKey("inputPositionZ")->setDoubleValue(-0.5);
    layer->portForKey("inputControlColor")->setColorValue(0.25f, 0.5f, 0.75f, 1);
    layer->setBackgroundColor(qc::Color { 1, 0, 0.5f, 0.75f });

    // Colours are stored in the file's colour form, never as archives.
    auto state = layer->state();
    // The state is examined before any file is written, so a wrong form is noticed here and not
    // just as a failed load.
    auto background = state->objectForKey("backgroundColor").asDictionary();
    ASSERT_TRUE(background);
    EXPECT_EQ(background->objectForKey("blue").doubleValue(), 0.5);
    EXPECT_TRUE(state->objectForKey("inputControlColor").asDictionary());

    auto loaded = trpatchtest::throughCompositionFile(*root, "layer");
    ASSERT_TRUE(loaded);
    auto* restored = dynamic_cast<TRQCLayer*>(loaded->nodeForKey("layer"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->portForKey("inputWidth")->doubleValue(), 1.25);
    EXPECT_EQ(restored->portForKey("inputHeight")->doubleValue(), 0.5);
    EXPECT_TRUE(restored->performs3DTransform());
    // The time base was never set in this test, so this is the macro's default, and the file must
    // not change it.
    EXPECT_EQ(restored->timebase(), qc::Timebase::TimeInput);
    EXPECT_EQ(restored->portForKey("inputRotationY")->doubleValue(), 30);
    EXPECT_EQ(restored->portForKey("inputPositionZ")->doubleValue(), -0.5);
    EXPECT_EQ(restored->portForKey("inputControlColor")->colorValue(),
        (qc::Color { 0.25f, 0.5f, 0.75f, 1 }));
    ASSERT_TRUE(restored->backgroundColor());
    EXPECT_EQ(*restored->backgroundColor(), (qc::Color { 1, 0, 0.5f, 0.75f }));
    // The inner control colour port is not a stored value but part of the macro's structure; the
    // restored macro has to find it again.
    ASSERT_NE(restored->internalControlColorPort(), nullptr);
}

// Hostile states: each leaves the patch usable, drops what does not fit, and
// logs it.
TEST(TRQCTimingScenario, HostileStatesLeaveThePatchesUsable)
{
    registerForFiles();
    auto montage = TCMontage::createFromScratch();
    // The imprints are genuine ones from plugs of the named classes, so a refusal in the cases
    // below is due to the class and not to damaged content.
    auto serialImprint = fnd::Value(trpatchtest::serialPlug(1, 2, 1, 1)->imprint());
    auto parallelImprint = fnd::Value(trpatchtest::parallelPlug(1, 3)->imprint());
    auto containerImprint = fnd::Value(montage->createParallelizerContainer()->imprint());
    // A real imprint with a deep nest under an unknown key and junk paths.
    auto hugeImprint = trpatchtest::serialPlug(1, 2, 1, 1)->imprint();
    {
        // One array wrapped 400 times gives 401 levels. It is stored under a key that means
        // nothing to a plug, and the plug must still be restored.
        fnd::Value nest = fnd::Value(fnd::Array::create({ fnd::Value(1) }));
        for (int i = 0; i < 400; ++i)
            nest = fnd::Value(fnd::Array::create({ nest }));
        hugeImprint->setObject(nest, fnd::Value("junk"));
        // 2000 entries, none of them a complete path: those at odd positions are bare numbers,
        // those at even positions are dictionaries that hold nothing but a type.
        auto paths = fnd::Array::createMutable();
        for (int i = 0; i < 2000; ++i)
            paths->addObject(i % 2 ? fnd::Value(i)
                                   : fnd::Value(fnd::Dictionary::create(
                                       { { fnd::Value("type"), fnd::Value("TCAnimationPath") } })));
        hugeImprint->setObject(fnd::Value(paths), fnd::Value("animationPaths"));
    }
    // Builds a state from key and value pairs. Note that setObject takes the value first and the
    // key second.
    auto dict = [](std::initializer_list<std::pair<const char*, fnd::Value>> entries) {
        auto d = fnd::Dictionary::createMutable();
        for (const auto& [k, v] : entries)
            d->setObject(v, fnd::Value(k));
        return fnd::Value(d);
    };
    // The length is given explicitly: eight characters of a binary property list header and two
    // more bytes, with no proper content behind them.
    auto archiveBytes = fnd::Value(fnd::Data::create("bplist00\x01\x02", 10));

    enum Kind { Serial, Parallel, Effect, Layer };
    struct Case {
        const char* label;
        Kind kind;
        // Given to a patch that is already configured, so entries missing here leave what the
        // patch had.
        fnd::Value state;
        // Each timer starts with a valid plug. False means that an unfitting "plug" entry must
        // remove it; true means that the state has no such entry, or one that is accepted.
        bool keepsPlug; // for the timers
        // Null means that no particular message is demanded, not that the log must stay empty.
        const char* logged; // a text in the log line, or null
    };
    // The cases fall into three groups: plugs of the wrong class, values of the wrong type, and
    // oversized but readable content. The effect timer is satisfied with any kind of plug, so the
    // parallel imprint that the serial timer refuses is accepted there, while a container is
    // refused by both.
    const Case cases[] = {
        { "serial: a parallel plug", Serial, dict({ { "plug", parallelImprint } }), false,
            "not a TCPlugSerial" },
        { "serial: no such class", Serial,
            dict({ { "plug", dict({ { "type", fnd::Value("NSObject") } }) } }), false,
            "not a TCPlugSerial" },
        { "serial: a container", Serial, dict({ { "plug", containerImprint } }), false,
            "not a TCPlugSerial" },
        { "serial: plug is text", Serial, dict({ { "plug", fnd::Value("TCPlugSerial") } }), false,
            "not a TCPlugSerial" },
        { "serial: wrong number types", Serial,
            dict({ { "layerContainerDuration", fnd::Value("ten") },
                { "currentSublayerStartTime", dict({}) },
                { "transitionNoContentsMotion", fnd::Value(fnd::Array::create({})) } }),
            true, "is not" },
        { "serial: a deep and huge imprint", Serial, dict({ { "plug", fnd::Value(hugeImprint) } }),
            true, nullptr },
        { "parallel: a serial plug", Parallel, dict({ { "plug", serialImprint } }), false,
            "not a TCPlugParallel" },
        { "parallel: wrong duration", Parallel,
            dict({ { "layerContainerDuration", fnd::Value(true) } }), true, nullptr },
        { "effect: any plug will do", Effect, dict({ { "plug", parallelImprint } }), true,
            nullptr },
        { "effect: a container", Effect, dict({ { "plug", containerImprint } }), false,
            "not a TCPlug" },
        { "effect: wrong durations", Effect,
            dict({ { "defaultMainDuration", fnd::Value(fnd::Array::create({})) } }), true,
            "is not a number" },
        { "layer: an archived colour", Layer, dict({ { "backgroundColor", archiveBytes } }), false,
            "\"backgroundColor\" is not a colour" },
        { "layer: colour of texts", Layer,
            dict({ { "backgroundColor",
                dict({ { "red", fnd::Value("1") }, { "green", fnd::Value(0) },
                    { "blue", fnd::Value(0) }, { "alpha", fnd::Value(1) } }) } }),
            false, "not a colour" },
        { "layer: ports of the wrong type", Layer,
            dict({ { "inputControlColor", fnd::Value("red") }, { "inputWidth", fnd::Value("wide") },
                { "performs3DTransform", fnd::Value("YES") } }),
            false, "does not fit" },
    };
    auto context = trpatchtest::contextOfSize(2, 1.5, 640, 480);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Created anew for each case, before the patch, so that messages from an earlier case are
        // not counted.
        trpatchtest::LogLines log;
        fnd::Ref<qc::Patch> patch;
        // The patch is held through its base class, which has no plug to ask for. The function
        // keeps the typed reference and answers for whichever timer was built.
        std::function<bool()> hasPlug;
        switch (c.kind) {
        case Serial: {
            auto t = TRQCSerialSublayerTimer::createWithIdentifier();
            auto plug = trpatchtest::serialPlug(1, 1, 1, 0);
            t->setPlug(plug.get());
            // A value to recognise later. No serial state in the table has a usable duration, so 7
            // must still be there at the end.
            t->setLayerContainerDuration(7);
            hasPlug = [t] { return bool(t->plug()); };
            patch = t;
            break;
        }
        case Parallel: {
            auto t = TRQCParallelSublayerTimer::createWithIdentifier();
            auto plug = trpatchtest::parallelPlug(0, 1);
            t->setPlug(plug.get());
            hasPlug = [t] { return bool(t->plug()); };
            patch = t;
            break;
        }
        case Effect: {
            auto t = TRQCEffectTimer::createWithIdentifier();
            auto plug = fnd::make<TCPlug>();
            t->setPlug(plug.get());
            hasPlug = [t] { return bool(t->plug()); };
            patch = t;
            break;
        }
        case Layer:
            patch = TRQCLayer::createWithIdentifier();
            // A layer macro has no plug, which is why its rows have false in that column.
            hasPlug = [] { return false; };
            break;
        }
        // The result is deliberately left unchecked here, because the table does not say whether a
        // state with refused parts counts as read. What remains in the patch is checked instead.
        patch->setState(c.state);
        EXPECT_EQ(hasPlug(), c.keepsPlug);
        if (c.logged) {
            // At least one message must contain the text; a state with several unfit entries may
            // log more.
            EXPECT_GE(log.count(c.logged), 1u);
        }
        // Still usable: it executes (a macro in a pass) and its outputs stay finite.
        if (c.kind == Layer) {
            // A macro has to run its content, so it gets a recorder and is played by a scheduler
            // under a root of its own. The timers are plain processors and are executed directly.
            auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
            patch->addSubpatch(RecorderPatch::make(), "recorder");
            root->addSubpatch(patch, "layer");
            qc::Scheduler scheduler(context, root);
            for (double t : { 0.0, 2.5, 30.0 }) {
                EXPECT_TRUE(scheduler.runPass(t));
            }
            // The patch is taken out of the temporary root before that root goes away, as the
            // checks below still use it.
            root->removeSubpatch(*patch);
        } else {
            // The start, a time shortly after it, and one far beyond the container length of 7
            // used by the serial timer, which makes it loop several times.
            for (double t : { 0.0, 2.5, 30.0 }) {
                EXPECT_TRUE(patch->execute(*context, t, {}));
            }
        }
        // Only number ports are tested, since infinity and NaN cannot occur in the flags. The
        // values are those left by the last execution, at t = 30.
        for (qc::Port* port : patch->outputPorts())
            if (port->valueType() == qc::ValueType::Number) {
                EXPECT_TRUE(std::isfinite(port->doubleValue())) << port->key();
            }
        if (c.kind == Serial) {
            // A refused duration must leave the earlier one in place and not reset it to 0.
            EXPECT_EQ(dynamic_cast<TRQCSerialSublayerTimer&>(*patch).layerContainerDuration(), 7);
        }
        if (c.kind == Layer) {
            auto& layer = dynamic_cast<TRQCLayer&>(*patch);
            // The macro had no background before, so a refused colour leaves it without one, not
            // with a black or partly read one.
            EXPECT_FALSE(layer.backgroundColor());
            // The text "YES" is not taken as true, so the setting stays off.
            EXPECT_FALSE(layer.performs3DTransform());
            EXPECT_EQ(layer.size(),
                (TRFloatSize { 2, 1.5f })); // its width was refused, then set from the bounds
        }
        // A state that the patch wrote back is one it reads again.
        EXPECT_TRUE(patch->setState(fnd::Value(patch->state())));
    }
    // The checks above are all non-fatal, so the test reaches this line even after a failed case
    // and the montage is always taken down.
    montage->demolish();
}

// A composition file naming a plug of another class: the file loads, the
// timer keeps no plug.
TEST(TRQCTimingScenario, CompositionWithAPlugOfAnotherClass)
{
    registerForFiles();
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
    root->addSubpatch(timer, "timer");
    // This timer never enters the tree. It serves to produce a parallel plug in exactly the form
    // in which a timer stores one.
    auto wrong = TRQCParallelSublayerTimer::createWithIdentifier();
    auto plug = trpatchtest::parallelPlug(0, 2);
    wrong->setPlug(plug.get());
    // The serial timer's record gets the parallel plug's imprint.
    auto state = root->state();
    auto nodes = state->objectForKey("nodes").asArray();
    ASSERT_TRUE(nodes && nodes->count() == 1);
    // The state is a nest of dictionaries, so the path down to the entry is copied level by level
    // into mutable ones: first the record of the node, then the state inside it.
    auto record = fnd::dynamicRefCast<fnd::Dictionary>((*nodes)[0].asDictionary()->mutableCopy());
    auto childState = fnd::dynamicRefCast<fnd::Dictionary>(
        record->objectForKey("state").asDictionary()->mutableCopy());
    childState->setObject(wrong->state()->objectForKey("plug"), fnd::Value("plug"));
    // The copies are separate from the originals, so each has to be put back into the level above:
    // the plug into the child state, that into the record, and the record into the list of nodes.
    record->setObject(fnd::Value(childState), fnd::Value("state"));
    state->setObject(fnd::Value(fnd::Array::create({ fnd::Value(record) })), fnd::Value("nodes"));
    // The wrapper that makes the edited state a composition file: a format name, a version, and
    // the root patch as a class name with its state.
    auto file
        = fnd::Dictionary::create({ { fnd::Value("format"), fnd::Value("tavolo-composition") },
            { fnd::Value("formatVersion"), fnd::Value(1) },
            { fnd::Value("rootPatch"),
                fnd::Value(fnd::Dictionary::create({ { fnd::Value("class"), fnd::Value("QCPatch") },
                    { fnd::Value("state"), fnd::Value(state) } })) } });
    // HOME must be set, as its value goes straight into a string.
    std::string path = std::string(std::getenv("HOME")) + "/wrong-plug.qtz";
    ASSERT_TRUE(fnd::plist::writeFile(path, fnd::Value(file), fnd::plist::Format::XML, false));
    // Created just before the file is read, so that the count at the end covers loading and
    // nothing earlier.
    trpatchtest::LogLines log;
    auto composition = qc::Composition::fromFile(path);
    ASSERT_TRUE(composition);
    // Reading the file and building the patches are two steps, and each must succeed in spite of
    // the unfit plug.
    auto loaded = composition->createPatch();
    ASSERT_TRUE(loaded);
    auto* loadedTimer = dynamic_cast<TRQCSerialSublayerTimer*>(loaded->nodeForKey("timer"));
    // The refusal must cost the timer its plug only; the node itself is still there, under its key
    // and with its class.
    ASSERT_NE(loadedTimer, nullptr);
    EXPECT_FALSE(loadedTimer->plug());
    EXPECT_GE(log.count("not a TCPlugSerial"), 1u);
}

} // namespace
