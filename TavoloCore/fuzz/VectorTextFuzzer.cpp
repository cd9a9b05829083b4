// libFuzzer target: any text read as a vector gives a record of length 0 to
// 4, and the text form of a record of finite components reads back to the
// same length.

#include "TavoloCore/Source/Assets/TCVector.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<fnd::String> text = fnd::String::fromBytes(data, size, fnd::StringEncoding::UTF8);
    if (!text)
        return 0;
    TCVector vector = TCStringToVector(*text);
    if (vector.length > 4)
        std::abort();
    bool finite = true;
    for (int i = 0; i < vector.length; ++i)
        finite = finite && std::isfinite(vector.v[i]);
    if (!finite)
        return 0; // "nan" and "inf" are written but not read back
    TCVector again = TCStringToVector(TCVectorToString(vector));
    if (again.length != vector.length)
        std::abort();
    return 0;
}
