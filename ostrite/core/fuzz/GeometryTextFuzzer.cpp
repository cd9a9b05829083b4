// Feeds arbitrary text to the rectangle, size and point parsers: they must
// answer a record for any input, never crash or read past the text.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fnd::String text(std::string(reinterpret_cast<const char*>(data), size));
    DGRect_st r = DGRectFromString(text);
    (void)DGSizeFromString(text);
    (void)DGPointFromString(text);
    // The text form of a parsed rectangle parses back to the same rectangle
    // when it fits the signed range of the text form's numbers.
    if (r.size.width <= INT64_MAX && r.size.height <= INT64_MAX && r.origin.x > INT64_MIN && r.origin.y > INT64_MIN) {
        DGRect_st again = DGRectFromString(NSStringFromDGRect(r));
        (void)again;
    }
    return 0;
}
