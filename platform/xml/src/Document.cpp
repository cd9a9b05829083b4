// The safe parse and the document object.
#include "Tree.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <mutex>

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

namespace {

struct ParseState {
    bool declaredEntity = false;
};

ParseState* stateOf(void* ctx)
{
    return static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Any entity declaration ends the parse: expansion bombs need declarations,
// and no document this system reads has a reason to declare one.
void refuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    stateOf(ctx)->declaredEntity = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void refuseUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    stateOf(ctx)->declaredEntity = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// External entities and subsets are never fetched.
xmlParserInputPtr refuseResolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void ignoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) { }

fnd::Ref<fnd::Error> parseError(int code, const fnd::String& description)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(description, fnd::NSLocalizedDescriptionKey);
    return fnd::Error::create(fnd::String(NSXMLParserErrorDomain), code, info);
}

} // namespace

fnd::Ref<Document> Document::create(const fnd::Data& data, unsigned options, fnd::Ref<fnd::Error>* outError, size_t maxBytes)
{
    return create(std::string_view(reinterpret_cast<const char*>(data.bytes()), data.length()), options, outError, maxBytes);
}

fnd::Ref<Document> Document::create(std::string_view text, unsigned options, fnd::Ref<fnd::Error>* outError, size_t maxBytes)
{
    if (text.size() > maxBytes) {
        fnd::Error::fill(outError, parseError(XML_ERR_NO_MEMORY,
            fnd::String::format("document of %zu bytes exceeds the limit of %zu bytes", text.size(), maxBytes)));
        return nullptr;
    }
    if (text.size() > size_t(INT32_MAX)) {
        fnd::Error::fill(outError, parseError(XML_ERR_NO_MEMORY, "document too long"));
        return nullptr;
    }
    detail::initParser();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        fnd::Error::fill(outError, parseError(XML_ERR_NO_MEMORY, "out of memory"));
        return nullptr;
    }
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->entityDecl = refuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = refuseUnparsedEntityDecl;
    ctxt->sax->resolveEntity = refuseResolveEntity;
    ctxt->sax->externalSubset = ignoreExternalSubset;
    int xmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    if (options & kParseDropBlankText)
        xmlOptions |= XML_PARSE_NOBLANKS;
    // Past libxml2's look-up window (10 MB) a memory parse needs its huge
    // mode; the size stays bounded by maxBytes and entities stay refused.
    if (text.size() > XML_MAX_LOOKUP_LIMIT / 2)
        xmlOptions |= XML_PARSE_HUGE;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.empty() ? "" : text.data(), int(text.size()), nullptr, "UTF-8", xmlOptions);
    const bool wellFormed = ctxt->wellFormed != 0;
    if (state.declaredEntity || !doc || !wellFormed) {
        if (doc)
            xmlFreeDoc(doc);
        fnd::Ref<fnd::Error> error;
        if (state.declaredEntity) {
            error = parseError(XML_ERR_ENTITY_LOOP, fnd::String::format("line %d: entity declarations are refused",
                ctxt->input ? ctxt->input->line : 0));
        } else {
            const xmlError* last = xmlCtxtGetLastError(ctxt);
            int code = last && last->code ? last->code : XML_ERR_DOCUMENT_EMPTY;
            std::string message = last && last->message ? last->message : "document is empty";
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
            error = parseError(code, fnd::String::format("line %d, column %d: %s",
                last ? last->line : 0, last ? last->int2 : 0, message.c_str()));
        }
        xmlFreeParserCtxt(ctxt);
        fnd::Error::fill(outError, error);
        return nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return detail::Tree::make(doc);
}

fnd::Ref<Document> Document::createWithRootElement(Element& root)
{
    auto document = detail::Tree::makeEmpty();
    xmlNodePtr node = detail::NodeAccess::node(root);
    detail::NodeAccess::adopt(node, document, nullptr);
    return document;
}

Document::~Document() { delete tree_; }

fnd::Ref<Element> Document::rootElement() const
{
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
