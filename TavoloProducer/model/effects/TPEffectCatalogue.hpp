#pragma once
// What an effect reads of the effect catalogue, with the model's meaning:
// the number of image slots is signed (-1: any number), and catalogue
// values of the wrong type (a number where the slot list belongs) read as
// the catalogue's defaults.
// Threads: any (the catalogue is safe from any thread).

#include "fnd/AttributedString.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>

namespace TPEffectCatalogue {

/// The slot list's count, else "numberOfImages" (-1: any number), else 0;
/// a million slots or more read as 0.
int64_t numberOfImages(const fnd::String& effectID);
/// "numberOfTexts", or 0 (also for a million or more).
int64_t numberOfTexts(const fnd::String& effectID);
double phaseInDuration(const fnd::String& effectID);
double phaseOutDuration(const fnd::String& effectID);
double mainDuration(const fnd::String& effectID);
/// The preset's attribute map, or null.
fnd::Ref<fnd::Dictionary> attributes(const fnd::String& effectID, const fnd::String& presetID);
/// The styled default text of a slot, or null.
fnd::Ref<fnd::AttributedString> defaultString(const fnd::String& effectID, const fnd::String& presetID, size_t index);

} // namespace TPEffectCatalogue
