#pragma once
// Private glue between the handles and libxml2: the document's tree, the
// node-to-handle map (each node's _private slot points at its live handle),
// and the moves of subtrees between documents that keep handles consistent.
// Threads: confined, as the documents.

#include "xml/Document.hpp"
#include "xml/Element.hpp"

#include <libxml/tree.h>

namespace xml::detail {

struct Tree {
    xmlDocPtr doc = nullptr; // owned
    ~Tree() { if (doc) xmlFreeDoc(doc); }
    /// A document owning `doc` (taken over).
    static fnd::Ref<Document> make(xmlDocPtr doc);
    /// A fresh empty document.
    static fnd::Ref<Document> makeEmpty();
};

struct NodeAccess {
    static xmlNodePtr node(const Node& n) noexcept { return static_cast<xmlNodePtr>(n.node_); }
    /// The live handle of `node` or a new one (null for a null node).
    static fnd::Ref<Node> wrap(const fnd::Ref<Document>& document, xmlNodePtr node);
    static fnd::Ref<Element> wrapElement(const fnd::Ref<Document>& document, xmlNodePtr node);
    /// Points every live handle in the subtree of `node` at `document`.
    static void rehome(xmlNodePtr node, const fnd::Ref<Document>& document);
    /// Moves the subtree of `node` (unlinked first) into `to`, re-homing handles.
    static void adopt(xmlNodePtr node, const fnd::Ref<Document>& to, xmlNodePtr newParent);
    /// Removes `node` from the tree: freed when no handle is alive in it,
    /// else moved into a private document of its own.
    static void discard(xmlNodePtr node);
};

/// xmlInitParser once per process.
void initParser();

} // namespace xml::detail
