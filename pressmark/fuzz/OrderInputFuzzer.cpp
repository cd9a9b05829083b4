// Fuzzes what order pages and users hand the print-ordering library: for
// now business cards, read by the vCard reader and made into the person
// dictionary a page receives. No crash, no unbounded allocation.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "pressmark/addressbook/PSAddressBook.hpp"
#include "pressmark/addressbook/PSContactSource.hpp"
#include "pressmark/addressbook/PSVCardParser.hpp"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orderInputFuzzVCard(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
