#pragma once
// am::Action: one step of a workflow. It is made from a definition (what it
// accepts and provides, its default parameters) and, when reopened from a
// saved workflow, the parameters saved with it. Before a workflow is saved
// updateParameters moves the action's state into its parameters; after the
// parameters change parametersUpdated lets the action take them up. run
// turns the previous step's output into this step's output.
// am::BundleAction is an action whose class comes from an action bundle; its
// definition is read from the bundle's Info.plist keys "AMAccepts",
// "AMProvides" and "AMDefaultParameters". am::ScriptAction carries the
// script of its bundle ("main.scpt" in the resources) and never runs it:
// running it answers an error.
// Ownership: an action owns its dictionaries; the bundle lives for the process.
// Threads: the main thread (actions drive panels and post notifications).

#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string_view>

namespace am {

/// Posted on the default centre when an action's accepted type changed; the
/// object is a dictionary {"Action": the action's UUID}.
inline constexpr std::string_view AMActionChangedAcceptsType = "AMActionChangedAcceptsType";
/// The error domain of the actions and the runner.
inline constexpr std::string_view AMErrorDomain = "AMAutomatorErrorDomain";
enum AMErrorCode : int64_t {
    AMErrorBadWorkflow = 1,
    AMErrorNoSuchAction = 2,
    AMErrorBadBundle = 3,
    AMErrorScriptNotRun = 4,
    AMErrorActionFailed = 5,
};

class Action : public fnd::Object {
    FND_CLASS(Action, fnd::Object)
public:
    /// initWithDefinition:fromArchive: the definition's "AMAccepts" and
    /// "AMProvides" become the accepts and provides dictionaries and its
    /// "AMDefaultParameters" the parameters, then the archive's "parameters"
    /// (when there is an archive) replace them. False for a definition that
    /// is not a dictionary.
    virtual bool initWithDefinition(const fnd::Ref<fnd::Dictionary>& definition, const fnd::Ref<fnd::Dictionary>& archive);

    const fnd::Ref<fnd::Dictionary>& definition() const noexcept { return definition_; }
    /// The mutable parameters dictionary (never null after init).
    const fnd::Ref<fnd::Dictionary>& parameters() const noexcept { return parameters_; }
    /// Stores a mutable copy and calls parametersUpdated.
    void setParameters(const fnd::Ref<fnd::Dictionary>& parameters);
    /// The action's identifier, made once per action.
    const fnd::String& UUID() const noexcept { return uuid_; }

    const fnd::Ref<fnd::Dictionary>& acceptsDictionary() const noexcept { return accepts_; }
    void setAcceptsDictionary(const fnd::Ref<fnd::Dictionary>& accepts) { accepts_ = accepts; }
    const fnd::Ref<fnd::Dictionary>& providesDictionary() const noexcept { return provides_; }
    void setProvidesDictionary(const fnd::Ref<fnd::Dictionary>& provides) { provides_ = provides; }

    /// Moves the action's state into its parameters (before saving).
    virtual void updateParameters() { }
    /// Takes up changed parameters.
    virtual void parametersUpdated() { }
    /// The step's output for the input; nil with `error` set on failure.
    /// The default hands the input on.
    virtual fnd::Value run(const fnd::Value& input, fnd::Ref<fnd::Error>& error);

    /// What a saved workflow keeps of the action: {"parameters": ...} after updateParameters.
    fnd::Ref<fnd::Dictionary> archive();

protected:
    Action();

private:
    fnd::Ref<fnd::Dictionary> definition_;
    fnd::Ref<fnd::Dictionary> parameters_;
    fnd::Ref<fnd::Dictionary> accepts_;
    fnd::Ref<fnd::Dictionary> provides_;
    fnd::String uuid_;
};

class BundleAction : public Action {
    FND_CLASS(BundleAction, Action)
public:
    /// The definition an action bundle's Info.plist gives ("AMAccepts",
    /// "AMProvides", "AMDefaultParameters", each an empty dictionary when
    /// missing or not one, and "CFBundleIdentifier").
    static fnd::Ref<fnd::Dictionary> definitionFromBundle(const fnd::Bundle& bundle);
    const fnd::Ref<fnd::Bundle>& bundle() const noexcept { return bundle_; }
    void setBundle(const fnd::Ref<fnd::Bundle>& bundle) { bundle_ = bundle; }

protected:
    BundleAction() = default;

private:
    fnd::Ref<fnd::Bundle> bundle_;
};

/// AMCorvaneScriptAction: carries its bundle's script; never runs it.
class ScriptAction : public BundleAction {
    FND_CLASS(ScriptAction, BundleAction)
public:
    /// The text of the bundle's "main.scpt" ("" when it has none).
    const fnd::String& script() const noexcept { return script_; }
    void setScript(const fnd::String& script) { script_ = script; }
    /// Reads the script from the bundle, then the base steps.
    bool initWithDefinition(const fnd::Ref<fnd::Dictionary>& definition, const fnd::Ref<fnd::Dictionary>& archive) override;
    /// Scripts are not run here: nil with AMErrorScriptNotRun.
    fnd::Value run(const fnd::Value& input, fnd::Ref<fnd::Error>& error) override;

protected:
    ScriptAction() = default;

private:
    fnd::String script_;
};

} // namespace am

using AMAction = am::Action;
using AMBundleAction = am::BundleAction;
using AMCorvaneScriptAction = am::ScriptAction;
