// libFuzzer target: listing feed bytes into resource records, read as a
// stream and, for every document that parses, also from its tree: the two
// must give the same records.
#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"

#include "fnd/Data.hpp"
#include "xml/Document.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto feed = KVWNBTruthFeed::initWithData(*fnd::Data::create(data, size));
    auto records = feed->resources();
    for (const auto& record : *records)
        (void)record.asDictionary()->count();
    auto document = xml::Document::create(std::string_view(reinterpret_cast<const char*>(data), size),
        xml::kParseDefault, nullptr, xml::kFeedLimit);
    if (!document) {
        if (records->count() != 0)
            __builtin_trap();
        return 0;
    }
    auto root = document->rootElement();
    auto walked = KVWNBTruthFeed::initWithXMLElement(root.get())->resources();
    if (!records->isEqualToArray(*walked))
        __builtin_trap();
    return 0;
}
