#pragma once
// The open and save panel's numbers. Most are the layout's own; the ones
// marked "settled here" are values the platform keeps to itself (which of
// its views the vertical distance rule singles out, and which one-bit panel
// state lowers the first adjustment): they are chosen once here and a later
// comparison with the platform changes only this file.

#include "appkit/Geometry.hpp"

namespace tenebrel::savepanel {

/// The views the vertical distance rule can single out.
enum class LayoutView { None, MessageField, SavePane, NavViewContainer, AccessoryViewContainer, BottomControls };
/// The panel states the rule can read.
enum class PanelState { Expanded, LocationTemporary };

// Settled here: the first view is the save pane (its containers carry their
// own focus-ring room), the second and third the navigation view container
// and the accessory container (both framed boxes); the one-bit state is
// the expansion (an expanded panel keeps one point more above its list).
inline constexpr LayoutView kDistanceRuleFirstView = LayoutView::SavePane;
inline constexpr LayoutView kDistanceRuleSecondView = LayoutView::NavViewContainer;
inline constexpr LayoutView kDistanceRuleThirdView = LayoutView::AccessoryViewContainer;
inline constexpr PanelState kDistanceRuleState = PanelState::Expanded;
inline constexpr double kFirstViewAdjustment = 3, kFirstViewAdjustmentInState = 2, kOtherViewAdjustment = 2;

inline constexpr double kMinButtonWidth = 49;
inline constexpr double kButtonGap = 5, kButtonRightInset = 10, kButtonBelowMargin = 3, kAccessoryButtonRoom = 7;
inline constexpr double kCheckBoxAboveButton = 2;
inline constexpr double kCollapsedHeight = 115, kLargeCollapsedHeight = 138;
inline constexpr double kCollapsedAccessoryExtra = 5;
inline constexpr double kMinFrameWidth = 520, kMinFrameHeight = 274;
inline constexpr double kSmallDirectoryPopUpHeight = 19;
inline constexpr double kSeparatorY = 36, kSeparatorHeight = 1;
inline constexpr double kPopUpContainerGap = 7;
inline constexpr double kNavGapWithSavePane = 2, kNavGapAlone = 1;
/// A control keeps its place on screen while the location is temporary when
/// the cached position is within this many points of the centred one.
inline constexpr double kTemporaryPlacementTolerance = 2.1;
inline constexpr double kCentringBias = 0.1;
inline constexpr double kLabelToControl = 3, kPopUpLabelToControl = 1, kNameFieldTextInset = 2;
inline constexpr double kExpansionButtonGap = 5;
inline constexpr double kPopUpControlRaise = 2, kPopUpLabelRaise = 7;

} // namespace tenebrel::savepanel
