// Saved workflows as outside data: any bytes are refused with an error or
// give actions; nothing crashes. The runner has no bundles loaded, so every
// well-formed entry ends at the action lookup.
#include "automator/WorkflowRunner.hpp"

#include "fnd/Data.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    am::WorkflowRunner runner;
    fnd::Ref<fnd::Error> error;
    auto data = fnd::Data::create(bytes, size);
    auto actions = runner.readWorkflowData(*data, &error);
    if (actions.empty() && !error)
        __builtin_trap(); // a refusal always says why
    return 0;
}
