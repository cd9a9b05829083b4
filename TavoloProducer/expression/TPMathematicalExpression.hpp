#pragma once
// TPMathematicalExpression: the producer's expression object (see
// detail/MathematicalExpressionDeclaration.hpp for the interface, ownership and
// thread rule). The renderer carries the same class as TRMathematicalExpression.

#define TP_EXPRESSION_CLASS TPMathematicalExpression
#define TP_EXPRESSION_EXPORT
#include "TavoloProducer/expression/detail/MathematicalExpressionDeclaration.hpp"
#undef TP_EXPRESSION_EXPORT
#undef TP_EXPRESSION_CLASS
