#pragma once
// The host's categories on XML elements, as free functions.
// Threads: confined, as the elements.

#include "xml/Element.hpp"

namespace KVWXMLElementAdditions {

/// The first child element with the qualified name, or null.
fnd::Ref<xml::Element> elementForName(const xml::Element& element, const fnd::String& name);
/// The first descendant element (document order) with the qualified name, or null.
fnd::Ref<xml::Element> findElementForTag(const xml::Element& element, const fnd::String& tag);
/// The first child element whose attribute has the value, or null.
fnd::Ref<xml::Element> findElementWithValueForAttribute(const xml::Element& element, const fnd::String& value, const fnd::String& attribute);
/// Adds the child when one is given.
void addChildIfNotNil(xml::Element& element, xml::Element* child);

} // namespace KVWXMLElementAdditions
