// The alert's three metric sets and its content size.

#include "ProInterface/alert/AlertMetrics.hpp"

#include "bantek/Bantek.hpp"

#include <algorithm>
#include <cmath>

namespace tenebrel {

// Chooses one of three constant metric sets and turns it, with measured widths and heights, into
// the content size an alert needs. The kind is worked out from the kit's current look, and the set
// it selects feeds both sums. Nothing is cached apart from the constant sets, so a caller should
// use one kind for a whole layout. The references returned stay valid for the life of the program.
const AlertMetrics& alertMetrics(AlertMetricsKind kind)
{
    // desired width, info-separator, message top, message-info, icon-text,
    // min button, right inter-button, min centre inter-button
    static constexpr AlertMetrics kPro { 344, 14, 14, 7, 14, 49, 7, 21 };
    static constexpr AlertMetrics kAqua { 418, 0, 19, 10, 19, 90, 10, 36 };
    static constexpr AlertMetrics kLargeGray { 418, 0, 14, 8, 16, 72, 7, 25 };
    switch (kind) {
    case AlertMetricsKind::Aqua: return kAqua;
    case AlertMetricsKind::LargeGray: return kLargeGray;
    case AlertMetricsKind::Pro: break;
    }
    return kPro;
}

AlertMetricsKind currentAlertMetricsKind()
{
    using bantek::Bantek;
    const bool aqua = Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency
        || Bantek::shouldDisableProSystemPanels();
    // The gray look is tested only after this, so a gray look without Aqua congruency or disabled
    // panels still gets the Pro set.
    if (!aqua)
        return AlertMetricsKind::Pro;
    return Bantek::currentSystemThemeLook() == &bantek::NSProGrayLook ? AlertMetricsKind::LargeGray
                                                                       : AlertMetricsKind::Aqua;
}

double alertHalfMessageMargin(const AlertMetrics& metrics) { return std::ceil(metrics.messageTopMargin / 2); }

double alertWidthOfButtons(const AlertMetrics& metrics, const AlertWidthInputs& in)
{
    double sum = std::max(in.firstButtonWidth, metrics.minButtonWidth);
    for (double width : { in.secondButtonWidth, in.thirdButtonWidth })
        if (width > 0)
            sum += std::max(width, metrics.minButtonWidth);
    return sum;
}

double alertRequiredContentWidth(const AlertMetrics& metrics, const AlertWidthInputs& in)
{
    double w = in.margins.left + in.margins.right + alertWidthOfButtons(metrics, in);
    // The centre gap is added once, however many of the three are present. With Pro metrics,
    // buttons of 60 and 40 give 60 + 49 + 21 = 130 plus the margins.
    if (in.secondButtonWidth > 0 || in.showsHelp || in.hasCheckbox)
        w += metrics.minCenterInterButtonWidth;
    if (in.thirdButtonWidth > 0)
        w += metrics.rightInterButtonWidth;
    if (in.showsHelp)
        w += in.helpButtonWidth + alertHalfMessageMargin(metrics);
    if (in.hasCheckbox)
        w += in.checkboxWidth + (in.showsHelp ? 1 : 3) - (in.buttonCount >= 3 ? 9 : 0);
    return std::max(w, in.desiredContentWidth);
}

double alertRequiredContentHeight(AlertMetricsKind kind, const bantek::EdgeMargins& margins, double messageHeight,
    double infoHeight, double firstButtonHeight)
{
    const AlertMetrics& m = alertMetrics(kind);
    const double hm = alertHalfMessageMargin(m);
    // The taller of the icon and text columns counts. With Pro metrics, texts of 17 and 28 give 14
    // + 17 + 7 + 28 + 14 = 80 against 64 + 14 = 78, so c is 80.
    const double c = std::max(kAlertIconSize + 2 * hm,
        m.messageTopMargin + messageHeight + m.messageToInfoMargin + infoHeight + m.infoToSeparatorMargin);
    if (kind == AlertMetricsKind::LargeGray)
        return margins.bottom + c + 10 + firstButtonHeight;
    return margins.bottom + c + 1 + hm + firstButtonHeight - 4;
}

} // namespace tenebrel
