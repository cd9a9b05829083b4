// Undo manager with a small ordered list that registers its inverses the way
// the model classes do: an insertion registers the removal of the filled
// range; a removal registers, from the highest index down, one insertion per
// removed child.

#include "fnd/Exception.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/UndoManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fnd::UndoManager;

struct UndoListModel final : fnd::Object {
    static inline std::atomic<int> live { 0 };
    std::vector<std::string> items;
    UndoManager* undo = nullptr; // the document's manager; not retained
    std::vector<fnd::IndexSet> removedRanges; // what each removal was asked to remove

    UndoListModel(std::vector<std::string> initial, UndoManager* manager) : items(std::move(initial)), undo(manager) { ++live; }
    ~UndoListModel() override { --live; }

    void insert(const std::vector<std::string>& children, size_t at)
    {
        items.insert(items.begin() + static_cast<ptrdiff_t>(at), children.begin(), children.end());
        const fnd::IndexSet filled(fnd::Range { at, children.size() });
        undo->registerUndo(fnd::Ref<fnd::Object>::retain(this),
            [filled](fnd::Object& self) { static_cast<UndoListModel&>(self).remove(filled); });
    }

    void remove(const fnd::IndexSet& indexes)
    {
        removedRanges.push_back(indexes);
        indexes.forEachReverse([&](size_t index) {
            std::string child = items[index];
            undo->registerUndo(fnd::Ref<fnd::Object>::retain(this),
                [child, index](fnd::Object& self) { static_cast<UndoListModel&>(self).insert({ child }, index); });
            items.erase(items.begin() + static_cast<ptrdiff_t>(index));
            return true;
        });
    }
};

using UndoItems = std::vector<std::string>;

TEST(UndoManager, UndoingAnInsertionOfThreeAtTwoRemovesTwoThreeAndFour)
{
    auto manager = UndoManager::create();
    auto list = fnd::make<UndoListModel>(UndoItems { "a", "b", "c", "d" }, manager.get());
    EXPECT_FALSE(manager->canUndo());
    list->insert({ "x", "y", "z" }, 2);
    EXPECT_EQ(list->items, (UndoItems { "a", "b", "x", "y", "z", "c", "d" }));
    EXPECT_TRUE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());

    manager->undo();
    EXPECT_EQ(list->items, (UndoItems { "a", "b", "c", "d" }));
    ASSERT_EQ(list->removedRanges.size(), 1u);
    EXPECT_EQ(list->removedRanges[0].indexes(), (std::vector<size_t> { 2, 3, 4 }));
    // The removal registered three insertions while undoing: one redo step.
    EXPECT_FALSE(manager->canUndo());
    EXPECT_TRUE(manager->canRedo());

    manager->redo();
    EXPECT_EQ(list->items, (UndoItems { "a", "b", "x", "y", "z", "c", "d" }));
    EXPECT_TRUE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());
    manager->undo();
    EXPECT_EQ(list->items, (UndoItems { "a", "b", "c", "d" }));
    manager->removeAllActions(); // the list refers to the manager: break the cycle as a document does
}

TEST(UndoManager, UndoingARemovalOfOneAndFourRestoresTheOldOrder)
{
    auto manager = UndoManager::create();
    auto list = fnd::make<UndoListModel>(UndoItems { "a", "b", "c", "d", "e" }, manager.get());
    fnd::IndexSet indexes;
    indexes.addIndex(1);
    indexes.addIndex(4);

    // Every registration is one step: two undos restore both children.
    list->remove(indexes);
    EXPECT_EQ(list->items, (UndoItems { "a", "c", "d" }));
    manager->undo();
    EXPECT_EQ(list->items, (UndoItems { "a", "b", "c", "d" })); // the last registered (index 1) first
    manager->undo();
    EXPECT_EQ(list->items, (UndoItems { "a", "b", "c", "d", "e" }));
    EXPECT_FALSE(manager->canUndo());

    // Grouped by the host, one undo restores them, newest registration first.
    manager->removeAllActions();
    manager->beginUndoGrouping();
    manager->beginUndoGrouping(); // nested groups count once
    list->remove(indexes);
    manager->endUndoGrouping();
    EXPECT_EQ(manager->groupingLevel(), 1);
    EXPECT_THROW(manager->undo(), fnd::Exception); // not while a group is open
    manager->endUndoGrouping();
    manager->undo();
    EXPECT_EQ(list->items, (UndoItems { "a", "b", "c", "d", "e" }));
    EXPECT_FALSE(manager->canUndo());
    manager->redo(); // the group's inverses registered during undo form one redo step
    EXPECT_EQ(list->items, (UndoItems { "a", "c", "d" }));
    EXPECT_THROW(manager->endUndoGrouping(), fnd::Exception);
    manager->removeAllActions();
}

