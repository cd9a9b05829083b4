#pragma once
// KVWNBTruthFeed: reads the gallery service's listing feed (an Atom feed of
// entries, or one entry) into resource records: dictionaries under the
// online-service client's record keys (location without the account
// segment, identifier, versions, collection flag, client id, and the other
// properties by namespace URI and local name). Also the listing query text.
// Outside data: the feed is parsed safely with the listing-feed size limit;
// a document that does not parse gives no records and keeps its error.
// Data is read as a stream straight into the records (a listing may be
// many megabytes); an element feed reads its tree.
// Ownership: the feed owns its root element or its records.
// Threads: confined (one thread at a time, as its element).

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "xml/Element.hpp"

#include <string>
#include <utility>
#include <vector>

/// The property namespace of the service.
inline constexpr std::string_view kKVWNimbrelPropertyNamespace = "urn:nimbrel:property";

class KVWNBTruthFeed final : public fnd::Object {
    FND_CLASS(KVWNBTruthFeed, fnd::Object)
    static fnd::Ref<KVWNBTruthFeed> initWithData(const fnd::Data& data);
    static fnd::Ref<KVWNBTruthFeed> initWithXMLElement(xml::Element* element);

    /// The records in document order; empty when nothing could be read.
    fnd::Ref<fnd::Array> resources();
    /// The record of one entry.
    fnd::Ref<fnd::Dictionary> _resourceDictionaryFromXMLElement(const xml::Element& entry);
    /// Why the data did not parse (null when it did, or for an element feed).
    const fnd::Ref<fnd::Error>& parseError() const { return parseError_; }

    /// The listing query for depth 0, 1 or 2 ("infinity"); other depths give
    /// an empty depth text.
    static fnd::String listingQueryForDepth(int depth);

private:
    KVWNBTruthFeed() = default;
    struct Builder; // one entry's record, from a tree or from a stream
    struct Stream;  // the records of a feed read as a stream
    // One shared string per namespace URI and property name seen (a few).
    fnd::String _name(std::string_view text);
    std::vector<std::pair<std::string, fnd::String>> _names;
    fnd::Ref<xml::Element> _xmlElement;
    fnd::String _feedNamespace;
    fnd::Ref<fnd::Error> parseError_;
    // Feeds read from data keep their records, not a tree.
    fnd::Ref<fnd::Array> _records;
};

/// Drops the account-name segment at the start of a path
/// ("/alice/Web/Sites" -> "/Web/Sites"); shorter than two characters, or
/// without a second "/", the path is returned unchanged.
fnd::String _removeUserName(const fnd::String& path);
