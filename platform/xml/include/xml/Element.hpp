#pragma once
// xml::Node and xml::Element: thin handles onto nodes of a Document's tree.
// The same node always answers the same handle while one is alive, so
// handles compare by identity. An element made on its own, or detached, lives
// in a private document of its own until it is added to another element.
// Names: name() is the qualified name ("nimbrel:version"), localName() the
// part after the colon, prefix() the part before it, URI() the namespace the
// qualified name resolves to (empty when none).
// Ownership: a handle keeps its document alive (Ref); the tree owns the nodes.
// Threads: confined, with the document (see Document.hpp).

#include "xml/Document.hpp"

#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace xml {

namespace detail { struct Tree; struct NodeAccess; }

enum class NodeKind { Element, Text, Comment, Other };

class Node : public fnd::Object {
    FND_CLASS(Node, fnd::Object)
    NodeKind kind() const noexcept { return kind_; }
    /// Qualified name for elements; empty for text and comments.
    fnd::String name() const;
    /// The text of this node and its descendants.
    fnd::String stringValue() const;
    /// The node serialised as markup.
    fnd::String XMLString() const;
    /// The document the node belongs to now.
    fnd::Ref<Document> document() const { return document_; }
    /// The parent element, null at the top.
    fnd::Ref<class Element> parent() const;

    ~Node() override;

protected:
    Node(fnd::Ref<Document> document, void* node, NodeKind kind);
    fnd::Ref<Document> document_;
    void* node_; // xmlNodePtr, owned by the document's tree
    NodeKind kind_;
    friend struct detail::NodeAccess;
};

class Element final : public Node {
    FND_CLASS(Element, Node)
    /// A new element in a private document. With a URI, the qualified name's
    /// prefix (or the default namespace when there is none) is bound to it.
    static fnd::Ref<Element> create(const fnd::String& qualifiedName, const fnd::String& uri = {});
    /// Parses an element from markup; null with an error when it does not parse.
    static fnd::Ref<Element> createFromXMLString(std::string_view text, fnd::Ref<fnd::Error>* outError = nullptr);

    fnd::String localName() const;
    fnd::String prefix() const;
    fnd::String URI() const;
    /// The same names read in place, without copies, valid while the element
    /// stays in its document unchanged; for readers walking large trees.
    std::string_view localNameView() const noexcept;
    std::string_view prefixView() const noexcept;
    std::string_view URIView() const noexcept;

    /// Every child node, in order.
    std::vector<fnd::Ref<Node>> children() const;
    size_t childCount() const;
    /// The child elements, in order.
    std::vector<fnd::Ref<Element>> childElements() const;
    /// Child elements by exact qualified name.
    std::vector<fnd::Ref<Element>> elementsForName(const fnd::String& qualifiedName) const;
    /// Child elements by local name and namespace URI.
    std::vector<fnd::Ref<Element>> elementsForLocalName(const fnd::String& localName, const fnd::String& uri) const;

    /// The attribute's value; nullopt when absent.
    std::optional<fnd::String> attributeForName(const fnd::String& name) const;
    /// Every attribute as (qualified name, value), in order.
    std::vector<std::pair<fnd::String, fnd::String>> attributes() const;
    void addAttribute(const fnd::String& name, const fnd::String& value);
    /// Binds `prefix` (empty: the default namespace) to `uri` on this element.
    void addNamespace(const fnd::String& prefix, const fnd::String& uri);

    /// Replaces the children with one text node holding `text` as it is.
    void setStringValue(const fnd::String& text);
    /// Adds a text child.
    void addText(const fnd::String& text);
    /// Appends `child`, which must not have a parent element (NSInternalInconsistencyException).
    void addChild(Element& child);
    /// Takes the element out of its parent into a private document.
    void detach();
    /// A deep copy in a private document.
    fnd::Ref<Element> copyElement() const;

private:
    using Node::Node;
    friend struct detail::NodeAccess;
};

} // namespace xml
