#pragma once
// The keyed archives in legacy stored settings come from stored photos and
// are outside data. They are decoded with a class allow-list (property-list
// values, vectors and colours), at most 1 MiB, values nested at most four
// deep and 256 values in all; the root must be a dictionary.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <string_view>

/// The archived dictionary, or null (with one log line naming `owner` and
/// `archiveKey`) when the archive cannot be read within the limits.
fnd::Ref<fnd::Dictionary> dgDecodeLegacyArchive(
    const fnd::Data& data, std::string_view owner, const fnd::String& archiveKey);
