// The serial and parallel sublayer timers: their per-frame outputs, the
// enclosing layer macro, plugs as snapshots.

#include "TRPatchTestSupport.hpp"
#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"
#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloRenderer/Source/descriptions/TRSimple3DTransition.hpp"
#include "qc/OutputForecast.hpp"

#include <cmath>
#include <functional>
#include <vector>

namespace {

using trpatchtest::parallelPlug;
using trpatchtest::serialPlug;

// The key must name an existing port, since the result of the lookup is dereferenced directly.
double out(const qc::Patch& p, const char* key) { return p.portForKey(key)->doubleValue(); }
bool on(const qc::Patch& p, const char* key) { return p.portForKey(key)->booleanValue(); }

// The serial timer's outputs of one frame.
struct SerialFrame {
    // The expected frames below are written as bare lists, so the order of the fields is part of
    // every table: current, transition, next, then progress, current time, next time.
    bool current, transition, next;
    double progress, currentTime, nextTime;
};

// Runs the timer directly, without a scheduler, at show time t and then reads its ports. The timer
// stays with the caller, so several calls in a row also show whether one frame leaves values
// behind in the next.
SerialFrame serialFrame(TRQCSerialSublayerTimer& timer, double t)
{
    auto context = qc::Context::create();
    EXPECT_TRUE(timer.execute(*context, t, {}));
    return { on(timer, "outputCurrentSublayerEnabled"), on(timer, "outputTransitionEnabled"),
        on(timer, "outputNextSublayerEnabled"), out(timer, "outputTransitionTime"),
        out(timer, "outputCurrentSublayerTime"), out(timer, "outputNextSublayerTime") };
}

void expectFrame(const SerialFrame& got, const SerialFrame& want)
{
    EXPECT_EQ(got.current, want.current);
    EXPECT_EQ(got.transition, want.transition);
    EXPECT_EQ(got.next, want.next);
    // The times come from subtractions and divisions, so they are compared with the few units of
    // rounding that EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(got.progress, want.progress);
    EXPECT_DOUBLE_EQ(got.currentTime, want.currentTime);
    EXPECT_DOUBLE_EQ(got.nextTime, want.nextTime);
}

// Builds a timer for a container of length L whose current sublayer starts at `start`, lasts
// `full` and spends its last `trans` seconds in the transition. A null transitionID leaves the id
// unset.
fnd::Ref<TRQCSerialSublayerTimer> serialTimer(double L, double start, double full, double trans,
    const char* transitionID = "CIDissolveTransition")
{
    auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
    // Both phases are 0, so the main duration alone makes up the full duration. The plug may go
    // out of scope on return because the timer keeps its own snapshot, as PlugIsASnapshot checks.
    auto plug = serialPlug(0, full, 0, trans);
    timer->setPlug(plug.get());
    timer->setLayerContainerDuration(L);
    timer->setCurrentSublayerStartTime(start);
    if (transitionID)
        timer->setTransitionID(fnd::String(transitionID));
    return timer;
}

TEST(TRQCSerialSublayerTimer, PortsAndClassAnswers)
{
    auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->className(), "TRQCSerialSublayerTimer");
    const char* expected[] = { "outputWidth", "outputHeight", "outputCurrentSublayerEnabled",
        "outputCurrentSublayerTime", "outputTransitionEnabled", "outputTransitionTime",
        "outputCurrentSublayerPositionX", "outputCurrentSublayerPositionY",
        "outputCurrentSublayerPositionZ", "outputCurrentSublayerRotationX",
        "outputCurrentSublayerRotationY", "outputCurrentSublayerRotationZ",
        "outputCurrentSublayerControlColor", "outputNextSublayerEnabled", "outputNextSublayerTime",
        "outputNextSublayerPositionX", "outputNextSublayerPositionY", "outputNextSublayerPositionZ",
        "outputNextSublayerRotationX", "outputNextSublayerRotationY", "outputNextSublayerRotationZ",
        "outputNextSublayerControlColor" };
    auto outputs = timer->outputPorts();
    // The sizes are compared first, fatally, because the loop below indexes `expected` by the
    // position of the output. The order of the ports is checked along with their keys.
    ASSERT_EQ(outputs.size(), std::size(expected));
    for (size_t i = 0; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i]->key(), expected[i]);
    ASSERT_EQ(timer->inputPorts().size(), 1u);
    EXPECT_EQ(timer->inputPorts()[0]->key(), "inputControlColor");
    EXPECT_TRUE(timer->isSafe());
    EXPECT_EQ(timer->executionMode(), qc::ExecutionMode::Processor);
    EXPECT_FALSE(timer->allowsSubpatches());
    EXPECT_EQ(timer->timeMode(), qc::TimeMode::EveryPass);
    // A new timer has had no plug yet and so asks for one; setPlug clears the flag, even when it
    // is given null.
    EXPECT_TRUE(timer->needsUpdate());
    EXPECT_TRUE(timer->currentSublayerIsOpaque());
    EXPECT_TRUE(timer->nextSublayerIsOpaque());
}

