/*
 * Makes the outline's rows, from work orders or empty for groups and the root, and gives their
 * child rows and state text. The state texts sit in one table shared by the rows, which the
 * controller fills when its window loads and empties when it is destroyed.
 */
#include "taskview/KMTaskViewEntry.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"


FND_DEFINE_CLASS(KMTaskViewEntry)

namespace {

std::vector<fnd::String>& sharedStateStrings()
{
    static std::vector<fnd::String> table;
    return table;
}

} // namespace

fnd::Ref<KMTaskViewEntry> KMTaskViewEntry::create()
{
    return fnd::Ref<KMTaskViewEntry>::adopt(new KMTaskViewEntry());
}

fnd::Ref<KMTaskViewEntry> KMTaskViewEntry::createWithWorkOrder(const XTWorkOrderBasic& workOrder)
{
    auto entry = create();
    entry->copyDisplayFieldsFrom(workOrder);
    return entry;
}

std::vector<KMTaskViewEntry*> KMTaskViewEntry::childEntries() const
{
    std::vector<KMTaskViewEntry*> rows;
    if (!children())
        return rows;
    // Children of another type are skipped, so the result can be shorter than children().
    for (size_t i = 0; i < children()->count(); ++i)
        if (auto* row = dynamic_cast<KMTaskViewEntry*>(children()->objectAtIndex(i).objectPointer()))
            rows.push_back(row);
    return rows;
}

fnd::String KMTaskViewEntry::status() const
{
    if (auto own = currentStateString())
        return *own;
    const auto& table = stateStringTable();
    // The number is checked against the table: with 13 texts, -1 and 13 both give an empty string.
    const int32_t s = state();
    return s >= 0 && size_t(s) < table.size() ? table[size_t(s)] : fnd::String();
}

const std::vector<fnd::String>& KMTaskViewEntry::stateStringTable() { return sharedStateStrings(); }

void KMTaskViewEntry::setStateStringTable(std::vector<fnd::String> table) { sharedStateStrings() = std::move(table); }
