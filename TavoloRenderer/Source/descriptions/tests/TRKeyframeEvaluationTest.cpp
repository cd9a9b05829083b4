// Keyframe times, the eased time warp, and the values of the model's
// animation paths and of description animations at normalized times.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TRLibraryFixture.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "ci/Vector.hpp"
#include "fnd/Array.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using fnd::Value;

// A plug of phases 1, 8 and 1 s (full duration 10 s) and one of its paths.
struct PlugFixture {
    fnd::Ref<TCPlug> plug = fnd::make<TCPlug>();
    fnd::Ref<TCAnimationPath> path;
    explicit PlugFixture(double phaseIn = 1, double main = 8, double phaseOut = 1)
    {
        plug->setPhaseInDuration(phaseIn);
        plug->setMainDuration(main);
        plug->setPhaseOutDuration(phaseOut);
        path = plug->animationPathForKey("x", true);
    }
};

fnd::Ref<fnd::Dictionary> keyTime(double offset, const char* kind)
{
    return fnd::Dictionary::create({ { Value("timeOffset"), Value(offset) }, { Value("timeOffsetKind"), Value(kind) } });
}

std::vector<double> vectorComponents(const fnd::Ref<ci::Vector>& vector)
{
    std::vector<double> out;
    if (vector)
        for (size_t i = 0; i < vector->count(); ++i)
            out.push_back(vector->valueAtIndex(i));
    return out;
}

double smoothStep(double u) { return 3 * u * u - 2 * u * u * u; }

} // namespace

