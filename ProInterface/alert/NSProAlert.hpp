#pragma once
// NSProAlert: the alert of the dark look, posed for the kit's alert at
// install (the nib "NSAlertPanel" redirected to this bundle's copy). Its one
// public addition: a don't-warn-again key in the standard user defaults.
// While the default under the key is YES, runModal answers the stored return
// code and a sheet request tells the delegate that code at once, both
// showing nothing. The checkbox writes the key's default (YES ticked, NO
// unticked) and leaves the alert open.
// Per-alert state lives in a side table keyed by the alert's address (the
// class adds no fields), from construction to destruction.
// Texts reach the alert as finished text and are never expanded as formats.
// The separator comes from the nib "NSAlertPanel" that the kit's bundle
// serves (this bundle's look-dependent copy once installed), loaded once per
// alert with the alert as its owner; without the nib the alert has no
// separator and says so once in the log.
// Threads: main thread only.

#include "appkit/Alert.hpp"
#include "appkit/Nib.hpp"
#include "bantek/Controls.hpp"

namespace tenebrel {

class NSProAlert final : public appkit::Alert, public appkit::NibAwaking {
    APPKIT_CLASS(NSProAlert, appkit::Alert)
    /// Redirects "NSAlertPanel" and poses for the kit's alert; false when either failed.
    static bool install();

    /// The checkbox takes the kit's "BNDontWarnAgain" title; `key` (non-empty)
    /// and `defaultReturnCode` are kept. An empty key is refused (logged).
    void setDontWarnDefaultsKey(const fnd::String& key, long defaultReturnCode);
    const fnd::String& dontWarnDefaultsKey() const;
    /// A don't-warn key is set or the suppression button is shown.
    bool hasCheckbox() const;

    long runModal() override;
    bool beginSheetModalForWindow(appkit::Window& window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo = {}) override;
    /// Tells the delegate as if the sheet had ended with the stored code.
    void skipSheetWithDelegate(fnd::Object* modalDelegate, fnd::Selector didEndSelector, const fnd::Value& contextInfo);
    /// The checkbox with a key writes its state under the key; other senders as the kit's alert.
    void buttonPressed(fnd::Object* sender) override;
    /// The kit's check box made when the alert has one, the kit's build, then
    /// the dark look's layout: the content width from the buttons and the
    /// desired frame width, the texts sized for it, the icon and texts
    /// placed, layoutButtons, and the separator of the redirected nib.
    void buildAlertStyle(appkit::AlertStyle style, const fnd::String& title, const fnd::String& formattedMsg,
        const fnd::String& first, const fnd::String& second, const fnd::String& third, bool oldStyle) override;
    /// Outside the Aqua metrics the kit's window frame (NSProWindowFrame)
    /// draws the panel and the texts take the kit's control text colour; under
    /// them the panel keeps the platform's look.
    const fnd::ClassInfo& frameViewClassForPanel() const override;
    /// The first button at the right, the third left of it, the second at
    /// the left after the help button, and the check box after the second
    /// (or the help button), by the current metric set.
    void layoutButtons(int count) override;
    /// _requiredContentWidth: margins, the buttons and their gaps, help and
    /// check box, at least the content width of the desired frame width.
    double requiredContentWidth();

    /// _buttons: the first, second and third buttons whose titles are not empty.
    std::vector<appkit::Button*> titledButtons() const;
    /// _separator: the first subview of the panel's content that is a kit NSProBox.
    appkit::View* separator();
    /// The owner of the nib "NSAlertPanel" awakes: _configureHelpButton.
    void awakeFromNib() override;
    /// _configureHelpButton: the help button's cell becomes a glass cell (its
    /// target and action kept); Aqua metrics: control size 2, sized to fit; else 17 x 17.
    void configureHelpButton();
    /// _debugLayout: the switch "NSProAlert.debugLayout" of the kit's domain.
    static bool debugLayout();
    /// _debugImage: the image "NSProAlertLayoutDebugImage" while the switch is on, else null.
    static fnd::Ref<appkit::Image> debugImage();

    ~NSProAlert() override;

protected:
    NSProAlert() = default;

private:
    /// The first button, or the second or third when titled (null otherwise).
    appkit::Button* titledButton(size_t index) const;
    bool suppressed() const;
    /// The checkbox as a kit button, made when the alert has one and none exists yet.
    void makeProCheckbox();
    /// The separator from the redirected nib "NSAlertPanel" (loaded once per
    /// alert, in the kit's state of its first build), added to the content.
    void addSeparatorFromNib(appkit::View& content);
};

/// The help button's cell: a kit image cell of the glass type 74 (variant 0,
/// glyph 0) whose rendition key always has theme value 0.
class NSProAlertCustomGlassButtonCell final : public bantek::NSProButtonCell {
    APPKIT_CLASS(NSProAlertCustomGlassButtonCell, bantek::NSProButtonCell)
    static constexpr int kGlassButtonType = bantek::kProHelpGlassButtonType;
    bool initImageCell(fnd::Ref<appkit::Image> image) override;
    void updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const override;
    NSProAlertCustomGlassButtonCell() = default;
};

/// The debug-layout switch of the alert, in the kit's defaults domain.
inline constexpr std::string_view kAlertDebugLayoutKey = "NSProAlert.debugLayout";
/// The image the alert shows as its icon while debugging its layout.
inline constexpr std::string_view kAlertLayoutDebugImageName = "NSProAlertLayoutDebugImage";

} // namespace tenebrel
