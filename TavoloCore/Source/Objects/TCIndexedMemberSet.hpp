#pragma once
// TCIndexedMemberSet: a set of model objects numbered 0 to n - 1, kept by an
// owner (a serializer's plugs, an effect container's slides and texts, a
// playlist's songs), with insertion, removal and moving that renumber the
// members, and a cached sorted array shared by every reader until the next
// change. Changes are announced on the owner: insertion and removal as set
// mutations of the set's key, moving as a change of the order's key (the
// owner declares the order's key as derived from the set's key).
// A member type provides index() and setIndex(uint32_t).
// Ownership: the set holds its members by Ref; the owner is not retained.
// Threads: every read and change takes the set's re-entrant lock, so an
// observer running inside an announcement may read the set on the same
// thread. Insertion and moving announce outside the lock; removal announces
// the start while it holds the lock and the end after it.

#include "TavoloCore/Source/Objects/TCLockRanks.hpp"

#include "fnd/Array.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Set.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

template<class Member>
class TCIndexedMemberSet {
public:
    using Members = std::vector<fnd::Ref<Member>>;
    /// The members sorted by index; one shared, unchangeable array per change.
    using Ordered = std::shared_ptr<const Members>;

    /// `owner` announces the changes under `setKey` and `orderKey`; it must
    /// outlive the set (it is the set's holder).
    TCIndexedMemberSet(fnd::Object& owner, const char* setKey, const char* orderKey)
        : mOwner(owner), mSetKey(setKey), mOrderKey(orderKey)
    {
    }
    TCIndexedMemberSet(const TCIndexedMemberSet&) = delete;
    TCIndexedMemberSet& operator=(const TCIndexedMemberSet&) = delete;

    /// The set's re-entrant lock.
    fnd::RankedLock<std::recursive_mutex>& lock() const noexcept { return mLock; }

    /// Called under the lock whenever the members or their order change.
    void setChangeHook(std::function<void()> hook) { mChangeHook = std::move(hook); }

    /// A copy of the members, in no defined order.
    Members members() const
    {
        std::lock_guard guard(mLock);
        return mMembers;
    }
    size_t count() const
    {
        std::lock_guard guard(mLock);
        return mMembers.size();
    }
    /// The sorted array, built on the first read after a change.
    Ordered ordered() const
    {
        std::lock_guard guard(mLock);
        if (!mCachedOrdered) {
            Members sorted = mMembers;
            std::sort(sorted.begin(), sorted.end(),
                [](const fnd::Ref<Member>& a, const fnd::Ref<Member>& b) { return a->index() < b->index(); });
            mCachedOrdered = std::make_shared<const Members>(std::move(sorted));
        }
        return mCachedOrdered;
    }
    /// The member at `position`, null when the position is not below the count.
    fnd::Ref<Member> memberAtIndex(size_t position) const
    {
        std::lock_guard guard(mLock);
        if (position >= mMembers.size())
            return nullptr;
        if (mCachedOrdered)
            return (*mCachedOrdered)[position];
        for (const auto& member : mMembers)
            if (member->index() == position)
                return member;
        return nullptr;
    }
    /// The members as a set and as a sorted array (for key-value coding).
    fnd::Ref<fnd::Set> membersAsSet() const { return makeSet(members()); }
    fnd::Ref<fnd::Array> orderedAsArray() const
    {
        Ordered sorted = ordered();
        return fnd::Array::create(std::vector<fnd::Value>(sorted->begin(), sorted->end()));
    }

    /// Adds members already built with the indexes position, position + 1, ...
    /// (position at most the count, checked by the caller). An empty list
    /// announces nothing. False when the set was demolished.
    bool insert(const Members& built, size_t position)
    {
        if (built.empty())
            return true;
        fnd::Ref<fnd::Set> added = announcementSet(built);
        mOwner.willChangeValueForKey(mSetKey, fnd::SetMutation::Union, *added);
        bool inserted = false;
        {
            std::lock_guard guard(mLock);
            if (!mDemolished) {
                dropCache();
                for (const auto& member : mMembers)
                    if (member->index() >= position)
                        member->setIndex(static_cast<uint32_t>(member->index() + built.size()));
                mMembers.insert(mMembers.end(), built.begin(), built.end());
                inserted = true;
            }
        }
        mOwner.didChangeValueForKey(mSetKey, fnd::SetMutation::Union, *added);
        return inserted;
    }

