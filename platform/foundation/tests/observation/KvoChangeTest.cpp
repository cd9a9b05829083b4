// Key-value observing: change records of settings, indexed and set changes,
// the options, manual keys, nested announcements and exceptions.

#include "KvoTestModels.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using fnd::ChangeKind;
using fnd::ObservingOptions;
using fnd::Value;

// Follows one key from registration to removal, then a property that has no guard of its own. Old
// values come from the state before each change, so the new value of one notice is the old value
// of the next: 2, 5, 7.5.
TEST(KeyValueObserving, SetterGivesSettingWithOldAndNew)
{
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder recorder;
    // Only the address of this variable matters: it is handed back with each notice to identify
    // the registration.
    int context = 0;
    EXPECT_FALSE(clip->hasObservers());
    clip->addObserver(recorder, "mainDuration", kvoNewOld, &context);
    EXPECT_TRUE(clip->hasObservers());

    clip->setMainDuration(5); // the setter's own guard
    clip->setValue(Value(7.5), "mainDuration"); // the property table's guard around the same setter: one notice
    // auto makes a copy, so these entries stay as they are when more notices arrive.
    auto notices = recorder.notices();
    // The second change passes through two guards, the property table's and the setter's, and must
    // still be reported once.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].keyPath, "mainDuration");
    EXPECT_EQ(notices[0].object, clip.get());
    EXPECT_EQ(notices[0].context, &context);
    EXPECT_EQ(notices[0].change.kind, ChangeKind::Setting);
    EXPECT_EQ(notices[0].change.oldValue.doubleValue(), 2);
    EXPECT_EQ(notices[0].change.newValue.doubleValue(), 5);
    // A plain setting carries no indexes, and it is not a prior notice because that option was not
    // asked for.
    EXPECT_FALSE(notices[0].change.indexes);
    EXPECT_FALSE(notices[0].change.isPrior);
    EXPECT_EQ(notices[1].change.oldValue.doubleValue(), 5);
    EXPECT_EQ(notices[1].change.newValue.doubleValue(), 7.5);

    clip->setPhaseInDuration(9); // another key: nothing
    EXPECT_EQ(recorder.count(), 2u);
    clip->removeObserver(recorder, "mainDuration");
    // Removing the last registration clears hasObservers, and the change that follows is not
    // recorded.
    EXPECT_FALSE(clip->hasObservers());
    clip->setMainDuration(1);
    EXPECT_EQ(recorder.count(), 2u);

    // setValue announces a property without a guard of its own.
    auto asset = fnd::make<KvoTestAsset>();
    // The same recorder goes on counting, so the asset's notice is the third one, at index 2.
    asset->addObserver(recorder, "rating", kvoNewOld);
    asset->setValue(Value(5), "rating");
    ASSERT_EQ(recorder.count(), 3u);
    EXPECT_EQ(recorder.notices()[2].change.oldValue.integerValue(), 0);
    EXPECT_EQ(recorder.notices()[2].change.newValue.integerValue(), 5);
    asset->removeObserver(recorder, "rating");
}

