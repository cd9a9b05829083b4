#pragma once
// NSProAppearance: the kit's margins in the flat look. The values are the
// kit's own choice (the calling code gives none), named once here.

namespace bantek {

/// Margins of a window's content or a view's controls (points).
struct EdgeMargins {
    double top = 0, left = 0, bottom = 0, right = 0;
};

/// Window style bit that asks for the large metrics.
inline constexpr unsigned long kLargeMetricsWindowMask = 0x20000;

struct NSProAppearance {
    /// Content margins of a panel: standard, and for a window with kLargeMetricsWindowMask.
    static constexpr EdgeMargins kContentMargins { 15, 20, 20, 20 };
    static constexpr EdgeMargins kLargeContentMargins { 18, 24, 22, 24 };
    /// Margins between a view's edge and its controls.
    static constexpr EdgeMargins kControlMargins { 8, 8, 8, 8 };
    /// How far a focus ring reaches outside its frame.
    static constexpr double kFocusRingOverflow = 3;

    static constexpr EdgeMargins contentMarginsInWindow(unsigned long styleMask)
    {
        return (styleMask & kLargeMetricsWindowMask) ? kLargeContentMargins : kContentMargins;
    }
    static constexpr EdgeMargins controlMarginsInView() { return kControlMargins; }
    static constexpr double focusRingOverflow() { return kFocusRingOverflow; }
};

} // namespace bantek
