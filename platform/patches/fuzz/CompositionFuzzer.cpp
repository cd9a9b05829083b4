// libFuzzer target: the composition reader and createPatch over arbitrary bytes.

#include "fnd/Data.hpp"
#include "qc/Composition.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (auto composition = qc::Composition::fromData(data, size)) {
        bool complete = false;
        if (auto root = composition->createPatch({}, &complete))
            qc::Composition::fromPatch(*root)->data();
    }
    return 0;
}
