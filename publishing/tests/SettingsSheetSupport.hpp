#pragma once
// Test support shared by the plug-ins' settings sheets: a recorder of the
// host delegate's did-end calls, an embedding view that records what it is
// told, clicks and menu choices through the event queue, and snapshots
// compared with goldens.
// Threads: the main thread.

#include "publishhost/KVWPublishServiceProtocol.hpp"

#include "appkit/PopUpButton.hpp"
#include "appkit/Window.hpp"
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

} // namespace sheettest
