// Element and node handles over libxml2 nodes.
#include "Tree.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>

// Gives reference-counted handles to libxml2 nodes and edits the tree beneath them. A node's
// _private field points back to its live handle, so wrapping the same node twice yields the same
// object, and a handle keeps its document alive through document_. Subtrees that move between
// documents pass through NodeAccess::adopt, which re-homes the handles inside them; removed
// children pass through NodeAccess::discard, which frees only subtrees without a live handle. A
// created, copied or detached element is the root of a fresh document.
FND_DEFINE_CLASS_NAMED(xml::Node, "NSXMLNode", nullptr)
FND_DEFINE_CLASS_NAMED(xml::Element, "NSXMLElement", nullptr)

namespace xml {

namespace {

fnd::String text(const xmlChar* s) { return s ? fnd::String(reinterpret_cast<const char*>(s)) : fnd::String(); }

// Takes over a libxml2-allocated string.
fnd::String takeText(xmlChar* s)
{
    fnd::String result = text(s);
    xmlFree(s);
    return result;
}

// CDATA counts as text; processing instructions and the remaining node types fall to Other. wrap
// builds an Element exactly for XML_ELEMENT_NODE, which the cast in wrapElement relies on.
NodeKind kindOf(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: return NodeKind::Element;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: return NodeKind::Text;
    case XML_COMMENT_NODE: return NodeKind::Comment;
    default: return NodeKind::Other;
    }
}

// Attributes are not visited. The callback must not unlink or free the node, since its links are
// read afterwards to find the next one.
template<class F>
void forEachInSubtree(xmlNodePtr top, F&& f)
{
    // Iterative pre-order walk: built trees may be deeper than parsed ones.
    xmlNodePtr node = top;
    while (node) {
        f(node);
        // Only elements are descended into: the children of an entity reference node belong to the
        // entity's declaration, not to this subtree.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        // At the end of a sibling list, climb to the nearest ancestor that has a next sibling.
        // Stopping at top keeps the walk out of top's own siblings.
        while (node != top && !node->next)
            node = node->parent;
        if (node == top)
            break;
        node = node->next;
    }
}

bool hasLiveHandle(xmlNodePtr top)
{
    bool live = false;
    forEachInSubtree(top, [&](xmlNodePtr n) { live = live || n->_private != nullptr; });
    return live;
}

} // namespace

namespace detail {

fnd::Ref<Node> NodeAccess::wrap(const fnd::Ref<Document>& document, xmlNodePtr node)
{
    if (!node)
        return nullptr;
    // Reusing the recorded handle keeps one handle per node. A second one would overwrite
    // _private, and destroying either would clear it for both.
    if (node->_private)
        return fnd::Ref<Node>::retain(static_cast<Node*>(node->_private));
    NodeKind kind = kindOf(node);
    Node* handle = kind == NodeKind::Element ? new Element(document, node, kind) : new Node(document, node, kind);
    node->_private = handle;
    return fnd::Ref<Node>::adopt(handle);
}

fnd::Ref<Element> NodeAccess::wrapElement(const fnd::Ref<Document>& document, xmlNodePtr node)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return nullptr;
    return fnd::staticRefCast<Element>(wrap(document, node));
}

void NodeAccess::rehome(xmlNodePtr top, const fnd::Ref<Document>& document)
{
    forEachInSubtree(top, [&](xmlNodePtr n) {
        if (n->_private)
            static_cast<Node*>(n->_private)->document_ = document;
    });
}

// Moves a subtree to another document or to another place in the same one. Without newParent the
// node becomes the root, so the target should have no root yet: xmlDocSetRootElement would unlink
// the old one without freeing it. The callers here that pass null use an empty document.
void NodeAccess::adopt(xmlNodePtr node, const fnd::Ref<Document>& to, xmlNodePtr newParent)
{
    xmlDocPtr from = node->doc;
    xmlUnlinkNode(node);
    xmlDocPtr target = to->tree().doc;
    // Between documents, relinking alone is not enough: the nodes' doc pointers, names kept in the
    // old document's dictionary and namespace references have to move too.
    if (from != target)
        xmlDOMWrapAdoptNode(nullptr, from, node, target, newParent, 0);
    if (newParent)
        xmlAddChild(newParent, node);
    else
        xmlDocSetRootElement(target, node);
    // The handles may hold the last reference to the old document: re-home
    // them only after the subtree has left it.
    rehome(node, to);
}

