/*
 * Synchronises two stores by planning a tree of tasks and then running it. Each pass compares
 * containers and media level by level, descending only into containers matched on both sides, and
 * hangs the resulting tasks under a root pair. The tree is then walked from the top, each
 * container's own task before those of its children. Added containers are not descended into, so a
 * pass that planned any is followed by another, up to a limit. Both delegates must be set first,
 * and the parked item lists must outlive the task tree.
 */
#include "tandrel/manager/MSSyncManager.hpp"

#include "tandrel/items/MSConstants.hpp"
#include "tandrel/items/detail/MSItemRules.hpp"
#include "tandrel/manager/detail/MSDifference.hpp"
#include "tandrel/pairs/MSContainerSyncPair.hpp"
#include "tandrel/pairs/MSTandrelPair.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <vector>

FND_DEFINE_CLASS(MSSyncManager)

namespace {

fnd::Ref<fnd::Error> msManagerError(int64_t code, const fnd::String& description)
{
    return fnd::Error::create(fnd::String(kMSLocalErrorDomain), code,
        fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(description) } }));
}

// Keeps the first error of a synchronisation: hands it to the caller's slot
// when the scope ends, normally or by an exception.
class MSFirstErrorScope {
public:
    explicit MSFirstErrorScope(fnd::Ref<fnd::Error>* callerSlot) : callerSlot_(callerSlot) { }
    ~MSFirstErrorScope()
    {
        // Written only when there is an error, so after a success the caller's slot keeps what it
        // held before.
        if (slot && callerSlot_)
            *callerSlot_ = slot;
    }
    // A copy would write to the caller's slot a second time when it went out of scope.
    MSFirstErrorScope(const MSFirstErrorScope&) = delete;
    MSFirstErrorScope& operator=(const MSFirstErrorScope&) = delete;
    fnd::Ref<fnd::Error> slot; // the first error of this synchronisation

private:
    fnd::Ref<fnd::Error>* callerSlot_;
};

// The arrays a delegate answered, parked for the pass (they keep the items
// that the tasks point at alive).
fnd::Array* msParkedList(fnd::Ref<fnd::Array> array)
{
    // The plain pointer stays good until the current autorelease pool drains, so a pool opened
    // around the build alone would leave the tasks with dangling items.
    return fnd::autorelease(std::move(array));
}

} // namespace

// The state of one level of the tree build: the two stores, where the tasks
// go, and the uuids of the merged containers on the path from the top.
struct MSSyncManager::Level {
    MSContainerContentsDelegateProtocol* local;
    MSContainerContentsDelegateProtocol* remote;
    int policy;
    // New tasks of this level are added under this pair, which is the root or the task of the
    // merged container above.
    MSSyncPair* parent;
    // May be null. Levels only ever set it to true, so one flag serves the whole tree.
    bool* didAddContainers;
    const std::optional<fnd::Date>& since;
    // One vector shared by all levels: each descent pushes a uuid and pops it on the way back. It
    // belongs to the frame that starts the build, so a Level must not outlive that call.
    std::vector<fnd::String>& path;
};

MSSyncManager& MSSyncManager::sharedSyncManager()
{
    // Made once, thread-safely, and kept for the process.
    static MSSyncManager* shared = new MSSyncManager();
    return *shared;
}

fnd::Ref<MSSyncManager> MSSyncManager::create()
{
    return fnd::Ref<MSSyncManager>::adopt(new MSSyncManager());
}

MSSyncManager::MSSyncManager() = default;
MSSyncManager::~MSSyncManager() = default;

void MSSyncManager::setLocalContainerContentsDelegate(MSContainerContentsDelegateProtocol* d)
{
    if (d == localDelegate_)
        return;
    // Stored before the message goes out, so a delegate that calls back into the manager already
    // finds itself in place. A delegate that is replaced or cleared is not told.
    localDelegate_ = d;
    if (d)
        d->setSyncManager(this);
}

