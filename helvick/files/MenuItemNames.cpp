// Menu titles for application paths: grouping by display name, then
// disambiguation by enclosing folders, then decoration.

#include "helvick/files/MenuItemNames.hpp"

#include "helvick/files/NSFileManagerSearch.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Turns application paths into menu titles, adding folder names only where display names clash.
// Each path becomes a record with the item's name split off from its enclosing folders, and
// records that share a name move from the main list into a group. Within a group, display changes
// meaning: it holds the folder part, which grows outwards as folders are taken from the end of
// components. Decoration then joins name and folder part, and has to come last because it reads
// which components are left over. The stored index finally restores input order.
struct MenuTitleRecord {
    size_t index = 0;
    std::optional<fnd::String> appName;
    fnd::String display;
    std::vector<fnd::String> components; // outermost first
};

using MenuTitleGroup = std::vector<MenuTitleRecord>;

fnd::String describeMenuGroup(const MenuTitleGroup& group)
{
    auto records = fnd::Array::createMutable();
    for (const MenuTitleRecord& record : group) {
        auto components = fnd::Array::createMutable();
        for (const fnd::String& component : record.components)
            components->addObject(component);
        auto entry = fnd::Dictionary::createMutable({ { "index", uint64_t(record.index) }, { "display", record.display },
            { "components", components } });
        if (record.appName)
            entry->setObject(*record.appName, "appName");
        records->addObject(entry);
    }
    return records->description();
}

// Removes the innermost folder not yet shown. The vector must not be empty, since back() and
// pop_back() are undefined then; callers test for that first.
fnd::String takeLastComponent(MenuTitleRecord& record)
{
    fnd::String last = record.components.back();
    record.components.pop_back();
    return last;
}

// Lengthens equal folder parts until record k differs from those after it. With a root named
// "Disk", Disk/Applications and Disk/Backup/Applications both start as "Applications"; the second
// becomes "Backup/Applications", the first "Disk/Applications", and the next round finds no match.
// Another round needs record k to give up a component, so the loop ends.
void disambiguateMenuGroup(MenuTitleGroup& group)
{
    for (size_t k = 0; k < group.size(); ++k) {
        for (;;) {
            const fnd::String name = group[k].display;
            bool changed = false;
            for (size_t m = k + 1; m < group.size(); ++m) {
                if (!(group[m].display == name))
                    continue;
                if (!group[m].components.empty()) {
                    const fnd::String folder = takeLastComponent(group[m]);
                    group[m].display = fnd::String::format("%@/%@", folder, group[m].display);
                    changed = true;
                } else {
                    fnd::log("Could not disambiguate paths (1) in %@", describeMenuGroup(group));
                    changed = false;
                }
            }
            if (!changed)
                break;
            // The later records have already been lengthened at this point; record k just has no
            // folder left to add.
            if (group[k].components.empty()) {
                fnd::log("Could not disambiguate paths (2) in %@", describeMenuGroup(group));
                break;
            }
            const fnd::String folder = takeLastComponent(group[k]);
            group[k].display = fnd::String::format("%@/%@", folder, name);
        }
    }
}

void decorateMenuRecord(MenuTitleRecord& record, const fnd::String& rootName)
{
    // No components left means the folder part reaches the outermost one, so a leading root name
    // is replaced by a slash: "Disk/Applications" becomes "/Applications".
    if (record.components.empty()) {
        std::vector<fnd::String> parts = fnd::path::pathComponents(record.display);
        if (!parts.empty() && parts.front() == rootName) {
            parts.erase(parts.begin());
            record.display = fnd::String::format("/%@", fnd::path::pathWithComponents(parts));
        }
    } else if (record.components.size() == 1) {
        // Only the root is left unshown, so the folder part is already complete below it and a
        // slash can stand for the root.
        if (record.components.front() == rootName)
            record.display = fnd::String::format("/%@", record.display);
    } else {
        // Two or more folders remain hidden, which the ellipsis (U+2026) in front signals.
        record.display = fnd::String::format("%@/%@", fnd::String::fromCharacter(0x2026), record.display);
    }
    record.display = fnd::String::format("%@  %@  %@", record.appName.value_or(fnd::String()), fnd::String::fromCharacter(0x2014), record.display);
}

} // namespace

fnd::Ref<fnd::Array> uniqueMenuItemNamesForFullPaths(const fnd::Array& paths)
{
    if (paths.count() == 0)
        return nullptr;
    fnd::String rootName = NSFileManagerSearch::rootDisplayName();
    // Taken from the same source as the records' components, because decoration recognises the
    // root by comparing the two strings for equality.
    if (auto rootComponents = NSFileManagerSearch::componentsToDisplayForPath("/"); rootComponents && rootComponents->count())
        rootName = rootComponents->objectAtIndex(0).asString();

    std::vector<MenuTitleRecord> list;
    for (size_t i = 0; i < paths.count(); ++i) {
        const fnd::String path = paths[i].asString();
        MenuTitleRecord record;
        record.index = i;
        auto components = NSFileManagerSearch::componentsToDisplayForPath(path);
        if (components && components->count() > 0) {
            for (const fnd::Value& component : *components)
                record.components.push_back(component.asString());
            record.appName = record.components.back();
            record.display = record.components.back();
            record.components.pop_back();
        } else {
            // Leaves appName unset, which keeps the record out of grouping and decoration.
            record.display = fnd::path::lastPathComponent(path);
        }
        list.push_back(std::move(record));
    }

    std::vector<MenuTitleGroup> groups;
    for (size_t i = 0; i < list.size();) {
        if (!list[i].appName) {
            ++i;
            continue;
        }
        MenuTitleGroup group;
        // Starts after i, as earlier records have already been compared with this one. Erasing at
        // j leaves index i valid, and j stays put because the next record slides into its place.
        for (size_t j = i + 1; j < list.size();) {
            if (list[j].appName && *list[j].appName == *list[i].appName) {
                group.push_back(std::move(list[j]));
                list.erase(list.begin() + long(j));
            } else {
                ++j;
            }
        }
        // A name that occurs once keeps its plain display name as title.
        if (group.empty()) {
            ++i;
            continue;
        }
        group.insert(group.begin(), std::move(list[i]));
        list.erase(list.begin() + long(i));
        for (MenuTitleRecord& member : group)
            if (!member.components.empty())
                member.display = takeLastComponent(member);
        groups.push_back(std::move(group));
    }

    for (MenuTitleGroup& group : groups) {
        disambiguateMenuGroup(group);
        for (MenuTitleRecord& member : group) {
            decorateMenuRecord(member, rootName);
            list.push_back(std::move(member));
        }
    }
    // The groups were appended behind the ungrouped records. Indexes are unique, so an unstable
    // sort still gives one definite order.
    std::sort(list.begin(), list.end(), [](const MenuTitleRecord& a, const MenuTitleRecord& b) { return a.index < b.index; });
    auto titles = fnd::Array::createMutable(list.size());
    for (const MenuTitleRecord& record : list)
        titles->addObject(record.display);
    return titles;
}
