// The comparison operator nodes. Operands that are equal nodes make the
// comparison a constant when simplified, whatever their values.

#include "common/expression/ComparisonOperators.hpp"

#include "common/expression/detail/ArrayEvaluation.hpp"

#include <utility>

using namespace expression::detail;

// Generates the evaluation and simplification members of one comparison class from a test written
// in terms of l and r, the parameter names of the generated helper. The helper carries the class
// name, so the expansions can share one source file. Single evaluation stores the left value
// first, which fixes the order of the two operand calls. Arrays go through the same helper in two
// halves, before and after the left operand is evaluated, so both routes apply one rule. Simplify
// lets the base class work on the operands first and only then compares them.
#define TP_DEFINE_COMPARISON(ClassName, test, valueForEqualOperands)                              \
    namespace {                                                                                   \
    double compare##ClassName(double l, double r) { return (test) ? 1.0 : 0.0; }                  \
    }                                                                                             \
    double ClassName::Evaluate() const                                                            \
    {                                                                                             \
        const double l = mLeft->Evaluate();                                                       \
        return compare##ClassName(l, mRight->Evaluate());                                         \
    }                                                                                             \
    bool ClassName::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const   \
    {                                                                                             \
        return binaryBeforeLeft(*mLeft, *mRight, flags, count, right);                            \
    }                                                                                             \
    SampleArray ClassName::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags, \
                                           int count) const                                       \
    {                                                                                             \
        return binaryAfterLeft(*mLeft, *mRight, std::move(left), std::move(right), flags, count,  \
                               compare##ClassName, infallible(compare##ClassName));               \
    }                                                                                             \
    void ClassName::Simplify()                                                                    \
    {                                                                                             \
        OperationParser::Simplify();                                                              \
        if (mLeft->IsEqualTo(*mRight, OperandTest::Kind))                                         \
            ReplaceSelfWithConstant(valueForEqualOperands);                                       \
    }

// The last argument has to agree with what the test gives when l equals r, because Simplify puts
// it in place of the whole comparison. For 3 and 3, l < r is false, hence 0.0, while l <= r is
// true, hence 1.0. A new comparison needs the same check.
TP_DEFINE_COMPARISON(IsLessThanOperator, l < r, 0.0)
TP_DEFINE_COMPARISON(IsGreaterThanOperator, l > r, 0.0)
TP_DEFINE_COMPARISON(IsEqualToOperator, l == r, 1.0)
TP_DEFINE_COMPARISON(IsNotEqualToOperator, l != r, 0.0)
TP_DEFINE_COMPARISON(IsLessThanOrEqualToOperator, l <= r, 1.0)
TP_DEFINE_COMPARISON(IsGreaterThanOrEqualToOperator, l >= r, 1.0)
