// The six metric records of the toolbar and the delegate's custom metrics.

#include "ProInterface/toolbar/ToolbarMetrics.hpp"

#include "bantek/ToolbarMetricKeys.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace tenebrel {
namespace {

// Supplies toolbar layout numbers and adjusts them to a delegate's wishes. The window's style mask
// becomes a style, the style and the look select a shared record, and a custom dictionary may then
// produce a changed copy. The shared records are built on first use and are handed out by const
// reference, so customising leaves them untouched.
struct MetricRecords {
    ToolbarMetrics look[3];
    ToolbarMetrics classic[3];
};

MetricRecords makeRecords()
{
    MetricRecords r;
    r.look[0] = { 8, 8, 1, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 5, 5, 1, 1, 3, 3, 0 };
    r.look[1] = r.look[0];
    r.look[1][2] = 3, r.look[1][3] = 0, r.look[1][13] = 1, r.look[1][14] = 3;
    // This starts from the plain record, so entry 14 stays 5. The classic unified record below
    // copies the textured one instead and so inherits its entries 12 to 14; keep the assignments
    // in this order.
    r.look[2] = r.look[0];
    r.look[2][0] = 4, r.look[2][1] = 5, r.look[2][2] = 0, r.look[2][3] = 0, r.look[2][13] = 0;
    r.classic[0] = { 8, 8, 1, 0, 0, 2, 2, 1, 1, 2, 3, 2, 3, 4, 6, 1, 1, 4, 4, 1 };
    r.classic[1] = r.classic[0];
    r.classic[1][2] = 3, r.classic[1][3] = 0, r.classic[1][12] = 1, r.classic[1][13] = 1, r.classic[1][14] = 3;
    r.classic[2] = r.classic[1];
    r.classic[2][0] = 4, r.classic[2][1] = 5, r.classic[2][2] = 0, r.classic[2][3] = 0;
    return r;
}

const MetricRecords& records()
{
    // The kit lock covers the first build and is taken on later calls too. The reference stays
    // valid after unlocking because the records are static.
    appkit::NSAppKitLock();
    static const MetricRecords made = makeRecords();
    appkit::NSAppKitUnlock();
    return made;
}

// The number under `key`; empty when absent, logged and empty when not a number.
std::optional<double> metricValue(const fnd::Dictionary& custom, std::string_view key)
{
    const fnd::Value value = custom.objectForKey(fnd::Value(fnd::String(key)));
    if (value.isNil())
        return std::nullopt;
    // Booleans are refused even if they also count as numbers, and so are NaN and infinity, which
    // would spoil the arithmetic on the record.
    if (!value.isNumber() || value.isBool() || !std::isfinite(value.doubleValue())) {
        fnd::log("Bad metric specified: %s (not a number); ignored", key);
        return std::nullopt;
    }
    return value.doubleValue();
}

bool meetsBound(std::string_view key, double value, double bound)
{
    if (value >= bound)
        return true;
    fnd::log("Bad metric specified: %@ (%.2f) must be >= %.2f", fnd::String(key), value, bound);
    return false;
}

} // namespace

ToolbarWindowStyle toolbarWindowStyle(std::optional<unsigned long> styleMask)
{
    if (!styleMask)
        return ToolbarWindowStyle::Plain;
    // Textured is tested first, so a mask with both bits, 0x1100, counts as textured.
    if (*styleMask & kTexturedWindowMask)
        return ToolbarWindowStyle::Textured;
    if (*styleMask & kUnifiedTitleAndToolbarWindowMask)
        return ToolbarWindowStyle::Unified;
    return ToolbarWindowStyle::Plain;
}

const ToolbarMetrics& toolbarMetricsRecord(ToolbarMetricsFamily family, ToolbarWindowStyle style)
{
    // The enumerator order is the array index: plain 0, textured 1, unified 2.
    const auto index = static_cast<size_t>(style);
    return family == ToolbarMetricsFamily::Look ? records().look[index] : records().classic[index];
}

const ToolbarMetrics& lookMetricsForToolbar(bool inClassicLargeWindow, bool aquaCongruent, ToolbarWindowStyle style)
{
    if (inClassicLargeWindow)
        return toolbarMetricsRecord(ToolbarMetricsFamily::ClassicLarge, style);
    // Reached only outside classic large windows; the platform's default ignores the style.
    if (aquaCongruent)
        return appkit::NSToolbarMetricsGetDefault();
    return toolbarMetricsRecord(ToolbarMetricsFamily::Look, style);
}

CustomToolbarMetrics applyCustomToolbarMetrics(const fnd::Dictionary& custom, const ToolbarMetrics& B)
{
    using namespace bantek;
    CustomToolbarMetrics result;
    // Bounds and differences are taken from B while results go to N, so a refused key leaves its
    // entries as they were.
    ToolbarMetrics N = B;
    bool applied = false;
    if (auto v = metricValue(custom, kNSProToolbarMetricsIconLeftMargin);
        v && meetsBound(kNSProToolbarMetricsIconLeftMargin, *v, B[17])) {
        // With B[17] at 3, a margin of 10 stores 7, and the smallest accepted margin stores 0.
        N[0] = *v - B[17];
        applied = true;
    }
    if (auto v = metricValue(custom, kNSProToolbarMetricsIconRightMargin);
        v && meetsBound(kNSProToolbarMetricsIconRightMargin, *v, B[18])) {
        N[1] = *v - B[18];
        applied = true;
    }
    if (auto v = metricValue(custom, kNSProToolbarMetricsIconSpacing);
        v && meetsBound(kNSProToolbarMetricsIconSpacing, *v, B[17] + B[18])) {
        N[4] = *v - (B[17] + B[18]);
        applied = true;
    }
    if (auto v = metricValue(custom, kNSProToolbarMetricsIconTopMargin);
        v && meetsBound(kNSProToolbarMetricsIconTopMargin, *v, 1)) {
        N[3] = 0;
        N[13] = *v;
        // On the plain look record a top margin of 8 sets entries 13 and 14 to 8 and entry 6 to 6.
        N[14] = std::max(N[14] + *v - B[13], 0.0);
        N[6] = std::max(*v - 2, B[6]);
        applied = true;
    }
    if (auto v = metricValue(custom, kNSProToolbarMetricsIconBottomMargin);
        v && meetsBound(kNSProToolbarMetricsIconBottomMargin, *v, 1)) {
        // Entries 2 and 10 together make up the requested margin, with entry 2 kept at 1 or more.
        // With B[10] at 4, a margin of 10 splits into 6 and 4, and a margin of 3 into 1 and 2.
        N[2] = std::max(*v - B[10], 1.0);
        N[10] = std::min(*v - N[2], B[10]);
        N[11] = std::max(N[11] + N[10] - B[10], 0.0);
        N[5] = std::max(N[10] - 1, B[5]);
        applied = true;
    }
    // The key says show while the result says hide, hence the negation. It is handled apart from
    // the margins, so a dictionary with this key alone returns no new record.
    const fnd::Value baseline = custom.objectForKey(fnd::Value(fnd::String(kNSProToolbarMetricsShowHorizontalBaseline)));
    if (baseline.isBool() || baseline.isNumber())
        result.noBaseline = !baseline.boolValue();
    else if (!baseline.isNil())
        fnd::log("Bad metric specified: %s (not a boolean); ignored", kNSProToolbarMetricsShowHorizontalBaseline);
    if (applied)
        result.metrics = N;
    return result;
}

} // namespace tenebrel
