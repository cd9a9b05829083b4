// Operator nodes: values, integer conversions, arrays, simplification rules,
// derivatives, and trees built in code with the named builders.

#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/ComparisonOperators.hpp"
#include "common/expression/ConditionalOperators.hpp"
#include "common/expression/Constant.hpp"
#include "common/expression/ExpressionBuilders.hpp"
#include "common/expression/LogicalOperators.hpp"
#include "common/expression/OneArgumentFunctions.hpp"
#include "common/expression/Variable.hpp"
#include "common/expression/tests/ExpressionTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace expression_test;

TEST(OperatorNodes, Values)
{
    const struct {
        const char* text;
        double x;
        double value;
    } cases[] = {
        { "-7 % 2", 0, -1 },
        { "7.9 % 2.5", 0, 1 },       // 7 % 2 on truncated operands
        { "x % 3", -8.5, -2 },
        { "0 ^ x", -1, 0 },
        { "0 ^ 0", 0, 0 },           // a zero base gives 0 whatever the exponent
        { "(-8) ^ (1/3)", 0, 1 },    // a negative base takes the truncated exponent
        { "(-2) ^ 2.7", 0, 4 },
        { "x == y", kNaN, 0 },       // comparisons with not-a-number are false...
        { "x != y", kNaN, 1 },       // ...so "!=" is true
        { "x < y", kNaN, 0 },
        { "x && 1", kNaN, 1 },       // not-a-number is true
        { "x || 0", kNaN, 1 },
        { "x & y", 2.5, 2 },         // bitwise operators truncate
        { "x | 4", 2.5, 6 },
        { "x ? 1 : 2", kNaN, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FunctionInterpreter interpreter(c.text);
        interpreter.SetVariableValue("x", c.x);
        interpreter.SetVariableValue("y", c.x);
        EXPECT_EQ(interpreter.Evaluate(), c.value);
    }
}

TEST(OperatorNodes, DivisionByZero)
{
    EXPECT_EQ(anyError("x / y", { { "x", 1 } }), kDivisionByZero);
    EXPECT_EQ(anyError("x % 0.5", { { "x", 7 } }), kDivisionByZero);  // the divisor truncates to 0
    // The divisor is tested first; the dividend is never evaluated.
    EXPECT_EQ(anyError("ln(x) / y"), kDivisionByZero);
    // Short cuts keep the division from being evaluated.
    EXPECT_EQ(valueOf("x && (1/y)"), 0);
    EXPECT_EQ(valueOf("x || (1/y)", { { "x", 1 } }), 1);
    // x / x, x % x and x - x are folded, so no error even at x = 0.
    EXPECT_EQ(valueOf("x / x"), 1);
    EXPECT_EQ(valueOf("x % x"), 0);
    EXPECT_EQ(valueOf("x - x"), 0);
}

TEST(OperatorNodes, ModulusOfExtremeDividendsNeverTraps)
{
    // NaN and out-of-range dividends truncate to INT64_MIN; INT64_MIN % -1
    // would trap, so a divisor of -1 always leaves 0.
    const double dividends[] = { kNaN, 1e300, -1e300, -9.3e18, -9223372036854775808.0, 5 };
    for (double x : dividends) {
        SCOPED_TRACE(x);
        EXPECT_EQ(valueOf("x % -1", { { "x", x } }), 0);
        EXPECT_EQ(valueOf("x % y", { { "x", x }, { "y", -1.5 } }), 0);
    }
    FunctionInterpreter interpreter("x % y");
    const double xs[] = { kNaN, 1e300, 7, 7 };
    const double ys[] = { -1, -1, 0, 2 };
    interpreter.SetVariableValueMultiple("x", xs, 4);
    interpreter.SetVariableValueMultiple("y", ys, 4);
    SampleArray plain = interpreter.EvaluateMultiple(4);
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(plain[1], 0);
    EXPECT_TRUE(std::isnan(plain[2]));  // plain arrays have no error channel
    EXPECT_EQ(plain[3], 1);
    unsigned char flags[4] = {};
    SampleArray safe = interpreter.EvaluateMultipleSafely(flags, 4);
    EXPECT_EQ(safe[0], 0);
    EXPECT_EQ(flags[2], kDivisionByZero);
    EXPECT_EQ(safe[3], 1);
}

TEST(OperatorNodes, SafeArrays)
{
    // Only the samples with a zero divisor are flagged.
    FunctionInterpreter quotient("x / y");
    const double xs[] = { 1, 2, 3 };
    const double ys[] = { 2, 0, 4 };
    quotient.SetVariableValueMultiple("x", xs, 3);
    quotient.SetVariableValueMultiple("y", ys, 3);
    unsigned char flags[3] = {};
    SampleArray result = quotient.EvaluateMultipleSafely(flags, 3);
    EXPECT_EQ(result[0], 0.5);
    EXPECT_EQ(result[2], 0.75);
    EXPECT_EQ(flags[1], kDivisionByZero);
    EXPECT_EQ(flags[0] + flags[2], 0);

    // Arrays evaluate both operands of "&&", so a zero divisor is flagged even
    // where the left operand decides.
    FunctionInterpreter shortCut("x && (1/y)");
    const double zeros[] = { 0, 0 };
    const double divisors[] = { 0, 1 };
    shortCut.SetVariableValueMultiple("x", zeros, 2);
    shortCut.SetVariableValueMultiple("y", divisors, 2);
    unsigned char shortFlags[2] = {};
    shortCut.EvaluateMultipleSafely(shortFlags, 2);
    EXPECT_EQ(shortFlags[0], kDivisionByZero);
    EXPECT_EQ(shortFlags[1], 0);

    // Conditionals select per sample; not-a-number selects the then-branch.
    FunctionInterpreter conditional("c ? a : b");
    const double conditions[] = { 1, 0, kNaN };
    conditional.SetVariableValueMultiple("c", conditions, 3);
    conditional.SetVariableValue("a", 10);
    conditional.SetVariableValue("b", 20);
    SampleArray chosen = conditional.EvaluateMultiple(3);
    EXPECT_EQ(chosen[0], 10);
    EXPECT_EQ(chosen[1], 20);
    EXPECT_EQ(chosen[2], 10);

    // In a chain, each sample keeps the first failure met on its way up, and a
    // constant zero divisor fails every sample.
    FunctionInterpreter chain("x / y / z - 1");
    const double numerators[] = { 1, 2, 3, 4 };
    const double firsts[] = { 2, 0, 1, 4 };
    const double seconds[] = { 1, 1, 0, 0.5 };
    chain.SetVariableValueMultiple("x", numerators, 4);
    chain.SetVariableValueMultiple("y", firsts, 4);
    chain.SetVariableValueMultiple("z", seconds, 4);
    unsigned char chainFlags[4] = {};
    SampleArray chained = chain.EvaluateMultipleSafely(chainFlags, 4);
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained[0], -0.5);
    EXPECT_EQ(chained[3], 1);
    EXPECT_EQ(chainFlags[0] + chainFlags[3], 0);
    EXPECT_EQ(chainFlags[1], kDivisionByZero);
    EXPECT_EQ(chainFlags[2], kDivisionByZero);
    FunctionInterpreter byZero("x / 0 * y + 1");
    unsigned char zeroFlags[2] = {};
    EXPECT_TRUE(byZero.EvaluateMultipleSafely(zeroFlags, 2));
    EXPECT_EQ(zeroFlags[0], kDivisionByZero);
    EXPECT_EQ(zeroFlags[1], kDivisionByZero);

    // Powers over samples, with a constant base and with a constant exponent.
    FunctionInterpreter powers("2^x + x^2");
    const double exponents[] = { -1, 3 };
    powers.SetVariableValueMultiple("x", exponents, 2);
    SampleArray powered = powers.EvaluateMultiple(2);
    EXPECT_EQ(powered[0], 1.5);
    EXPECT_EQ(powered[1], 17);
}

