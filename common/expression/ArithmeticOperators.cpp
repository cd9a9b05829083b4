// The arithmetic operator nodes: values, arrays, derivatives, simplification.

#include "common/expression/ArithmeticOperators.hpp"

#include "common/expression/OneArgumentFunctions.hpp"
#include "common/expression/detail/ArrayEvaluation.hpp"
#include "common/expression/detail/Numeric.hpp"
#include "common/expression/detail/TreeBuilding.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace expression::detail;

namespace {

double plus(double l, double r) { return l + r; }
double minus(double l, double r) { return l - r; }
double times(double l, double r) { return l * r; }

// Each evaluation rule below gives the evaluation of one operator:
//   value(left, right)                                   single evaluation
//   before(left, right, flags, count, rightSamples)      first half of arrays
//   after(left, right, leftSamples, rightSamples, flags, count)
//                                                        second half of arrays
// (flags null for plain arrays; see OperationParser::EvaluateArrays).

/// An operation that cannot fail; the left operand is evaluated first.
template<double (*combine)(double, double)>
struct Infallible {
    static double value(const Parser& left, const Parser& right)
    {
        const double l = left.Evaluate();
        return combine(l, right.Evaluate());
    }
    static bool before(const Parser& left, const Parser& right, unsigned char* flags, int count,
                       SampleArray& rightSamples)
    {
        return binaryBeforeLeft(left, right, flags, count, rightSamples);
    }
    static SampleArray after(const Parser& left, const Parser& right, SampleArray leftSamples,
                             SampleArray rightSamples, unsigned char* flags, int count)
    {
        return binaryAfterLeft(left, right, std::move(leftSamples), std::move(rightSamples), flags, count, combine,
                               infallible(combine));
    }
};

/// "/".
struct Quotient {
    static bool divisorIsZero(double r) { return r == 0.0; }
    /// The divisor is known not to be zero.
    static double apply(double l, double r) { return l / r; }
    /// Plain arrays divide without a test (infinity or not-a-number for 0).
    static double plain(double l, double r) { return apply(l, r); }
};

/// "%" on operands truncated to 64-bit integers, with the sign of the dividend.
struct Remainder {
    static bool divisorIsZero(double r) { return toInt64(r) == 0; }
    /// The divisor is known not to truncate to zero.
    static double apply(double l, double r) { return static_cast<double>(remainder64(toInt64(l), toInt64(r))); }
    /// Plain arrays have no error channel: a divisor that truncates to 0 gives NaN.
    static double plain(double l, double r)
    {
        if (divisorIsZero(r))
            return std::numeric_limits<double>::quiet_NaN();
        return apply(l, r);
    }
};

/// An operation that fails for a zero divisor (kDivisionByZero). The divisor
/// is evaluated and tested before the dividend.
template<class Operation>
struct Division {
    static double value(const Parser& left, const Parser& right)
    {
        const double r = right.Evaluate();
        if (Operation::divisorIsZero(r))
            Parser::ThrowError(kDivisionByZero, -1, -1);
        return Operation::apply(left.Evaluate(), r);
    }
    static bool before(const Parser& left, const Parser& right, unsigned char* flags, int count,
                       SampleArray& rightSamples)
    {
        return binaryBeforeLeft(left, right, flags, count, rightSamples);
    }
    static SampleArray after(const Parser& left, const Parser& right, SampleArray leftSamples,
                             SampleArray rightSamples, unsigned char* flags, int count)
    {
        if (flags && !left.IsAConstant() && right.IsAConstant() && Operation::divisorIsZero(right.Evaluate())) {
            // A constant zero divisor fails every sample, also those already failed.
            if (leftSamples)
                std::memset(flags, kDivisionByZero, static_cast<size_t>(count));
            return leftSamples;
        }
        return binaryAfterLeft(left, right, std::move(leftSamples), std::move(rightSamples), flags, count,
                               Operation::plain, [](double& l, double r, unsigned char& flag) {
                                   if (Operation::divisorIsZero(r))
                                       flag = kDivisionByZero;
                                   else
                                       l = Operation::apply(l, r);
                               });
    }
};

#define TP_DEFINE_EVALUATION(ClassName, Rule)                                                     \
    double ClassName::Evaluate() const { return Rule::value(*mLeft, *mRight); }                  \
    bool ClassName::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const   \
    {                                                                                             \
        return Rule::before(*mLeft, *mRight, flags, count, right);                                \
    }                                                                                             \
    SampleArray ClassName::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags, \
                                           int count) const                                       \
    {                                                                                             \
        return Rule::after(*mLeft, *mRight, std::move(left), std::move(right), flags, count);     \
    }

/// A sample base with the exponent of the sample or of a constant exponent.
double power(double base, double exponent)
{
    if (base > 0.0)
        return std::pow(base, exponent);
    if (base < 0.0)
        return std::pow(base, static_cast<double>(toInt64(exponent)));
    return base;  // zero or not-a-number stays as it is
}

