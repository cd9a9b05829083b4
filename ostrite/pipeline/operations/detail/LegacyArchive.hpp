#pragma once
// The keyed archives in legacy stored settings come from stored photos and
// are outside data. They are decoded with a class allow-list (property-list
// values, vectors and colours), at most 1 MiB, values nested at most four
// deep and 256 values in all; the root must be a dictionary.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <string_view>

class DGOperation;
namespace ci {
class Filter;
}

/// The archived dictionary, or null (with one log line naming `owner` and
/// `archiveKey`) when the archive cannot be read within the limits.
fnd::Ref<fnd::Dictionary> dgDecodeLegacyArchive(
    const fnd::Data& data, std::string_view owner, const fnd::String& archiveKey);

/// The key of a filter's legacy archive: its name with "DG" turned into "KM",
/// then "-Settings"; "Settings" for no filter.
fnd::String dgLegacyFilterSettingsKey(const ci::Filter* filter);
/// Sets the filter's values from its archive in a legacy dictionary: only
/// the filter's input keys, each with a value of the kind that input takes
/// (numbers clamped to the input's range), announcing on the operation each
/// key that is also one of its inputs. Everything else is ignored with one
/// log line.
void dgCopyLegacyFilterSettings(DGOperation& operation, const fnd::Dictionary* dictionary, ci::Filter* filter);
