// The streaming read over the safe parse's SAX events.
#include "xml/Reader.hpp"

#include "SafeParse.hpp"

#include <libxml/parser.h>

namespace xml {

namespace {

// Streams a document to a delegate by translating libxml2's SAX callbacks into delegate calls.
// readDocument puts the delegate into a ReadState and passes it to safeParse as user data; the
// callbacks get it back from their context argument through readStateOf. The attribute list is
// shared between events and refilled at each element start, and its views point at parser memory
// that is valid during that callback.
std::string_view eventText(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

struct ReadState {
    ReaderDelegate* delegate;
    std::vector<ReaderAttribute> attributes;
};

ReadState& readStateOf(void* ctx) { return *static_cast<ReadState*>(detail::userDataOf(ctx)); }

// Without entity replacement the parser hands a '&' in an attribute value
// on as "&#38;" (and never a bare '&'); every other reference is resolved.
std::string attributeValue(const xmlChar* begin, const xmlChar* end)
{
    std::string_view raw(reinterpret_cast<const char*>(begin), size_t(end - begin));
    std::string value;
    value.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        // The five characters become one and are skipped together, so "&#38;lt;" gives "&lt;" and
        // is not decoded a second time.
        if (raw.compare(i, 5, "&#38;") == 0) {
            value += '&';
            i += 5;
        } else {
            value += raw[i++];
        }
    }
    return value;
}

void startElement(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int, const xmlChar**,
    int attributeCount, int, const xmlChar** attributes)
{
    ReadState& state = readStateOf(ctx);
    state.attributes.clear();
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** a = attributes + 5 * i; // localname, prefix, URI, value, end
        // The value is not terminated where it ends, so its end pointer is needed; the names are
        // null-terminated.
        state.attributes.push_back({ eventText(a[0]), eventText(a[1]), eventText(a[2]), attributeValue(a[3], a[4]) });
    }
    state.delegate->startElement(eventText(localName), eventText(prefix), eventText(uri), state.attributes);
}

void endElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { readStateOf(ctx).delegate->endElement(); }

void characters(void* ctx, const xmlChar* text, int length)
{
    if (length > 0)
        readStateOf(ctx).delegate->characters(std::string_view(reinterpret_cast<const char*>(text), size_t(length)));
}

} // namespace

bool readDocument(std::string_view text, ReaderDelegate& delegate, fnd::Ref<fnd::Error>* outError, size_t maxBytes)
{
    xmlSAXHandler events {};
    events.startElementNs = startElement;
    events.endElementNs = endElement;
    events.characters = characters;
    // CDATA shares the text callback, so the delegate cannot tell the two apart.
    events.cdataBlock = characters;
    ReadState state { &delegate, {} };
    return detail::safeParse(text, 0, maxBytes, &events, &state, nullptr, outError);
}

} // namespace xml
