#pragma once
// SavePanel (NSSavePanel): the skeleton of the platform's open and save
// panel that the restyled panel overrides. In save mode it shows the save
// pane (the name field with its label and the expansion button, the
// directory pop-up with its label), the message, the navigation view when
// expanded, the accessory view and the bottom controls (OK, Cancel, the
// hide-extension check box); in open mode (openPanel) the navigation view
// always shows and there is no save pane.
// Set-up runs, in order: initWithContentRect, initContentView (the content
// as the nib "NSNavPanelContentView" lays it out: the outlet setters are
// called for the name field, the expansion button, the message field and
// the separator as the nib's connections would), configureButtons,
// configureMessageView, configureSavePane, configureAccessoryView and
// layoutViewsVerticallyAndResize. Changing the prompt, the message, the
// accessory view or the expansion runs the matching steps again.
// The panel's frame view (of frameViewClassForStyleMask) is the window's
// content view; the nib's content view fills it.
// OK in save mode chooses the folder shown plus the name (a name that is no
// single path component is refused and the panel stays open); in open mode
// the selected file that still exists (or the one double-clicked). runModal
// answers 1 (OK) or 0 (Cancel); URL and filename hold the choice.
// _bonafiedDeallocHelper is sent when the last reference goes, before the
// panel is destroyed.
// Tiling functions (the platform's private ones):
//   NSNavTileAsTopView(view, top, distance): the view's top edge goes to
//     top − distance; answers the height used (distance + height), 0 for a
//     missing or hidden view
//   NSNavResizeWindowLeavingTopCenterFixed(window, size): content size with
//     the top edge and the horizontal centre kept; true when it changed
//   NSNavResizeViewHeightLeavingTopFixed(view, height)
// Ownership: outlets are owned (through the view tree and here).
// Threads: the main thread.

#include "appkit/Box.hpp"
#include "appkit/NavView.hpp"
#include "appkit/Panel.hpp"

namespace appkit {

inline constexpr std::string_view kNavPanelContentNibName = "NSNavPanelContentView";
enum FileHandlingPanelButton : long { NSFileHandlingPanelCancelButton = 0, NSFileHandlingPanelOKButton = 1 };

double NSNavTileAsTopView(View* view, double top, double distance);
bool NSNavResizeWindowLeavingTopCenterFixed(Window& window, fnd::Size contentSize);
void NSNavResizeViewHeightLeavingTopFixed(View* view, double height);

class SavePanel : public Panel, protected NavViewDelegate {
    APPKIT_CLASS(SavePanel, Panel)
    /// savePanel: a save panel of the class posed for "NSSavePanel", set up.
    static fnd::Ref<SavePanel> savePanel();
    /// openPanel: the same class in open mode.
    static fnd::Ref<SavePanel> openPanel();

    bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        Screen* screen) override;
    /// +frameViewClassForStyleMask:
    virtual const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const;
    View* frameView() const noexcept { return frameView_.get(); }
    /// The nib's content view (inside the frame view).
    View* panelContentView() const noexcept { return content_.get(); }
    virtual bool hasLargeMetricsMask() const { return false; }

    // The private set-up and layout steps (see the class comment).
    virtual void initContentView();
    virtual void configureButtons();
    virtual void configureMessageView();
    virtual void configureSavePane();
    virtual void configureAccessoryView();
    virtual void layoutSavePane();
    virtual void layoutViewsVerticallyAndResize();
    virtual fnd::Size collapsedContentSize() const;
    /// _fetchExpandedFrameSize: the content size of the expanded panel.
    virtual fnd::Size fetchExpandedFrameSize() const { return expandedSize_; }
    virtual void setLocationTemporary(bool temporary);
    bool locationTemporary() const noexcept { return locationTemporary_; }
    virtual double minButtonWidth() const { return 82; }
    virtual double maxButtonWidth() const;
    /// _appearance: the class asked for vertical distances.
    virtual const fnd::ClassInfo& appearance() const { return objectClass(); }
    /// +container:verticalDistanceFrom:to: of the appearance (upper null: the top).
    virtual double verticalDistance(View* upper, View* lower) const;
    /// _bonafiedDeallocHelper: the panel's last step before it goes.
    virtual void bonafiedDeallocHelper() { }
    /// Runs every set-up step (done by savePanel and openPanel).
    void setUp();

    // The outlet setters the nib's connections call.
    virtual void setNameField(fnd::Ref<TextField> field) { nameField_ = std::move(field); }
    virtual void setExpansionButton(fnd::Ref<Button> button) { expansionButton_ = std::move(button); }
    virtual void setMessageTextField(fnd::Ref<TextField> field) { messageTextField_ = std::move(field); }
    virtual void setUnexpandedSeparator(View* separator) { separator_ = separator; }
    virtual View* unexpandedSeparator() const { return separator_; }