TEST(OperatorNodes, SimplificationRules)
{
    // Shape checks: the class of the simplified top node.
    FunctionInterpreter doubled("x + x");
    const auto* product = dynamic_cast<const MultiplyOperator*>(doubled.GetExpression());
    ASSERT_TRUE(product);
    EXPECT_EQ(product->GetLeft()->Evaluate(), 2);
    EXPECT_TRUE(dynamic_cast<const PowerOperator*>(FunctionInterpreter("x * x").GetExpression()));
    EXPECT_TRUE(dynamic_cast<const NegFunction*>(FunctionInterpreter("0 - x").GetExpression()));
    EXPECT_TRUE(FunctionInterpreter("1 ? a : b").GetExpression()->IsAVariable());
    EXPECT_STREQ(FunctionInterpreter("0 ? a : b").GetVariableName(0), "b");
    EXPECT_TRUE(FunctionInterpreter("x ? a : a").GetExpression()->IsAVariable());
    EXPECT_TRUE(FunctionInterpreter("RAND() - RAND()").GetExpression()->IsConstant() == false);

    // The rules apply at every level of a chain, which is simplified from its
    // innermost operator up, each level seeing the simplified one below it.
    EXPECT_TRUE(FunctionInterpreter("x * 1 * 1 * 1").GetExpression()->IsAVariable());
    EXPECT_TRUE(FunctionInterpreter("x + 0 - 0 + 0").GetExpression()->IsAVariable());
    EXPECT_TRUE(FunctionInterpreter("0 * x * y * x").GetExpression()->IsAConstant());
    EXPECT_TRUE(FunctionInterpreter("1 ? 2 : 3 ? 4 : 5").GetExpression()->IsAConstant());
    FunctionInterpreter cancelled("x - x + y");
    EXPECT_TRUE(cancelled.GetExpression()->IsAVariable());
    EXPECT_EQ(cancelled.GetVariableIndex("x"), -1);  // simplified away
    FunctionInterpreter constantFactors("2 * 3 * x");
    const auto* scaled = dynamic_cast<const MultiplyOperator*>(constantFactors.GetExpression());
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->GetLeft()->Evaluate(), 6);
    FunctionInterpreter power("x ^ 1 ^ 1 ^ 2");
    const auto* squared = dynamic_cast<const PowerOperator*>(power.GetExpression());
    ASSERT_TRUE(squared);
    EXPECT_TRUE(squared->GetLeft()->IsAVariable());

    // Value checks: simplification replaces a node by an operand, not its truncation.
    const struct {
        const char* text;
        double x;
        double value;
    } cases[] = {
        { "x & x", 2.5, 2.5 },
        { "x & -1", 2.5, 2.5 },
        { "x | 0", 2.5, 2.5 },
        { "x !& 0", 2.5, 2.5 },
        { "x | -1", 2.5, -1 },
        { "x == x", kNaN, 1 },  // equal nodes, whatever the value
        { "x != x", kNaN, 0 },
        { "x ^ 1", 3, 3 },
        { "1 * 0", 0, 0 },
        { "x * 1", 7, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valueOf(c.text, { { "x", c.x } }), c.value);
    }
    EXPECT_TRUE(FunctionInterpreter("x == x").GetExpression()->IsAConstant());
}

