/*
 * Holds an action's state from setup to saving. initWithDefinition fills the accepted and provided
 * descriptions and the parameters from a definition dictionary, then lets an archive replace the
 * parameters; archive() gives back a dictionary of the shape that step reads. The base run hands
 * its input on unchanged, while the script action loads its script text but answers a run with an
 * error.
 */
#include "automator/Action.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/UUID.hpp"

#include <fstream>
#include <sstream>

FND_DEFINE_CLASS_NAMED(am::Action, "AMAction", nullptr)
FND_DEFINE_CLASS_NAMED(am::BundleAction, "AMBundleAction", nullptr)
FND_DEFINE_CLASS_NAMED(am::ScriptAction, "AMCorvaneScriptAction", nullptr)

namespace am {

namespace {

// Gives the caller a mutable copy, so edits to an action's dictionaries don't reach the definition
// or archive they came from. A value that isn't a dictionary, nil included, turns into a new empty
// one.
fnd::Ref<fnd::Dictionary> mutableDictionary(const fnd::Value& value)
{
    auto dictionary = value.as<fnd::Dictionary>();
    return dictionary ? fnd::dynamicRefCast<fnd::Dictionary>(dictionary->mutableCopy()) : fnd::Dictionary::createMutable();
}

fnd::Ref<fnd::Error> error(AMErrorCode code, const char* text)
{
    return fnd::Error::create(fnd::String(AMErrorDomain), code,
        fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(text) } }));
}

/// A script larger than this is not carried.
constexpr std::streamsize kMaximumScriptBytes = 1 << 20;

} // namespace

// The dictionaries exist from construction on, because archive() dereferences parameters_ without
// a check.
Action::Action()
    : parameters_(fnd::Dictionary::createMutable())
    , accepts_(fnd::Dictionary::createMutable())
    , provides_(fnd::Dictionary::createMutable())
    , uuid_(fnd::UUID::create().string())
{
}

bool Action::initWithDefinition(const fnd::Ref<fnd::Dictionary>& definition, const fnd::Ref<fnd::Dictionary>& archive)
{
    if (!definition)
        return false;
    definition_ = definition;
    accepts_ = mutableDictionary(definition->objectForKey(fnd::Value("AMAccepts")));
    provides_ = mutableDictionary(definition->objectForKey(fnd::Value("AMProvides")));
    parameters_ = mutableDictionary(definition->objectForKey(fnd::Value("AMDefaultParameters")));
    // Saved parameters replace the defaults as a whole and are not merged by key: defaults {a: 1,
    // b: 2} with saved {a: 5} leave {a: 5}. An archive with no dictionary under "parameters"
    // leaves the defaults standing.
    if (archive) {
        if (auto saved = archive->objectForKey(fnd::Value("parameters")).as<fnd::Dictionary>())
            parameters_ = mutableDictionary(fnd::Value(saved));
    }
    return true;
}

void Action::setParameters(const fnd::Ref<fnd::Dictionary>& parameters)
{
    parameters_ = mutableDictionary(fnd::Value(parameters));
    parametersUpdated();
}

fnd::Value Action::run(const fnd::Value& input, fnd::Ref<fnd::Error>&) { return input; }

fnd::Ref<fnd::Dictionary> Action::archive()
{
    // Runs before the copy, so whatever this hook writes into parameters_ is part of what gets
    // saved.
    updateParameters();
    return fnd::Dictionary::create({ { fnd::Value("parameters"), fnd::Value(parameters_->copy()) } });
}

fnd::Ref<fnd::Dictionary> BundleAction::definitionFromBundle(const fnd::Bundle& bundle)
{
    auto definition = fnd::Dictionary::createMutable();
    for (const char* key : { "AMAccepts", "AMProvides", "AMDefaultParameters" })
        definition->setObject(fnd::Value(mutableDictionary(bundle.objectForInfoDictionaryKey(fnd::String(key)))), fnd::Value(key));
    definition->setObject(fnd::Value(bundle.bundleIdentifier()), fnd::Value("CFBundleIdentifier"));
    return definition;
}

bool ScriptAction::initWithDefinition(const fnd::Ref<fnd::Dictionary>& definition, const fnd::Ref<fnd::Dictionary>& archive)
{
    // The bundle has to be set before this call, or no script is looked for. A missing bundle or
    // script does not fail the setup.
    if (bundle()) {
        const fnd::String path = bundle()->pathForResource(fnd::String("main"), fnd::String("scpt"));
        if (!path.isEmpty()) {
            std::ifstream file(path.str(), std::ios::binary);
            std::ostringstream text;
            char buffer[4096];
            std::streamsize total = 0;
            // The last read usually comes up short and fails, so gcount() decides whether bytes
            // are left: a 5000-byte file gives 4096, then 904 from a failed read, then 0, which
            // ends the loop.
            while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
                total += file.gcount();
                if (total > kMaximumScriptBytes)
                    break;
                text.write(buffer, file.gcount());
            }
            // An oversized script is dropped whole, never kept cut off. Exactly 1048576 bytes
            // still pass; bytes that can't be decoded as UTF-8 give an empty string.
            if (total <= kMaximumScriptBytes)
                script_ = fnd::String::fromBytes(text.str().data(), text.str().size(), fnd::StringEncoding::UTF8).value_or(fnd::String());
        }
    }
    return BundleAction::initWithDefinition(definition, archive);
}

fnd::Value ScriptAction::run(const fnd::Value&, fnd::Ref<fnd::Error>& outError)
{
    outError = error(AMErrorScriptNotRun,
        "Script actions are not run: the platform's script language does not exist on this system "
        "(the action and its script are kept in the workflow, unrun).");
    return fnd::Value();
}

} // namespace am
