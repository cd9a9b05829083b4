// The interpreter over a keyframe-like formula: 1,000,000 samples of "time",
// evaluated as one array (EvaluateMultiple), as a safe array, and one value at
// a time (SetVariableValue + Evaluate). Counters report ns per sample.

#include "common/expression/FunctionInterpreter.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kSamples = 1000000;
constexpr const char* kFormula = "sin(time*360)*param1 + 0.5*time^2 - (time > 0.5 ? time : 1 - time)";

// The interpreter is built on the first call and then shared by both array benchmarks. They call
// this before their loops, so parsing and filling the samples stay out of the timing. It is never
// deleted.
FunctionInterpreter& prepared()
{
    static FunctionInterpreter* interpreter = [] {
        auto* made = new FunctionInterpreter(kFormula);
        std::vector<double> times(kSamples);
        // Samples run from 0 to 0.999999. Sample 500,000 is exactly 0.5 and takes the "1 - time"
        // branch, since the formula's comparison is strict.
        for (int i = 0; i < kSamples; ++i)
            times[static_cast<size_t>(i)] = static_cast<double>(i) / kSamples;
        made->SetVariableValueMultiple("time", times.data(), kSamples);
        made->SetVariableValue("param1", 0.25);
        return made;
    }();
    return *interpreter;
}

/// CPU seconds per sample (printed with an SI prefix: "n" is nanoseconds).
void perSample(benchmark::State& state)
{
    // kIsRate divides by the elapsed time and kInvert flips the result: 10 iterations in 0.5 s are
    // 10^7 samples, 2 × 10^7 a second, shown as 50n.
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSamples,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EvaluateMultiple(benchmark::State& state)
{
    FunctionInterpreter& interpreter = prepared();
    for (auto _ : state) {
        SampleArray values = interpreter.EvaluateMultiple(kSamples);
        benchmark::DoNotOptimize(values.get());
    }
    perSample(state);
}

void BM_EvaluateMultipleSafely(benchmark::State& state)
{
    FunctionInterpreter& interpreter = prepared();
    std::vector<unsigned char> flags(kSamples);
    for (auto _ : state) {
        // Clearing the flags keeps one iteration's marks out of the next; it is timed, so
        // per_sample includes it.
        std::fill(flags.begin(), flags.end(), 0);
        SampleArray values = interpreter.EvaluateMultipleSafely(flags.data(), kSamples);
        benchmark::DoNotOptimize(values.get());
    }
    perSample(state);
}

void BM_EvaluateOneAtATime(benchmark::State& state)
{
    // A separate interpreter, because setting "time" to single values on the shared one would
    // disturb the array set there.
    FunctionInterpreter interpreter(kFormula);
    interpreter.SetVariableValue("param1", 0.25);
    // Looked up once, so the loop passes an index instead of the name for each sample.
    const int time = interpreter.GetVariableIndex("time");
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            interpreter.SetVariableValue(time, static_cast<double>(i) / kSamples);
            sum += interpreter.Evaluate();
        }
        benchmark::DoNotOptimize(sum);
    }
    perSample(state);
}

} // namespace

BENCHMARK(BM_EvaluateMultiple)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateMultipleSafely)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateOneAtATime)->Unit(benchmark::kMillisecond);
