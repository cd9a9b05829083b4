// Fuzzes the readers of outside text: kernel declarations, vector and colour texts.
// The first byte chooses the reader; the rest is the text.

#include "ci/Color.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

CI_POINT_KERNEL("KernelTextFuzzer", "bias", (Sampler, Vec4),
    [](const ci::px4* s, const ci::KernelArguments& a) { return s[0] + a.vector(1); })

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        (void)ci::kernelsWithString(text, "KernelTextFuzzer");
        break;
    case 1:
        if (auto v = ci::Vector::vectorWithString(text)) {
            auto back = ci::Vector::vectorWithString(v->stringRepresentation().utf8());
            if (!back || !back->isEqual(*v))
                __builtin_trap();
        }
        break;
    default:
        if (auto c = ci::Color::colorWithString(text)) {
            auto back = ci::Color::colorWithString(c->stringRepresentation().utf8());
            if (!back || !back->isEqual(*c))
                __builtin_trap();
        }
        break;
    }
    return 0;
}
