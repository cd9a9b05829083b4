// The listing feed reader.
#include "publishing/gallery/KVWNBTruthFeed.hpp"

#include "svkit/SVTypes.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/URL.hpp"
#include "xml/Document.hpp"

#include <cstdlib>
#include <string>

// Not registered by name: only the bundle's principal class is.
const fnd::ClassInfo& KVWNBTruthFeed::staticClass()
{
    // Made on the first call and shared afterwards, so each caller gets the same object.
    static fnd::ClassInfo& info = fnd::detail::makeClassInfo<KVWNBTruthFeed>("KVWNBTruthFeed", &fnd::Object::staticClass(), nullptr);
    return info;
}

namespace {

// strtol with base 0, limited to 64 bits; no digits give 0.
int64_t parseCInteger(const fnd::String& text)
{
    // Copied because strtoll needs a terminated string and a view doesn't promise one. Base 0
    // reads "0x1F" as 31 and "010" as 8; "12ab" gives 12, and values out of range stop at the
    // 64-bit limits.
    std::string s(text.utf8());
    return std::strtoll(s.c_str(), nullptr, 0);
}

// Record keys made once and shared by every record of every feed.
struct RecordKeys {
    const fnd::String SV_kSVClientId { sv::SV_kSVClientId };
    const fnd::String SV_kSVContentVersion { sv::SV_kSVContentVersion };
    const fnd::String SV_kSVGuid { sv::SV_kSVGuid };
    const fnd::String SV_kSVIsCollection { sv::SV_kSVIsCollection };
    const fnd::String SV_kSVLocation { sv::SV_kSVLocation };
    const fnd::String SV_kSVProperties { sv::SV_kSVProperties };
    const fnd::String SV_kSVPropertiesVersion { sv::SV_kSVPropertiesVersion };
};

const RecordKeys& recordKeys()
{
    // Built on first use, so the keys don't depend on the order in which static objects of other
    // files are initialised.
    static const RecordKeys keys;
    return keys;
}

} // namespace

fnd::String _removeUserName(const fnd::String& path)
{
    std::string_view p = path.utf8();
    if (p.size() < 2)
        return path;
    // The search starts at 1 to pass the leading slash: "/jane/Docs/a.txt" gives "/Docs/a.txt".
    // "/jane" has no second slash and comes back whole.
    size_t slash = p.find('/', 1);
    if (slash == std::string_view::npos)
        return path;
    return fnd::String(p.substr(slash));
}

fnd::Ref<KVWNBTruthFeed> KVWNBTruthFeed::initWithData(const fnd::Data& data)
{
    auto feed = fnd::Ref<KVWNBTruthFeed>::adopt(new KVWNBTruthFeed());
    // On a parse failure the feed is still returned, with the reason in parseError_ and no root
    // element; resources() then gives an empty array.
    if (auto document = xml::Document::create(data, xml::kParseDefault, &feed->parseError_, xml::kFeedLimit))
        feed->_xmlElement = document->rootElement();
    return feed;
}

fnd::Ref<KVWNBTruthFeed> KVWNBTruthFeed::initWithXMLElement(xml::Element* element)
{
    auto feed = fnd::Ref<KVWNBTruthFeed>::adopt(new KVWNBTruthFeed());
    feed->_xmlElement = fnd::Ref<xml::Element>::retain(element);
    return feed;
}

fnd::String KVWNBTruthFeed::listingQueryForDepth(int depth)
{
    // Depth 2 means the whole tree. Any other value outside 0 to 2 sends an empty depth.
    const char* text = depth == 0 ? "0" : depth == 1 ? "1" : depth == 2 ? "infinity" : "";
    return fnd::String::format("webdav-method=TRUTHGET&depth=%s&sortkey=href&synchronize=true&feedfmt=atom", text);
}

fnd::Ref<fnd::Array> KVWNBTruthFeed::resources()
{
    auto records = fnd::Array::createMutable();
    if (!_xmlElement)
        return records;
    try {
        // Has to be set before any entry is read, because the entry reader uses it to recognise
        // the feed's own elements. An entry that throws is not added, as addObject runs only after
        // its record is complete.
        _feedNamespace = _xmlElement->URI();
        if (_xmlElement->name() == "entry") {
            records->addObject(_resourceDictionaryFromXMLElement(*_xmlElement));
        } else {
            for (const auto& child : _xmlElement->childElements())
                if (child->name() == "entry")
                    records->addObject(_resourceDictionaryFromXMLElement(*child));
        }
    } catch (const fnd::Exception&) {
        // The records read so far stand.
    }
    return records;
}

