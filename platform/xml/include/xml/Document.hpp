#pragma once
// xml::Document: one parsed or built XML document, and the safe parse that
// every reader of outside data goes through. A document never loads anything
// from the network or from files: external entities and external DTD subsets
// are refused, a document that declares entities is refused (no expansion
// bombs), and input longer than the caller's limit is refused before parsing.
// Ownership: a Document owns its tree; Elements keep their Document alive.
// Threads: confined (one thread at a time per document, including its
// elements); different documents may be used in parallel.

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <string_view>

namespace xml {

class Element;
namespace detail { struct Tree; }

/// The error domain of parse failures; the code is the XML parser's error number.
inline constexpr std::string_view NSXMLParserErrorDomain = "NSXMLParserErrorDomain";

/// Input limits callers pass to the parse: server replies and listing feeds.
inline constexpr size_t kReplyLimit = size_t(16) << 20;
inline constexpr size_t kFeedLimit = size_t(64) << 20;

/// Parse options (bits). The default keeps whitespace-only text nodes.
enum : unsigned {
    kParseDefault = 0,
    kParseDropBlankText = 1u << 0, // whitespace-only text between elements is dropped
};

class Document final : public fnd::Object {
    FND_CLASS(Document, fnd::Object)
    /// Parses `data`; null with an NSXMLParserErrorDomain error (line and
    /// column in its description) when it is not well-formed, declares
    /// entities, or is longer than `maxBytes`.
    static fnd::Ref<Document> create(const fnd::Data& data, unsigned options = kParseDefault,
        fnd::Ref<fnd::Error>* outError = nullptr, size_t maxBytes = kReplyLimit);
    static fnd::Ref<Document> create(std::string_view text, unsigned options = kParseDefault,
        fnd::Ref<fnd::Error>* outError = nullptr, size_t maxBytes = kReplyLimit);
    /// A new document whose root is `root` (detached from its own document first).
    static fnd::Ref<Document> createWithRootElement(Element& root);

    /// The root element, null when the document has none.
    fnd::Ref<Element> rootElement() const;
    /// The document serialised as UTF-8 with an XML declaration.
    fnd::Ref<fnd::Data> XMLData() const;

    ~Document() override;

    /// Internal: the tree this document owns.
    detail::Tree& tree() const noexcept { return *tree_; }

private:
    explicit Document(detail::Tree* tree) : tree_(tree) { }
    friend struct detail::Tree;
    detail::Tree* tree_; // owned
};

} // namespace xml
