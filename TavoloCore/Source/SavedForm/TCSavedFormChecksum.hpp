#pragma once
// The CRC-32 of the saved form: a canonical encoding of a property list,
// each value's kind and its exact contents, dictionary entries in the byte
// order of their keys, reals as the bits of a double, integers as one signed
// kind (an unsigned one above INT64_MAX keeps a kind of its own). Files that
// hold the same values in another encoding (XML, a peer's binary writer,
// single instead of double reals) give the same sum. An empty string value or
// data object starts the sum again (the first form handed zlib a null pointer
// there), so only what follows it in the encoding is covered. Stored files
// carry the sum, so the encoding never changes (TCSavedFormPinTest pins it).
// Ownership: borrows the values for the call.
// Threads: a pure function; the values must not change during the call.

#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <optional>

namespace tc::detail {

/// The sum of `form` less its entry under `skippedKey` (none when null);
/// none when the form holds a value no property list has, a key that is not
/// a string, or nests deeper than 512 levels.
std::optional<uint32_t> savedFormChecksum(const fnd::Dictionary& form, const char* skippedKey = nullptr);

} // namespace tc::detail
