// FunctionInterpreter: the variable table, single and many-sample evaluation,
// the simplification driver, editing, assignment and comparison.

#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/ExpressionBuilders.hpp"
#include "common/expression/Variable.hpp"
#include "common/expression/tests/ExpressionTestSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace expression_test;

namespace {

// These tests build interpreters mostly from text, set variables by name or index, and compare
// exact doubles or error codes. Two helpers make outcomes comparable: one copies a sample array
// into a vector, with a null array becoming an empty vector, and the other turns a thrown parse
// error into its number. The array carries no length, so the count passed in must not exceed the
// number of samples evaluated. Tests share no state, but order matters within a test, because a
// value or sample array stays set for later evaluations.
std::vector<double> samples(const SampleArray& array, int count)
{
    return array ? std::vector<double>(array.get(), array.get() + count) : std::vector<double>();
}

// Gives 0 when the call returns normally, so a test expecting an error code also fails if nothing
// is thrown. Exceptions of other types pass through to the test framework.
int errorCode(auto&& call)
{
    try {
        call();
    } catch (const ParseErrorMsg& error) {
        return error.type;
    }
    return 0;
}

} // namespace

TEST(FunctionInterpreter, VariablesInTextOrder)
{
    FunctionInterpreter interpreter("x-y");
    ASSERT_EQ(interpreter.GetNumberOfVariables(), 2);
    EXPECT_EQ(interpreter.GetVariableIndex("x"), 0);
    EXPECT_EQ(interpreter.GetVariableIndex("y"), 1);
    EXPECT_EQ(interpreter.GetVariableIndex("z"), -1);
    EXPECT_EQ(interpreter.GetVariableIndex(nullptr), -1);
    EXPECT_EQ(interpreter.GetVariableValue("x"), 0.0);  // new variables start at 0
    EXPECT_TRUE(interpreter.SetVariableValue("x", 5));
    // Index 1 is y, so the evaluation below is 5 - 3 = 2.
    EXPECT_TRUE(interpreter.SetVariableValue(1, 3));
    EXPECT_EQ(interpreter.Evaluate(), 2);

    // Setters report an unknown name or index by returning false, while the value getters further
    // down throw.
    EXPECT_FALSE(interpreter.SetVariableValue("z", 1));
    EXPECT_FALSE(interpreter.SetVariableValue(2, 1));
    EXPECT_EQ(interpreter.GetVariableName(2), nullptr);
    EXPECT_EQ(errorCode([&] { interpreter.GetVariableValue("z"); }), kUnknownVariable);
    // Out-of-range indices are checked.
    EXPECT_EQ(errorCode([&] { interpreter.GetVariableValue(7); }), kUnknownVariable);
    EXPECT_EQ(errorCode([&] { interpreter.GetVariableValue(-1); }), kUnknownVariable);

    FunctionInterpreter copy(interpreter);  // values are not copied
    EXPECT_EQ(copy.GetVariableValue("x"), 0.0);
    // Equality ignores variable values: x is 5 in one interpreter and 0 in the other, yet they
    // compare equal.
    EXPECT_TRUE(copy == interpreter);
}

TEST(FunctionInterpreter, ValueErrorsArriveAtEvaluation)
{
    FunctionInterpreter interpreter("1/x");
    // x still has its starting value 0. Building succeeded because the divisor is not a constant,
    // and the failed evaluation leaves the interpreter usable: 1/4 gives 0.25 next.
    EXPECT_EQ(errorCode([&] { interpreter.Evaluate(); }), kDivisionByZero);
    interpreter.SetVariableValue("x", 4);
    EXPECT_EQ(interpreter.Evaluate(), 0.25);
}

TEST(FunctionInterpreter, ManySamples)
{
    FunctionInterpreter interpreter("x+1");
    const double xs[] = { 1, 2, 3 };
    EXPECT_EQ(samples(interpreter.EvaluateMultiple(3), 3), (std::vector<double> { 1, 1, 1 }));  // x = 0
    ASSERT_TRUE(interpreter.SetVariableValueMultiple("x", xs, 3));
    EXPECT_EQ(samples(interpreter.EvaluateMultiple(3), 3), (std::vector<double> { 2, 3, 4 }));
    // A count of zero yields a null array, not an empty one, so callers must test before indexing.
    EXPECT_EQ(interpreter.EvaluateMultiple(0), nullptr);

    // Without a sample array the single value stands for every sample.
    interpreter.SetVariableValueMultiple("x", nullptr, 0);
    interpreter.SetVariableValue("x", 5);
    EXPECT_EQ(samples(interpreter.EvaluateMultiple(3), 3), (std::vector<double> { 6, 6, 6 }));
}

