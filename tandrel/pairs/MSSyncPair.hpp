#pragma once
// MSSyncPair: one task of a synchronisation and the node of the task tree.
// A pair has a type (below) and five lists of child tasks, filed by their
// type: local deletions (3), remote deletions (4), local additions (1), remote
// additions (2) and merges (5 and 6). Children run, and are described, in
// that order of lists and in order of addition within a list.
// MSContainerSyncPair and MSTandrelPair carry the items and delegates of a
// container or media task and run it; MSSyncPair itself runs nothing.
//
// Errors: a task keeps its own error slot and stops at its first error; the
// caller's slot receives that error only when it holds none yet, so the
// first error of a synchronisation is never overwritten or cleared.
// Ownership: a pair owns its child lists (and through them its children).
// Threads: confined to the thread that builds and runs the tree.

#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <string>
#include <string_view>

class MSSyncManager;

/// Task types.
inline constexpr int kMSSyncTypeRoot = 0; ///< the root of the tree
inline constexpr int kMSSyncTypeAddToLocal = 1; ///< add a remote item to the local store
inline constexpr int kMSSyncTypeAddToRemote = 2; ///< add a local item to the remote store
inline constexpr int kMSSyncTypeDeleteLocally = 3; ///< the remote side deleted the item
inline constexpr int kMSSyncTypeDeleteRemotely = 4; ///< the local side deleted the item
inline constexpr int kMSSyncTypeMerge = 5; ///< merge two matched items
inline constexpr int kMSSyncTypeChildrenOnly = 6; ///< matched containers without own change

class MSSyncPair : public fnd::Object {
    FND_CLASS(MSSyncPair, fnd::Object)
    /// A new pair of type 0 with no lists.
    static fnd::Ref<MSSyncPair> pair();

    int type() const noexcept { return type_; }
    void setSyncType(int type) noexcept { type_ = type; }

    /// The child lists; null until the first child of that kind is added.
    const fnd::Ref<fnd::Array>& localDeletePairs() const noexcept { return localDeletePairs_; }
    const fnd::Ref<fnd::Array>& remoteDeletePairs() const noexcept { return remoteDeletePairs_; }
    const fnd::Ref<fnd::Array>& localNewPairs() const noexcept { return localNewPairs_; }
    const fnd::Ref<fnd::Array>& remoteNewPairs() const noexcept { return remoteNewPairs_; }
    const fnd::Ref<fnd::Array>& mergePairs() const noexcept { return mergePairs_; }
    void setLocalDeletePairs(fnd::Ref<fnd::Array> pairs) { localDeletePairs_ = std::move(pairs); }
    void setRemoteDeletePairs(fnd::Ref<fnd::Array> pairs) { remoteDeletePairs_ = std::move(pairs); }
    void setLocalNewPairs(fnd::Ref<fnd::Array> pairs) { localNewPairs_ = std::move(pairs); }
    void setRemoteNewPairs(fnd::Ref<fnd::Array> pairs) { remoteNewPairs_ = std::move(pairs); }
    void setMergePairs(fnd::Ref<fnd::Array> pairs) { mergePairs_ = std::move(pairs); }

    /// Files the pair at the end of the list for its type (made when needed);
    /// a pair of type 0 or of an unknown type, and null, are not added.
    void addSubPair(const fnd::Ref<MSSyncPair>& pair);

    /// 1 for this pair unless its type is 0 or 6, plus the tasks of every child.
    int numberOfTasks() const;

    /// Runs this task (nothing for the base class). `error` (may be null)
    /// receives the task's error when it holds none; `manager` (borrowed, may
    /// be null) supplies the progress and conflict delegates.
    virtual void synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate,
        fnd::Ref<fnd::Error>* error, MSSyncManager* manager);

    /// The log text of the tree below and including this pair.
    fnd::String description() const override;
    fnd::String descriptionWithIndent(const fnd::String& indent) const;
    /// The children's texts at `indent`, lists in run order.
    fnd::String subPairsDescriptionWithIndent(const fnd::String& indent) const;

    /// Calls `fn(child)` for every child pair in run order.
    template<class Fn>
    void forEachSubPair(Fn&& fn) const
    {
        for (const fnd::Ref<fnd::Array>* list : { &localDeletePairs_, &remoteDeletePairs_, &localNewPairs_,
                 &remoteNewPairs_, &mergePairs_ }) {
            if (!*list)
                continue;
            for (const fnd::Value& value : **list)
                if (auto* child = dynamic_cast<MSSyncPair*>(value.objectPointer()))
                    fn(*child);
        }
    }

protected:
    MSSyncPair();
    ~MSSyncPair() override;

    /// Appends this pair's text at `indent` (the body of descriptionWithIndent).
    virtual void appendDescription(std::string& out, std::string_view indent) const;
    /// Appends the children's texts at `indent`.
    void appendSubPairsDescription(std::string& out, std::string_view indent) const;
    /// A new array with the children of `list` (may be null) that are of `cls`.
    static fnd::Ref<fnd::Array> filteredPairs(const fnd::Ref<fnd::Array>& list, const fnd::ClassInfo& cls);

private:
    int type_ = kMSSyncTypeRoot;
    fnd::Ref<fnd::Array> localDeletePairs_; // type 3 children
    fnd::Ref<fnd::Array> remoteDeletePairs_; // type 4 children
    fnd::Ref<fnd::Array> localNewPairs_; // type 1 children
    fnd::Ref<fnd::Array> remoteNewPairs_; // type 2 children
    fnd::Ref<fnd::Array> mergePairs_; // type 5 and 6 children
};
