// Function nodes: values in degrees, domain errors and flags, MIN and MAX,
// RAND, copies and derivatives.

#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/Constant.hpp"
#include "common/expression/MinMaxFunctions.hpp"
#include "common/expression/OneArgumentFunctions.hpp"
#include "common/expression/RandomFunction.hpp"
#include "common/expression/tests/ExpressionTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace expression_test;

// Builds formulas from text and checks the function nodes through the results, error codes and
// tree shapes that come out. Most tests loop over a table of cases and use SCOPED_TRACE, so that a
// failure names its formula. Values are checked against fixed numbers, and derivatives also
// against slopes measured from the formulas themselves. The tests create their own interpreters,
// so no variables or random draws carry over from one to the next.
TEST(FunctionNodes, ValuesInDegrees)
{
    // ATAN2 takes y first, so (1, -1) lies in the second quadrant and gives 135, not -45. "~2.7"
    // gives -3 because 2.7 is cut to 2 and the complement of 2 is -3.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        { "SIN(30)", 0.49999999999999994 },  // 30 * pi / 180 is not exactly pi / 6
        { "ASIN(0.5)", 30.000000000000004 },
        { "ATAN2(1, 1)", 45 },
        { "ATAN2(1, -1)", 135 },
        { "ATAN2(1, 0)", 90 },
        { "ASEC(1)", 0 },
        { "ACSC(1)", 90 },
        { "SQRT(0)", 0 },
        { "!0", 1 },
        { "!5", 0 },
        { "~0", -1 },
        { "~2.7", -3 },
        { "CEIL(-1.5)", -1 },
        { "FLOOR(-1.5)", -2 },
        { "MIN(3, 1, 2)", 1 },
        { "MAX(3, 1, 2)", 3 },
        { "ABS(-2)", 2 },
        { "NEG(2)", -2 },
        { "EXP(0)", 1 },
        { "LOG(1000)", 3 },
        { "LN(E)", 1 },
        { "COSH(0)", 1 },
        { "SINH(0)", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The comparison is exact, so even a reordering of the degree conversion, x * pi / 180,
        // can change a last digit and fail a case.
        EXPECT_EQ(valueOf(c.text), c.value);
    }
    // The converted right angle is not exactly pi / 2: large and finite, no error.
    EXPECT_TRUE(std::isfinite(valueOf("TAN(90)")));
    // The converted 90 misses the true right angle by about 6e-17, which makes the tangent about
    // 1.6e16. The sine of the converted 180 is about 1.2e-16, hence the large cosecant.
    EXPECT_GT(std::fabs(valueOf("TAN(90)")), 1e15);
    EXPECT_GT(std::fabs(valueOf("CSC(180)")), 1e15);
}

TEST(FunctionNodes, DomainErrors)
{
    // x is never set and stays at 0, so the shifts choose the bad argument: SQRT(x - 1) sees -1,
    // ASIN(x + 2) sees 2, and ASEC(x + 0.5) sees a value between -1 and 1.
    const struct {
        const char* text;
        int code;
    } cases[] = {
        { "CSC(x)", kCscInfinite }, { "COT(x)", kCotInfinite }, { "LN(x)", kLnOfNegative },
        { "LOG(x)", kLogOfNegative }, { "SQRT(x - 1)", kSqrtOfNegative }, { "ASIN(x + 2)", kArcSinDomain },
        { "ACOS(x - 2)", kArcCosDomain }, { "ASEC(x + 0.5)", kArcSecDomain }, { "ACSC(x + 0.5)", kArcCscDomain },
        { "ACOT(x)", kArcTanOfZero }, { "CSCH(x)", kHCscInfinite }, { "COTH(x)", kHCotInfinite },
        { "SEC(x + 90)", 0 },  // cos of the converted 90 is not 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // anyError gives 0 when neither building nor evaluating fails, which is what the SEC row
        // expects.
        EXPECT_EQ(anyError(c.text), c.code);
    }
    // Not-a-number passes single evaluation of the logarithms and the square root...
    EXPECT_TRUE(std::isnan(valueOf("LN(x)", { { "x", kNaN } })));
    // isnan is needed because not-a-number is unequal even to itself, so EXPECT_EQ could not pass.
    EXPECT_TRUE(std::isnan(valueOf("SQRT(x)", { { "x", kNaN } })));
}

