#pragma once
// The node store behind DOMDocument: nodes in a flat vector, elements and
// text, linked by index. Parsing appends nodes in document order; a text
// change detaches the old children (they stay in the vector, unreachable).
// Threads: confined to the web view's thread.

#include "web/DOMDocument.hpp"

#include <string>
#include <utility>
#include <vector>

namespace web {

struct DOMDocument::Tree {
    static constexpr size_t kNone = size_t(-1);

    struct Node {
        bool isElement = false;
        bool detached = false;
        std::string name; // lower-case tag name of an element
        std::vector<std::pair<std::string, std::string>> attributes; // lower-case names
        std::string text; // the characters of a text node
        size_t parent = kNone;
        std::vector<size_t> children;
    };

    std::vector<Node> nodes; // nodes[0] is the root element when there is one
    std::vector<size_t> scripts; // script elements, in document order

    const std::string* attribute(size_t node, std::string_view name) const;
    void appendText(size_t node, std::string& out) const;
    size_t findElement(std::string_view tag) const;
};

} // namespace web