TEST(UndoManager, RegistrationsDuringUndoAndRedoGoToTheOtherStack)
{
    auto manager = UndoManager::create();
    auto target = fnd::make<UndoListModel>(UndoItems {}, manager.get());
    std::vector<std::string> events;
    // A setter-like pair: each inverse registers the opposite one.
    std::function<void(int)> set = [&](int value) {
        events.push_back("set " + std::to_string(value) + (manager->isUndoing() ? " undoing" : manager->isRedoing() ? " redoing" : ""));
        const int old = value == 1 ? 0 : 1;
        manager->registerUndo(target, [&set, old](fnd::Object&) { set(old); });
    };
    set(1);
    manager->undo();
    EXPECT_TRUE(manager->canRedo());
    EXPECT_FALSE(manager->canUndo());
    manager->redo();
    EXPECT_TRUE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());
    manager->undo();
    EXPECT_TRUE(manager->canRedo());
    // A new change outside undo and redo clears the redo stack.
    set(1);
    EXPECT_FALSE(manager->canRedo());
    EXPECT_EQ(events, (std::vector<std::string> { "set 1", "set 0 undoing", "set 1 redoing", "set 0 undoing", "set 1" }));
    EXPECT_FALSE(manager->isUndoing());
    EXPECT_FALSE(manager->isRedoing());
    manager->removeAllActions();
}

TEST(UndoManager, NothingIsRegisteredWhileRegistrationIsDisabled)
{
    auto manager = UndoManager::create();
    auto list = fnd::make<UndoListModel>(UndoItems { "a" }, manager.get());
    manager->disableUndoRegistration();
    manager->disableUndoRegistration();
    list->insert({ "b" }, 1);
    manager->enableUndoRegistration();
    EXPECT_FALSE(manager->isUndoRegistrationEnabled()); // still one disable open
    list->insert({ "c" }, 2);
    EXPECT_FALSE(manager->canUndo());
    EXPECT_EQ(list->retainCount(), 1); // nothing retained it either
    manager->enableUndoRegistration();
    EXPECT_TRUE(manager->isUndoRegistrationEnabled());
    EXPECT_THROW(manager->enableUndoRegistration(), fnd::Exception);
    list->insert({ "d" }, 3);
    EXPECT_TRUE(manager->canUndo());
    manager->removeAllActions();
}

TEST(UndoManager, TargetsAreRetainedUntilTheirStepRunsOrIsRemoved)
{
    auto manager = UndoManager::create();
    const int before = UndoListModel::live.load();
    auto kept = fnd::make<UndoListModel>(UndoItems { "a" }, manager.get());
    auto other = fnd::make<UndoListModel>(UndoItems { "a" }, manager.get());
    UndoListModel* keptList = kept.get();
    UndoListModel* otherList = other.get();
    kept->insert({ "b" }, 1); // step 1
    other->insert({ "b" }, 1); // step 2
    manager->beginUndoGrouping();
    kept->insert({ "c" }, 2); // step 3, with the next one
    other->insert({ "c" }, 2);
    manager->endUndoGrouping();
    kept = nullptr;
    other = nullptr;
    EXPECT_EQ(UndoListModel::live.load(), before + 2); // the manager keeps both lists

    // Removing one target's actions drops its calls and the steps left empty.
    manager->removeAllActions(*otherList);
    EXPECT_EQ(UndoListModel::live.load(), before + 1);
    manager->undo(); // what is left of step 3
    EXPECT_EQ(keptList->items, (UndoItems { "a", "b" }));
    manager->undo(); // step 1; step 2 is gone
    EXPECT_EQ(keptList->items, (UndoItems { "a" }));
    EXPECT_FALSE(manager->canUndo());

    // The redo steps hold the list now; removeAllActions lets it go.
    EXPECT_TRUE(manager->canRedo());
    EXPECT_EQ(UndoListModel::live.load(), before + 1);
    manager->removeAllActions();
    EXPECT_FALSE(manager->canRedo());
    EXPECT_EQ(UndoListModel::live.load(), before);
}

TEST(UndoManager, AnExceptionFromAnInverseLeavesTheManagerConsistent)
{
    auto manager = UndoManager::create();
    auto target = fnd::make<UndoListModel>(UndoItems {}, manager.get());
    std::vector<std::string> ran;
    manager->beginUndoGrouping();
    manager->registerUndo(target, [&](fnd::Object&) { ran.push_back("older"); });
    manager->registerUndo(target, [&](fnd::Object&) {
        ran.push_back("newer");
        manager->registerUndo(target, [&](fnd::Object&) { ran.push_back("redo of newer"); });
        throw std::runtime_error("inverse failed");
    });
    manager->endUndoGrouping();
    manager->registerUndo(target, [&](fnd::Object&) { ran.push_back("single"); });

    manager->undo();
    EXPECT_EQ(ran, (std::vector<std::string> { "single" }));
    EXPECT_THROW(manager->undo(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<std::string> { "single", "newer" })); // the rest of the step was consumed
    EXPECT_FALSE(manager->isUndoing());
    EXPECT_FALSE(manager->canUndo());
    EXPECT_TRUE(manager->canRedo()); // what was registered before the throw is kept
    manager->redo();
    EXPECT_EQ(ran.back(), "redo of newer");
    // Usable as before.
    manager->registerUndo(target, [&](fnd::Object&) { ran.push_back("after"); });
    manager->undo();
    EXPECT_EQ(ran.back(), "after");
    EXPECT_EQ(target->retainCount(), 1); // nothing holds the target any more
}

} // namespace
