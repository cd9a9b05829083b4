/*
 * Filters tables that map an ID to a description, by numeric ranges, tags or categories. The tag
 * selections return a dictionary of ID to ranges, which is the form the two range checks take as
 * `list`, so a caller can select by tag first and then choose among the result by value. Nothing
 * is kept between calls: the tables are only read, and returned containers are newly made.
 */
#include "TavoloProducer/catalogues/common/TPCatalogueSelection.hpp"

#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "fnd/Set.hpp"

namespace tpcatalogue {

namespace {

// Whether the criterion `value` under `key` passes: the preset's range,
// else the description's, else unconstrained.
bool criterionPasses(const fnd::Dictionary* preset, const fnd::Dictionary& description,
    const fnd::Value& key, const fnd::Value& value)
{
    // A preset's range replaces the description's for that key; the two are not intersected.
    auto range = preset ? rangeOf(preset->objectForKey(key)) : std::nullopt;
    if (!range)
        range = rangeOf(description.objectForKey(key));
    if (!range)
        return true;
    // A value that is not a whole number fails only here, where a range exists; without a range it
    // has already passed.
    auto whole = wholeValue(value);
    return whole && liesInRange(*whole, *range);
}

bool arrayHoldsTag(const fnd::Array* tags, const fnd::Value& tag)
{
    return tags && tags->containsObject(tag);
}

} // namespace

fnd::Ref<fnd::Array> presetsMatchingCriteria(
    const fnd::Dictionary& table, const fnd::Dictionary& criteria)
{
    auto result = fnd::Array::createMutable();
    auto empty = fnd::Dictionary::create();
    for (const auto& entry : table) {
        auto description = entry.value.asDictionary();
        if (!entry.key.isString() || !description || entry.key.asString() == "Default")
            continue;
        auto id = entry.key.asString();
        auto presets = dictionaryEntry(description.get(), "presets");
        // The first failing criterion drops the preset, and empty criteria admit every preset.
        auto test = [&](const fnd::String& presetID, const fnd::Dictionary* preset) {
            for (const auto& criterion : criteria)
                if (!criterionPasses(preset, *description, criterion.key, criterion.value))
                    return;
            result->addObject(combinedID(id, presetID));
        };
        // The empty dictionary stands in for the preset, so the description's ranges alone decide.
        if (!presets || presets->isEmpty()) {
            test(fnd::String("Default"), empty.get());
            continue;
        }
        for (const auto& preset : *presets)
            if (preset.key.isString())
                test(preset.key.asString(), preset.value.asDictionary().get());
    }
    return result;
}

fnd::Ref<fnd::Dictionary> constraintsForPresetsMatchingTags(
    const fnd::Dictionary& table, const fnd::Array* list, const fnd::Array* tags)
{
    // The cast only lets the caller's array be retained; it is not written to here.
    auto ids
        = list ? fnd::Ref<fnd::Array>::retain(const_cast<fnd::Array*>(list)) : stringKeys(&table);
    if (ids->count() == 0)
        return nullptr;
    // Expanded combined IDs, first appearance kept, duplicates collapsed.
    auto expanded = fnd::Array::createMutable();
    auto seen = fnd::Set::createMutable();
    auto add = [&](const fnd::String& combined) {
        if (!seen->containsObject(combined)) {
            seen->addObject(combined);
            expanded->addObject(combined);
        }
    };
    for (size_t i = 0; i < ids->count(); ++i) {
        if (!(*ids)[i].isString())
            continue;
        auto id = (*ids)[i].asString();
        // An ID with a slash is taken as already combined and added without looking it up in the
        // table.
        if (id.utf8().find('/') != std::string_view::npos) {
            add(id);
            continue;
        }
        // An ID without presets contributes nothing here, whereas presetsMatchingCriteria counts
        // it as one "Default" preset.
        auto presets = dictionaryEntry(table.objectForKey(id).asDictionary().get(), "presets");
        if (presets)
            for (const auto& preset : *presets)
                if (preset.key.isString())
                    add(combinedID(id, preset.key.asString()));
    }
    auto result = fnd::Dictionary::createMutable();
    for (size_t i = 0; i < expanded->count(); ++i) {
        auto combined = (*expanded)[i].asString();
        fnd::String id, presetID;
        // Splitting at the last slash lets the entry ID hold slashes itself: "a/b/c" gives the
        // entry "a/b" and the preset "c".
        splitAtLastSlash(combined, &id, &presetID);
        auto description = table.objectForKey(id).asDictionary();
        auto preset
            = dictionaryEntry(dictionaryEntry(description.get(), "presets").get(), presetID.utf8());
        auto presetTags = arrayEntry(preset.get(), "tags");
        auto entryTags = arrayEntry(description.get(), "tags");
        bool passes = true;
        // Each tag may be met by either side: with "x" on the preset and "y" on the entry, a
        // request for both passes. Null `tags` skips the loop and lets everything through.
        for (size_t t = 0; tags && t < tags->count() && passes; ++t)
            passes = arrayHoldsTag(presetTags.get(), (*tags)[t])
                || arrayHoldsTag(entryTags.get(), (*tags)[t]);
        if (!passes)
            continue;
        // Merged into a new dictionary so the table's own constraints stay unchanged. The entry's
        // go in first, because the preset's must win under a shared key.
        auto constraints = fnd::Dictionary::createMutable();
        if (auto own = dictionaryEntry(description.get(), "constraints"))
            constraints->addEntriesFromDictionary(*own);
        if (auto own = dictionaryEntry(preset.get(), "constraints"))
            constraints->addEntriesFromDictionary(*own);
        result->setObject(fnd::Value(fnd::Ref<fnd::Object>(constraints)), combined);
    }
    return result;
}

fnd::Ref<fnd::Dictionary> constraintsForEntriesMatchingTags(
    const fnd::Dictionary& table, const fnd::Array* list, const fnd::Array* tags)
{
    // Null tags give no selection here, while constraintsForPresetsMatchingTags treats them as no
    // filter.
    if (!tags)
        return nullptr;
    auto ids
        = list ? fnd::Ref<fnd::Array>::retain(const_cast<fnd::Array*>(list)) : stringKeys(&table);
    if (ids->count() == 0)
        return nullptr;
    auto result = fnd::Dictionary::createMutable();
    for (size_t i = 0; i < ids->count(); ++i) {
        const auto& id = (*ids)[i];
        // The result doubles as the record of IDs already accepted; a repeated ID that failed is
        // tested again and fails again.
        if (!id.isString() || result->containsKey(id))
            continue;
        auto description = table.objectForKey(id).asDictionary();
        auto entryTags = arrayEntry(description.get(), "tags");
        // Only the entry's own "tags" count, so an entry without that array passes only when
        // `tags` is empty.
        bool passes = true;
        for (size_t t = 0; t < tags->count() && passes; ++t)
            passes = arrayHoldsTag(entryTags.get(), (*tags)[t]);
        if (!passes)
            continue;
        auto constraints = fnd::Dictionary::createMutable();
        if (auto own = dictionaryEntry(description.get(), "constraints"))
            constraints->addEntriesFromDictionary(*own);
        result->setObject(fnd::Value(fnd::Ref<fnd::Object>(constraints)), id);
    }
    return result;
}

fnd::Value randomEntryAbidingWithConstraints(const fnd::Dictionary* list,
    const fnd::Dictionary* values, TPRunGenerator* run, TPRunGenerator& own)
{
    if (!list)
        return fnd::Value();
    // Candidates are gathered before drawing, so a call uses one draw however many entries it
    // examines, and none when nothing is admitted. This keeps a seeded run's sequence predictable.
    std::vector<fnd::Value> candidates;
    for (const auto& entry : *list) {
        bool admitted = true;
        if (values) {
            auto ranges = entry.value.asDictionary();
            for (const auto& value : *values) {
                // An entry whose value is not a dictionary has no ranges and is admitted.
                auto range = ranges ? rangeOf(ranges->objectForKey(value.key)) : std::nullopt;
                if (!range)
                    continue;
                auto whole = wholeValue(value.value);
                if (!whole || !liesInRange(*whole, *range)) {
                    admitted = false;
                    break;
                }
            }
        }
        if (admitted)
            candidates.push_back(entry.key);
    }
    // Must come before the draw, since the remainder by a size of zero is undefined.
    if (candidates.empty())
        return fnd::Value();
    // With three candidates a draw of 7 picks index 1. Candidates follow the order of `list`, so a
    // seed repeats its choice only while that order holds.
    return candidates[tpDraw(run, own) % candidates.size()];
}

fnd::Ref<fnd::Array> entriesAbidingWithInclusiveConstraints(
    const fnd::Dictionary& list, const fnd::Dictionary* constraints)
{
    auto result = fnd::Array::createMutable();
    for (const auto& entry : list) {
        bool admitted = true;
        auto ranges = entry.value.asDictionary();
        if (constraints) {
            for (const auto& value : *constraints) {
                auto range = ranges ? rangeOf(ranges->objectForKey(value.key)) : std::nullopt;
                if (!range)
                    continue;
                auto whole = wholeValue(value.value);
                // The one difference from the check in randomEntryAbidingWithConstraints: for a
                // range from 2 to 5, the value 5 is admitted here and rejected there.
                if (!whole || !liesInRangeInclusive(*whole, *range)) {
                    admitted = false;
                    break;
                }
            }
        }
        if (admitted)
            result->addObject(entry.key);
    }
    return result;
}

fnd::Ref<fnd::Set> idsInCategory(const fnd::Dictionary& table, const fnd::String& categoryID)
{
    auto result = fnd::Set::createMutable();
    // "all" is a reserved ID: it also takes in entries that have no "categories" at all.
    const bool all = categoryID == "all";
    for (const auto& entry : table) {
        auto categories = arrayEntry(entry.value.asDictionary().get(), "categories");
        if (all || (categories && categories->containsObject(categoryID)))
            result->addObject(entry.key);
    }
    return result;
}

fnd::Ref<fnd::Array> allCategoryIDs(const fnd::Dictionary& names, const fnd::Dictionary& table)
{
    auto result = fnd::Array::createMutable();
    // Keys of one dictionary are distinct, so they need no duplicate check; the categories below
    // do, as entries can share them or repeat a key of `names`.
    for (const auto& entry : names)
        result->addObject(entry.key);
    for (const auto& entry : table) {
        auto categories = arrayEntry(entry.value.asDictionary().get(), "categories");
        for (size_t i = 0; categories && i < categories->count(); ++i)
            if (!result->containsObject((*categories)[i]))
                result->addObject((*categories)[i]);
    }
    return result;
}

fnd::String localizedCategoryName(
    const fnd::Dictionary& names, const fnd::Dictionary& table, const fnd::String& categoryID)
{
    auto named = names.objectForKey(categoryID);
    if (named.isString())
        return named.asString();
    for (const auto& entry : table) {
        auto description = entry.value.asDictionary();
        auto categories = arrayEntry(description.get(), "categories");
        if (!categories || !categories->containsObject(categoryID))
            continue;
        // An entry of the category without a name does not end the search; a later one may supply
        // it. If entries disagree, the first in table order wins.
        auto name = stringEntry(description.get(), "localizedCategoryName");
        if (!name.isEmpty())
            return name;
    }
    return categoryID;
}

// A null table gives an empty array, not null, so callers can test the count directly.
fnd::Ref<fnd::Array> stringKeys(const fnd::Dictionary* table)
{
    auto keys = fnd::Array::createMutable();
    if (table)
        for (const auto& entry : *table)
            if (entry.key.isString())
                keys->addObject(entry.key);
    return keys;
}

} // namespace tpcatalogue
