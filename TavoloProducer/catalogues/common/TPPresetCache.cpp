/*
 * Resolves a preset in three steps: choose the stored preset, look for a finished result under the
 * ID and preset name, and otherwise build one from the preset's entries and the attribute
 * defaults. The build runs between two short locks, so a slow one does not hold up other readers.
 * The description is not part of the cache key, so one cache must serve one set of descriptions in
 * which an ID keeps its meaning.
 */
#include "TavoloProducer/catalogues/common/TPPresetCache.hpp"

#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "fnd/Log.hpp"

namespace {

// The type is looked up in the description's "attributes", not guessed from the value, so a text
// under an undescribed key stays a text.
bool isColorAttribute(const fnd::Dictionary* attributes, const fnd::Value& key)
{
    if (!attributes)
        return false;
    auto description = attributes->objectForKey(key).asDictionary();
    return description && tpcatalogue::stringEntry(description.get(), "type") == "color";
}

// A colour text as a colour; other values stay as they are. False (with one
// log line) when the text is not a colour: the entry is then left out.
bool colorValue(
    const fnd::Value& value, const fnd::String& id, const fnd::Value& key, fnd::Value* out)
{
    if (!value.isString()) {
        *out = value;
        return true;
    }
    auto color = tpcatalogue::colorFromComponentsText(value.asString().utf8());
    if (!color) {
        fnd::log(
            "Wendlow Slideshow: colour text '%@' of attribute '%@' in '%@' is not four numbers\n",
            value.asString(), key.stringValue(), id);
        return false;
    }
    *out = fnd::Value(fnd::Ref<fnd::Object>(color));
    return true;
}

// The preset's entries go in first and defaults fill the gaps, so the preset wins. A colour text
// that cannot be read is left out in the first pass and so gets its default in the second: "1 0 0"
// has three parts and gives way to a default of "0 0 0 1". If the default is unreadable too, the
// attribute stays absent.
fnd::Ref<fnd::Dictionary> resolvedPreset(
    const fnd::String& id, const fnd::Dictionary& description, const fnd::Dictionary* preset)
{
    auto attributes = tpcatalogue::dictionaryEntry(&description, "attributes");
    auto resolved = fnd::Dictionary::createMutable();
    if (preset) {
        for (const auto& entry : *preset) {
            fnd::Value value = entry.value;
            if (isColorAttribute(attributes.get(), entry.key)
                && !colorValue(entry.value, id, entry.key, &value))
                continue;
            resolved->setObject(value, entry.key);
        }
    }
    resolved->setObject(fnd::String(""), fnd::String("processed"));
    if (attributes) {
        for (const auto& entry : *attributes) {
            if (resolved->containsKey(entry.key))
                continue;
            auto attribute = entry.value.asDictionary();
            if (!attribute)
                continue;
            auto fallback = attribute->objectForKey(fnd::String("default"));
            if (fallback.isNil())
                continue;
            fnd::Value value = fallback;
            if (isColorAttribute(attributes.get(), entry.key)
                && !colorValue(fallback, id, entry.key, &value))
                continue;
            resolved->setObject(value, entry.key);
        }
    }
    return fnd::dynamicRefCast<fnd::Dictionary>(resolved->copy());
}

} // namespace

fnd::Ref<fnd::Dictionary> TPPresetCache::resolve(
    const fnd::String& id, const fnd::Dictionary& description, const fnd::String& presetID)
{
    auto presets = tpcatalogue::dictionaryEntry(&description, "presets");
    fnd::String used = presetID.isEmpty() ? fnd::String("Default") : presetID;
    fnd::Value preset = presets ? presets->objectForKey(used) : fnd::Value();
    // An unknown preset is renamed to "Default" before the key is built, so such requests share
    // one cached result. With no "Default" either, the result holds the attribute defaults and
    // "processed".
    if (preset.isNil()) {
        used = fnd::String("Default");
        preset = presets ? presets->objectForKey(used) : fnd::Value();
    }
    auto presetDictionary = preset.asDictionary();
    if (presetDictionary && presetDictionary->containsKey(fnd::String("processed")))
        return presetDictionary;

    std::string key(id.utf8());
    // The zero byte keeps the pairs "ab" + "c" and "a" + "bc" from forming the same key.
    key += '\0';
    key += used.utf8();
    {
        std::lock_guard guard(mutex_);
        auto found = resolved_.find(key);
        if (found != resolved_.end())
            return found->second;
    }
    auto made = resolvedPreset(id, description, presetDictionary.get());
    std::lock_guard guard(mutex_);
    // Another thread may have stored the same key while this one was building. emplace leaves an
    // existing entry alone, so the later result is dropped and both callers get the first.
    return resolved_.emplace(std::move(key), std::move(made)).first->second;
}