/// A constant base with the sample exponents.
double powerOfConstantBase(double base, double exponent)
{
    if (base > 0.0)
        return std::pow(base, exponent);
    if (base == 0.0)
        return 0.0;
    return std::pow(base, static_cast<double>(toInt64(exponent)));
}

/// The array rule of "^": a Constant base has its own (the shared array
/// evaluation combines a Constant left operand with the right one's samples).
auto powerRuleFor(const Parser& base) { return base.IsAConstant() ? powerOfConstantBase : power; }

bool isSumOrDifference(const Parser* operand)
{
    return dynamic_cast<const PlusOperator*>(operand) || dynamic_cast<const MinusOperator*>(operand);
}

/// d(L op R) = op(dL, dR) for a sum or a difference; when building fails
/// there is no tree and the error is not passed on. A chain of sums and
/// differences is differentiated in a loop up its left spine: the lowest one's
/// left operand first, then each right operand from the bottom up, the order
/// of a recursion. Once a level has no tree, no level above it has one (the
/// derivative would be built over a missing operand), so the answer is known.
std::unique_ptr<Parser> termwiseDerivative(const OperationParser& top, const char* name)
{
    const OperationParser* level = &top;
    while (isSumOrDifference(level->GetLeft()))
        level = static_cast<const OperationParser*>(level->GetLeft());
    std::unique_ptr<Parser> derivative;
    try {
        derivative = level->GetLeft()->PartialDerivative(name);
    } catch (const ParseErrorMsg&) {
        return nullptr;
    }
    for (;;) {
        try {
            std::unique_ptr<Parser> dR = level->GetRight()->PartialDerivative(name);
            if (dynamic_cast<const PlusOperator*>(level))
                derivative = node<PlusOperator>(std::move(derivative), std::move(dR));
            else
                derivative = node<MinusOperator>(std::move(derivative), std::move(dR));
        } catch (const ParseErrorMsg&) {
            return nullptr;
        }
        if (level == &top)
            return derivative;
        level = static_cast<const OperationParser*>(level->GetParent());
    }
}

/// The two terms of the product rule, Multiply(dL, copy R) and
/// Multiply(copy L, dR), built in that order; a failure passes on.
std::pair<std::unique_ptr<Parser>, std::unique_ptr<Parser>> productRuleTerms(
    const Parser& left, const Parser& right, const char* name)
{
    std::unique_ptr<Parser> dL = left.PartialDerivative(name);
    std::unique_ptr<Parser> copyR = right.MakeCopy();
    std::unique_ptr<Parser> first = node<MultiplyOperator>(std::move(dL), std::move(copyR));
    std::unique_ptr<Parser> copyL = left.MakeCopy();
    std::unique_ptr<Parser> dR = right.PartialDerivative(name);
    std::unique_ptr<Parser> second = node<MultiplyOperator>(std::move(copyL), std::move(dR));
    return { std::move(first), std::move(second) };
}

} // namespace

TP_DEFINE_EVALUATION(PlusOperator, Infallible<plus>)
TP_DEFINE_EVALUATION(MinusOperator, Infallible<minus>)
TP_DEFINE_EVALUATION(MultiplyOperator, Infallible<times>)
TP_DEFINE_EVALUATION(DivideOperator, Division<Quotient>)
TP_DEFINE_EVALUATION(ModulusOperator, Division<Remainder>)

// Plus

std::unique_ptr<Parser> PlusOperator::PartialDerivative(const char* name) const
{
    return termwiseDerivative(*this, name);
}

void PlusOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 0.0)) {
        ReplaceSelfWith(mRight.get());
    } else if (IsConstantValue(*mRight, 0.0)) {
        ReplaceSelfWith(mLeft.get());
    } else if (mLeft->IsEqualTo(*mRight, OperandTest::Kind)) {
        try {
            std::unique_ptr<Parser> two = K(2.0);
            std::unique_ptr<Parser> copyL = copy(mLeft);
            ReplaceSelfWithNew(node<MultiplyOperator>(std::move(two), std::move(copyL)));
        } catch (const ParseErrorMsg&) {
        }
    }
}

// Minus

std::unique_ptr<Parser> MinusOperator::PartialDerivative(const char* name) const
{
    return termwiseDerivative(*this, name);
}

void MinusOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 0.0)) {
        if (!mParent)
            return;
        std::unique_ptr<Parser> negation;
        try {
            // Allocation precedes the move, so a failure leaves mRight in place.
            negation.reset(new NegFunction(std::move(mRight)));
        } catch (const ParseErrorMsg&) {
            return;
        }
        mParent->ReplaceArgument(this, negation);
    } else if (IsConstantValue(*mRight, 0.0)) {
        ReplaceSelfWith(mLeft.get());
    } else if (mRight->IsEqualTo(*mLeft, OperandTest::Kind)) {
        ReplaceSelfWithConstant(0.0);
    }
}

// Multiply

std::unique_ptr<Parser> MultiplyOperator::PartialDerivative(const char* name) const
{
    auto [first, second] = productRuleTerms(*mLeft, *mRight, name);
    return node<PlusOperator>(std::move(first), std::move(second));
}

bool MultiplyOperator::IsConstantFrom(OperandTest test) const
{
    return IsConstantWhenDecided(test, isZero, isZero);
}

void MultiplyOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 0.0)) {
        ReplaceSelfWithConstant(0.0);
    } else if (IsConstantValue(*mLeft, 1.0)) {
        ReplaceSelfWith(mRight.get());
    } else if (IsConstantValue(*mRight, 0.0)) {
        ReplaceSelfWithConstant(0.0);
    } else if (IsConstantValue(*mRight, 1.0)) {
        ReplaceSelfWith(mLeft.get());
    } else if (mLeft->IsEqualTo(*mRight, OperandTest::Kind)) {
        try {
            std::unique_ptr<Parser> copyL = copy(mLeft);
            std::unique_ptr<Parser> two = K(2.0);
            ReplaceSelfWithNew(node<PowerOperator>(std::move(copyL), std::move(two)));
        } catch (const ParseErrorMsg&) {
        }
    }
}

// Divide

std::unique_ptr<Parser> DivideOperator::PartialDerivative(const char* name) const
{
    auto [first, second] = productRuleTerms(*mLeft, *mRight, name);
    std::unique_ptr<Parser> numerator = node<MinusOperator>(std::move(first), std::move(second));
    std::unique_ptr<Parser> copyR = copy(mRight);
    std::unique_ptr<Parser> two = K(2.0);
    std::unique_ptr<Parser> denominator = node<PowerOperator>(std::move(copyR), std::move(two));
    return node<DivideOperator>(std::move(numerator), std::move(denominator));
}

bool DivideOperator::IsConstantFrom(OperandTest test) const
{
    return IsConstantWhenDecided(test, isZero, nullptr);
}

void DivideOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 0.0))
        ReplaceSelfWithConstant(0.0);
    else if (mLeft->IsEqualTo(*mRight, OperandTest::Kind))
        ReplaceSelfWithConstant(1.0);
}

// Modulus

void ModulusOperator::Simplify()
{
    OperationParser::Simplify();
    if (mLeft->IsEqualTo(*mRight, OperandTest::Kind))
        ReplaceSelfWithConstant(0.0);
}

// Power

double PowerOperator::Evaluate() const
{
    const double l = mLeft->Evaluate();
    const double r = mRight->Evaluate();
    if (l > 0.0)
        return std::pow(l, r);
    if (l == 0.0)
        return 0.0;
    return std::pow(l, static_cast<double>(toInt32(r)));
}

bool PowerOperator::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const
{
    return binaryBeforeLeft(*mLeft, *mRight, flags, count, right);
}

SampleArray PowerOperator::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags, int count) const
{
    const auto rule = powerRuleFor(*mLeft);
    return binaryAfterLeft(*mLeft, *mRight, std::move(left), std::move(right), flags, count, rule, infallible(rule));
}

std::unique_ptr<Parser> PowerOperator::PartialDerivative(const char* name) const
{
    // d(L^R) = dL * (R * L^(R-1)) + L^R * (dR * ln L)
    std::unique_ptr<Parser> dL = mLeft->PartialDerivative(name);
    std::unique_ptr<Parser> copyR = copy(mRight);
    std::unique_ptr<Parser> copyL = copy(mLeft);
    std::unique_ptr<Parser> copyR2 = copy(mRight);
    std::unique_ptr<Parser> one = K(1.0);
    std::unique_ptr<Parser> exponent = node<MinusOperator>(std::move(copyR2), std::move(one));
    std::unique_ptr<Parser> lowered = node<PowerOperator>(std::move(copyL), std::move(exponent));
    std::unique_ptr<Parser> factor = node<MultiplyOperator>(std::move(copyR), std::move(lowered));
    std::unique_ptr<Parser> first = node<MultiplyOperator>(std::move(dL), std::move(factor));
    std::unique_ptr<Parser> copyL2 = copy(mLeft);
    std::unique_ptr<Parser> copyR3 = copy(mRight);
    std::unique_ptr<Parser> whole = node<PowerOperator>(std::move(copyL2), std::move(copyR3));
    std::unique_ptr<Parser> dR = mRight->PartialDerivative(name);
    std::unique_ptr<Parser> copyL3 = copy(mLeft);
    std::unique_ptr<Parser> logarithm = node<LnFunction>(std::move(copyL3));
    std::unique_ptr<Parser> inner = node<MultiplyOperator>(std::move(dR), std::move(logarithm));
    std::unique_ptr<Parser> second = node<MultiplyOperator>(std::move(whole), std::move(inner));
    return node<PlusOperator>(std::move(first), std::move(second));
}

bool PowerOperator::IsConstantFrom(OperandTest test) const
{
    return IsConstantWhenDecided(test, [](double base) { return base == 1.0 || base == 0.0; }, isZero);
}

void PowerOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 1.0) || IsConstantValue(*mLeft, 0.0))
        ReplaceSelfWithConstant(mLeft->Evaluate());
    else if (IsConstantValue(*mRight, 0.0))
        ReplaceSelfWithConstant(1.0);
    else if (IsConstantValue(*mRight, 1.0))
        ReplaceSelfWith(mLeft.get());
}