TEST(OperatorNodes, Derivatives)
{
    FunctionInterpreter cube("x^3");
    // Unsimplified, the second term takes ln(x), which fails for x <= 0.
    std::unique_ptr<Parser> raw = cube.PartialDerivative("x");
    raw->SetRoot(&cube);
    cube.SetVariableValue("x", 2);
    EXPECT_EQ(raw->Evaluate(), 12);
    cube.SetVariableValue("x", -1);
    try {
        raw->Evaluate();
        FAIL() << "ln of a negative number";
    } catch (const ParseErrorMsg& error) {
        EXPECT_EQ(error.type, kLnOfNegative);
    }
    // Simplified, that term is gone: 3x^2 at x = -1 is 3.
    FunctionInterpreter derivative(cube.PartialDerivative("x"));
    derivative.SetVariableValue("x", -1);
    EXPECT_EQ(derivative.Evaluate(), 3);

    FunctionInterpreter exponential(FunctionInterpreter("2^x").PartialDerivative("x"));
    exponential.SetVariableValue("x", 3);
    EXPECT_DOUBLE_EQ(exponential.Evaluate(), 8 * std::log(2.0));

    FunctionInterpreter quotient(FunctionInterpreter("x / (x + 1)").PartialDerivative("x"));
    quotient.SetVariableValue("x", 1);
    EXPECT_DOUBLE_EQ(quotient.Evaluate(), 0.25);

    FunctionInterpreter conditional(FunctionInterpreter("c ? x*x : 3*x").PartialDerivative("x"));
    conditional.SetVariableValue("x", 5);
    conditional.SetVariableValue("c", 1);
    EXPECT_EQ(conditional.Evaluate(), 10);
    conditional.SetVariableValue("c", 0);
    EXPECT_EQ(conditional.Evaluate(), 3);

    const char* withoutDerivative[] = { "x % 2", "x < 1", "x == 1", "x && 1", "x & 1", "x !& 1" };
    for (const char* text : withoutDerivative) {
        SCOPED_TRACE(text);
        try {
            FunctionInterpreter(text).PartialDerivative("x");
            FAIL();
        } catch (const ParseErrorMsg& error) {
            EXPECT_EQ(error.type, kNoDerivative);
        }
    }
}

