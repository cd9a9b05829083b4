/*
 * Loads action bundles, makes actions from them, reads and writes workflows as property lists, and
 * runs the steps in turn. bundles_ links the stages: loadActionBundle files a bundle under its
 * identifier and makeAction looks it up there, so a bundle must be loaded before a workflow that
 * names it is read. Both readers end in actionsFrom. They return an empty vector on failure but
 * also for a workflow with an empty list, so the error is what tells the two apart.
 */
#include "automator/WorkflowRunner.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"

namespace am {

namespace {

/// Largest saved workflow read.
constexpr size_t kMaximumWorkflowBytes = size_t(4) << 20;
/// Most steps a workflow may hold.
constexpr size_t kMaximumActions = 1000;

// Callers may pass a null error pointer; they then learn of the failure from the return value
// alone.
void fail(fnd::Ref<fnd::Error>* out, AMErrorCode code, const fnd::String& text)
{
    if (out)
        *out = fnd::Error::create(fnd::String(AMErrorDomain), code,
            fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(text) } }));
}

} // namespace

bool WorkflowRunner::loadActionBundle(const fnd::String& path, fnd::Ref<fnd::Error>* error)
{
    auto bundle = fnd::Bundle::bundleWithPath(path);
    if (!bundle) {
        fail(error, AMErrorBadBundle, fnd::String::format("No action bundle at %@.", path));
        return false;
    }
    // Loading comes before the principal class is asked for, since that class lives in the
    // bundle's code. load() is handed the error pointer itself, so no text is added here.
    if (!bundle->load(error))
        return false;
    const fnd::ClassInfo* principal = bundle->principalClass();
    // Checked before the bundle is filed, so a bundle whose class is not a BundleAction never gets
    // into bundles_.
    if (!principal || !principal->isSubclassOf(BundleAction::staticClass())) {
        fail(error, AMErrorBadBundle, fnd::String::format("The bundle %@ has no action class.", path));
        return false;
    }
    // A second bundle with the same identifier replaces the first for actions made from then on.
    bundles_[bundle->bundleIdentifier()] = bundle;
    return true;
}

fnd::Ref<BundleAction> WorkflowRunner::makeAction(
    const fnd::String& bundleIdentifier, const fnd::Ref<fnd::Dictionary>& archive, fnd::Ref<fnd::Error>* error)
{
    auto found = bundles_.find(bundleIdentifier);
    if (found == bundles_.end()) {
        fail(error, AMErrorNoSuchAction, fnd::String::format("No loaded action bundle is called %@.", bundleIdentifier));
        return nullptr;
    }
    const fnd::ClassInfo* principal = found->second->principalClass();
    // A missing class, a failed creation and an object of another type all end as null and share
    // the error below.
    auto action = principal ? fnd::dynamicRefCast<BundleAction>(principal->createInstance()) : nullptr;
    if (!action) {
        fail(error, AMErrorNoSuchAction, fnd::String::format("The action of %@ could not be made.", bundleIdentifier));
        return nullptr;
    }
    // Must come before initWithDefinition, because ScriptAction reads its script from the bundle
    // during that call.
    action->setBundle(found->second);
    if (!action->initWithDefinition(BundleAction::definitionFromBundle(*found->second), archive)) {
        fail(error, AMErrorNoSuchAction, fnd::String::format("The action of %@ refused its definition.", bundleIdentifier));
        return nullptr;
    }
    return action;
}

