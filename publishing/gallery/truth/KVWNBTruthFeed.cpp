// The listing feed reader.
#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"

#include "svkit/SVTypes.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/URL.hpp"
#include "xml/Document.hpp"
#include "xml/Reader.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Not registered by name: only the bundle's principal class is.
const fnd::ClassInfo& KVWNBTruthFeed::staticClass()
{
    static fnd::ClassInfo& info = fnd::detail::makeClassInfo<KVWNBTruthFeed>("KVWNBTruthFeed", &fnd::Object::staticClass(), nullptr);
    return info;
}

namespace {

// strtol with base 0, limited to 64 bits; no digits give 0.
int64_t parseCInteger(const fnd::String& text)
{
    // The copy gives strtoll the terminating zero it needs. With base 0 the prefix picks the base:
    // "12" gives 12, "0x10" gives 16 and "010" gives 8.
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
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const RecordKeys keys;
    return keys;
}

} // namespace

fnd::String _removeUserName(const fnd::String& path)
{
    std::string_view p = path.utf8();
    if (p.size() < 2)
        return path;
    // The search starts at 1 to step over a leading slash. In "/alice/Web" it finds index 6 and
    // keeps "/Web"; "/alice" has no second slash and comes back whole.
    size_t slash = p.find('/', 1);
    if (slash == std::string_view::npos)
        return path;
    return fnd::String(p.substr(slash));
}

fnd::Ref<KVWNBTruthFeed> KVWNBTruthFeed::initWithXMLElement(xml::Element* element)
{
    auto feed = fnd::Ref<KVWNBTruthFeed>::adopt(new KVWNBTruthFeed());
    feed->_xmlElement = fnd::Ref<xml::Element>::retain(element);
    return feed;
}

fnd::String KVWNBTruthFeed::listingQueryForDepth(int depth)
{
    const char* text = depth == 0 ? "0" : depth == 1 ? "1" : depth == 2 ? "infinity" : "";
    return fnd::String::format("webdav-method=TRUTHGET&depth=%s&sortkey=href&synchronize=true&feedfmt=atom", text);
}

