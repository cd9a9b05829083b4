// libFuzzer target over formula text: parse, bind and simplify, then every
// evaluation form, a copy and a partial derivative of what builds. Any input
// must give a result or the language's parse error, never a crash or a hang.
// `make fuzz` builds it with the engine instrumented; run it from build-fuzz/
// (see README).

#include "common/expression/tests/ExpressionTestSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    try {
        expression_test::exerciseEveryForm(std::string(reinterpret_cast<const char*>(bytes), length));
    } catch (const ParseErrorMsg&) {
    }
    return 0;
}