// Takes the node out of its tree on each path, which setStringValue relies on to finish its loop.
// One live handle anywhere in the subtree keeps the whole of it, as freeing it would leave that
// handle with a dangling node.
void NodeAccess::discard(xmlNodePtr node)
{
    if (!hasLiveHandle(node)) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
        return;
    }
    if (node->type == XML_ELEMENT_NODE) {
        // The temporary reference ends with this statement; from then on the re-homed handles keep
        // the new document alive.
        adopt(node, Tree::makeEmpty(), nullptr);
        return;
    }
    // A live text or comment handle: keep it under a holder element.
    auto holder = Tree::makeEmpty();
    // A document's root has to be an element, so the text gets one as its parent. It is new and
    // empty, so xmlAddChild finds no neighbouring text to merge the node into.
    xmlNodePtr root = xmlNewDocNode(holder->tree().doc, nullptr, BAD_CAST "detached", nullptr);
    xmlDocSetRootElement(holder->tree().doc, root);
    adopt(node, holder, root);
}

} // namespace detail

using detail::NodeAccess;

Node::Node(fnd::Ref<Document> document, void* node, NodeKind kind)
    : document_(std::move(document)), node_(node), kind_(kind)
{
}

// Clearing the back pointer makes wrap create a new handle next time instead of returning this
// destroyed one. The node itself stays in the tree.
Node::~Node()
{
    // The document is still alive here (released after this body).
    static_cast<xmlNodePtr>(node_)->_private = nullptr;
}

fnd::String Node::name() const
{
    auto* node = static_cast<xmlNodePtr>(node_);
    if (node->type != XML_ELEMENT_NODE)
        return {};
    if (node->ns && node->ns->prefix)
        return text(node->ns->prefix) + ":" + text(node->name);
    return text(node->name);
}

fnd::String Node::stringValue() const
{
    auto* node = static_cast<xmlNodePtr>(node_);
    // An element holding one text node (the common case) reads it in place.
    if (node->type == XML_ELEMENT_NODE) {
        xmlNodePtr only = node->children;
        if (!only)
            return fnd::String("");
        if (!only->next && only->type == XML_TEXT_NODE)
            return text(only->content ? only->content : BAD_CAST "");
    }
    // With several children or a nested element libxml2 joins the text of the descendants: the
    // text "x" followed by a child holding "y" gives "xy".
    return takeText(xmlNodeGetContent(node));
}

fnd::String Node::XMLString() const
{
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, document_->tree().doc, static_cast<xmlNodePtr>(node_), 0, 0);
    fnd::String result(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)), size_t(xmlBufferLength(buffer))));
    xmlBufferFree(buffer);
    return result;
}

fnd::Ref<Element> Node::parent() const
{
    // The parent of a root element is the document node, which wrapElement turns into null.
    return NodeAccess::wrapElement(document_, static_cast<xmlNodePtr>(node_)->parent);
}

fnd::Ref<Element> Element::create(const fnd::String& qualifiedName, const fnd::String& uri)
{
    auto document = detail::Tree::makeEmpty();
    xmlDocPtr doc = document->tree().doc;
    std::string_view qname = qualifiedName.utf8();
    size_t colon = qname.find(':');
    // For "a:b" the local part is "b"; without a colon the whole name is used. With a URI the
    // prefix "a" is then bound on the element itself.
    std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
    xmlNodePtr node = xmlNewDocNode(doc, nullptr, BAD_CAST local.c_str(), nullptr);
    xmlDocSetRootElement(doc, node);
    if (!uri.isEmpty()) {
        std::string prefix(colon == std::string_view::npos ? "" : qname.substr(0, colon));
        xmlNsPtr ns = xmlNewNs(node, BAD_CAST uri.c_str(), prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        xmlSetNs(node, ns);
    } else if (colon != std::string_view::npos) {
        // A prefix without a namespace: keep the whole qualified name as the name.
        xmlNodeSetName(node, BAD_CAST std::string(qname).c_str());
    }
    // The returned handle holds the document, so the local reference may go.
    return NodeAccess::wrapElement(document, node);
}

fnd::Ref<Element> Element::createFromXMLString(std::string_view markup, fnd::Ref<fnd::Error>* outError)
{
    auto document = Document::create(markup, kParseDefault, outError);
    if (!document)
        return nullptr;
    return document->rootElement();
}

fnd::String Element::localName() const { return text(static_cast<xmlNodePtr>(node_)->name); }

fnd::String Element::prefix() const
{
    auto* node = static_cast<xmlNodePtr>(node_);
    return node->ns ? text(node->ns->prefix) : fnd::String();
}

fnd::String Element::URI() const
{
    auto* node = static_cast<xmlNodePtr>(node_);
    return node->ns ? text(node->ns->href) : fnd::String();
}

namespace {
std::string_view view(const xmlChar* s) noexcept
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}
} // namespace

