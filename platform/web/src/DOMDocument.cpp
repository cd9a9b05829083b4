// The document tree, read with libxml2's HTML parser.

#include "web/DOMDocument.hpp"

#include "fnd/ClassInfo.hpp"
#include "web/detail/DOMTree.hpp"
#include "web/detail/TextHelpers.hpp"

#include <charconv>
#include <climits>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <mutex>

// Turns HTML bytes into a flat vector of nodes linked by index and answers lookups, text and
// inline geometry from it. parseHTML lets libxml2 build a tree, copyLibxmlTree copies that into
// Tree, and libxml2's own tree is freed before parseHTML returns. A DOMElement is just a retained
// document plus an index, so nodes must keep their positions: setTextContent marks old nodes
// detached instead of erasing them. Searches over the whole vector therefore have to skip detached
// nodes.
FND_DEFINE_CLASS_NAMED(web::DOMDocument, "DOMDocument", nullptr)
FND_DEFINE_CLASS_NAMED(web::DOMElement, "DOMElement", nullptr)

namespace web {

using detail::lowerASCII;
using detail::trimSpaces;

namespace {



// "12px", "12.5px" or "0": pixels; any other unit gives nothing.
std::optional<double> inlinePixels(std::string_view value)
{
    // The whole rest must be a number, so from_chars has to stop exactly at the end. "12.5px" is
    // cut to "12.5" and gives 12.5; "12em" stops at "em" and gives nothing, as does an empty
    // value.
    value = trimSpaces(value);
    if (value.ends_with("px"))
        value.remove_suffix(2);
    double number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return number;
}

// Copies libxml2's tree into ours without recursion; deeper elements are dropped.
void copyLibxmlTree(xmlNodePtr root, DOMDocument::Tree& tree)
{
    // A node still to be copied: parent is the index of the parent's copy in tree.nodes (kNone for
    // the root), and depth counts the root as 1.
    struct Frame {
        xmlNodePtr node;
        size_t parent;
        size_t depth;
    };
    std::vector<Frame> stack;
    stack.push_back({ root, DOMDocument::Tree::kNone, 1 });
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        xmlNodePtr node = frame.node;
        DOMDocument::Tree::Node copy;
        copy.parent = frame.parent;
        if (node->type == XML_ELEMENT_NODE) {
            copy.isElement = true;
            copy.name = lowerASCII(node->name ? reinterpret_cast<const char*>(node->name) : "");
            for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
                // libxml2 keeps an attribute's value as a list of nodes; this joins them into a
                // newly allocated string, which has to be released with xmlFree once copied. A
                // null value is stored as an empty string, so the attribute still counts as
                // present.
                xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
                copy.attributes.emplace_back(
                    lowerASCII(reinterpret_cast<const char*>(attribute->name)),
                    value ? reinterpret_cast<const char*>(value) : "");
                xmlFree(value);
            }
        } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            copy.text = node->content ? reinterpret_cast<const char*>(node->content) : "";
        } else {
            continue; // comments, processing instructions, document types
        }
        // Nodes are referred to by position because the vector may reallocate while it grows. They
        // are appended as they come off the stack, so indices rise in document order.
        size_t index = tree.nodes.size();
        tree.nodes.push_back(std::move(copy));
        if (frame.parent != DOMDocument::Tree::kNone)
            tree.nodes[frame.parent].children.push_back(index);
        if (!tree.nodes[index].isElement)
            continue;
        // The name is already in lower case, so <SCRIPT> counts too. HeadlessWebView::runScripts
        // relies on this list being in document order.
        if (tree.nodes[index].name == "script")
            tree.scripts.push_back(index);
        // An element at kMaxDepth is kept itself, but none of its children are, text included.
        if (frame.depth >= DOMDocument::kMaxDepth)
            continue;
        // Children in reverse, so that they come off the stack in document order.
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr child = node->children; child; child = child->next)
            children.push_back(child);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({ *it, index, frame.depth + 1 });
    }
}

} // namespace

// Stored names are in lower case, so the name asked for is lowered to match; the first of equal
// names wins. The pointer leads into the node's own storage: use or copy it before the tree
// changes. The index is not checked.
const std::string* DOMDocument::Tree::attribute(size_t node, std::string_view name) const
{
    std::string lower = lowerASCII(name);
    for (const auto& [key, value] : nodes[node].attributes)
        if (key == lower)
            return &value;
    return nullptr;
}

