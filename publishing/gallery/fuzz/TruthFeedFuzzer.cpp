// libFuzzer target: listing feed bytes into resource records.
#include "publishing/gallery/KVWNBTruthFeed.hpp"

#include "fnd/Data.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto feed = KVWNBTruthFeed::initWithData(*fnd::Data::create(data, size));
    auto records = feed->resources();
    for (const auto& record : *records)
        (void)record.asDictionary()->count();
    return 0;
}
