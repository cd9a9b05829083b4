/*
 * Shows a modal account prompt from a window file and supplies the two hooks that the account
 * utilities call for the prompt and for the account settings. show() creates the owner object and
 * loads the file; loading calls awakeFromNib(), which runs the modal loop, so show() stays on the
 * stack until an action has ended that loop through _end(). The class set-up at the end ties the
 * outlet and action names used by the window file to the C++ members. The chosen resource bundle
 * is process-wide state behind a mutex, so it has to be set before the showing that should use it.
 */
#include "publishing/gallery/settings/KVWNimbrelUpsellWindow.hpp"

#include "appkit/Alert.hpp"
#include "appkit/Application.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/URL.hpp"
#include "svkit/MemberAccount.hpp"

#include <mutex>

namespace {

std::mutex& upsellBundleMutex()
{
    static std::mutex m;
    return m;
}
fnd::Ref<fnd::Bundle>& upsellChosenBundle() // guarded by bundleMutex
{
    static fnd::Ref<fnd::Bundle> bundle;
    return bundle;
}

// The bundle passed in wins, then the one chosen through setResourceBundle(), then the class's
// own. The lock covers just the read of the shared reference and is released before the class
// lookup.
fnd::Ref<fnd::Bundle> upsellResources(fnd::Ref<fnd::Bundle> given)
{
    if (given)
        return given;
    {
        std::lock_guard<std::mutex> lock(upsellBundleMutex());
        if (upsellChosenBundle())
            return upsellChosenBundle();
    }
    return fnd::Bundle::bundleForClass(KVWNimbrelUpsellWindow::staticClass());
}

fnd::String upsellLocalized(const fnd::Ref<fnd::Bundle>& bundle, const char* key, const char* fallback)
{
    // Without a bundle the English fallback is used, so the notice still has readable text.
    return bundle ? bundle->localizedStringForKey(fnd::String(key), fnd::String(fallback), fnd::String()) : fnd::String(fallback);
}

} // namespace

void KVWNimbrelUpsellWindow::setResourceBundle(fnd::Ref<fnd::Bundle> bundle)
{
    std::lock_guard<std::mutex> lock(upsellBundleMutex());
    upsellChosenBundle() = std::move(bundle);
}

void KVWNimbrelUpsellWindow::install()
{
    KVWNimbrelUtilsImpl::setUpsellPresenter([](KVWNimbrelUtilsImpl& utils) { show(utils); });
    // A host with account settings of its own installs its opener after this, or before: its own stays.
    auto previous = KVWNimbrelUtilsImpl::setAccountSettingsOpener([] { return showAccountSettingsNotice(); });
    // The setter hands back the opener it replaced. The notice is therefore in place for a moment
    // and gives way again if there was an earlier opener.
    if (previous)
        KVWNimbrelUtilsImpl::setAccountSettingsOpener(std::move(previous));
}

bool KVWNimbrelUpsellWindow::show(KVWNimbrelUtilsImpl& utils, fnd::Ref<fnd::Bundle> bundle)
{
    auto owner = appkit::ClassPosing::allocate<KVWNimbrelUpsellWindow>();
    // This must be set before the window file is instantiated: the modal loop runs inside that
    // call, and learnMore() reads the ID from there.
    owner->_applicationID = utils.applicationSignature();
    auto kitBundle = appkit::ResourceBundle::forBundle(upsellResources(std::move(bundle)));
    fnd::Ref<fnd::Error> error;
    auto nib = kitBundle ? appkit::Nib::nibNamed(fnd::String("Nimbrel-upsell"), kitBundle.get(), &error) : nullptr;
    std::vector<fnd::Value> objects;
    // awakeFromNib runs the window; this returns when the user has answered.
    if (!nib || !nib->instantiateWithOwner(owner.get(), &objects, &error)) {
        fnd::logText("KVWNimbrelUpsellWindow: the account prompt did not load: "
            + (error ? std::string(error->localizedDescription().utf8()) : std::string("not found")));
        return false;
    }
    return true;
}

void KVWNimbrelUpsellWindow::awakeFromNib()
{
    if (!_upsellWindow)
        return;
    // The extra reference keeps this object alive while the modal loop runs, even if an action
    // leads to the other references being dropped.
    fnd::Ref<KVWNimbrelUpsellWindow> keep = fnd::Ref<KVWNimbrelUpsellWindow>::retain(this);
    appkit::Application::sharedApplication().runModalForWindow(*_upsellWindow);
}

void KVWNimbrelUpsellWindow::_end()
{
    auto& app = appkit::Application::sharedApplication();
    // The modal run is stopped only if it belongs to this window, so a late action cannot end the
    // modal run of another one.
    if (_upsellWindow && app.modalWindow() == _upsellWindow.get())
        app.stopModal();
    if (_upsellWindow)
        _upsellWindow->close();
}

void KVWNimbrelUpsellWindow::learnMore(fnd::Object*)
{
    // The modal run ends before the browser is brought up, so the application is not left blocked
    // behind it.
    _end();
    // The sign-up page for this application, in the user's browser (https only).
    if (auto url = fnd::URL::URLWithString(sv::MemberAccount::signUpURLWithApplicationID(_applicationID)))
        if (appkit::Workspace::isOpenableURL(*url))
            appkit::Workspace::sharedWorkspace().openURL(*url);
}

void KVWNimbrelUpsellWindow::signIn(fnd::Object*)
{
    _end();
    KVWNimbrelUtilsImpl::openNimbrelPrefPane();
}

void KVWNimbrelUpsellWindow::cancel(fnd::Object*) { _end(); }

bool KVWNimbrelUpsellWindow::showAccountSettingsNotice(fnd::Ref<fnd::Bundle> bundle)
{
    auto texts = upsellResources(std::move(bundle));
    auto alert = appkit::Alert::create();
    alert->setAlertStyle(appkit::NSInformationalAlertStyle);
    alert->setMessageText(upsellLocalized(texts, "NimbrelAccountSettingsMissing", "This system has no Nimbrel account settings"));
    alert->setInformativeText(upsellLocalized(texts, "NimbrelAccountSettingsWhere",
        "Enter your Nimbrel member name and password in the application's preferences, then try again."));
    alert->addButtonWithTitle(upsellLocalized(texts, "OK", "OK"));
    alert->runModal();
    return true;
}

namespace {

using Upsell = KVWNimbrelUpsellWindow;

void upsellAction(fnd::ClassBuilder<Upsell>& c, const char* selector, void (Upsell::*method)(fnd::Object*))
{
    // The member pointer is captured by value, one per selector. A call without arguments reaches
    // the action with a null sender.
    c.method(selector, [method](Upsell& s, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].as<fnd::Object>();
        (s.*method)(sender.get());
        return fnd::Value();
    });
}

void setUpUpsell(fnd::ClassBuilder<Upsell>& c)
{
    c.property("upsellWindow", fnd::Property {
        [](const fnd::Object& o) { return fnd::Value(static_cast<const Upsell&>(o)._upsellWindow); },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<Upsell&>(o)._upsellWindow = v.as<appkit::Window>(); } });
    upsellAction(c, "learnMore:", &Upsell::learnMore);
    upsellAction(c, "signIn:", &Upsell::signIn);
    upsellAction(c, "cancel:", &Upsell::cancel);
}

} // namespace

APPKIT_DEFINE_CLASS(KVWNimbrelUpsellWindow, "KVWNimbrelUpsellWindow", setUpUpsell)
