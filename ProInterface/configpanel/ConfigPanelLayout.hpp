#pragma once
// The customisation sheet's layout rules and its default-set drag:
//   palette origin   x = round((content width - N - I) / 2), raised to
//                    20 - I when x + I < 20 (N the palette's necessary
//                    width, I the inset of its first column)
//   necessary width  ceil of the largest right edge among the item viewers
//                    (the subviews of the view's single subview when it has
//                    exactly one, which is then resized to that width)
//   first inset      round of the smallest viewer x; the metrics' first
//                    value when there are no viewers
//   default set      cut to three quarters of the visible screen width
//   palette growth   measured against the scroll view when the palette is
//                    taller than the maximum item view height
// The drag pasteboard carries the default identifiers as a property list
// under "NSToolbarSetOfItemsDragType"; reading it takes only an array of
// strings and ignores anything else.
// Threads: the main thread.

#include "appkit/Pasteboard.hpp"
#include "appkit/ToolbarView.hpp"

#include <optional>
#include <vector>

namespace tenebrel {

inline constexpr std::string_view kToolbarSetOfItemsDragType = "NSToolbarSetOfItemsDragType";
/// The palette's least distance from the content's left edge.
inline constexpr double kPaletteMinimumLeft = 20;
/// Share of the visible screen width the default-set image may take.
inline constexpr double kMaxToolbarWidthShare = 0.75;

double paletteOriginX(double contentWidth, double necessaryWidth, double firstInset);
double proNecessaryWidthOfToolbarView(appkit::View& toolbarView);
double proInsetOfFirstColumnInToolbarView(appkit::ToolbarView& toolbarView);
double maxToolbarWidth(double visibleScreenWidth);
/// The width of the default-set image: the view's width cut to the maximum.
double defaultSetImageWidth(double viewWidth, double visibleScreenWidth);
/// The growth of a palette view sized from `oldHeight` to `newHeight`;
/// above `maxHeight` the scroll view of `scrollHeight` counts as the new height.
double paletteGrowth(double oldHeight, double newHeight, double maxHeight, double scrollHeight);

/// Declares the drag type and writes a copy of the identifiers.
bool writeDefaultSetDrag(appkit::Pasteboard& pasteboard, const std::vector<fnd::String>& identifiers);
/// The dragged identifiers; empty when the item is not an array of strings.
std::optional<std::vector<fnd::String>> readDefaultSetDrag(appkit::Pasteboard& pasteboard);

} // namespace tenebrel