TEST(FunctionNodes, SafeArraysFlagTheDomain)
{
    const struct {
        const char* text;
        double bad;
        int code;
    } cases[] = {
        { "LN(x)", 0, kLnOfNegative },
        { "LOG(x)", -1, kLogOfNegative },
        { "SQRT(x)", -1, kSqrtOfNegative },
        { "ASIN(x)", 2, kArcSinDomain },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FunctionInterpreter interpreter(c.text);
        // One valid sample, one outside the domain and one not-a-number; 1 is valid for all four
        // functions.
        const double xs[] = { 1, c.bad, kNaN };
        interpreter.SetVariableValueMultiple("x", xs, 3);
        // The flags start at 0 because a nonzero flag stands for an error already recorded for
        // that sample.
        unsigned char flags[3] = {};
        SampleArray result = interpreter.EvaluateMultipleSafely(flags, 3);
        // Bad samples do not cost the caller the array: it must exist although two of its three
        // samples are flagged.
        ASSERT_TRUE(result);
        EXPECT_EQ(flags[0], 0);
        EXPECT_EQ(flags[1], c.code);
        EXPECT_EQ(flags[2], c.code);  // ...but safe arrays flag it
        // Plain arrays never test.
        EXPECT_TRUE(interpreter.EvaluateMultiple(3));
    }
}

TEST(FunctionNodes, MinAndMax)
{
    // The constants 3 and 1 are merged into their minimum, which leaves the two arguments x and 1,
    // with the variable first.
    FunctionInterpreter reduced("MIN(x, 3, 1)");
    const auto* min = dynamic_cast<const MinFunction*>(reduced.GetExpression());
    ASSERT_TRUE(min);
    // Stops the test here if the count is wrong, before the arguments are read by index.
    ASSERT_EQ(min->GetArgumentCount(), 2);
    EXPECT_TRUE(min->GetArgumentAt(0)->IsAVariable());
    EXPECT_EQ(min->GetArgumentAt(1)->Evaluate(), 1);

    // With constants only, the whole node becomes the Constant 2; with a single argument, the
    // argument takes the node's place.
    FunctionInterpreter constant("MIN(4, 2)");
    EXPECT_TRUE(constant.GetExpression()->IsAConstant());
    EXPECT_EQ(constant.Evaluate(), 2);
    EXPECT_TRUE(FunctionInterpreter("MIN(x)").GetExpression()->IsAVariable());

    // Not-a-number never wins.
    EXPECT_EQ(valueOf("MAX(x, 1)", { { "x", kNaN } }), 1);
    // Both orders matter: a comparison with not-a-number is false, so a careless choice of the
    // larger value would depend on which argument comes first.
    EXPECT_EQ(valueOf("MAX(1, x)", { { "x", kNaN } }), 1);

    FunctionInterpreter samples("MAX(x, y, 0)");
    const double xs[] = { -1, 5, 2 };
    const double ys[] = { -2, 1, 7 };
    samples.SetVariableValueMultiple("x", xs, 3);
    samples.SetVariableValueMultiple("y", ys, 3);
    // The maximum is taken sample by sample, and each argument wins once: the constant 0 over -1
    // and -2, then x with 5, then y with 7.
    SampleArray largest = samples.EvaluateMultiple(3);
    EXPECT_EQ(largest[0], 0);
    EXPECT_EQ(largest[1], 5);
    EXPECT_EQ(largest[2], 7);

    // Copies are equal nodes with the same arguments.
    FunctionInterpreter three("MAX(a, b, c)");
    std::unique_ptr<Parser> copy = three.CopyExpression();
    const auto* max = dynamic_cast<const MaxFunction*>(copy.get());
    ASSERT_TRUE(max);
    EXPECT_EQ(max->GetArgumentCount(), 3);
    EXPECT_TRUE(*copy == *three.GetExpression());
    EXPECT_THROW(three.PartialDerivative("a"), ParseErrorMsg);
}

