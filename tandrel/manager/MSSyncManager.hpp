#pragma once
// MSSyncManager: the entry point of the media sync library. The host sets the
// local and remote contents delegates (and optionally the conflict and
// progress delegates) and calls synchronizeWithMergePolicy(). The manager
// compares both sides level by level by uuid and dates, builds a tree of
// tasks (MSContainerSyncPair, MSTandrelPair), logs it and runs it. A pass that
// added containers is followed by another one, up to maximumResyncPasses().
//
// Merge policies: 0 the local side wins, 1 the remote side wins, 2 the newer
// side wins (the conflict delegate decides when both changed and a date is
// missing).
// Rules that protect data: a nil last sync date is a first synchronisation,
// in which every unmatched item on either side is an addition; an unmatched
// item without a creation date is an addition too, never a deletion on the
// other side. The caller's error slot receives the first error of the
// synchronisation and is never cleared (it keeps what it held when nothing
// failed).
// Broken item contracts (a nil or empty uuid, a matched item without
// lastModifiedDate, an array element that is no item, a container that leads
// back to one of its ancestors, nesting deeper than maximumContainerDepth())
// raise NSInternalInconsistencyException while a pass's tree is built, before
// any of its tasks runs; the synchronisation is then abandoned (no endSync).
//
// Ownership: the delegates are borrowed (never retained) and must outlive
// their setting; the task tree of a pass lives for that pass only.
// Threads: confined: one synchronisation at a time, on the caller's thread;
// sharedSyncManager() is safe from any thread.

#include "tandrel/items/MSProtocols.hpp"

#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

class MSSyncPair;
class MSContainerSyncPair;
class MSTandrelPair;

/// Error codes of the manager's own errors, in kMSLocalErrorDomain.
/// Containers were still being added when the re-sync passes ran out.
inline constexpr int64_t kMSResyncLimitReachedError = 1;
/// A synchronisation was asked for without both contents delegates.
inline constexpr int64_t kMSMissingContentsDelegateError = 2;

class MSSyncManager : public fnd::Object {
    FND_CLASS(MSSyncManager, fnd::Object)
    /// The process-wide manager, made on first use (thread-safe).
    static MSSyncManager& sharedSyncManager();
    /// A new manager with no delegates (tests and hosts may have their own).
    static fnd::Ref<MSSyncManager> create();

    // Delegates (borrowed).
    MSErrorDelegateProtocol* errorDelegate() const noexcept { return errorDelegate_; }
    void setErrorDelegate(MSErrorDelegateProtocol* d) noexcept { errorDelegate_ = d; }
    MSConflictDelegateProtocol* conflictDelegate() const noexcept { return conflictDelegate_; }
    void setConflictDelegate(MSConflictDelegateProtocol* d) noexcept { conflictDelegate_ = d; }
    MSProgressDelegateProtocol* progressDelegate() const noexcept { return progressDelegate_; }
    void setProgressDelegate(MSProgressDelegateProtocol* d) noexcept { progressDelegate_ = d; }
    MSClientDelegateProtocol* clientDelegate() const noexcept { return clientDelegate_; }
    void setClientDelegate(MSClientDelegateProtocol* d) noexcept { clientDelegate_ = d; }
    MSContainerContentsDelegateProtocol* localContainerContentsDelegate() const noexcept { return localDelegate_; }
    MSContainerContentsDelegateProtocol* remoteContainerContentsDelegate() const noexcept { return remoteDelegate_; }
    /// Stores a different delegate and sends it setSyncManager() with this manager.
    void setLocalContainerContentsDelegate(MSContainerContentsDelegateProtocol* d);
    void setRemoteContainerContentsDelegate(MSContainerContentsDelegateProtocol* d);

    // Settings.
    /// Passes allowed after the first one while containers are being added (default 3).
    int maximumResyncPasses() const noexcept { return maximumResyncPasses_; }
    void setMaximumResyncPasses(int passes) noexcept { maximumResyncPasses_ = passes < 0 ? 0 : passes; }
    /// Deepest nesting of merged containers that a pass descends into (default 128).
    int maximumContainerDepth() const noexcept { return maximumContainerDepth_; }
    void setMaximumContainerDepth(int depth) noexcept { maximumContainerDepth_ = depth < 1 ? 1 : depth; }

