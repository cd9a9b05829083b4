// Bytes as the user information of a received distributed notification:
// the check that decides whether it is handed on, then the reading each
// observer does.
#include "NotificationBus.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > ipc::kMaxNotificationPayload)
        return 0;
    const auto payload = fnd::Data::create(data, size);
    if (ipc::checkReceivedUserInfo(*payload).empty())
        (void)fnd::plist::read(*payload).asDictionary();
    return 0;
}