TEST(KeyframeTimeForPlug, EntriesKindsAndPlugs)
{
    PlugFixture show; // I = 1, M = 8, O = 1, F = 10
    struct Case {
        const char* label;
        Value entry;
        const TCPlug* plug;
        double expected;
    } cases[] = {
        { "nil plug: raw number", Value(0.5), nullptr, 0.5 },
        { "nil plug: raw dictionary offset", keyTime(2, "absoluteFromMainStart"), nullptr, 2 },
        { "bare number", Value(0.5), show.plug.get(), 0.5 },
        { "numeric text", Value("0.25"), show.plug.get(), 0.25 },
        { "absoluteFromMainStart", keyTime(2, "absoluteFromMainStart"), show.plug.get(), 0.3 },
        { "relativeFromTimeInForPhaseInDuration", keyTime(0.5, "relativeFromTimeInForPhaseInDuration"), show.plug.get(), 0.05 },
        { "relativeFromMainStartForPhaseInDuration", keyTime(-0.5, "relativeFromMainStartForPhaseInDuration"), show.plug.get(), 0.05 },
        { "relativeFromMainStartForMainDuration", keyTime(0.5, "relativeFromMainStartForMainDuration"), show.plug.get(), 0.5 },
        { "relativeFromMainEndForMainDuration", keyTime(-0.5, "relativeFromMainEndForMainDuration"), show.plug.get(), 0.5 },
        { "relativeFromMainEndForPhaseOutDuration", keyTime(0.5, "relativeFromMainEndForPhaseOutDuration"), show.plug.get(), 0.95 },
        { "relativeFromTimeOutForPhaseOutDuration", keyTime(-1, "relativeFromTimeOutForPhaseOutDuration"), show.plug.get(), 0.9 },
        { "relativeFromTimeOutForFullDuration", keyTime(-0.25, "relativeFromTimeOutForFullDuration"), show.plug.get(), 0.75 },
        { "absoluteFromMainEnd", keyTime(-1, "absoluteFromMainEnd"), show.plug.get(), 0.8 },
        { "absoluteFromTimeOut", keyTime(-2, "absoluteFromTimeOut"), show.plug.get(), 0.8 },
        { "kind absent", fnd::Dictionary::create({ { Value("timeOffset"), Value(0.4) } }), show.plug.get(), 0.4 },
        { "unknown kind: plain seconds", keyTime(4, "sometimeLater"), show.plug.get(), 0.4 },
        { "not a number", Value("soon"), show.plug.get(), 0 },
        { "not a finite number", Value(std::numeric_limits<double>::infinity()), show.plug.get(), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(KeyframeTimeForPlug(c.entry, c.plug), c.expected, 1e-12);
    }

    PlugFixture empty(0, 0, 0);
    EXPECT_EQ(KeyframeTimeForPlug(Value(0.5), empty.plug.get()), 0);
    EXPECT_EQ(KeyframeTimeForPlug(keyTime(2, "absoluteFromMainStart"), empty.plug.get()), 0);
}

TEST(TRUtilities, TimeWarpControls)
{
    PlugFixture show;
    auto a = show.path->createKeyframeWithScalar(0, 0);
    auto b = show.path->createKeyframeWithScalar(1, 1);
    struct Case {
        const char* label;
        double post, pre;
        double (*expected)(double u);
    } cases[] = {
        { "controls 0: unwarped", 0, 0, [](double u) { return u; } },
        { "controls -1: eased in and out", -1, -1, smoothStep },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        a->setPostControl(c.post);
        b->setPreControl(c.pre);
        for (double u : { 0.1, 0.25, 0.5, 0.9 })
            EXPECT_NEAR(TRUtilities::transformTime(u, *show.path), c.expected(u), 1e-12) << u;
    }

    // 1 or more (and a NaN) behave as 0.99: a steep start, slope tan(0.4975π).
    a->setPostControl(0.99);
    b->setPreControl(0.99);
    const double reference = TRUtilities::transformTime(0.3, *show.path);
    EXPECT_GT(reference, 1.0); // the cubic overshoots with such steep ends
    for (double control : { 1.0, 5.0, std::nan("") }) {
        a->setPostControl(control);
        b->setPreControl(control);
        EXPECT_DOUBLE_EQ(TRUtilities::transformTime(0.3, *show.path), reference) << control;
    }

    // Bounds: at or below 0 gives 0, at or above 1 gives 1, fewer than two keyframes 0.
    EXPECT_EQ(TRUtilities::transformTime(-0.5, *show.path), 0);
    EXPECT_EQ(TRUtilities::transformTime(1.5, *show.path), 1);
    PlugFixture single;
    single.path->createKeyframeWithScalar(3, 0.5);
    EXPECT_EQ(TRUtilities::transformTime(0.7, *single.path), 0);
}

TEST(TRUtilities, ScalarPathValuesAndOutLocations)
{
    PlugFixture show;
    float previous = -1, next = -1;

    // Empty: the default, in the result and both out-locations.
    EXPECT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.5, 7, &previous, &next), 7);
    EXPECT_EQ(previous, 7);
    EXPECT_EQ(next, 7);

    // One keyframe: its value at every time.
    auto only = show.path->createKeyframeWithScalar(3, 0.4);
    for (double t : { -1.0, 0.0, 0.2, 0.4, 0.9, 1.0, 2.0 }) {
        EXPECT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, t, 7, &previous, &next), 3) << t;
        EXPECT_EQ(previous, 3);
        EXPECT_EQ(next, 3);
    }
    show.path->removeKeyframe(*only);

    show.path->createKeyframeWithScalar(10, 0.2);
    show.path->createKeyframeWithScalar(20, 0.6);
    struct Case {
        double t;
        float value, previous, next;
    } cases[] = {
        { -0.5, 10, 10, 10 }, // t ≤ 0: first
        { 0.0, 10, 10, 10 },
        { 0.1, 10, 10, 20 }, // before a first keyframe later than 0: first value
        { 0.4, 15, 10, 20 },
        { 0.8, 20, 20, 20 }, // past the last keyframe, below 1: last
        { 1.0, 20, 20, 20 }, // t ≥ 1: last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, c.t, 7, &previous, &next), c.value);
        EXPECT_EQ(previous, c.previous);
        EXPECT_EQ(next, c.next);
    }
    // Out-locations are optional.
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.4, 7, nullptr, nullptr), 15);
}