    // Look-ups, forwarded to the named side's delegate (null when none).
    fnd::Ref<fnd::Object> localContainerForUuid(const fnd::String& uuid) const;
    fnd::Ref<fnd::Object> localMediaForUuid(const fnd::String& uuid) const;
    fnd::Ref<fnd::Object> remoteContainerForUuid(const fnd::String& uuid) const;
    fnd::Ref<fnd::Object> remoteMediaForUuid(const fnd::String& uuid) const;

    /// One synchronisation: beginSync to the local, then the remote delegate;
    /// the passes; endSync to the local, then the remote delegate. `error`
    /// (may be null) receives the first error. Without both contents
    /// delegates nothing is sent and the error is kMSMissingContentsDelegateError.
    void synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate, fnd::Ref<fnd::Error>* error);

    // The steps of a synchronisation, also callable on their own.
    /// The passes: one, then another while containers were added and nothing
    /// failed, at most maximumResyncPasses() more; running out gives
    /// kMSResyncLimitReachedError.
    void _synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate, fnd::Ref<fnd::Error>* error);
    /// Adds the container tasks of one level (and of the levels below merged
    /// containers) to `parent`; sets `*didAddContainers` when a task adds a
    /// container. Answers true.
    bool syncContainersForLocalDelegate(MSContainerContentsDelegateProtocol* local,
        MSContainerContentsDelegateProtocol* remote, int policy, MSSyncPair* parent, bool* didAddContainers,
        const std::optional<fnd::Date>& lastSyncDate);
    /// Adds the media tasks of one level to `parent`. Answers true.
    bool syncMediaForLocalDelegate(MSContainerContentsDelegateProtocol* local,
        MSContainerContentsDelegateProtocol* remote, int policy, MSSyncPair* parent,
        const std::optional<fnd::Date>& lastSyncDate);
    /// The difference of two lists of items: a dictionary with mutable arrays
    /// under "MSAdditionsArray" and "MSDeletionsArray" (items of `a`) and
    /// "MSMergesArray" ([item of a, item of b] arrays), in the order of `a`;
    /// the first item of `b` with a's uuid is its match.
    fnd::Ref<fnd::Dictionary> _determineDifferenceFromArray(const fnd::Array* a, const fnd::Array* b,
        const std::optional<fnd::Date>& lastSyncDate) const;
    /// Runs a container task and its children between its delegates' begin
    /// and end messages.
    void processContainerSyncPair(MSContainerSyncPair* pair, int policy, const std::optional<fnd::Date>& lastSyncDate,
        fnd::Ref<fnd::Error>* error);
    /// Runs a media task between its delegates' begin and end messages.
    void processTandrelPair(MSTandrelPair* pair, int policy, const std::optional<fnd::Date>& lastSyncDate,
        fnd::Ref<fnd::Error>* error);
    /// Runs the children of a task in list order, whatever the error slot holds.
    void processSyncPairChildren(MSSyncPair* pair, int policy, const std::optional<fnd::Date>& lastSyncDate,
        fnd::Ref<fnd::Error>* error);
    /// Removes from `b` (mutable), last to first, every item with the uuid of
    /// the first item of `a`. Unused by the synchronisation.
    void _removeDeleted(const fnd::Array* a, fnd::Array* b) const;

protected:
    MSSyncManager();
    ~MSSyncManager() override;

private:
    struct Level;
    bool buildContainerTasks(Level& level);
    bool runOnePass(int policy, const std::optional<fnd::Date>& lastSyncDate, fnd::Ref<fnd::Error>* error);

    MSErrorDelegateProtocol* errorDelegate_ = nullptr; // borrowed; sent nothing
    MSConflictDelegateProtocol* conflictDelegate_ = nullptr; // borrowed
    MSProgressDelegateProtocol* progressDelegate_ = nullptr; // borrowed
    MSClientDelegateProtocol* clientDelegate_ = nullptr; // borrowed; sent nothing
    MSContainerContentsDelegateProtocol* localDelegate_ = nullptr; // borrowed: the local store
    MSContainerContentsDelegateProtocol* remoteDelegate_ = nullptr; // borrowed: the remote store
    int maximumResyncPasses_ = 3;
    int maximumContainerDepth_ = 128;
};
