#pragma once
// TPCoercions: the conversions that let scripts pass colours and vectors as
// text or as lists of numbers. Registered once with fnd::CoercionHandler:
// text <-> colour, and between event descriptors 'list' <-> 'rgba' (four
// 64-bit components) and 'list' <-> 'VCaP' (a count byte, padding, four
// 32-bit values), the vector converters also under 'VecT', the code the
// vector value's own descriptors carry (one layout, two codes).
//
// Colour names come from a fixed table, never an operation looked up by
// name. Lists of more than four items, and vector records claiming more than
// four values, are refused with the coercion-failure status.
// Threads: any; registration runs once.

#include "appkit/Color.hpp"
#include "fnd/ScriptingDescriptor.hpp"
#include "fnd/String.hpp"

#include <optional>

namespace TPCoercions {

inline constexpr fnd::scripting::FourCharCode kTypeRGBAColor = fnd::scripting::fourCharCode("rgba");
inline constexpr fnd::scripting::FourCharCode kTypeVector = fnd::scripting::fourCharCode("VCaP");
inline constexpr fnd::scripting::FourCharCode kTypeVectorValue = fnd::scripting::fourCharCode("VecT");

/// Registers every converter (once per process; later calls do nothing).
void setUpProducerCoercions();

/// A predefined colour named by the text ("red" or "redColor"), else four
/// numbers separated by white space; in calibrated RGB, or none.
fnd::Ref<appkit::Color> coerceStringToRGBAColor(const fnd::String& text);
/// "%f %f %f %f" of the calibrated red, green, blue and alpha.
fnd::String coerceRGBAColorToString(const appkit::Color& color);

/// The colour an 'rgba' descriptor (or one that coerces to it) describes,
/// else the colour its text names; none otherwise.
fnd::Ref<appkit::Color> scriptingRGBAColorWithDescriptor(const fnd::scripting::Descriptor& descriptor);
/// A list of the colour's four components.
fnd::Ref<fnd::scripting::Descriptor> scriptingRGBAColorDescriptor(const appkit::Color& color);

// The descriptor converters (status 0 on success).
int16_t listToRGBAColor(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode toType, fnd::Ref<fnd::scripting::Descriptor>& result);
int16_t rgbaColorToList(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode toType, fnd::Ref<fnd::scripting::Descriptor>& result);
int16_t listToVector(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode toType, fnd::Ref<fnd::scripting::Descriptor>& result);
int16_t vectorToList(const fnd::scripting::Descriptor& source, fnd::scripting::FourCharCode toType, fnd::Ref<fnd::scripting::Descriptor>& result);

} // namespace TPCoercions
