// A user with no gallery account opens an album's settings: the sheet does
// not open, and the account prompt tells the user how to sign in or get an
// account, once per request: the first request's validation shows it, a
// later request (the prompt suppressed by then) gets it from the sheet.
#include "GalleryTestSupport.hpp"

#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"
#include "publishing/gallery/settings/KVWNimbrelUpsellWindow.hpp"
#include "publishing/tests/SettingsSheetSupport.hpp"

#include "appkit/Application.hpp"
#include "appkit/Button.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GalleryAccountPromptFromTheSheet, NoAccountGivesThePromptOncePerRequest)
{
    gallerytest::World world;
    auto utils = world.utils();
    KVWNimbrelPlugin::setNimbrelUtils(utils.get());
    KVWNimbrelUpsellWindow::setResourceBundle(fnd::Bundle::bundleWithPath(GALLERY_BUNDLE_PATH));
    auto plugin = fnd::make<KVWNimbrelPlugin>();
    ASSERT_TRUE(world.host->initPlugin(*plugin)); // installs the prompt
    plugin->setSettingsBundle(fnd::Bundle::bundleWithPath(GALLERY_BUNDLE_PATH));
    KVWNimbrelUtilsImpl::clearUpsellSuppress();

    int prompts = 0;
    auto& app = appkit::Application::sharedApplication();
    app.setModalPresenter([&](appkit::Window& window) {
        ++prompts;
        // The prompt, answered with Cancel (tag 0).
        for (const auto& view : window.contentView()->subviews())
            if (auto* button = dynamic_cast<appkit::Button*>(view.get()); button && button->tag() == 0) {
                button->performClick();
                return;
            }
        ADD_FAILURE() << "not the account prompt";
        app.abortModal();
    });
    auto document = appkit::Window::create(fnd::makeRect(100, 100, 800, 600), 1, 0, false);
    auto recorder = fnd::make<sheettest::DidEndRecorder>();
    auto settings = fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String("Summer")) } });
    for (int request = 1; request <= 2; ++request) {
        plugin->beginSettingsInWindow(document.get(), settings, recorder.get(), sheettest::kDidEnd, {}, nullptr, false);
        EXPECT_EQ(document->attachedSheet(), nullptr);
        EXPECT_EQ(prompts, request) << "request " << request;
        ASSERT_TRUE(plugin->error());
        EXPECT_EQ(plugin->error()->code(), 110);
    }
    app.setModalPresenter(nullptr);
    KVWNimbrelUtilsImpl::setUpsellPresenter(nullptr);
    KVWNimbrelUtilsImpl::setAccountSettingsOpener(nullptr);
    KVWNimbrelUpsellWindow::setResourceBundle(nullptr);
    KVWNimbrelPlugin::setNimbrelUtils(nullptr);
    KVWNimbrelUtilsImpl::clearUpsellSuppress();
}

} // namespace