void MSSyncManager::setRemoteContainerContentsDelegate(MSContainerContentsDelegateProtocol* d)
{
    if (d == remoteDelegate_)
        return;
    remoteDelegate_ = d;
    if (d)
        d->setSyncManager(this);
}

fnd::Ref<fnd::Object> MSSyncManager::localContainerForUuid(const fnd::String& uuid) const
{
    // Null means either that no store is set or that the store found nothing; a caller can't tell
    // the two apart.
    return localDelegate_ ? localDelegate_->containerForUuid(uuid) : nullptr;
}

fnd::Ref<fnd::Object> MSSyncManager::localMediaForUuid(const fnd::String& uuid) const
{
    return localDelegate_ ? localDelegate_->mediaForUuid(uuid) : nullptr;
}

fnd::Ref<fnd::Object> MSSyncManager::remoteContainerForUuid(const fnd::String& uuid) const
{
    return remoteDelegate_ ? remoteDelegate_->containerForUuid(uuid) : nullptr;
}

fnd::Ref<fnd::Object> MSSyncManager::remoteMediaForUuid(const fnd::String& uuid) const
{
    return remoteDelegate_ ? remoteDelegate_->mediaForUuid(uuid) : nullptr;
}

void MSSyncManager::synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate,
    fnd::Ref<fnd::Error>* error)
{
    // Without one of the stores, every item of the other would look deleted.
    if (!localDelegate_ || !remoteDelegate_) {
        // Returns before beginSync, so neither store sees a synchronisation that was opened and
        // not run.
        if (error)
            *error = msManagerError(kMSMissingContentsDelegateError,
                fnd::String("Synchronisation needs both a local and a remote contents delegate"));
        return;
    }
    // Local copies make endSync reach the same objects that got beginSync, even if a callback sets
    // another delegate in between.
    MSContainerContentsDelegateProtocol* local = localDelegate_;
    MSContainerContentsDelegateProtocol* remote = remoteDelegate_;
    local->beginSync();
    remote->beginSync();
    _synchronizeWithMergePolicy(policy, lastSyncDate, error);
    local->endSync();
    remote->endSync();
}

void MSSyncManager::_synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate,
    fnd::Ref<fnd::Error>* error)
{
    // Tasks write to this scope's own slot, so an old error still lying in the caller's slot is
    // not mistaken for one from this run.
    MSFirstErrorScope firstError(error);
    // A new container is copied in one pass and its children are compared in the next, once both
    // sides have it. If the store copies containers singly, a local chain A, B, C missing on the
    // remote takes three passes to add and a fourth that finds no container to add.
    for (int pass = 0;; ++pass) {
        bool addedContainers = runOnePass(policy, lastSyncDate, &firstError.slot);
        if (!addedContainers || firstError.slot)
            return;
        // The limit counts repeats, not passes: with a limit of 2, passes 0, 1 and 2 may run, and
        // the error is stored only if pass 2 still added containers. A last pass that adds none
        // has already returned above.
        if (pass >= maximumResyncPasses_) {
            firstError.slot = msManagerError(kMSResyncLimitReachedError,
                fnd::format("Containers were still added after %d re-sync passes", maximumResyncPasses_));
            return;
        }
        fnd::log("****************** Containers Added Re-syncing ******************");
    }
}

// The result tells whether the build planned a container addition, not whether its task then
// succeeded; the caller checks the error slot for that.
bool MSSyncManager::runOnePass(int policy, const std::optional<fnd::Date>& lastSyncDate, fnd::Ref<fnd::Error>* error)
{
    // Declared before the root so that it is destroyed after it: the tasks point at items that
    // only the parked arrays are sure to keep alive.
    fnd::AutoreleasePool pool; // the lists and items of this pass
    auto root = MSContainerSyncPair::pair();
    root->setSyncType(kMSSyncTypeRoot);
    bool addedContainers = false;
    // The whole tree is planned before the first task runs, so no comparison sees a store that
    // this pass has half changed.
    syncContainersForLocalDelegate(localDelegate_, remoteDelegate_, policy, root.get(), &addedContainers, lastSyncDate);
    syncMediaForLocalDelegate(localDelegate_, remoteDelegate_, policy, root.get(), lastSyncDate);
    fnd::log("\n%@", root);
    processContainerSyncPair(root.get(), policy, lastSyncDate, error);
    return addedContainers;
}

