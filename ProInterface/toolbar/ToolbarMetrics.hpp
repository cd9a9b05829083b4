#pragma once
// The dark look's toolbar layout metrics: six fixed records (the kit's looks
// and the classic large looks, each plain, textured and unified), chosen by
// the window's style, and a delegate's custom metrics applied over the base
// record. The records are built once per process under the kit lock.
// Threads: main thread (the records themselves are immutable once built).

#include "appkit/PrivateFunctions.hpp"
#include "fnd/Dictionary.hpp"

#include <optional>

namespace tenebrel {

using appkit::ToolbarMetrics;

/// Window style bits that choose the record.
inline constexpr unsigned long kTexturedWindowMask = 0x100;
inline constexpr unsigned long kUnifiedTitleAndToolbarWindowMask = 0x1000;
/// Toolbar flag bits: the custom metrics were computed; no baseline separator.
inline constexpr unsigned long kToolbarCustomMetricsComputedFlag = 0x80000000;
inline constexpr unsigned long kToolbarNoBaselineFlag = 0x8000000;

enum class ToolbarMetricsFamily { Look, ClassicLarge };
enum class ToolbarWindowStyle { Plain, Textured, Unified };

/// The style of a window's toolbar by its style mask (no window: plain).
ToolbarWindowStyle toolbarWindowStyle(std::optional<unsigned long> styleMask);
/// One of the six records.
const ToolbarMetrics& toolbarMetricsRecord(ToolbarMetricsFamily family, ToolbarWindowStyle style);

/// The look rule: classic large (a classic large window, or the kit disables
/// the panels), else the platform's default under Aqua congruency, else the
/// look records; the style picks the record within the family.
const ToolbarMetrics& lookMetricsForToolbar(bool inClassicLargeWindow, bool aquaCongruent, ToolbarWindowStyle style);

/// What a delegate's custom metrics change.
struct CustomToolbarMetrics {
    /// The toolbar's new record; empty when no margin applied.
    std::optional<ToolbarMetrics> metrics;
    /// The no-baseline flag; empty when the dictionary does not say.
    std::optional<bool> noBaseline;
};
/// Applies the six custom metric keys over `base` (B). A value below its
/// bound is logged "Bad metric specified: <key> (<v>) must be >= <bound>" and
/// not used; a value of the wrong type is logged and ignored.
CustomToolbarMetrics applyCustomToolbarMetrics(const fnd::Dictionary& custom, const ToolbarMetrics& base);

} // namespace tenebrel