TEST(TRQCSerialSublayerTimer, WorkedExampleWrapsTheClosingTransition)
{
    // L = 10, the last sublayer starts at 8 with full 3 and transition 1; t = 10.5.
    auto timer = serialTimer(10, 8, 3, 1);
    // The sublayer runs from 8 to 11, so its transition covers 10 to 11 and crosses the end of the
    // loop. Local time is 10.5 - 10 = 0.5, less than the transition's 1 s, and is therefore
    // counted as 10.5: current time 10.5 - 8 = 2.5, progress and next time 10.5 - 10 = 0.5.
    expectFrame(serialFrame(*timer, 10.5), { true, true, true, 0.5, 2.5, 0.5 });
    timer->setTransitionNoContentsMotion(true);
    // Without contents motion both sublayers stand still while the progress runs on: the current
    // one at 3 - 1 = 2, where the transition begins, the next one at 1, the time it has reached
    // when the transition ends.
    expectFrame(serialFrame(*timer, 10.5), { true, true, true, 0.5, 2.0, 1.0 });
    // The first pass never wraps around, even with lt < trans.
    timer->setTransitionNoContentsMotion(false);
    // Local time is 0.5 here as well, but no loop has been completed, so there is no closing
    // transition to continue and the sublayer has not started.
    expectFrame(serialFrame(*timer, 0.5), { false, false, false, 0, 0, 0 });
}

TEST(TRQCSerialSublayerTimer, FramesAcrossASublayer)
{
    // A sublayer from 2 s to 6 s (full 4) whose last second is the transition,
    // of a kind other than the built-in 3D one; L = 20.
    struct Case {
        // `t` is the show time passed to the timer, and `want` holds its outputs in the field
        // order of SerialFrame.
        const char* label;
        double t;
        SerialFrame want;
    };
    // The transition runs from 2 + 4 - 1 = 5 to 6. The starts are inclusive and the ends
    // exclusive: at 6.0 the current sublayer is already off. From then on its time stays at 4 and
    // the progress at 1, while the next sublayer runs on, with 8 - 5 = 3 at t = 8. For the second
    // pass, 23.5 - 20 = 3.5 and 3.5 - 2 = 1.5.
    const Case cases[] = {
        { "before it starts", 1.0, { false, false, false, 0, 0, 0 } },
        { "at its start", 2.0, { true, false, false, 0, 0, 0 } },
        { "main part", 3.5, { true, false, false, 0, 1.5, 0 } },
        { "transition starts", 5.0, { true, true, true, 0, 3, 0 } },
        { "transition half way", 5.5, { true, true, true, 0.5, 3.5, 0.5 } },
        { "transition ends", 6.0, { false, false, true, 1, 4, 1 } },
        { "after it", 8.0, { false, false, true, 1, 4, 3 } },
        { "second pass, local 3.5", 23.5, { true, false, false, 0, 1.5, 0 } },
    };
    // One timer goes through the cases in order, so the last one also shows that the earlier pass
    // leaves nothing behind: the next sublayer is off again and its time is back from 3 to 0.
    auto timer = serialTimer(20, 2, 4, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectFrame(serialFrame(*timer, c.t), c.want);
    }
    // Rest geometry for a transition that is not built-in 3D.
    serialFrame(*timer, 5.5);
    // A sample of position and rotation ports of both sublayers. A transition that is not the
    // built-in 3D kind leaves them at 0 even half way through.
    for (const char* key : { "outputCurrentSublayerPositionX", "outputCurrentSublayerRotationY",
             "outputNextSublayerPositionZ", "outputNextSublayerRotationZ" })
        EXPECT_EQ(out(*timer, key), 0) << key;
}

