// TCAnimationPathSupport: one path per key on plugs, slides and filters.

#include "TavoloCore/Source/Animation/TCAnimationPathSupport.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"

#include "fnd/Set.hpp"

#include <algorithm>

namespace {

// Keeps the animation paths of one owner and turns changes in them into changes of the owner's
// "animationPaths". A path that comes in is linked to the owner through mLink and, when the owner
// has an objectID, observed for "keyframes"; handleAnimationPathNotice turns such a notice into an
// announcement on the owner. Creating and removing by key announce the exact member added or
// taken, while reading imprints and copying to a snapshot go through addPaths, which announces
// nothing. mAnimationPathsLock guards the list and the demolished flag.
constexpr const char* kPathSupportSetKey = "animationPaths";
constexpr const char* kPathSupportObservedKey = "keyframes";

fnd::Ref<fnd::Set> pathSupportSet(const fnd::Object& owner, const TCAnimationPathSupport::Paths& paths)
{
    if (!owner.hasObservers())
        return fnd::Set::create();
    return fnd::Set::create(std::vector<fnd::Value>(paths.begin(), paths.end()));
}

} // namespace

// The link function is called with the owner when a path comes in and with null when it is
// removed.
TCAnimationPathSupport::TCAnimationPathSupport(TCObject& owner, OwnerLink link)
    : mOwner(owner), mLink(link)
{
}

TCAnimationPathSupport::~TCAnimationPathSupport() = default;

TCAnimationPathSupport::Paths TCAnimationPathSupport::animationPaths() const
{
    std::lock_guard guard(mAnimationPathsLock);
    return mAnimationPaths;
}

size_t TCAnimationPathSupport::countOfAnimationPaths() const
{
    std::lock_guard guard(mAnimationPathsLock);
    return mAnimationPaths.size();
}

fnd::Ref<TCAnimationPath> TCAnimationPathSupport::animationPathForKey(const fnd::String& key, bool createIfNeeded)
{
    fnd::Ref<fnd::Set> added;
    fnd::Ref<TCAnimationPath> path;
    {
        // Held from the search to the insertion, so two callers asking for the same new key cannot
        // both create a path.
        std::lock_guard guard(mAnimationPathsLock);
        for (const auto& candidate : mAnimationPaths) {
            std::optional<fnd::String> candidateKey = candidate->key();
            // A path without a key matches no request, not even one for an empty string.
            if (candidateKey && *candidateKey == key)
                return candidate;
        }
        // After demolishAnimationPaths the list stays closed to new keys, so callers must expect
        // null even when they ask for creation.
        if (!createIfNeeded || mDemolished)
            return nullptr;
        path = tcMakeFromScratch<TCAnimationPath>(mOwner.montage());
        // Set before the owner observes the path and before it joins the list, so no search can
        // meet it without its key.
        path->setKey(key);
        added = pathSupportSet(mOwner, { path });
        mOwner.willChangeValueForKey(kPathSupportSetKey, fnd::SetMutation::Union, *added);
        mAnimationPaths.push_back(path);
        mLink(*path, &mOwner);
        if (mOwner.objectID()) // snapshots observe nothing
            path->addObserver(mOwner, kPathSupportObservedKey, fnd::ObservingOptions::None);
    }
    mOwner.didChangeValueForKey(kPathSupportSetKey, fnd::SetMutation::Union, *added);
    return path;
}

void TCAnimationPathSupport::removeAnimationPathForKey(const fnd::String& key)
{
    fnd::Ref<fnd::Set> removed;
    fnd::Ref<TCAnimationPath> path; // released after the announcement
    {
        std::lock_guard guard(mAnimationPathsLock);
        auto found = std::find_if(mAnimationPaths.begin(), mAnimationPaths.end(), [&](const fnd::Ref<TCAnimationPath>& candidate) {
            std::optional<fnd::String> candidateKey = candidate->key();
            return candidateKey && *candidateKey == key;
        });
        if (found == mAnimationPaths.end())
            return;
        // Taken before the erase, which destroys the list's own reference.
        path = *found;
        // The same objectID test as on insertion, so an observer is removed only where one was
        // added.
        if (mOwner.objectID())
            path->removeObserver(mOwner, kPathSupportObservedKey);
        removed = pathSupportSet(mOwner, { path });
        mOwner.willChangeValueForKey(kPathSupportSetKey, fnd::SetMutation::Minus, *removed);
        mAnimationPaths.erase(found);
        mLink(*path, nullptr);
    }
    mOwner.didChangeValueForKey(kPathSupportSetKey, fnd::SetMutation::Minus, *removed);
}