    /// Removes the members at `positions`: `detach` runs on each removed
    /// member during the walk, `afterRemoval` on each once it has left the
    /// set (both under the lock). Returns the removed members, not demolished.
    Members remove(const fnd::IndexSet& positions, const std::function<void(Member&)>& detach,
        const std::function<void(Member&)>& afterRemoval = {})
    {
        Members removed;
        fnd::Ref<fnd::Set> announced;
        {
            std::lock_guard guard(mLock);
            Members kept;
            for (const auto& member : mMembers) {
                size_t index = member->index();
                if (positions.containsIndex(index)) {
                    if (detach)
                        detach(*member);
                    removed.push_back(member);
                } else {
                    size_t below = positions.countOfIndexesInRange(fnd::Range { 0, index });
                    if (below)
                        member->setIndex(static_cast<uint32_t>(index - below));
                    kept.push_back(member);
                }
            }
            announced = announcementSet(removed);
            mOwner.willChangeValueForKey(mSetKey, fnd::SetMutation::Minus, *announced);
            dropCache();
            mMembers = std::move(kept);
            if (afterRemoval)
                for (const auto& member : removed)
                    afterRemoval(*member);
        }
        mOwner.didChangeValueForKey(mSetKey, fnd::SetMutation::Minus, *announced);
        return removed;
    }

    /// Whether moving `positions` to `destination` keeps the numbering: every
    /// position names a member and destination + |positions| <= count.
    bool canMove(const fnd::IndexSet& positions, size_t destination) const
    {
        std::lock_guard guard(mLock);
        size_t n = mMembers.size();
        if (!positions.isEmpty() && positions.lastIndex() >= n)
            return false;
        return destination <= n && positions.count() <= n - destination;
    }
    /// Moves the members at `positions` to take the positions destination to
    /// destination + |positions| - 1, in their order; the others keep theirs
    /// around them. False (nothing changed, nothing announced) when canMove fails.
    bool move(const fnd::IndexSet& positions, size_t destination)
    {
        if (!canMove(positions, destination))
            return false;
        mOwner.willChangeValueForKey(mOrderKey);
        {
            std::lock_guard guard(mLock);
            dropCache();
            size_t moving = positions.count();
            for (const auto& member : mMembers) {
                size_t index = member->index();
                size_t below = positions.countOfIndexesInRange(fnd::Range { 0, index });
                size_t moved;
                if (positions.containsIndex(index))
                    moved = destination + below;
                else {
                    size_t lowered = index - below;
                    moved = lowered < destination ? lowered : lowered + moving;
                }
                // Only renumbered members announce their index.
                if (moved != index)
                    member->setIndex(static_cast<uint32_t>(moved));
            }
        }
        mOwner.didChangeValueForKey(mOrderKey);
        return true;
    }

    /// The owner's demolish step: runs `perMember` once on every member under
    /// the lock and empties the set. False when it already ran.
    bool demolish(const std::function<void(Member&)>& perMember)
    {
        std::lock_guard guard(mLock);
        if (mDemolished)
            return false;
        mDemolished = true;
        Members members = std::move(mMembers);
        mMembers.clear();
        mCachedOrdered.reset();
        for (const auto& member : members)
            perMember(*member);
        return true;
    }
    bool isDemolished() const
    {
        std::lock_guard guard(mLock);
        return mDemolished;
    }

private:
    static fnd::Ref<fnd::Set> makeSet(const Members& members)
    {
        return fnd::Set::create(std::vector<fnd::Value>(members.begin(), members.end()));
    }
    // The members of an announcement; an empty set when nothing observes the
    // owner (the announcement then reaches nobody).
    fnd::Ref<fnd::Set> announcementSet(const Members& members) const
    {
        return mOwner.hasObservers() ? makeSet(members) : fnd::Set::create();
    }
    void dropCache()
    {
        mCachedOrdered.reset();
        if (mChangeHook)
            mChangeHook();
    }

    fnd::Object& mOwner;
    const char* mSetKey;
    const char* mOrderKey;
    mutable fnd::RankedLock<std::recursive_mutex> mLock { kTCMemberSetLockRank };
    Members mMembers;
    mutable Ordered mCachedOrdered;
    std::function<void()> mChangeHook;
    bool mDemolished = false;
};
