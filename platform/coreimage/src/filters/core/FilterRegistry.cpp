// The process-wide filter registry and its listings.

#include "ci/FilterRegistry.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace ci {

namespace {

// Maps filter names to constructors and class attributes for the whole process. Registration
// copies the attributes and pulls out the category names before it takes the lock exclusively,
// while lookups and listings share the lock. filterWithName copies what it needs from the entry,
// releases the lock, runs the constructor and then gives the new filter its name and attributes.
// Hidden entries can still be created by name but are left out of listings.
struct RegistryEntry {
    FilterConstructor constructor;
    fnd::Ref<fnd::Dictionary> attributes;
    std::vector<std::string> categories;
    bool hidden = false;
};

struct FilterRegistryState {
    std::shared_mutex lock;
    // The transparent comparison lets find take a string_view without building a string, and the
    // map's order gives listings sorted by name.
    std::map<std::string, RegistryEntry, std::less<>> entries;
};

FilterRegistryState& filterRegistryState()
{
    static FilterRegistryState* state
        = new FilterRegistryState(); // lives for the process; static initialisers use it
    return *state;
}

void addFilterEntry(std::string_view name, FilterConstructor constructor,
    fnd::Ref<fnd::Dictionary> attributes, bool hidden)
{
    // An entry without a constructor would fail when filterWithName calls it, so it is turned away
    // here.
    if (name.empty() || !constructor) {
        fnd::log("filter registration without a name or constructor ignored");
        return;
    }
    RegistryEntry e;
    e.constructor = std::move(constructor);
    e.hidden = hidden;
    if (attributes) {
        // Kept as an immutable copy: the caller may change its dictionary later.
        e.attributes = fnd::dynamicRefCast<fnd::Dictionary>(attributes->copy());
        // Category names are taken out once here, so a listing compares strings without reading
        // dictionaries. Elements that are not strings are dropped.
        if (auto cats
            = attributes->objectForKey(fnd::Value(kCIAttributeFilterCategories)).asArray())
            for (const auto& c : *cats)
                if (c.isString())
                    e.categories.emplace_back(c.asString().utf8());
    }
    auto& s = filterRegistryState();
    std::unique_lock lock(s.lock);
    // The first registration of a name wins; a later one leaves the entry as it was and is not
    // logged.
    s.entries.try_emplace(std::string(name), std::move(e));
}

} // namespace

void registerFilterName(
    std::string_view name, FilterConstructor constructor, fnd::Ref<fnd::Dictionary> classAttributes)
{
    addFilterEntry(name, std::move(constructor), std::move(classAttributes), false);
}

void registerHiddenFilterName(
    std::string_view name, FilterConstructor constructor, fnd::Ref<fnd::Dictionary> classAttributes)
{
    addFilterEntry(name, std::move(constructor), std::move(classAttributes), true);
}

// Gives null for an unknown name or when the constructor returns nothing. Defaults are not applied
// here, so a caller that wants them must call setDefaults.
fnd::Ref<Filter> filterWithName(std::string_view name)
{
    FilterConstructor constructor;
    fnd::Ref<fnd::Dictionary> attributes;
    {
        auto& s = filterRegistryState();
        std::shared_lock lock(s.lock);
        auto it = s.entries.find(name);
        if (it == s.entries.end())
            return nullptr;
        // Constructor and attributes are copied under the lock, since the entry may not be used
        // once it is released.
        constructor = it->second.constructor;
        attributes = it->second.attributes;
    }
    // Outside the lock: a constructor may register other filters.
    fnd::Ref<Filter> filter = constructor(name);
    if (!filter)
        return nullptr;
    // A name set by the constructor is kept; the registered name only fills an empty one.
    if (filter->name().isEmpty())
        filter->setName(fnd::String(name));
    // A filter made here has a dictionary even if none was registered.
    filter->setClassAttributes(attributes ? attributes : fnd::Dictionary::create());
    return filter;
}

fnd::Ref<Filter> filterWithName(std::string_view name, int /*compatibilityVersion*/)
{
    return filterWithName(name);
}

std::vector<fnd::String> filterNamesInCategory(std::string_view category)
{
    // An empty category means no restriction, so it lists the visible filters that have at least
    // one category.
    if (category.empty())
        return filterNamesInCategories({});
    return filterNamesInCategories({ fnd::String(category) });
}

std::vector<fnd::String> filterNamesInCategories(const std::vector<fnd::String>& categories)
{
    std::vector<fnd::String> names;
    auto& s = filterRegistryState();
    std::shared_lock lock(s.lock);
    for (const auto& [name, e] : s.entries) {
        // A filter registered without categories is not listed, even when no category is asked
        // for.
        if (e.hidden || e.categories.empty())
            continue;
        // A filter must be in each requested category. With categories A and B registered, asking
        // for A and B finds it, and asking for A and C does not. An empty request leaves this
        // true.
        bool all = true;
        for (const auto& c : categories)
            all &= std::find(e.categories.begin(), e.categories.end(), c.utf8())
                != e.categories.end();
        if (all)
            names.emplace_back(name);
    }
    return names; // the map keeps names sorted
}

// Falls back to the name passed in when the filter is unknown or its display name is missing,
// empty or not a string.
fnd::String localizedNameForFilterName(std::string_view name)
{
    auto attributes = classAttributesForFilterName(name);
    if (attributes) {
        fnd::Value display = attributes->objectForKey(fnd::Value(kCIAttributeFilterDisplayName));
        if (display.isString() && !display.asString().isEmpty())
            return display.asString();
    }
    return fnd::String(name);
}

fnd::Ref<fnd::Dictionary> classAttributesForFilterName(std::string_view name)
{
    auto& s = filterRegistryState();
    std::shared_lock lock(s.lock);
    auto it = s.entries.find(name);
    if (it == s.entries.end())
        return nullptr;
    // Null is kept for an unknown name; a known filter without attributes gives an empty
    // dictionary.
    return it->second.attributes ? it->second.attributes : fnd::Dictionary::create();
}

fnd::Ref<fnd::Dictionary> makeClassAttributes(
    std::string_view displayName, std::initializer_list<std::string_view> categories)
{
    std::vector<fnd::Value> cats;
    for (auto c : categories)
        cats.emplace_back(c);
    return fnd::Dictionary::create(
        { { fnd::Value(kCIAttributeFilterDisplayName), fnd::Value(displayName) },
            { fnd::Value(kCIAttributeFilterCategories),
                fnd::Value(fnd::Array::create(std::move(cats))) } });
}

} // namespace ci