void TCAnimationPathSupport::removeAllAnimationPaths()
{
    fnd::Ref<fnd::Set> removed;
    Paths paths; // released after the announcement
    {
        std::lock_guard guard(mAnimationPathsLock);
        // An empty list announces nothing, unlike removeAllKeyframes of a path.
        if (mAnimationPaths.empty())
            return;
        // Built before the move below empties the list.
        removed = pathSupportSet(mOwner, mAnimationPaths);
        mOwner.willChangeValueForKey(kPathSupportSetKey, fnd::SetMutation::Minus, *removed);
        paths = std::move(mAnimationPaths);
        mAnimationPaths.clear();
        for (const auto& path : paths) {
            if (mOwner.objectID())
                path->removeObserver(mOwner, kPathSupportObservedKey);
            mLink(*path, nullptr);
        }
    }
    mOwner.didChangeValueForKey(kPathSupportSetKey, fnd::SetMutation::Minus, *removed);
}

void TCAnimationPathSupport::demolishAnimationPaths()
{
    std::lock_guard guard(mAnimationPathsLock);
    if (mDemolished)
        return;
    mDemolished = true;
    Paths paths = std::move(mAnimationPaths);
    mAnimationPaths.clear();
    for (const auto& path : paths) {
        // Observation ends before the path is demolished, so nothing its teardown announces
        // reaches the owner.
        if (mOwner.objectID())
            path->removeObserver(mOwner, kPathSupportObservedKey);
        path->demolish();
    }
}

fnd::Ref<fnd::Array> TCAnimationPathSupport::imprintsForAnimationPaths() const
{
    // Works on a copy of the list, so the lock is not held while the paths write their imprints.
    return tc::detail::imprintsOf(animationPaths());
}

// Appends to whatever the list already holds and does not compare keys; on a duplicate,
// animationPathForKey answers the first.
void TCAnimationPathSupport::addPaths(const Paths& paths, bool observe)
{
    std::lock_guard guard(mAnimationPathsLock);
    for (const auto& path : paths) {
        mLink(*path, &mOwner);
        if (observe)
            path->addObserver(mOwner, kPathSupportObservedKey, fnd::ObservingOptions::None);
        mAnimationPaths.push_back(path);
    }
}

void TCAnimationPathSupport::initAnimationPathsWithImprints(const fnd::Array& imprints)
{
    Paths read;
    // An entry that yields no path is skipped and the rest are still read.
    for (size_t i = 0; i < imprints.count(); ++i)
        if (auto path = tc::detail::readChildImprint<TCAnimationPath>(imprints.objectAtIndex(i), mOwner.montage(),
                mOwner.className(), kPathSupportSetKey))
            read.push_back(std::move(path));
    addPaths(read, mOwner.objectID().has_value());
}

void TCAnimationPathSupport::copyAnimationPathsToSnapshot(TCAnimationPathSupport& target) const
{
    Paths copies;
    for (const auto& path : animationPaths()) {
        // Copying through the imprint gives the snapshot its own path and keyframe objects, so
        // later edits of the originals do not show in it.
        fnd::Ref<fnd::Dictionary> imprint = path->imprint();
        // A null result or an object of another class is left out of the copy.
        if (auto copy = fnd::dynamicRefCast<TCAnimationPath>(TCObject::objectWithImprint(imprint.get(), mOwner.montage())))
            copies.push_back(std::move(copy));
    }
    target.addPaths(copies, false);
}

bool TCAnimationPathSupport::handleAnimationPathNotice(std::string_view keyPath, fnd::Object& object)
{
    // False tells the caller that the notice is not about a path's keyframes and is still
    // unhandled.
    if (keyPath != kPathSupportObservedKey || !dynamic_cast<TCAnimationPath*>(&object))
        return false;
    // The keyframe change has already happened and the set has the same members, so both halves
    // are sent back to back without a change set, just to make observers read again.
    mOwner.willChangeValueForKey(kPathSupportSetKey);
    mOwner.didChangeValueForKey(kPathSupportSetKey);
    return true;
}
