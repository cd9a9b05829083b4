#pragma once
// ToolbarConfigPanel (NSToolbarConfigPanel): the skeleton of the toolbar
// customisation sheet that the restyled sheet overrides. It keeps the
// sheet's model: the edited toolbar, the palette toolbar and its view (in a
// scroll view when taller than the maximum item view height), the default-set
// strip (a ToolbarImageRepView), the two texts and the desired sheet width
// (-1: none). Set-up runs initForToolbar, then loadData and layoutForData.
// ToolbarImageRepView ("_NSToolbarImageRepView") shows an image of a set of
// items and keeps their identifiers.
// Threads: the main thread.

#include "appkit/Button.hpp"
#include "appkit/Panel.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/TextField.hpp"
#include "appkit/ToolbarView.hpp"

namespace appkit {

class ToolbarImageRepView : public View {
    APPKIT_CLASS(ToolbarImageRepView, View)
    const fnd::Ref<Image>& image() const noexcept { return image_; }
    const std::vector<fnd::String>& itemIdentifiers() const noexcept { return identifiers_; }
    /// setImageRep:forItemIdentifiers:
    void setImageForItemIdentifiers(fnd::Ref<Image> image, std::vector<fnd::String> identifiers);
    /// The width of the image (sizeToFit horizontally).
    void sizeWidthToFit();
    void drawRect(const fnd::Rect& dirtyRect) override;
    ToolbarImageRepView() = default;

private:
    fnd::Ref<Image> image_;
    std::vector<fnd::String> identifiers_;
};

class ToolbarConfigPanel : public Panel {
    APPKIT_CLASS(ToolbarConfigPanel, Panel)
    /// A sheet of the class posed for "NSToolbarConfigPanel", set up and laid out; null when that fails.
    static fnd::Ref<ToolbarConfigPanel> create(Toolbar& edited, double width);
    /// initForToolbar:withWidth:: the views of the sheet (the platform's nib
    /// content) in a content view of frameViewClassForStyleMask.
    virtual bool initForToolbar(Toolbar& edited, double width);
    /// +frameViewClassForStyleMask:: the class of the sheet's frame view, its
    /// content view, which draws the sheet under the parts (a plain view).
    virtual const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const;
    /// _loadData: the palette toolbar, the default set and the texts.
    virtual void loadData();
    /// _layoutForData: places the palette, the texts and the strip.
    virtual void layoutForData();
    /// _resizeToolbarViewToFit:: the growth of the palette view's height.
    virtual double resizeToolbarViewToFit(ToolbarView& paletteView);
    /// The class of the default-set strip when the kit bundle serves no nib
    /// "NSToolbarConfigPanel" naming one (its first top-level strip is taken).
    virtual const fnd::ClassInfo& defaultSetStripClass() const { return ToolbarImageRepView::staticClass(); }

    Toolbar* editedToolbar() const noexcept { return edited_.get(); }
    Toolbar* individualItemsToolbar() const noexcept { return palette_.get(); }
    void setIndividualItemsToolbar(fnd::Ref<Toolbar> toolbar) { palette_ = std::move(toolbar); }
    ToolbarView* individualItemsToolbarView() const noexcept { return paletteView_.get(); }
    void setIndividualItemsToolbarView(fnd::Ref<ToolbarView> view) { paletteView_ = std::move(view); }
    ScrollView* individualItemsScrollView() const noexcept { return scrollView_.get(); }
    void setIndividualItemsScrollView(fnd::Ref<ScrollView> view) { scrollView_ = std::move(view); }
    ToolbarImageRepView* defaultToolbarImageRep() const noexcept { return strip_.get(); }
    TextField* defaultItemsText() const noexcept { return defaultText_.get(); }
    TextField* individualItemsText() const noexcept { return individualText_.get(); }
    /// The display-mode pop-up (items tagged with the display modes 1 to 3)
    /// and the small-icons check box; choosing sets the edited toolbar's
    /// display mode, and its size mode (2 small, 1 regular).
    PopUpButton* displayModePopUp() const noexcept { return displayModePopUp_.get(); }
    Button* useSmallIconsCheckBox() const noexcept { return smallIconsCheckBox_.get(); }
    void changeDisplayMode(fnd::Object* sender);
    void toggleUseSmallIcons(fnd::Object* sender);
    double desiredSheetWidth() const noexcept { return desiredWidth_; }
    void setDesiredSheetWidth(double width) noexcept { desiredWidth_ = width; }
    double maxIndividualItemViewHeight() const noexcept { return maxItemViewHeight_; }
    void setMaxIndividualItemViewHeight(double height) noexcept { maxItemViewHeight_ = height; }

    ToolbarConfigPanel() = default;

private:
    fnd::Ref<ToolbarImageRepView> stripFromNib();
    fnd::Ref<Toolbar> edited_, palette_;
    fnd::Ref<ToolbarView> paletteView_;
    fnd::Ref<ScrollView> scrollView_;
    fnd::Ref<ToolbarImageRepView> strip_;
    fnd::Ref<TextField> defaultText_, individualText_;
    fnd::Ref<PopUpButton> displayModePopUp_;
    fnd::Ref<Button> smallIconsCheckBox_;
    double desiredWidth_ = -1;
    double maxItemViewHeight_ = 240;
};

} // namespace appkit