TEST(TRQCSerialSublayerTimer, EdgesOfTheLoopAndTransition)
{
    {
        SCOPED_TRACE("no transition: p stays 0, the next sublayer never on");
        auto timer = serialTimer(20, 2, 4, 0);
        for (double t : { 1.0, 4.0, 6.0, 9.0 }) {
            // The times cover before, during, exactly at the end (2 + 4 = 6) and after. With a
            // duration of 0 the progress has no meaningful quotient, so it is fixed at 0 and not
            // raised to 1 after the end.
            SerialFrame f = serialFrame(*timer, t);
            EXPECT_EQ(f.progress, 0);
            EXPECT_FALSE(f.transition);
            EXPECT_FALSE(f.next);
        }
    }
    {
        SCOPED_TRACE("L <= 0: local time 0");
        for (double L : { 0.0, -5.0 }) {
            // The sublayer starts at 0, so a local time of 0 lies at its very start: it is on at
            // time 0 however far the show time has moved.
            auto timer = serialTimer(L, 0, 4, 1);
            for (double t : { 0.0, 3.0, 123.0 })
                expectFrame(serialFrame(*timer, t), { true, false, false, 0, 0, 0 });
        }
    }
    {
        SCOPED_TRACE("no plug");
        auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
        timer->setLayerContainerDuration(10);
        timer->setCurrentSublayerStartTime(2);
        expectFrame(serialFrame(*timer, 1), { false, false, false, 0, 0, 0 });
        // A missing plug counts as durations of 0. The sublayer is over as soon as it starts at 2,
        // so the next time is 5 - 2 = 3, yet with no transition the next sublayer is not switched
        // on.
        expectFrame(serialFrame(*timer, 5), { false, false, false, 0, 0, 3 });
    }
    {
        SCOPED_TRACE("negative time: the remainder keeps the sign");
        auto timer = serialTimer(10, 0, 4, 1);
        // The remainder of -12 by 10 is -2, which lies before the start at 0, so everything is
        // off. Folding it to 8 would land after the sublayer's end and switch the next one on.
        expectFrame(serialFrame(*timer, -12), { false, false, false, 0, 0, 0 });
    }
}

TEST(TRQCSerialSublayerTimer, BuiltIn3DTransitionPlacesBothSublayers)
{
    // An id without a description counts as the built-in 3D kind.
    auto timer = serialTimer(20, 0, 4, 2, "com.example.unknown");
    timer->setSubtype(3); // push
    timer->setDirection(1);
    timer->setNextSublayerIsOpaque(false);
    timer->portForKey("inputControlColor")->setColorValue(0.5f, 0.5f, 0.5f, 1);
    auto context = trpatchtest::contextOfSize(4, 3, 400, 300);
    // The transition takes the last 2 of 4 seconds, so it begins at 2 and the progress is (3 - 2)
    // / 2 = 0.5.
    ASSERT_TRUE(timer->execute(*context, 3.0, {})); // p = 0.5
    EXPECT_EQ(out(*timer, "outputWidth"), 4);
    EXPECT_EQ(out(*timer, "outputHeight"), 3);
    for (bool source : { true, false }) {
        SCOPED_TRACE(source ? "current" : "next");
        bool visible;
        double px, py, pz, rx, ry, rz, cf, af;
        // The expected geometry comes from the transition function itself, called with the same
        // subtype 3, direction 1, progress 0.5 and size 4 by 3. The loop therefore checks that the
        // timer passes on the right arguments and puts each result on the right port, not the
        // geometry formulas.
        Simple3DTransitionValues(source, 0.5, 3, 1, 4, 3, source ? true : true, &visible, &px, &py,
            &pz, &rx, &ry, &rz, &cf, &af);
        std::string p = source ? "outputCurrentSublayer" : "outputNextSublayer";
        EXPECT_EQ(on(*timer, (p + "Enabled").c_str()), visible);
        EXPECT_DOUBLE_EQ(out(*timer, (p + "PositionX").c_str()), px);
        EXPECT_DOUBLE_EQ(out(*timer, (p + "PositionY").c_str()), py);
        EXPECT_DOUBLE_EQ(out(*timer, (p + "RotationZ").c_str()), rz);
        qc::Color c = timer->portForKey(p + "ControlColor")->colorValue();
        // The colour factor multiplies the input colour, whose red is 0.5. The input's alpha is 1,
        // so the alpha port shows just the alpha factor, limited to 0 to 1.
        EXPECT_FLOAT_EQ(c.red, float(0.5 * cf));
        EXPECT_FLOAT_EQ(c.alpha, float(std::clamp(af, 0.0, 1.0)));
    }
    // Without this check the comparisons above would also pass if the reference function and the
    // ports were both at rest.
    EXPECT_NE(out(*timer, "outputCurrentSublayerPositionX"), 0); // the push moves
}