fnd::String KVWNBTruthFeed::_name(std::string_view text)
{
    // A linear search is enough, as the list stops growing at 64 names. Repeated names share one
    // string, and past the limit the result is equal but not shared.
    for (const auto& [key, name] : _names)
        if (key == text)
            return name;
    // Bounded: a hostile feed with many names gets fresh strings past it.
    constexpr size_t kMaxNames = 64;
    if (_names.size() >= kMaxNames)
        return fnd::String(text);
    _names.emplace_back(std::string(text), fnd::String(text));
    return _names.back().second;
}

fnd::Ref<fnd::Dictionary> KVWNBTruthFeed::_resourceDictionaryFromXMLElement(const xml::Element& entry)
{
    const RecordKeys& keys = recordKeys();
    auto record = fnd::Dictionary::createMutable();
    auto properties = fnd::Dictionary::createMutable();
    // Filed while still empty and filled below, so a record has SV_kSVProperties even when its
    // entry has no further properties.
    record->setObject(properties, keys.SV_kSVProperties);
    const std::string_view propertyNamespace(kKVWNimbrelPropertyNamespace);
    const std::string_view feedNamespace = _feedNamespace.utf8();
    for (const auto& child : entry.childElements()) {
        // Names are compared in place: a feed holds many thousand entries.
        const std::string_view local = child->localNameView();
        const std::string_view uri = child->URIView();
        // The link and id branches come before the namespace test, because in a feed with a
        // default namespace they carry that namespace and would be skipped. A prefixed link in the
        // feed's namespace is skipped that way.
        const bool unprefixed = child->prefixView().empty();
        if (unprefixed && local == "link") {
            auto href = child->attributeForName("href");
            if (!href)
                continue;
            auto url = fnd::URL::URLWithString(*href);
            fnd::String path = url ? url->path() : fnd::String();
            // The path "/jane/My%20Docs/a" becomes "/My%20Docs/a" and is stored as "/My Docs/a".
            // With several usable links the last one wins.
            path = _removeUserName(path);
            auto unescaped = path.replacingPercentEscapes();
            if (unescaped && !unescaped->isEmpty())
                record->setObject(*unescaped, keys.SV_kSVLocation);
        } else if (unprefixed && local == "id") {
            std::string text(child->stringValue().utf8());
            size_t at = text.find("urn:uuid:");
            // 9 is the length of "urn:uuid:", so "urn:uuid:12ab" is stored as "12ab". An id
            // without that marker is stored whole.
            if (at != std::string::npos)
                text = text.substr(at + 9);
            record->setObject(fnd::String(text), keys.SV_kSVGuid);
        } else if (local == "version" && uri == propertyNamespace) {
            // A missing attribute leaves its version out of the record.
            if (auto content = child->attributeForName("content"))
                record->setObject(fnd::Value(parseCInteger(*content)), keys.SV_kSVContentVersion);
            if (auto props = child->attributeForName("props"))
                record->setObject(fnd::Value(parseCInteger(*props)), keys.SV_kSVPropertiesVersion);
        } else if (local == "iscollection" && uri == propertyNamespace) {
            // Only the number 1 gives true; other values are stored as false, not left out.
            record->setObject(fnd::Value(child->stringValue().intValue() == 1), keys.SV_kSVIsCollection);
        } else if (local == "clientid" && uri == propertyNamespace) {
            record->setObject(child->stringValue(), keys.SV_kSVClientId);
        } else if (!feedNamespace.empty() && uri == feedNamespace) {
            continue; // the feed's own elements (title, updated)
        } else {
            // A child without a namespace cannot be filed: the entry ends here.
            if (uri.empty())
                break;
            // Remaining properties are filed by namespace URI, then by local name. A repeated
            // property keeps its last text.
            const fnd::String uriKey = _name(uri);
            auto byNamespace = properties->objectForKey(uriKey).asDictionary();
            if (!byNamespace) {
                byNamespace = fnd::Dictionary::createMutable();
                properties->setObject(byNamespace, uriKey);
            }
            if (!local.empty())
                byNamespace->setObject(child->stringValue(), _name(local));
        }
    }
    return record;
}
