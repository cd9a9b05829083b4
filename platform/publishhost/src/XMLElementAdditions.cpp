// XML element categories.
#include "publishhost/KVWXMLElementAdditions.hpp"

#include <vector>

namespace KVWXMLElementAdditions {

// Finds child elements by name or attribute value and appends optional ones. Two lookups scan
// direct children only, while the tag search covers all descendants. Each returns the first match
// in document order, or null.
fnd::Ref<xml::Element> elementForName(const xml::Element& element, const fnd::String& name)
{
    for (auto& child : element.childElements())
        if (child->name() == name)
            return child;
    return nullptr;
}

fnd::Ref<xml::Element> findElementForTag(const xml::Element& element, const fnd::String& tag)
{
    // Iterative depth-first walk in document order (outside documents may be deep).
    std::vector<std::vector<fnd::Ref<xml::Element>>> stack;
    stack.push_back(element.childElements());
    // positions holds the next child index for the list at the same depth in stack, so both must
    // be pushed and popped together.
    std::vector<size_t> positions { 0 };
    while (!stack.empty()) {
        if (positions.back() >= stack.back().size()) {
            stack.pop_back();
            positions.pop_back();
            continue;
        }
        // Advance the index before pushing: the push may move the lists, and the walk later
        // resumes at the next sibling.
        fnd::Ref<xml::Element> child = stack.back()[positions.back()++];
        if (child->name() == tag)
            return child;
        stack.push_back(child->childElements());
        positions.push_back(0);
    }
    return nullptr;
}

fnd::Ref<xml::Element> findElementWithValueForAttribute(const xml::Element& element, const fnd::String& value, const fnd::String& attribute)
{
    for (auto& child : element.childElements()) {
        // A child lacking the attribute never matches, even when value is empty.
        auto found = child->attributeForName(attribute);
        if (found && *found == value)
            return child;
    }
    return nullptr;
}

void addChildIfNotNil(xml::Element& element, xml::Element* child)
{
    if (child)
        element.addChild(*child);
}

} // namespace KVWXMLElementAdditions
