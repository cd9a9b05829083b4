// Sync pairs: filing and counting of child tasks, the log text, and the
// state machine of each task type under the merge policies.

#include "tandrel/manager/MSSyncManager.hpp"
#include "tandrel/pairs/MSContainerSyncPair.hpp"
#include "tandrel/pairs/MSTandrelPair.hpp"
#include "tandrel/tests/MemoryStore.hpp"

#include <gtest/gtest.h>

using mstest::EventLog;
using mstest::MemContainer;
using mstest::MemMedia;
using mstest::MemStore;

namespace {

// Writes into the log that the stores use, so the position of taskBegin and taskEnd among the
// store messages can be checked.
class RecordingProgress final : public MSProgressDelegateProtocol {
public:
    explicit RecordingProgress(EventLog& log) : log_(log) { }
    void taskBegin() override { log_.add("taskBegin"); }
    void taskEnd() override { log_.add("taskEnd"); }

private:
    EventLog& log_;
};

// Gives a fixed answer to every conflict. In the merge table below, true lets the local item take
// the remote state and false the reverse.
class RecordingConflict final : public MSConflictDelegateProtocol {
public:
    explicit RecordingConflict(EventLog& log, bool answer) : log_(log), answer_(answer) { }
    bool handleContainerConflictLocal(MSContainerProtocol*, MSContainerProtocol*) override
    {
        // The items are left out of the text, so the log shows that the delegate was asked and for
        // which kind, not about which pair.
        log_.add("conflict(container)");
        return answer_;
    }
    bool handleMediaConflictLocal(MSMediaProtocol*, MSMediaProtocol*) override
    {
        log_.add("conflict(media)");
        return answer_;
    }

private:
    EventLog& log_;
    bool answer_;
};

// Builds one task by hand, without a manager's comparison of stores. The types, as the log text
// shows them: 1 adds the remote item to the local store, 2 the local item to the remote store, 3
// deletes from the local store, 4 from the remote store, 5 merges, and 6 is a matched pair with no
// merge of its own. Fields that a type does not use may be null.
fnd::Ref<MSContainerSyncPair> containerTask(int type, MSContainerContentsDelegateProtocol* ld,
    MSContainerContentsDelegateProtocol* rd, MSContainerProtocol* l, MSContainerProtocol* r)
{
    auto p = MSContainerSyncPair::pair();
    p->setSyncType(type);
    p->setLocalContainerContentsDelegate(ld);
    p->setRemoteContainerContentsDelegate(rd);
    p->setLocalContainer(l);
    p->setRemoteContainer(r);
    return p;
}

// The same for media, with the items in the media fields. The type numbers mean the same.
fnd::Ref<MSTandrelPair> mediaTask(int type, MSContainerContentsDelegateProtocol* ld,
    MSContainerContentsDelegateProtocol* rd, MSMediaProtocol* l, MSMediaProtocol* r)
{
    auto p = MSTandrelPair::pair();
    p->setSyncType(type);
    p->setLocalContainerContentsDelegate(ld);
    p->setRemoteContainerContentsDelegate(rd);
    p->setLocalMedia(l);
    p->setRemoteMedia(r);
    return p;
}

using Events = std::vector<std::string>;

// Last sync date for the tasks below. Dates such as 1 or 2 lie before it and count as unchanged,
// while k10 and k11 lie after it and count as changed.
const fnd::Date kSync(1000);
// Ten hours in seconds: 10 * 3600 = 36000. The next constant is one hour later, so k11 is the
// newer edit wherever the two meet.
const fnd::Date k10(36000); // "10:00"
const fnd::Date k11(39600); // "11:00"

} // namespace