TEST(TRQCSerialSublayerTimer, PlugIsASnapshot)
{
    auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
    auto plug = serialPlug(0, 4, 0, 1);
    timer->setPlug(plug.get());
    EXPECT_FALSE(timer->needsUpdate());
    // The timer must hold another object than the one it was given; otherwise the edit on the next
    // line would change its timing in the middle of a show.
    EXPECT_NE(timer->plug().get(), plug.get());
    plug->setMainDuration(100); // a later edit does not reach the timer
    EXPECT_EQ(timer->plug()->fullDuration(), 4);
    // The flag is raised first, so that the last line of this test can show that a null plug
    // clears it as well.
    timer->setNeedsUpdate(true);
    timer->setPlug(nullptr);
    EXPECT_FALSE(timer->plug());
    EXPECT_FALSE(timer->needsUpdate());
}

// The forecast at a time is what the next execution at that time sets:
// each output kept exactly where the execution leaves it, with the number
// it writes. An update still pending forbids no forecast: the execution
// uses the snapshot the timer holds (the engine's layer pass hands it the
// plug before each render, so the update reaches the render after it).
TEST(TRQCSerialSublayerTimer, ForecastsWhatItsNextExecutionSets)
{
    auto context = qc::Context::create();
    struct Case {
        const char* label;
        // The timer is executed at `from`, asked for a forecast at `to` and then executed at `to`,
        // where the forecast is judged.
        double from, to;
        // Edits made between the first execution and the forecast. An empty function means no
        // edit, so it has to be tested before it is called.
        std::function<void(TCPlugSerial&, TRQCSerialSublayerTimer&)> change;
        bool transitionKept; // "outputTransitionEnabled" at `to`
    } cases[] = {
        { "alone on screen", 1.0, 1.5, nullptr, true },
        { "into the transition", 2.5, 3.2, nullptr, false },
        // The snapshot starts the transition at 3 s, whatever the plug says now.
        { "an update pending for a lengthened plug", 2.5, 3.2,
            [](TCPlugSerial& p, TRQCSerialSublayerTimer& t) {
                // With a main part of 6 the transition would start at 6 - 1 = 5 and 3.2 would lie
                // before it. The snapshot still has 4 in full and starts it at 4 - 1 = 3, so at
                // 3.2 the transition port switches on and is not kept.
                p.setMainDuration(6);
                t.setNeedsUpdate(true);
            },
            false },
        { "an update pending while alone on screen", 1.0, 1.5,
            [](TCPlugSerial&, TRQCSerialSublayerTimer& t) { t.setNeedsUpdate(true); }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto plug = serialPlug(0, 4, 0, 1);
        auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
        timer->setPlug(plug.get());
        timer->setLayerContainerDuration(10);
        timer->setTransitionID(fnd::String("CIDissolveTransition"));
        ASSERT_TRUE(timer->execute(*context, c.from, {}));
        if (c.change)
            c.change(*plug, *timer);
        qc::OutputForecast forecast;
        ASSERT_TRUE(timer->forecastOutputs(*context, c.to, forecast));
        struct Value {
            double number;
            bool boolean;
            qc::Color color;
        };
        // Each output's value is stored in all three forms, whatever its type, so that one vector
        // in port order is enough; the switch below reads the form that matches the port.
        std::vector<Value> before;
        for (const qc::Port* port : timer->outputPorts())
            before.push_back({ port->doubleValue(), port->booleanValue(), port->colorValue() });
        // The outputs have to be stored before this call, because it overwrites the values that
        // "kept" is measured against.
        ASSERT_TRUE(timer->execute(*context, c.to, {}));
        const auto outputs = timer->outputPorts();
        for (size_t i = 0; i < outputs.size(); ++i) {
            const qc::Port& port = *outputs[i];
            SCOPED_TRACE(port.key());
            bool same = false;
            switch (port.valueType()) {
            case qc::ValueType::Boolean:
                same = port.booleanValue() == before[i].boolean;
                break;
            case qc::ValueType::Color:
                same = port.colorValue() == before[i].color;
                break;
            default:
                same = port.doubleValue() == before[i].number;
                // The forecast number must be right for changed outputs as well as for kept ones.
                EXPECT_EQ(forecast.number(port), port.doubleValue());
            }
            // Checked in both directions: calling a changed output kept fails, and so does calling
            // an unchanged output changed.
            EXPECT_EQ(forecast.keeps(port), same);
        }
        // A fixed expectation beside the computed one, so that the case is known to have crossed
        // the transition's start or stayed clear of it as its label says.
        EXPECT_EQ(forecast.keeps(*timer->portForKey("outputTransitionEnabled")), c.transitionKept);
    }
}

// Where the timers look for their layer macro.
TEST(TRQCSublayerTimers, FindTheEnclosingLayerMacro)
{
    struct Case {
        const char* label;
        // Selects the patch placed between the layer macro and the timers.
        int between; // 0 nothing, 1 a "...QCRenderInImage", 2 a "...RenderInImage" only
        bool usesLayer;
    };
    // A QCRenderInImage in between ends the search, and the timers fall back to the context's
    // bounds. The other RenderInImage is looked through, so the layer further out is still found.
    const Case cases[] = { { "directly inside", 0, true }, { "under QCRenderInImage", 1, false },
        { "under another RenderInImage", 2, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        trpatchtest::FakeLayer layer;
        auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
        auto macro = TRQCLayer::createWithTRLayer(&layer);
        macro->setTimebase(qc::Timebase::Parent);
        root->addSubpatch(macro, "layer");
        // A plain pointer to the patch that will contain the timers. It stays valid because
        // `macro` and `between` hold their references until the end of the loop body.
        qc::Patch* holder = macro.get();
        fnd::Ref<qc::Patch> between;
        if (c.between) {
            between = c.between == 1 ? trpatchtest::FakeRenderInImage::make()
                                     : trpatchtest::FakeOtherRenderInImage::make();
            macro->addSubpatch(between, "between");
            holder = between.get();
        }
        auto serial = TRQCSerialSublayerTimer::createWithIdentifier();
        auto parallel = TRQCParallelSublayerTimer::createWithIdentifier();
        // The parallel timer needs a plug with a size, since without one its height would be 0 in
        // every case and would tell nothing about the source.
        auto plug = parallelPlug(0, 1);
        plug->setSize({ 2, 2 });
        parallel->setPlug(plug.get());
        holder->addSubpatch(serial, "serial");
        holder->addSubpatch(parallel, "parallel");
        holder->addSubpatch(trpatchtest::RecorderPatch::make(), "recorder");
        holder->createProxyPort(serial->portForKey("outputWidth"), "w");
        holder->createProxyPort(parallel->portForKey("outputHeight"), "h");
        auto context = trpatchtest::contextOfSize(2, 1.5, 640, 480);
        qc::Scheduler scheduler(context, root);
        ASSERT_TRUE(scheduler.runPass(0));
        macro->portForKey("inputWidth")
            ->setDoubleValue(1); // the layer's size now differs from the bounds
        // By this pass the macro is 1 wide while the context is still 2 wide, so the widths alone
        // show which of the two each timer has read.
        ASSERT_TRUE(scheduler.runPass(1));
        // The layer's size is (1, 1.5); the bounds are (2, 1.5).
        EXPECT_EQ(out(*serial, "outputWidth"), c.usesLayer ? 1.0 : 2.0);
        // The plug's height of 2 is scaled by height over width of the surrounding area: 2 × 1.5 /
        // 1 = 3 for the layer, 2 × 1.5 / 2 = 1.5 for the bounds.
        EXPECT_FLOAT_EQ(float(out(*parallel, "outputHeight")), c.usesLayer ? 3.0f : 1.5f);
    }
}

TEST(TRQCParallelSublayerTimer, PortsAndClassAnswers)
{
    auto timer = TRQCParallelSublayerTimer::createWithIdentifier();
    ASSERT_TRUE(timer);
    const char* expected[] = { "outputEnabled", "outputTime", "outputWidth", "outputHeight",
        "outputPositionX", "outputPositionY", "outputPositionZ", "outputRotationX",
        "outputRotationY", "outputRotationZ", "outputControlColor" };
    // As for the serial timer, the count is checked before the keys are compared by position.
    auto outputs = timer->outputPorts();
    ASSERT_EQ(outputs.size(), std::size(expected));
    for (size_t i = 0; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i]->key(), expected[i]);
    EXPECT_EQ(timer->inputPorts().size(), 1u);
    EXPECT_EQ(timer->executionMode(), qc::ExecutionMode::Processor);
    EXPECT_EQ(timer->timeMode(), qc::TimeMode::EveryPass);
    EXPECT_TRUE(timer->needsUpdate());
}

struct ParallelFixture {
    fnd::Ref<TRQCParallelSublayerTimer> timer = TRQCParallelSublayerTimer::createWithIdentifier();
    // A 4 to 3 area by default, so vertical measures of a plug are scaled by 300 / 400 = 0.75 in
    // the tests that use this fixture.
    fnd::Ref<qc::Context> context = trpatchtest::contextOfSize(400, 300, 400, 300);
    // Hands the plug over anew each time, because the timer works on a snapshot and would not
    // notice later edits. The container length of 100 keeps times below it in the first pass. The
    // ASSERT in here ends just this method, not the calling test.
    void run(const fnd::Ref<TCPlugParallel>& plug, double t, double L = 100)
    {
        timer->setPlug(plug.get());
        timer->setLayerContainerDuration(L);
        ASSERT_TRUE(timer->execute(*context, t, {}));
    }
};

TEST(TRQCParallelSublayerTimer, WindowAndTime)
{
    ParallelFixture f;
    // Starts at 3 and lasts 5, so the window runs from 3 up to, but not including, 8.
    auto plug = parallelPlug(3, 5);
    f.run(plug, 3);
    EXPECT_TRUE(on(*f.timer, "outputEnabled"));
    EXPECT_EQ(out(*f.timer, "outputTime"), 0);
    // The end is exclusive: the sublayer is off at 8, with its time at the full 8 - 3 = 5.
    f.run(plug, 8);
    EXPECT_FALSE(on(*f.timer, "outputEnabled"));
    EXPECT_EQ(out(*f.timer, "outputTime"), 5);
    // Before the window the time is held at 0 and does not become 1 - 3 = -2.
    f.run(plug, 1);
    EXPECT_FALSE(on(*f.timer, "outputEnabled"));
    EXPECT_EQ(out(*f.timer, "outputTime"), 0);
    // 104 - 100 = 4 lies inside the window again, and 4 - 3 = 1.
    f.run(plug, 104, 100); // second pass: local 4
    EXPECT_TRUE(on(*f.timer, "outputEnabled"));
    EXPECT_EQ(out(*f.timer, "outputTime"), 1);
    for (double L : { 0.0, -1.0 }) {
        f.run(plug, 50, L); // local time 0, before the window
        EXPECT_FALSE(on(*f.timer, "outputEnabled"));
        EXPECT_EQ(out(*f.timer, "outputTime"), 0);
    }
}

TEST(TRQCParallelSublayerTimer, GeometryFromThePlug)
{
    ParallelFixture f; // a 400 × 300 layer
    auto plug = parallelPlug(0, 10);
    // The two equal numbers give different outputs: the width stays 2, while the height becomes 2
    // × 0.75 = 1.5. The vertical position 1 becomes 0.75 in the same way; the horizontal and the
    // depth position are not scaled.
    plug->setSize({ 2, 2 });
    plug->setPosition({ 0, 1 });
    plug->setZPosition(0.25f);
    // The plug's angles are in radians and the outputs in degrees, so π/2 has to arrive as 90 and
    // -π as -180, without being wrapped to 180.
    plug->setRotationAngle(float(M_PI / 2));
    plug->setXRotationAngle(float(-M_PI));
    plug->setOpacity(0.5f);
    f.timer->portForKey("inputControlColor")->setColorValue(1, 0.5f, 0.25f, 0.8f);
    f.run(plug, 2);
    EXPECT_EQ(out(*f.timer, "outputWidth"), 2);
    EXPECT_FLOAT_EQ(float(out(*f.timer, "outputHeight")), 1.5f);
    EXPECT_EQ(out(*f.timer, "outputPositionX"), 0);
    EXPECT_FLOAT_EQ(float(out(*f.timer, "outputPositionY")), 0.75f);
    EXPECT_FLOAT_EQ(float(out(*f.timer, "outputPositionZ")), 0.25f);
    EXPECT_FLOAT_EQ(float(out(*f.timer, "outputRotationZ")), 90.0f);
    EXPECT_FLOAT_EQ(float(out(*f.timer, "outputRotationX")), -180.0f);
    EXPECT_EQ(out(*f.timer, "outputRotationY"), 0);
    // The opacity acts on alpha alone: 0.8 × 0.5 = 0.4, while red, green and blue pass through
    // unchanged.
    qc::Color c = f.timer->portForKey("outputControlColor")->colorValue();
    EXPECT_FLOAT_EQ(c.red, 1);
    EXPECT_FLOAT_EQ(c.green, 0.5f);
    EXPECT_FLOAT_EQ(c.blue, 0.25f);
    EXPECT_FLOAT_EQ(c.alpha, 0.4f);
}

TEST(TRQCParallelSublayerTimer, NoPlugAndZeroDurationsGiveZeros)
{
    ParallelFixture f;
    f.timer->portForKey("inputControlColor")->setColorValue(1, 1, 1, 1);
    // Executed without `run`, so the timer has never been given a plug. The input colour is opaque
    // white, which makes the alpha of 0 below the timer's own doing.
    ASSERT_TRUE(f.timer->execute(*f.context, 3, {}));
    EXPECT_FALSE(on(*f.timer, "outputEnabled"));
    for (const char* key :
        { "outputTime", "outputWidth", "outputHeight", "outputPositionX", "outputPositionY",
            "outputPositionZ", "outputRotationX", "outputRotationY", "outputRotationZ" })
        EXPECT_EQ(out(*f.timer, key), 0) << key;
    EXPECT_EQ(f.timer->portForKey("outputControlColor")->colorValue().alpha, 0);

    // A plug of no duration with animated paths, in a layer of no width: finite.
    auto plug = parallelPlug(0, 0);
    plug->setSize({ 2, 2 });
    // Two keyframes with different values show which normalized time a duration of 0 leads to: the
    // expected alpha of 0.5 is the keyframe at 0.
    plug->animationPathForKey("opacity", true)->createKeyframeWithScalar(0.5f, 0);
    plug->animationPathForKey("opacity", true)->createKeyframeWithScalar(1.0f, 1);
    // With a width of 0 the ratio 300 / 0 that scales vertical measures is not usable; the height
    // is expected to come out as 0, not as infinity or NaN.
    f.context = trpatchtest::contextOfSize(0, 300, 0, 300);
    f.run(plug, 0);
    for (const char* key : { "outputHeight", "outputPositionY", "outputTime" })
        EXPECT_TRUE(std::isfinite(out(*f.timer, key))) << key;
    EXPECT_EQ(out(*f.timer, "outputHeight"), 0);
    EXPECT_FLOAT_EQ(f.timer->portForKey("outputControlColor")->colorValue().alpha, 0.5f);
}

TEST(TRQCParallelSublayerTimer, AnimationPathsAndParameters)
{
    // One fixture serves all the scopes. Each builds its own plug, and `run` replaces the previous
    // one, so no path from an earlier scope remains.
    ParallelFixture f;
    {
        SCOPED_TRACE("a position path wins over positionX");
        auto plug = parallelPlug(0, 10);
        plug->setPosition({ 5, 5 });
        auto position = plug->animationPathForKey("position", true);
        // Keyframe times are fractions of the plug's duration. At 5 of 10 seconds the point is
        // half way between the two, (1, 2), and its vertical part is then scaled to 2 × 0.75 =
        // 1.5.
        position->createKeyframeWithPoint({ 0, 0 }, 0);
        position->createKeyframeWithPoint({ 2, 4 }, 1);
        // A value far from the others, so that any influence of this path would show at once.
        plug->animationPathForKey("positionX", true)->createKeyframeWithScalar(-100, 0);
        f.run(plug, 5); // normalized time 0.5
        EXPECT_FLOAT_EQ(float(out(*f.timer, "outputPositionX")), 1.0f);
        EXPECT_FLOAT_EQ(float(out(*f.timer, "outputPositionY")), 2.0f * 0.75f);
    }
    {
        SCOPED_TRACE("positionX and positionY without a position path");
        auto plug = parallelPlug(0, 10);
        plug->setPosition({ 5, 6 });
        // Each axis is decided for itself: x follows its path to -1, while y has no path and keeps
        // the plug's own 6, scaled to 4.5.
        plug->animationPathForKey("positionX", true)->createKeyframeWithScalar(-1, 0);
        f.run(plug, 5);
        EXPECT_FLOAT_EQ(float(out(*f.timer, "outputPositionX")), -1.0f);
        EXPECT_FLOAT_EQ(float(out(*f.timer, "outputPositionY")), 6.0f * 0.75f);
    }
    {
        SCOPED_TRACE("param2 uses param1, the opacity param2");
        auto plug = parallelPlug(0, 10);
        plug->animationPathForKey("param1", true)->createKeyframeWithScalar(0.25f, 0);
        // The chain needs a fixed order of evaluation: param1 is 0.25, so param2 is 0.25 × 2 + 0 =
        // 0.5, and the opacity path then reads that result. With an opaque input the alpha is 0.5.
        plug->animationPathForKey("param2", true)
            ->createKeyframeWithFunction(fnd::String("param1 * 2 + 0"), 0, 0, 1);
        plug->animationPathForKey("opacity", true)
            ->createKeyframeWithFunction(fnd::String("param2 + 0"), 0, 0, 1);
        f.timer->portForKey("inputControlColor")->setColorValue(1, 1, 1, 1);
        f.run(plug, 5);
        EXPECT_FLOAT_EQ(f.timer->portForKey("outputControlColor")->colorValue().alpha, 0.5f);
    }
    {
        SCOPED_TRACE("param1 and param3 without param2: only param1 reaches the paths");
        auto plug = parallelPlug(0, 10);
        plug->animationPathForKey("param1", true)->createKeyframeWithScalar(0.25f, 0);
        plug->animationPathForKey("param3", true)->createKeyframeWithScalar(0.75f, 0);
        // The depth reads param1 and the rotation below reads param3, so one run shows both which
        // parameter arrives and which does not.
        plug->animationPathForKey("zPosition", true)
            ->createKeyframeWithFunction(fnd::String("param1 + 0"), 0, 0, 1);
        plug->animationPathForKey("rotationAngle", true)
            ->createKeyframeWithFunction(fnd::String("param3 + 0"), 0, 0, 1);
        f.run(plug, 5);
        EXPECT_FLOAT_EQ(float(out(*f.timer, "outputPositionZ")), 0.25f);
        // 0.75 radians, about 43 degrees, would mean that param3 had been passed on despite the
        // gap at param2. Which value the rotation takes instead is left open.
        EXPECT_NE(float(out(*f.timer, "outputRotationZ")), float(0.75f * float(180.0 / M_PI)));
    }
}

} // namespace
