// The sync manager over in-memory stores: the task tree that each case
// builds (read from the logged tree), the passes, the error slot, and the
// protocol breaks raised before a pass changes anything.

#include "tandrel/items/MSConstants.hpp"
#include "tandrel/items/MSContainer.hpp"
#include "tandrel/items/MSMedia.hpp"
#include "tandrel/manager/MSSyncManager.hpp"
#include "tandrel/tests/MemoryStore.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

using mstest::EventLog;
using mstest::MemContainer;
using mstest::MemMedia;
using mstest::MemStore;

namespace {

using Events = std::vector<std::string>;
// The sync date is the dividing line for the cases below. An item dated 1500 counts as new or
// changed since the last synchronisation, while one dated 500 was already there at that time. The
// cases rely on the order of the three dates, not on their distance.
const fnd::Date kSyncDate(1000);
const fnd::Date kBefore(500);
const fnd::Date kAfter(1500);

// Two stores on a fresh manager, with the logged lines captured.
class SyncManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousSink_ = fnd::setLogSinkForTesting([this](std::string_view line) { lines.emplace_back(line); });
        manager->setLocalContainerContentsDelegate(local.get());
        manager->setRemoteContainerContentsDelegate(remote.get());
        // Setting a delegate logs a setSyncManager event, so the log is emptied here. Without
        // this, the cases that compare the whole event list would find two extra entries at the
        // front.
        log.events.clear();
    }
    void TearDown() override { fnd::setLogSinkForTesting(previousSink_); }

    static fnd::Value item(const fnd::Ref<MemContainer>& c) { return fnd::Value(c); }
    static fnd::Value item(const fnd::Ref<MemMedia>& m) { return fnd::Value(m); }

    // The logged trees, without the leading newline.
    std::vector<std::string> trees() const
    {
        // A pass logs its task tree as one line that starts with a newline, which tells it apart
        // from the other logged lines. The result is in pass order, so index 0 is the tree of the
        // first pass.
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (!line.empty() && line[0] == '\n')
                out.push_back(line.substr(1));
        return out;
    }
    // Counts the passes that follow the first one, by an exact match on the line logged before
    // such a pass. A change to that text in the manager would make this return 0.
    size_t resyncs() const
    {
        return size_t(std::count(lines.begin(), lines.end(),
            "****************** Containers Added Re-syncing ******************\n"));
    }
    bool sawEvent(const std::string& event) const
    {
        return std::find(log.events.begin(), log.events.end(), event) != log.events.end();
    }

    // Declared ahead of the stores because they are given its address. Members are built in this
    // order and destroyed in reverse, so the log outlives both stores.
    EventLog log;
    fnd::Ref<MSSyncManager> manager = MSSyncManager::create();
    fnd::Ref<MemStore> local = MemStore::make(&log, "Local");
    fnd::Ref<MemStore> remote = MemStore::make(&log, "Remote");
    std::vector<std::string> lines;

private:
    fnd::LogSink previousSink_;
};

} // namespace

TEST_F(SyncManagerFixture, BothSidesEmpty)
{
    fnd::Ref<fnd::Error> error;
    manager->synchronizeWithMergePolicy(2, kSyncDate, &error);
    EXPECT_FALSE(error);
    // The fixed frame of a synchronisation: both stores are opened, containers are listed before
    // media, and both are closed, with the local side first at each step. The closing calls come
    // even when there was no work.
    EXPECT_EQ(log.events, (Events { "Local.beginSync", "Remote.beginSync", "Local.containers", "Remote.containers",
                              "Local.media", "Remote.media", "Local.endSync", "Remote.endSync" }));
    // A tree without tasks is the bare ROOT line. The braces appear only once a node has children.
    EXPECT_EQ(lines, (std::vector<std::string> { "\nROOT\n" }));
}

