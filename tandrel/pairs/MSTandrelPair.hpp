#pragma once
// MSTandrelPair: a media task (add, delete or merge one media item between
// the local and the remote store). Types and fields as for container pairs:
//   1 remote media, local delegate;   2 local media, remote delegate;
//   3 remote slot holding the local media, both delegates;
//   4 local slot holding the remote media, both delegates;
//   5 both media and delegates.
// Ownership: the items and delegates are borrowed; children are owned.
// Threads: confined to the thread that builds and runs the tree.

#include "tandrel/items/MSProtocols.hpp"
#include "tandrel/pairs/MSSyncPair.hpp"

class MSTandrelPair : public MSSyncPair {
    FND_CLASS(MSTandrelPair, MSSyncPair)
    /// A new media pair of type 0 with no lists and no references.
    static fnd::Ref<MSTandrelPair> pair();

    MSContainerContentsDelegateProtocol* localContainerContentsDelegate() const noexcept { return localDelegate_; }
    MSContainerContentsDelegateProtocol* remoteContainerContentsDelegate() const noexcept { return remoteDelegate_; }
    MSMediaProtocol* localMedia() const noexcept { return localMedia_; }
    MSMediaProtocol* remoteMedia() const noexcept { return remoteMedia_; }
    void setLocalContainerContentsDelegate(MSContainerContentsDelegateProtocol* d) noexcept { localDelegate_ = d; }
    void setRemoteContainerContentsDelegate(MSContainerContentsDelegateProtocol* d) noexcept { remoteDelegate_ = d; }
    void setLocalMedia(MSMediaProtocol* media) noexcept { localMedia_ = media; }
    void setRemoteMedia(MSMediaProtocol* media) noexcept { remoteMedia_ = media; }

    /// The children of one list that are media pairs, in list order (new arrays).
    fnd::Ref<fnd::Array> localMediaDeletePairs() const;
    fnd::Ref<fnd::Array> remoteMediaDeletePairs() const;
    fnd::Ref<fnd::Array> localMediaNewPairs() const;
    fnd::Ref<fnd::Array> remoteMediaNewPairs() const;
    fnd::Ref<fnd::Array> mergeMediaPairs() const;

    /// Runs the task by its type.
    void synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate,
        fnd::Ref<fnd::Error>* error, MSSyncManager* manager) override;

protected:
    MSTandrelPair();
    ~MSTandrelPair() override;
    void appendDescription(std::string& out, std::string_view indent) const override;

private:
    MSContainerContentsDelegateProtocol* localDelegate_ = nullptr; // borrowed
    MSContainerContentsDelegateProtocol* remoteDelegate_ = nullptr; // borrowed
    MSMediaProtocol* localMedia_ = nullptr; // borrowed
    MSMediaProtocol* remoteMedia_ = nullptr; // borrowed
};
