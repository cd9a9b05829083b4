// The logical and bitwise operator nodes.

#include "common/expression/LogicalOperators.hpp"

#include "common/expression/detail/ArrayEvaluation.hpp"
#include "common/expression/detail/Numeric.hpp"

#include <utility>

using namespace expression::detail;

namespace {

// Evaluates and simplifies the two logical and three bitwise operators. The small functions at the
// top hold the rule for one pair of values; the array methods pass them to shared helpers, and the
// bitwise nodes also use them for single values. Array work is split around the left operand:
// ArraysBeforeLeft offers a slot for the right samples, and ArraysAfterLeft receives both arrays
// and combines them. Each Simplify runs the base class step first and then tests the operands as
// that step left them. A replacement of the node is the last thing done on its path.
double logicalAnd(double l, double r) { return isTrue(l) && isTrue(r) ? 1.0 : 0.0; }
double logicalOr(double l, double r) { return isTrue(l) || isTrue(r) ? 1.0 : 0.0; }
// Fractions are dropped before the bits are combined: 6.9 and 3.2 become 6 and 3, which gives 2.0.
// A result beyond 2^53 in magnitude may be rounded on the way back to double.
double bitwiseAnd(double l, double r) { return static_cast<double>(toInt64(l) & toInt64(r)); }
double bitwiseOr(double l, double r) { return static_cast<double>(toInt64(l) | toInt64(r)); }
double bitwiseXor(double l, double r) { return static_cast<double>(toInt64(l) ^ toInt64(r)); }
// As a 64-bit integer, -1 has every bit set, which makes it the value that decides an inclusive
// or.
bool isAllOnes(double x) { return x == -1.0; }

} // namespace

// And

double AndOperator::Evaluate() const
{
    // Skipping the right operand also skips its errors and its random draws: with x at 0, "x &&
    // 1/x" gives 0.0 without reaching the division.
    if (!isTrue(mLeft->Evaluate()))
        return 0.0;  // the right operand is not evaluated
    return isTrue(mRight->Evaluate()) ? 1.0 : 0.0;
}

bool AndOperator::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const
{
    return binaryBeforeLeft(*mLeft, *mRight, flags, count, right);
}

SampleArray AndOperator::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags,
                                         int count) const
{
    return binaryAfterLeft(*mLeft, *mRight, std::move(left), std::move(right), flags, count, logicalAnd,
                           infallible(logicalAnd));
}

bool AndOperator::IsConstantFrom(OperandTest test) const
{
    // The two predicates name the left and right values that settle the result alone: a zero on
    // either side makes it 0, whatever the other operand is.
    return IsConstantWhenDecided(test, isZero, isZero);
}

void AndOperator::Simplify()
{
    OperationParser::Simplify();
    // With a true left operand the result depends on the right one alone. If that is not constant
    // the node has to stay, because putting the right operand in its place would lose the
    // conversion to 0 or 1: "1 && 5" is 1, not 5.
    if (IsConstantTrue(*mLeft)) {
        if (mRight->IsAConstant())
            ReplaceSelfWithConstant(Evaluate());
    } else if (IsConstantValue(*mLeft, 0.0) || IsConstantValue(*mRight, 0.0)) {
        // One constant zero is enough here, so "x && 0" folds although x varies.
        ReplaceSelfWithConstant(0.0);
    }
}

// Or

double OrOperator::Evaluate() const
{
    // The mirror of the and operator: a true left operand settles the result, so errors and random
    // draws of the right one do not occur.
    if (isTrue(mLeft->Evaluate()))
        return 1.0;  // the right operand is not evaluated
    return isTrue(mRight->Evaluate()) ? 1.0 : 0.0;
}

bool OrOperator::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const
{
    return binaryBeforeLeft(*mLeft, *mRight, flags, count, right);
}