TEST_F(SyncManagerFixture, SettingADelegateTellsItTheManager)
{
    auto other = MemStore::make(&log, "Other");
    // The fixture has already installed a local store, so this is a replacement. The expected log
    // shows that the new store is told and the replaced one hears nothing.
    manager->setLocalContainerContentsDelegate(other.get());
    manager->setLocalContainerContentsDelegate(other.get()); // same: nothing sent
    EXPECT_EQ(log.events, (Events { "Other.setSyncManager" }));
    EXPECT_EQ(other->manager, manager.get());
    EXPECT_EQ(manager->localContainerContentsDelegate(), other.get());
}

TEST_F(SyncManagerFixture, WithoutBothStoresNothingHappens)
{
    manager->setRemoteContainerContentsDelegate(nullptr);
    local->containerList->addObject(item(MemContainer::make(&log, "A", "A", kBefore, kBefore)));
    fnd::Ref<fnd::Error> error;
    // A missing store is reported through the error slot and not by an exception. The check comes
    // before beginSync, so the store that is present sees no call.
    manager->synchronizeWithMergePolicy(2, kSyncDate, &error);
    EXPECT_TRUE(log.events.empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), fnd::String(kMSLocalErrorDomain));
    EXPECT_EQ(error->code(), kMSMissingContentsDelegateError);
}

