// libFuzzer target over formula text: parse, bind and simplify, then every
// evaluation form, a copy and a partial derivative of what builds. Any input
// must give a result or the language's parse error, never a crash or a hang.
// `make fuzz` builds it with the engine instrumented; run it from build-fuzz/
// (see README).

#include "TavoloProducer/expression/FunctionInterpreter.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    try {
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
        FunctionInterpreter copy(interpreter);
        if (interpreter.GetNumberOfVariables() > 0 && interpreter.GetVariableName(0))
            FunctionInterpreter derivative(interpreter.PartialDerivative(interpreter.GetVariableName(0)));
    } catch (const ParseErrorMsg&) {
    }
    return 0;
}
