#pragma once
// The attribute dictionary of a number input, as the operations build them.

#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"
#include "ostrite/pipeline/operations/DGOperationKeys.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

/// A number input's attribute dictionary: class "NSNumber" and the entries given.
inline fnd::Value dgNumberAttributes(std::initializer_list<std::pair<std::string_view, fnd::Value>> entries)
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value("NSNumber"), fnd::Value(kDGAttributeClass));
    for (const auto& [key, value] : entries)
        attributes->setObject(value, fnd::Value(key));
    return fnd::Value(attributes);
}
