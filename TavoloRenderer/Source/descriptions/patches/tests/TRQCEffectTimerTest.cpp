// The effect timer (looped main phase, phase time on the authored time
// line) and the effect slide timer (per-slide windows).

#include "TRPatchTestSupport.hpp"
#include "fnd/Array.hpp"
#include "qc/Structure.hpp"

#include <cmath>

namespace {

// Executes two timer patches directly, without a scheduler, and compares their output ports with
// times worked out by hand. For the effect timer, a plug supplies the durations and loops being
// played and the defaults supply the authored ones; expectEffect runs it once at a time t. The
// slide timer takes its time from a port instead, so SlideFixture writes the inputs, executes, and
// only then reads the outputs. Both sides meet on the authored time line: it is what the effect
// timer's phase time and the slide timer's phaseTime are measured on.
struct EffectCase {
    double t, time, phaseTime;
};

void expectEffect(TRQCEffectTimer& timer, const EffectCase& c)
{
    // A failed ASSERT_TRUE below returns from this helper only, so the caller's loop goes on with
    // its next case; the trace tells which time failed.
    SCOPED_TRACE(testing::Message() << "t = " << c.t);
    auto context = qc::Context::create();
    ASSERT_TRUE(timer.execute(*context, c.t, {}));
    EXPECT_DOUBLE_EQ(timer.outputTimePort()->doubleValue(), c.time);
    EXPECT_DOUBLE_EQ(timer.outputPhaseTimePort()->doubleValue(), c.phaseTime);
}

// The arguments are the played durations. The defaults 1, 4 and 1 fix the authored line, so phase
// time runs 0 to 1 in the phase-in, 1 to 5 in the main phase and from 5 on in the phase-out,
// whatever is passed.
fnd::Ref<TRQCEffectTimer> effectTimer(double pin, double main, double pout, double loops)
{
    auto timer = TRQCEffectTimer::createWithIdentifier();
    auto plug = fnd::make<TCPlug>();
    plug->setPhaseInDuration(pin);
    plug->setMainDuration(main);
    plug->setPhaseOutDuration(pout);
    plug->setNumberOfLoops(loops);
    timer->setPlug(plug.get());
    timer->setDefaultPhaseInDuration(1);
    timer->setDefaultMainDuration(4);
    timer->setDefaultPhaseOutDuration(1);
    return timer;
}

TEST(TRQCEffectTimer, PortsAndClassAnswers)
{
    auto timer = TRQCEffectTimer::createWithIdentifier();
    ASSERT_TRUE(timer);
    ASSERT_EQ(timer->outputPorts().size(), 2u);
    EXPECT_EQ(timer->outputPorts()[0], timer->outputTimePort());
    EXPECT_EQ(timer->outputTimePort()->key(), "outputTime");
    EXPECT_EQ(timer->outputPhaseTimePort()->key(), "outputPhaseTime");
    EXPECT_TRUE(timer->inputPorts().empty());
    EXPECT_EQ(timer->executionMode(), qc::ExecutionMode::Processor);
    EXPECT_EQ(timer->timeMode(), qc::TimeMode::EveryPass);
    EXPECT_TRUE(timer->needsUpdate());
}

TEST(TRQCEffectTimer, LoopsTheMainPhaseAndStretchesThePhases)
{
    // Phases 2, 6 (3 loops of 2), 2 onto the authored 1, 4, 1.
    auto timer = effectTimer(2, 6, 2, 3);
    // At t = 7.5 the main phase has run 5.5, which leaves 1.5 in the third loop: time 2 + 1.5 =
    // 3.5, phase time 1 + 4 × 1.5 / 2 = 4. The phase-out goes on from the end of a single loop, so
    // t = 9 gives time 2 + 2 + 1 = 5 and phase time 5 + 1 / 2 = 5.5.
    const EffectCase cases[] = {
        { 1, 1, 0.5 }, // phase-in
        { 2, 2, 1 }, // t = pin belongs to the phase-in
        { 3, 3, 3 }, // first loop, half way
        { 5, 3, 3 }, // second loop, half way
        { 7.5, 3.5, 4 }, // third loop
        { 8, 4, 5 }, // t = pin + main belongs to the phase-out
        { 9, 5, 5.5 }, // phase-out, half way
        { 12, 8, 7 }, // after the phase-out: no bound
        { -1, -1, -0.5 }, // before 0: phase-in, negative
    };
    for (const auto& c : cases)
        expectEffect(*timer, c);
}

TEST(TRQCEffectTimer, ZeroLengthsGiveFiniteTimes)
{
    {
        SCOPED_TRACE("no plug");
        auto timer = TRQCEffectTimer::createWithIdentifier();
        timer->setDefaultPhaseInDuration(1);
        timer->setDefaultMainDuration(4);
        timer->setDefaultPhaseOutDuration(1);
        // Without a plug the played phases have no length, so the time passes through and the
        // phase time sticks to a boundary: 0 up to t = 0, then 5, the authored start of the
        // phase-out.
        for (const EffectCase& c :
            { EffectCase { -2, -2, 0 }, EffectCase { 0, 0, 0 }, EffectCase { 3, 3, 5 } })
            expectEffect(*timer, c);
    }
    {
        SCOPED_TRACE("zero phase-in and phase-out");
        // One loop is 6 / 2 = 3 long, so t = 4 lies 1 into the second loop. t = 7 is 1 past the
        // main phase: time 3 + 1 = 4, while the phase time holds at 5.
        auto timer = effectTimer(0, 6, 0, 2);
        for (const EffectCase& c : { EffectCase { 0, 0, 0 }, EffectCase { 4, 1, 1 + 4 * 1.0 / 3 },
                 EffectCase { 7, 4, 5 } })
            expectEffect(*timer, c);
    }
}

TEST(TRQCEffectTimer, PlugIsASnapshot)
{
    auto timer = TRQCEffectTimer::createWithIdentifier();
    auto plug = fnd::make<TCPlugSerial>(); // any kind of plug
    plug->setMainDuration(3);
    timer->setPlug(plug.get());
    EXPECT_FALSE(timer->needsUpdate());
    ASSERT_TRUE(timer->plug());
    EXPECT_TRUE(fnd::dynamicRefCast<TCPlugSerial>(timer->plug()));
    // The timer keeps a copy of the plug, so a later change has to be handed over with setPlug
    // again to take effect.
    plug->setMainDuration(9);
    EXPECT_EQ(timer->plug()->mainDuration(), 3);
}

// The slide timer with authored durations 2, 4, 2.
struct SlideFixture {
    fnd::Ref<TRQCEffectSlideTimer> timer = TRQCEffectSlideTimer::createWithIdentifier();
    // Puts the phase boundaries at 2 and 6 on the phaseTime input, with the phase-out ending at 8.
    SlideFixture()
    {
        timer->portForKey("defaultPhaseInDuration")->setDoubleValue(2);
        timer->portForKey("defaultMainDuration")->setDoubleValue(4);
        timer->portForKey("defaultPhaseOutDuration")->setDoubleValue(2);
    }
    void settings(const fnd::Value& list) { timer->portForKey("slideSettings")->setValue(list); }
    struct Out {
        uint32_t phase;
        double duration, time;
        bool enabled;
    };
    // The patch time given to execute stays 0, so the result has to come from the phaseTime port.
    // Settings remain from the last settings() call.
    Out at(double phaseTime, uint32_t index = 0)
    {
        timer->portForKey("phaseTime")->setDoubleValue(phaseTime);
        timer->portForKey("slideIndex")->setIndexValue(index);
        auto context = qc::Context::create();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return an Out.
        EXPECT_TRUE(timer->execute(*context, 0, {}));
        return { timer->portForKey("slidePhaseIndex")->indexValue(),
            timer->portForKey("slidePhaseDuration")->doubleValue(),
            timer->portForKey("slidePhaseTime")->doubleValue(),
            timer->portForKey("slideEnabled")->booleanValue() };
    }
};

// Builds the settings of a single slide, index 0. A key left out is read by the timer as 0.
fnd::Value windows(std::initializer_list<std::pair<const char*, double>> entries)
{
    auto member = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : entries)
        member->setObject(fnd::Value(value), fnd::Value(key));
    return fnd::Value(fnd::Array::create({ fnd::Value(member) }));
}

