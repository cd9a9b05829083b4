// The undo manager: registration, the two stacks, groups and removal.

#include "fnd/UndoManager.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

FND_DEFINE_CLASS_NAMED(fnd::UndoManager, "NSUndoManager", nullptr)

namespace fnd {

Ref<UndoManager> UndoManager::create()
{
    return make<UndoManager>();
}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(Ref<Object> target, std::function<void(Object&)> inverse)
{
    if (!target || !inverse || disabled_ > 0)
        return;
    Action action { std::move(target), std::move(inverse) };
    if (mode_ != Mode::Idle) {
        collecting_.push_back(std::move(action));
        return;
    }
    // A new change makes the redo steps meaningless. They are released once
    // the manager is consistent again, since releasing a target runs its code.
    std::vector<Step> dropped = std::exchange(redoStack_, {});
    if (groupLevel_ > 0)
        group_.push_back(std::move(action));
    else
        undoStack_.push_back(Step { std::move(action) });
}

void UndoManager::undo()
{
    run(undoStack_, redoStack_, Mode::Undoing);
}

void UndoManager::redo()
{
    run(redoStack_, undoStack_, Mode::Redoing);
}

void UndoManager::run(std::vector<Step>& from, std::vector<Step>& to, Mode mode)
{
    if (mode_ != Mode::Idle)
        return; // called from an inverse call
    if (groupLevel_ > 0)
        raise(NSInternalInconsistencyException,
            String(mode == Mode::Undoing ? "undo was called with an undo group open"
                                         : "redo was called with an undo group open"));
    if (from.empty())
        return;
    Step step = std::move(from.back());
    from.pop_back();
    mode_ = mode;
    collecting_.clear();
    // Files what the inverse calls registered and resets the mode, also when
    // one of them throws.
    struct Finish {
        UndoManager& manager;
        std::vector<Step>& to;
        ~Finish()
        {
            if (!manager.collecting_.empty())
                to.push_back(std::exchange(manager.collecting_, {}));
            manager.mode_ = Mode::Idle;
        }
    } finish { *this, to };
    // Newest first; each target is released once its call has run.
    while (!step.empty()) {
        Action action = std::move(step.back());
        step.pop_back();
        action.inverse(*action.target);
    }
}

bool UndoManager::canUndo() const noexcept
{
    return !undoStack_.empty();
}

bool UndoManager::canRedo() const noexcept
{
    return !redoStack_.empty();
}

void UndoManager::enableUndoRegistration()
{
    if (disabled_ == 0)
        raise(NSInternalInconsistencyException,
            String("enableUndoRegistration may only be invoked after disableUndoRegistration"));
    --disabled_;
}

void UndoManager::endUndoGrouping()
{
    if (groupLevel_ == 0)
        raise(NSInternalInconsistencyException, String("endUndoGrouping called without a matching begin"));
    if (--groupLevel_ > 0 || group_.empty())
        return;
    undoStack_.push_back(std::exchange(group_, {}));
}

void UndoManager::removeAllActions()
{
    // Released after the manager is empty: a target's destructor may call back.
    auto undo = std::exchange(undoStack_, {});
    auto redo = std::exchange(redoStack_, {});
    auto group = std::exchange(group_, {});
    auto collecting = std::exchange(collecting_, {});
}

void UndoManager::removeAllActions(const Object& target)
{
    std::vector<Action> removed; // released after the stacks are consistent
    auto filter = [&](Step& step) {
        auto kept = std::stable_partition(step.begin(), step.end(),
            [&](const Action& action) { return action.target.get() != &target; });
        std::move(kept, step.end(), std::back_inserter(removed));
        step.erase(kept, step.end());
    };
    auto filterStack = [&](std::vector<Step>& stack) {
        for (auto& step : stack)
            filter(step);
        std::erase_if(stack, [](const Step& step) { return step.empty(); });
    };
    filterStack(undoStack_);
    filterStack(redoStack_);
    filter(group_);
    filter(collecting_);
}

} // namespace fnd