// Walks the subtree depth first and adds its text to out, which is not cleared first. Children are
// pushed in reverse so that the first one is popped first: <b>a<i>b</i>c</b> adds "abc".
void DOMDocument::Tree::appendText(size_t node, std::string& out) const
{
    std::vector<size_t> stack { node };
    while (!stack.empty()) {
        size_t current = stack.back();
        stack.pop_back();
        const Node& n = nodes[current];
        if (!n.isElement) {
            out += n.text;
            continue;
        }
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
            stack.push_back(*it);
    }
}

// The tag must be given in lower case, as names are stored. Gives the first attached match in
// document order, or kNone.
size_t DOMDocument::Tree::findElement(std::string_view tag) const
{
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].isElement && !nodes[i].detached && nodes[i].name == tag)
            return i;
    return kNone;
}

DOMDocument::DOMDocument()
    : tree_(std::make_unique<Tree>())
{
}

DOMDocument::~DOMDocument() = default;

fnd::Ref<DOMDocument> DOMDocument::parseHTML(std::string_view html, const fnd::String& encodingName)
{
    static std::once_flag once;
    // libxml2's global state has to be set up before parsers run on several threads; call_once
    // makes concurrent first calls wait for it.
    std::call_once(once, [] { xmlInitParser(); });
    auto document = fnd::Ref<DOMDocument>::adopt(new DOMDocument);
    if (auto text = fnd::String::fromBytes(html.data(), html.size(), fnd::StringEncoding::UTF8))
        document->source_ = *text;
    else if (auto latin
        = fnd::String::fromBytes(html.data(), html.size(), fnd::StringEncoding::ISOLatin1))
        document->source_ = *latin;
    // htmlReadMemory takes its length as an int, so a longer input would not survive the cast
    // below. Such a document, like an empty one, has its source but no nodes, and documentElement
    // and body answer null.
    if (html.empty() || html.size() > size_t(INT_MAX))
        return document;
    const int options
        = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::string encoding(encodingName.utf8());
    htmlDocPtr parsed = htmlReadMemory(html.data(), int(html.size()), nullptr,
        encoding.empty() ? nullptr : encoding.c_str(), options);
    if (!parsed && !encoding.empty()) // an encoding the parser does not know: let it detect one
        parsed = htmlReadMemory(html.data(), int(html.size()), nullptr, nullptr, options);
    if (!parsed)
        return document;
    if (xmlNodePtr root = xmlDocGetRootElement(parsed))
        copyLibxmlTree(root, *document->tree_);
    xmlFreeDoc(parsed);
    return document;
}

// The value is compared with its case, and the first match in document order wins when an id
// occurs twice. The const_cast is needed because a DOMElement holds a document it can change.
fnd::Ref<DOMElement> DOMDocument::getElementById(std::string_view identifier) const
{
    if (identifier.empty())
        return nullptr;
    for (size_t i = 0; i < tree_->nodes.size(); ++i) {
        const Tree::Node& node = tree_->nodes[i];
        if (!node.isElement || node.detached)
            continue;
        const std::string* id = tree_->attribute(i, "id");
        if (id && *id == identifier)
            return fnd::make<DOMElement>(
                fnd::Ref<DOMDocument>::retain(const_cast<DOMDocument*>(this)), i);
    }
    return nullptr;
}

fnd::Ref<DOMElement> DOMDocument::documentElement() const
{
    if (tree_->nodes.empty())
        return nullptr;
    // copyLibxmlTree appends the root before anything else, so it is node 0.
    return fnd::make<DOMElement>(fnd::Ref<DOMDocument>::retain(const_cast<DOMDocument*>(this)), 0);
}

fnd::Ref<DOMElement> DOMDocument::body() const
{
    size_t index = tree_->findElement("body");
    return index == Tree::kNone
        ? nullptr
        : fnd::make<DOMElement>(
            fnd::Ref<DOMDocument>::retain(const_cast<DOMDocument*>(this)), index);
}