TEST(TRQCEffectSlideTimer, PortsInOrder)
{
    auto timer = TRQCEffectSlideTimer::createWithIdentifier();
    const char* inputs[] = { "phaseTime", "slideIndex", "slideSettings", "defaultPhaseInDuration",
        "defaultMainDuration", "defaultPhaseOutDuration" };
    const char* outputs[]
        = { "slidePhaseIndex", "slidePhaseDuration", "slidePhaseTime", "slideEnabled" };
    ASSERT_EQ(timer->inputPorts().size(), std::size(inputs));
    for (size_t i = 0; i < std::size(inputs); ++i)
        EXPECT_EQ(timer->inputPorts()[i]->key(), inputs[i]);
    ASSERT_EQ(timer->outputPorts().size(), std::size(outputs));
    for (size_t i = 0; i < std::size(outputs); ++i)
        EXPECT_EQ(timer->outputPorts()[i]->key(), outputs[i]);
    EXPECT_EQ(timer->timeMode(), qc::TimeMode::EveryPass);
}

TEST(TRQCEffectSlideTimer, WindowsOfThePhases)
{
    SlideFixture f;
    struct Case {
        const char* label;
        fnd::Value settings;
        double phaseTime;
        uint32_t index;
        SlideFixture::Out want;
    };
    // Windows are fractions of their phase. 0.25 to 0.5 of the phase-in of length 2 runs from 0.5
    // to 1: duration 0.5, and phaseTime 0.25 gives 0.25 - 0.5 = -0.25. The phase-out starts at 6,
    // so an end of 0.5 falls at 7. Each window hides on one side only: the in window before its
    // start, the out window past its end.
    const Case cases[] = {
        { "no settings: phase-in", {}, 1, 0, { 0, 2, 1, true } },
        { "no settings: main", {}, 3, 0, { 1, 4, 1, true } },
        { "no settings: phase-out", {}, 7, 0, { 2, 2, 1, true } },
        { "in window, before", windows({ { "phaseInStart", 0.25 }, { "phaseInEnd", 0.5 } }), 0.25,
            0, { 0, 0.5, -0.25, false } },
        { "in window, inside", windows({ { "phaseInStart", 0.25 }, { "phaseInEnd", 0.5 } }), 0.75,
            0, { 0, 0.5, 0.25, true } },
        { "in window, after: stays", windows({ { "phaseInStart", 0.25 }, { "phaseInEnd", 0.5 } }),
            1.5, 0, { 0, 0.5, 1, true } },
        { "out window, inside", windows({ { "phaseOutStart", 0 }, { "phaseOutEnd", 0.5 } }), 6.75,
            0, { 2, 1, 0.75, true } },
        { "out window, at its end", windows({ { "phaseOutEnd", 0.5 } }), 7, 0, { 2, 1, 1, true } },
        { "out window, after: leaves", windows({ { "phaseOutEnd", 0.5 } }), 7.25, 0,
            { 2, 1, 1.25, false } },
        { "out window, before it: shown",
            windows({ { "phaseOutStart", 0.5 }, { "phaseOutEnd", 1 } }), 6.5, 0,
            { 2, 1, -0.5, true } },
        { "both fractions 0: the whole phase",
            windows({ { "phaseInStart", 0 }, { "phaseInEnd", 0 } }), 1, 0, { 0, 2, 1, true } },
        { "main phase ignores the window",
            windows({ { "phaseInStart", 0.5 }, { "phaseOutEnd", 0.1 } }), 3, 0, { 1, 4, 1, true } },
        { "index past the settings", windows({ { "phaseInStart", 0.5 } }), 0.1, 3,
            { 0, 2, 0.1, true } },
        { "non-numbers read as 0",
            fnd::Value(fnd::Array::create({ fnd::Value(
                fnd::Dictionary::create({ { fnd::Value("phaseInStart"), fnd::Value("0.5") } })) })),
            0.1, 0, { 0, 2, 0.1, true } },
        { "a member that is no structure", fnd::Value(fnd::Array::create({ fnd::Value(3) })), 0.1,
            0, { 0, 2, 0.1, true } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The fixture is shared by all cases, so a case without settings writes an empty list;
        // otherwise the windows of the case before would still apply.
        f.settings(c.settings ? c.settings : fnd::Value(fnd::Array::create({})));
        SlideFixture::Out got = f.at(c.phaseTime, c.index);
        EXPECT_EQ(got.phase, c.want.phase);
        EXPECT_DOUBLE_EQ(got.duration, c.want.duration);
        EXPECT_DOUBLE_EQ(got.time, c.want.time);
        EXPECT_EQ(got.enabled, c.want.enabled);
    }
}

TEST(TRQCEffectSlideTimer, SettingsAsNestedStructures)
{
    // As a composition file restores them: members are structures themselves.
    SlideFixture f;
    auto list = qc::Structure::fromPropertyList(
        windows({ { "phaseInStart", 0.25 }, { "phaseInEnd", 0.5 } }));
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->memberAtIndex(0).is<qc::Structure>());
    f.timer->portForKey("slideSettings")->setStructureValue(list);
    // Same window and time as the "in window, before" case, so both forms of the settings must
    // give the same answer.
    SlideFixture::Out got = f.at(0.25);
    EXPECT_FALSE(got.enabled);
    EXPECT_DOUBLE_EQ(got.time, -0.25);
}

TEST(TRQCEffectSlideTimer, ZeroPhasesDivideNothing)
{
    SlideFixture f;
    f.timer->portForKey("defaultPhaseInDuration")->setDoubleValue(0);
    f.timer->portForKey("defaultPhaseOutDuration")->setDoubleValue(0);
    f.settings(windows({ { "phaseInStart", 0.5 }, { "phaseOutEnd", 0.5 } }));
    // 5 lies past 0 + 4, so this is the phase-out of length 0. Its half window is 0 long too, and
    // the time must still come out finite.
    SlideFixture::Out got = f.at(5);
    EXPECT_EQ(got.phase, 2u);
    EXPECT_TRUE(std::isfinite(got.time));
    EXPECT_EQ(got.duration, 0);
}

} // namespace