SampleArray OrOperator::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags,
                                        int count) const
{
    return binaryAfterLeft(*mLeft, *mRight, std::move(left), std::move(right), flags, count, logicalOr,
                           infallible(logicalOr));
}

bool OrOperator::IsConstantFrom(OperandTest test) const
{
    // Here a true value on either side settles the result, where the and operator looks for zero.
    return IsConstantWhenDecided(test, isTrue, isTrue);
}

void OrOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantTrue(*mLeft)) {
        // The replacement is 1.0 and not the operand's own value, so "5 || x" becomes 1.0.
        ReplaceSelfWithConstant(1.0);
    } else if (IsConstantValue(*mLeft, 0.0)) {
        // A zero on the left leaves the decision to the right operand. It is folded to 0 or 1 when
        // constant; otherwise the node stays, since "0 || 3" must give 1 and not 3.
        if (mRight->IsAConstant())
            ReplaceSelfWithConstant(isTrue(mRight->Evaluate()) ? 1.0 : 0.0);
    } else if (IsConstantTrue(*mRight)) {
        ReplaceSelfWithConstant(1.0);
    }
}

// Bitwise and

double BitwiseAndOperator::Evaluate() const
{
    // The left value is taken in a statement of its own because C++ does not fix the order in
    // which call arguments are evaluated. RAND nodes on both sides therefore draw from left to
    // right, and an error on the left comes first.
    const double l = mLeft->Evaluate();
    return bitwiseAnd(l, mRight->Evaluate());
}

bool BitwiseAndOperator::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const
{
    return binaryBeforeLeft(*mLeft, *mRight, flags, count, right);
}

SampleArray BitwiseAndOperator::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags,
                                                int count) const
{
    return binaryAfterLeft(*mLeft, *mRight, std::move(left), std::move(right), flags, count, bitwiseAnd,
                           infallible(bitwiseAnd));
}

bool BitwiseAndOperator::IsConstantFrom(OperandTest test) const
{
    // Zero has no bits set, so it clears the result from either side.
    return IsConstantWhenDecided(test, isZero, isZero);
}

void BitwiseAndOperator::Simplify()
{
    OperationParser::Simplify();
    if (mLeft->IsEqualTo(*mRight, OperandTest::Kind))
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

bool BitwiseInclusiveOrOperator::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const
{
    return binaryBeforeLeft(*mLeft, *mRight, flags, count, right);
}

SampleArray BitwiseInclusiveOrOperator::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags,
                                                        int count) const
{
    return binaryAfterLeft(*mLeft, *mRight, std::move(left), std::move(right), flags, count, bitwiseOr,
                           infallible(bitwiseOr));
}

bool BitwiseInclusiveOrOperator::IsConstantFrom(OperandTest test) const
{
    return IsConstantWhenDecided(test, isAllOnes, isAllOnes);
}

void BitwiseInclusiveOrOperator::Simplify()
{
    OperationParser::Simplify();
    // Setting every bit absorbs the other operand: 5 | -1 is -1, as it is for other integers. This
    // case therefore needs only one constant operand.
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

bool BitwiseExclusiveOrOperator::ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const
{
    return binaryBeforeLeft(*mLeft, *mRight, flags, count, right);
}

SampleArray BitwiseExclusiveOrOperator::ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags,
                                                        int count) const
{
    return binaryAfterLeft(*mLeft, *mRight, std::move(left), std::move(right), flags, count, bitwiseXor,
                           infallible(bitwiseXor));
}

// No value of one operand settles an exclusive or: 5 with 0 gives 5, and 5 with 5 gives 0. That is
// why this operator, unlike the other four, has no IsConstantFrom of its own and no folding to a
// constant here.
void BitwiseExclusiveOrOperator::Simplify()
{
    OperationParser::Simplify();
    if (IsConstantValue(*mLeft, 0.0))
        ReplaceSelfWith(mRight.get());
    else if (IsConstantValue(*mRight, 0.0))
        ReplaceSelfWith(mLeft.get());
}
