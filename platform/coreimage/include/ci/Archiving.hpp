#pragma once
// Keyed archives of vectors and colours, in the platform's container layout
// (fnd/KeyedArchiver.hpp), so that stored filter settings that hold them
// read back and are written the same way:
// - a Vector is an object of class "CIVector" with "CIVectorCount" (its
//   2 to 4 components, an integer) and "CIVectorValue" (its text form,
//   "[x y z w]");
// - a Color is an object of class "CIColor" with "CIColorComponents" (its
//   text form, "r g b a"); its colour space is not archived, so a colour
//   read back holds working values.
// Sequential archives hold the text form alone. Decoding is defensive: a
// missing or unreadable text, a count outside 2-4 or one the text does not
// have, or a non-finite component fails the whole decode with an error.
// The coders are registered when the library loads; the classes must still
// be allowed by each unarchiver.
// Threads: registration is thread-safe and idempotent.

namespace ci {

/// Registers the vector and colour coders with the archivers (done at load;
/// calling it again does nothing).
void registerArchiveCoders();

} // namespace ci