// A container on one side only: which task the first pass builds, by
// policy and creation date, and whether a second pass follows.
TEST_F(SyncManagerFixture, UnmatchedContainers)
{
    // With the sync date at 1000, an unmatched container created at 500 was known to the last
    // synchronisation, so its absence on the other side can mean a deletion. Policy 0 lets the
    // local side decide, policy 1 the remote side, and policy 2 deletes it on whichever side still
    // has it. A container created at 1500, or one without a creation date, is added instead.
    struct Case {
        const char* label;
        bool onLocal;
        std::optional<fnd::Date> created;
        int policy;
        // In a deletion line the word before the name is the side that no longer has the item, and
        // the delegate is the store that still holds it. A container present only on the local
        // side therefore gives "Deleting remote A from local delegate Local".
        std::string line;
        bool secondPass;
    } cases[] = {
        { "local, new, policy 2", true, kAfter, 2, "Adding local A to remote delegate Remote", true },
        { "local, old, policy 0", true, kBefore, 0, "Adding local A to remote delegate Remote", true },
        { "local, old, policy 1", true, kBefore, 1, "Deleting remote A from local delegate Local", false },
        { "local, old, policy 2", true, kBefore, 2, "Deleting remote A from local delegate Local", false },
        { "local, no creation date", true, std::nullopt, 2, "Adding local A to remote delegate Remote", true },
        { "remote, old, policy 1", false, kBefore, 1, "Adding remote A to local delegate Local", true },
        { "remote, old, policy 0", false, kBefore, 0, "Deleting local A from remote delegate Remote", false },
        { "remote, old, policy 2", false, kBefore, 2, "Deleting local A from remote delegate Remote", false },
        { "remote, new, policy 0", false, kAfter, 0, "Adding remote A to local delegate Local", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        auto a = MemContainer::make(&log, "A", "UA", c.created, c.created);
        (c.onLocal ? local : remote)->containerList->addObject(item(a));
        fnd::Ref<fnd::Error> error;
        manager->synchronizeWithMergePolicy(c.policy, kSyncDate, &error);
        EXPECT_FALSE(error);
        ASSERT_FALSE(trees().empty());
        // Only the first tree is compared, because an added container leads to a second pass that
        // logs a tree of its own. Children are indented by two spaces for each level.
        EXPECT_EQ(trees()[0], "ROOT\n{\n  " + c.line + "\n}\n");
        EXPECT_EQ(resyncs(), c.secondPass ? 1u : 0u);
        // The stores agree in the end.
        EXPECT_EQ(local->containerList->count(), remote->containerList->count());
        TearDown();
        // Fresh, empty stores for the next row. The manager learns of them in the SetUp call at
        // the top of the loop.
        local = MemStore::make(&log, "Local");
        remote = MemStore::make(&log, "Remote");
        // SetUp empties the event log but not the captured lines. Left in place, the tree of this
        // row would still be trees()[0] in the next one, and the resync count would add up across
        // rows.
        lines.clear();
    }
}

TEST_F(SyncManagerFixture, FirstSynchronisationAddsEverythingUnmatched)
{
    local->containerList->addObject(item(MemContainer::make(&log, "A", "UA", kBefore, kBefore)));
    remote->mediaList->addObject(item(MemMedia::make(&log, "m", "UM", kBefore, kBefore, "bytes")));
    // Without a sync date nothing can be recognised as deleted. Both items are dated 500, and with
    // a sync date of 1000 policy 2 would delete them, as the table above shows for containers.
    // Here they are copied across. The null error slot is allowed.
    manager->synchronizeWithMergePolicy(2, std::nullopt, nullptr);
    // Additions to the local store stand before additions to the remote one, although the first is
    // a media item and the second a container.
    EXPECT_EQ(trees()[0], "ROOT\n{\n  Adding remote m to local delegate Local\n  Adding local A to remote delegate Remote\n}\n");
    ASSERT_EQ(local->mediaList->count(), 1u);
    EXPECT_EQ(dynamic_cast<MemMedia*>(local->mediaList->objectAtIndex(0).objectPointer())->s.content, "bytes");
    EXPECT_EQ(remote->containerList->count(), 1u);
}

TEST_F(SyncManagerFixture, MatchedItems)
{
    // Unchanged containers that serve as stores: type 6, children compared.
    auto a = MemContainer::make(&log, "A", "UA", kBefore, kBefore);
    // Items are matched by uuid, not by name. A and B share UA but are labelled differently so
    // that the logged tree shows which side each one comes from.
    auto b = MemContainer::make(&log, "B", "UA", kBefore, kBefore);
    // The pair x and y differs only in its dates that matter here: x was modified at 1500, after
    // the sync date, and y at 500. The local content "new" must therefore replace "old".
    a->mediaList->addObject(item(MemMedia::make(&log, "x", "UX", kBefore, kAfter, "new")));
    b->mediaList->addObject(item(MemMedia::make(&log, "y", "UX", kBefore, kBefore, "old")));
    local->containerList->addObject(item(a));
    remote->containerList->addObject(item(b));
    // Unchanged media: no task.
    local->mediaList->addObject(item(MemMedia::make(&log, "p", "UP", kBefore, kBefore)));
    remote->mediaList->addObject(item(MemMedia::make(&log, "q", "UP", kBefore, kBefore)));
    manager->synchronizeWithMergePolicy(2, kSyncDate, nullptr);
    // The whole list is compared, which also proves that there was a single pass. The container
    // pair needs no merge itself but stays in the tree because a child does, while the unchanged
    // pair p and q leaves no line.
    EXPECT_EQ(trees(), (std::vector<std::string> { "ROOT\n{\n  No merge from A to B\n  {\n    Merging local x with remote y\n  }\n}\n" }));
    EXPECT_EQ(dynamic_cast<MemMedia*>(b->mediaList->objectAtIndex(0).objectPointer())->s.content, "new");

    // A changed container: type 5 with the stores as delegates.
    SetUp();
    // Drops the tree of the first run, so that trees()[0] below belongs to the second.
    lines.clear();
    // Moves the container from unchanged to changed, 500 to 1500 against a sync date of 1000. The
    // media pair is merged again as well, since the sync date is the same and x was modified at
    // 1500.
    a->s.modified = kAfter;
    manager->synchronizeWithMergePolicy(2, kSyncDate, nullptr);
    EXPECT_EQ(trees()[0], "ROOT\n{\n  Merging local A with remote B\n  {\n    Merging local x with remote y\n  }\n}\n");
    EXPECT_TRUE(sawEvent("B.takes(A)"));
}

TEST_F(SyncManagerFixture, DefaultContainersMergeOnlyWhenChildModified)
{
    for (bool childModified : { false, true }) {
        SCOPED_TRACE(childModified);
        SetUp();
        lines.clear();
        auto l = MSContainer::create();
        auto r = MSContainer::create();
        l->setUuid("U");
        r->setUuid("U");
        // The flag is set on the remote container alone, so one flagged side is enough to bring
        // the pair into the tree.
        r->setChildModified(childModified);
        // setArray replaces the container left by the previous round. Adding to the list would
        // leave two containers with the uuid U in the same store.
        local->containerList->setArray(*fnd::Array::create({ fnd::Value(l) }));
        remote->containerList->setArray(*fnd::Array::create({ fnd::Value(r) }));
        manager->synchronizeWithMergePolicy(2, kSyncDate, nullptr);
        // Merged, a default container has no dates, so its task is type 6.
        const std::string expected = childModified
            ? std::string(fnd::format("ROOT\n{\n  No merge from %@ to %@\n}\n", l, r).utf8())
            : "ROOT\n";
        EXPECT_EQ(trees()[0], expected);
    }
}

// Children run in the order local deletions, remote deletions, local
// additions, remote additions, merges; a failing task stops itself only.
TEST_F(SyncManagerFixture, ChildrenOrderAndTheFirstErrorIsKept)
{
    // One media item for each kind of task. U1 and U2 are old and on one side only, so they are
    // deletions; U3 and U4 are dated 1500 and become additions; U5 is on both sides with a local
    // change, so it is a merge. They are added in a different order from the one in which their
    // tasks run.
    local->mediaList->addObject(item(MemMedia::make(&log, "gone-remotely", "U1", kBefore, kBefore)));
    remote->mediaList->addObject(item(MemMedia::make(&log, "gone-locally", "U2", kBefore, kBefore)));
    remote->mediaList->addObject(item(MemMedia::make(&log, "new-remote", "U3", kAfter, kAfter)));
    local->mediaList->addObject(item(MemMedia::make(&log, "new-local", "U4", kAfter, kAfter)));
    local->mediaList->addObject(item(MemMedia::make(&log, "l5", "U5", kBefore, kAfter)));
    remote->mediaList->addObject(item(MemMedia::make(&log, "r5", "U5", kBefore, kBefore)));
    // The first and third tasks are made to fail with different codes, so the code that reaches
    // the caller shows which failure was kept.
    local->levelErrors["deleteMedia"] = mstest::testError(7);
    remote->levelErrors["newMedia"] = mstest::testError(8);
    fnd::Ref<fnd::Error> error;
    manager->synchronizeWithMergePolicy(2, kSyncDate, &error);
    // Deletions and merges bracket their work with begin and end calls on both stores, additions
    // only on the receiving one. The end calls are sent after a failure too. A successful deletion
    // is reported to the other store, as with mediaHasBeenDeleted(gone-locally); the failed
    // deletion of gone-remotely has no such event. In the merge both items are asked before r5,
    // the older one, takes the data of l5.
    Events expected { "Local.beginSync", "Remote.beginSync", "Local.containers", "Remote.containers", "Local.media",
        "Remote.media",
        "Local.beginProcessTandrel", "Remote.beginProcessTandrel", "Local.deleteMedia(gone-remotely)",
        "Local.endProcessTandrel", "Remote.endProcessTandrel",
        "Local.beginProcessTandrel", "Remote.beginProcessTandrel", "Remote.deleteMedia(gone-locally)",
        "Local.mediaHasBeenDeleted(gone-locally)", "Local.endProcessTandrel", "Remote.endProcessTandrel",
        "Local.beginProcessTandrel", "Local.newMedia(new-remote)", "Local.endProcessTandrel",
        "Remote.beginProcessTandrel", "Remote.newMedia(new-local)", "Remote.endProcessTandrel",
        "Local.beginProcessTandrel", "Remote.beginProcessTandrel", "l5.merge(r5,2)", "r5.merge(l5,2)", "r5.takes(l5)",
        "l5.mergeComplete", "r5.mergeComplete", "Local.endProcessTandrel", "Remote.endProcessTandrel",
        "Local.endSync", "Remote.endSync" };
    EXPECT_EQ(log.events, expected);
    ASSERT_TRUE(error);
    // Error 7 comes from the local deletion, which runs first. The later error 8 from newMedia
    // does not overwrite it.
    EXPECT_EQ(error->code(), 7);
}

TEST_F(SyncManagerFixture, NoSecondPassWhileAnErrorIsHeld)
{
    local->containerList->addObject(item(MemContainer::make(&log, "A", "UA", kAfter, kAfter)));
    local->containerList->addObject(item(MemContainer::make(&log, "B", "UB", kAfter, kAfter)));
    remote->levelErrors["newContainer"] = mstest::testError(4);
    fnd::Ref<fnd::Error> error;
    manager->synchronizeWithMergePolicy(2, kSyncDate, &error);
    EXPECT_TRUE(sawEvent("Remote.newContainer(B)")); // the failure of A stops A only
    // Unmatched new containers would normally call for another pass. With an error held the run
    // ends after the first one, so a failing store is not asked again for the same container.
    EXPECT_EQ(resyncs(), 0u);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4);
}

