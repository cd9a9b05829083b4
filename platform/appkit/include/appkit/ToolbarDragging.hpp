#pragma once
// Toolbar drags: the platform's pasteboard types for a set of items (the
// customisation sheet's default set) and for one palette item, each a
// property list array of item identifiers. Reading is defensive: only an
// array of at most kMaximumDraggedToolbarItems strings is taken; anything
// else is refused with one log line.
// Threads: as the pasteboard.

#include "appkit/Pasteboard.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace appkit {

inline constexpr std::string_view NSToolbarSetOfItemsDragType = "NSToolbarSetOfItemsDragType";
inline constexpr std::string_view NSToolbarIndividualItemDragType = "NSToolbarIndividualItemDragType";
inline constexpr size_t kMaximumDraggedToolbarItems = 4096;

/// Declares `type` on the board and writes a copy of the identifiers; false when the board refuses.
bool writeToolbarItemIdentifiers(Pasteboard& pasteboard, std::string_view type, const std::vector<fnd::String>& identifiers);
/// The identifiers under `type`; empty when there are none or they are not an array of strings.
std::optional<std::vector<fnd::String>> readToolbarItemIdentifiers(Pasteboard& pasteboard, std::string_view type);

} // namespace appkit
