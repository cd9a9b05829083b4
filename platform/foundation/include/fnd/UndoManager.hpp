#pragma once
// UndoManager (NSUndoManager): two stacks of steps; a step is a list of
// inverse calls, each a retained target and a closure that acts on it.
// Outside a group every registration is one step; between beginUndoGrouping
// and the matching endUndoGrouping (the host's, nested groups count once)
// registrations form one step. undo() takes the newest undo step and calls
// its inverses, newest first; what they register meanwhile becomes one step
// on the redo stack. redo() does the same the other way round. A
// registration made neither while undoing nor while redoing goes on the undo
// stack and clears the redo stack. While registration is disabled (counted:
// each disable needs its enable) registrations are dropped.
// An exception thrown by an inverse call ends that undo or redo: the step is
// consumed, what was registered until then is kept as the opposite step, the
// flags are reset, and the exception reaches the caller.
// Mismatched calls (endUndoGrouping without a group, enableUndoRegistration
// without a disable, undo or redo while a group is open) throw
// NSInternalInconsistencyException, as the platform does; undo and redo
// called from inside an inverse call do nothing.
// Ownership: targets are retained until their step has run or was removed;
// removeAllActions() breaks a document -> manager -> target cycle.
// Threads: one thread at a time: its document's editor, which may move
// between threads under the document's lock (an authoring edit on a worker),
// so no fixed owner is asserted.

#include "fnd/Object.hpp"

#include <functional>
#include <vector>

namespace fnd {

class UndoManager final : public Object {
    FND_CLASS(UndoManager, Object)
    static Ref<UndoManager> create();

    /// Registers `inverse`, called later with `*target`. Both forms of the
    /// platform's registration (a selector with one object, a prepared
    /// invocation) become this: the closure captures the arguments. A null
    /// target or an empty closure registers nothing.
    void registerUndo(Ref<Object> target, std::function<void(Object&)> inverse);

    void undo();
    void redo();
    bool canUndo() const noexcept;
    bool canRedo() const noexcept;
    bool isUndoing() const noexcept { return mode_ == Mode::Undoing; }
    bool isRedoing() const noexcept { return mode_ == Mode::Redoing; }

    void disableUndoRegistration() noexcept { ++disabled_; }
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const noexcept { return disabled_ == 0; }

    void beginUndoGrouping() noexcept { ++groupLevel_; }
    void endUndoGrouping();
    /// Groups open now.
    int groupingLevel() const noexcept { return groupLevel_; }

    /// Empties both stacks (and an open group), releasing every target.
    void removeAllActions();
    /// Drops every inverse call whose target is `target` (same object); steps
    /// left empty go.
    void removeAllActions(const Object& target);

    UndoManager() = default;
    ~UndoManager() override;

private:
    struct Action {
        Ref<Object> target;
        std::function<void(Object&)> inverse;
    };
    using Step = std::vector<Action>;
    enum class Mode { Idle, Undoing, Redoing };

    /// Runs the newest step of `from` in `mode`; the registrations it makes go
    /// to `to` as one step.
    void run(std::vector<Step>& from, std::vector<Step>& to, Mode mode);

    std::vector<Step> undoStack_; // oldest first
    std::vector<Step> redoStack_;
    Step group_; // the open group's registrations
    Step collecting_; // registrations made by the undo or redo in progress
    int groupLevel_ = 0;
    int disabled_ = 0;
    Mode mode_ = Mode::Idle;
};

} // namespace fnd
