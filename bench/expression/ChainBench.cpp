// Building long formulas: parse and simplification of a chain of one
// operator ("v0 ^ v1 ^ v2 ..." over 26 variables), for each operator whose
// simplification once took time exponential in the chain's length, and a
// product of as many distinct variables as operands. Building is linear: the
// time per operand (per_operand, "n" is nanoseconds) is about the same at
// 1,000 and at 10,000 operands, and a chain of 10,000 operands builds in well
// under a second. The interpreter is destroyed outside the timed part.

#include "common/expression/FunctionInterpreter.hpp"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

namespace {

/// count operands over names variables, joined by op.
std::string chainOf(const char* op, int count, int names)
{
    std::string text = "v0";
    for (int i = 1; i < count; ++i) {
        text += op;
        text += 'v';
        text += std::to_string(i % names);
    }
    return text;
}

void BM_BuildChain(benchmark::State& state, const char* op, bool distinctNames)
{
    const int operands = static_cast<int>(state.range(0));
    const std::string text = chainOf(op, operands, distinctNames ? operands : 26);
    std::optional<FunctionInterpreter> interpreter;
    for (auto _ : state) {
        interpreter.emplace(text.c_str());
        benchmark::DoNotOptimize(&*interpreter);
        state.PauseTiming();
        interpreter.reset();
        state.ResumeTiming();
    }
    state.counters["per_operand"] = benchmark::Counter(static_cast<double>(state.iterations()) * operands,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(BM_BuildChain, power, "^", false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildChain, multiply, "*", false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildChain, divide, "/", false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildChain, bitwise_and, "&", false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildChain, bitwise_or, "|", false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildChain, logical_and, "&&", false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildChain, logical_or, "||", false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildChain, multiply_distinct_names, "*", true)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