TEST(TRUtilities, PointAndVectorPathsExtrapolateBeforeTheFirstKeyframe)
{
    PlugFixture points;
    fnd::Point previous, next;
    EXPECT_EQ(TRUtilities::valueForPointAnimationPath(*points.path, 0.5, { 1, 2 }, &previous, &next), (fnd::Point { 1, 2 }));
    EXPECT_EQ(previous, (fnd::Point { 1, 2 }));
    points.path->createKeyframeWithPoint({ 10, 0 }, 0.2);
    points.path->createKeyframeWithPoint({ 20, 40 }, 0.6);
    EXPECT_EQ(TRUtilities::valueForPointAnimationPath(*points.path, 0.4, {}, &previous, &next), (fnd::Point { 15, 20 }));
    EXPECT_EQ(previous, (fnd::Point { 10, 0 }));
    EXPECT_EQ(next, (fnd::Point { 20, 40 }));
    // 0.1 lies a quarter segment before the first keyframe.
    fnd::Point early = TRUtilities::valueForPointAnimationPath(*points.path, 0.1, {}, nullptr, nullptr);
    EXPECT_NEAR(early.x, 7.5, 1e-5);
    EXPECT_NEAR(early.y, -10, 1e-5);

    PlugFixture vectors;
    EXPECT_FALSE(TRUtilities::valueForVectorAnimationPath(*vectors.path, 0.5));
    vectors.path->createKeyframeWithVector(TCVector { 2, { 0, 10, 0, 0 } }, 0.2);
    vectors.path->createKeyframeWithVector(TCVector { 4, { 4, 20, 7, 9 } }, 0.6);
    // Two and four components interpolate two.
    EXPECT_EQ(vectorComponents(TRUtilities::valueForVectorAnimationPath(*vectors.path, 0.4)), (std::vector<double> { 2, 15 }));
    auto early3 = vectorComponents(TRUtilities::valueForVectorAnimationPath(*vectors.path, 0.1));
    ASSERT_EQ(early3.size(), 2u);
    EXPECT_NEAR(early3[0], -1, 1e-5);
    EXPECT_NEAR(early3[1], 7.5, 1e-5);
    // A clamped value is the keyframe's own vector, all its components.
    EXPECT_EQ(vectorComponents(TRUtilities::valueForVectorAnimationPath(*vectors.path, 1)), (std::vector<double> { 4, 20, 7, 9 }));
}

// Keyframes sharing one time, and a plug of no duration (every keyframe time
// divides by zero): values stay finite, the earlier keyframe's value holds.
TEST(TRUtilities, ZeroLengthSegmentsGiveTheEarlierValue)
{
    for (bool noDuration : { false, true }) {
        SCOPED_TRACE(noDuration ? "plug of no duration" : "two keyframes at 0.5");
        PlugFixture scalars = noDuration ? PlugFixture(0, 0, 0) : PlugFixture();
        scalars.path->createKeyframeWithScalar(1, 0.5);
        scalars.path->createKeyframeWithScalar(2, 0.5);
        PlugFixture points = noDuration ? PlugFixture(0, 0, 0) : PlugFixture();
        points.path->createKeyframeWithPoint({ 1, 1 }, 0.5);
        points.path->createKeyframeWithPoint({ 2, 2 }, 0.5);
        PlugFixture vectors = noDuration ? PlugFixture(0, 0, 0) : PlugFixture();
        vectors.path->createKeyframeWithVector(TCVector { 2, { 1, 1, 0, 0 } }, 0.5);
        vectors.path->createKeyframeWithVector(TCVector { 2, { 2, 2, 0, 0 } }, 0.5);
        for (double t : { 0.3, 0.5, 0.7 }) {
            SCOPED_TRACE(t);
            // Shared time: up to it the zero-length first segment gives its
            // earlier keyframe, after it the last keyframe holds. No duration:
            // every keyframe sits at 0, so every later time is past them.
            const float expected = !noDuration && t <= 0.5 ? 1 : 2;
            EXPECT_EQ(TRUtilities::valueForScalarAnimationPath(*scalars.path, t, 0, nullptr, nullptr), expected);
            EXPECT_EQ(TRUtilities::valueForScalarAnimationPath(*scalars.path, t, 0, nullptr), expected);
            EXPECT_EQ(TRUtilities::valueForPointAnimationPath(*points.path, t, {}, nullptr, nullptr),
                (fnd::Point { expected, expected }));
            EXPECT_EQ(vectorComponents(TRUtilities::valueForVectorAnimationPath(*vectors.path, t)),
                (std::vector<double> { expected, expected }));
        }
        const double warped = TRUtilities::transformTime(0.3, *scalars.path);
        EXPECT_TRUE(std::isfinite(warped));
    }
}

