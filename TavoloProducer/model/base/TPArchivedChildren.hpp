#pragma once
// Decoding a child list of a producer archive: the elements of the array
// under `key` that are of the child's class, not parented already and not
// repeated, in order. Anything else in the array is dropped, so a damaged
// archive gives a usable tree.

#include "fnd/Array.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Ref.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

template<class Child, class HasParent>
std::vector<fnd::Ref<Child>> TPArchivedChildren(fnd::Coder& coder, std::string_view key, HasParent hasParent)
{
    std::vector<fnd::Ref<Child>> children;
    if (auto list = coder.decodeObject(key).as<fnd::Array>())
        for (size_t i = 0; i < list->count(); ++i)
            if (auto child = list->objectAtIndex(i).as<Child>();
                child && !hasParent(*child) && std::find(children.begin(), children.end(), child) == children.end())
                children.push_back(child);
    return children;
}

/// The children as an array value for encoding.
template<class Child>
fnd::Value TPArrayOfChildren(const std::vector<fnd::Ref<Child>>& children)
{
    auto array = fnd::Array::createMutable();
    for (const auto& child : children)
        array->addObject(fnd::Value(fnd::Ref<fnd::Object>(child)));
    return fnd::Value(fnd::Ref<fnd::Object>(array));
}
