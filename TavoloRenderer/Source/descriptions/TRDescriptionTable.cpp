/*
 * Gathers library descriptions into one dictionary keyed by identifier, then answers lookups and
 * fills in presets on demand. Loading must run in order: the add methods first, then
 * finishLoading, then lookups. finishLoading builds locks_, which maps the address of a "presets"
 * dictionary to its mutex, and completedPreset and presetsLock find the mutex again through that
 * address. completedPreset writes its result back into the same "presets" dictionary, so after
 * loading that is the state that still changes. Without finishLoading no lock is found, and
 * presets read as bare attribute defaults.
 */
#include "TavoloRenderer/Source/descriptions/TRDescriptionTable.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "ci/Color.hpp"
#include "fnd/Log.hpp"

namespace trdescriptions {

namespace {

const fnd::String kPresetsKey("presets");
const fnd::String kAttributesKey("attributes");
// Marks a dictionary that completeValues has built. Readers test for the key's presence, not its
// value.
const fnd::String kProcessedKey("processed");
const fnd::String kPatchPathKey("patchPath");

// The Core Image colour of a colour text; nil for anything that is not one.
fnd::Value colorFromText(const fnd::Value& text)
{
    if (!text.isString())
        return fnd::Value();
    auto color = ci::Color::colorWithString(text.asString().utf8());
    return color ? fnd::Value(color) : fnd::Value();
}

bool isColorAttribute(const fnd::Ref<fnd::Dictionary>& attributes, const fnd::Value& key)
{
    // Without attribute descriptions no key counts as a colour, so preset entries are copied
    // unchanged.
    if (!attributes)
        return false;
    auto description = attributes->objectForKey(key).asDictionary();
    return description && description->objectForKey(fnd::String("type")).asString() == "color";
}

// Steps 5 to 7 of completion: the preset's entries with colour texts turned
// into colours, then the defaults of the attributes it lacks. A colour text
// that does not parse is dropped, so the attribute's default takes its place.
fnd::Ref<fnd::Dictionary> completeValues(const fnd::Ref<fnd::Dictionary>& preset, const fnd::Ref<fnd::Dictionary>& attributes)
{
    // Example: preset {width: 5} with defaults width 1 and height 2 gives {width: 5, height: 2}
    // plus the marker.
    auto result = fnd::Dictionary::createMutable();
    if (preset) {
        for (const auto& entry : *preset) {
            if (isColorAttribute(attributes, entry.key)) {
                // A value that is not text gives nil here too, so completing an already completed
                // dictionary would lose its colours. The marker check in completedPreset prevents
                // that.
                auto color = colorFromText(entry.value);
                if (!color.isNil())
                    result->setObject(color, entry.key);
            } else {
                result->setObject(entry.value, entry.key);
            }
        }
    }
    if (attributes) {
        for (const auto& entry : *attributes) {
            // Preset values win over defaults. A colour dropped above is absent from the result,
            // so it falls through to its default.
            if (result->containsKey(entry.key))
                continue;
            auto description = entry.value.asDictionary();
            if (!description)
                continue;
            auto value = description->objectForKey(fnd::String("default"));
            if (value.isNil())
                continue;
            // Default colours are stored as text as well; one that does not parse leaves the
            // attribute out of the result.
            if (isColorAttribute(attributes, entry.key))
                value = colorFromText(value);
            if (!value.isNil())
                result->setObject(value, entry.key);
        }
    }
    // Set last, so an entry of the same name from the preset or attributes cannot replace the
    // marker.
    result->setObject(fnd::String(""), kProcessedKey);
    return result;
}

} // namespace

TRDescriptionTable::TRDescriptionTable() : descriptions_(fnd::Dictionary::createMutable()) { }

void TRDescriptionTable::addListFile(const fnd::String& folder, const fnd::String& fileName,
    const fnd::String& compositionFolder, TRListEntryRule rule, const std::vector<fnd::String>& libraryFolders)
{
    TCEffectLibrary::readListFile(folder, fileName, rule == TRListEntryRule::Composition ? compositionFolder : fnd::String(),
        [&](const fnd::String& identifier, const fnd::Ref<fnd::Dictionary>& entry, const fnd::String& compositionPath) {
            // Works on a copy, so that changing "patchPath" leaves the reader's entry untouched
            // and finishLoading can later replace "presets".
            auto description = fnd::dynamicRefCast<fnd::Dictionary>(entry->mutableCopy());
            if (rule == TRListEntryRule::Composition) {
                description->setObject(compositionPath, kPatchPathKey);
            } else {
                auto patchPath = description->objectForKey(kPatchPathKey);
                // An absent path is accepted. The string test comes before the library test, so
                // asString is reached only for text, and any other kind of value is refused.
                if (!patchPath.isNil()
                    && (!patchPath.isString()
                        || !TCEffectLibrary::isPathInsideLibrary(patchPath.asString(), libraryFolders))) {
                    fnd::log("Wendlow Slideshow: refused patchPath '%@' of '%@'\n", patchPath.stringValue(), identifier);
                    // Only the path is dropped; the rest of the description is still added below.
                    description->removeObjectForKey(kPatchPathKey);
                }
            }
            // A later entry with the same identifier replaces the earlier description whole,
            // whether it came from a list file or a bundle.
            descriptions_->setObject(description, identifier);
        });
}

void TRDescriptionTable::addBundles(const fnd::String& folder, const TCEffectLibraryBundleKind& kind)
{
    TCEffectLibrary::readBundles(folder, kind, [&](const TCEffectLibraryBundle& bundle) {
        auto description = fnd::Dictionary::createMutable();
        description->addEntriesFromDictionary(*bundle.description);
        // Added second, so localized entries win over those of the same name, "patchName"
        // included, which is read from the merged result.
        description->addEntriesFromDictionary(*bundle.localizedDescription);
        fnd::String patchPath;
        // On false the bundle is skipped, and a description already loaded under its identifier
        // stays. True with an empty path keeps the bundle without a composition.
        if (!TCEffectLibrary::compositionPathInBundle(
                bundle.bundlePath, description->objectForKey(fnd::String("patchName")), bundle.identifier, &patchPath))
            return;
        // A bundle's composition is its "patchName" only: a path given in
        // its files is never used.
        if (patchPath.isEmpty())
            description->removeObjectForKey(kPatchPathKey);
        else
            description->setObject(patchPath, kPatchPathKey);
        descriptions_->setObject(description, bundle.identifier);
    });
}

void TRDescriptionTable::finishLoading()
{
    // The loop changes the inner descriptions but not descriptions_ itself, so the iteration stays
    // valid.
    for (const auto& entry : *descriptions_) {
        auto description = entry.value.asDictionary();
        auto presets = description->objectForKey(kPresetsKey).asDictionary();
        if (!presets)
            continue;
        // A dictionary that already has a lock is shared with an earlier description. If A and B
        // both hold P, A keeps P and B gets a copy, so completing a preset of A cannot alter B.
        if (!presets->isMutable() || locks_.count(presets.get())) {
            presets = fnd::dynamicRefCast<fnd::Dictionary>(presets->mutableCopy());
            description->setObject(presets, kPresetsKey);
        }
        // The key is a raw address, valid because the description holds the dictionary; replacing
        // "presets" later would leave it without a lock. The mutex sits behind a unique_ptr, so
        // pointers from presetsLock survive a rehash of the map.
        locks_.emplace(presets.get(), std::make_unique<std::recursive_mutex>());
    }
}

fnd::Ref<fnd::Dictionary> TRDescriptionTable::description(const fnd::String& identifier) const
{
    return descriptions_->objectForKey(identifier).asDictionary();
}

fnd::Value TRDescriptionTable::value(const fnd::String& identifier, const fnd::String& key) const
{
    auto found = description(identifier);
    return found ? found->objectForKey(key) : fnd::Value();
}

// Returns the same mutex that completedPreset takes. It is recursive, so a thread holding it may
// call completedPreset for the same description.
std::recursive_mutex* TRDescriptionTable::presetsLock(const fnd::String& identifier) const
{
    auto found = description(identifier);
    if (!found)
        return nullptr;
    auto presets = found->objectForKey(kPresetsKey).asDictionary();
    auto lock = presets ? locks_.find(presets.get()) : locks_.end();
    return lock == locks_.end() ? nullptr : lock->second.get();
}

fnd::Ref<fnd::Dictionary> TRDescriptionTable::completedPreset(
    const fnd::String& identifier, const fnd::String& presetID, bool filterPreset) const
{
    auto found = description(identifier);
    auto attributes = found ? found->objectForKey(kAttributesKey).asDictionary() : nullptr;
    auto presets = found ? found->objectForKey(kPresetsKey).asDictionary() : nullptr;
    auto lock = presets ? locks_.find(presets.get()) : locks_.end();
    if (lock == locks_.end()) // no presets: the defaults alone, never cached
        return completeValues(nullptr, attributes);

    // Held until return, so two threads asking for one preset cannot both complete it and end up
    // with different dictionaries.
    std::lock_guard<std::recursive_mutex> guard(*lock->second);
    fnd::Value key = presetID;
    auto stored = presets->objectForKey(key);
    if (stored.isNil()) {
        // The key changes along with the lookup, so the result is stored under "Default" and
        // unknown preset names add no entries. Asking for "A" and then "B", both unknown, yields
        // one shared dictionary.
        key = fnd::String("Default");
        stored = presets->objectForKey(key);
    }
    auto preset = stored.asDictionary();
    auto values = preset;
    // A filter preset wraps its values in its own "attributes" entry; other presets are the values
    // themselves.
    if (filterPreset)
        values = preset ? preset->objectForKey(kAttributesKey).asDictionary() : nullptr;
    if (values && values->containsKey(kProcessedKey))
        return values;

    auto completed = completeValues(values, attributes);
    if (filterPreset) {
        // The preset is copied so its other entries survive beside the completed "attributes",
        // while the previous dictionary stays unchanged for anyone still holding it.
        auto copy = preset ? fnd::dynamicRefCast<fnd::Dictionary>(preset->mutableCopy()) : fnd::Dictionary::createMutable();
        copy->setObject(completed, kAttributesKey);
        presets->setObject(copy, key);
    } else {
        presets->setObject(completed, key);
    }
    return completed;
}

} // namespace trdescriptions