TEST(TRUtilities, FunctionKeyframesRunOverTheirDuration)
{
    PlugFixture show;
    // τa = 0.2, duration 0.4 of the full duration: τe = 0.6.
    auto function = show.path->createKeyframeWithFunction(fnd::String("time * 10"), 0.2, 0, 0.4);
    function->setFunctionTimeFactor(2);
    function->setFunctionTimeOffset(1);
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.4, -1, nullptr), 20); // time = 2
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.2, -1, nullptr), 10); // time = 1
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.1, -1, nullptr), 10); // before: u = 0
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.8, -1, nullptr), 30); // after: time = 3
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 1.0, -1, nullptr), 30);

    // A context entry named "time" wins; other entries set their variables.
    auto overriding = fnd::Dictionary::create({ { Value("time"), Value(7) } });
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.4, -1, overriding.get()), 70);
    PlugFixture param;
    param.path->createKeyframeWithFunction(fnd::String("time + param1"), 0, 0, 1);
    auto earlier = fnd::Dictionary::create({ { Value("param1"), Value(100) } });
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*param.path, 0.5, -1, earlier.get()), 100.5);

    // After the function ends it blends towards the next keyframe, with the
    // fraction measured from the function keyframe's own time: at 0.7 it is
    // (0.7 − 0.2) / (0.9 − 0.2) of the way from 30 to 100.
    show.path->createKeyframeWithScalar(100, 0.9);
    EXPECT_NEAR(TRUtilities::valueForScalarAnimationPath(*show.path, 0.7, -1, nullptr), 30 + 70 * (0.5 / 0.7), 1e-4);
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, 0.5, -1, nullptr), 25); // inside: time = 2.5

    // A function keyframe as the next one contributes its value at its start.
    PlugFixture towards;
    towards.path->createKeyframeWithScalar(0, 0);
    auto later = towards.path->createKeyframeWithFunction(fnd::String("time * 10"), 0.5, 0, 0.25);
    later->setFunctionTimeOffset(4);
    EXPECT_NEAR(TRUtilities::valueForScalarAnimationPath(*towards.path, 0.25, -1, nullptr), 20, 1e-5);

    // A keyframe without text gives the default.
    PlugFixture silent;
    silent.path->createKeyframeWithFunction(std::nullopt, 0, 0, 1);
    EXPECT_EQ(TRUtilities::valueForScalarAnimationPath(*silent.path, 0.5, -1, nullptr), -1);
}

TEST(TRUtilities, UnparsableFunctionIsParsedAndLoggedOnce)
{
    // Parsed texts are cached for the process, so each run uses a text of
    // its own (still unparsable) to see the parse and its log line again.
    static int run = 0;
    const std::string text = "time +* (" + std::to_string(++run);
    PlugFixture show;
    show.path->createKeyframeWithFunction(fnd::String(text.c_str()), 0, 0, 1);
    trtest::LogCapture log;
    for (int frame = 0; frame < 50; ++frame)
        EXPECT_EQ(TRUtilities::valueForScalarAnimationPath(*show.path, frame / 50.0, 4, nullptr), 4);
    EXPECT_EQ(log.lines().size(), 1u);

    // A formula whose value is not a number gives the default, not a NaN.
    PlugFixture nan;
    nan.path->createKeyframeWithFunction(fnd::String("sqrt(time - 5)"), 0, 0, 1);
    EXPECT_EQ(TRUtilities::valueForScalarAnimationPath(*nan.path, 0.5, 4, nullptr), 4);
}

