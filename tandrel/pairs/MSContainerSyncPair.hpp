#pragma once
// MSContainerSyncPair: a container task (add, delete or merge one container
// between the local and the remote store), or the root of the task tree.
// Which fields a type uses:
//   1 remote container, local delegate;   2 local container, remote delegate;
//   3 remote slot holding the local container, both delegates;
//   4 local slot holding the remote container, both delegates;
//   5 both containers and delegates;      6 both containers, no delegates.
// Ownership: the items and delegates are borrowed (the arrays the delegates
// returned keep the items alive for the synchronisation); children are owned.
// Threads: confined to the thread that builds and runs the tree.

#include "tandrel/items/MSProtocols.hpp"
#include "tandrel/pairs/MSSyncPair.hpp"

class MSContainerSyncPair : public MSSyncPair {
    FND_CLASS(MSContainerSyncPair, MSSyncPair)
    /// A new container pair of type 0 with no lists and no references.
    static fnd::Ref<MSContainerSyncPair> pair();

    MSContainerContentsDelegateProtocol* localContainerContentsDelegate() const noexcept { return localDelegate_; }
    MSContainerContentsDelegateProtocol* remoteContainerContentsDelegate() const noexcept { return remoteDelegate_; }
    MSContainerProtocol* localContainer() const noexcept { return localContainer_; }
    MSContainerProtocol* remoteContainer() const noexcept { return remoteContainer_; }
    void setLocalContainerContentsDelegate(MSContainerContentsDelegateProtocol* d) noexcept { localDelegate_ = d; }
    void setRemoteContainerContentsDelegate(MSContainerContentsDelegateProtocol* d) noexcept { remoteDelegate_ = d; }
    void setLocalContainer(MSContainerProtocol* container) noexcept { localContainer_ = container; }
    void setRemoteContainer(MSContainerProtocol* container) noexcept { remoteContainer_ = container; }

    /// The children of one list that are container pairs, in list order (new arrays).
    fnd::Ref<fnd::Array> localContainerDeletePairs() const;
    fnd::Ref<fnd::Array> remoteContainerDeletePairs() const;
    fnd::Ref<fnd::Array> localContainerNewPairs() const;
    fnd::Ref<fnd::Array> remoteContainerNewPairs() const;
    fnd::Ref<fnd::Array> mergeContainerPairs() const;
    /// The children of one list that are media pairs, in list order (new arrays).
    fnd::Ref<fnd::Array> localMediaDeletePairs() const;
    fnd::Ref<fnd::Array> remoteMediaDeletePairs() const;
    fnd::Ref<fnd::Array> localMediaNewPairs() const;
    fnd::Ref<fnd::Array> remoteMediaNewPairs() const;
    fnd::Ref<fnd::Array> mergeMediaPairs() const;

    /// Runs the task by its type (children are run by the manager).
    void synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate,
        fnd::Ref<fnd::Error>* error, MSSyncManager* manager) override;

protected:
    MSContainerSyncPair();
    ~MSContainerSyncPair() override;
    void appendDescription(std::string& out, std::string_view indent) const override;

private:
    MSContainerContentsDelegateProtocol* localDelegate_ = nullptr; // borrowed
    MSContainerContentsDelegateProtocol* remoteDelegate_ = nullptr; // borrowed
    MSContainerProtocol* localContainer_ = nullptr; // borrowed
    MSContainerProtocol* remoteContainer_ = nullptr; // borrowed
};
