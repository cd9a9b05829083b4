/*
 * Runs a plug-in's settings and login panels, as sheets on a host window or embedded in the host's
 * own interface. _takeRequest stores the window, delegate and context that the later steps read,
 * so it must come before _beginSheet, which dereferences the window. Button answers go through
 * _answer to the embedding host or to the sheet's end, where _sheetDidEnd either switches panels
 * or tells the delegate.
 */
#include "publishing/base/KVWSheetSettings.hpp"

#include "publishing/base/KVWPromptLayout.hpp"

#include "appkit/Application.hpp"
#include "appkit/Nib.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

KVWSheetSettings::~KVWSheetSettings() = default;

fnd::Ref<fnd::Bundle> KVWSheetSettings::_resourceBundle() const
{
    return _bundle ? _bundle : fnd::Bundle::bundleForClass(objectClass());
}

fnd::String KVWSheetSettings::_localizedString(std::string_view key) const
{
    auto bundle = _resourceBundle();
    return bundle ? bundle->localizedStringForKey(fnd::String(key), fnd::String(key), fnd::String()) : fnd::String(key);
}

bool KVWSheetSettings::_loadNib(std::string_view baseName)
{
    // One flag serves the whole object: after a first success, a call with another base name
    // returns true without loading anything.
    if (_nibLoaded)
        return true;
    fnd::String name(baseName);
    if (auto prefix = _manager->applicationResourcePrefix(); prefix && !prefix->isEmpty())
        name = *prefix + name;
    auto bundle = appkit::ResourceBundle::forBundle(_resourceBundle());
    fnd::Ref<fnd::Error> error;
    auto nib = appkit::Nib::nibNamed(name, bundle.get(), &error);
    if (!nib || !nib->instantiateWithOwner(this, &_nibObjects, &error)) {
        fnd::logText(std::string(objectClass().name()) + ": the interface \"" + std::string(name.utf8()) + "\" did not load: "
            + (error ? std::string(error->localizedDescription().utf8()) : std::string("not found")));
        return false;
    }
    // Set only on success, so a failed load can be tried again.
    _nibLoaded = true;
    return true;
}

void KVWSheetSettings::_takeRequest(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded)
{
    _window = window;
    _modalDelegate = modalDelegate;
    _didEndSelector = didEndSelector;
    _contextInfo = contextInfo;
    _embedded = embedded;
}

void KVWSheetSettings::_beginSheet(appkit::Panel& panel)
{
    // The handler holds this reference, keeping the controller alive while the sheet is up even if
    // the host lets go of it.
    fnd::Ref<KVWSheetSettings> self = fnd::Ref<KVWSheetSettings>::retain(this);
    if (appkit::Application::sharedApplication().beginSheet(panel, *_window, [self](appkit::Window&, long code) { self->_sheetDidEnd(code); }))
        _sheet = &panel;
}

void KVWSheetSettings::_sheetDidEnd(long returnCode)
{
    appkit::Window* sheet = _sheet;
    // Cleared before the callbacks below, because switching panels may begin a new sheet and store
    // it here.
    _sheet = nullptr;
    if (sheet)
        sheet->orderOut(nullptr);
    if (returnCode == kEndSilently)
        return;
    // -1 swaps login and settings. The stored request is passed on, so the original delegate is
    // answered when the second panel ends.
    if (returnCode == -1) {
        if (_showingLogin)
            beginSettingsInWindow(_window, _modalDelegate, _didEndSelector, _contextInfo, _embedded, false);
        else
            beginLoginInWindow(_window, _modalDelegate, _didEndSelector, _contextInfo, _embedded, true);
        return;
    }
    if (_modalDelegate && _didEndSelector)
        _modalDelegate->perform(_didEndSelector, std::vector<fnd::Value> {
            sheet ? fnd::Value(fnd::Ref<fnd::Object>::retain(sheet)) : fnd::Value(), fnd::Value(int64_t(returnCode)), _contextInfo });
}

void KVWSheetSettings::endWithReturnCode(int64_t code)
{
    // With a sheet up, its end handler calls _sheetDidEnd; without one it is called directly, so
    // the delegate still gets its answer.
    if (_sheet)
        appkit::Application::sharedApplication().endSheet(*_sheet, long(code));
    else
        _sheetDidEnd(long(code));
}

void KVWSheetSettings::_answer(fnd::Object* sender, Answer answer, long code)
{
    // An embedding host is told through its own callbacks, and `code` goes unused.
    if (!_embedded) {
        endWithReturnCode(code);
        return;
    }
    switch (answer) {
    case Answer::Ok: _embedded->ok(sender); break;
    case Answer::Cancel: _embedded->cancel(sender); break;
    case Answer::Other: _embedded->other(sender); break;
    }
}

void KVWSheetSettings::_openOutside(const fnd::URL* url)
{
    if (url && appkit::Workspace::isOpenableURL(*url))
        appkit::Workspace::sharedWorkspace().openURL(*url);
}

void KVWSheetSettings::_layOutPublishedButtons(appkit::Panel& panel, appkit::Button* login, const fnd::String& loginTitle,
    appkit::Button* ok, const fnd::String& okTitle, appkit::Button* cancel, const std::vector<appkit::View*>& widthFollowers)
{
    if (login) {
        login->setTitle(loginTitle);
        kvwlayout::sizeToFitPlus(*login, 10, false);
    }
    if (ok) {
        ok->setTitle(okTitle);
        const double growth = kvwlayout::sizeToFitPlus(*ok, 10, true);
        // Cancel shifts by the width OK gained: if OK grows by 12, Cancel moves 12 to the left.
        if (cancel)
            kvwlayout::moveLeft(*cancel, growth);
    }
    // Titles may be set repeatedly, but the widening must happen once, or a 400-wide panel would
    // go to 500, then 600.
    if (_panelWidened)
        return;
    _panelWidened = true;
    // The masks must change before setFrame, since autoresizing acts during the resize.
    for (appkit::View* view : widthFollowers)
        if (view)
            view->setAutoresizingMask(view->autoresizingMask() | appkit::NSViewWidthSizable);
    fnd::Rect frame = panel.frame();
    frame.size.width += 100;
    panel.setFrame(frame, false);
}

void KVWSheetSettings::_setUpLoginView(appkit::WebHostView& view)
{
    view.setMaintainsBackForwardList(false);
    view.setAllowsScrolling(false);
}
