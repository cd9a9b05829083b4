#pragma once
// Test support shared by the plug-ins' settings sheets: a recorder of the
// host delegate's did-end calls, an embedding view that records what it is
// told, clicks and menu choices through the event queue, and snapshots
// compared with goldens.
// Threads: the main thread.

#include "publishhost/KVWPublishServiceProtocol.hpp"

#include "appkit/Button.hpp"
#include "appkit/Panel.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/TextField.hpp"
#include "appkit/Window.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Selector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sheettest {

/// Keeps each did-end the host's delegate receives: (sheet, code, context).
class DidEndRecorder final : public fnd::Object {
    FND_CLASS(DidEndRecorder, fnd::Object)
    DidEndRecorder() = default;
    std::vector<long> codes;
    std::vector<fnd::Value> contexts;
    std::vector<fnd::Ref<fnd::Object>> sheets;
};
inline const fnd::Selector kDidEnd("settingsDidEnd:returnCode:contextInfo:");

/// An embedding view: records each call.
class Embedding final : public KVWEmbeddedSettingsProtocol {
public:
    std::vector<std::string> calls;
    fnd::Ref<appkit::Window> hostWindow;
    void ok(fnd::Object*) override { calls.push_back("ok"); }
    void cancel(fnd::Object*) override { calls.push_back("cancel"); }
    void other(fnd::Object*) override { calls.push_back("other"); }
    void restart(fnd::Object*) override { calls.push_back("restart"); }
    void updateSettingsViewState() override { calls.push_back("update"); }
    fnd::Ref<fnd::Object> window() override { return hostWindow; }
};

fnd::Point centreOf(appkit::View& view);
/// A click on the view in its window, through the event queue.
void click(appkit::View& view);
/// Chooses the item with `tag` of a pop-up as a user would.
void choose(appkit::PopUpButton& popUp, long tag);
/// The window's content against `folder`/`name`.png; `endEditing` first ends any edit.
::testing::AssertionResult matchesGolden(appkit::Window& window, const std::string& folder, const std::string& name, bool endEditing = true);
/// Ends any sheet left on `window` and forgets queued menu choices and the modal presenter.
void tidyUp(appkit::Window& window);

// Sheets that fit their text (long names, two languages).
/// A copy of `bundlePath`'s Info.plist and resources in a fresh folder: a
/// bundle whose texts are read anew (a bundle keeps the tables it read).
std::string copyOfBundleResources(const std::string& bundlePath);
/// The user's preferred languages for the guard's life (the defaults' list).
class PreferredLanguages {
public:
    explicit PreferredLanguages(std::initializer_list<const char*> languages);
    ~PreferredLanguages();
};
/// Dark pixels (text, not bezels) that `view` draws in its window with its
/// siblings hidden, in its frame or in `frame` given in its superview's coordinates.
size_t inkOf(appkit::View& view, const fnd::Rect* frame = nullptr);
/// The field's text fits: the height and width it needs at its width are
/// within its frame, and its pixels are all of them (the same ink as in a
/// frame reaching the window's bottom).
::testing::AssertionResult fitsItsText(appkit::TextField& field);
/// The button's title fits: its needed width is within its frame, and it
/// draws the same ink as across the window's whole width.
::testing::AssertionResult fitsItsTitle(appkit::Button& button);
/// No two of the visible views overlap, and each lies inside its window's content.
::testing::AssertionResult noneOverlap(const std::vector<appkit::View*>& views);

/// One long album name of the social plug-ins' fit check.
struct LongNameCase {
    const char* language;
    const char* album;
    bool published;
    std::string golden; ///< "<service>-settings-long-<language>" or "-published-"
};
/// An English and a German long name, each unpublished and published.
std::vector<LongNameCase> longNameCases(const std::string& service);
/// The request of a case: the album's name, and under the service's key its
/// published flag `publishedKey` when the case is published.
fnd::Ref<fnd::Dictionary> longNameRequest(const LongNameCase& c, const char* serviceKey, const char* publishedKey);
/// The settings sheet shows the album's name, its title, message and buttons
/// fit their texts and none of its views overlap.
::testing::AssertionResult sheetFitsLongName(appkit::Panel& panel, appkit::TextField& title, appkit::TextField& message,
    const std::vector<appkit::Button*>& buttons, const char* album);
/// Runs `check(case, bundle)` for each long-name case with the case's language
/// preferred and a fresh copy of the bundle at `bundlePath`; a fatal failure
/// ends the run.
template<class Check>
void forEachLongNameCase(const std::string& service, const std::string& bundlePath, Check check)
{
    for (const LongNameCase& t : longNameCases(service)) {
        SCOPED_TRACE(t.golden);
        // A fresh copy of the bundle: its texts are read in this language.
        PreferredLanguages languages({ t.language });
        const std::string bundle = copyOfBundleResources(bundlePath);
        ASSERT_FALSE(bundle.empty());
        check(t, fnd::Bundle::bundleWithPath(bundle));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace sheettest
