// Named builders for expression trees made in code.

#include "common/expression/ExpressionBuilders.hpp"

#include "common/expression/Constant.hpp"
#include "common/expression/FunctionInterpreter.hpp"
#include "common/expression/Variable.hpp"

namespace expression {

// Trees are assembled from the leaves upward: each builder receives its operands as Operand
// values, a local helper takes the nodes out of them, and a Parser factory joins them under the
// chosen type. The result is itself a node, so it can serve directly as an operand of the next
// call. An operand made from an interpreter holds a copy, which leaves that interpreter's own tree
// untouched.
Operand::Operand(const FunctionInterpreter& interpreter)
    : node_(interpreter.CopyExpression())
{
}

namespace {

// The references name the calling builder's own by-value parameters. take() empties an Operand, so
// each can supply its node only once; a second take() would give null.
std::unique_ptr<Parser> binary(OperatorType type, Operand& left, Operand& right)
{
    std::unique_ptr<Parser> l = left.take();
    std::unique_ptr<Parser> r = right.take();
    return Parser::CreateNewOperator(type, std::move(l), std::move(r));
}

std::unique_ptr<Parser> unary(OperatorType type, Operand& operand)
{
    // The single operand travels in the right slot with a null left, which is how a unary operator
    // is told from a binary one in this call.
    return Parser::CreateNewOperator(type, nullptr, operand.take());
}

// Passes exactly one argument, so it suits the function types up to kFloorFunction; ATAN2, MIN and
// MAX need more.
std::unique_ptr<Parser> function(FunctionType type, Operand& argument)
{
    return Parser::CreateNewFunction(type, argument.take());
}

} // namespace

// Operand's implicit constructors do the conversion at the call. For example, minus(variable("x"),
// constant(2.0)) arrives with x in l and 2 in r and keeps that order. A node held in a named
// unique_ptr has to be passed with std::move.
std::unique_ptr<Parser> plus(Operand l, Operand r) { return binary(kPlusOperator, l, r); }
std::unique_ptr<Parser> minus(Operand l, Operand r) { return binary(kMinusOperator, l, r); }
std::unique_ptr<Parser> multiply(Operand l, Operand r) { return binary(kMultiplyOperator, l, r); }
std::unique_ptr<Parser> divide(Operand l, Operand r) { return binary(kDivideOperator, l, r); }
std::unique_ptr<Parser> modulus(Operand l, Operand r) { return binary(kModulusOperator, l, r); }
std::unique_ptr<Parser> isLessThan(Operand l, Operand r) { return binary(kIsLessThanOperator, l, r); }
std::unique_ptr<Parser> isGreaterThan(Operand l, Operand r) { return binary(kIsGreaterThanOperator, l, r); }
std::unique_ptr<Parser> isLessThanOrEqualTo(Operand l, Operand r) { return binary(kIsLessThanOrEqualToOperator, l, r); }
std::unique_ptr<Parser> isGreaterThanOrEqualTo(Operand l, Operand r)
{
    return binary(kIsGreaterThanOrEqualToOperator, l, r);
}
std::unique_ptr<Parser> isEqualTo(Operand l, Operand r) { return binary(kIsEqualToOperator, l, r); }
std::unique_ptr<Parser> isNotEqualTo(Operand l, Operand r) { return binary(kIsNotEqualToOperator, l, r); }
std::unique_ptr<Parser> logicalAnd(Operand l, Operand r) { return binary(kAndOperator, l, r); }
std::unique_ptr<Parser> logicalOr(Operand l, Operand r) { return binary(kOrOperator, l, r); }
std::unique_ptr<Parser> bitwiseAnd(Operand l, Operand r) { return binary(kBitwiseAndOperator, l, r); }
std::unique_ptr<Parser> bitwiseInclusiveOr(Operand l, Operand r) { return binary(kBitwiseInclusiveOrOperator, l, r); }
std::unique_ptr<Parser> bitwiseExclusiveOr(Operand l, Operand r) { return binary(kBitwiseExclusiveOrOperator, l, r); }

std::unique_ptr<Parser> logicalNot(Operand o) { return unary(kNotOperator, o); }
std::unique_ptr<Parser> bitwiseCompliment(Operand o) { return unary(kBitwiseComplimentOperator, o); }
// Builds an operator node (kNegateOperator), whereas neg below builds a function node
// (kNegFunction); the two are different types in the tree.
std::unique_ptr<Parser> negate(Operand o) { return unary(kNegateOperator, o); }

// Follows the C naming, not that of the formula text: log here is the text's LN, and the text's
// LOG is log10.
std::unique_ptr<Parser> log(Operand a) { return function(kLnFunction, a); }
std::unique_ptr<Parser> log10(Operand a) { return function(kLogFunction, a); }
std::unique_ptr<Parser> exp(Operand a) { return function(kExpFunction, a); }
// Inside namespace expression, names such as abs, sin and floor hide the global C functions, so
// code there that wants the numeric version must qualify it, as in std::abs.
std::unique_ptr<Parser> abs(Operand a) { return function(kAbsFunction, a); }
std::unique_ptr<Parser> sqrt(Operand a) { return function(kSqrtFunction, a); }
std::unique_ptr<Parser> neg(Operand a) { return function(kNegFunction, a); }
std::unique_ptr<Parser> rand(Operand a) { return function(kRandomFunction, a); }
std::unique_ptr<Parser> sin(Operand a) { return function(kSinFunction, a); }
std::unique_ptr<Parser> cos(Operand a) { return function(kCosFunction, a); }
std::unique_ptr<Parser> tan(Operand a) { return function(kTanFunction, a); }
std::unique_ptr<Parser> sec(Operand a) { return function(kSecFunction, a); }
std::unique_ptr<Parser> csc(Operand a) { return function(kCscFunction, a); }
std::unique_ptr<Parser> cot(Operand a) { return function(kCotFunction, a); }
std::unique_ptr<Parser> asin(Operand a) { return function(kArcSinFunction, a); }
std::unique_ptr<Parser> acos(Operand a) { return function(kArcCosFunction, a); }
std::unique_ptr<Parser> atan(Operand a) { return function(kArcTanFunction, a); }
std::unique_ptr<Parser> asec(Operand a) { return function(kArcSecFunction, a); }
std::unique_ptr<Parser> acsc(Operand a) { return function(kArcCscFunction, a); }
std::unique_ptr<Parser> acot(Operand a) { return function(kArcCotFunction, a); }
std::unique_ptr<Parser> sinh(Operand a) { return function(kHSinFunction, a); }
std::unique_ptr<Parser> cosh(Operand a) { return function(kHCosFunction, a); }
std::unique_ptr<Parser> tanh(Operand a) { return function(kHTanFunction, a); }
std::unique_ptr<Parser> sech(Operand a) { return function(kHSecFunction, a); }
std::unique_ptr<Parser> csch(Operand a) { return function(kHCscFunction, a); }
std::unique_ptr<Parser> coth(Operand a) { return function(kHCotFunction, a); }
std::unique_ptr<Parser> ceil(Operand a) { return function(kCeilingFunction, a); }
std::unique_ptr<Parser> floor(Operand a) { return function(kFloorFunction, a); }

// Returning unique_ptr<Parser> lets the result convert straight to an Operand. A
// unique_ptr<Constant> would need two user-defined conversions, and C++ applies only one
// implicitly.
std::unique_ptr<Parser> constant(double value) { return std::unique_ptr<Parser>(new Constant(value)); }
// The leaf is given only its name here; a FunctionInterpreter that later takes the tree over calls
// SetRoot on it.
std::unique_ptr<Parser> variable(const char* name) { return std::unique_ptr<Parser>(new Variable(name)); }

} // namespace expression
