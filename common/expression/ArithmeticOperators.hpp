#pragma once
// The arithmetic operator nodes: "+", "-", "*", "/", "%" and "^" (power).
// "/" and "%" evaluate their right operand first and raise kDivisionByZero for
// a zero divisor; "%" works on operands truncated to 64-bit integers; a
// negative base of "^" raises to the truncated exponent.
// Ownership and threads: those of OperationParser.

#include "common/expression/detail/OperatorDeclaration.hpp"

TP_DECLARE_OPERATOR(PlusOperator, kPlusOperator, TP_OPERATOR_DERIVATIVE)
TP_DECLARE_OPERATOR(MinusOperator, kMinusOperator, TP_OPERATOR_DERIVATIVE)
TP_DECLARE_OPERATOR(MultiplyOperator, kMultiplyOperator, TP_OPERATOR_DERIVATIVE TP_OPERATOR_IS_CONSTANT)
TP_DECLARE_OPERATOR(DivideOperator, kDivideOperator, TP_OPERATOR_DERIVATIVE TP_OPERATOR_IS_CONSTANT)
TP_DECLARE_OPERATOR(ModulusOperator, kModulusOperator)
TP_DECLARE_OPERATOR(PowerOperator, kPowerOperator, TP_OPERATOR_DERIVATIVE TP_OPERATOR_IS_CONSTANT)
