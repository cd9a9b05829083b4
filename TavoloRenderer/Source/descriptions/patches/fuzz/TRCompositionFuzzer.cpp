// libFuzzer target: composition files naming the renderer's patch classes,
// read, built (every class's setState on hostile state) and written back.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "fnd/Data.hpp"
#include "qc/Composition.hpp"
#include "qc/PatchManager.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::once_flag once;
    std::call_once(once, [] { RegisterTRQCPatches(qc::PatchManager::shared()); });
    if (auto composition = qc::Composition::fromData(data, size)) {
        bool complete = false;
        if (auto root = composition->createPatch({}, &complete))
            qc::Composition::fromPatch(*root)->data();
    }
    return 0;
}
