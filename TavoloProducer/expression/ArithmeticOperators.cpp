// The arithmetic operator nodes: values, arrays, derivatives, simplification.

#include "TavoloProducer/expression/ArithmeticOperators.hpp"

#include "TavoloProducer/expression/OneArgumentFunctions.hpp"
#include "TavoloProducer/expression/detail/ArrayEvaluation.hpp"
#include "TavoloProducer/expression/detail/Numeric.hpp"
#include "TavoloProducer/expression/detail/TreeBuilding.hpp"

#include <cmath>
#include <cstring>
#include <limits>

using namespace expression::detail;

namespace {

// Implements the arithmetic nodes of an expression tree, evaluating to one value, to an array of
// samples, or to an array with an error flag per sample. The array forms mostly hand a small
// per-sample function to shared helpers, while the single form evaluates the operands itself and
// throws on a zero divisor. Derivatives are new trees built from copies, so the original stays
// intact. Simplify works on the operands first and may then swap this node out of its parent,
// which destroys it; no member may be touched after a successful replacement.
double plus(double l, double r) { return l + r; }
double minus(double l, double r) { return l - r; }
double times(double l, double r) { return l * r; }
// A zero divisor follows floating-point rules here: 1 / 0 gives infinity and 0 / 0 gives NaN.
double quotient(double l, double r) { return l / r; }

/// Plain arrays have no error channel: a divisor that truncates to 0 gives NaN.
double modulus(double l, double r)
{
    // Both operands are cut to integers before the remainder is taken, so 7.9 and 3.2 give 7 mod
    // 3, which is 1.
    const int64_t divisor = toInt64(r);
    if (divisor == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(remainder64(toInt64(l), divisor));
}

// The left value is both input and output. On a zero divisor only the flag changes and l keeps its
// old value.
void safeQuotient(double& l, double r, unsigned char& flag)
{
    if (r == 0.0)
        flag = kDivisionByZero;
    else
        l = l / r;
}

void safeModulus(double& l, double r, unsigned char& flag)
{
    // The test is made on the truncated divisor, so 0.5 is flagged just like 0.
    const int64_t divisor = toInt64(r);
    if (divisor == 0)
        flag = kDivisionByZero;
    else
        l = static_cast<double>(remainder64(toInt64(l), divisor));
}

/// A sample base with the exponent of the sample or of a constant exponent.
double power(double base, double exponent)
{
    if (base > 0.0)
        return std::pow(base, exponent);
    // A negative base has no real power for most fractional exponents, so the exponent is cut to
    // an integer: -2 with 3.7 gives -8.
    if (base < 0.0)
        return std::pow(base, static_cast<double>(toInt64(exponent)));
    return base;  // zero or not-a-number stays as it is
}

/// A constant base with the sample exponents.
double powerOfConstantBase(double base, double exponent)
{
    if (base > 0.0)
        return std::pow(base, exponent);
    // A zero base gives 0 for every exponent, including 0 and negative ones, where std::pow would
    // give 1 or infinity.
    if (base == 0.0)
        return 0.0;
    return std::pow(base, static_cast<double>(toInt64(exponent)));
}

} // namespace

// Plus

double PlusOperator::Evaluate() const
{
    // The left value is taken in its own statement because C++ does not fix the order in which
    // operands of + are evaluated. If both would throw, the left error is the one reported.
    const double l = mLeft->Evaluate();
    return l + mRight->Evaluate();
}

SampleArray PlusOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, plus);
}

SampleArray PlusOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    // Addition raises no error of its own, so infallible adapts it to the flag-taking form that
    // safeQuotient and safeModulus have natively.
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(plus));
}

std::unique_ptr<Parser> PlusOperator::PartialDerivative(const char* name) const
{
    // The derivative of a sum is the sum of the derivatives. A parse error on the way is turned
    // into a null result, so callers must be ready for null as well as for a tree.
    try {
        std::unique_ptr<Parser> dL = mLeft->PartialDerivative(name);
        std::unique_ptr<Parser> dR = mRight->PartialDerivative(name);
        return node<PlusOperator>(std::move(dL), std::move(dR));
    } catch (const ParseErrorMsg&) {
        return nullptr;
    }
}

