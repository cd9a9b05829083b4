// TRMathematicalExpression: the shared definition, compiled for the renderer.

#include "TavoloRenderer/Source/expression/TRMathematicalExpression.hpp"

#define TP_EXPRESSION_CLASS TRMathematicalExpression
#include "TavoloProducer/expression/detail/MathematicalExpressionDefinition.hpp"
#undef TP_EXPRESSION_CLASS
