#pragma once
// Named builders for expression trees made in code. They stand in for operator
// overloads on nodes: a node's own operator== and operator!= compare
// structurally, so no comparison operator ever builds a tree, and && and ||
// keep their meaning. Each builder returns a new node that the caller owns (for
// instance to hand to FunctionInterpreter). An operand is either a node, which
// the new node takes over, or an interpreter, which contributes a copy of its
// expression (an empty interpreter gives kEmptyExpression).
// Threads: confined, like the nodes.

#include "common/expression/Parser.hpp"

#include <memory>

class FunctionInterpreter;

namespace expression {

/// A node taken over, or a copy of an interpreter's expression.
class Operand {
public:
    Operand(std::unique_ptr<Parser> node) : node_(std::move(node)) { }
    Operand(const FunctionInterpreter& interpreter);

    std::unique_ptr<Parser> take() { return std::move(node_); }

private:
    std::unique_ptr<Parser> node_;
};

// Binary operators.
std::unique_ptr<Parser> plus(Operand left, Operand right);
std::unique_ptr<Parser> minus(Operand left, Operand right);
std::unique_ptr<Parser> multiply(Operand left, Operand right);
std::unique_ptr<Parser> divide(Operand left, Operand right);
std::unique_ptr<Parser> modulus(Operand left, Operand right);
std::unique_ptr<Parser> isLessThan(Operand left, Operand right);
std::unique_ptr<Parser> isGreaterThan(Operand left, Operand right);
std::unique_ptr<Parser> isLessThanOrEqualTo(Operand left, Operand right);
std::unique_ptr<Parser> isGreaterThanOrEqualTo(Operand left, Operand right);
std::unique_ptr<Parser> isEqualTo(Operand left, Operand right);
std::unique_ptr<Parser> isNotEqualTo(Operand left, Operand right);
std::unique_ptr<Parser> logicalAnd(Operand left, Operand right);
std::unique_ptr<Parser> logicalOr(Operand left, Operand right);
std::unique_ptr<Parser> bitwiseAnd(Operand left, Operand right);
std::unique_ptr<Parser> bitwiseInclusiveOr(Operand left, Operand right);
/// Exclusive or ("!&"), not the power.
std::unique_ptr<Parser> bitwiseExclusiveOr(Operand left, Operand right);

// Unary operators.
std::unique_ptr<Parser> logicalNot(Operand operand);
std::unique_ptr<Parser> bitwiseCompliment(Operand operand);
std::unique_ptr<Parser> negate(Operand operand);

// Functions; log is the natural logarithm, log10 the decimal one.
std::unique_ptr<Parser> log(Operand argument);
std::unique_ptr<Parser> log10(Operand argument);
std::unique_ptr<Parser> exp(Operand argument);
std::unique_ptr<Parser> abs(Operand argument);
std::unique_ptr<Parser> sqrt(Operand argument);
std::unique_ptr<Parser> neg(Operand argument);
std::unique_ptr<Parser> rand(Operand argument);
std::unique_ptr<Parser> sin(Operand argument);
std::unique_ptr<Parser> cos(Operand argument);
std::unique_ptr<Parser> tan(Operand argument);
std::unique_ptr<Parser> sec(Operand argument);
std::unique_ptr<Parser> csc(Operand argument);
std::unique_ptr<Parser> cot(Operand argument);
std::unique_ptr<Parser> asin(Operand argument);
std::unique_ptr<Parser> acos(Operand argument);
std::unique_ptr<Parser> atan(Operand argument);
std::unique_ptr<Parser> asec(Operand argument);
std::unique_ptr<Parser> acsc(Operand argument);
std::unique_ptr<Parser> acot(Operand argument);
std::unique_ptr<Parser> sinh(Operand argument);
std::unique_ptr<Parser> cosh(Operand argument);
std::unique_ptr<Parser> tanh(Operand argument);
std::unique_ptr<Parser> sech(Operand argument);
std::unique_ptr<Parser> csch(Operand argument);
std::unique_ptr<Parser> coth(Operand argument);
std::unique_ptr<Parser> ceil(Operand argument);
std::unique_ptr<Parser> floor(Operand argument);

/// Leaves.
std::unique_ptr<Parser> constant(double value);
std::unique_ptr<Parser> variable(const char* name);

} // namespace expression
