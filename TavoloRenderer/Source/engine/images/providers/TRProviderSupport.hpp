#pragma once
// Private helpers of the image provider patches: size texts and checked
// numbers of patch states.
// Errors: none: texts that do not parse give the default.
// Threads: keep no state.

#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>
#include <string_view>

namespace trproviders {

/// "{w, h}" of a size (NSStringFromSize).
fnd::String sizeText(TRFloatSize size);
/// The size of a text of exactly the form "{w, h}" (two finite numbers);
/// none otherwise.
std::optional<TRFloatSize> parseSizeText(std::string_view text);
/// Both sides zero.
inline bool isZero(TRFloatSize size) { return size.width == 0 && size.height == 0; }

} // namespace trproviders