// The options choose which values a notice carries and whether an extra one comes before the
// change. With None the notice is still delivered, only without values. A prior notice can carry
// the old value but not the new one, which does not exist yet.
TEST(KeyValueObserving, OptionsDecideValuesAndNotices)
{
    struct Case {
        const char* label;
        ObservingOptions options;
        // Expected notices for one setting 2 -> 4 (prior first when asked).
        std::vector<std::pair<bool, std::pair<double, double>>> notices; // isPrior, (old, new); -1 means nil
    };
    const Case cases[] = {
        { "none", ObservingOptions::None, { { false, { -1, -1 } } } },
        { "new", ObservingOptions::New, { { false, { -1, 4 } } } },
        { "old", ObservingOptions::Old, { { false, { 2, -1 } } } },
        { "prior", ObservingOptions::Prior, { { true, { -1, -1 } }, { false, { -1, -1 } } } },
        { "prior old new", ObservingOptions::Prior | kvoNewOld, { { true, { 2, -1 } }, { false, { 2, 4 } } } },
    };
    // Maps nil to the -1 used in the table; no duration in this test is negative.
    auto asDouble = [](const Value& v) { return v.isNil() ? -1.0 : v.doubleValue(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new clip for each row, so that the old value is 2 each time.
        auto clip = fnd::make<KvoTestClip>();
        KvoRecorder recorder;
        clip->addObserver(recorder, "mainDuration", c.options);
        clip->setMainDuration(4);
        auto notices = recorder.notices();
        // ASSERT, because the loop below indexes both lists by the same position.
        ASSERT_EQ(notices.size(), c.notices.size());
        for (size_t i = 0; i < notices.size(); ++i) {
            EXPECT_EQ(notices[i].change.isPrior, c.notices[i].first);
            EXPECT_EQ(asDouble(notices[i].change.oldValue), c.notices[i].second.first);
            EXPECT_EQ(asDouble(notices[i].change.newValue), c.notices[i].second.second);
        }
        clip->removeObserver(recorder, "mainDuration");
    }
}

TEST(KeyValueObserving, InitialNoticeAtRegistration)
{
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder withNew, bare;
    // The initial notice arrives inside addObserver. fullDuration is 1 + 2 + 3 = 6 at this point.
    // There is no old value, even though it was asked for, since nothing has changed yet.
    clip->addObserver(withNew, "fullDuration", ObservingOptions::Initial | kvoNewOld);
    // Initial alone gives a notice without values.
    clip->addObserver(bare, "fullDuration", ObservingOptions::Initial);
    ASSERT_EQ(withNew.count(), 1u);
    auto initial = withNew.notices()[0].change;
    EXPECT_EQ(initial.kind, ChangeKind::Setting);
    EXPECT_EQ(initial.newValue.doubleValue(), 6);
    EXPECT_TRUE(initial.oldValue.isNil());
    ASSERT_EQ(bare.count(), 1u);
    EXPECT_TRUE(bare.notices()[0].change.newValue.isNil());
    // The registration is in place when the initial notice arrives.
    clip->setMainDuration(3);
    // fullDuration is derived, so the change of mainDuration reaches it and adds one notice to the
    // initial one.
    EXPECT_EQ(withNew.count(), 2u);
    clip->removeObserver(withNew, "fullDuration");
    clip->removeObserver(bare, "fullDuration");
}

TEST(KeyValueObserving, SetMutationsReportMembersActuallyChanged)
{
    auto clip = fnd::make<KvoTestClip>();
    // Done before registration, so that these members are not reported.
    clip->mutatePlugs(fnd::SetMutation::Union, *fnd::Set::create({ Value("a"), Value("b") }));
    KvoRecorder recorder;
    clip->addObserver(recorder, "plugs", kvoNewOld);

    struct Case {
        const char* label;
        fnd::SetMutation mutation;
        std::vector<Value> objects;
        ChangeKind kind;
        std::vector<std::string> oldMembers, newMembers, after;
    };
    // The rows build on each other, so their order matters. From {a, b}: the union adds only c,
    // since b is already there; minus removes only a, since z is absent; intersect drops b; and
    // the final set keeps c and adds d.
    const Case cases[] = {
        { "union", fnd::SetMutation::Union, { "b", "c" }, ChangeKind::Insertion, {}, { "c" }, { "a", "b", "c" } },
        { "minus", fnd::SetMutation::Minus, { "a", "z" }, ChangeKind::Removal, { "a" }, {}, { "b", "c" } },
        { "intersect", fnd::SetMutation::Intersect, { "c", "q" }, ChangeKind::Removal, { "b" }, {}, { "c" } },
        { "set", fnd::SetMutation::Set, { "c", "d" }, ChangeKind::Replacement, {}, { "d" }, { "c", "d" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Leaves only the notice of the current row to be checked.
        recorder.clear();
        clip->mutatePlugs(c.mutation, *fnd::Set::create(c.objects));
        auto notices = recorder.notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].change.kind, c.kind);
        EXPECT_FALSE(notices[0].change.indexes);
        // An insertion has no old side and a removal no new side: those are nil, not empty sets. A
        // replacement has both, and either may be empty, as the old side is in the last row, where
        // no member goes away.
        if (c.kind == ChangeKind::Insertion)
            EXPECT_TRUE(notices[0].change.oldValue.isNil());
        else
            EXPECT_EQ(kvoSortedMembers(notices[0].change.oldValue), c.oldMembers);
        if (c.kind == ChangeKind::Removal)
            EXPECT_TRUE(notices[0].change.newValue.isNil());
        else
            EXPECT_EQ(kvoSortedMembers(notices[0].change.newValue), c.newMembers);
        // Checks the set itself as well, so that a correct notice can't hide a wrong result.
        EXPECT_EQ(kvoSortedMembers(Value(clip->plugs())), c.after);
    }
    clip->removeObserver(recorder, "plugs");
}

TEST(KeyValueObserving, IndexedChangesCarryIndexesAndElements)
{
    auto clip = fnd::make<KvoTestClip>();
    // Done before registration, so the recorder starts with a, b, c already in place.
    clip->insertChildren({ "a", "b", "c" }, 0);
    KvoRecorder recorder;
    clip->addObserver(recorder, "children", kvoNewOld);

    // Gives a b x y z c, with the new elements at 2, 3 and 4.
    clip->insertChildren({ "x", "y", "z" }, 2);
    ASSERT_EQ(recorder.count(), 1u);
    auto insertion = recorder.notices()[0].change;
    EXPECT_EQ(insertion.kind, ChangeKind::Insertion);
    ASSERT_TRUE(insertion.indexes);
    EXPECT_EQ(*insertion.indexes, (fnd::IndexSet { 2, 3, 4 }));
    EXPECT_EQ(kvoElements(insertion.newValue), (std::vector<std::string> { "x", "y", "z" }));
    EXPECT_TRUE(insertion.oldValue.isNil());

    recorder.clear();
    // The indexes refer to the list before the removal: position 4 is z in a b x y z c, though it
    // would be c if a were taken out first.
    clip->removeChildren(fnd::IndexSet { 0, 4 }); // a, z
    // at throws if no notice came, where plain indexing would be undefined behaviour.
    auto removal = recorder.notices().at(0).change;
    EXPECT_EQ(removal.kind, ChangeKind::Removal);
    EXPECT_EQ(*removal.indexes, (fnd::IndexSet { 0, 4 }));
    EXPECT_EQ(kvoElements(removal.oldValue), (std::vector<std::string> { "a", "z" }));
    EXPECT_TRUE(removal.newValue.isNil());

    recorder.clear();
    // A replacement carries both elements, the old x and the new X.
    clip->replaceChild(1, "X"); // b x y c -> b X y c
    auto replacement = recorder.notices().at(0).change;
    EXPECT_EQ(replacement.kind, ChangeKind::Replacement);
    EXPECT_EQ(kvoElements(replacement.oldValue), (std::vector<std::string> { "x" }));
    EXPECT_EQ(kvoElements(replacement.newValue), (std::vector<std::string> { "X" }));
    clip->removeObserver(recorder, "children");
}

// Automatic notices are switched off for "enabled", so its setter announces the change itself. The
// property table has to respect this; otherwise the setValue call would be reported twice.
TEST(KeyValueObserving, ManualKeyAnnouncesOnlyItsOwnNotices)
{
    auto clip = fnd::make<KvoTestClip>();
    EXPECT_FALSE(clip->automaticallyNotifiesObserversForKey("enabled"));
    EXPECT_TRUE(clip->automaticallyNotifiesObserversForKey("title"));
    KvoRecorder recorder;
    clip->addObserver(recorder, "enabled", kvoNewOld);
    clip->setEnabled(true); // one manual notice, no automatic one
    // The setter leaves out the notice when the value stays the same.
    clip->setEnabled(true); // no change, no notice
    clip->setValue(Value(false), "enabled"); // through the table: still only the manual notice
    auto notices = recorder.notices();
    // Three calls, two changes: false to true, then true to false.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_FALSE(notices[0].change.oldValue.boolValue());
    EXPECT_TRUE(notices[0].change.newValue.boolValue());
    EXPECT_TRUE(notices[1].change.oldValue.boolValue());
    EXPECT_FALSE(notices[1].change.newValue.boolValue());
    clip->removeObserver(recorder, "enabled");
}

TEST(KeyValueObserving, NestedAnnouncementsPairCorrectly)
{
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder recorder;
    clip->addObserver(recorder, "title", kvoNewOld);
    clip->addObserver(recorder, "mainDuration", kvoNewOld);

    // Same key nested: the inner pair ends first, each with its own old value.
    clip->willChangeValueForKey("title");
    // The setter has its own guard, so this makes a complete pair inside the open one and gives
    // the first notice.
    clip->setTitle("inner");
    clip->willChangeValueForKey("mainDuration");
    // Reported by the setter's own guard and again by the manual pair around it, both times as one
    // change from 2 to 8.
    clip->setMainDuration(8);
    clip->didChangeValueForKey("mainDuration");
    clip->setTitle("outer");
    // Closes the outermost pair and gives the fifth notice. Its old value was taken when that pair
    // was opened, before either title was set, so it is the empty title and not "inner".
    clip->didChangeValueForKey("title");
    auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[0].keyPath, "title");
    EXPECT_EQ(notices[0].change.newValue.stringValue(), "inner");
    EXPECT_EQ(notices[1].keyPath, "mainDuration"); // setter inside the manual pair
    EXPECT_EQ(notices[2].keyPath, "mainDuration");
    EXPECT_EQ(notices[2].change.oldValue.doubleValue(), 2);
    // The second setter call starts from "inner", while the outer pair below still holds its own
    // earlier value.
    EXPECT_EQ(notices[3].change.oldValue.stringValue(), "inner");
    EXPECT_EQ(notices[3].change.newValue.stringValue(), "outer");
    EXPECT_EQ(notices[4].keyPath, "title");
    EXPECT_EQ(notices[4].change.oldValue.stringValue(), "");
    EXPECT_EQ(notices[4].change.newValue.stringValue(), "outer");

    // A callback that changes the object again, also the same key.
    recorder.clear();
    // The test for "first" stops the recursion: the notice for "second" calls this again and does
    // nothing.
    recorder.onNotice = [&](const KvoNotice& notice) {
        if (notice.keyPath == "title" && notice.change.newValue.stringValue() == "first")
            clip->setTitle("second");
    };
    clip->setTitle("first");
    // Ends the nested changes before the results are read.
    recorder.onNotice = nullptr;
    notices = recorder.notices();
    ASSERT_EQ(notices.size(), 2u);
    // The nested change comes after the one that caused it in the list, so the recorder stores a
    // notice before it runs the callback.
    EXPECT_EQ(notices[1].change.oldValue.stringValue(), "first");
    EXPECT_EQ(notices[1].change.newValue.stringValue(), "second");
    clip->removeObserver(recorder, "title");
    clip->removeObserver(recorder, "mainDuration");
}

