#pragma once
// The multipart/form-data body of the order server's requests (RFC 2046 and
// RFC 7578): one part per form entry, in the dictionary's order, each with
// its disposition line and the value's bytes: data as it is, strings as
// UTF-8, numbers in decimal, arrays and dictionaries in the old-style
// property-list text. The boundary is the order server's usual one while no
// value contains it, else a random one that no value contains. Names are
// written in double quotes with '"', CR and LF percent-escaped.
// Ownership: results are new objects. Threads: stateless.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string>

namespace PSMultipartForm {
/// The bytes of a form value.
std::string valueBytes(const fnd::Value& value);
/// The default boundary, unless a value contains it; then a random one that
/// no value contains, or empty when no random bytes could be had.
fnd::String boundaryForForm(const fnd::Dictionary& form);
/// Tests only: the random generators (null: the usual ones, OpenSSL's, then the kernel's).
void setRandomSourcesForTesting(bool (*primary)(unsigned char*, size_t), bool (*fallback)(unsigned char*, size_t));
/// The body for the form and boundary.
fnd::Ref<fnd::Data> body(const fnd::Dictionary& form, const fnd::String& boundary);
/// The field name as written between the quotes.
std::string escapedName(std::string_view name);
} // namespace PSMultipartForm
