// End to end over the gallery fake: a user opens the album's settings sheet,
// creates a secondary user in the users sheet, protects the album with it
// and publishes. The fake's access list names that user, the user's
// password is in its keychain record, and neither the stored settings nor
// the log hold the password.
#include "GalleryAlbumFixture.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"
#include "publishing/tests/SettingsSheetSupport.hpp"
#include "testing/LogCapture.hpp"
#include "testing/RunLoopWait.hpp"

#include "appkit/TextView.hpp"
#include "fnd/RunLoop.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include <gtest/gtest.h>

namespace albumtest {
namespace {

class GallerySettingsEndToEnd : public GalleryAlbums {
protected:
    void SetUp() override
    {
        KVWSecondaryUsers::resetForTesting();
        GalleryAlbums::SetUp();
        if (IsSkipped())
            return;
        sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100001"}})");
        sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea", "useritemguid": "A"}})");
        document_ = appkit::Window::create(fnd::makeRect(100, 100, 800, 600), 1, 0, false);
        recorder_ = fnd::make<sheettest::DidEndRecorder>();
    }
    void TearDown() override
    {
        if (document_)
            sheettest::tidyUp(*document_);
        KVWSecondaryUsers::resetForTesting();
        GalleryAlbums::TearDown();
    }
    std::string album() const { return gallery() + "/100001"; }
    KVWSkyvaultSettings& controller() { return *dynamic_cast<KVWSkyvaultSettings*>(plugin_->settingsController()); }
    bool listed()
    {
        return lumtest::runLoopUntil(fnd::RunLoop::current(), [] { return KVWSecondaryUsers::retrieved(); }, std::chrono::seconds(30));
    }
    nlohmann::json acl() const
    {
        std::ifstream in(local(album()) + "/.props.json");
        auto json = nlohmann::json::parse(in, nullptr, false);
        return json.is_object() && json.contains("acl") ? json["acl"] : nlohmann::json::array();
    }

    fnd::Ref<appkit::Window> document_;
    fnd::Ref<sheettest::DidEndRecorder> recorder_;
};

TEST_F(GallerySettingsEndToEnd, ASecondaryUserMadeInTheSheetProtectsThePublishedAlbum)
{
    const std::string password = "guestpass1";
    lumtest::LogCapture log;
    // The host's album and its settings.
    auto mine = localAlbum("A");
    plugin_->setDirectoryName("100001");
    ASSERT_TRUE(read(*plugin_, *phost::MemoryAlbum::create(), *mine));
    auto settings = fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String("Sea")) } });
    plugin_->setSettingsBundle(fnd::Bundle::bundleWithPath(GALLERY_BUNDLE_PATH));
    plugin_->beginSettingsInWindow(document_.get(), settings, recorder_.get(), sheettest::kDidEnd, {}, nullptr, false);
    ASSERT_TRUE(plugin_->settingsController()) << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    ASSERT_TRUE(listed());
    KVWSkyvaultSettings& c = controller();
    ASSERT_EQ(document_->attachedSheet(), c._settingsPanel.get());

    // The groups item opens the users sheet; a user is added, named and given a password.
    sheettest::choose(*c._settingsGroupsMenu, 0);
    ASSERT_EQ(document_->attachedSheet(), c._groupsPanel.get());
    sheettest::click(*c._groupsAddButton);
    appkit::testing::EventScript(*c._groupsPanel)
        .key(0, "a", appkit::NSCommandKeyMask)
        .type("guest")
        .key(48, "\t")
        .type(password)
        .key(36, "\r")
        .play();
    ASSERT_TRUE(c._groupsOKButton->isEnabled());
    sheettest::click(*c._groupsOKButton);
    // The service made the user; the sheet made it the protection user and went back to the settings.
    ASSERT_EQ(document_->attachedSheet(), c._settingsPanel.get());
    EXPECT_EQ(c.localSettingForKey(fnd::String(SkyvaultSettingProtectionUsernameKey)).asString(), fnd::String("guest"));
    EXPECT_EQ(world_.host->loadKeychainInformationForURL(KVWNimbrelPlugin::secondaryUserKeychainURL("guest", fnd::String(fake_.user()))),
        fnd::String(password));
    sheettest::click(*c._settingsOKButton);
    ASSERT_EQ(recorder_->codes, std::vector<long> { 1 });

    // The host keeps the settings: a name, never a password.
    auto stored = plugin_->settings();
    auto local = stored->objectForKey(plugin_->serviceKey()).asDictionary();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->objectForKey(fnd::String(SkyvaultSettingProtectionUsernameKey)).asString(), fnd::String("guest"));
    for (const auto& [key, value] : *local) {
        EXPECT_EQ(std::string(key.asString().utf8()).find("Password"), std::string::npos);
        EXPECT_NE(value.asString(), fnd::String(password));
    }

    // Publishing with those settings: the access list grants the user.
    mine->photoDBLocalProperties()->setObject(fnd::Value(local), plugin_->serviceKey());
    mine->photoDBExportedProperties()->setObject(fnd::Value(local), plugin_->serviceKey());
    ASSERT_TRUE(sender_.run([&] {
        plugin_->updateDistantAlbumProperties();
        plugin_->updatePublishPermissions();
    }));
    ASSERT_FALSE(overlay(*plugin_));
    bool granted = false;
    for (const auto& ace : acl())
        granted |= ace["principal"].get<std::string>().find("/guest") != std::string::npos && ace.contains("grant");
    EXPECT_TRUE(granted) << acl();
    EXPECT_EQ(log.count(password), 0u);
}

} // namespace
} // namespace albumtest