bool MSSyncManager::syncContainersForLocalDelegate(MSContainerContentsDelegateProtocol* local,
    MSContainerContentsDelegateProtocol* remote, int policy, MSSyncPair* parent, bool* didAddContainers,
    const std::optional<fnd::Date>& lastSyncDate)
{
    std::vector<fnd::String> path;
    // The top level starts with an empty path; the recursion below passes on this same vector and
    // date by reference.
    Level level { local, remote, policy, parent, didAddContainers, lastSyncDate, path };
    return buildContainerTasks(level);
}

// Compares the two lists in both directions, lets the policy turn deletions into additions, then
// plans deletions, additions and matches in that order. Only matches lead to a further level. The
// result is true whenever the function returns; problems in the items are raised as exceptions.
bool MSSyncManager::buildContainerTasks(Level& level)
{
    using namespace ms::detail;
    fnd::Array* localList = level.local ? msParkedList(level.local->containers()) : nullptr;
    fnd::Array* remoteList = level.remote ? msParkedList(level.remote->containers()) : nullptr;
    auto localItems = collectItems<MSContainerProtocol>(localList);
    auto remoteItems = collectItems<MSContainerProtocol>(remoteList);
    // Each direction judges only its first list: d1 sorts the local items and d2 the remote ones.
    // Indices in d1 therefore count in localItems, those in d2 in remoteItems, and a merge pair in
    // d1 has one of each.
    Difference d1 = differenceOf(localItems, remoteItems, level.since);
    Difference d2 = differenceOf(remoteItems, localItems, level.since);
    // Under policy 1 only d2 changes, so items deleted remotely still go locally; policy 0 is the
    // mirror case, and with other values both deletion lists stand. The moved indices are appended
    // back to front: additions 2 and deletions 1, 4 become additions 2, 4, 1. Clearing the
    // deletions keeps an item from being both restored and deleted.
    if (level.policy == 1) { // what was deleted locally is restored from remote
        d2.additions.insert(d2.additions.end(), d2.deletions.rbegin(), d2.deletions.rend());
        d2.deletions.clear();
    } else if (level.policy == 0) { // what was deleted remotely is restored from local
        d1.additions.insert(d1.additions.end(), d1.deletions.rbegin(), d1.deletions.rend());
        d1.deletions.clear();
    }

    // The task is returned as well as added to the parent, because a matched container needs it as
    // the parent of the level below.
    auto addTask = [&](int type, MSContainerContentsDelegateProtocol* localDelegate,
                       MSContainerContentsDelegateProtocol* remoteDelegate, MSContainerProtocol* localContainer,
                       MSContainerProtocol* remoteContainer) {
        auto task = MSContainerSyncPair::pair();
        task->setSyncType(type);
        task->setLocalContainerContentsDelegate(localDelegate);
        task->setRemoteContainerContentsDelegate(remoteDelegate);
        task->setLocalContainer(localContainer);
        task->setRemoteContainer(remoteContainer);
        level.parent->addSubPair(task);
        return task;
    };
    for (size_t i : d1.deletions)
        addTask(kMSSyncTypeDeleteLocally, level.local, level.remote, nullptr, localItems.items[i]);
    for (size_t i : d2.deletions)
        addTask(kMSSyncTypeDeleteRemotely, level.local, level.remote, remoteItems.items[i], nullptr);
    for (size_t i : d2.additions) {
        // Only the receiving store is set on an addition, so only that store gets the begin and
        // end messages when the task runs.
        addTask(kMSSyncTypeAddToLocal, level.local, nullptr, nullptr, remoteItems.items[i]);
        // Asks for another pass, since the children of this container are not compared in this
        // one.
        if (level.didAddContainers)
            *level.didAddContainers = true;
    }
    for (size_t i : d1.additions) {
        addTask(kMSSyncTypeAddToRemote, nullptr, level.remote, localItems.items[i], nullptr);
        if (level.didAddContainers)
            *level.didAddContainers = true;
    }
    // Matches are taken from d1 alone, so each matched pair gets one task and not one for each
    // direction.
    for (auto [i, j] : d1.merges) {
        MSContainerProtocol* localContainer = localItems.items[i];
        MSContainerProtocol* remoteContainer = remoteItems.items[j];
        // Only the two last-modified dates count here; childModified is not asked. With a last
        // sync on day 10, dates 9 and 12 give a merge, while 9 and 10 give a children-only task,
        // because an equal date is not later. If the local date is already later, the remote item
        // is not asked for its own.
        const bool modified = isModifiedSince(*localContainer, level.since) || isModifiedSince(*remoteContainer, level.since);
        auto task = modified
            ? addTask(kMSSyncTypeMerge, level.local, level.remote, localContainer, remoteContainer)
            : addTask(kMSSyncTypeChildrenOnly, nullptr, nullptr, localContainer, remoteContainer);

        // The merged containers are the stores of the level below. A level is
        // compared only when both sides can answer for it.
        MSContainerContentsDelegateProtocol* localBelow = localContainer->contentsDelegate();
        MSContainerContentsDelegateProtocol* remoteBelow = remoteContainer->contentsDelegate();
        // Comparing against a missing side would make each child of the other look added or
        // deleted. The task planned above stays in the tree without children.
        if (!localBelow || !remoteBelow)
            continue;
        const fnd::String& uuid = localItems.uuids[i];
        // The path holds ancestors only, so the same uuid may turn up in two separate branches.
        // With A and B on the path, meeting A again raises; without this test a loop would run on
        // until the depth limit.
        if (std::find(level.path.begin(), level.path.end(), uuid) != level.path.end())
            fnd::raise(fnd::NSInternalInconsistencyException,
                fnd::format("Container (%@) leads back to one of its ancestors", objectOf(localContainer)));
        // The path length is the number of merged containers above this one. With a limit of 2,
        // containers at path lengths 0 and 1 are entered and one at length 2 raises, but only if
        // both sides can answer for its children.
        if (int(level.path.size()) >= maximumContainerDepth_)
            fnd::raise(fnd::NSInternalInconsistencyException,
                fnd::format("Containers are nested deeper than %d levels", maximumContainerDepth_));
        level.path.push_back(uuid);
        // The container's own task becomes the parent, so everything found below runs after its
        // merge and inside its begin and end messages.
        Level below { localBelow, remoteBelow, level.policy, task.get(), level.didAddContainers, level.since, level.path };
        buildContainerTasks(below);
        syncMediaForLocalDelegate(localBelow, remoteBelow, level.policy, task.get(), level.since);
        // Restores the path for the next sibling. An exception skips this, which does no harm
        // because the vector goes away with the call that started the build.
        level.path.pop_back();
    }
    return true;
}

