// Derivatives of the one-argument function nodes: the radian rules applied to
// the argument as written. The argument's own derivative (dx) is taken first;
// every operand that appears in a result is a fresh copy; any error raised
// while building passes on, and what was built is released.

#include "common/expression/OneArgumentFunctions.hpp"

#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/detail/TreeBuilding.hpp"

#include <cmath>

using namespace expression::detail;

using Tree = std::unique_ptr<Parser>;

// ln(u)' = u' / u. The numerator takes over dx, while the divisor is a copy because this node
// keeps its own argument.
std::unique_ptr<Parser> LnFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(std::move(dx), copy(mArgument));
}

// log10(u)' = u' / (u * ln 10). std::log is the natural logarithm, so the constant is about
// 2.302585; at u = 10 and dx = 1 the result is about 0.0434.
std::unique_ptr<Parser> LogFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(std::move(dx), node<MultiplyOperator>(copy(mArgument), K(std::log(10.0))));
}

// The exponential is its own derivative, so the whole node is copied and multiplied by dx. The
// copy is made before dx here; if the argument raises, the local owner releases it.
std::unique_ptr<Parser> ExpFunction::PartialDerivative(const char* name) const
{
    Tree self = MakeCopy();
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(std::move(self), std::move(dx));
}

// sqrt(u)' = u' / (2 * sqrt(u)): at u = 4 and dx = 1 this is 1 / (2 * 2) = 0.25. At u = 0 the
// divisor becomes 0.
std::unique_ptr<Parser> SqrtFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(std::move(dx), node<MultiplyOperator>(node<SqrtFunction>(copy(mArgument)), K(2.0)));
}

// Negation is linear, so the argument itself does not appear in the result and no copy is needed.
std::unique_ptr<Parser> NegFunction::PartialDerivative(const char* name) const
{
    return node<NegFunction>(mArgument->PartialDerivative(name));
}

// The cosine node reads its argument in degrees, as this node does, so for SIN(x) at x = 60 the
// result evaluates to 0.5.
std::unique_ptr<Parser> SinFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(std::move(dx), node<CosFunction>(copy(mArgument)));
}

// The minus sign sits on the sine factor: at x = 30 with dx = 1 the result is -0.5.
std::unique_ptr<Parser> CosFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(std::move(dx), node<NegFunction>(node<SinFunction>(copy(mArgument))));
}

// tan(u)' = u' * sec(u)^2. At 45 degrees the secant is about 1.4142, so the factor is 2.
std::unique_ptr<Parser> TanFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(std::move(dx), node<PowerOperator>(node<SecFunction>(copy(mArgument)), K(2.0)));
}

// sec(u)' = u' * sec(u) * tan(u). A product node takes two operands, so the three factors are
// chained through first, and each function node gets its own copy of the argument, since a node
// owns its child.
std::unique_ptr<Parser> SecFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    Tree first = node<MultiplyOperator>(std::move(dx), node<SecFunction>(copy(mArgument)));
    return node<MultiplyOperator>(std::move(first), node<TanFunction>(copy(mArgument)));
}

// csc(u)' = -(u' * csc(u) * cot(u)); the negation encloses the whole product.
std::unique_ptr<Parser> CscFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    Tree first = node<MultiplyOperator>(std::move(dx), node<CscFunction>(copy(mArgument)));
    return node<NegFunction>(node<MultiplyOperator>(std::move(first), node<CotFunction>(copy(mArgument))));
}

// cot(u)' = -(u' * csc(u)^2), which is -2 at 45 degrees for dx = 1.
std::unique_ptr<Parser> CotFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    Tree square = node<PowerOperator>(node<CscFunction>(copy(mArgument)), K(2.0));
    return node<NegFunction>(node<MultiplyOperator>(std::move(dx), std::move(square)));
}

namespace {

/// sqrt(1 - x^2)
Tree rootOfOneMinusSquare(const Tree& x)
{
    // For x = 0.6 this gives sqrt(1 - 0.36) = 0.8. At x = 1 or -1 the root is 0, and beyond them
    // its operand is negative, so single evaluation of the square root raises kSqrtOfNegative.
    return node<SqrtFunction>(node<MinusOperator>(K(1.0), node<PowerOperator>(copy(x), K(2.0))));
}

/// |x| * sqrt(x^2 - 1), the denominator of the derivatives of acos(1/x) and
/// asin(1/x): with the factor x alone their sign would flip below -1. |x| is
/// written sqrt(x^2), which has a derivative rule (ABS has none), so that the
/// result can be differentiated again.
Tree absTimesRootOfSquareMinusOne(const Tree& x)
{
    // For x = -2 the magnitude is sqrt(4) = 2 and the root is sqrt(3), about 1.732, so the product
    // is about 3.464; a plain factor x would make it -3.464.
    Tree magnitude = node<SqrtFunction>(node<PowerOperator>(copy(x), K(2.0)));
    Tree root = node<SqrtFunction>(node<MinusOperator>(node<PowerOperator>(copy(x), K(2.0)), K(1.0)));
    return node<MultiplyOperator>(std::move(magnitude), std::move(root));
}

} // namespace