fnd::Ref<fnd::Array> KVWNBTruthFeed::resources()
{
    // A feed made from data has its array set even when parsing failed, so it returns here. Each
    // call builds a new array, so a caller that adds or removes records does not change the feed's
    // own list.
    if (_records)
        return fnd::Array::createMutable(std::vector<fnd::Value>(_records->begin(), _records->end()));
    auto records = fnd::Array::createMutable();
    if (!_xmlElement)
        return records;
    try {
        // Must be set before the first record is read, because each Builder compares its
        // children's namespaces with it.
        _feedNamespace = _xmlElement->URI();
        // The root may itself be the one entry; otherwise its direct children are searched, and
        // entries nested deeper are not found.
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
    for (const auto& [key, name] : _names)
        if (key == text)
            return name;
    // Bounded: a hostile feed with many names gets fresh strings past it.
    constexpr size_t kMaxNames = 64;
    // With 64 names stored, a new one is returned without being kept, while stored ones are still
    // found by the loop above. Records hold equal text either way; just the sharing is lost.
    if (_names.size() >= kMaxNames)
        return fnd::String(text);
    _names.emplace_back(std::string(text), fnd::String(text));
    return _names.back().second;
}

// What an entry's child is to its record.
enum class FieldKind { Location, Guid, Versions, IsCollection, ClientId, FeedOwn, Property, EndOfEntry };

// Gathers one entry's record for both readers, so tree and stream file a child by the same rules.
// feedNamespace is a view of the feed's _feedNamespace, which must not be reassigned while a
// Builder is in use.
struct KVWNBTruthFeed::Builder {
    KVWNBTruthFeed& feed;
    std::string_view feedNamespace;
    fnd::Ref<fnd::Dictionary> record = fnd::Dictionary::createMutable();
    fnd::Ref<fnd::Dictionary> properties = fnd::Dictionary::createMutable();

    Builder(KVWNBTruthFeed& owner, std::string_view ns) : feed(owner), feedNamespace(ns)
    {
        // The properties dictionary goes in at once and is filled later through the same
        // reference, so an entry without properties still has an empty one.
        record->setObject(properties, recordKeys().SV_kSVProperties);
    }

    FieldKind kindOf(std::string_view local, std::string_view prefix, std::string_view uri) const
    {
        // The order of the tests matters. An unprefixed "link" or "id" is taken before namespaces
        // are looked at, or it would count as FeedOwn in a feed with a default namespace and be
        // dropped. Names in the property namespace other than the three below fall through and
        // normally end as Property.
        const std::string_view propertyNamespace(kKVWNimbrelPropertyNamespace);
        if (prefix.empty() && local == "link")
            return FieldKind::Location;
        if (prefix.empty() && local == "id")
            return FieldKind::Guid;
        if (uri == propertyNamespace) {
            if (local == "version")
                return FieldKind::Versions;
            if (local == "iscollection")
                return FieldKind::IsCollection;
            if (local == "clientid")
                return FieldKind::ClientId;
        }
        if (!feedNamespace.empty() && uri == feedNamespace)
            return FieldKind::FeedOwn; // the feed's own elements (title, updated)
        // A child without a namespace cannot be filed: the entry ends there.
        return uri.empty() ? FieldKind::EndOfEntry : FieldKind::Property;
    }

    void location(const fnd::String& href)
    {
        // An href that gives no URL becomes an empty path and leaves the location out. The account
        // segment is dropped before the escapes are replaced, so a slash that appears through
        // unescaping cannot be taken for the end of the account name.
        auto url = fnd::URL::URLWithString(href);
        fnd::String path = _removeUserName(url ? url->path() : fnd::String());
        auto unescaped = path.replacingPercentEscapes();
        if (unescaped && !unescaped->isEmpty())
            record->setObject(*unescaped, recordKeys().SV_kSVLocation);
    }

    // A missing attribute leaves its version out of the record.
    void versions(const std::optional<fnd::String>& content, const std::optional<fnd::String>& props)
    {
        if (content)
            record->setObject(fnd::Value(parseCInteger(*content)), recordKeys().SV_kSVContentVersion);
        if (props)
            record->setObject(fnd::Value(parseCInteger(*props)), recordKeys().SV_kSVPropertiesVersion);
    }

    void text(FieldKind kind, std::string_view local, std::string_view uri, const fnd::String& value)
    {
        const RecordKeys& keys = recordKeys();
        switch (kind) {
        case FieldKind::Guid: {
            std::string_view text = value.utf8();
            // The marker has nine characters, so "urn:uuid:12ab" is stored as "12ab". A value
            // without it is stored whole.
            size_t at = text.find("urn:uuid:");
            record->setObject(at == std::string_view::npos ? value : fnd::String(text.substr(at + 9)), keys.SV_kSVGuid);
            break;
        }
        // Just the number 1 means a collection; 0 or 2 gives false.
        case FieldKind::IsCollection: record->setObject(fnd::Value(value.intValue() == 1), keys.SV_kSVIsCollection); break;
        case FieldKind::ClientId: record->setObject(value, keys.SV_kSVClientId); break;
        case FieldKind::Property: {
            const fnd::String uriKey = feed._name(uri);
            // Properties are filed in two levels, namespace URI and then local name. The inner
            // dictionary is made at the first property of its namespace, and a name repeated
            // within an entry keeps its last value.
            auto byNamespace = properties->objectForKey(uriKey).asDictionary();
            if (!byNamespace) {
                byNamespace = fnd::Dictionary::createMutable();
                properties->setObject(byNamespace, uriKey);
            }
            if (!local.empty())
                byNamespace->setObject(value, feed._name(local));
            break;
        }
        default: break;
        }
    }
};

fnd::Ref<fnd::Dictionary> KVWNBTruthFeed::_resourceDictionaryFromXMLElement(const xml::Element& entry)
{
    Builder builder(*this, _feedNamespace.utf8());
    for (const auto& child : entry.childElements()) {
        // Names are compared in place: a feed holds many thousand entries.
        const std::string_view local = child->localNameView();
        const std::string_view uri = child->URIView();
        const FieldKind kind = builder.kindOf(local, child->prefixView(), uri);
        // Children before this one stay in the record, which is still returned; those after it are
        // not looked at.
        if (kind == FieldKind::EndOfEntry)
            break;
        if (kind == FieldKind::Location) {
            if (auto href = child->attributeForName("href"))
                builder.location(*href);
        } else if (kind == FieldKind::Versions) {
            builder.versions(child->attributeForName("content"), child->attributeForName("props"));
        } else if (kind != FieldKind::FeedOwn) {
            // The text is fetched just for kinds that store it, so the feed's own elements cost no
            // string.
            builder.text(kind, local, uri, child->stringValue());
        }
    }
    return builder.record;
}

// The stream form of resources() over the tree: the same entries, the same
// children, the same text (all text inside a child, in order).
struct KVWNBTruthFeed::Stream final : xml::ReaderDelegate {
    // Levels count from 0 at the root. In a feed, entries are at level 1 and their fields at level
    // 2; when the root is the entry, its fields are at level 1. The reader's callbacks move
    // through entry and field: an entry opens, its fields open and close within it, and its end
    // files the record.
    KVWNBTruthFeed& feed;
    fnd::Ref<fnd::Array> records = fnd::Array::createMutable();
    size_t depth = 0;              // open elements
    bool rootIsEntry = false;
    std::optional<Builder> entry;  // the entry being read
    size_t entryDepth = 0;         // its level
    bool entryEnded = false;       // a child without a namespace was met
    std::optional<FieldKind> field; // the child whose text is gathered
    std::string fieldLocal, fieldURI, fieldText;
    bool failed = false;           // records read so far stand

    explicit Stream(KVWNBTruthFeed& owner) : feed(owner) { }

    static std::optional<fnd::String> attribute(const std::vector<xml::ReaderAttribute>& attributes, std::string_view name)
    {
        for (const auto& a : attributes)
            if (a.prefix.empty() && a.localName == name)
                return fnd::String(a.value);
        return std::nullopt;
    }

    void startElement(std::string_view local, std::string_view prefix, std::string_view uri,
        const std::vector<xml::ReaderAttribute>& attributes) override
    {
        // Counted before the failed check, so starts and ends stay balanced after a failure as
        // well.
        const size_t level = depth++;
        if (failed)
            return;
        try {
            const bool isEntry = prefix.empty() && local == "entry";
            if (level == 0) {
                // Assigned before beginEntry, whose Builder takes a view of this string.
                feed._feedNamespace = fnd::String(uri);
                rootIsEntry = isEntry;
                if (isEntry)
                    beginEntry(0);
            } else if (level == 1 && !rootIsEntry && isEntry) {
                beginEntry(1);
            } else if (entry && level == entryDepth + 1 && !entryEnded) {
                const FieldKind kind = entry->kindOf(local, prefix, uri);
                if (kind == FieldKind::EndOfEntry) {
                    entryEnded = true;
                } else if (kind == FieldKind::Location) {
                    if (auto href = attribute(attributes, "href"))
                        entry->location(*href);
                } else if (kind == FieldKind::Versions) {
                    entry->versions(attribute(attributes, "content"), attribute(attributes, "props"));
                } else if (kind != FieldKind::FeedOwn) {
                    // Opens the field; its text is complete only at its end tag. The local name
                    // and URI are copied because the reader's views are not relied on beyond this
                    // call.
                    field = kind;
                    fieldLocal.assign(local);
                    fieldURI.assign(uri);
                    fieldText.clear();
                }
            }
        } catch (const fnd::Exception&) {
            // The exception stops here instead of passing through the reader. Later callbacks then
            // only keep the depth count.
            failed = true;
        }
    }

    void endElement() override
    {
        // After the decrement this equals the level the same element had in startElement, so the
        // two can be compared directly.
        const size_t level = --depth;
        if (failed || !entry)
            return;
        try {
            // Elements nested inside a field end at a deeper level and do not close it, so their
            // text joins the field's.
            if (level == entryDepth + 1 && field) {
                entry->text(*field, fieldLocal, fieldURI, fnd::String(fieldText));
                field.reset();
            } else if (level == entryDepth) {
                // A record is filed at its entry's end tag, also when a child without a namespace
                // stopped the reading early. An entry still open at a failure is not added.
                records->addObject(entry->record);
                entry.reset();
            }
        } catch (const fnd::Exception&) {
            failed = true;
        }
    }

    void characters(std::string_view text) override
    {
        // Text may arrive in several pieces, hence the append. Between fields, such as the white
        // space around tags, it is dropped.
        if (field && !failed)
            fieldText.append(text);
    }

    void beginEntry(size_t level)
    {
        // The new Builder starts with an empty record, and the resets below keep the previous
        // entry's state out of it.
        entry.emplace(feed, feed._feedNamespace.utf8());
        entryDepth = level;
        entryEnded = false;
        field.reset();
    }
};

fnd::Ref<KVWNBTruthFeed> KVWNBTruthFeed::initWithData(const fnd::Data& data)
{
    auto feed = fnd::Ref<KVWNBTruthFeed>::adopt(new KVWNBTruthFeed());
    Stream stream(*feed);
    // The whole document is read within this call. A parse failure discards even finished records,
    // whereas an exception caught in a callback only sets failed, and the records filed before it
    // are kept if the document parses.
    const std::string_view text(reinterpret_cast<const char*>(data.bytes()), data.length());
    // A document that does not parse gives no records at all.
    feed->_records = xml::readDocument(text, stream, &feed->parseError_, xml::kFeedLimit) ? stream.records
                                                                                          : fnd::Array::createMutable();
    return feed;
}