TEST(FunctionInterpreter, MoreSamplesThanSetIsRefused)
{
    FunctionInterpreter interpreter("x*2+y");
    const double xs[] = { 1, 2 };
    interpreter.SetVariableValueMultiple("x", xs, 2);
    // y has no sample array and counts as 0 for both samples, so the second one is 2*2 + 0 = 4.
    EXPECT_EQ(interpreter.EvaluateMultiple(2)[1], 4);
    EXPECT_EQ(interpreter.EvaluateMultiple(1000), nullptr);  // never reads past the two samples
    std::vector<unsigned char> flags(1000, 0);
    EXPECT_EQ(interpreter.EvaluateMultipleSafely(flags.data(), 1000), nullptr);
    // The last flag is set too, so a refused call is visible in the flags as well as in the null
    // result.
    EXPECT_EQ(flags[999], kUnknownVariable);
    EXPECT_EQ(errorCode([&] { interpreter.GetVariableValueMultiple("x", 3); }), kUnknownVariable);
}

TEST(FunctionInterpreter, SafeSamplesFlagFailures)
{
    FunctionInterpreter interpreter("1/x");
    const double xs[] = { 1, 0, 2 };
    interpreter.SetVariableValueMultiple("x", xs, 3);
    unsigned char flags[3] = { 0, 0, 0 };
    // Sample 1 divides by 0, and its flag is checked rather than its value. The neighbours still
    // give 1/1 and 1/2 with flags of 0.
    SampleArray result = interpreter.EvaluateMultipleSafely(flags, 3);
    ASSERT_TRUE(result);
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[2], 0.5);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], kDivisionByZero);
    EXPECT_EQ(flags[2], 0);
    // A null flags array behaves as the plain evaluation.
    EXPECT_TRUE(interpreter.EvaluateMultipleSafely(nullptr, 3));
}

TEST(FunctionInterpreter, EmptyInterpreterGivesErrorsNotCrashes)
{
    FunctionInterpreter empty;
    unsigned char flags[2] = {};
    EXPECT_EQ(errorCode([&] { empty.Evaluate(); }), kEmptyExpression);
    EXPECT_EQ(errorCode([&] { empty.EvaluateMultiple(2); }), kEmptyExpression);
    EXPECT_EQ(errorCode([&] { empty.EvaluateMultipleSafely(flags, 2); }), kEmptyExpression);
    EXPECT_EQ(errorCode([&] { empty.CopyExpression(); }), kEmptyExpression);
    // Unlike evaluation and copying, these two queries accept an empty interpreter: it counts as
    // constant and its derivative is a tree worth 0.
    EXPECT_TRUE(empty.IsConstant());
    EXPECT_EQ(empty.PartialDerivative("x")->Evaluate(), 0.0);

    // An unbound variable (a node no interpreter holds) reports an unknown variable.
    Variable loose("x");
    EXPECT_EQ(errorCode([&] { loose.Evaluate(); }), kUnknownVariable);
    EXPECT_EQ(loose.EvaluateMultiple(2), nullptr);
}

TEST(FunctionInterpreter, SimplificationDropsVariablesAndKeepsValues)
{
    FunctionInterpreter interpreter("x*0 + y");
    // x*0 folds to 0 and 0 + y folds to y, so x no longer appears in the tree and gets no entry in
    // the table.
    ASSERT_EQ(interpreter.GetNumberOfVariables(), 1);
    EXPECT_STREQ(interpreter.GetVariableName(0), "y");
    EXPECT_TRUE(interpreter.GetExpression()->IsAVariable());

    FunctionInterpreter sum("x+y");
    sum.SetVariableValue("x", 2);
    sum.SetVariableValue("y", 3);
    sum *= FunctionInterpreter("2");  // rebuilds the table
    // The values set before the rebuild survive it: (2 + 3) * 2 = 10.
    EXPECT_EQ(sum.Evaluate(), 10);
}

TEST(FunctionInterpreter, ReplacingAVariableKeepsTheOtherIndices)
{
    FunctionInterpreter interpreter("x*2");
    interpreter.ReplaceVariableWithExpression("x", FunctionInterpreter("y+1"));
    // The count includes the emptied slot 0, so a loop over indices must expect a null name.
    EXPECT_EQ(interpreter.GetNumberOfVariables(), 2);
    EXPECT_EQ(interpreter.GetVariableIndex("x"), -1);
    EXPECT_EQ(interpreter.GetVariableName(0), nullptr);  // the removed record keeps its slot
    EXPECT_EQ(interpreter.GetVariableIndex("y"), 1);
    interpreter.SetVariableValue("y", 3);
    // With y = 3 the tree is (3 + 1) * 2 = 8.
    EXPECT_EQ(interpreter.Evaluate(), 8);

    EXPECT_EQ(errorCode([&] { interpreter.ReplaceVariableWithExpression("q", FunctionInterpreter("1")); }),
              kUnknownVariable);
    // Slot 0 still exists but holds no variable, so replacing by that index fails like an unknown
    // name.
    EXPECT_EQ(errorCode([&] { interpreter.ReplaceVariableWithExpression(0, FunctionInterpreter("1")); }),
              kUnknownVariable);
}

