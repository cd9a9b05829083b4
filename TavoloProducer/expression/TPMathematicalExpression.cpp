// TPMathematicalExpression: the shared definition, compiled for the producer.

#include "TavoloProducer/expression/TPMathematicalExpression.hpp"

#define TP_EXPRESSION_CLASS TPMathematicalExpression
#include "TavoloProducer/expression/detail/MathematicalExpressionDefinition.hpp"
#undef TP_EXPRESSION_CLASS