void PlusOperator::Simplify()
{
    // Operands go first so that their reduced form is visible below: in 0 * x + y the product
    // becomes 0, and then the sum becomes y.
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 0.0)) {
        ReplaceSelfWith(mRight.get());
    } else if (IsConstantValue(*mRight, 0.0)) {
        ReplaceSelfWith(mLeft.get());
    } else if (*mLeft == *mRight) {
        // x + x becomes 2 * x. Both parts are built before the replacement, so a failure leaves
        // the sum as it was.
        try {
            std::unique_ptr<Parser> two = K(2.0);
            std::unique_ptr<Parser> copyL = copy(mLeft);
            ReplaceSelfWithNew(node<MultiplyOperator>(std::move(two), std::move(copyL)));
        } catch (const ParseErrorMsg&) {
        }
    }
}

// Minus

double MinusOperator::Evaluate() const
{
    const double l = mLeft->Evaluate();
    return l - mRight->Evaluate();
}

SampleArray MinusOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, minus);
}

SampleArray MinusOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(minus));
}

std::unique_ptr<Parser> MinusOperator::PartialDerivative(const char* name) const
{
    // Same null-on-error contract as in PlusOperator, with the order of the operands kept.
    try {
        std::unique_ptr<Parser> dL = mLeft->PartialDerivative(name);
        std::unique_ptr<Parser> dR = mRight->PartialDerivative(name);
        return node<MinusOperator>(std::move(dL), std::move(dR));
    } catch (const ParseErrorMsg&) {
        return nullptr;
    }
}

void MinusOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 0.0)) {
        // The parent is checked before mRight is given away; without one the negation would have
        // nowhere to go and this node would lose its operand.
        if (!mParent)
            return;
        std::unique_ptr<Parser> negation;
        try {
            // Allocation precedes the move, so a failure leaves mRight in place.
            negation.reset(new NegFunction(std::move(mRight)));
        } catch (const ParseErrorMsg&) {
            return;
        }
        // mRight is already empty at this point, so this node can no longer be evaluated. The call
        // puts the negation in its place.
        mParent->ReplaceArgument(this, negation);
    } else if (IsConstantValue(*mRight, 0.0)) {
        ReplaceSelfWith(mLeft.get());
    } else if (*mRight == *mLeft) {
        // Decided by comparing the two trees, not by sampling their values.
        ReplaceSelfWithConstant(0.0);
    }
}

// Multiply

double MultiplyOperator::Evaluate() const
{
    const double l = mLeft->Evaluate();
    return l * mRight->Evaluate();
}

SampleArray MultiplyOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, times);
}

SampleArray MultiplyOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(times));
}

std::unique_ptr<Parser> MultiplyOperator::PartialDerivative(const char* name) const
{
    // Product rule, L' * R + L * R'. A node owns its operands, so each use of L or R needs its own
    // copy. Unlike in PlusOperator, errors leave as exceptions.
    std::unique_ptr<Parser> dL = mLeft->PartialDerivative(name);
    std::unique_ptr<Parser> copyR = copy(mRight);
    std::unique_ptr<Parser> first = node<MultiplyOperator>(std::move(dL), std::move(copyR));
    std::unique_ptr<Parser> copyL = copy(mLeft);
    std::unique_ptr<Parser> dR = mRight->PartialDerivative(name);
    std::unique_ptr<Parser> second = node<MultiplyOperator>(std::move(copyL), std::move(dR));
    return node<PlusOperator>(std::move(first), std::move(second));
}

bool MultiplyOperator::IsConstant() const
{
    // A zero factor settles the product, so x * 0 counts as constant although x is a variable, and
    // enclosing nodes can fold it.
    return IsConstantValue(*mLeft, 0.0) || IsConstantValue(*mRight, 0.0) || OperationParser::IsConstant();
}

