#pragma once
// describe: the old-style (OpenStep) text form that the platform's
// description gives collections: dictionaries "{\n    key = value;\n}" with
// keys sorted when all are strings, arrays "(\n    a,\n    b\n)", sets
// "{(\n    a\n)}", strings quoted only when they hold characters outside
// letters, digits and "_$./:-" (non-ASCII as \Uxxxx), data "<0a0b0c0d 0e0f>",
// dates in their description form, numbers in the shortest round-trip text of
// their width (booleans 1 and 0), the null marker "<null>", other objects by
// their description. Nested collections are indented as the platform does.
// Threads: pure functions.

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string>

namespace fnd {

String describe(const Value& value);
/// Appends the form of `value` at nesting `level` (4 spaces each).
void describeInto(std::string& out, const Value& value, int level);
/// A string in the form's quoting rule ("a b" becomes "\"a b\"").
std::string quoteIfNeeded(std::string_view text);
/// The shortest text that reads back to the same double (or float when `single`).
std::string shortestRealText(double value, bool single);

} // namespace fnd
