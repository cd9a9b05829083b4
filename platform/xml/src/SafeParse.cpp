// The safe parse: limits, refusals and the parser's error as ours.
#include "SafeParse.hpp"

#include "Tree.hpp"

#include "fnd/Dictionary.hpp"

#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <string>

namespace xml::detail {

namespace {

// Runs libxml2 over a text in memory under fixed limits and turns a failure into an fnd::Error.
// safeParse hangs a ParseState on the parser context's _private; callbacks that refuse something
// record why through stateOf and stop the parser, and safeParse reads that record afterwards to
// choose the error. The context argument of a callback must therefore be the parser context
// itself. With events the tree-building handlers give way to the caller's; without them a finished
// tree is handed over.
struct ParseState {
    bool declaredEntity = false;
    std::string stopReason;
    void* userData = nullptr;
};

ParseState* stateOf(void* ctx)
{
    return static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Any entity declaration ends the parse: expansion bombs need declarations,
// and no document this system reads has a reason to declare one.
void refuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    // Recorded before the stop because safeParse checks this flag first and reports the refusal
    // instead of the parser's own last error.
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

} // namespace

fnd::Ref<fnd::Error> parseError(int code, const fnd::String& description)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(description, fnd::NSLocalizedDescriptionKey);
    return fnd::Error::create(fnd::String(NSXMLParserErrorDomain), code, info);
}

void* userDataOf(void* ctx) { return stateOf(ctx)->userData; }

void stopParse(void* ctx, std::string_view reason)
{
    auto* state = stateOf(ctx);
    // The first reason wins. An empty one becomes "stopped", because safeParse recognises a stop
    // by a non-empty stopReason.
    if (state->stopReason.empty())
        state->stopReason = reason.empty() ? std::string("stopped") : std::string(reason);
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

bool safeParse(std::string_view text, int extraOptions, size_t maxBytes, const xmlSAXHandler* events, void* userData,
    xmlDocPtr* outDoc, fnd::Ref<fnd::Error>* outError)
{
    // Cleared before the first return, so the caller sees null after a failure.
    if (outDoc)
        *outDoc = nullptr;
    if (text.size() > maxBytes) {
        fnd::Error::fill(outError, parseError(XML_ERR_NO_MEMORY,
            fnd::String::format("document of %zu bytes exceeds the limit of %zu bytes", text.size(), maxBytes)));
        return false;
    }
    // Separate from the caller's limit, since the length is passed to libxml2 as an int.
    if (text.size() > size_t(INT32_MAX)) {
        fnd::Error::fill(outError, parseError(XML_ERR_NO_MEMORY, "document too long"));
        return false;
    }
    initParser();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        fnd::Error::fill(outError, parseError(XML_ERR_NO_MEMORY, "out of memory"));
        return false;
    }
    ParseState state;
    state.userData = userData;
    // The state lives in this stack frame; the context pointing to it is freed on both the failing
    // and the successful path before the function returns.
    ctxt->_private = &state;
    xmlSAXHandler* sax = ctxt->sax;
    if (events) {
        // Only the events: no tree, no document, no subset handling.
        std::memset(sax, 0, sizeof(*sax));
        // Without this magic number libxml2 does not use the startElementNs and endElementNs
        // callbacks.
        sax->initialized = XML_SAX2_MAGIC;
        sax->startElementNs = events->startElementNs;
        sax->endElementNs = events->endElementNs;
        sax->characters = events->characters;
        // Whitespace that the parser judges ignorable is delivered like other text.
        sax->ignorableWhitespace = events->characters;
        sax->cdataBlock = events->cdataBlock;
    }
    // These four are set after the memset above, which would erase them, and they apply to tree
    // parses as well.
    sax->entityDecl = refuseEntityDecl;
    sax->unparsedEntityDecl = refuseUnparsedEntityDecl;
    sax->resolveEntity = refuseResolveEntity;
    sax->externalSubset = ignoreExternalSubset;
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | extraOptions;
    // Past libxml2's look-up window (10 MB) a memory parse needs its huge
    // mode; the size stays bounded by maxBytes and entities stay refused.
    if (text.size() > XML_MAX_LOOKUP_LIMIT / 2)
        options |= XML_PARSE_HUGE;
    // An empty view may have a null data pointer, so an empty literal is passed then. The "UTF-8"
    // given here takes precedence over the encoding the document declares.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.empty() ? "" : text.data(), int(text.size()), nullptr, "UTF-8", options);
    const bool wellFormed = ctxt->wellFormed != 0;
    // With events a null doc is normal, so it counts as a failure just for tree parses.
    const bool failed = state.declaredEntity || !state.stopReason.empty() || !wellFormed || (!events && !doc);
    if (failed) {
        if (doc)
            xmlFreeDoc(doc);
        fnd::Ref<fnd::Error> error;
        const int line = ctxt->input ? ctxt->input->line : 0;
        if (state.declaredEntity) {
            error = parseError(XML_ERR_ENTITY_LOOP, fnd::String::format("line %d: entity declarations are refused", line));
        } else if (!state.stopReason.empty()) {
            error = parseError(XML_ERR_USER_STOP, fnd::String::format("line %d: %s", line, state.stopReason.c_str()));
        } else {
            const xmlError* last = xmlCtxtGetLastError(ctxt);
            int code = last && last->code ? last->code : XML_ERR_DOCUMENT_EMPTY;
            // The error belongs to the context, so its message is copied before xmlFreeParserCtxt.
            // libxml2 ends its messages with a newline, which the loop below trims.
            std::string message = last && last->message ? last->message : "document is empty";
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
            error = parseError(code, fnd::String::format("line %d, column %d: %s",
                last ? last->line : 0, last ? last->int2 : 0, message.c_str()));
        }
        xmlFreeParserCtxt(ctxt);
        fnd::Error::fill(outError, error);
        return false;
    }
    xmlFreeParserCtxt(ctxt);
    if (events) {
        if (doc)
            xmlFreeDoc(doc);
    } else if (outDoc) {
        *outDoc = doc;
    } else {
        xmlFreeDoc(doc);
    }
    return true;
}

} // namespace xml::detail