    // The model.
    bool isExpanded() const noexcept { return expanded_; }
    void setExpanded(bool expanded);
    void toggleExpanded(fnd::Object* sender);
    bool saveMode() const noexcept { return saveMode_; }
    void setSaveMode(bool saveMode) noexcept { saveMode_ = saveMode; }
    const fnd::String& prompt() const noexcept { return prompt_; }
    virtual void setPrompt(const fnd::String& prompt);
    virtual void setNameFieldLabel(const fnd::String& label);
    const fnd::String& message() const noexcept { return message_; }
    void setMessage(const fnd::String& message);
    View* accessoryView() const noexcept { return accessory_.get(); }
    void setAccessoryView(fnd::Ref<View> view);
    fnd::String nameFieldStringValue() const;
    void setNameFieldStringValue(const fnd::String& name);
    /// The folder shown; false when `path` is no folder.
    bool setDirectory(const fnd::String& path);
    fnd::String directory() const;
    /// The chosen file after OK (a file URL); empty before.
    const fnd::String& URL() const noexcept { return url_; }
    /// The chosen path after OK; empty before.
    const fnd::String& filename() const noexcept { return chosenPath_; }
    /// The places of the sidebar.
    void setSidebarLocations(std::vector<fnd::String> paths);
    void setExpandedFrameSize(fnd::Size size) noexcept { expandedSize_ = size; }

    /// Runs the panel modally: 1 OK, 0 Cancel.
    long runModal();
    void ok(fnd::Object* sender);
    void cancel(fnd::Object* sender);
    /// The directory pop-up's action: shows the folder of the item chosen.
    void directoryPopUpChanged(fnd::Object* sender);
    /// A name OK saves under: one path component (no "/", not "." or "..", no NUL).
    static bool isAcceptableFileName(const fnd::String& name);

    // The 16 outlets.
    Box* accessoryViewContainer() const noexcept { return accessoryViewContainer_.get(); }
    View* bottomControlsContainer() const noexcept { return bottomControlsContainer_.get(); }
    Button* cancelButton() const noexcept { return cancelButton_.get(); }
    PopUpButton* directoryPopUp() const noexcept { return directoryPopUp_.get(); }
    View* directoryPopUpContainer() const noexcept { return directoryPopUpContainer_.get(); }
    TextField* directoryPopUpLabel() const noexcept { return directoryPopUpLabel_.get(); }
    Button* expansionButton() const noexcept { return expansionButton_.get(); }
    Button* hideExtensionButton() const noexcept { return hideExtensionButton_.get(); }
    TextField* messageTextField() const noexcept { return messageTextField_.get(); }
    TextField* nameField() const noexcept { return nameField_.get(); }
    TextField* nameFieldLabel() const noexcept { return nameFieldLabel_.get(); }
    NavView* navView() const noexcept { return navView_.get(); }
    Box* navViewContainer() const noexcept { return navViewContainer_.get(); }
    Button* okButton() const noexcept { return okButton_.get(); }
    View* savePane() const noexcept { return savePane_.get(); }
    View* savePaneTopPartsContainer() const noexcept { return savePaneTopPartsContainer_.get(); }

    SavePanel() = default;
    ~SavePanel() override;

protected:
    /// A part of the content of `platformClass` as the nib names it.
    fnd::Ref<View> makeNibView(const fnd::ClassInfo& platformClass, const fnd::Rect& frame);
    void navViewDidChooseNode(NavView&, NavNode&) override;
    void navViewDidChangeDirectory(NavView&, NavNode&) override;
    void navViewSelectionDidChange(NavView&) override;

private:
    void lastReleased() const override;
    void fillDirectoryPopUp();
    bool choose(const fnd::String& path);
    void finish(long code);
    fnd::Ref<View> frameView_, content_;
    fnd::Ref<Box> accessoryViewContainer_, navViewContainer_;
    fnd::Ref<View> bottomControlsContainer_, directoryPopUpContainer_, savePane_, savePaneTopPartsContainer_;
    fnd::Ref<Button> cancelButton_, expansionButton_, hideExtensionButton_, okButton_;
    fnd::Ref<PopUpButton> directoryPopUp_;
    fnd::Ref<TextField> directoryPopUpLabel_, messageTextField_, nameField_, nameFieldLabel_;
    fnd::Ref<NavView> navView_;
    fnd::Ref<View> separatorKeep_;
    View* separator_ = nullptr;
    fnd::Ref<View> accessory_;
    bool expanded_ = false, saveMode_ = true, locationTemporary_ = false, setUp_ = false;
    fnd::String prompt_ { "Save" }, message_, url_, chosenPath_;
    fnd::Size expandedSize_ { 640, 420 };
    bool modal_ = false;
};

} // namespace appkit
