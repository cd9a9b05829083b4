#pragma once
// TCVector: the model's value of one to four numbers (a colour, a position in
// three dimensions, a filter input vector), its text form in both directions
// ("[1.000000 0.500000]") and its boxed form (type label "{?=C[4f]}").
// Ownership: a plain record passed by value; it holds no references.
// Threads: the functions are pure and safe from any thread.

#include "fnd/BoxedValue.hpp"
#include "fnd/String.hpp"

#include <cstdint>

struct TCVector {
    uint8_t length = 0; ///< components in use, 0 to 4 (a larger one writes as empty)
    float v[4] = { 0, 0, 0, 0 };
};

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
/// "[%f]" to "[%f %f %f %f]" by length; "[]" for a length of 0 or above 4.
fnd::String TCVectorToString(TCVector vector);
/// Reads up to four numbers separated by spaces or commas, brackets, braces
/// or parentheses around them optional. Never fails: a place where no
/// number can be read counts as a component of 0.
TCVector TCStringToVector(const fnd::String& text);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace TCVectorExtension {

/// The boxed type label of a TCVector.
inline constexpr const char* kTCVectorTypeLabel = "{?=C[4f]}";
/// A box holding a copy of the record.
fnd::Ref<fnd::BoxedValue> valueWithTCVector(const TCVector& vector);
/// The record in the box; the zero record for a box of another label.
TCVector TCVectorValue(const fnd::BoxedValue& value);

} // namespace TCVectorExtension
