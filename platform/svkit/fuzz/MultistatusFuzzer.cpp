// libFuzzer target: what the storage session reads from WebDAV replies:
// multistatus bodies (patches, overlays), their status lines and hrefs, and
// Lock-Token headers.
#include "Multistatus.hpp"
#include "SessionRequests.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto body = fnd::Data::create(data, size);
    if (auto responses = sv::detail::readMultistatus(*body))
        for (const auto& response : *responses)
            (void)response.succeeded();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sv::detail::statusOfLine(text);
    (void)sv::detail::pathOfHref(text);
    (void)sv::detail::lockTokenOfHeader(text);
    return 0;
}
