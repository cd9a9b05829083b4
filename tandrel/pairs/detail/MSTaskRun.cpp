/*
 * Picks the direction of the one-way merge in a type 5 task, from its arguments alone; runTask
 * turns AskConflictDelegate into a real direction.
 */
#include "tandrel/pairs/detail/MSTaskRun.hpp"

namespace ms::detail {

MergeDirection chooseMergeDirection(int policy, bool remoteChanged, bool localChanged,
    const std::optional<fnd::Date>& localDate, const std::optional<fnd::Date>& remoteDate)
{
    if (!remoteChanged && !localChanged)
        return MergeDirection::None;
    if (policy == 0)
        return MergeDirection::RemoteFromLocal;
    if (policy == 1)
        return MergeDirection::LocalFromRemote;
    // Policy 2, and any other value: the side that changed wins.
    if (remoteChanged && !localChanged)
        return MergeDirection::LocalFromRemote;
    if (localChanged && !remoteChanged)
        return MergeDirection::RemoteFromLocal;
    // Both sides changed: the later date wins, and equal dates keep the local item. A missing date
    // leaves the choice to the delegate.
    if (policy == 2 && localDate && remoteDate)
        return *localDate < *remoteDate ? MergeDirection::LocalFromRemote : MergeDirection::RemoteFromLocal;
    return MergeDirection::AskConflictDelegate;
}

} // namespace ms::detail