// asin(u)' = u' / sqrt(1 - u^2): at u = 0.6 and dx = 1 this is 1 / 0.8 = 1.25.
std::unique_ptr<Parser> ArcSinFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(std::move(dx), rootOfOneMinusSquare(mArgument));
}

// The same divisor as for the arcsine, with the sign carried by the numerator.
std::unique_ptr<Parser> ArcCosFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(node<NegFunction>(std::move(dx)), rootOfOneMinusSquare(mArgument));
}

// atan(u)' = u' / (1 + u^2), 0.2 at u = 2. The divisor is at least 1 for a real argument, so it
// adds no pole.
std::unique_ptr<Parser> ArcTanFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(std::move(dx),
                                node<PlusOperator>(K(1.0), node<PowerOperator>(copy(mArgument), K(2.0))));
}

// acos(1/u) rises on both branches, so the factor of dx is positive on either side: about 0.289 at
// u = 2 and at u = -2.
std::unique_ptr<Parser> ArcSecFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(std::move(dx), absTimesRootOfSquareMinusOne(mArgument));
}

// asin(1/u) falls on both branches, hence the arcsecant rule with dx negated.
std::unique_ptr<Parser> ArcCscFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(node<NegFunction>(std::move(dx)), absTimesRootOfSquareMinusOne(mArgument));
}

// The negative of the arctangent rule: -0.2 at u = 2 for dx = 1.
std::unique_ptr<Parser> ArcCotFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<DivideOperator>(node<NegFunction>(std::move(dx)),
                                node<PlusOperator>(node<PowerOperator>(copy(mArgument), K(2.0)), K(1.0)));
}

std::unique_ptr<Parser> HSinFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(std::move(dx), node<HCosFunction>(copy(mArgument)));
}

// Unlike the cosine rule, this one has no sign change: cosh(u)' = u' * sinh(u).
std::unique_ptr<Parser> HCosFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(std::move(dx), node<HSinFunction>(copy(mArgument)));
}

// tanh(u)' = u' * sech(u)^2, which is 1 at u = 0 for dx = 1.
std::unique_ptr<Parser> HTanFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(std::move(dx), node<PowerOperator>(node<HSecFunction>(copy(mArgument)), K(2.0)));
}

// sech(u)' = -(u' * sech(u) * tanh(u)). The minus sign is what sets it apart from the secant rule.
std::unique_ptr<Parser> HSecFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    Tree first = node<MultiplyOperator>(std::move(dx), node<HSecFunction>(copy(mArgument)));
    return node<NegFunction>(node<MultiplyOperator>(std::move(first), node<HTanFunction>(copy(mArgument))));
}

std::unique_ptr<Parser> HCscFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    Tree first = node<MultiplyOperator>(std::move(dx), node<HCscFunction>(copy(mArgument)));
    return node<NegFunction>(node<MultiplyOperator>(std::move(first), node<HCotFunction>(copy(mArgument))));
}

// The sign is put on dx here, while CotFunction negates the finished product; the value is the
// same.
std::unique_ptr<Parser> HCotFunction::PartialDerivative(const char* name) const
{
    Tree dx = mArgument->PartialDerivative(name);
    return node<MultiplyOperator>(node<NegFunction>(std::move(dx)),
                                  node<PowerOperator>(node<HCscFunction>(copy(mArgument)), K(2.0)));
}

// No derivative for the piecewise functions.
std::unique_ptr<Parser> AbsFunction::PartialDerivative(const char*) const { ThrowError(kNoDerivative, -1, -1); }
// The variable name is not looked at, so even NOT(2) raises when asked for its derivative. The
// rules above do not catch the error: for SIN(NOT(x)) it leaves at the dx step. The positions are
// -1 because a node has no place in the text to report.
std::unique_ptr<Parser> NotFunction::PartialDerivative(const char*) const { ThrowError(kNoDerivative, -1, -1); }
std::unique_ptr<Parser> BitwiseCompliment::PartialDerivative(const char*) const { ThrowError(kNoDerivative, -1, -1); }
std::unique_ptr<Parser> CeilingFunction::PartialDerivative(const char*) const { ThrowError(kNoDerivative, -1, -1); }
std::unique_ptr<Parser> FloorFunction::PartialDerivative(const char*) const { ThrowError(kNoDerivative, -1, -1); }
