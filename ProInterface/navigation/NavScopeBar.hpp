#pragma once
// The restyled search scope bar of the navigation view:
//   NSProNavScopeView         the look's gradient (navPanelScopeBarGradientTop
//                             to ...Bottom, top to bottom) and a one-point
//                             finalPaneSeparatorColor line at its top edge;
//                             the plus, save and edit buttons as kit buttons
//   NSProNavScopeButtonCell   a scope button: facet 43/80, the scope
//                             button text colours and shadows
//   _NSProNavScopeButton      poses as the platform's scope button: its cell
//                             is a NSProNavScopeButtonCell (the platform
//                             button's own initWithFrame is left out)
// The gradient of a look is made once, from the kit's colours, and kept
// under the look's name; a look change draws the new look's gradient at the
// next display.
// Threads: the main thread.

#include "appkit/NavView.hpp"
#include "appkit/Shadow.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Theme.hpp"
#include "cg/Gradient.hpp"

namespace tenebrel {

class NSProNavScopeView : public appkit::NavScopeView {
    APPKIT_CLASS(NSProNavScopeView, appkit::NavScopeView)
    /// The look's gradient (made on first use, kept); null when its colours are missing.
    static fnd::Ref<cg::Gradient> gradientForLook(const bantek::LookRecord& look);
    /// How many gradients have been made (one per look seen).
    static size_t gradientsMade();

    /// Only customizeButtons (the inherited set-up is left out).
    void awakeFromNib() override;
    void customizeButtons() override;
    virtual void customizePlusButton();
    virtual void customizeButton(appkit::Button& button);
    void layoutRightHandButtons() override;
    /// The inherited layout with the x inset less 2 and the spacing less 4.
    void layoutViews(const std::vector<appkit::View*>& views, double xInset, double topInset, double spacing, bool sizeToFit,
        bool horizontal) override;
    void drawRect(const fnd::Rect& dirty) override;
    /// drawLastLine: draws nothing.
    virtual void drawLastLine(const fnd::Rect&) { }
    NSProNavScopeView() = default;
};

class NSProNavScopeButtonCell : public appkit::NavScopeButtonCell, public bantek::RenditionKeySource {
    APPKIT_CLASS(NSProNavScopeButtonCell, appkit::NavScopeButtonCell)
    bool initTextCell(const fnd::String& text) override;
    /// Highlighted: the state's value is non-zero, or it is pressed or rolled over.
    static bool isHighlightedState(const appkit::NavButtonState& state);
    static fnd::Ref<appkit::Color> textColorForButtonState(const appkit::NavButtonState& state);
    static fnd::Ref<appkit::Shadow> textShadowForButtonState(const appkit::NavButtonState& state);
    void updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const override;
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProNavScopeButtonCell() = default;
};

class NSProNavScopeButton : public appkit::NavScopeButton {
    APPKIT_CLASS(NSProNavScopeButton, appkit::NavScopeButton)
    /// The button's initialiser, then the restyled cell (push on push off, tail truncation).
    bool initWithFrame(const fnd::Rect& frame) override;
    NSProNavScopeButton() = default;
};

} // namespace tenebrel