void MultiplyOperator::Simplify()
{
    OperationParser::Simplify();
    // Constant factors 0 and 1 are tried on both sides before equality. x * x becomes x ^ 2, which
    // also holds for negative x because PowerOperator keeps whole exponents: -3 gives 9.
    if (IsConstantValue(*mLeft, 0.0)) {
        ReplaceSelfWithConstant(0.0);
    } else if (IsConstantValue(*mLeft, 1.0)) {
        ReplaceSelfWith(mRight.get());
    } else if (IsConstantValue(*mRight, 0.0)) {
        ReplaceSelfWithConstant(0.0);
    } else if (IsConstantValue(*mRight, 1.0)) {
        ReplaceSelfWith(mLeft.get());
    } else if (*mLeft == *mRight) {
        try {
            std::unique_ptr<Parser> copyL = copy(mLeft);
            std::unique_ptr<Parser> two = K(2.0);
            ReplaceSelfWithNew(node<PowerOperator>(std::move(copyL), std::move(two)));
        } catch (const ParseErrorMsg&) {
        }
    }
}

// Divide

double DivideOperator::Evaluate() const
{
    // The divisor is evaluated first, so a zero is reported without evaluating the left side or
    // meeting an error there.
    const double r = mRight->Evaluate();
    if (r == 0.0)
        ThrowError(kDivisionByZero, -1, -1);
    return mLeft->Evaluate() / r;
}

SampleArray DivideOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, quotient);
}

SampleArray DivideOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    // A constant zero divisor fails every sample. The left array is still computed to have
    // something to return, and its flags are then overwritten, including errors it set itself. A
    // constant left side takes the general path instead.
    if (!mLeft->IsAConstant() && mRight->IsAConstant() && mRight->Evaluate() == 0.0) {
        SampleArray samples = mLeft->EvaluateMultipleSafely(flags, count);
        if (samples)
            std::memset(flags, kDivisionByZero, static_cast<size_t>(count));
        return samples;
    }
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, safeQuotient);
}

std::unique_ptr<Parser> DivideOperator::PartialDerivative(const char* name) const
{
    // Quotient rule, (L' * R - L * R') / R ^ 2. For x / 4 this builds (1 * 4 - x * 0) / 4 ^ 2,
    // which is 0.25. R is copied twice because the first copy is moved into the numerator.
    std::unique_ptr<Parser> dL = mLeft->PartialDerivative(name);
    std::unique_ptr<Parser> copyR = copy(mRight);
    std::unique_ptr<Parser> first = node<MultiplyOperator>(std::move(dL), std::move(copyR));
    std::unique_ptr<Parser> copyL = copy(mLeft);
    std::unique_ptr<Parser> dR = mRight->PartialDerivative(name);
    std::unique_ptr<Parser> second = node<MultiplyOperator>(std::move(copyL), std::move(dR));
    std::unique_ptr<Parser> numerator = node<MinusOperator>(std::move(first), std::move(second));
    std::unique_ptr<Parser> copyR2 = copy(mRight);
    std::unique_ptr<Parser> two = K(2.0);
    std::unique_ptr<Parser> denominator = node<PowerOperator>(std::move(copyR2), std::move(two));
    return node<DivideOperator>(std::move(numerator), std::move(denominator));
}

bool DivideOperator::IsConstant() const
{
    // A zero numerator makes the quotient count as constant whatever the divisor contains.
    return IsConstantValue(*mLeft, 0.0) || OperationParser::IsConstant();
}

void DivideOperator::Simplify()
{
    OperationParser::Simplify();
    // 0 / x becomes 0, and a quotient of equal trees becomes 1. Division by a constant 1 is not
    // rewritten here.
    if (IsConstantValue(*mLeft, 0.0))
        ReplaceSelfWithConstant(0.0);
    else if (*mLeft == *mRight)
        ReplaceSelfWithConstant(1.0);
}

// Modulus

double ModulusOperator::Evaluate() const
{
    // Truncation comes before the zero test, so a divisor of 0.5 throws as well.
    const int64_t divisor = toInt64(mRight->Evaluate());
    if (divisor == 0)
        ThrowError(kDivisionByZero, -1, -1);
    return static_cast<double>(remainder64(toInt64(mLeft->Evaluate()), divisor));
}