// The last match wins, so a child or a later sibling is preferred to what it overlaps. Boxes are
// half-open: left 10 and width 20 take x from 10 up to but not including 30, and a box of zero
// width or height contains no point.
fnd::Ref<DOMElement> DOMDocument::elementAtPoint(fnd::Point point) const
{
    fnd::Ref<DOMElement> found;
    for (size_t i = 0; i < tree_->nodes.size(); ++i) {
        const Tree::Node& node = tree_->nodes[i];
        if (!node.isElement || node.detached)
            continue;
        auto element = fnd::make<DOMElement>(fnd::Ref<DOMDocument>::retain(const_cast<DOMDocument*>(this)), i);
        const fnd::Rect box = element->boundingBox();
        if (point.x >= box.origin.x && point.x < box.origin.x + box.size.width && point.y >= box.origin.y
            && point.y < box.origin.y + box.size.height)
            found = std::move(element);
    }
    return found;
}

fnd::String DOMDocument::title() const
{
    size_t index = tree_->findElement("title");
    if (index == Tree::kNone)
        return {};
    std::string text;
    tree_->appendText(index, text);
    return fnd::String(std::string(trimSpaces(text)));
}

DOMElement::DOMElement(fnd::Ref<DOMDocument> document, size_t index)
    : document_(std::move(document))
    , index_(index)
{
}

fnd::String DOMElement::tagName() const
{
    return fnd::String(document_->tree().nodes[index_].name);
}

// A missing attribute gives nullopt and one without a value an empty string; idName turns both
// into an empty string.
std::optional<fnd::String> DOMElement::getAttribute(std::string_view name) const
{
    const std::string* value = document_->tree().attribute(index_, name);
    if (!value)
        return std::nullopt;
    return fnd::String(*value);
}

fnd::String DOMElement::idName() const { return getAttribute("id").value_or(fnd::String()); }

fnd::String DOMElement::textContent() const
{
    std::string text;
    document_->tree().appendText(index_, text);
    return fnd::String(std::move(text));
}

void DOMElement::setTextContent(const fnd::String& text)
{
    DOMDocument::Tree& tree = document_->tree();
    // Starts from a copy of the child list and reaches every descendant. Each is cut off from its
    // parent but keeps its own children, so a DOMElement still held for one can give its text.
    std::vector<size_t> stack = tree.nodes[index_].children;
    while (!stack.empty()) {
        size_t gone = stack.back();
        stack.pop_back();
        tree.nodes[gone].detached = true;
        tree.nodes[gone].parent = DOMDocument::Tree::kNone;
        stack.insert(
            stack.end(), tree.nodes[gone].children.begin(), tree.nodes[gone].children.end());
    }
    tree.nodes[index_].children.clear();
    if (text.isEmpty())
        return;
    DOMDocument::Tree::Node node;
    node.text = std::string(text.utf8());
    node.parent = index_;
    // push_back may move the nodes, so the element is looked up by index again afterwards instead
    // of through a reference taken earlier.
    tree.nodes.push_back(std::move(node));
    tree.nodes[index_].children.push_back(tree.nodes.size() - 1);
}

fnd::Rect DOMElement::boundingBox() const
{
    fnd::Rect box;
    const std::string* style = document_->tree().attribute(index_, "style");
    if (!style)
        return box;
    // Reads the style one declaration at a time and passes over what it can't use. "left: 10px;
    // width: 50%; top: 5px" sets x to 10 and y to 5 and leaves the width alone; when a property is
    // repeated, the last usable value stands.
    std::string_view rest = *style;
    while (!rest.empty()) {
        size_t semicolon = rest.find(';');
        std::string_view declaration = rest.substr(0, semicolon);
        rest
            = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        size_t colon = declaration.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string property = lowerASCII(trimSpaces(declaration.substr(0, colon)));
        std::optional<double> pixels = inlinePixels(declaration.substr(colon + 1));
        if (!pixels)
            continue;
        if (property == "left")
            box.origin.x = *pixels;
        else if (property == "top")
            box.origin.y = *pixels;
        else if (property == "width")
            box.size.width = *pixels;
        else if (property == "height")
            box.size.height = *pixels;
    }
    return box;
}

fnd::Ref<DOMElement> DOMElement::parentElement() const
{
    const DOMDocument::Tree& tree = document_->tree();
    if (index_ >= tree.nodes.size())
        return nullptr;
    const size_t parent = tree.nodes[index_].parent;
    // The root and nodes detached by setTextContent have no parent, so the answer for them is
    // null.
    if (parent == DOMDocument::Tree::kNone || !tree.nodes[parent].isElement)
        return nullptr;
    return fnd::make<DOMElement>(document_, parent);
}

} // namespace web