// The view points at the node's own name, so it ends with the node or when addNamespace renames
// it.
std::string_view Element::localNameView() const noexcept { return view(static_cast<xmlNodePtr>(node_)->name); }

std::string_view Element::prefixView() const noexcept
{
    auto* node = static_cast<xmlNodePtr>(node_);
    return node->ns ? view(node->ns->prefix) : std::string_view();
}

std::string_view Element::URIView() const noexcept
{
    auto* node = static_cast<xmlNodePtr>(node_);
    return node->ns ? view(node->ns->href) : std::string_view();
}

std::vector<fnd::Ref<Node>> Element::children() const
{
    std::vector<fnd::Ref<Node>> result;
    for (xmlNodePtr c = static_cast<xmlNodePtr>(node_)->children; c; c = c->next)
        result.push_back(NodeAccess::wrap(document_, c));
    return result;
}

// Counts the same nodes as children(), text and comments included, but without making handles for
// them.
size_t Element::childCount() const
{
    size_t n = 0;
    for (xmlNodePtr c = static_cast<xmlNodePtr>(node_)->children; c; c = c->next)
        ++n;
    return n;
}

std::vector<fnd::Ref<Element>> Element::childElements() const
{
    std::vector<fnd::Ref<Element>> result;
    for (xmlNodePtr c = static_cast<xmlNodePtr>(node_)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            result.push_back(NodeAccess::wrapElement(document_, c));
    return result;
}

// Looks at direct children and compares the name as written, prefix included, so the same
// namespace under another prefix does not match. elementsForLocalName compares the URI instead.
std::vector<fnd::Ref<Element>> Element::elementsForName(const fnd::String& qualifiedName) const
{
    std::vector<fnd::Ref<Element>> result;
    for (auto& child : childElements())
        if (child->name() == qualifiedName)
            result.push_back(child);
    return result;
}

std::vector<fnd::Ref<Element>> Element::elementsForLocalName(const fnd::String& localName, const fnd::String& uri) const
{
    std::vector<fnd::Ref<Element>> result;
    for (auto& child : childElements())
        if (child->localName() == localName && child->URI() == uri)
            result.push_back(child);
    return result;
}

// The name is matched as written, with its prefix. An attribute with an empty value still gives a
// filled optional; nullopt means there is no such attribute.
std::optional<fnd::String> Element::attributeForName(const fnd::String& name) const
{
    auto* node = static_cast<xmlNodePtr>(node_);
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        fnd::String qname = a->ns && a->ns->prefix ? text(a->ns->prefix) + ":" + text(a->name) : text(a->name);
        if (qname == name)
            return takeText(xmlNodeListGetString(node->doc, a->children, 1));
    }
    return std::nullopt;
}

std::vector<std::pair<fnd::String, fnd::String>> Element::attributes() const
{
    std::vector<std::pair<fnd::String, fnd::String>> result;
    auto* node = static_cast<xmlNodePtr>(node_);
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        fnd::String qname = a->ns && a->ns->prefix ? text(a->ns->prefix) + ":" + text(a->name) : text(a->name);
        result.emplace_back(qname, takeText(xmlNodeListGetString(node->doc, a->children, 1)));
    }
    return result;
}

// Replaces the value if the attribute exists. For a name such as "a:b" xmlSetProp looks up the
// prefix among the namespaces in scope, so addNamespace has to come first; otherwise the whole
// name is stored without a namespace.
void Element::addAttribute(const fnd::String& name, const fnd::String& value)
{
    // xmlSetProp stores the value as given (escaped when serialised).
    xmlSetProp(static_cast<xmlNodePtr>(node_), BAD_CAST name.c_str(), BAD_CAST value.c_str());
}