TEST_F(SyncManagerFixture, ProgressCountsTheTasks)
{
    struct Counter final : MSProgressDelegateProtocol {
        int begins = 0, ends = 0;
        void taskBegin() override { ++begins; }
        void taskEnd() override { ++ends; }
    } counter;
    manager->setProgressDelegate(&counter);
    auto a = MemContainer::make(&log, "A", "UA", kBefore, kBefore);
    auto b = MemContainer::make(&log, "B", "UA", kBefore, kBefore);
    // The tree holds three tasks: the container pair A and B, which needs no merge, the merge of x
    // with y, and the addition of z to B. The expected count of 2 matches the two media tasks, so
    // a container that is merely walked through does not count as progress.
    a->mediaList->addObject(item(MemMedia::make(&log, "x", "UX", kBefore, kAfter)));
    a->mediaList->addObject(item(MemMedia::make(&log, "z", "UZ", kAfter, kAfter)));
    b->mediaList->addObject(item(MemMedia::make(&log, "y", "UX", kBefore, kBefore)));
    local->containerList->addObject(item(a));
    remote->containerList->addObject(item(b));
    manager->synchronizeWithMergePolicy(2, kSyncDate, nullptr);
    EXPECT_EQ(counter.begins, 2);
    EXPECT_EQ(counter.ends, 2);
}

