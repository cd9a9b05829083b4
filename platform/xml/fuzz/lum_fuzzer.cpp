// libFuzzer target: the safe parser, element walks and serialisation, the
// HTML text helper and entity replacement, on arbitrary bytes; the streaming
// read must accept exactly the documents the tree parse accepts, with as
// many elements.
#include "xml/Document.hpp"
#include "xml/Element.hpp"
#include "xml/HTML.hpp"
#include "xml/Reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void walk(const fnd::Ref<xml::Element>& element, int depth)
{
    (void)element->name();
    (void)element->URI();
    (void)element->attributes();
    (void)element->stringValue();
    if (depth > 32)
        return;
    for (auto& child : element->childElements())
        walk(child, depth + 1);
}

// Parsed trees are at most the parser's depth limit deep.
size_t countElements(const fnd::Ref<xml::Element>& element)
{
    size_t count = 1;
    for (auto& child : element->childElements())
        count += countElements(child);
    return count;
}

struct Counter : xml::ReaderDelegate {
    size_t elements = 0;
    size_t open = 0;
    void startElement(std::string_view, std::string_view, std::string_view, const std::vector<xml::ReaderAttribute>&) override
    {
        ++elements;
        ++open;
    }
    void endElement() override
    {
        if (open == 0)
            __builtin_trap();
        --open;
    }
    void characters(std::string_view) override { }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Counter counter;
    const bool streamed = xml::readDocument(text, counter, nullptr, 1 << 20);
    auto doc = xml::Document::create(text, xml::kParseDefault, nullptr, 1 << 20);
    if (streamed != bool(doc) || (streamed && counter.open != 0))
        __builtin_trap();
    if (doc) {
        if (auto root = doc->rootElement()) {
            if (countElements(root) != counter.elements)
                __builtin_trap();
            walk(root, 0);
            (void)root->XMLString();
            auto copy = root->copyElement();
            auto children = copy->childElements();
            if (!children.empty())
                children[0]->detach();
        }
        (void)doc->XMLData();
    }
    auto string = fnd::String::fromBytes(data, size, fnd::StringEncoding::UTF8);
    if (string) {
        (void)xml::replaceEntities(*string);
        (void)xml::textFromHTML(*string);
    }
    return 0;
}