TEST(MSSyncPair, FilesChildrenByTypeAndCountsTasks)
{
    auto root = MSContainerSyncPair::pair();
    // A new pair has type 0, the root. Its child lists are null until a child is filed, so callers
    // must check before reading them.
    EXPECT_EQ(root->type(), 0);
    EXPECT_FALSE(root->localNewPairs());
    EXPECT_FALSE(root->mergePairs());
    // The types come in mixed order to show that a child is filed by its type and not by its turn.
    for (int type : { 3, 4, 1, 2, 5, 6, 0, 7 }) {
        auto child = MSTandrelPair::pair();
        child->setSyncType(type);
        root->addSubPair(child);
    }
    EXPECT_EQ(root->localDeletePairs()->count(), 1u);
    EXPECT_EQ(root->remoteDeletePairs()->count(), 1u);
    EXPECT_EQ(root->localNewPairs()->count(), 1u);
    EXPECT_EQ(root->remoteNewPairs()->count(), 1u);
    EXPECT_EQ(root->mergePairs()->count(), 2u); // types 0 and 7 are not added
    // Types 1 to 5 count one each. Type 6 sits in the merge list as well but stands for no work of
    // its own.
    EXPECT_EQ(root->numberOfTasks(), 5); // the type 6 child counts nothing
    // Both merge children, types 5 and 6, are media pairs, so the container view of the same list
    // is empty.
    EXPECT_EQ(root->mergeMediaPairs()->count(), 2u);
    EXPECT_EQ(root->mergeContainerPairs()->count(), 0u);

    // A root holding one type 6 container with two type 5 media children.
    auto tree = MSContainerSyncPair::pair();
    auto six = MSContainerSyncPair::pair();
    six->setSyncType(6);
    for (int i = 0; i < 2; ++i) {
        auto m = MSTandrelPair::pair();
        m->setSyncType(5);
        six->addSubPair(m);
    }
    tree->addSubPair(six);
    // The type 6 container adds 0 for itself, and its two media children add 1 each. The count
    // thus goes down the tree through pairs that do nothing themselves.
    EXPECT_EQ(tree->numberOfTasks(), 2);

    // A list set from outside, even an immutable one, still takes new children.
    auto pair = MSSyncPair::pair();
    pair->setMergePairs(fnd::Array::create({ fnd::Value(six) }));
    // The same pair is added a second time and counted twice, so filing does not look for
    // duplicates.
    pair->addSubPair(six);
    EXPECT_EQ(pair->mergePairs()->count(), 2u);
}

TEST(MSSyncPair, LogText)
{
    EventLog log;
    auto local = MemStore::make(&log, "Local");
    auto album = MemContainer::make(&log, "Album", "A");
    auto root = MSContainerSyncPair::pair();
    // Without children there are no braces, just the one line.
    EXPECT_EQ(root->description(), "ROOT\n");
    // Type 1 names only the remote item and the local delegate, so the other two fields can stay
    // null.
    root->addSubPair(containerTask(1, local.get(), nullptr, nullptr, album.get()));
    EXPECT_EQ(root->description(), "ROOT\n{\n  Adding remote Album to local delegate Local\n}\n");
    EXPECT_EQ(MSSyncPair::pair()->description(), "ROOT\n");

    // Every line, nested: container children in braces, media children without.
    auto remote = MemStore::make(&log, "Remote");
    auto copy = MemContainer::make(&log, "Album'", "A");
    auto photo = MemMedia::make(&log, "Photo", "P");
    auto photo2 = MemMedia::make(&log, "Photo'", "P");
    auto tree = MSContainerSyncPair::pair();
    // Type 6 prints the two items and no delegate, so null delegates do for it.
    auto six = containerTask(6, nullptr, nullptr, album.get(), copy.get());
    // For a local deletion the item is read from the remote field, which is why the text says
    // "remote Photo". The type 4 line below mirrors this with the local field.
    six->addSubPair(mediaTask(3, local.get(), remote.get(), nullptr, photo.get()));
    six->addSubPair(mediaTask(4, local.get(), remote.get(), photo2.get(), nullptr));
    six->addSubPair(mediaTask(2, nullptr, remote.get(), photo.get(), nullptr));
    auto five = mediaTask(5, local.get(), remote.get(), photo.get(), photo2.get());
    auto grandchild = mediaTask(1, local.get(), nullptr, nullptr, photo2.get());
    // A media pair can have children too. Their lines are indented two further than the parent's,
    // here six spaces against four, and get no braces.
    five->addSubPair(grandchild);
    six->addSubPair(five);
    tree->addSubPair(six);
    tree->addSubPair(containerTask(5, local.get(), remote.get(), album.get(), copy.get()));
    EXPECT_EQ(tree->description(),
        "ROOT\n"
        "{\n"
        "  No merge from Album to Album'\n"
        "  {\n"
        "    Deleting remote Photo from local delegate Local\n"
        "    Deleting local Photo' from remote delegate Remote\n"
        "    Adding local Photo to remote delegate Remote\n"
        "    Merging local Photo with remote Photo'\n"
        "      Adding remote Photo' to local delegate Local\n"
        "  }\n"
        "  Merging local Album with remote Album'\n"
        "}\n");
    // With an empty indent the first child starts in column 0, and the braces are not part of this
    // text. "Deleting " is exactly nine characters long.
    EXPECT_EQ(six->subPairsDescriptionWithIndent("").str().substr(0, 9), "Deleting ");
}

