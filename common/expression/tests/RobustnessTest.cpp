// Hostile formulas: random bytes, deep nesting and huge names give an error
// code (or a working expression), never a crash, a stack overflow or a hang.
// Long chains of one operator build, evaluate, copy, differentiate and go away
// in time linear in their length. The last error is per thread, so parsing on
// several threads is race-free.

#include "common/expression/tests/ExpressionTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace expression_test;

namespace {

/// Builds the formula and, when it builds, exercises every evaluation form;
/// a formula that does not build gives one of the language's error codes.
void exercise(const std::string& text)
{
    try {
        exerciseEveryForm(text);
    } catch (const ParseErrorMsg& error) {
        EXPECT_GE(error.type, 1);
        EXPECT_LE(error.type, kExtraArgument);
    }
}

std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(Robustness, RandomTextNeverCrashes)
{
    std::mt19937 random(20240611);
    const std::string alphabet = "xyz019.eE+-*/%^<>=!&|~?:,() \tSINMAXLOGRAND\x80\xff";
    for (int trial = 0; trial < 10000; ++trial) {
        const int length = static_cast<int>(random() % 40);
        std::string text;
        for (int i = 0; i < length; ++i) {
            const bool anyByte = random() % 8 == 0;
            text += anyByte ? static_cast<char>(1 + random() % 255) : alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(text);
        exercise(text);
    }
}

TEST(Robustness, DeepNestingIsRefused)
{
    const int deep = 10000;
    const std::string cases[] = {
        repeated("(", deep) + "x" + repeated(")", deep),
        repeated("-(", deep) + "x" + repeated(")", deep),
        repeated("sin(", deep) + "x" + repeated(")", deep),
        repeated("(x+", deep) + "x" + repeated(")", deep),  // a chain grouped to the right is nesting
        "MIN(" + repeated("MAX(", deep) + "x" + repeated(")", deep + 1),
        repeated("x+", kMaxTreeDepth + 1) + "x",  // a chain deeper than the deepest tree
        "sin(" + repeated("x*", kMaxTreeDepth) + "x)",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_EQ(buildError(text.c_str()), kSyntaxError);
    }
    EXPECT_EQ(buildError((repeated("(", deep) + "x").c_str()), kUnbalancedParenthesis);
    // A chain of conditionals is one level; "c?c" has no ":".
    EXPECT_EQ(buildError((repeated("c?", deep) + "1:2").c_str()), kMissingColon);

    // Nesting within the limits works.
    EXPECT_EQ(valueOf((repeated("(", 100) + "x+1" + repeated(")", 100)).c_str()), 1);
    EXPECT_EQ(valueOf((repeated("x+", 200) + "1").c_str(), { { "x", 1 } }), 201);
    EXPECT_EQ(valueOf((repeated("x+", kMaxTreeDepth) + "1").c_str(), { { "x", 1 } }), kMaxTreeDepth + 1);
    FunctionInterpreter nested((repeated("-(", 60) + "x" + repeated(")", 60)).c_str());
    nested.SetVariableValue("x", 2);
    EXPECT_EQ(nested.Evaluate(), 2);
}

namespace {

/// Runs work on a thread of its own and waits for it at most limit; a run
/// past the limit is abandoned (the test has failed; the process ends without
/// waiting for it).
template<class Result>
std::optional<Result> runWithin(std::chrono::seconds limit, std::function<Result()> work)
{
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    std::thread([promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

struct Chain {
    const char* op;
    double values[8];  ///< of the operands v0 .. v7, which repeat along the chain
};

/// The single-evaluation rule of each operator below, on the values used.
double apply(const std::string& op, double l, double r)
{
    if (op == "^")
        return std::pow(l, r);  // the bases stay positive
    if (op == "*")
        return l * r;
    if (op == "/")
        return l / r;
    if (op == "&")
        return static_cast<double>(static_cast<int64_t>(l) & static_cast<int64_t>(r));
    if (op == "|")
        return static_cast<double>(static_cast<int64_t>(l) | static_cast<int64_t>(r));
    if (op == "&&")
        return l != 0 && r != 0 ? 1 : 0;
    if (op == "||")
        return l != 0 || r != 0 ? 1 : 0;
    if (op == "+")
        return l + r;
    if (op == "-")
        return l - r;
    if (op == "<")
        return l < r ? 1 : 0;
    return std::nan("");
}

struct ChainOutcome {
    std::string op;
    double expected = 0;
    std::vector<double> values;  ///< single value, plain samples, safe samples, the copy's value
    std::vector<unsigned char> flags;
    double expectedSlope = 0;    ///< d/dv1, for sums and differences
    double slope = 0;
};

/// Builds the chain "v0 op v1 op ... op v7 op v0 ..." of count operands and
/// takes it through every pass over its tree.
ChainOutcome exerciseChain(const Chain& chain, int count)
{
    ChainOutcome outcome;
    outcome.op = chain.op;
    const bool termwise = outcome.op == "+" || outcome.op == "-";
    std::string text = "v0";
    double expected = chain.values[0];
    for (int i = 1; i < count; ++i) {
        text += chain.op;
        text += 'v';
        text += std::to_string(i % 8);
        expected = apply(chain.op, expected, chain.values[i % 8]);
        if (termwise && i % 8 == 1)
            outcome.expectedSlope += outcome.op == "-" ? -1 : 1;
    }
    outcome.expected = expected;

    FunctionInterpreter interpreter(text.c_str());
    auto setValues = [&chain](FunctionInterpreter& target) {
        for (int i = 0; i < 8; ++i)
            target.SetVariableValue(("v" + std::to_string(i)).c_str(), chain.values[i]);
    };
    setValues(interpreter);
    outcome.values.push_back(interpreter.Evaluate());
    const int samples = 3;
    SampleArray plain = interpreter.EvaluateMultiple(samples);
    outcome.flags.assign(samples, 0);
    SampleArray safe = interpreter.EvaluateMultipleSafely(outcome.flags.data(), samples);
    for (int i = 0; i < samples; ++i) {
        outcome.values.push_back(plain ? plain[i] : std::nan(""));
        outcome.values.push_back(safe ? safe[i] : std::nan(""));
    }
    FunctionInterpreter copy(interpreter);
    setValues(copy);
    outcome.values.push_back(copy.Evaluate());
    if (termwise) {
        FunctionInterpreter slope(interpreter.PartialDerivative("v1"));
        outcome.slope = slope.Evaluate();
    }
    return outcome;
}

} // namespace

TEST(Robustness, LongChainsBuildInLinearTime)
{
    // Each operand repeats every 8; the values keep the results finite.
    const Chain chains[] = {
        { "^", { 2, 1, -1, 1, 1, 0.5, 1, 1 } },
        { "*", { 2, 0.5, -1, 1.5, 1, -1, 0.75, 1 } },
        { "/", { 3, 2, -0.5, 4, 1, -1, 0.25, 1 } },
        { "&", { -1, -1, 7, -1, 5, -1, 13, -1 } },
        { "|", { 0, 1, 2, 0, 4, 0, 0, 8 } },
        { "&&", { 1, 2, -1, 0.5, 3, 1, 7, 1 } },
        { "||", { 0, 0, 0, 0, 0, 0, 0, 1 } },
        { "+", { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "-", { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "<", { 1, 2, 0, 4, 1, 6, 0, 8 } },
    };
    const int operands = 10000;
    // Building took exponential time in the length of such chains when their
    // constant-ness was asked of each operand more than once (minutes at 25
    // operands). The work takes well under a second; the 30 s bound only
    // catches a complexity blow-up, never a slow machine.
    std::optional<std::vector<ChainOutcome>> outcomes
        = runWithin<std::vector<ChainOutcome>>(std::chrono::seconds(30), [&chains] {
              std::vector<ChainOutcome> results;
              for (const Chain& chain : chains)
                  results.push_back(exerciseChain(chain, operands));
              return results;
          });
    ASSERT_TRUE(outcomes) << "chains of " << operands << " operands took more than 30 s";
    for (const ChainOutcome& outcome : *outcomes) {
        SCOPED_TRACE(outcome.op);
        for (double value : outcome.values)
            EXPECT_EQ(value, outcome.expected);
        for (unsigned char flag : outcome.flags)
            EXPECT_EQ(flag, 0);
        EXPECT_EQ(outcome.slope, outcome.expectedSlope);
    }
}

TEST(Robustness, LongConditionalChains)
{
    // "x ? a : b ? a : b ? ..." is ((x ? a : b) ? a : b) ? ...: a chain of
    // conditionals grouped from the left, whose value is a when x is true.
    const int operands = 10000;
    std::string text = "x";
    for (int i = 0; i < operands / 2; ++i)
        text += " ? a : b";
    FunctionInterpreter interpreter(text.c_str());
    interpreter.SetVariableValue("a", 3);
    interpreter.SetVariableValue("b", 0);
    EXPECT_EQ(interpreter.Evaluate(), 0);
    interpreter.SetVariableValue("x", 1);
    EXPECT_EQ(interpreter.Evaluate(), 3);
    const double xs[] = { 0, 1, 2 };
    interpreter.SetVariableValueMultiple("x", xs, 3);
    SampleArray selected = interpreter.EvaluateMultiple(3);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected[0], 0);
    EXPECT_EQ(selected[1], 3);
    EXPECT_EQ(selected[2], 3);
    FunctionInterpreter copy(interpreter);
    EXPECT_TRUE(copy == interpreter);
}

TEST(Robustness, HugeNamesAndNumbers)
{
    const std::string name(1000000, 'v');
    FunctionInterpreter interpreter((name + "*2").c_str());
    ASSERT_EQ(interpreter.GetNumberOfVariables(), 1);
    EXPECT_EQ(interpreter.GetVariableName(0), name);
    interpreter.SetVariableValue(name.c_str(), 3);
    EXPECT_EQ(interpreter.Evaluate(), 6);

    EXPECT_EQ(valueOf((std::string(100000, '9') + "e-100000").c_str()) > 0, true);
    EXPECT_EQ(buildError((std::string(100000, ' ') + "1 1").c_str()), kOperatorAnticipated);
    EXPECT_EQ(buildError(std::string(200000, ')').c_str()), kUnbalancedParenthesis);
}

TEST(Robustness, ErrorsAreRecordedPerThread)
{
    auto worker = [](const char* text, int expected, int* mismatches) {
        for (int i = 0; i < 200; ++i) {
            ParseErrorMsg error;
            if (buildError(text, &error) != expected || gParseError.type != expected)
                ++*mismatches;
        }
    };
    int mismatchesA = 0, mismatchesB = 0;
    std::thread a(worker, "foo(x)", kUnknownFunctionType, &mismatchesA);
    std::thread b(worker, "(a+b", kUnbalancedParenthesis, &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

