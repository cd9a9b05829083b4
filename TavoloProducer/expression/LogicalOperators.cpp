// The logical and bitwise operator nodes.

#include "TavoloProducer/expression/LogicalOperators.hpp"

#include "TavoloProducer/expression/detail/ArrayEvaluation.hpp"
#include "TavoloProducer/expression/detail/Numeric.hpp"

using namespace expression::detail;

namespace {

// Implements the logical and bitwise nodes of an expression tree. Small per-sample functions carry
// the array forms through shared helpers, and the bitwise ones also serve single evaluation.
// Logical nodes yield exactly 1 or 0 and skip the right operand in single evaluation when the left
// one decides; bitwise nodes convert both operands to 64-bit integers and always evaluate both.
// IsConstant and Simplify build on values that settle or do not affect a result, such as 0 and -1.
double logicalAnd(double l, double r) { return isTrue(l) && isTrue(r) ? 1.0 : 0.0; }
double logicalOr(double l, double r) { return isTrue(l) || isTrue(r) ? 1.0 : 0.0; }
// Fractions are dropped before the bits are combined: 6.7 and 3.2 become 6 and 3, giving 2.
double bitwiseAnd(double l, double r) { return static_cast<double>(toInt64(l) & toInt64(r)); }
double bitwiseOr(double l, double r) { return static_cast<double>(toInt64(l) | toInt64(r)); }
double bitwiseXor(double l, double r) { return static_cast<double>(toInt64(l) ^ toInt64(r)); }

} // namespace

// And

double AndOperator::Evaluate() const
{
    if (!isTrue(mLeft->Evaluate()))
        return 0.0;  // the right operand is not evaluated
    return isTrue(mRight->Evaluate()) ? 1.0 : 0.0;
}

SampleArray AndOperator::EvaluateMultiple(int count) const
{
    // The function receives operand values that are already computed, so the array form has no
    // counterpart to the skipped right operand in Evaluate.
    return evaluateBinaryMultiple(*mLeft, *mRight, count, logicalAnd);
}

SampleArray AndOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(logicalAnd));
}

bool AndOperator::IsConstant() const
{
    // A zero on either side settles the result, so 0 && x is constant even though x varies.
    return IsConstantValue(*mLeft, 0.0) || IsConstantValue(*mRight, 0.0) || OperationParser::IsConstant();
}

void AndOperator::Simplify()
{
    OperationParser::Simplify();
    // With a true left side the result is the truth of the right side, not its value: 1 && 5 is 1.
    // A variable right side therefore cannot simply take this node's place, and only a constant
    // one is folded.
    if (IsConstantTrue(*mLeft)) {
        if (mRight->IsConstant())
            ReplaceSelfWithConstant(Evaluate());
    } else if (IsConstantValue(*mLeft, 0.0) || IsConstantValue(*mRight, 0.0)) {
        ReplaceSelfWithConstant(0.0);
    }
}

// Or

double OrOperator::Evaluate() const
{
    if (isTrue(mLeft->Evaluate()))
        return 1.0;  // the right operand is not evaluated
    return isTrue(mRight->Evaluate()) ? 1.0 : 0.0;
}

SampleArray OrOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, logicalOr);
}

SampleArray OrOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(logicalOr));
}

bool OrOperator::IsConstant() const
{
    // Mirrors AndOperator: here a true constant on either side settles the result.
    return IsConstantTrue(*mLeft) || IsConstantTrue(*mRight) || OperationParser::IsConstant();
}

void OrOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantTrue(*mLeft)) {
        ReplaceSelfWithConstant(1.0);
    } else if (IsConstantValue(*mLeft, 0.0)) {
        // 0 || x is kept when x varies, because x itself might be 5 where the node must give 1. A
        // constant right side is reduced to 1 or 0.
        if (mRight->IsConstant())
            ReplaceSelfWithConstant(isTrue(mRight->Evaluate()) ? 1.0 : 0.0);
    } else if (IsConstantTrue(*mRight)) {
        ReplaceSelfWithConstant(1.0);
    }
}

// Bitwise and

double BitwiseAndOperator::Evaluate() const
{
    // The left operand is evaluated in a separate statement to fix the order; there is no early
    // exit on 0 here.
    const double l = mLeft->Evaluate();
    return bitwiseAnd(l, mRight->Evaluate());
}

SampleArray BitwiseAndOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, bitwiseAnd);
}

SampleArray BitwiseAndOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(bitwiseAnd));
}

bool BitwiseAndOperator::IsConstant() const
{
    // No bit survives an and with 0, so one zero operand is enough.
    return IsConstantValue(*mLeft, 0.0) || IsConstantValue(*mRight, 0.0) || OperationParser::IsConstant();
}

void BitwiseAndOperator::Simplify()
{
    OperationParser::Simplify();
    // Equal operands reduce to one of them, and 0 absorbs the other side. -1 has all bits set in
    // two's complement, so it is the neutral value and the other operand remains.
    if (*mLeft == *mRight)
        ReplaceSelfWith(mRight.get());
    else if (IsConstantValue(*mLeft, 0.0) || IsConstantValue(*mRight, 0.0))
        ReplaceSelfWithConstant(0.0);
    else if (IsConstantValue(*mLeft, -1.0))
        ReplaceSelfWith(mRight.get());
    else if (IsConstantValue(*mRight, -1.0))
        ReplaceSelfWith(mLeft.get());
}

// Bitwise inclusive or

double BitwiseInclusiveOrOperator::Evaluate() const
{
    const double l = mLeft->Evaluate();
    return bitwiseOr(l, mRight->Evaluate());
}

SampleArray BitwiseInclusiveOrOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, bitwiseOr);
}

SampleArray BitwiseInclusiveOrOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(bitwiseOr));
}

bool BitwiseInclusiveOrOperator::IsConstant() const
{
    // With all bits set, -1 absorbs the other operand of an or, in the role that 0 has for and.
    return IsConstantValue(*mLeft, -1.0) || IsConstantValue(*mRight, -1.0) || OperationParser::IsConstant();
}

void BitwiseInclusiveOrOperator::Simplify()
{
    OperationParser::Simplify();
    // The absorbing -1 is tried before the neutral 0, so a node with both becomes -1 directly.
    if (IsConstantValue(*mLeft, -1.0) || IsConstantValue(*mRight, -1.0))
        ReplaceSelfWithConstant(-1.0);
    else if (IsConstantValue(*mLeft, 0.0))
        ReplaceSelfWith(mRight.get());
    else if (IsConstantValue(*mRight, 0.0))
        ReplaceSelfWith(mLeft.get());
}

// Bitwise exclusive or

double BitwiseExclusiveOrOperator::Evaluate() const
{
    const double l = mLeft->Evaluate();
    return bitwiseXor(l, mRight->Evaluate());
}

SampleArray BitwiseExclusiveOrOperator::EvaluateMultiple(int count) const
{
    return evaluateBinaryMultiple(*mLeft, *mRight, count, bitwiseXor);
}

SampleArray BitwiseExclusiveOrOperator::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return evaluateBinarySafely(*mLeft, *mRight, flags, count, infallible(bitwiseXor));
}

void BitwiseExclusiveOrOperator::Simplify()
{
    OperationParser::Simplify();
    // 0 is the neutral value. Exclusive or has no absorbing value, since each bit of either
    // operand can flip the result, so a single constant never settles it.
    if (IsConstantValue(*mLeft, 0.0))
        ReplaceSelfWith(mRight.get());
    else if (IsConstantValue(*mRight, 0.0))
        ReplaceSelfWith(mLeft.get());
}