// A store that does not keep the uuid of its copies adds the container again
// on every pass: the passes stop at the bound with an error.
TEST_F(SyncManagerFixture, ResyncPassesAreBounded)
{
    struct ForgetfulStore final : mstest::MemLevel, fnd::Object {
        void setSyncManager(MSSyncManager*) override { }
        fnd::Ref<fnd::Error> newContainer(MSContainerProtocol*) override
        {
            ++copies;
            // A null result means success. The manager believes the copy was made, and the next
            // pass finds A unmatched again because this store never lists it.
            return nullptr; // keeps nothing
        }
        int copies = 0;
    } forgetful;
    forgetful.label = "Forgetful";
    forgetful.levelLog = &log;
    manager->setRemoteContainerContentsDelegate(&forgetful);
    local->containerList->addObject(item(MemContainer::make(&log, "A", "UA", kAfter, kAfter)));
    // The bound limits the extra passes, not the total. With 3 there is the first pass and three
    // more, so newContainer is called 4 times. With 0 there is one call and no resync, yet the
    // error is still set, because a further pass was due.
    for (int bound : { 3, 0 }) {
        SCOPED_TRACE(bound);
        forgetful.copies = 0;
        manager->setMaximumResyncPasses(bound);
        lines.clear();
        fnd::Ref<fnd::Error> error;
        manager->synchronizeWithMergePolicy(2, kSyncDate, &error);
        EXPECT_EQ(forgetful.copies, bound + 1);
        EXPECT_EQ(resyncs(), size_t(bound));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), fnd::String(kMSLocalErrorDomain));
        EXPECT_EQ(error->code(), kMSResyncLimitReachedError);
    }
    manager->setRemoteContainerContentsDelegate(nullptr); // the store goes first
}

