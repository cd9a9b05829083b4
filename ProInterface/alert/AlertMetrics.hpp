#pragma once
// The dark look's alert metrics: three sets chosen by the kit's look (pro:
// neither Aqua nor large gray; large gray implies Aqua), and the content
// width and height the alert's layout computes from them.

#include "bantek/Appearance.hpp"

namespace tenebrel {

enum class AlertMetricsKind { Pro, Aqua, LargeGray };

struct AlertMetrics {
    double desiredFrameWidth;
    double infoToSeparatorMargin;
    double messageTopMargin;
    double messageToInfoMargin;
    double iconToTextMargin;
    double minButtonWidth;
    double rightInterButtonWidth;
    double minCenterInterButtonWidth;
};

/// Side of the alert's icon (points).
inline constexpr double kAlertIconSize = 64;
/// Narrowest text field of an alert (points).
inline constexpr double kAlertMinTextWidth = 242;

const AlertMetrics& alertMetrics(AlertMetricsKind kind);
/// The kind under the kit's current state: Aqua when the application's look
/// congruency is Aqua or the kit disables the panels; large gray when Aqua
/// and the current look is the gray look.
AlertMetricsKind currentAlertMetricsKind();

/// What the content width depends on.
struct AlertWidthInputs {
    bantek::EdgeMargins margins;
    /// Widths of the titled buttons after sizing to fit (0: untitled).
    double firstButtonWidth = 0, secondButtonWidth = 0, thirdButtonWidth = 0;
    bool showsHelp = false;
    double helpButtonWidth = 0;
    bool hasCheckbox = false;
    double checkboxWidth = 0;
    /// Buttons counted by the build (3 less one for each untitled second or third).
    int buttonCount = 1;
    /// Content width of a panel frame of the desired frame width.
    double desiredContentWidth = 0;
};
/// ceil(m / 2) of the message top margin m.
double alertHalfMessageMargin(const AlertMetrics& metrics);
/// The sum over the titled buttons of the larger of width and minimum width.
double alertWidthOfButtons(const AlertMetrics& metrics, const AlertWidthInputs& in);
double alertRequiredContentWidth(const AlertMetrics& metrics, const AlertWidthInputs& in);
/// The content height for message and informative heights.
double alertRequiredContentHeight(AlertMetricsKind kind, const bantek::EdgeMargins& margins, double messageHeight,
    double infoHeight, double firstButtonHeight);

} // namespace tenebrel
