#pragma once
// The kit toolbar's custom layout metric keys: the keys of the dictionary a
// toolbar delegate answers from toolbarCustomLayoutMetrics:. The five margins
// are numbers, the baseline switch a boolean.

#include <string_view>

namespace bantek {

inline constexpr std::string_view kNSProToolbarMetricsIconLeftMargin = "kNSProToolbarMetricsIconLeftMargin";
inline constexpr std::string_view kNSProToolbarMetricsIconRightMargin = "kNSProToolbarMetricsIconRightMargin";
inline constexpr std::string_view kNSProToolbarMetricsIconSpacing = "kNSProToolbarMetricsIconSpacing";
inline constexpr std::string_view kNSProToolbarMetricsIconTopMargin = "kNSProToolbarMetricsIconTopMargin";
inline constexpr std::string_view kNSProToolbarMetricsIconBottomMargin = "kNSProToolbarMetricsIconBottomMargin";
inline constexpr std::string_view kNSProToolbarMetricsShowHorizontalBaseline
    = "kNSProToolbarMetricsShowHorizontalBaseline";

} // namespace bantek