// Protocol breaks are raised while the tree is built: nothing changes and
// endSync is not sent.
TEST_F(SyncManagerFixture, ProtocolBreaksChangeNothing)
{
    struct Case {
        const char* label;
        // Runs inside the loop, after the media lists have been emptied, so a row starts without
        // the broken item of the row before it.
        std::function<void()> arrange;
        std::string reason;
    } cases[] = {
        { "empty uuid",
            [&] { remote->mediaList->addObject(item(MemMedia::make(&log, "nouuid", "", kAfter, kAfter))); },
            "Object does not implement uuid" },
        { "element that is no item", [&] { remote->mediaList->addObject(fnd::Value("text")); },
            "Object does not implement uuid" },
        { "matched without lastModifiedDate",
            [&] {
                auto m = MemMedia::make(&log, "undated", "UM", kAfter, kAfter);
                // The item has a date of 1500 but no longer answers for it. The date is needed
                // only to compare a matched pair, hence the partner with the same uuid on the
                // remote side.
                m->s.answersModified = false;
                local->mediaList->addObject(item(m));
                remote->mediaList->addObject(item(MemMedia::make(&log, "dated", "UM", kAfter, kAfter)));
            },
            "Object (undated) does not implement lastModifiedDate" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // A is a valid addition waiting in the same run. Containers are listed before media, so
        // its task could already be decided when the bad media item is met. If tasks ran before
        // the tree was complete, A would reach the remote store and the checks below would fail.
        local->containerList->setArray(*fnd::Array::create({ item(MemContainer::make(&log, "A", "UA", kAfter, kAfter)) }));
        local->mediaList->removeAllObjects();
        remote->mediaList->removeAllObjects();
        c.arrange();
        fnd::Ref<fnd::Error> error;
        try {
            manager->synchronizeWithMergePolicy(2, kSyncDate, &error);
            ADD_FAILURE() << "no exception";
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::String(fnd::NSInternalInconsistencyException));
            EXPECT_EQ(e.reason().str(), c.reason);
        }
        EXPECT_FALSE(sawEvent("Remote.newContainer(A)"));
        EXPECT_FALSE(sawEvent("Local.endSync"));
        EXPECT_EQ(remote->containerList->count(), 0u);
        // A protocol break travels as an exception alone, and the caller's error slot stays empty.
        EXPECT_FALSE(error);
    }
}

