// ArcTan2Function: values, arrays and the derivative of ATAN2(u, v).

#include "common/expression/ArcTan2Function.hpp"

#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/detail/Numeric.hpp"
#include "common/expression/detail/TreeBuilding.hpp"

#include <cmath>

using namespace expression::detail;

// Combines the results of two operand subtrees with atan2, for a single value, an array or an
// array with failure flags, and builds a derivative tree. Each evaluator gets both operands'
// results before it combines any. The array forms write into the first operand's buffer and return
// it, or return null when either operand gives no array. The derivative works on copies of the
// operands, so this node stays unchanged, and a failure while building passes to the caller.
double ArcTan2Function::Evaluate() const
{
    const double v = mSecondArgument->Evaluate();
    const double u = mArgument->Evaluate();
    return deg(std::atan2(u, v));
}

SampleArray ArcTan2Function::EvaluateMultiple(int count) const
{
    SampleArray u = mArgument->EvaluateMultiple(count);
    SampleArray v = mSecondArgument->EvaluateMultiple(count);
    if (!u || !v)
        return nullptr;
    // For u = 1 and v = -1 this gives 135, where the quotient -1 alone would lead to -45.
    for (int i = 0; i < count; ++i)
        u[i] = deg(std::atan2(u[i], v[i]));
    return u;
}

SampleArray ArcTan2Function::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    SampleArray u = mArgument->EvaluateMultipleSafely(flags, count);
    SampleArray v = mSecondArgument->EvaluateMultipleSafely(flags, count);
    if (!u || !v)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        // Both operands report into the same flags, so a failure in either one leaves u[i]
        // unconverted.
        if (flags[i] == 0)
            u[i] = deg(std::atan2(u[i], v[i]));
    }
    return u;
}

std::unique_ptr<Parser> ArcTan2Function::PartialDerivative(const char* name) const
{
    // d atan2(u, v) = (du * v - u * dv) / (u^2 + v^2): the quotient rule's
    // numerator over u^2 + v^2, the form of d atan(u/v) that stays defined
    // where v is 0 (everywhere but the origin).
    std::unique_ptr<Parser> du = mArgument->PartialDerivative(name);
    std::unique_ptr<Parser> first = node<MultiplyOperator>(std::move(du), copy(mSecondArgument));
    std::unique_ptr<Parser> dv = mSecondArgument->PartialDerivative(name);
    std::unique_ptr<Parser> second = node<MultiplyOperator>(copy(mArgument), std::move(dv));
    std::unique_ptr<Parser> numerator = node<MinusOperator>(std::move(first), std::move(second));
    // PowerOperator truncates the exponent of a negative base; 2.0 is unchanged by that, so u = -3
    // still gives 9.
    std::unique_ptr<Parser> uSquared = node<PowerOperator>(copy(mArgument), K(2.0));
    std::unique_ptr<Parser> vSquared = node<PowerOperator>(copy(mSecondArgument), K(2.0));
    std::unique_ptr<Parser> denominator = node<PlusOperator>(std::move(uSquared), std::move(vSquared));
    return node<DivideOperator>(std::move(numerator), std::move(denominator));
}