std::vector<fnd::Ref<BundleAction>> WorkflowRunner::actionsFrom(const fnd::Value& root, fnd::Ref<fnd::Error>* error)
{
    // A root that is not a dictionary and an "actions" value that is not an array both leave list
    // null, so one test covers them.
    auto workflow = root.as<fnd::Dictionary>();
    auto list = workflow ? workflow->objectForKey(fnd::Value("actions")).as<fnd::Array>() : nullptr;
    if (!list) {
        fail(error, AMErrorBadWorkflow, fnd::String("The workflow has no list of actions."));
        return {};
    }
    // Tested before an action is made, so an overlong list costs no work; exactly 1000 entries are
    // accepted.
    if (list->count() > kMaximumActions) {
        fail(error, AMErrorBadWorkflow, fnd::String("The workflow holds too many actions."));
        return {};
    }
    std::vector<fnd::Ref<BundleAction>> actions;
    for (size_t i = 0; i < list->count(); ++i) {
        auto entry = list->objectAtIndex(i).as<fnd::Dictionary>();
        const fnd::Value identifier = entry ? entry->objectForKey(fnd::Value("bundle")) : fnd::Value();
        const fnd::Value parameters = entry ? entry->objectForKey(fnd::Value("parameters")) : fnd::Value();
        // Parameters may be absent, but if present they must be a dictionary. An entry that is not
        // a dictionary leaves the identifier nil and fails here too. The message counts from 1:
        // index 2 is reported as action 3.
        if (!identifier.isString() || (parameters.hasValue() && !parameters.as<fnd::Dictionary>())) {
            fail(error, AMErrorBadWorkflow, fnd::String::format("Action %lu of the workflow is not well formed.", (unsigned long)i + 1));
            return {};
        }
        // Wraps the parameters again in the form Action::initWithDefinition reads. With none
        // saved, the archive stays empty and the action keeps its defaults.
        auto archive = fnd::Dictionary::createMutable();
        if (parameters.hasValue())
            archive->setObject(parameters, fnd::Value("parameters"));
        auto action = makeAction(identifier.asString(), archive, error);
        // One action that can't be made discards those already built, so a caller never gets part
        // of a workflow. makeAction has already set the error.
        if (!action)
            return {};
        actions.push_back(action);
    }
    return actions;
}

std::vector<fnd::Ref<BundleAction>> WorkflowRunner::readWorkflow(const fnd::String& path, fnd::Ref<fnd::Error>* error)
{
    fnd::Ref<fnd::Error> readError;
    // The size limit, 4194304 bytes, goes to the reader, and its own error is passed on if nothing
    // is read.
    const fnd::Value root = fnd::plist::readFile(path, fnd::plist::Mutability::Immutable, nullptr, &readError, kMaximumWorkflowBytes);
    if (root.isNil()) {
        if (error)
            *error = readError;
        return {};
    }
    return actionsFrom(root, error);
}

std::vector<fnd::Ref<BundleAction>> WorkflowRunner::readWorkflowData(const fnd::Data& data, fnd::Ref<fnd::Error>* error)
{
    // The parse below takes no size limit, so the length is tested first.
    if (data.length() > kMaximumWorkflowBytes) {
        fail(error, AMErrorBadWorkflow, fnd::String("The workflow is too large."));
        return {};
    }
    fnd::String fault;
    // This reader reports a fault as text, not as an error object, so it is wrapped into one
    // below.
    const fnd::Value root = fnd::plist::read(data, fnd::plist::Mutability::Immutable, nullptr, &fault);
    if (root.isNil()) {
        fail(error, AMErrorBadWorkflow, fnd::String::format("The workflow is not a property list: %@", fault));
        return {};
    }
    return actionsFrom(root, error);
}

bool WorkflowRunner::writeWorkflow(
    const fnd::String& path, const std::vector<fnd::Ref<BundleAction>>& actions, fnd::Ref<fnd::Error>* error)
{
    auto list = fnd::Array::createMutable();
    for (const auto& action : actions) {
        auto entry = fnd::Dictionary::createMutable();
        entry->setObject(fnd::Value(action->bundle() ? action->bundle()->bundleIdentifier() : fnd::String()), fnd::Value("bundle"));
        // archive() lets the action update its parameters first. Only the inner dictionary is
        // stored, next to "bundle", which is the entry layout actionsFrom expects.
        entry->setObject(action->archive()->objectForKey(fnd::Value("parameters")), fnd::Value("parameters"));
        list->addObject(fnd::Value(entry));
    }
    auto workflow = fnd::Dictionary::create({ { fnd::Value("actions"), fnd::Value(list) } });
    return fnd::plist::writeFile(path, fnd::Value(workflow), fnd::plist::Format::XML, true, error);
}

fnd::Value WorkflowRunner::run(
    const std::vector<fnd::Ref<BundleAction>>& actions, const fnd::Value& input, fnd::Ref<fnd::Error>* error)
{
    fnd::Value value = input;
    for (const auto& action : actions) {
        // Each step starts with a fresh error, and the error alone decides whether the run stops:
        // a nil result without one is passed to the next step. An empty list of actions returns
        // the input itself.
        fnd::Ref<fnd::Error> stepError;
        value = action->run(value, stepError);
        if (stepError) {
            // The failed step's value is dropped and later steps don't run, so a ScriptAction ends
            // the workflow at its place.
            if (error)
                *error = stepError;
            return fnd::Value();
        }
    }
    return value;
}

} // namespace am