// Sorts one level of media by the same two-way comparison and policy rules as containers. Media
// have no level below, so there is no recursion, and added media do not ask for another pass.
bool MSSyncManager::syncMediaForLocalDelegate(MSContainerContentsDelegateProtocol* local,
    MSContainerContentsDelegateProtocol* remote, int policy, MSSyncPair* parent,
    const std::optional<fnd::Date>& lastSyncDate)
{
    using namespace ms::detail;
    fnd::Array* localList = local ? msParkedList(local->media()) : nullptr;
    fnd::Array* remoteList = remote ? msParkedList(remote->media()) : nullptr;
    auto localItems = collectItems<MSMediaProtocol>(localList);
    auto remoteItems = collectItems<MSMediaProtocol>(remoteList);
    Difference d1 = differenceOf(localItems, remoteItems, lastSyncDate);
    Difference d2 = differenceOf(remoteItems, localItems, lastSyncDate);
    // As with containers, policy 1 brings back what is missing locally and policy 0 what is
    // missing remotely; the deletions of the other direction stand.
    if (policy == 1) {
        d2.additions.insert(d2.additions.end(), d2.deletions.rbegin(), d2.deletions.rend());
        d2.deletions.clear();
    } else if (policy == 0) {
        d1.additions.insert(d1.additions.end(), d1.deletions.rbegin(), d1.deletions.rend());
        d1.deletions.clear();
    }

    auto addTask = [&](int type, MSContainerContentsDelegateProtocol* localDelegate,
                       MSContainerContentsDelegateProtocol* remoteDelegate, MSMediaProtocol* localMedia,
                       MSMediaProtocol* remoteMedia) {
        auto task = MSTandrelPair::pair();
        task->setSyncType(type);
        task->setLocalContainerContentsDelegate(localDelegate);
        task->setRemoteContainerContentsDelegate(remoteDelegate);
        task->setLocalMedia(localMedia);
        task->setRemoteMedia(remoteMedia);
        parent->addSubPair(task);
    };
    for (size_t i : d1.deletions)
        addTask(kMSSyncTypeDeleteLocally, local, remote, nullptr, localItems.items[i]);
    for (size_t i : d2.deletions)
        addTask(kMSSyncTypeDeleteRemotely, local, remote, remoteItems.items[i], nullptr);
    for (size_t i : d2.additions)
        addTask(kMSSyncTypeAddToLocal, local, nullptr, nullptr, remoteItems.items[i]);
    for (size_t i : d1.additions)
        addTask(kMSSyncTypeAddToRemote, nullptr, remote, localItems.items[i], nullptr);
    // Unlike containers, matched media get a merge task whatever their dates, so any decision to
    // leave a pair alone falls to the pair when it runs.
    for (auto [i, j] : d1.merges)
        addTask(kMSSyncTypeMerge, local, remote, localItems.items[i], remoteItems.items[j]);
    return true;
}