TEST_F(SyncManagerFixture, CyclesAndDepthAreRefused)
{
    // A container that holds (an item with the uuid of) itself, on both sides.
    auto a = MemContainer::make(&log, "A", "UA", kBefore, kBefore);
    auto b = MemContainer::make(&log, "B", "UA", kBefore, kBefore);
    // A2 is a different object from A but carries the same uuid, and the uuid is what the ancestor
    // check goes by. Its counterpart B2 is needed because the comparison descends into matched
    // pairs; alone, A2 would be an old unmatched container and so a deletion.
    a->containerList->addObject(item(MemContainer::make(&log, "A2", "UA", kBefore, kBefore)));
    b->containerList->addObject(item(MemContainer::make(&log, "B2", "UA", kBefore, kBefore)));
    local->containerList->addObject(item(a));
    remote->containerList->addObject(item(b));
    try {
        manager->synchronizeWithMergePolicy(2, kSyncDate, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::String(fnd::NSInternalInconsistencyException));
        EXPECT_EQ(e.reason(), "Container (A2) leads back to one of its ancestors");
    }

    // Three levels of nesting with a bound of two.
    SetUp();
    auto deepL = MemContainer::make(&log, "D", "UD", kBefore, kBefore);
    auto deepR = MemContainer::make(&log, "D'", "UD", kBefore, kBefore);
    // Replaces A2, and the next line B2, so that the cycle is gone and the depth bound is the only
    // thing left that can raise.
    a->containerList->setArray(*fnd::Array::create({ item(deepL) }));
    b->containerList->setArray(*fnd::Array::create({ item(deepR) }));
    deepL->containerList->addObject(item(MemContainer::make(&log, "E", "UE", kBefore, kBefore)));
    deepR->containerList->addObject(item(MemContainer::make(&log, "E'", "UE", kBefore, kBefore)));
    // The pair A and B is level 1, D is level 2 and E is level 3. A bound of 2 therefore refuses
    // E, and a bound of 3 lets the same tree through, which shows that the bound itself is still
    // allowed.
    manager->setMaximumContainerDepth(2);
    EXPECT_THROW(manager->synchronizeWithMergePolicy(2, kSyncDate, nullptr), fnd::Exception);
    manager->setMaximumContainerDepth(3);
    EXPECT_NO_THROW(manager->synchronizeWithMergePolicy(2, kSyncDate, nullptr));
}

TEST_F(SyncManagerFixture, ADelegateThatThrowsLeavesTheSynchronisation)
{
    struct ThrowingConflict final : MSConflictDelegateProtocol {
        // Required by the protocol but not reached here, since neither store holds a container.
        bool handleContainerConflictLocal(MSContainerProtocol*, MSContainerProtocol*) override { return false; }
        bool handleMediaConflictLocal(MSMediaProtocol*, MSMediaProtocol*) override
        {
            throw std::runtime_error("host failure");
        }
    } conflict;
    manager->setConflictDelegate(&conflict);
    // Both changed, equal dates under an unknown policy: the conflict delegate is asked.
    local->mediaList->addObject(item(MemMedia::make(&log, "l", "U", kBefore, kAfter)));
    remote->mediaList->addObject(item(MemMedia::make(&log, "r", "U", kBefore, kAfter)));
    fnd::Ref<fnd::Error> error;
    // The host's exception comes out with its own type, neither wrapped nor turned into an entry
    // in the error slot. The closing calls are skipped on this way out.
    EXPECT_THROW(manager->synchronizeWithMergePolicy(9, kSyncDate, &error), std::runtime_error);
    EXPECT_FALSE(sawEvent("Local.endSync"));
    // The manager is usable again.
    manager->setConflictDelegate(nullptr);
    log.events.clear();
    // The same call with the same items now runs to its end, so the interrupted run left no state
    // that blocks a new one. With no conflict delegate to ask, the local item wins and r takes l.
    manager->synchronizeWithMergePolicy(9, kSyncDate, &error);
    EXPECT_TRUE(sawEvent("r.takes(l)"));
    EXPECT_TRUE(sawEvent("Remote.endSync"));
}

