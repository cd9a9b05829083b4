#pragma once
// DOMDocument and DOMElement: the small document tree of a loaded page, read
// from its HTML by libxml2's HTML parser. It keeps elements with their tag,
// attributes and text, answers elements by identifier, their text content
// and a bounding box, and the document's source text. Nothing is laid out:
// an element's bounding box comes from the `left`, `top`, `width` and
// `height` of its inline style, in pixels (origin top left of the page), and
// is the zero rectangle when the style gives none.
// Limits: documents larger than the web view's limit are not parsed;
// elements nested deeper than kMaxDepth are dropped with their subtrees.
// Ownership: the document owns its elements; an element retains its
// document, so a DOMElement handed out stays valid after a navigation.
// Threads: confined to the web view's thread.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace web {

class DOMElement;

class DOMDocument final : public fnd::Object {
    FND_CLASS(DOMDocument, fnd::Object)
    /// Elements nested deeper than this are left out of the tree.
    static constexpr size_t kMaxDepth = 256;

    /// Parses `html` (UTF-8, or the encoding named by `encodingName` or the
    /// document's own meta declaration); an empty document for text that
    /// does not parse. The source is kept as given.
    static fnd::Ref<DOMDocument> parseHTML(
        std::string_view html, const fnd::String& encodingName = {});

    /// getElementById: the first element in document order, null when none.
    fnd::Ref<DOMElement> getElementById(std::string_view identifier) const;
    /// The root element (usually "html"), null for an empty document.
    fnd::Ref<DOMElement> documentElement() const;
    /// The body element, null when the document has none.
    fnd::Ref<DOMElement> body() const;
    /// The document's source text as it was loaded.
    const fnd::String& documentSource() const noexcept { return source_; }
    /// The title element's text, empty when none.
    fnd::String title() const;
    /// The last element in document order (the innermost, drawn on top)
    /// whose bounding box holds `point` (pixels, origin top left); null when none.
    fnd::Ref<DOMElement> elementAtPoint(fnd::Point point) const;

    struct Tree;
    const Tree& tree() const noexcept { return *tree_; }
    Tree& tree() noexcept { return *tree_; }
    ~DOMDocument() override;

private:
    DOMDocument();
    std::unique_ptr<Tree> tree_;
    fnd::String source_;
};

class DOMElement final : public fnd::Object {
    FND_CLASS(DOMElement, fnd::Object)
    /// Lower-case tag name ("div").
    fnd::String tagName() const;
    /// The attribute's value, nil when absent (names compare in lower case).
    std::optional<fnd::String> getAttribute(std::string_view name) const;
    /// The "id" attribute, empty when absent.
    fnd::String idName() const;
    /// The text of the element and its descendants, in document order.
    fnd::String textContent() const;
    /// Replaces the element's children with one text node.
    void setTextContent(const fnd::String& text);
    /// From the inline style (pixels); the zero rectangle otherwise.
    fnd::Rect boundingBox() const;
    /// The enclosing element, null for the root.
    fnd::Ref<DOMElement> parentElement() const;

    DOMElement(fnd::Ref<DOMDocument> document, size_t index);
    size_t index() const noexcept { return index_; }
    const fnd::Ref<DOMDocument>& ownerDocument() const noexcept { return document_; }

private:
    fnd::Ref<DOMDocument> document_;
    size_t index_;
};

} // namespace web
