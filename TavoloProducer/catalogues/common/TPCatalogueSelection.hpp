#pragma once
// Selections over a catalogue's table (ID -> description) shared by the
// effect, transition, filter and frame catalogues: presets admitted by
// criterion values, tag selections with merged constraint ranges, and the
// random choice among the entries whose ranges admit given values.

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

namespace tpcatalogue {

/// Combined preset IDs of `table` admitted by `criteria` (key -> number): a
/// criterion value must lie in the preset's range text under its key, else
/// in the description's, else the key does not constrain. An entry whose ID
/// is "Default" is skipped; one without presets counts as one "Default"
/// preset without keys. Table order, then preset order.
fnd::Ref<fnd::Array> presetsMatchingCriteria(
    const fnd::Dictionary& table, const fnd::Dictionary& criteria);

/// Tag selection with preset expansion (transitions, filters): `list` of IDs
/// and combined IDs (null: all IDs of the table); an entry without "/"
/// contributes one combined ID per preset. A combined ID (split at its last
/// "/") passes when every tag of `tags` is in the preset's or the entry's
/// "tags"; it maps to the entry's "constraints" overlaid by the preset's.
/// Null for an empty list.
fnd::Ref<fnd::Dictionary> constraintsForPresetsMatchingTags(
    const fnd::Dictionary& table, const fnd::Array* list, const fnd::Array* tags);

/// Tag selection of whole entries (frames): null without tags or for an
/// empty list; each distinct listed ID passes when its "tags" hold every tag
/// (an empty tag list passes all) and maps to a copy of its "constraints".
fnd::Ref<fnd::Dictionary> constraintsForEntriesMatchingTags(
    const fnd::Dictionary& table, const fnd::Array* list, const fnd::Array* tags);

/// One ID of `list` (ID -> key -> range text) whose ranges admit every
/// value of `values` (upper end excluded; keys without a range do not
/// constrain; null values: every ID), drawn once from `run` or `own`; nil
/// when none is admitted.
fnd::Value randomEntryAbidingWithConstraints(const fnd::Dictionary* list,
    const fnd::Dictionary* values, TPRunGenerator* run, TPRunGenerator& own);

/// The IDs of `list` (ID -> key -> range text) whose ranges admit every
/// value of `constraints`, both range ends included; every ID without constraints.
fnd::Ref<fnd::Array> entriesAbidingWithInclusiveConstraints(
    const fnd::Dictionary& list, const fnd::Dictionary* constraints);

/// Category helpers: IDs whose "categories" hold `categoryID` ("all": every ID).
fnd::Ref<fnd::Set> idsInCategory(const fnd::Dictionary& table, const fnd::String& categoryID);
/// The name table's keys, then every category named by an entry that is not yet listed.
fnd::Ref<fnd::Array> allCategoryIDs(const fnd::Dictionary& names, const fnd::Dictionary& table);
/// The name table's entry, else the "localizedCategoryName" of the first entry
/// in the category that has one, else the category ID.
fnd::String localizedCategoryName(
    const fnd::Dictionary& names, const fnd::Dictionary& table, const fnd::String& categoryID);

/// Every string key of `table`, in table order.
fnd::Ref<fnd::Array> stringKeys(const fnd::Dictionary* table);

} // namespace tpcatalogue