TEST(FunctionNodes, MinAndMaxOfInfinities)
{
    const double inf = std::numeric_limits<double>::infinity();
    // An infinite argument can equal the value the search starts from, so no comparison finds a
    // better one, yet the result must still be that infinity.
    const struct {
        const char* text;
        double x;
        double y;
        double expected;
    } cases[] = {
        { "MIN(x, y)", inf, inf, inf },
        { "MIN(x, inf)", inf, 0, inf },
        { "MIN(x, y)", inf, kNaN, inf },      // not-a-number never wins
        { "MIN(x, y)", kNaN, kNaN, inf },     // nothing replaced the starting value
        { "MIN(x, y)", -inf, 1, -inf },
        { "MAX(x, y)", -inf, -inf, -inf },
        { "MAX(y, -inf)", 0, -inf, -inf },
        { "MAX(x, y)", kNaN, -inf, -inf },
        { "MAX(x, y)", inf, -1, inf },
        { "MAX(x, y, 2)", -inf, kNaN, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        // Both variables are set for each row, including formulas that do not mention y.
        EXPECT_EQ(valueOf(c.text, { { "x", c.x }, { "y", c.y } }), c.expected);
    }
    // A node built in code, without a parent to be replaced in.
    std::vector<std::unique_ptr<Parser>> arguments;
    // The vector owns its nodes through unique_ptr, so it can only be moved into the function.
    arguments.push_back(std::make_unique<Constant>(inf));
    EXPECT_EQ(MinFunction(std::move(arguments)).Evaluate(), inf);
}

TEST(FunctionNodes, Random)
{
    for (int i = 0; i < 100; ++i) {
        const double unit = valueOf("RAND()");
        EXPECT_GE(unit, 0);
        // The upper end is included: the largest draw, 2147483647, maps to 1.
        EXPECT_LE(unit, 1);
        const double ten = valueOf("RAND(10)");
        EXPECT_GE(ten, 0);
        EXPECT_LE(ten, 10);
    }
    FunctionInterpreter bounded("RAND(10)");
    const auto* random = dynamic_cast<const RandomFunction*>(bounded.GetExpression());
    ASSERT_TRUE(random);
    EXPECT_EQ(random->GetBound(), 10);
    EXPECT_EQ(random->GetArgument(), nullptr);  // a constant argument is folded into the bound
    // A bound of 0 scales any draw to 0, which makes an exact check possible.
    EXPECT_EQ(valueOf("RAND(x)", { { "x", 0 } }), 0);  // follows its argument
    // The two operands look alike, but each draws its own number, so the difference must be
    // neither folded nor cancelled to 0.
    EXPECT_FALSE(FunctionInterpreter("RAND() - RAND()").GetExpression()->IsConstant());
    FunctionInterpreter many("RAND()");
    // One interpreter supplies all 50 samples, so they are successive draws of a single sequence.
    SampleArray draws = many.EvaluateMultiple(50);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(draws[i] >= 0 && draws[i] <= 1);
}

// Each expression draws its own sequence (the C library's from seed 1),
// whatever the process-wide generator does meanwhile.
TEST(FunctionNodes, RandomDrawsFromTheExpressionsOwnSequence)
{
    // Scales a raw draw to the range 0 to 1: the first, 1804289383, becomes about 0.840, and the
    // second, 846930886, about 0.394.
    const double unit = 1.0 / 2147483647;
    FunctionInterpreter first("RAND()"), second("RAND() * 1");
    // Reseeding the process-wide generator here, and drawing from it below, must not disturb the
    // expected numbers.
    std::srand(99);
    EXPECT_NEAR(first.Evaluate(), 1804289383 * unit, 1e-12);
    (void)std::rand();
    // The second expression also begins with the first draw, although the first expression has
    // already used its own.
    EXPECT_NEAR(second.Evaluate(), 1804289383 * unit, 1e-12);
    // The first expression continues with its second draw, unaffected by the evaluation of the
    // other one in between.
    EXPECT_NEAR(first.Evaluate(), 846930886 * unit, 1e-12);
    FunctionInterpreter copy(first);  // a copy starts its own sequence
    EXPECT_NEAR(copy.Evaluate(), 1804289383 * unit, 1e-12);
    FunctionInterpreter difference("RAND() - RAND()");
    // This also fixes the order of the draws: the left operand draws first, giving about 0.840 -
    // 0.394 = 0.446; the opposite order would give -0.446.
    EXPECT_NEAR(difference.Evaluate(), (1804289383.0 - 846930886.0) * unit, 1e-12);

    // Threads evaluating their own expressions get the same draws.
    auto draws = [] {
        // The interpreter is created inside the lambda, so each thread builds and uses its own, as
        // nodes are confined to one thread.
        FunctionInterpreter expression("RAND(1000)");
        std::vector<double> values;
        for (int i = 0; i < 2000; ++i)
            values.push_back(expression.Evaluate());
        return values;
    };
    std::vector<double> a, b;
    std::thread one([&] { a = draws(); }), two([&] { b = draws(); });
    // Both joins must come before the comparison, since the threads write a and b until they end.
    one.join();
    two.join();
    EXPECT_EQ(a, b);
    // A third run on the calling thread must repeat the same 2000 values.
    EXPECT_EQ(a, draws());
}

TEST(FunctionNodes, Derivatives)
{
    // The radian rule over degree arguments: d SIN(x) = 1 * COS(x), no pi / 180.
    FunctionInterpreter sine("SIN(x)");
    std::unique_ptr<Parser> raw = sine.PartialDerivative("x");
    // The raw tree is inspected before any simplification could drop the factor 1, which is the
    // derivative of the inner x.
    const auto* product = dynamic_cast<const MultiplyOperator*>(raw.get());
    ASSERT_TRUE(product);
    EXPECT_TRUE(product->GetLeft()->IsAConstant());
    EXPECT_EQ(product->GetLeft()->Evaluate(), 1);
    EXPECT_TRUE(dynamic_cast<const CosFunction*>(product->GetRight()));
    // The derivative is a separate tree, and its copy of x needs binding to sine's table; an
    // unbound variable would raise kUnknownVariable.
    raw->SetRoot(&sine);
    sine.SetVariableValue("x", 90);
    // The expected value uses the same conversion, so exact equality holds; the result is about
    // 6e-17, not 0.
    EXPECT_EQ(raw->Evaluate(), std::cos(90 * 3.141592653589793 / 180));

    // For ATAN2(y, x) the slope is x / (x^2 + y^2) by y and -y / (x^2 + y^2) by x. At x = 2, y = 3
    // that gives 2/13 and -3/13; at x = -1, y = 0.5 the first is -1 / 1.25.
    const struct {
        const char* text;
        const char* by;
        double x;
        double y;
        double expected;
    } cases[] = {
        { "SECH(x)", "x", 0.5, 0, -std::tanh(0.5) / std::cosh(0.5) },
        { "ACSC(x)", "x", 2, 0, -1 / (2 * std::sqrt(3.0)) },
        { "ATAN2(y, x)", "y", 2, 3, 2.0 / 13 },
        { "ATAN2(y, x)", "y", -1, 0.5, -1 / 1.25 },
        { "ATAN2(y, x)", "x", 2, 3, -3.0 / 13 },
        { "LN(x)", "x", 4, 0, 0.25 },
        { "SQRT(x)", "x", 4, 0, 0.25 },
        { "EXP(2*x)", "x", 0, 0, 2 },
        { "ATAN(x)", "x", 1, 0, 0.5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " by " + c.by);
        FunctionInterpreter function(c.text);
        // The new interpreter takes over the derivative tree and has its own variable table, so x
        // and y are set on it and not on function.
        FunctionInterpreter derivative(function.PartialDerivative(c.by));
        derivative.SetVariableValue("x", c.x);
        derivative.SetVariableValue("y", c.y);
        EXPECT_NEAR(derivative.Evaluate(), c.expected, 1e-12);
    }
    // These functions have no derivative rule, and asking for one must raise the language's error,
    // not return a tree.
    const char* withoutDerivative[] = { "ABS(x)", "!x", "~x", "CEIL(x)", "FLOOR(x)", "MIN(x, y)", "RAND(x)" };
    for (const char* text : withoutDerivative) {
        SCOPED_TRACE(text);
        EXPECT_THROW(FunctionInterpreter(text).PartialDerivative("x"), ParseErrorMsg);
    }
}

namespace {

/// The slope of the formula's value at (x, y) along x or y, by central differences.
double centralDifference(const char* text, bool alongX, double x, double y)
{
    // The step balances two errors: a larger h makes the difference less accurate, while a smaller
    // one loses digits in subtracting nearly equal values.
    const double h = 1e-6;
    // Each call builds the formula anew, so the two sample points share no state.
    auto at = [text](double px, double py) { return valueOf(text, { { "x", px }, { "y", py } }); };
    return alongX ? (at(x + h, y) - at(x - h, y)) / (2 * h) : (at(x, y + h) - at(x, y - h)) / (2 * h);
}

} // namespace

TEST(FunctionNodes, DerivativesMatchCentralDifferences)
{
    // The rules are the radian ones while the values are in degrees: the slope
    // of a value is its derivative times 180 / pi.
    const double degrees = 180 / 3.141592653589793;
    // The ASEC and ACSC points lie on both sides of 0 and outside -1 to 1. At 1.25 and at -1.25
    // the ASEC rule gives 1 / (1.25 * 0.75), about 1.067; a rule without the absolute value would
    // get the sign wrong at -1.25. ASEC(2*x) and ATAN2(x*y, 2) bring in the inner derivative.
    const struct {
        const char* text;
        const char* by;
        double x;
        double y;
    } cases[] = {
        { "ASEC(x)", "x", -3, 0 }, { "ASEC(x)", "x", -1.25, 0 }, { "ASEC(x)", "x", 1.25, 0 },
        { "ASEC(x)", "x", 3, 0 }, { "ACSC(x)", "x", -3, 0 }, { "ACSC(x)", "x", -1.25, 0 },
        { "ACSC(x)", "x", 1.25, 0 }, { "ACSC(x)", "x", 3, 0 }, { "ASEC(2*x)", "x", -1, 0 },
        { "ACOT(x)", "x", -2, 0 }, { "ACOT(x)", "x", 2, 0 },
        // ATAN2(y, x): y first. Zero arguments, and points in every quadrant
        // (away from the negative x axis, where the value jumps by 360).
        { "ATAN2(y, x)", "y", 0, 1 }, { "ATAN2(y, x)", "x", 0, 1 }, { "ATAN2(y, x)", "y", 0, -2 },
        { "ATAN2(y, x)", "x", 0, -2 }, { "ATAN2(y, x)", "y", 3, 0 }, { "ATAN2(y, x)", "x", 3, 0 },
        { "ATAN2(y, x)", "y", 2, 3 }, { "ATAN2(y, x)", "x", 2, 3 }, { "ATAN2(y, x)", "y", -1, -1 },
        { "ATAN2(y, x)", "x", -1, -1 }, { "ATAN2(y, x)", "y", -3, 0.5 }, { "ATAN2(y, x)", "x", -3, 0.5 },
        { "ATAN2(x*y, 2)", "x", 0, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " by " + c.by + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        // The interpreter of the original formula is a temporary that ends with this statement, so
        // the derivative tree has to stand without it.
        FunctionInterpreter derivative(FunctionInterpreter(c.text).PartialDerivative(c.by));
        derivative.SetVariableValue("x", c.x);
        derivative.SetVariableValue("y", c.y);
        double value = 0;
        // The points with a zero argument matter here: a rule that divided by x or y alone would
        // fail, while x^2 + y^2 stays positive.
        ASSERT_NO_THROW(value = derivative.Evaluate());
        const double slope = centralDifference(c.text, std::string(c.by) == "x", c.x, c.y);
        // The tolerance is 1e-6 for slopes up to 1 and grows with larger ones. For ATAN2(y, x) by
        // y at x = 0... the y = 0, x = 1 counterpart is the plain case: the rule gives 1, the
        // slope is about 57.3, and the allowance about 5.7e-5.
        EXPECT_NEAR(value * degrees, slope, 1e-6 * std::max(1.0, std::fabs(slope)));
    }

    // The trees keep their shapes: ASEC' = dx / (|x| * sqrt(x^2 - 1)), and
    // ATAN2(u, v)' = (du * v - u * dv) / (u^2 + v^2).
    std::unique_ptr<Parser> arcSecant = FunctionInterpreter("ASEC(x)").PartialDerivative("x");
    const auto* quotient = dynamic_cast<const DivideOperator*>(arcSecant.get());
    // Ends the test if the root is no division, because the next line reads through the pointer.
    ASSERT_TRUE(quotient);
    EXPECT_TRUE(dynamic_cast<const MultiplyOperator*>(quotient->GetRight()));
    std::unique_ptr<Parser> arcTangent = FunctionInterpreter("ATAN2(y, x)").PartialDerivative("x");
    quotient = dynamic_cast<const DivideOperator*>(arcTangent.get());
    ASSERT_TRUE(quotient);
    // Differentiating by x makes du = 0 and dv = 1, yet the numerator must still be a subtraction:
    // the zero term is kept in the tree.
    EXPECT_TRUE(dynamic_cast<const MinusOperator*>(quotient->GetLeft()));
    EXPECT_TRUE(dynamic_cast<const PlusOperator*>(quotient->GetRight()));

    // The derivative of ASEC can be differentiated again, on both sides.
    for (double x : { -2.0, 2.0 }) {
        SCOPED_TRACE(x);
        FunctionInterpreter first(FunctionInterpreter("ASEC(x)").PartialDerivative("x"));
        // Differentiates the first derivative once more, which requires a rule for every node in
        // that tree, including the absolute value's part.
        FunctionInterpreter second(first.PartialDerivative("x"));
        second.SetVariableValue("x", x);
        const double h = 1e-5;
        first.SetVariableValue("x", x + h);
        // The value at x + h has to be read before the same interpreter is moved to x - h.
        const double above = first.Evaluate();
        first.SetVariableValue("x", x - h);
        const double below = first.Evaluate();
        // No factor of 180 / pi is needed, as the first derivative is plain algebra in x. The
        // expected slope is about -0.337 at 2 and 0.337 at -2, so a lost sign would show.
        EXPECT_NEAR(second.Evaluate(), (above - below) / (2 * h), 1e-6);
    }
}
