# Sources of the expression engine, shared by the producer's build and the
# renderer's second build (TavoloRenderer/CMakeLists.txt includes this file).
set(EXPRESSION_DIR ${CMAKE_CURRENT_LIST_DIR})
set(EXPRESSION_ENGINE_SOURCES
    ${EXPRESSION_DIR}/ArcTan2Function.cpp
    ${EXPRESSION_DIR}/ArithmeticOperators.cpp
    ${EXPRESSION_DIR}/ComparisonOperators.cpp
    ${EXPRESSION_DIR}/ConditionalOperators.cpp
    ${EXPRESSION_DIR}/Constant.cpp
    ${EXPRESSION_DIR}/ExpressionBuilders.cpp
    ${EXPRESSION_DIR}/FunctionInterpreter.cpp
    ${EXPRESSION_DIR}/FunctionInterpreterVariables.cpp
    ${EXPRESSION_DIR}/FunctionParser.cpp
    ${EXPRESSION_DIR}/LogicalOperators.cpp
    ${EXPRESSION_DIR}/MinMaxFunctions.cpp
    ${EXPRESSION_DIR}/MultiArgumentFunctionParser.cpp
    ${EXPRESSION_DIR}/OneArgumentDerivatives.cpp
    ${EXPRESSION_DIR}/OneArgumentFunctions.cpp
    ${EXPRESSION_DIR}/OperationParser.cpp
    ${EXPRESSION_DIR}/ParseError.cpp
    ${EXPRESSION_DIR}/Parser.cpp
    ${EXPRESSION_DIR}/ParserText.cpp
    ${EXPRESSION_DIR}/RandomFunction.cpp
    ${EXPRESSION_DIR}/TwoArgumentFunctionParser.cpp
    ${EXPRESSION_DIR}/Variable.cpp
)
# The expression object, compiled once per library with its class name.
set(EXPRESSION_OBJECT_SOURCES ${EXPRESSION_DIR}/TPMathematicalExpression.cpp)
