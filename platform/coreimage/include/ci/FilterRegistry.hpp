#pragma once
// The process-wide filter registry: name → (constructor, class attributes,
// hidden flag). A name is made into a new filter by its constructor; hidden
// entries (aliases under class names, internal filters) answer by name but
// are left out of every list. Lists by category hold the visible entries in
// all the given categories, sorted by name; the list of all categories holds
// every visible entry with at least one category.
// Ownership: entries live for the process; filters made are the caller's.
// Threads: every call is safe from any thread, static initialisers
// included; constructors run outside the registry's lock, so a constructor
// may register other filters.

#include "ci/Filter.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace ci {

/// Makes a new filter; receives the name asked for.
using FilterConstructor = std::function<fnd::Ref<Filter>(std::string_view name)>;

/// Registers `name` (idempotent: the first registration of a name holds, a
/// repeat is ignored). `classAttributes` holds kCIAttributeFilterDisplayName
/// and kCIAttributeFilterCategories (an array of category names); null or
/// without categories: in no category.
void registerFilterName(std::string_view name, FilterConstructor constructor,
    fnd::Ref<fnd::Dictionary> classAttributes);
/// As registerFilterName, hidden from every list.
void registerHiddenFilterName(std::string_view name, FilterConstructor constructor,
    fnd::Ref<fnd::Dictionary> classAttributes);

/// A new instance for a registered name (named `name`, with its class attributes); null otherwise.
fnd::Ref<Filter> filterWithName(std::string_view name);
/// The same; every compatibility version gives today's filter.
fnd::Ref<Filter> filterWithName(std::string_view name, int compatibilityVersion);

/// Visible names in `category`; an empty category: all categories.
std::vector<fnd::String> filterNamesInCategory(std::string_view category);
/// Visible names in every one of `categories`; an empty list: all categories.
std::vector<fnd::String> filterNamesInCategories(const std::vector<fnd::String>& categories);
/// The display name of a registered name, else the name itself.
fnd::String localizedNameForFilterName(std::string_view name);
/// The class attributes of a registered name (null when unknown).
fnd::Ref<fnd::Dictionary> classAttributesForFilterName(std::string_view name);

/// Class attributes from a display name and categories.
fnd::Ref<fnd::Dictionary> makeClassAttributes(
    std::string_view displayName, std::initializer_list<std::string_view> categories);

/// A constructor making `T` (default-constructible).
template <class T> FilterConstructor filterConstructor()
{
    return [](std::string_view) { return fnd::Ref<Filter>(fnd::make<T>()); };
}

} // namespace ci

#define CI_FILTER_CONCAT_INNER(a, b) a##b
#define CI_FILTER_CONCAT(a, b) CI_FILTER_CONCAT_INNER(a, b)
/// Registers filter class `Type` under `name` at load time.
#define CI_REGISTER_FILTER(Type, name, displayName, ...)                                           \
    static const bool CI_FILTER_CONCAT(ciFilterRegistered_, __COUNTER__) = [] {                    \
        ::ci::registerFilterName(name, ::ci::filterConstructor<Type>(),                            \
            ::ci::makeClassAttributes(displayName, { __VA_ARGS__ }));                              \
        return true;                                                                               \
    }();
/// Registers filter class `Type` hidden under `name` at load time.
#define CI_REGISTER_HIDDEN_FILTER(Type, name, displayName, ...)                                    \
    static const bool CI_FILTER_CONCAT(ciFilterRegistered_, __COUNTER__) = [] {                    \
        ::ci::registerHiddenFilterName(name, ::ci::filterConstructor<Type>(),                      \
            ::ci::makeClassAttributes(displayName, { __VA_ARGS__ }));                              \
        return true;                                                                               \
    }();
