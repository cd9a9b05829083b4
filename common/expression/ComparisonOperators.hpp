#pragma once
// The comparison operator nodes: "<", ">", "==", "!=", "<=", ">=". Results are
// exactly 1 or 0; comparisons are exact, and one with not-a-number is false
// ("!=" gives 1). No derivatives.
// Ownership and threads: those of OperationParser.

#include "common/expression/detail/OperatorDeclaration.hpp"

TP_DECLARE_OPERATOR(IsLessThanOperator, kIsLessThanOperator)
TP_DECLARE_OPERATOR(IsGreaterThanOperator, kIsGreaterThanOperator)
TP_DECLARE_OPERATOR(IsEqualToOperator, kIsEqualToOperator)
TP_DECLARE_OPERATOR(IsNotEqualToOperator, kIsNotEqualToOperator)
TP_DECLARE_OPERATOR(IsLessThanOrEqualToOperator, kIsLessThanOrEqualToOperator)
TP_DECLARE_OPERATOR(IsGreaterThanOrEqualToOperator, kIsGreaterThanOrEqualToOperator)
