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
// Threads: main thread only.

#include "appkit/Alert.hpp"

namespace tenebrel {

class NSProAlert final : public appkit::Alert {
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
    /// The kit's build, then the dark look's layout: the content width from
    /// the buttons and the desired frame width, the texts sized for it, the
    /// icon, texts, buttons and checkbox placed by the current metric set.
    void layout() override;

    ~NSProAlert() override;

protected:
    NSProAlert() = default;

private:
    bool suppressed() const;
};

} // namespace tenebrel
