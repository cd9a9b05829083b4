// Hostile formulas: random bytes, deep nesting and huge names give an error
// code (or a working expression), never a crash, a stack overflow or a hang.
// The last error is per thread, so parsing on several threads is race-free.

#include "TavoloProducer/expression/tests/ExpressionTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace expression_test;

namespace {

/// Builds the formula and, when it builds, exercises every evaluation form.
void exercise(const std::string& text)
{
    // The outer block catches build errors and checks their code; the inner blocks absorb errors
    // of single steps, so a formula that fails to evaluate is still copied and differentiated.
    try {
        FunctionInterpreter interpreter(text.c_str());
        // Gives -1, -0.5, 0, 0.5 and so on, so formulas with several variables meet negative, zero
        // and positive values.
        for (int i = 0; i < interpreter.GetNumberOfVariables(); ++i)
            interpreter.SetVariableValue(i, 0.5 * i - 1);
        try {
            (void)interpreter.Evaluate();
        } catch (const ParseErrorMsg&) {
        }
        // One flag per sample; 0 marks a sample as still valid.
        std::vector<unsigned char> flags(4, 0);
        try {
            (void)interpreter.EvaluateMultiple(4);
            (void)interpreter.EvaluateMultipleSafely(flags.data(), 4);
        } catch (const ParseErrorMsg&) {
        }
        try {
            FunctionInterpreter copy(interpreter);
            // Simplification can leave a formula without variables, and a variable's name can be
            // null; neither can be differentiated by name.
            if (interpreter.GetNumberOfVariables() > 0 && interpreter.GetVariableName(0))
                FunctionInterpreter derivative(interpreter.PartialDerivative(interpreter.GetVariableName(0)));
        } catch (const ParseErrorMsg&) {
        }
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
    // The fixed seed makes each run try the same texts, so a failure can be repeated.
    std::mt19937 random(20240611);
    // Mostly characters the language uses, so that many texts get past the first character, plus
    // two bytes outside ASCII.
    const std::string alphabet = "xyz019.eE+-*/%^<>=!&|~?:,() \tSINMAXLOGRAND\x80\xff";
    for (int trial = 0; trial < 10000; ++trial) {
        const int length = static_cast<int>(random() % 40);
        std::string text;
        for (int i = 0; i < length; ++i) {
            const bool anyByte = random() % 8 == 0;
            // 1 + 0..254 covers the byte values 1 to 255. Zero is left out because the text is
            // passed as a C string and would end there.
            text += anyByte ? static_cast<char>(1 + random() % 255) : alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(text);
        exercise(text);
    }
}

TEST(Robustness, DeepNestingIsRefused)
{
    const int deep = 10000;
    // Each entry nests through a different construct: brackets, signs, calls, operator chains,
    // conditionals and multi-argument functions. Brackets balance throughout (the last entry
    // closes deep + 1 of them), so depth is the only reason to refuse.
    const std::string cases[] = {
        repeated("(", deep) + "x" + repeated(")", deep),
        repeated("-(", deep) + "x" + repeated(")", deep),
        repeated("sin(", deep) + "x" + repeated(")", deep),
        repeated("x+", deep) + "x",
        repeated("x^", deep) + "x",
        repeated("c?", deep) + "1:2",
        "MIN(" + repeated("MAX(", deep) + "x" + repeated(")", deep + 1),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_EQ(buildError(text.c_str()), kSyntaxError);
    }
    // With the closing brackets absent, the imbalance is reported rather than the depth.
    EXPECT_EQ(buildError((repeated("(", deep) + "x").c_str()), kUnbalancedParenthesis);

    // Nesting within the limit works.
    EXPECT_EQ(valueOf((repeated("(", 100) + "x+1" + repeated(")", 100)).c_str()), 1);
    // 200 times x = 1, plus the final 1, gives 201.
    EXPECT_EQ(valueOf((repeated("x+", 200) + "1").c_str(), { { "x", 1 } }), 201);
    // Sixty negations cancel in pairs, so x = 2 comes back as 2.
    FunctionInterpreter nested((repeated("-(", 60) + "x" + repeated(")", 60)).c_str());
    nested.SetVariableValue("x", 2);
    EXPECT_EQ(nested.Evaluate(), 2);
}

TEST(Robustness, HugeNamesAndNumbers)
{
    const std::string name(1000000, 'v');
    FunctionInterpreter interpreter((name + "*2").c_str());
    ASSERT_EQ(interpreter.GetNumberOfVariables(), 1);
    EXPECT_EQ(interpreter.GetVariableName(0), name);
    interpreter.SetVariableValue(name.c_str(), 3);
    EXPECT_EQ(interpreter.Evaluate(), 6);

    // A hundred thousand nines scaled by 1e-100000 lie just below 1, so neither the long digit
    // string nor the large negative exponent may drive the result to 0.
    EXPECT_EQ(valueOf((std::string(100000, '9') + "e-100000").c_str()) > 0, true);
    EXPECT_EQ(buildError((std::string(100000, ' ') + "1 1").c_str()), kOperatorAnticipated);
    EXPECT_EQ(buildError(std::string(200000, ')').c_str()), kUnbalancedParenthesis);
}

TEST(Robustness, ErrorsAreRecordedPerThread)
{
    auto worker = [](const char* text, int expected, int* mismatches) {
        for (int i = 0; i < 200; ++i) {
            ParseErrorMsg error;
            // Compares the caught code and the recorded one; a record shared between threads could
            // hold the other worker's code here.
            if (buildError(text, &error) != expected || gParseError.type != expected)
                ++*mismatches;
        }
    };
    // One counter per thread, read only after both joins, so no atomics are needed.
    int mismatchesA = 0, mismatchesB = 0;
    std::thread a(worker, "foo(x)", kUnknownFunctionType, &mismatchesA);
    std::thread b(worker, "(a+b", kUnbalancedParenthesis, &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}
