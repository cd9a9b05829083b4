// Fuzzes what order pages, order servers and users hand the print-ordering
// library; the first byte picks the input, the rest is its bytes:
//  - business cards, read by the vCard reader and made into the person
//    dictionary a page receives;
//  - property-list texts a page stores in its context ("lineItems",
//    "updatedServiceInfo", "assetCreationAttributes"), parsed by the
//    context's accessors;
//  - update and next-action answers, through the order coordinator's answer
//    handling as a property list or as an HTML page (a coordinator without a
//    service: nothing reaches a host; alerts answer their default button).
// No crash, no unbounded allocation or work.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "pressmark/addressbook/PSAddressBook.hpp"
#include "pressmark/addressbook/PSContactSource.hpp"
#include "pressmark/addressbook/PSVCardParser.hpp"
#include "pressmark/context/PSResponseContext.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void orderInputFuzzVCard(std::string_view bytes)
{
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::Dictionary> properties = PSVCardParser::propertiesFromVCard(bytes, &error);
    if (!properties) {
        (void)error->description();
        return;
    }
    fnd::Ref<PSContactPerson> person = PSContactPerson::create(*properties);
    (void)PSAddressBookPageDictionary(*person)->description();
}

PSOrderCoordinator& orderInputFuzzCoordinator()
{
    static fnd::Ref<PSOrderCoordinator> coordinator = PSOrderCoordinator::create();
    return *coordinator;
}

void orderInputFuzzContextTexts(std::string_view bytes)
{
    std::optional<fnd::String> text = fnd::String::fromBytes(bytes.data(), bytes.size(), fnd::StringEncoding::UTF8);
    if (!text)
        return;
    fnd::Ref<PSResponseContext> context = PSResponseContext::create(orderInputFuzzCoordinator());
    for (const char* key : { "lineItems", "updatedServiceInfo", "assetCreationAttributes" })
        context->takeValueForKey(fnd::Value(*text), key);
    (void)context->lineItems();
    (void)context->updatedServiceInfo();
    (void)context->assetCreationAttributes();
}

void orderInputFuzzServerAnswer(std::string_view bytes, bool isPropertyList)
{
    PSOrderCoordinator& coordinator = orderInputFuzzCoordinator();
    fnd::Ref<fnd::Data> data = fnd::Data::create(bytes.data(), bytes.size());
    coordinator.handleOrderServerAnswer(data.get(), isPropertyList);
    coordinator.cancelOrderFromServer(true); // drops a scheduled next action or a started upload
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
    case 1:
        orderInputFuzzVCard(bytes);
        break;
    case 2:
        orderInputFuzzContextTexts(bytes);
        break;
    default:
        orderInputFuzzServerAnswer(bytes, (data[0] & 4) != 0);
        break;
    }
    return 0;
}