// Compares in one direction and returns the elements of a as additions or deletions, and matches
// as two-element arrays with the element of a first. Unmatched elements of b are not reported;
// swapping the arguments gives those. For a holding X and Y and b holding a copy of Y, the merges
// are one pair of Y and its copy, and X is an addition or a deletion.
fnd::Ref<fnd::Dictionary> MSSyncManager::_determineDifferenceFromArray(const fnd::Array* a, const fnd::Array* b,
    const std::optional<fnd::Date>& lastSyncDate) const
{
    auto additions = fnd::Array::createMutable();
    auto deletions = fnd::Array::createMutable();
    auto merges = fnd::Array::createMutable();
    // A null or empty a skips the comparison, but the dictionary still has its three keys, each
    // with an empty array.
    if (a && !a->isEmpty()) {
        // Items of one kind are compared with the rules of that kind.
        auto fill = [&](auto aItems, auto bItems) {
            ms::detail::Difference d = ms::detail::differenceOf(aItems, bItems, lastSyncDate);
            // The indices are used directly on a and b, so collectItems has to keep the order of
            // the arrays and leave no element out.
            for (size_t i : d.additions)
                additions->addObject(a->objectAtIndex(i));
            for (size_t i : d.deletions)
                deletions->addObject(a->objectAtIndex(i));
            for (auto [i, j] : d.merges)
                merges->addObject(fnd::Value(fnd::Array::create({ a->objectAtIndex(i), b->objectAtIndex(j) })));
        };
        // The first element decides the kind for both arrays, so they must not mix containers and
        // media.
        if (dynamic_cast<MSMediaProtocol*>(a->objectAtIndex(0).objectPointer()))
            fill(ms::detail::collectItems<MSMediaProtocol>(a), ms::detail::collectItems<MSMediaProtocol>(b));
        else
            fill(ms::detail::collectItems<MSContainerProtocol>(a), ms::detail::collectItems<MSContainerProtocol>(b));
    }
    return fnd::Dictionary::create({
        { fnd::Value("MSAdditionsArray"), fnd::Value(additions) },
        { fnd::Value("MSDeletionsArray"), fnd::Value(deletions) },
        { fnd::Value("MSMergesArray"), fnd::Value(merges) },
    });
}