TEST_F(SyncManagerFixture, Difference)
{
    auto a1 = MemMedia::make(&log, "a1", "U1", kAfter, kAfter); // new
    auto a2 = MemMedia::make(&log, "a2", "U2", kBefore, kBefore); // deleted on b's side
    auto a3 = MemMedia::make(&log, "a3", "U3", kBefore, kAfter); // changed, matched twice in b
    auto a4 = MemMedia::make(&log, "a4", "U4", kBefore, kBefore); // unchanged on both
    auto b3 = MemMedia::make(&log, "b3", "U3", kBefore, kBefore);
    auto b3bis = MemMedia::make(&log, "b3bis", "U3", kBefore, kBefore);
    auto b4 = MemMedia::make(&log, "b4", "U4", kBefore, kBefore);
    auto a = fnd::Array::create({ item(a1), item(a2), item(a3), item(a4) });
    // The order differs from that of the first list, so matching cannot depend on position. b3
    // stands before b3bis, which decides the pair expected below.
    auto b = fnd::Array::create({ item(b4), item(b3), item(b3bis) });
    // The result is seen from the first list. a1 has no match and is dated 1500, so it is an
    // addition; a2 has no match and is dated 500, so it is a deletion; a3 is paired for a merge;
    // a4 is unchanged on both sides and appears in none of the arrays.
    auto d = manager->_determineDifferenceFromArray(a.get(), b.get(), kSyncDate);
    EXPECT_EQ(d->objectForKey("MSAdditionsArray").asArray()->values(), (std::vector<fnd::Value> { item(a1) }));
    EXPECT_EQ(d->objectForKey("MSDeletionsArray").asArray()->values(), (std::vector<fnd::Value> { item(a2) }));
    auto merges = d->objectForKey("MSMergesArray").asArray();
    ASSERT_EQ(merges->count(), 1u);
    // A merge entry is itself an array, with the item of the first list ahead of its match. The
    // duplicate b3bis gets no entry of its own.
    EXPECT_EQ(merges->objectAtIndex(0).asArray()->values(), (std::vector<fnd::Value> { item(a3), item(b3) }));
    // An empty first list gives empty arrays.
    auto empty = manager->_determineDifferenceFromArray(fnd::Array::create().get(), b.get(), kSyncDate);
    EXPECT_EQ(empty->objectForKey("MSMergesArray").asArray()->count(), 0u);

    auto list = fnd::Array::createMutable({ item(b3), item(b4), item(b3bis) });
    // Entries are removed by uuid, in place, which is why the list is a mutable one. The deleted
    // item is a3, and both b3 and b3bis go because they share U3; b4 remains.
    manager->_removeDeleted(fnd::Array::create({ item(a3) }).get(), list.get());
    EXPECT_EQ(list->values(), (std::vector<fnd::Value> { item(b4) }));
}

TEST_F(SyncManagerFixture, LookupsGoToTheNamedSide)
{
    // Overrides the media lookup alone, so a container lookup for the same uuid falls back to the
    // inherited answer, which finds nothing.
    struct FindingStore final : mstest::MemLevel, fnd::Object {
        void setSyncManager(MSSyncManager*) override { }
        fnd::Ref<fnd::Object> mediaForUuid(const fnd::String& uuid) override
        {
            return uuid == "U" ? fnd::Ref<fnd::Object>(found) : nullptr;
        }
        fnd::Ref<fnd::Object> found = fnd::Ref<fnd::Object>(MSMedia::create());
    } finding;
    finding.levelLog = &log;
    manager->setRemoteContainerContentsDelegate(&finding);
    EXPECT_EQ(manager->remoteMediaForUuid("U"), finding.found);
    EXPECT_FALSE(manager->remoteMediaForUuid("V"));
    // The uuid exists on the remote side only. An answer here would mean that the local lookup had
    // been sent to the wrong store.
    EXPECT_FALSE(manager->localMediaForUuid("U"));
    EXPECT_FALSE(manager->remoteContainerForUuid("U"));
    // The store is a local variable and is destroyed before the manager in the fixture, so it is
    // detached first.
    manager->setRemoteContainerContentsDelegate(nullptr);
}

TEST(MSSyncManager, SharedManagerIsMadeOnce)
{
    MSSyncManager* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes to its own slot, so the array needs no lock. The joins must come before
    // the comparison, as they make the writes visible to this thread.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &MSSyncManager::sharedSyncManager(); });
    for (auto& t : threads)
        t.join();
    for (MSSyncManager* m : seen)
        EXPECT_EQ(m, &MSSyncManager::sharedSyncManager());
    // Three extra passes is the default. The bounds set in the resync case belong to a separate
    // manager from create() and do not show up here.
    EXPECT_EQ(MSSyncManager::sharedSyncManager().maximumResyncPasses(), 3);
}
