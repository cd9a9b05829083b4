#pragma once
// TRMathematicalExpression: the renderer's expression object, the same class
// as the producer's TPMathematicalExpression under the renderer's name (see
// TavoloProducer/expression/detail/MathematicalExpressionDeclaration.hpp for
// the interface, ownership and thread rule). The renderer library builds the
// engine a second time with hidden symbols; only this class is exported.

#define TP_EXPRESSION_CLASS TRMathematicalExpression
#define TP_EXPRESSION_EXPORT __attribute__((visibility("default")))
#include "TavoloProducer/expression/detail/MathematicalExpressionDeclaration.hpp"
#undef TP_EXPRESSION_EXPORT
#undef TP_EXPRESSION_CLASS
