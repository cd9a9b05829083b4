#pragma once
// Reading downloaded configuration bytes: the system's sequential archive,
// accepted only when every object it names is of a property-list class
// (strings, numbers, data, dates, arrays, dictionaries), checked before
// anything is unarchived; else UTF-8 property-list text (XML or the older
// text form). Nothing else is ever made from the bytes.
// Threads: pure functions; any thread.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

namespace pmconfig::detail {

/// Every object item of the sequential archive names a property-list class
/// (walked without unarchiving; nesting bounded). False for anything that
/// is not such an archive.
bool sequentialArchiveHoldsOnlyPropertyListClasses(const fnd::Data& data);

/// The dictionary the bytes hold in one of the two accepted forms; null
/// otherwise.
fnd::Ref<fnd::Dictionary> configurationDictionaryFromData(const fnd::Data& data);

} // namespace pmconfig::detail
