#pragma once
// am::WorkflowRunner: loads action bundles, makes their actions from their
// definitions or from a saved workflow, saves workflows, and runs the steps
// in order, each step's output the next step's input.
// An action bundle is a folder bundle (fnd::Bundle) whose principal class
// derives from am::BundleAction. A saved workflow is a property list
// {"actions": [{"bundle": identifier, "parameters": {...}}, ...]}: outside
// data, read with a size limit and checked entry by entry; a bad file is
// refused whole with an error naming the fault.
// Threads: the main thread.

#include "automator/Action.hpp"

#include "fnd/Array.hpp"

#include <map>
#include <vector>

namespace am {

class WorkflowRunner {
public:
    /// Loads the bundle's code and remembers it by identifier; false with an
    /// error when it is no bundle, its code does not load, or its principal
    /// class is not an action.
    bool loadActionBundle(const fnd::String& path, fnd::Ref<fnd::Error>* error = nullptr);
    /// A new action of the loaded bundle (with the saved archive, or null for a new one).
    fnd::Ref<BundleAction> makeAction(const fnd::String& bundleIdentifier,
        const fnd::Ref<fnd::Dictionary>& archive = nullptr, fnd::Ref<fnd::Error>* error = nullptr);

    /// The workflow's actions from a saved file; empty with an error when any entry is bad.
    std::vector<fnd::Ref<BundleAction>> readWorkflow(const fnd::String& path, fnd::Ref<fnd::Error>* error = nullptr);
    /// The same from the file's bytes.
    std::vector<fnd::Ref<BundleAction>> readWorkflowData(const fnd::Data& data, fnd::Ref<fnd::Error>* error = nullptr);
    /// Saves the actions (after their updateParameters), atomically.
    bool writeWorkflow(const fnd::String& path, const std::vector<fnd::Ref<BundleAction>>& actions,
        fnd::Ref<fnd::Error>* error = nullptr);

    /// Runs the steps in order; nil with the failing step's error.
    fnd::Value run(const std::vector<fnd::Ref<BundleAction>>& actions, const fnd::Value& input,
        fnd::Ref<fnd::Error>* error = nullptr);

private:
    std::vector<fnd::Ref<BundleAction>> actionsFrom(const fnd::Value& list, fnd::Ref<fnd::Error>* error);
    std::map<fnd::String, fnd::Ref<fnd::Bundle>> bundles_;
};

} // namespace am

using AMWorkflowRunner = am::WorkflowRunner;
