#pragma once
// The logical and bitwise operator nodes: "&&", "||" (single evaluation skips
// the operand that cannot change the result; arrays evaluate both), and "&",
// "|", "!&" (exclusive or) on operands truncated to 64-bit integers. A value is
// true when it is not 0 (not-a-number is true). No derivatives.
// Ownership and threads: those of OperationParser.

#include "common/expression/detail/OperatorDeclaration.hpp"

TP_DECLARE_OPERATOR(AndOperator, kAndOperator, TP_OPERATOR_IS_CONSTANT)
TP_DECLARE_OPERATOR(OrOperator, kOrOperator, TP_OPERATOR_IS_CONSTANT)
TP_DECLARE_OPERATOR(BitwiseAndOperator, kBitwiseAndOperator, TP_OPERATOR_IS_CONSTANT)
TP_DECLARE_OPERATOR(BitwiseInclusiveOrOperator, kBitwiseInclusiveOrOperator, TP_OPERATOR_IS_CONSTANT)
TP_DECLARE_OPERATOR(BitwiseExclusiveOrOperator, kBitwiseExclusiveOrOperator)