SampleArray ModulusOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, modulus);
}

SampleArray ModulusOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    // Same shortcut as in DivideOperator, except that a constant such as 0.5 also qualifies, since
    // it truncates to 0.
    if (!mLeft->IsAConstant() && mRight->IsAConstant() && toInt64(mRight->Evaluate()) == 0) {
        SampleArray samples = mLeft->EvaluateMultipleSafely(flags, count);
        if (samples)
            std::memset(flags, kDivisionByZero, static_cast<size_t>(count));
        return samples;
    }
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, safeModulus);
}

void ModulusOperator::Simplify()
{
    OperationParser::Simplify();
    if (*mLeft == *mRight)
        ReplaceSelfWithConstant(0.0);
}

// Power

double PowerOperator::Evaluate() const
{
    // Both operands are evaluated before the base is examined, so an error in the exponent
    // surfaces even when the base is 0.
    const double l = mLeft->Evaluate();
    const double r = mRight->Evaluate();
    if (l > 0.0)
        return std::pow(l, r);
    if (l == 0.0)
        return 0.0;
    // The exponent is cut to a 32-bit integer for a negative base: -8 with 1/3 becomes -8 to the
    // power 0, which is 1.
    return std::pow(l, static_cast<double>(toInt32(r)));
}

SampleArray PowerOperator::EvaluateMultiple(int count) const
{
    // A constant base is evaluated once instead of being spread over an array, and the results are
    // written over the exponent samples.
    if (mLeft->IsAConstant()) {
        SampleArray samples = mRight->EvaluateMultiple(count);
        if (!samples)
            return nullptr;
        const double base = mLeft->Evaluate();
        for (int i = 0; i < count; ++i)
            samples[i] = powerOfConstantBase(base, samples[i]);
        return samples;
    }
    return evaluateBinaryMultiple(*mLeft, *mRight, count, power);
}

SampleArray PowerOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    if (mLeft->IsAConstant()) {
        SampleArray samples = mRight->EvaluateMultipleSafely(flags, count);
        if (!samples)
            return nullptr;
        const double base = mLeft->Evaluate();
        for (int i = 0; i < count; ++i) {
            // Samples already flagged by the exponent are skipped, so their values stay as the
            // exponent left them.
            if (flags[i] == 0)
                samples[i] = powerOfConstantBase(base, samples[i]);
        }
        return samples;
    }
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(power));
}

std::unique_ptr<Parser> PowerOperator::PartialDerivative(const char* name) const
{
    // d(L^R) = dL * (R * L^(R-1)) + L^R * (dR * ln L)
    std::unique_ptr<Parser> dL = mLeft->PartialDerivative(name);
    // Three copies of each operand are needed because every place in the new tree owns its own.
    // For x ^ 2 the result is 1 * (2 * x ^ (2 - 1)) + x ^ 2 * (0 * ln x), which Simplify can
    // reduce to 2 * x.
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

bool PowerOperator::IsConstant() const
{
    // 1 ^ x, 0 ^ x and x ^ 0 count as constant even when x is a variable.
    return IsConstantValue(*mLeft, 1.0) || IsConstantValue(*mLeft, 0.0) || IsConstantValue(*mRight, 0.0)
        || OperationParser::IsConstant();
}

void PowerOperator::Simplify()
{
    OperationParser::Simplify();
    // A constant base of 0 or 1 is its own result. It is tested before the exponent, so 0 ^ 0
    // folds to 0, in agreement with Evaluate.
    if (IsConstantValue(*mLeft, 1.0) || IsConstantValue(*mLeft, 0.0))
        ReplaceSelfWithConstant(mLeft->Evaluate());
    else if (IsConstantValue(*mRight, 0.0))
        ReplaceSelfWithConstant(1.0);
    else if (IsConstantValue(*mRight, 1.0))
        ReplaceSelfWith(mLeft.get());
}
