// libFuzzer target: the safe parser, element walks and serialisation, the
// HTML text helper and entity replacement, on arbitrary bytes.
#include "xml/Document.hpp"
#include "xml/Element.hpp"
#include "xml/HTML.hpp"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto doc = xml::Document::create(text, xml::kParseDefault, nullptr, 1 << 20)) {
        if (auto root = doc->rootElement()) {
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
