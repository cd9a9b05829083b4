#pragma once
// Test support for the gallery settings sheets: services that answer as a
// test says and record what the sheets ask, the memory host as the manager,
// a document window, the controller over the built bundle's nib, a did-end
// recorder, clicks on controls and snapshots compared with goldens.
// Threads: the main thread.

#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "publishhost/MemoryHost.hpp"

#include "appkit/Application.hpp"
#include "appkit/Window.hpp"
#include "fnd/Error.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "publishing/tests/SettingsSheetSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace settingstest {

class FakeServices final : public KVWSkyvaultSettingsServices {
public:
    bool validates = true;
    fnd::Ref<fnd::Error> validateError;
    fnd::String display = "Alice Example", name = "alice";
    bool password = true;
    fnd::Ref<fnd::Error> reachability; // set: canTalkToNimbrel fails with it
    // The listing: answered at once with these records, or held until answerList().
    std::vector<std::string> users;
    bool holdList = false;
    fnd::Ref<fnd::Error> listError;
    std::vector<UsersAnswer> heldAnswers;
    size_t listings = 0;
    // The account's operations, in order ("create bob", "reset bob", "remove bob"), and which fail.
    std::vector<std::string> calls;
    std::vector<std::string> failing;
    std::map<std::string, std::string> keychain; // the passwords the plug-in keeps
    bool account = true;
    int accountSettingsOpened = 0;
    int accountPromptsShown = 0;
    fnd::Ref<fnd::Error> pluginError;

    bool validateCredentials() override
    {
        if (!validates)
            pluginError = validateError;
        return validates;
    }
    fnd::Ref<fnd::Error> error() override { return pluginError; }
    void setError(const fnd::Ref<fnd::Error>& e) override { pluginError = e; }
    fnd::String displayName() override { return display; }
    fnd::String username() override { return name; }
    bool hasPassword() override { return password; }
    fnd::String baseURL() override { return "https://gallery.example/alice"; }
    fnd::String serviceKey() override { return "KVWPublishServiceSkyvault"; }
    bool canTalkToNimbrel(fnd::Ref<fnd::Error>* e) override
    {
        if (!reachability)
            return true;
        *e = reachability;
        return false;
    }
    void listSecondaryUsers(UsersAnswer answer) override;
    void answerList();
    bool createSecondaryUser(const fnd::String& n, const fnd::String& p) override { return call("create", n, &p); }
    bool resetSecondaryUserPassword(const fnd::String& p, const fnd::String& n) override { return call("reset", n, &p); }
    bool removeSecondaryUser(const fnd::String& n) override { return call("remove", n, nullptr); }
    bool hasSharedAccount() override { return account; }
    void openAccountSettings() override { ++accountSettingsOpened; }
    void showAccountPrompt() override { ++accountPromptsShown; }

private:
    bool call(const char* what, const fnd::String& n, const fnd::String* p);
};

using sheettest::DidEndRecorder;
using sheettest::Embedding;
using sheettest::kDidEnd;

class GallerySettings : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// A controller over `settings` (null: an empty dictionary), not yet open.
    fnd::Ref<KVWSkyvaultSettings> makeController(fnd::Ref<fnd::Dictionary> settings = nullptr);
    /// Opens `c` as a sheet on the document; expects it to show.
    void open(KVWSkyvaultSettings& c);
    fnd::Value local(KVWSkyvaultSettings& c, std::string_view key) { return c.localSettingForKey(fnd::String(key)); }
    static fnd::Point centreOf(appkit::View& view) { return sheettest::centreOf(view); }
    static void click(appkit::View& view) { sheettest::click(view); }
    static void choose(appkit::PopUpButton& popUp, long tag) { sheettest::choose(popUp, tag); }
    /// The window's content against its golden; `endEditing` first ends any edit (a refused one stays).
    static ::testing::AssertionResult matchesGolden(appkit::Window& window, const std::string& name, bool endEditing = true)
    {
        return sheettest::matchesGolden(window, GALLERY_GOLDEN_DIR, name, endEditing);
    }
    FakeServices services_;
    fnd::Ref<phost::MemoryHost> host_;
    fnd::Ref<appkit::Window> document_;
    fnd::Ref<DidEndRecorder> recorder_;
    std::vector<fnd::Ref<KVWSkyvaultSettings>> controllers_;
};

std::vector<std::string> names(const fnd::Array* list);
/// A user record {"username", "password"} as the plug-in lists it.
fnd::Value user(const std::string& name, const std::string& password = "");

} // namespace settingstest
