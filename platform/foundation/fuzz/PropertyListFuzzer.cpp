// libFuzzer target over fnd::plist::read in every mutability mode, and over a
// write of whatever was read (not part of the ctest run). `make fuzz` builds
// it with the library instrumented; run it from build-fuzz/ (see README).

#include "fnd/PropertyList.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    using namespace fnd;
    for (plist::Mutability m : { plist::Mutability::Immutable, plist::Mutability::MutableContainers,
             plist::Mutability::MutableContainersAndLeaves }) {
        String error;
        Value v = plist::read(bytes, length, m, nullptr, &error);
        if (!v.isNil()) {
            plist::write(v, plist::Format::Binary);
            plist::write(v, plist::Format::XML);
        }
    }
    return 0;
}
