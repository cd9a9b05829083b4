#pragma once
// Helpers of the expression tests: build and evaluate a formula, or report the
// code of the error that building or evaluating it raised.

#include "common/expression/FunctionInterpreter.hpp"

#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace expression_test {

/// Builds the formula (throwing ParseErrorMsg when it does not build) and runs
/// every evaluation form, a copy and a partial derivative of what builds;
/// errors of evaluation and derivation are part of the language and swallowed.
inline void exerciseEveryForm(const std::string& text)
{
    FunctionInterpreter interpreter(text.c_str());
    for (int i = 0; i < interpreter.GetNumberOfVariables(); ++i)
        interpreter.SetVariableValue(i, 0.5 * i - 1);
    try {
        (void)interpreter.Evaluate();
    } catch (const ParseErrorMsg&) {
    }
    std::vector<unsigned char> flags(4, 0);
    try {
        (void)interpreter.EvaluateMultiple(4);
        (void)interpreter.EvaluateMultipleSafely(flags.data(), 4);
    } catch (const ParseErrorMsg&) {
    }
    try {
        FunctionInterpreter copy(interpreter);
        if (interpreter.GetNumberOfVariables() > 0 && interpreter.GetVariableName(0))
            FunctionInterpreter derivative(interpreter.PartialDerivative(interpreter.GetVariableName(0)));
    } catch (const ParseErrorMsg&) {
    }
}

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The formula's value with the given variables set (others at 0.0).
inline double valueOf(const char* text, std::initializer_list<std::pair<const char*, double>> variables = {})
{
    FunctionInterpreter interpreter(text);
    for (const auto& [name, value] : variables)
        interpreter.SetVariableValue(name, value);
    return interpreter.Evaluate();
}

/// The code raised while building the formula (0 when it builds).
inline int buildError(const char* text, ParseErrorMsg* details = nullptr)
{
    try {
        FunctionInterpreter interpreter(text);
    } catch (const ParseErrorMsg& error) {
        if (details)
            *details = error;
        return error.type;
    }
    return 0;
}

/// The code raised while building or evaluating the formula (0 when neither fails).
inline int anyError(const char* text, std::initializer_list<std::pair<const char*, double>> variables = {})
{
    try {
        (void)valueOf(text, variables);
    } catch (const ParseErrorMsg& error) {
        return error.type;
    }
    return 0;
}

} // namespace expression_test
