#pragma once
// SkyvaultSettingsRolloverButton: a button whose title turns white while the
// mouse is over it and black otherwise (the settings panel's album address).
// While in a window it keeps one tracking rectangle over its bounds, owned
// by itself: removed before it moves to another window, made again after,
// and again after every real change of its frame's origin or size. Entered
// and exited events of its own rectangle recolour the title, only while it
// is in a window and enabled; the events are then passed on.
// Threads: the thread of its window.

#include "appkit/Button.hpp"
#include "appkit/Color.hpp"

/// The rollover button's cell: the title in the colour set, else the cell's own.
class SkyvaultSettingsRolloverButtonCell final : public appkit::ButtonCell {
    APPKIT_CLASS(SkyvaultSettingsRolloverButtonCell, appkit::ButtonCell)

public:
    SkyvaultSettingsRolloverButtonCell() = default;
    const fnd::Ref<appkit::Color>& titleColor() const noexcept { return titleColor_; }
    void setTitleColor(fnd::Ref<appkit::Color> colour) { titleColor_ = std::move(colour); }

protected:
    fnd::Ref<fnd::Dictionary> textAttributes() const override;
    void copyInto(appkit::Cell& into) const override;

private:
    fnd::Ref<appkit::Color> titleColor_;
};

class SkyvaultSettingsRolloverButton final : public appkit::Button {
    APPKIT_CLASS(SkyvaultSettingsRolloverButton, appkit::Button)

public:
    SkyvaultSettingsRolloverButton() = default;
    ~SkyvaultSettingsRolloverButton() override;

    /// The tag of the tracking rectangle (0 when none).
    long trackingRectTag() const noexcept { return m_trackingRectTag; }
    /// The title's colour now (null: the cell's own).
    fnd::Ref<appkit::Color> titleColor() const;

    const fnd::ClassInfo* cellClass() const override;
    void viewWillMoveToWindow(appkit::Window* window) override;
    void viewDidMoveToWindow() override;
    void setFrameOrigin(fnd::Point origin) override;
    void setFrameSize(fnd::Size size) override;
    void mouseEntered(appkit::Event& event) override;
    void mouseExited(appkit::Event& event) override;

private:
    void _resetTrackingRect();
    void _removeTrackingRect();
    void _recolour(fnd::Ref<appkit::Color> colour, const appkit::Event& event);

    long m_trackingRectTag = 0;
};
