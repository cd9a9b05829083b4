#pragma once
// The state machine of one container or media task, shared by
// MSContainerSyncPair and MSTandrelPair. The two differ only in the messages
// they send (MSTaskMessages) and in which item receives the first merge step.
//
// A task keeps its own error slot: after every message whose result is an
// error (or that wrote one into the slot) it stops at once, skipping its
// remaining steps and its taskEnd, and the caller's slot receives that error
// when it holds none. Errors of earlier tasks never stop this one.
// Threads: called on the thread that runs the synchronisation.

#include "tandrel/items/MSProtocols.hpp"
#include "tandrel/items/detail/MSItemRules.hpp"
#include "tandrel/manager/MSSyncManager.hpp"
#include "tandrel/pairs/MSSyncPair.hpp"

#include <optional>

namespace ms::detail {

/// The one-way merge a type 5 task chooses.
enum class MergeDirection { None, LocalFromRemote, RemoteFromLocal, AskConflictDelegate };

/// The merge table: R and L say whether the remote and the local item changed
/// since the last sync; the dates decide policy 2 when both changed.
MergeDirection chooseMergeDirection(int policy, bool remoteChanged, bool localChanged,
    const std::optional<fnd::Date>& localDate, const std::optional<fnd::Date>& remoteDate);

template<class Item>
struct MSTaskMessages;

template<>
struct MSTaskMessages<MSContainerProtocol> {
    static constexpr bool remoteMergesFirst = true;
    static fnd::Ref<fnd::Error> add(MSContainerContentsDelegateProtocol& d, MSContainerProtocol* item) { return d.newContainer(item); }
    static fnd::Ref<fnd::Error> remove(MSContainerContentsDelegateProtocol& d, MSContainerProtocol* item) { return d.deleteContainer(item); }
    static fnd::Ref<fnd::Error> deleted(MSContainerContentsDelegateProtocol& d, MSContainerProtocol* item) { return d.containerHasBeenDeleted(item); }
    static bool localTakesRemote(MSConflictDelegateProtocol& c, MSContainerProtocol* local, MSContainerProtocol* remote)
    {
        return c.handleContainerConflictLocal(local, remote);
    }
};

template<>
struct MSTaskMessages<MSMediaProtocol> {
    static constexpr bool remoteMergesFirst = false;
    static fnd::Ref<fnd::Error> add(MSContainerContentsDelegateProtocol& d, MSMediaProtocol* item) { return d.newMedia(item); }
    static fnd::Ref<fnd::Error> remove(MSContainerContentsDelegateProtocol& d, MSMediaProtocol* item) { return d.deleteMedia(item); }
    static fnd::Ref<fnd::Error> deleted(MSContainerContentsDelegateProtocol& d, MSMediaProtocol* item) { return d.mediaHasBeenDeleted(item); }
    static bool localTakesRemote(MSConflictDelegateProtocol& c, MSMediaProtocol* local, MSMediaProtocol* remote)
    {
        return c.handleMediaConflictLocal(local, remote);
    }
};

/// The items and delegates of one task (all borrowed; any may be null, which
/// skips the messages to it, as a message to nil does).
template<class Item>
struct TaskParts {
    int type;
    MSContainerContentsDelegateProtocol* localDelegate;
    MSContainerContentsDelegateProtocol* remoteDelegate;
    Item* local;
    Item* remote;
};

template<class Item>
void runTask(const TaskParts<Item>& t, int policy, const std::optional<fnd::Date>& since,
    fnd::Ref<fnd::Error>* error, MSSyncManager* manager)
{
    using Messages = MSTaskMessages<Item>;
    fnd::Ref<fnd::Error> own; // this task's slot
    // After each step: goes on when the task's slot is empty, else hands the
    // error on (first error wins) and answers false.
    auto keepGoing = [&]() {
        if (!own)
            return true;
        if (error && !*error)
            *error = own;
        return false;
    };
    auto store = [&](fnd::Ref<fnd::Error> result) {
        own = std::move(result);
        return keepGoing();
    };

    const bool counted = t.type >= kMSSyncTypeAddToLocal && t.type <= kMSSyncTypeMerge;
    MSProgressDelegateProtocol* progress = manager ? manager->progressDelegate() : nullptr;
    if (counted && progress)
        progress->taskBegin();

    switch (t.type) {
    case kMSSyncTypeAddToLocal:
        if (t.localDelegate && !store(Messages::add(*t.localDelegate, t.remote)))
            return;
        break;
    case kMSSyncTypeAddToRemote:
        if (t.remoteDelegate && !store(Messages::add(*t.remoteDelegate, t.local)))
            return;
        break;
    case kMSSyncTypeDeleteLocally: // the remote slot holds the local item
        if (policy != 0 && t.localDelegate && !store(Messages::remove(*t.localDelegate, t.remote)))
            return;
        if (t.remoteDelegate && !store(Messages::deleted(*t.remoteDelegate, t.remote)))
            return;
        break;
    case kMSSyncTypeDeleteRemotely: // the local slot holds the remote item
        if (policy != 1 && t.remoteDelegate && !store(Messages::remove(*t.remoteDelegate, t.local)))
            return;
        if (t.localDelegate && !store(Messages::deleted(*t.localDelegate, t.local)))
            return;
        break;
    case kMSSyncTypeMerge: {
        Item* first = Messages::remoteMergesFirst ? t.remote : t.local;
        Item* second = Messages::remoteMergesFirst ? t.local : t.remote;
        if (first)
            first->merge(second, policy, &own, manager);
        if (!keepGoing())
            return;
        if (second)
            second->merge(first, policy, &own, manager);
        if (!keepGoing())
            return;

        if (t.local && t.remote) {
            const bool remoteChanged = isChangedSince(*t.remote, since);
            const bool localChanged = isChangedSince(*t.local, since);
            MergeDirection direction = chooseMergeDirection(policy, remoteChanged, localChanged,
                t.local->lastModifiedDate(), t.remote->lastModifiedDate());
            if (direction == MergeDirection::AskConflictDelegate) {
                MSConflictDelegateProtocol* conflict = manager ? manager->conflictDelegate() : nullptr;
                direction = conflict && Messages::localTakesRemote(*conflict, t.local, t.remote)
                    ? MergeDirection::LocalFromRemote
                    : MergeDirection::RemoteFromLocal;
            }
            if (direction == MergeDirection::LocalFromRemote)
                t.local->merge(t.remote, &own, manager);
            else if (direction == MergeDirection::RemoteFromLocal)
                t.remote->merge(t.local, &own, manager);
            if (!keepGoing())
                return;
        }
        if (t.local && !store(t.local->mergeComplete()))
            return;
        if (t.remote && !store(t.remote->mergeComplete()))
            return;
        break;
    }
    default: // 0 and 6: nothing of its own
        break;
    }

    if (counted && progress)
        progress->taskEnd();
}

} // namespace ms::detail
