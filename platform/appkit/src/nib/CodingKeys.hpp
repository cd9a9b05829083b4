#pragma once
// Geometry keys shared by the kit's initWithCoder methods: a bad value fails
// the decode with an error naming the key; an absent one answers false.

#include "fnd/Coder.hpp"
#include "fnd/Geometry.hpp"

#include <string_view>

namespace appkit {

bool decodeRectKey(fnd::Coder& coder, std::string_view key, fnd::Rect& rect);
bool decodeSizeKey(fnd::Coder& coder, std::string_view key, fnd::Size& size);

} // namespace appkit