// Brackets a container's own task and its whole subtree with begin and end messages to the stores
// set on the pair. The root and children-only tasks are given no stores by the build, so their
// children run without a bracket of their own.
void MSSyncManager::processContainerSyncPair(MSContainerSyncPair* pair, int policy,
    const std::optional<fnd::Date>& lastSyncDate, fnd::Ref<fnd::Error>* error)
{
    MSContainerContentsDelegateProtocol* local = pair->localContainerContentsDelegate();
    MSContainerContentsDelegateProtocol* remote = pair->remoteContainerContentsDelegate();
    if (local)
        local->beginProcessContainerSync();
    if (remote)
        remote->beginProcessContainerSync();
    // The container is handled before its children, so they work on a parent that is already
    // merged. The error slot is not tested here: the walk goes on after a failure, and the error
    // only prevents a further pass.
    pair->synchronizeWithMergePolicy(policy, lastSyncDate, error, this);
    processSyncPairChildren(pair, policy, lastSyncDate, error);
    if (local)
        local->endProcessContainerSync();
    if (remote)
        remote->endProcessContainerSync();
}

void MSSyncManager::processTandrelPair(MSTandrelPair* pair, int policy, const std::optional<fnd::Date>& lastSyncDate,
    fnd::Ref<fnd::Error>* error)
{
    MSContainerContentsDelegateProtocol* local = pair->localContainerContentsDelegate();
    MSContainerContentsDelegateProtocol* remote = pair->remoteContainerContentsDelegate();
    if (local)
        local->beginProcessTandrel();
    if (remote)
        remote->beginProcessTandrel();
    // Runs between the begin and end messages, which go to the stores present on the pair; an
    // addition has just one.
    pair->synchronizeWithMergePolicy(policy, lastSyncDate, error, this);
    if (local)
        local->endProcessTandrel();
    if (remote)
        remote->endProcessTandrel();
}

void MSSyncManager::processSyncPairChildren(MSSyncPair* pair, int policy, const std::optional<fnd::Date>& lastSyncDate,
    fnd::Ref<fnd::Error>* error)
{
    // Containers lead back into processContainerSyncPair, so this recursion walks the whole tree,
    // as deep as the build allowed. A child of neither class is passed over.
    pair->forEachSubPair([&](MSSyncPair& child) {
        if (auto* media = dynamic_cast<MSTandrelPair*>(&child))
            processTandrelPair(media, policy, lastSyncDate, error);
        else if (auto* container = dynamic_cast<MSContainerSyncPair*>(&child))
            processContainerSyncPair(container, policy, lastSyncDate, error);
    });
}

void MSSyncManager::_removeDeleted(const fnd::Array* a, fnd::Array* b) const
{
    if (!a || a->isEmpty() || !b)
        return;
    auto* first = dynamic_cast<MSItemProtocol*>(a->objectAtIndex(0).objectPointer());
    // An element that is no item becomes null in the cast, and requireUuid then raises instead of
    // comparing it.
    const fnd::String uuid = ms::detail::requireUuid(first);
    // Goes from the back so that a removal shifts only entries already looked at: taking out index
    // 2 of 5 moves the old 3 and 4, both done. Testing before the decrement also keeps the
    // unsigned index from wrapping when b is empty.
    for (size_t i = b->count(); i-- > 0;) {
        auto* item = dynamic_cast<MSItemProtocol*>(b->objectAtIndex(i).objectPointer());
        if (ms::detail::requireUuid(item) == uuid)
            b->removeObjectAtIndex(i);
    }
}
