// The safe parse and the document object.
#include "SafeParse.hpp"
#include "Tree.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <libxml/parser.h>

#include <mutex>

// Turns text into an owned libxml2 tree and a tree back into bytes. Parsing goes through
// safeParse, and only a successful parse reaches Tree::make, which hands the tree to a new
// Document. Documents built in memory start from Tree::makeEmpty and receive their root through
// NodeAccess::adopt.
FND_DEFINE_CLASS_NAMED(xml::Document, "NSXMLDocument", nullptr)

namespace xml {

namespace detail {

void initParser()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

fnd::Ref<Document> Tree::make(xmlDocPtr doc)
{
    auto* tree = new Tree;
    tree->doc = doc;
    return fnd::Ref<Document>::adopt(new Document(tree));
}

fnd::Ref<Document> Tree::makeEmpty()
{
    initParser();
    return make(xmlNewDoc(BAD_CAST "1.0"));
}

} // namespace detail


fnd::Ref<Document> Document::create(const fnd::Data& data, unsigned options, fnd::Ref<fnd::Error>* outError, size_t maxBytes)
{
    return create(std::string_view(reinterpret_cast<const char*>(data.bytes()), data.length()), options, outError, maxBytes);
}

fnd::Ref<Document> Document::create(std::string_view text, unsigned options, fnd::Ref<fnd::Error>* outError, size_t maxBytes)
{
    xmlDocPtr doc = nullptr;
    const int extra = (options & kParseDropBlankText) ? XML_PARSE_NOBLANKS : 0;
    if (!detail::safeParse(text, extra, maxBytes, nullptr, nullptr, &doc, outError))
        return nullptr;
    return detail::Tree::make(doc);
}

fnd::Ref<Document> Document::createWithRootElement(Element& root)
{
    auto document = detail::Tree::makeEmpty();
    xmlNodePtr node = detail::NodeAccess::node(root);
    // A null parent makes the node the root of the new document. adopt also unlinks it from where
    // it was, so the old tree loses it.
    detail::NodeAccess::adopt(node, document, nullptr);
    return document;
}

Document::~Document() { delete tree_; }

fnd::Ref<Element> Document::rootElement() const
{
    // A handle holds a counted reference to its document, so wrapping needs a non-const one. A
    // document without a root gives null.
    return detail::NodeAccess::wrapElement(fnd::Ref<Document>::retain(const_cast<Document*>(this)),
        xmlDocGetRootElement(tree_->doc));
}

fnd::Ref<fnd::Data> Document::XMLData() const
{
    xmlChar* bytes = nullptr;
    int length = 0;
    xmlDocDumpMemoryEnc(tree_->doc, &bytes, &length, "UTF-8");
    auto data = fnd::Data::create(bytes, size_t(length > 0 ? length : 0));
    xmlFree(bytes);
    return data;
}

} // namespace xml
