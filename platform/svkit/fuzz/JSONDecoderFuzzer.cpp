// libFuzzer target: the JSON decoders of the account API and the PIN calls.
#include "JSONDecoders.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto body = fnd::Data::create(data, size);
    (void)sv::detail::decodeAccountInfo(*body);
    (void)sv::detail::decodeUserNames(*body);
    (void)sv::detail::decodePinRecord(*body);
    (void)sv::detail::decodePinMap(*body);
    return 0;
}
