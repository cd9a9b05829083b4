#pragma once
// The layout containers of the save panel's nib, which centre its rows:
//   _NSProCenteringContainer               a label and a control, centred
//   _NSProSavePaneDirectoryPopUpContainer  the directory pop-up and its label
//   _NSProSavePaneNameFieldContainer       the name field, its label and the
//                                          expansion button
//   _AccessoryViewContainer                the application's accessory view
// The nib connects each container's "_control", "_label" (and "_button").
// Each lays its subviews out when its size is set. While the panel's
// location is temporary, a centred control keeps its place on screen when
// the place cached by the panel is within 2.1 points of the centred one.
// Threads: the main thread.

#include "appkit/Control.hpp"
#include "appkit/TextField.hpp"
#include "bantek/Controls.hpp"

namespace tenebrel {

class NSProSavePanel;

class NSProCenteringContainer : public appkit::View {
    APPKIT_CLASS(NSProCenteringContainer, appkit::View)
    bool initWithFrame(const fnd::Rect& frame) override;
    appkit::Control* control() const noexcept { return control_.get(); }
    void setControl(fnd::Ref<appkit::Control> control) { control_ = std::move(control); }
    appkit::TextField* label() const noexcept { return label_.get(); }
    void setLabel(fnd::Ref<appkit::TextField> label) { label_ = std::move(label); }

    /// _controlX: rint((W − control width)/2 − 0.1), or the place kept while the location is temporary.
    double controlX() const;
    virtual double controlY() const;
    virtual double labelX() const;
    virtual double labelY() const;
    virtual double labelToControl() const;
    /// _layout: the control and the label to their places.
    virtual void layout();
    virtual double requiredWidth() const;
    virtual double requiredHeight() const;
    void setFrameSize(fnd::Size size) override;
    void drawRect(const fnd::Rect& dirty) override;
    NSProCenteringContainer() = default;

protected:
    /// The panel this container is in; null outside one.
    NSProSavePanel* panel() const;

private:
    fnd::Ref<appkit::Control> control_;
    fnd::Ref<appkit::TextField> label_;
    bool debugLayout_ = false;
};

class NSProSavePaneDirectoryPopUpContainer : public NSProCenteringContainer {
    APPKIT_CLASS(NSProSavePaneDirectoryPopUpContainer, NSProCenteringContainer)
    double labelToControl() const override;
    double controlY() const override;
    double labelY() const override;
    NSProSavePaneDirectoryPopUpContainer() = default;
};

class NSProSavePaneNameFieldContainer : public NSProCenteringContainer {
    APPKIT_CLASS(NSProSavePaneNameFieldContainer, NSProCenteringContainer)
    appkit::Button* button() const noexcept { return button_.get(); }
    void setButton(fnd::Ref<appkit::Button> button) { button_ = std::move(button); }
    double labelY() const override;
    void layout() override;
    double requiredWidth() const override;
    double requiredHeight() const override;
    NSProSavePaneNameFieldContainer() = default;

private:
    fnd::Ref<appkit::Button> button_;
};

class NSProAccessoryViewContainer : public bantek::NSProBox {
    APPKIT_CLASS(NSProAccessoryViewContainer, bantek::NSProBox)
    /// The last subview of the content view; null when none.
    appkit::View* accessoryView() const;
    double topMargin() const;
    double bottomMargin() const;
    /// Its height + both margins; 0 without one.
    double heightForAccessoryView() const;
    /// _positionAccessoryView: centred, below the top margin.
    void positionAccessoryView();
    /// 0 for an accessory view that is width-sizable; else its width.
    double requiredWidth() const;
    void setFrameSize(fnd::Size size) override;
    NSProAccessoryViewContainer() = default;
};

} // namespace tenebrel