// Throws from three places: an observer told of a change, a setter inside its guard, and an
// observer told in advance. Each time the exception reaches the caller, and the next announcement
// must behave as if nothing were left over.
TEST(KeyValueObserving, ExceptionsPropagateAndLeaveStateConsistent)
{
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder thrower, prior;
    thrower.onNotice = [](const KvoNotice& notice) {
        if (notice.change.newValue.stringValue() == "boom")
            throw std::runtime_error("observer failed");
    };
    clip->addObserver(thrower, "title", ObservingOptions::New);
    EXPECT_THROW(clip->setTitle("boom"), std::runtime_error);
    clip->setTitle("fine"); // still delivered, and pairs with its own will
    // The notice that threw is counted too, since it was recorded before the callback ran.
    ASSERT_EQ(thrower.count(), 2u);
    EXPECT_EQ(thrower.notices()[1].change.newValue.stringValue(), "fine");

    // A setter that throws inside its guard: no notice, nothing left pending.
    thrower.clear();
    // Here the model's setter throws, not the observer. The value did not change, so the observer
    // hears nothing.
    EXPECT_THROW(clip->setTitle("refuse"), std::runtime_error);
    EXPECT_EQ(thrower.count(), 0u);
    clip->willChangeValueForKey("title");
    clip->didChangeValueForKey("title");
    // Exactly one notice: the manual pair matches up with itself and not with something the
    // refused title left behind.
    EXPECT_EQ(thrower.count(), 1u);

    // A prior notice that throws: the will-change leaves nothing pending.
    prior.onNotice = [](const KvoNotice& notice) {
        if (notice.change.isPrior)
            throw std::runtime_error("prior failed");
    };
    clip->addObserver(prior, "mainDuration", ObservingOptions::Prior);
    // Prior notices are sent from the will-change call, so the exception comes out of that call.
    EXPECT_THROW(clip->willChangeValueForKey("mainDuration"), std::runtime_error);
    clip->didChangeValueForKey("mainDuration"); // unpaired: nothing
    // This is the prior notice that threw. Had the will-change stayed pending, the did-change
    // above would have delivered a second one.
    EXPECT_EQ(prior.count(), 1u);
    clip->removeObserver(prior, "mainDuration");
    clip->removeObserver(thrower, "title");
}

TEST(KeyValueObserving, UnregisteredRemovalIsLogged)
{
    std::vector<std::string> lines;
    // Collects log lines for the test. The sink refers to the local lines, so the previous one is
    // put back before the test ends.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder recorder;
    int one = 1, two = 2;
    // The same recorder may observe the same key twice; the two registrations differ only by
    // context.
    clip->addObserver(recorder, "title", ObservingOptions::None, &one);
    clip->addObserver(recorder, "title", ObservingOptions::None, &two);
    // Without a context, as in the calls further down, it would be left open which of the two is
    // meant.
    clip->removeObserver(recorder, "title", &one); // the context picks the older one
    clip->setTitle("x");
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.notices()[0].context, &two);
    // Takes the one registration that remains, so the identical call after it finds none and is
    // logged instead of throwing.
    clip->removeObserver(recorder, "title");
    clip->removeObserver(recorder, "title");
    fnd::setLogSinkForTesting(previous);
    // Just one line: the two matching removals must not log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Cannot remove an observer"), std::string::npos);
    EXPECT_NE(lines[0].find("\"title\""), std::string::npos);
    EXPECT_FALSE(clip->hasObservers());
}
