#pragma once
// Array additions over the versioned translations: an array with each element
// replaced by its translation, and an array's elements ordered by their
// translations. Elements that are not strings stand for themselves.
// Ownership: results are new arrays. Threads: the translator's (the main thread).
// Errors: none; a missing translation is the element itself.

#include "fnd/Array.hpp"

class ISTranslator;

namespace ISNSArrayExtensions {

/// Each element replaced by its translation from `translator` (null: the shared one).
fnd::Ref<fnd::Array> arrayByLocalizingComponents(const fnd::Array& array, ISTranslator* translator = nullptr);
/// The elements themselves, ordered by compare: of their translations (pairs of
/// element and translation sorted by their translations; equal ones keep their order).
fnd::Ref<fnd::Array> arraySortedInLocalizedOrder(const fnd::Array& array, ISTranslator* translator = nullptr);

} // namespace ISNSArrayExtensions