// Renderers on several threads share one expression per text: each must
// see its own "time" and context, never another thread's.
TEST(TRUtilities, SharedExpressionsAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kFrames = 400;
    std::vector<PlugFixture> shows(kThreads);
    for (auto& show : shows)
        show.path->createKeyframeWithFunction(fnd::String("time * 1000 + scale"), 0, 0, 1);
    std::vector<int> wrong(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto context = fnd::Dictionary::create({ { Value("scale"), Value(i) } });
            start.arrive_and_wait();
            for (int frame = 0; frame < kFrames; ++frame) {
                double t = (frame % 100) / 100.0;
                float expected = static_cast<float>(t * 1000 + i);
                if (TRUtilities::valueForScalarAnimationPath(*shows[i].path, t, -1, context.get()) != expected)
                    ++wrong[i];
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(wrong[i], 0) << "thread " << i;
}

TEST(TRUtilities, DescriptionAnimations)
{
    PlugFixture show; // F = 10 s
    auto description = [](std::vector<Value> keyTimes, std::vector<Value> values) {
        return fnd::Dictionary::create({ { Value("keyTimes"), fnd::Array::create(std::move(keyTimes)) },
            { Value("values"), fnd::Array::create(std::move(values)) } });
    };
    float previous = 0, next = 0;

    auto scalar = description({ Value(0.2), keyTime(5, "absoluteFromMainStart"), Value(1) },
        { Value(10), Value("20"), Value(40) });
    struct Case {
        double t;
        float value, previous, next;
    } cases[] = {
        { 0, 10, 10, 10 },
        { 0.1, 7.5, 10, 20 }, // before the first key time: extrapolated
        { 0.4, 15, 10, 20 }, // the second key time is (5 + 1) / 10
        { 0.8, 30, 20, 40 },
        { 1, 40, 40, 40 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(TRUtilities::valueForScalarAnimationFromDescription(*scalar, show.plug.get(), c.t, -1, &previous, &next),
            c.value, 1e-5);
        EXPECT_EQ(previous, c.previous);
        EXPECT_EQ(next, c.next);
    }

    // "values" shorter than "keyTimes": the shorter count; none: the default.
    auto shortValues = description({ Value(0), Value(0.5), Value(1) }, { Value(10), Value(20) });
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationFromDescription(*shortValues, show.plug.get(), 0.25, -1, nullptr, nullptr), 15);
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationFromDescription(*shortValues, show.plug.get(), 0.75, -1, nullptr, nullptr), 20);
    EXPECT_FLOAT_EQ(TRUtilities::valueForScalarAnimationFromDescription(*shortValues, show.plug.get(), 1, -1, nullptr, nullptr), 20);
    auto noValues = description({ Value(0), Value(1) }, {});
    EXPECT_EQ(TRUtilities::valueForScalarAnimationFromDescription(*noValues, show.plug.get(), 0.5, -1, &previous, &next), -1);
    EXPECT_EQ(previous, -1);
    EXPECT_FALSE(TRUtilities::valueForVectorAnimationFromDescription(*noValues, show.plug.get(), 0.5));

    // Points and vectors; vector texts of more numbers give at most four.
    auto points = description({ Value(0.5), Value(1) }, { Value("{10, 0}"), Value("{20, 40}") });
    EXPECT_EQ(TRUtilities::valueForPointAnimationFromDescription(*points, show.plug.get(), 0.25, {}, nullptr, nullptr),
        (fnd::Point { 5, -20 }));
    EXPECT_EQ(TRUtilities::valueForPointAnimationFromDescription(*noValues, show.plug.get(), 0.25, { 3, 4 }, nullptr, nullptr),
        (fnd::Point { 3, 4 }));
    auto vectors = description({ Value(0), Value(1) }, { Value("[0 0 0 0 0 0]"), Value("[2 4 6 8 10 12]") });
    EXPECT_EQ(vectorComponents(TRUtilities::valueForVectorAnimationFromDescription(*vectors, show.plug.get(), 0.5)),
        (std::vector<double> { 1, 2, 3, 4 }));
    EXPECT_EQ(vectorComponents(TRUtilities::valueForVectorAnimationFromDescription(*vectors, show.plug.get(), 1)),
        (std::vector<double> { 2, 4, 6, 8 }));
    auto mixed = description({ Value(0), Value(1) }, { Value("[0 0 0]"), Value("[2 4]") });
    EXPECT_EQ(vectorComponents(TRUtilities::valueForVectorAnimationFromDescription(*mixed, show.plug.get(), 0.5)),
        (std::vector<double> { 1, 2 }));
}

// Library data is content anyone installs: wrong types and shapes give
// defaults or finite values, never a crash or a NaN.
TEST(TRUtilities, HostileDescriptionAnimations)
{
    PlugFixture show;
    std::vector<fnd::Ref<fnd::Dictionary>> hostile = {
        fnd::Dictionary::create(),
        fnd::Dictionary::create({ { Value("keyTimes"), Value(3) }, { Value("values"), Value("x") } }),
        fnd::Dictionary::create({ { Value("keyTimes"), fnd::Array::create({ Value("soon"), fnd::Dictionary::create() }) },
            { Value("values"), fnd::Array::create({ fnd::Dictionary::create(), Value("abc") }) } }),
        fnd::Dictionary::create({ { Value("keyTimes"), fnd::Array::create({ Value(0.5), Value(0.5) }) },
            { Value("values"), fnd::Array::create({ Value(1), Value(2) }) } }),
        fnd::Dictionary::create({ { Value("keyTimes"),
                                      fnd::Array::create({ keyTime(std::nan(""), "absoluteFromMainStart"), Value(1) }) },
            { Value("values"), fnd::Array::create({ Value("[1 2]"), Value("[not a vector]") }) } }),
    };
    for (size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(i);
        for (double t : { -1.0, 0.0, 0.25, 0.5, 0.75, 1.0, std::nan("") }) {
            float value = TRUtilities::valueForScalarAnimationFromDescription(*hostile[i], show.plug.get(), t, 9, nullptr, nullptr);
            fnd::Point point = TRUtilities::valueForPointAnimationFromDescription(*hostile[i], show.plug.get(), t, {}, nullptr, nullptr);
            TRUtilities::valueForVectorAnimationFromDescription(*hostile[i], show.plug.get(), t);
            EXPECT_TRUE(std::isfinite(value)) << t;
            EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y)) << t;
        }
    }
}
