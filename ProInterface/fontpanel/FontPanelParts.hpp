#pragma once
// The font panel's parts in the dark look, named by its redirected nib:
//   NSProFontPanelSplitView        16-point divider, the window background below the lists
//   NSProFontPanelTableView        the four lists: left button events only, drags
//                                  ended outside the window remove the item
//   NSProFontPanelPreviewBackground  the preview's box: control background, two lines
//   NSProFontPanelImagePopUpButtonCell  image-only pop-ups made from nib buttons
// Threads: main thread.

#include "appkit/Button.hpp"
#include "appkit/Image.hpp"
#include "bantek/Controls.hpp"

namespace tenebrel {

class NSProFontPanel;

class NSProFontPanelSplitView final : public bantek::NSProSplitView {
    APPKIT_CLASS(NSProFontPanelSplitView, bantek::NSProSplitView)
    static constexpr double kDividerThickness = 16;
    bool initWithFrame(const fnd::Rect& frame) override;
    /// _grabberImage: none in mini mode without the preview, else the kit's grabber.
    fnd::Ref<appkit::Image> grabberImage() const;
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProFontPanel* panel = nullptr;
    // Outlets of the nib.
    appkit::SegmentedControl* collectionButtons = nullptr;
    appkit::Button* actionButton = nullptr;
    appkit::Button* addToSizeListButton = nullptr;
    appkit::Button* removeFromSizeListButton = nullptr;
    NSProFontPanelSplitView() = default;
};

class NSProFontPanelTableView final : public bantek::NSProTableView {
    APPKIT_CLASS(NSProFontPanelTableView, bantek::NSProTableView)
    /// Left mouse-down and mouse-up only; a double click on an editable list makes the window key first.
    void mouseDown(appkit::Event& event) override;
    /// The kit's handling; the action is sent when the selection changed.
    void keyDown(appkit::Event& event) override;
    bool acceptsFirstMouse(appkit::Event*) override { return true; }
    /// The kit's controlBackgroundColor.
    fnd::Ref<appkit::Color> backgroundColor() const override;
    /// The panel's mask for this list.
    uint32_t draggingSourceOperationMaskForLocal(bool isLocal) override;
    /// A delete, or no operation outside the window, removes the item; dropped
    /// outside, the disappearing-item animation plays where it ended.
    void draggedImage(appkit::Image* image, fnd::Point endedAt, uint32_t operation) override;
    /// How many disappearing-item animations have finished (for hosts and tests).
    static size_t disappearingAnimationsShown();
    NSProFontPanelTableView() = default;
};

class NSProFontPanelPreviewBackground final : public bantek::NSProBox {
    APPKIT_CLASS(NSProFontPanelPreviewBackground, bantek::NSProBox)
    bool initWithFrame(const fnd::Rect& frame) override;
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProFontPanelPreviewBackground() = default;
};

class NSProFontPanelImagePopUpButtonCell final : public bantek::NSProPopUpButtonCell {
    APPKIT_CLASS(NSProFontPanelImagePopUpButtonCell, bantek::NSProPopUpButtonCell)
    /// A pull-down kit pop-up in the nib button's place: its frame, images,
    /// tool tip, the menu, target and action. Null (the button kept) when it
    /// has no superview.
    static appkit::PopUpButton* createImagePopupFromNibButton(appkit::Button& nibButton, fnd::Ref<appkit::Menu> menu,
        fnd::Object* target, fnd::Selector action, fnd::Point popUpOffsets);
    /// menuRectForBounds: the kit's rectangle moved by the offsets.
    fnd::Rect menuRectForBounds(const fnd::Rect& bounds) const;
    /// The alternate image while highlighted, else the image; no border or background.
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    const fnd::Ref<appkit::Image>& cellImage() const noexcept { return image_; }
    void setCellImage(fnd::Ref<appkit::Image> image) { image_ = std::move(image); }
    const fnd::Ref<appkit::Image>& cellAlternateImage() const noexcept { return alternateImage_; }
    void setCellAlternateImage(fnd::Ref<appkit::Image> image) { alternateImage_ = std::move(image); }
    fnd::Point popUpOffsets() const noexcept { return offsets_; }
    void setPopUpOffsets(fnd::Point offsets) noexcept { offsets_ = offsets; }
    NSProFontPanelImagePopUpButtonCell() = default;

private:
    fnd::Ref<appkit::Image> image_, alternateImage_;
    fnd::Point offsets_ {};
};

} // namespace tenebrel