// Types 1 to 4 under the policies: which messages go to which store.
TEST(MSContainerSyncPair, AddAndDeleteTasks)
{
    // The expected list is the whole log, so an extra message fails too. Policy 0 spares the local
    // store in a type 3 task, and policy 1 the remote store in a type 4 task; the delete message
    // is dropped, but the other side is still told. Types 6 and 0 do not even report taskBegin.
    struct Case {
        const char* label;
        int type;
        int policy;
        Events expected;
    } cases[] = {
        { "type 1", 1, 2, { "taskBegin", "L.newContainer(r)", "taskEnd" } },
        { "type 2", 2, 2, { "taskBegin", "R.newContainer(l)", "taskEnd" } },
        { "type 3", 3, 2, { "taskBegin", "L.deleteContainer(r)", "R.containerHasBeenDeleted(r)", "taskEnd" } },
        { "type 3, policy 0", 3, 0, { "taskBegin", "R.containerHasBeenDeleted(r)", "taskEnd" } },
        { "type 4", 4, 0, { "taskBegin", "R.deleteContainer(l)", "L.containerHasBeenDeleted(l)", "taskEnd" } },
        { "type 4, policy 1", 4, 1, { "taskBegin", "L.containerHasBeenDeleted(l)", "taskEnd" } },
        { "type 6", 6, 2, {} },
        { "type 0", 0, 2, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EventLog log;
        auto manager = MSSyncManager::create();
        RecordingProgress progress(log);
        manager->setProgressDelegate(&progress);
        auto local = MemStore::make(&log, "L");
        auto remote = MemStore::make(&log, "R");
        auto l = MemContainer::make(&log, "l", "U");
        auto r = MemContainer::make(&log, "r", "U");
        // The slot of type 3 holds the local item in the remote field, and the reverse for type 4.
        auto task = containerTask(c.type, local.get(), remote.get(), c.type == 3 ? nullptr : l.get(),
            c.type == 4 ? nullptr : r.get());
        fnd::Ref<fnd::Error> error;
        task->synchronizeWithMergePolicy(c.policy, kSync, &error, manager.get());
        EXPECT_EQ(log.events, c.expected);
        // No error was planned, so a task that worked, or one that had nothing to do, must leave
        // the caller's slot empty.
        EXPECT_FALSE(error);
    }
}

TEST(MSTandrelPair, AddAndDeleteTasks)
{
    EventLog log;
    auto local = MemStore::make(&log, "L");
    auto remote = MemStore::make(&log, "R");
    auto l = MemMedia::make(&log, "l", "U");
    auto r = MemMedia::make(&log, "r", "U");
    // Both the error slot and the manager may be null. With no manager there is no progress
    // delegate, so the log below holds store messages only.
    mediaTask(1, local.get(), nullptr, nullptr, r.get())->synchronizeWithMergePolicy(0, kSync, nullptr, nullptr);
    // Under policy 0 the local store keeps its item and only the remote store is told. The type 4
    // task on the next line does delete from the remote store, since policy 0 favours the local
    // side.
    mediaTask(3, local.get(), remote.get(), nullptr, l.get())->synchronizeWithMergePolicy(0, kSync, nullptr, nullptr);
    mediaTask(4, local.get(), remote.get(), r.get(), nullptr)->synchronizeWithMergePolicy(0, kSync, nullptr, nullptr);
    EXPECT_EQ(log.events, (Events { "L.newMedia(r)", "R.mediaHasBeenDeleted(l)", "R.deleteMedia(r)",
                              "L.mediaHasBeenDeleted(r)" }));
}

// The merge table: which item takes the other's state.
TEST(MSContainerSyncPair, MergeDirections)
{
    // Each row gives only the one-way step, as the steps around it are the same throughout. Under
    // policy 2 the newer date wins, and equal dates go to the local side. If both sides changed
    // but one date is nil, the conflict delegate decides, and without a delegate the local side
    // wins. Policy 7 asks the delegate when both changed, even with two known dates, but not when
    // only one did.
    struct Case {
        const char* label;
        int policy;
        std::optional<fnd::Date> localDate, remoteDate;
        bool remoteChildModified;
        int conflict; // -1 no conflict delegate, else its answer
        Events oneWay;
    } cases[] = {
        { "policy 0, remote changed", 0, fnd::Date(1), k11, false, -1, { "r.takes(l)" } },
        { "policy 0, both unchanged", 0, fnd::Date(1), fnd::Date(2), false, -1, {} },
        { "policy 1, local changed", 1, k10, fnd::Date(1), false, -1, { "l.takes(r)" } },
        { "policy 2, remote changed", 2, fnd::Date(1), k11, false, -1, { "l.takes(r)" } },
        { "policy 2, local changed", 2, k10, fnd::Date(1), false, -1, { "r.takes(l)" } },
        { "policy 2, local older", 2, k10, k11, false, -1, { "l.takes(r)" } },
        { "policy 2, equal dates", 2, k11, k11, false, -1, { "r.takes(l)" } },
        { "policy 2, remote date nil, delegate YES", 2, k10, std::nullopt, true, 1,
            { "conflict(container)", "l.takes(r)" } },
        { "policy 2, remote date nil, delegate NO", 2, k10, std::nullopt, true, 0,
            { "conflict(container)", "r.takes(l)" } },
        { "policy 2, remote date nil, no delegate", 2, k10, std::nullopt, true, -1, { "r.takes(l)" } },
        { "policy 7, both changed", 7, k10, k11, false, 1, { "conflict(container)", "l.takes(r)" } },
        { "policy 7, local changed", 7, k10, fnd::Date(1), false, 1, { "r.takes(l)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EventLog log;
        auto manager = MSSyncManager::create();
        // Always built, but registered only if the row has an answer; -1 leaves the manager
        // without a delegate.
        RecordingConflict conflict(log, c.conflict == 1);
        if (c.conflict >= 0)
            manager->setConflictDelegate(&conflict);
        auto local = MemStore::make(&log, "L");
        auto remote = MemStore::make(&log, "R");
        auto l = MemContainer::make(&log, "l", "U", std::nullopt, c.localDate);
        auto r = MemContainer::make(&log, "r", "U", std::nullopt, c.remoteDate);
        // Without this the container would not answer childModified. In the rows with a nil remote
        // date, that flag is the only sign of a remote change.
        r->answersChild = true;
        r->child = c.remoteChildModified;
        containerTask(5, local.get(), remote.get(), l.get(), r.get())
            ->synchronizeWithMergePolicy(c.policy, kSync, nullptr, manager.get());
        // Container pairs send the first merge step to the remote item first.
        Events expected { "r.merge(l," + std::to_string(c.policy) + ")", "l.merge(r," + std::to_string(c.policy) + ")" };
        expected.insert(expected.end(), c.oneWay.begin(), c.oneWay.end());
        // Both items get mergeComplete, local first, even when neither took the other's state.
        expected.insert(expected.end(), { "l.mergeComplete", "r.mergeComplete" });
        EXPECT_EQ(log.events, expected);
    }
}

TEST(MSTandrelPair, MergeSendsTheFirstStepToTheLocalItemFirst)
{
    EventLog log;
    auto local = MemStore::make(&log, "L");
    auto remote = MemStore::make(&log, "R");
    auto l = MemMedia::make(&log, "l", "U", std::nullopt, k10, "old");
    auto r = MemMedia::make(&log, "r", "U", std::nullopt, k11, "new");
    // Both dates are after the last sync and 11:00 is later than 10:00, so policy 2 makes the
    // local item take the remote state.
    mediaTask(5, local.get(), remote.get(), l.get(), r.get())->synchronizeWithMergePolicy(2, kSync, nullptr, nullptr);
    EXPECT_EQ(log.events,
        (Events { "l.merge(r,2)", "r.merge(l,2)", "l.takes(r)", "l.mergeComplete", "r.mergeComplete" }));
    // Checks the data as well as the messages: "old" must have been replaced.
    EXPECT_EQ(l->s.content, "new");
}

// A task stops at its own first error (no taskEnd); the caller's slot keeps
// the first error of all and is never cleared.
TEST(MSContainerSyncPair, ErrorsStopTheTaskAndTheFirstOneIsKept)
{
    EventLog log;
    auto manager = MSSyncManager::create();
    RecordingProgress progress(log);
    manager->setProgressDelegate(&progress);
    auto local = MemStore::make(&log, "L");
    auto remote = MemStore::make(&log, "R");
    auto l = MemContainer::make(&log, "l", "U", std::nullopt, k10);
    auto r = MemContainer::make(&log, "r", "U", std::nullopt, k11);

    // The new container is refused with code 1. The task has already reported taskBegin by then,
    // and the missing taskEnd is how the log shows a stopped task.
    local->levelErrors["newContainer"] = mstest::testError(1);
    fnd::Ref<fnd::Error> slot;
    containerTask(1, local.get(), nullptr, nullptr, r.get())->synchronizeWithMergePolicy(2, kSync, &slot, manager.get());
    EXPECT_EQ(log.events, (Events { "taskBegin", "L.newContainer(r)" }));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->code(), 1);

    // A later task that succeeds does not clear the slot, and one that starts
    // while the slot holds an error still runs whole.
    log.events.clear();
    // The slot still holds code 1 from the task above. This merge also gives the local item the
    // remote date, so from here on both items are dated 11:00.
    containerTask(5, local.get(), remote.get(), l.get(), r.get())->synchronizeWithMergePolicy(2, kSync, &slot, manager.get());
    EXPECT_EQ(log.events, (Events { "taskBegin", "r.merge(l,2)", "l.merge(r,2)", "l.takes(r)", "l.mergeComplete",
                              "r.mergeComplete", "taskEnd" }));
    EXPECT_EQ(slot->code(), 1);

    // A later failure does not overwrite the first error.
    log.events.clear();
    // A container merge turns to the remote item first, so failing there stops the task before the
    // local item gets any message.
    r->s.errors["merge"] = mstest::testError(2);
    containerTask(5, local.get(), remote.get(), l.get(), r.get())->synchronizeWithMergePolicy(2, kSync, &slot, manager.get());
    EXPECT_EQ(log.events, (Events { "taskBegin", "r.merge(l,2)" }));
    EXPECT_EQ(slot->code(), 1);

    // Into an empty slot goes the task's own error; mergeComplete errors count.
    fnd::Ref<fnd::Error> fresh;
    // The planned merge error has to go, or the next task would stop at its first step and never
    // reach mergeComplete.
    r->s.errors.clear();
    l->s.errors["mergeComplete"] = mstest::testError(3);
    log.events.clear();
    containerTask(5, local.get(), remote.get(), l.get(), r.get())->synchronizeWithMergePolicy(2, kSync, &fresh, manager.get());
    // The local mergeComplete fails, so the remote one is not sent. Only the last event is
    // checked: the dates are equal by now, so the one-way step runs from local to remote, unlike
    // in the earlier merge.
    EXPECT_EQ(log.events.back(), "l.mergeComplete");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->code(), 3);
}
