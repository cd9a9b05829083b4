// libFuzzer target: one listing entry (any bytes) into the photo information
// of `photoPropertiesFromXML:downloadedAtURL:`, and its record's properties
// read as the album read reads the gallery root ("lastCreatedAlbum",
// "sourceGuids", "userorder", versions, dates). Nothing may crash, a folder
// number never falls below 100001, and a list joins back to its text.
#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"
#include "publishing/gallery/common/KVWNimbrelValues.hpp"

#include "fnd/Data.hpp"
#include "xml/Document.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void readRoot(const fnd::Dictionary* record, uint32_t low4)
{
    const kvwvalues::RecordProperties root(record);
    const fnd::String last = root.n("lastCreatedAlbum").value_or(fnd::String());
    if (KVWNimbrelPlugin::albumFolderNumber(last, low4) < 100001)
        __builtin_trap();
    for (const char* name : { "sourceGuids", "userorder" }) {
        const fnd::String list = root.pOrN(name).value_or(fnd::String());
        if (kvwvalues::joinList(kvwvalues::splitList(list)) != list)
            __builtin_trap();
    }
    for (const char* name : { "PropertiesVersion", "publishSize", "sortOrder" }) {
        const fnd::String text = root.pOrN(name).value_or(fnd::String());
        (void)kvwvalues::unsignedOf(text);
        (void)kvwvalues::integerOf(text);
    }
    if (auto date = root.nOrP("photoDate"))
        (void)kvwvalues::parseCalendarDate(*date);
    if (auto link = root.n("link"))
        (void)kvwvalues::escapeURLText(*link);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fnd::Ref<KVWNimbrelPlugin> plugin = fnd::make<KVWNimbrelPlugin>();
    auto document = xml::Document::create(std::string_view(reinterpret_cast<const char*>(data), size), xml::kParseDefault, nullptr,
        xml::kFeedLimit);
    if (!document)
        return 0;
    auto element = document->rootElement();
    if (!element)
        return 0;
    (void)plugin->photoPropertiesFromXML(*element, "https://127.0.0.1/alice/100001?x=1");
    (void)plugin->photoPropertiesFromXML(*element, fnd::String());
    auto records = KVWNBTruthFeed::initWithXMLElement(element.get())->resources();
    for (const auto& record : *records)
        readRoot(record.asDictionary().get(), size ? data[0] : 0);
    return 0;
}
