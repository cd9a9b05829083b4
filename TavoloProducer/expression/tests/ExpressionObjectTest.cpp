// The expression object, checked for both builds: the producer's
// TPMathematicalExpression and the renderer's TRMathematicalExpression.

#include "TavoloProducer/expression/TPMathematicalExpression.hpp"
#include "TavoloRenderer/Source/expression/TRMathematicalExpression.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// Captures log lines for the test's lifetime.
class LogCapture {
public:
    LogCapture()
    {
        // The sink captures this, so the object must stay at its address until the destructor has
        // put the earlier sink back.
        previous_ = fnd::setLogSinkForTesting([this](std::string_view line) { lines.emplace_back(line); });
    }
    // Without this, later log lines would be written into a destroyed vector.
    ~LogCapture() { fnd::setLogSinkForTesting(previous_); }
    std::vector<std::string> lines;

private:
    fnd::LogSink previous_;
};

// NaN compares unequal even to itself, so a NaN result is checked by its bits; memcpy reads them
// without breaking the aliasing rules.
uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Empty fixture: the type parameter is what matters, and each typed test below runs once for each
// class in ExpressionClasses.
template<class T>
class ExpressionObject : public testing::Test { };

using ExpressionClasses = testing::Types<TPMathematicalExpression, TRMathematicalExpression>;
TYPED_TEST_SUITE(ExpressionObject, ExpressionClasses);

} // namespace

TYPED_TEST(ExpressionObject, FailuresGiveNullAndTheText)
{
    EXPECT_FALSE(TypeParam::create());  // init never makes an object

    // Starts with a text so that the check below proves the error is cleared, not merely left
    // untouched.
    std::optional<fnd::String> error = fnd::String("stale");
    EXPECT_FALSE(TypeParam::createWithString(nullptr, &error));
    EXPECT_FALSE(error.has_value());  // nil formula: nil error

    // "1/0" is refused although "1/x" is accepted in the next test: both operands are constant, so
    // the division already fails while the formula is built, before the tolerant trial evaluation.
    const struct {
        const char* formula;
        const char* text;
    } cases[] = {
        { "", "Syntax Error: Empty Expression" },
        { "   ", "Syntax Error: Empty Expression" },
        { "(x", "Unbalanced parenthesis" },
        { "1/0", "Division by zero" },
        { "foo(x)", "Unknown Function type" },
        { "1 : 2", "Missing ? in ?: operator" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        const fnd::String formula(c.formula);
        // Fresh for each case, so a text from the previous formula cannot satisfy the check.
        std::optional<fnd::String> text;
        EXPECT_FALSE(TypeParam::createWithString(&formula, &text));
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }

    // Without an error address the text is logged as one line.
    LogCapture capture;
    const fnd::String formula("(x");
    EXPECT_FALSE(TypeParam::createWithString(&formula));
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "Unbalanced parenthesis\n");
}

TYPED_TEST(ExpressionObject, TrialEvaluationToleratesValueErrors)
{
    const fnd::String formula("1/x");
    std::optional<fnd::String> error;
    fnd::Ref<TypeParam> expression = TypeParam::createWithString(&formula, &error);
    ASSERT_TRUE(expression);
    EXPECT_FALSE(error.has_value());
    // Sign 0, exponent bits all set and only the top fraction bit set: the usual double quiet NaN.
    // EXPECT_EQ on the doubles themselves would fail.
    EXPECT_EQ(bitsOf(expression->evaluate()), 0x7FF8000000000000u);  // a quiet NaN at x = 0
    // The earlier error must not stick: 1/4 gives 0.25.
    expression->setValueForVariable(4, "x");
    EXPECT_EQ(expression->evaluate(), 0.25);
    EXPECT_EQ(expression->valueForVariable("x"), 4);
}

TYPED_TEST(ExpressionObject, VariablesByName)
{
    const fnd::String formula("time*2");
    fnd::Ref<TypeParam> expression = TypeParam::createWithString(&formula);
    ASSERT_TRUE(expression);
    // One entry names a variable and one does not; only the first may count, so the result is 1.5
    // * 2 = 3.
    fnd::Ref<fnd::Dictionary> values = fnd::Dictionary::create({
        { fnd::Value("time"), fnd::Value(1.5) },
        { fnd::Value("other"), fnd::Value(100) },
    });
    expression->setVariableValues(*values);
    EXPECT_EQ(expression->evaluate(), 3);
    EXPECT_EQ(expression->valueForVariable("other"), 0.0);  // not a variable of the formula
    expression->setValueForVariable(9, "other");            // ignored
    EXPECT_EQ(expression->valueForVariable("other"), 0.0);

    // Variables the dictionary does not mention keep their values.
    const fnd::String sum("a+b");
    fnd::Ref<TypeParam> both = TypeParam::createWithString(&sum);
    both->setValueForVariable(1, "a");
    // Only b is named, so a keeps its 1 and the sum is 1 + 2 = 3.
    both->setVariableValues(*fnd::Dictionary::create({ { fnd::Value("b"), fnd::Value(2) } }));
    EXPECT_EQ(both->evaluate(), 3);

    // Variables removed by simplification have no entry.
    const fnd::String folded("x*0 + y");
    // "x*0" folds to a constant, leaving y as the only variable. Setting x to 5 is therefore
    // ignored and reading it gives 0.0, not 5.
    fnd::Ref<TypeParam> simplified = TypeParam::createWithString(&folded);
    simplified->setValueForVariable(5, "x");
    EXPECT_EQ(simplified->valueForVariable("x"), 0.0);
}

TYPED_TEST(ExpressionObject, OneShotEvaluation)
{
    LogCapture capture;
    // One formula for each outcome: a constant, a variable taken as 0.0 (0 + 1 = 1), a failure
    // during evaluation and a failure during the build.
    const fnd::String sum("2+3"), shifted("x+1"), reciprocal("1/x"), broken("2 x");
    EXPECT_EQ(TypeParam::evaluateString(&sum), 5);
    EXPECT_EQ(TypeParam::evaluateString(&shifted), 1);
    EXPECT_EQ(TypeParam::evaluateString(nullptr), 0);
    // Checked before the failing formulas run, which proves that the two good ones and the nil
    // formula log nothing.
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_EQ(TypeParam::evaluateString(&reciprocal), 0);
    EXPECT_EQ(TypeParam::evaluateString(&broken), 0);
    ASSERT_EQ(capture.lines.size(), 2u);
    // The captured line ends in one newline although this message's format has none.
    EXPECT_EQ(capture.lines[0], "Parser Error: Division by zero\n");
    EXPECT_EQ(capture.lines[1], "Parser Error: Syntax Error: Operator anticipated\n");
}

// Both classes come from one shared declaration, so this checks that each is registered under its
// own name.
TEST(ExpressionObjectClasses, EachBuildHasItsOwnClassName)
{
    EXPECT_EQ(TPMathematicalExpression::staticClass().name(), "TPMathematicalExpression");
    EXPECT_EQ(TRMathematicalExpression::staticClass().name(), "TRMathematicalExpression");
}
