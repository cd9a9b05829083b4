// The host's keyboard input-source table (see ISInputSources.hpp).

#include "pressmark/context/ISInputSources.hpp"

#include <mutex>

namespace {
// Forwards keyboard input-source requests to the callbacks in one table set by the host. Each
// request copies the table under the lock and runs the callback after its release, so a callback
// may call setTable without deadlock.
std::mutex gTableLock;
ISInputSourceTable& table()
{
    static ISInputSourceTable installed;
    return installed;
}
ISInputSourceTable current()
{
    std::lock_guard lock(gTableLock);
    return table();
}
} // namespace

void ISInputSources::setTable(ISInputSourceTable newTable)
{
    std::lock_guard lock(gTableLock);
    table() = std::move(newTable);
}

std::optional<fnd::String> ISInputSources::currentSourceID()
{
    ISInputSourceTable t = current();
    // Callbacks are tested one by one, since a table may be partly filled and calling an empty
    // std::function throws std::bad_function_call.
    return t.currentSourceID ? t.currentSourceID() : std::nullopt;
}

std::vector<fnd::String> ISInputSources::installedSourcesWithID(const fnd::String& identifier)
{
    ISInputSourceTable t = current();
    std::vector<fnd::String> matches;
    if (t.installedSourceIDs)
        for (const auto& source : t.installedSourceIDs())
            if (source == identifier)
                matches.push_back(source);
    return matches;
}

bool ISInputSources::enableAndSelect(const fnd::String& identifier)
{
    ISInputSourceTable t = current();
    return t.enableAndSelect && t.enableAndSelect(identifier);
}