TEST(FunctionInterpreter, CompoundAssignment)
{
    FunctionInterpreter empty;
    FunctionInterpreter product("x+1");
    // An empty right side acts as 0 in a product, giving 0 whatever x is.
    product *= empty;
    EXPECT_EQ(product.Evaluate(), 0);

    FunctionInterpreter quotient("x+1");
    // An empty divisor also acts as 0, but the error comes at the assignment, not at evaluation.
    // The target keeps x+1, as the value 4 below shows.
    EXPECT_EQ(errorCode([&] { quotient /= empty; }), kDivisionByZero);
    EXPECT_EQ(errorCode([&] { quotient %= empty; }), kDivisionByZero);
    quotient += empty;  // unchanged
    quotient -= empty;
    quotient.SetVariableValue("x", 3);
    EXPECT_EQ(quotient.Evaluate(), 4);

    quotient /= expression::constant(2);
    quotient -= FunctionInterpreter("x");
    quotient.SetVariableValue("x", 3);
    EXPECT_EQ(quotient.Evaluate(), -1);  // (x+1)/2 - x

    FunctionInterpreter assigned;
    assigned = expression::plus(expression::variable("a"), expression::constant(1));
    assigned.SetVariableValue("a", 1);
    EXPECT_EQ(assigned.Evaluate(), 2);
    assigned = FunctionInterpreter("a*3");
    EXPECT_EQ(assigned.GetVariableValue("a"), 0.0);  // a copy's values start at 0
}

TEST(FunctionInterpreter, ComparisonOfInterpreters)
{
    FunctionInterpreter empty, otherEmpty, x("x");
    EXPECT_TRUE(empty == otherEmpty);
    EXPECT_FALSE(empty == x);
    EXPECT_TRUE(empty != *x.GetExpression());
    EXPECT_TRUE(x == *x.GetExpression());
    // Comparison follows the tree's operand order, so sums that are mathematically equal can still
    // differ.
    EXPECT_FALSE(FunctionInterpreter("x+1") == FunctionInterpreter("1+x"));
}

TEST(FunctionInterpreter, DerivativeFailuresAreReportedAtTheTop)
{
    // A sum whose operand has no derivative answers "no tree" as a node...
    FunctionInterpreter sum("x + (x % 2)");
    EXPECT_EQ(sum.GetExpression()->PartialDerivative("x"), nullptr);
    // ...and the whole expression turns that into an error instead of null.
    EXPECT_EQ(errorCode([&] { sum.PartialDerivative("x"); }), kNoDerivative);
    // A product adopting the missing tree raises an empty expression.
    FunctionInterpreter product("2 * (x + (x % 2))");
    EXPECT_EQ(errorCode([&] { product.PartialDerivative("x"); }), kEmptyExpression);

    FunctionInterpreter cube("x^3");
    // Reading a value at an index outside the table throws, but differentiating by one does not.
    EXPECT_EQ(cube.PartialDerivative(5)->Evaluate(), 0.0);  // invalid index: constant 0
}

TEST(FunctionInterpreter, BuildingFromFunctionsAndOperators)
{
    FunctionInterpreter x("x");
    // The new interpreter has its own variable table, and x stays usable as an operand for the sum
    // below.
    FunctionInterpreter root(kSqrtFunction, x);
    root.SetVariableValue("x", 16);
    EXPECT_EQ(root.Evaluate(), 4);
    // ATAN2 needs two arguments, so building it from a single operand is rejected as an unknown
    // function type.
    EXPECT_EQ(errorCode([&] { FunctionInterpreter bad(kArcTan2Function, x); }), kUnknownFunctionType);

    FunctionInterpreter sum(x, kPlusOperator, FunctionInterpreter("y"));
    sum.SetVariableValue("x", 1);
    sum.SetVariableValue("y", 2);
    EXPECT_EQ(sum.Evaluate(), 3);
    EXPECT_EQ(errorCode([&] { FunctionInterpreter bad(x, kReservedOperator, x); }), kUnknownOperatorType);
}
