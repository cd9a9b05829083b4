#pragma once
// The decoder's RAW role filters, registered hidden under their role names:
// RAWConvert, RAWAdjustExposureAndBias, RAWAdjustColorMatrix,
// RAWAdjustColorTRC, RAWPreserveHueGamutMap, RAWTemperatureAdjust,
// RAWAdjustColors, RAWGamutMapping (the chain of format version 2, in slot
// order), and CIRAWTemperatureAdjust and CIRAWGamutMapping (the two-filter
// chain of older versions). Their maths is in doc/RawMaths.md.
// Ownership: the filters made are the caller's.
// Threads: making the chain is safe from any thread; each filter is used by
// one thread at a time.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"

#include <string_view>

namespace iio::rawfilters {

/// The role names of the version-2 chain, in slot order.
inline constexpr std::string_view kRAWRoleNames[]
    = { "RAWConvert", "RAWAdjustExposureAndBias", "RAWAdjustColorMatrix", "RAWAdjustColorTRC",
          "RAWPreserveHueGamutMap", "RAWTemperatureAdjust", "RAWAdjustColors", "RAWGamutMapping" };

/// Fresh role filters in slot order, set from the RAW dictionary's data: the
/// camera matrix ("_cameraMatrix", camera from XYZ), the as-shot white point
/// ("wx", "wy") and neutral ("_asShotNeutral"), the baseline exposure
/// ("_baselineExposure"), the boost values ("bamt", "bphamt") and the
/// dictionary itself for the gamut mapping.
fnd::Ref<fnd::Array> makeRAWFilters(const fnd::Dictionary& rawDictionary);

/// Adds "filters" (makeRAWFilters) to a mutable RAW dictionary.
void addRAWFilters(fnd::Dictionary& rawDictionary);

/// Makes sure the role filters are registered (they register at load; this
/// keeps the object file linked in static builds).
void registerRAWFilters();

} // namespace iio::rawfilters
