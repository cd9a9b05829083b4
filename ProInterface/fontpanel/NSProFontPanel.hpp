#pragma once
// NSProFontPanel: the font panel of the dark look, posing as the kit's
// NSFontPanel (step 10 of the install order), with its side data and the
// parts its redirected nib names (see FontPanelParts.hpp).
// Set-up reads the two defaults texts (FontPanelDefaults.hpp); the regular
// and mini layouts follow the kit's margins with the panel's gutters; the
// lists drag collections, families and faces as the platform's pasteboard
// types, never exposing built-in collections or changing read-only ones.
// Names from the pasteboard and the collections file are shown as text only.
// Threads: main thread; the side data and the split-view flag are process-wide.

#include "ProInterface/fontpanel/FontPanelDefaults.hpp"
#include "appkit/FontPanel.hpp"
#include "appkit/SegmentedControl.hpp"
#include "bantek/Appearance.hpp"

namespace tenebrel {

/// The mini mode threshold of the content height (plus the effects box's height when shown).
inline constexpr double kMiniModeThreshold = 102;

/// The panel's side data (one process-wide instance).
class NSProFontPanelSubclassData final : public fnd::Object {
    FND_CLASS(NSProFontPanelSubclassData, fnd::Object)
    appkit::SegmentedControl* collectionButtons() const noexcept { return collectionButtons_; }
    void setCollectionButtons(appkit::SegmentedControl* buttons) noexcept { collectionButtons_ = buttons; }
    appkit::Panel* sizesSheet() const noexcept { return sizesSheet_.get(); }
    void setSizesSheet(fnd::Ref<appkit::Panel> sheet) { sizesSheet_ = std::move(sheet); }
    bool inWindowDidResize() const noexcept { return inWindowDidResize_; }
    void setInWindowDidResize(bool v) noexcept { inWindowDidResize_ = v; }
    NSProFontPanelSubclassData() = default;

private:
    appkit::SegmentedControl* collectionButtons_ = nullptr;
    fnd::Ref<appkit::Panel> sizesSheet_;
    bool inWindowDidResize_ = false;
};

/// The regular layout's input and its frames (a pure function of the panel's numbers).
struct RegularLayoutInput {
    fnd::Size box;                  ///< the regular mode box (the split view's second subview)
    bantek::EdgeMargins margins;    ///< the window's content margins
    double controlMargin = 0;       ///< k: the box's control margin
    double searchFieldHeight = 22;
    double familyLabelHeight = 16;
    bool effectsShown = true;
    double effectsHeight = 55;
    double sizeFieldHeight = 22;
    double sizeSliderBoxWidth = 10;
    bool collectionsHidden = false;
    bool hasFaceList = true;
};
struct RegularLayout {
    fnd::Rect effectsBox, sizeField, sizeList, sizeSliderBox, collectionList, searchField, familyList, faceList;
    fnd::Point collectionButtons, actionButton;
    bool buttonsShown = true;
};
RegularLayout regularLayout(const RegularLayoutInput& in, double collectionButtonsWidth);

class NSProFontPanel final : public appkit::FontPanel {
    APPKIT_CLASS(NSProFontPanel, appkit::FontPanel)
    // The panel's layout constants.
    static constexpr double kColumnGutter = 8;
    static constexpr double kPerceivedGutter = 10;
    static constexpr double kElementPadding = 5;
    static constexpr double kSliderBoxWidth = 10;
    static constexpr double kTableLabelIndent = -1;
    static constexpr double kTableLabelTopMargin = 5;
    static constexpr double kTableLabelBottomMargin = 0;

    /// The install of step 10; false when the panel could not pose.
    static bool install();
    static NSProFontPanelSubclassData& subclassData();

    bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        appkit::Screen* screen) override;
    /// The kit's window frame, whatever the mask.
    const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const override;
    const fnd::ClassInfo& nibClassNamed(std::string_view platformName) const override;
    void setup() override;
    /// modifiedSuperSetup: the defaults, targets and the first layout.
    void modifiedSuperSetup();
    void positionLabels() override;
    void resizeContentsOfMainBox() override;
    void resizeContentsOfMiniMode() override;
    void resizeContentsOfPreviewBox() override;
    /// The kit's layout after a divider move, then the preview's (not re-entered).
    void splitViewDidResizeSubviews(appkit::SplitView& split) override;
    /// _isFaceList: NO in favourites mode or while faces are hidden.
    bool isFaceList() const { return !(inFavMode || inHideFaceMode); }
    appkit::TableView* collectionList() const { return mainCollectionList; }

    void setupCollectionButtons(appkit::SegmentedControl& control);
    void setupTableView(appkit::TableView& list);
    /// Tag 1 for segment 0 and 0 otherwise, then the kit's add or remove.
    void collectionButtonPressed(appkit::Control& sender) override;
    void runSizesSheet(fnd::Object* sender);
    /// A named kit colour of the selection is kept out of the kit's attributes.
    void setAttributes(const fnd::Dictionary& attributes, bool isMultiple) override;

    bool writeRowsOfTableView(appkit::TableView& list, const fnd::IndexSet& rows, appkit::Pasteboard& pasteboard) override;
    uint32_t draggingSourceOperationMaskForTableView(appkit::TableView& list) override;
    bool removeItemForTableView(appkit::TableView& list, appkit::Pasteboard& pasteboard, uint32_t operation) override;

    /// The size slider's parameters that set-up read (for hosts and tests).
    const SizeSliderParams& sizeSliderParams() const noexcept { return sliderParams_; }

    /// Tests only: undoes the pose, forgets the shared panel and the side data's sheet.
    static void resetForTesting();
    NSProFontPanel() = default;

private:
    SizeSliderParams sliderParams_;
    bool resizingAfterSplit_ = false;
};

} // namespace tenebrel