void Element::addNamespace(const fnd::String& prefix, const fnd::String& uri)
{
    auto* node = static_cast<xmlNodePtr>(node_);
    // xmlNewNs gives null when this element already declares the prefix; its name and namespace
    // then stay as they are.
    xmlNsPtr ns = xmlNewNs(node, BAD_CAST uri.c_str(), prefix.isEmpty() ? nullptr : BAD_CAST prefix.c_str());
    // An element whose own prefix is the one just bound takes the namespace.
    if (ns && !node->ns) {
        std::string_view name(reinterpret_cast<const char*>(node->name));
        size_t colon = name.find(':');
        if (prefix.isEmpty() && colon == std::string_view::npos) {
            xmlSetNs(node, ns);
        } else if (colon != std::string_view::npos && name.substr(0, colon) == prefix.utf8()) {
            // An element created as "a:b" without a URI carries the prefix in its name. Binding
            // "a" shortens the name to "b" and puts the prefix in the namespace, so name() still
            // returns "a:b". The string copy is needed because name views the storage being
            // replaced.
            xmlNodeSetName(node, BAD_CAST std::string(name.substr(colon + 1)).c_str());
            xmlSetNs(node, ns);
        }
    }
}

void Element::setStringValue(const fnd::String& value)
{
    auto* node = static_cast<xmlNodePtr>(node_);
    // Children go through discard and not a plain free, so handles that callers still hold stay
    // usable in another document.
    while (node->children)
        NodeAccess::discard(node->children);
    addText(value);
}

// An empty value still adds a node. Separate calls give separate nodes: "a" then "b" makes
// childCount 2 on an empty element, and stringValue joins them to "ab".
void Element::addText(const fnd::String& value)
{
    auto* node = static_cast<xmlNodePtr>(node_);
    xmlNodePtr textNode = xmlNewDocTextLen(node->doc, BAD_CAST value.c_str(), int(value.utf8().size()));
    // Appended by hand: xmlAddChild would merge it into a preceding text node
    // that may have a live handle.
    textNode->parent = node;
    // Both ends of the list must be set, since the next append starts from node->last.
    if (!node->children) {
        node->children = node->last = textNode;
    } else {
        textNode->prev = node->last;
        node->last->next = textNode;
        node->last = textNode;
    }
}

void Element::addChild(Element& child)
{
    auto* node = static_cast<xmlNodePtr>(node_);
    xmlNodePtr childNode = NodeAccess::node(child);
    // A root's parent is the document node, not an element, so a created or detached element
    // passes and can be moved.
    if (childNode->parent && childNode->parent->type == XML_ELEMENT_NODE)
        fnd::Exception::raise("NSInternalInconsistencyException", "Cannot add a child that has a parent; detach or copy first");
    // The check above lets a root through, and that root may be an ancestor of this element. The
    // walk starts at this element, so adding it to itself is refused too. Both checks come before
    // any change to the trees.
    for (xmlNodePtr up = node; up; up = up->parent)
        if (up == childNode)
            fnd::Exception::raise("NSInvalidArgumentException", "Cannot add an element to its own subtree");
    fnd::Ref<Element> keep = fnd::Ref<Element>::retain(&child); // the old document may go during the move
    NodeAccess::adopt(childNode, document_, node);
}

void Element::detach()
{
    auto* node = static_cast<xmlNodePtr>(node_);
    if (!node->parent || node->parent->type != XML_ELEMENT_NODE)
        return;
    fnd::Ref<Element> keep = fnd::Ref<Element>::retain(this);
    // The element becomes a root again, so a later addChild accepts it.
    NodeAccess::adopt(node, detail::Tree::makeEmpty(), nullptr);
}

fnd::Ref<Element> Element::copyElement() const
{
    auto document = detail::Tree::makeEmpty();
    // The last argument asks for a deep copy, with attributes and descendants.
    xmlNodePtr copy = xmlDocCopyNode(static_cast<xmlNodePtr>(node_), document->tree().doc, 1);
    // A copy has no handles of its own yet.
    forEachInSubtree(copy, [](xmlNodePtr n) { n->_private = nullptr; });
    xmlDocSetRootElement(document->tree().doc, copy);
    return NodeAccess::wrapElement(document, copy);
}

} // namespace xml
