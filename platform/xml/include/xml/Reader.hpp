#pragma once
// A streaming read of a document: element starts and ends and text, in
// document order, without building a tree. The parse is the documents' one:
// the same limits, refusals and errors (see Document.hpp).
// Threads: any thread; the delegate is called on the caller's thread,
// during the call.

#include "xml/Document.hpp"

#include "fnd/Error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace xml {

struct ReaderAttribute {
    std::string_view localName;
    std::string_view prefix;
    std::string_view uri;
    std::string value; // entity and character references resolved
};

/// The views passed to a call are valid during that call only. The calls
/// come from inside the parser and must not throw.
class ReaderDelegate {
public:
    virtual ~ReaderDelegate() = default;
    virtual void startElement(std::string_view localName, std::string_view prefix, std::string_view uri,
        const std::vector<ReaderAttribute>& attributes) = 0;
    virtual void endElement() = 0;
    /// Text and CDATA, possibly in several pieces.
    virtual void characters(std::string_view text) = 0;
};

/// Streams `text` through `delegate`. False, with the error filled, when the
/// text is over `maxBytes`, not well-formed or declares an entity; the
/// delegate may have seen part of the document then.
bool readDocument(std::string_view text, ReaderDelegate& delegate, fnd::Ref<fnd::Error>* outError = nullptr,
    size_t maxBytes = kReplyLimit);

} // namespace xml
