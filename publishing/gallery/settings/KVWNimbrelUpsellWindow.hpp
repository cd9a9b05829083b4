#pragma once
// KVWNimbrelUpsellWindow: the account prompt ("Nimbrel-upsell"), shown when
// no gallery account is set up. It loads the window file with itself as the
// owner and, once loaded (awakeFromNib), runs the window modally. Its
// actions: learnMore: stops the modal run, closes the window and opens the
// service's sign-up page for the application in the user's browser;
// signIn: stops, closes and opens the account's settings
// (KVWNimbrelUtilsImpl::openNimbrelPrefPane); cancel: stops and closes.
// install() makes it the utilities' presenter and, unless a host set one,
// the account settings' opener: the system's account pane does not exist
// here, so an alert tells the user where the account is set up.
// Ownership: one object per showing, kept until the window closes.
// Threads: the main thread.

#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "appkit/ClassPosing.hpp"
#include "appkit/Nib.hpp"
#include "appkit/Window.hpp"
#include "fnd/Bundle.hpp"

class KVWNimbrelUpsellWindow final : public fnd::Object, public appkit::NibAwaking {
    APPKIT_CLASS(KVWNimbrelUpsellWindow, fnd::Object)

public:
    /// Makes the window file's presenter the utilities' and the notice the account settings' opener.
    static void install();
    /// Loads "Nimbrel-upsell" from `bundle` (null: this class's bundle) and runs it; false when it did not load.
    static bool show(KVWNimbrelUtilsImpl& utils, fnd::Ref<fnd::Bundle> bundle = nullptr);
    /// The notice shown in place of the system's account settings; always true.
    static bool showAccountSettingsNotice(fnd::Ref<fnd::Bundle> bundle = nullptr);
    /// Where show() and the notice read their texts and window file (null: this class's bundle).
    static void setResourceBundle(fnd::Ref<fnd::Bundle> bundle);

    void learnMore(fnd::Object* sender);
    void signIn(fnd::Object* sender);
    void cancel(fnd::Object* sender);
    void awakeFromNib() override;

    // Outlet.
    fnd::Ref<appkit::Window> _upsellWindow;

    KVWNimbrelUpsellWindow() = default;

private:
    void _end();

    fnd::String _applicationID;
};
