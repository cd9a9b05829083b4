// Fuzzes what order pages and the order server hand the order coordinator:
// the first byte picks the input, the rest is its text. Property-list texts
// stored in a page context ("lineItems", "updatedServiceInfo",
// "assetCreationAttributes") are parsed by the context's accessors; update
// and next-action answers go through the coordinator's answer handling as a
// property list or as an HTML page. The coordinator has no service, so
// nothing reaches a host; alerts answer their default button. No crash, no
// unbounded work.

#include "pressmark/context/PSResponseContext.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>

namespace {

PSOrderCoordinator& orderAnswerFuzzerCoordinator()
{
    static fnd::Ref<PSOrderCoordinator> coordinator = PSOrderCoordinator::create();
    return *coordinator;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    PSOrderCoordinator& coordinator = orderAnswerFuzzerCoordinator();
    const uint8_t* body = bytes + 1;
    size_t length = size - 1;
    switch (bytes[0] % 3) {
    case 0: {
        std::optional<fnd::String> text = fnd::String::fromBytes(body, length, fnd::StringEncoding::UTF8);
        if (!text)
            return 0;
        fnd::Ref<PSResponseContext> context = PSResponseContext::create(coordinator);
        for (const char* key : { "lineItems", "updatedServiceInfo", "assetCreationAttributes" })
            context->takeValueForKey(fnd::Value(*text), key);
        (void)context->lineItems();
        (void)context->updatedServiceInfo();
        (void)context->assetCreationAttributes();
        break;
    }
    case 1:
    case 2: {
        fnd::Ref<fnd::Data> data = fnd::Data::create(body, length);
        coordinator.handleOrderServerAnswer(data.get(), bytes[0] % 3 == 1);
        coordinator.cancelOrderFromServer(true); // drops a scheduled next action or a started upload
        break;
    }
    }
    return 0;
}