TEST(ExpressionBuilders, BuildTreesAndComparisonsCompare)
{
    using namespace expression;
    // operator== on nodes compares; it never builds a tree.
    std::unique_ptr<Parser> first = sin(variable("x"));
    std::unique_ptr<Parser> second = sin(variable("x"));
    EXPECT_TRUE(*first == *second);
    EXPECT_FALSE(*first != *second);
    EXPECT_FALSE(*plus(variable("x"), constant(1)) == *plus(constant(1), variable("x")));
    // Constant subtrees compare by value within one class.
    EXPECT_TRUE(*plus(constant(2), constant(2)) == *plus(constant(1), constant(3)));
    EXPECT_FALSE(*plus(constant(2), constant(2)) == *multiply(constant(2), constant(2)));

    EXPECT_TRUE(dynamic_cast<BitwiseExclusiveOrOperator*>(bitwiseExclusiveOr(variable("a"), variable("b")).get()));
    EXPECT_TRUE(dynamic_cast<LnFunction*>(log(variable("a")).get()));
    EXPECT_TRUE(dynamic_cast<LogFunction*>(log10(variable("a")).get()));
    EXPECT_TRUE(dynamic_cast<IsEqualToOperator*>(isEqualTo(variable("a"), variable("b")).get()));

    // An interpreter operand contributes a copy of its expression.
    FunctionInterpreter half("x / 2");
    FunctionInterpreter built(plus(half, negate(half)));
    built.SetVariableValue("x", 8);
    EXPECT_EQ(built.Evaluate(), 0);
    FunctionInterpreter empty;
    EXPECT_THROW(plus(empty, constant(1)), ParseErrorMsg);

    // Factories reject missing operands and unknown types.
    EXPECT_THROW(Parser::CreateNewOperator(kPlusOperator, constant(1), nullptr), ParseErrorMsg);
    EXPECT_THROW(Parser::CreateNewOperator(kIfOperator, constant(1), constant(2)), ParseErrorMsg);
    EXPECT_THROW(Parser::CreateNewFunction(kUnknownFunction, constant(1)), ParseErrorMsg);
}
