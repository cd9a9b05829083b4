#pragma once
// Helpers of the expression tests: build and evaluate a formula, or report the
// code of the error that building or evaluating it raised.

#include "TavoloProducer/expression/FunctionInterpreter.hpp"

#include <initializer_list>
#include <limits>
#include <utility>

namespace expression_test {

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
