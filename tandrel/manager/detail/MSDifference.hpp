#pragma once
// The difference of two lists of items of one level. Each list is read once:
// every element must be an item with a uuid (else the protocol break "Object
// does not implement uuid"), and a map from uuid to the first item with it
// finds matches, so a difference costs time linear in the two lists.
// Threads: pure functions over the caller's objects.

#include "tandrel/items/MSProtocols.hpp"
#include "tandrel/items/detail/MSItemRules.hpp"

#include "fnd/Array.hpp"
#include "fnd/Exception.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ms::detail {

/// The items of one list with their uuids, and the first index of each uuid.
template<class Item>
struct ItemList {
    std::vector<Item*> items; // borrowed from the array
    std::vector<fnd::String> uuids;
    std::unordered_map<fnd::String, size_t> firstIndex;

    /// Index of the first item with `uuid`, or npos.
    size_t find(const fnd::String& uuid) const
    {
        auto it = firstIndex.find(uuid);
        return it == firstIndex.end() ? size_t(-1) : it->second;
    }
};

template<class Item>
ItemList<Item> collectItems(const fnd::Array* array)
{
    ItemList<Item> list;
    if (!array)
        return list;
    list.items.reserve(array->count());
    list.uuids.reserve(array->count());
    list.firstIndex.reserve(array->count());
    for (const fnd::Value& value : *array) {
        Item* item = dynamic_cast<Item*>(value.objectPointer());
        fnd::String uuid = requireUuid(item); // also refuses elements that are no items
        list.firstIndex.emplace(uuid, list.items.size()); // keeps the first
        list.items.push_back(item);
        list.uuids.push_back(std::move(uuid));
    }
    return list;
}

/// Indexes into the lists: additions and deletions of `a`, merges [a, b].
struct Difference {
    std::vector<size_t> additions;
    std::vector<size_t> deletions;
    std::vector<std::pair<size_t, size_t>> merges;
};

/// Whether the item serves as the contents delegate of its children
/// (answers `containers`); media never do.
inline bool answersContainers(MSContainerProtocol* item) { return item->contentsDelegate() != nullptr; }
inline bool answersContainers(MSMediaProtocol*) { return false; }

/// The difference of `a` to `b`: unmatched items of `a` are additions when new
/// (isNewSince), else deletions; a matched pair is a merge when either item
/// changed since `since` or either answers `containers`.
template<class Item>
Difference differenceOf(const ItemList<Item>& a, const ItemList<Item>& b, const std::optional<fnd::Date>& since)
{
    Difference d;
    for (size_t i = 0; i < a.items.size(); ++i) {
        Item* item = a.items[i];
        size_t j = b.find(a.uuids[i]);
        if (j == size_t(-1)) {
            (isNewSince(*item, since) ? d.additions : d.deletions).push_back(i);
            continue;
        }
        Item* match = b.items[j];
        const bool itemChanged = isChangedSince(*item, since);
        const bool matchChanged = isChangedSince(*match, since);
        if (itemChanged || matchChanged || answersContainers(item) || answersContainers(match))
            d.merges.emplace_back(i, j);
    }
    return d;
}

} // namespace ms::detail
