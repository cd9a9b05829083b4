// The account prompt window ("Nimbrel-upsell") through its nib: its look,
// its three choices (the sign-up page in the browser, the account settings,
// which here are a notice saying where the account is set up, and cancel),
// and that it shows once until the suppression is cleared.
#include "publishing/gallery/settings/KVWNimbrelUpsellWindow.hpp"

#include "publishhost/MemoryHost.hpp"

#include "appkit/Alert.hpp"
#include "appkit/Application.hpp"
#include "appkit/Button.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/UserDefaults.hpp"
#include "publishing/tests/SettingsSheetSupport.hpp"
#include "testing/RunLoopWait.hpp"

#include "fnd/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Works the account prompt without a person: a modal presenter presses the button whose tag the
// test put in `press_`, and a workspace opener records URLs instead of starting a browser. Each
// test picks a button, has `utils_` display the prompt, then checks the counters and recorded
// texts. The presenter, the openers, the resource bundle and the suppression belong to the process
// and not to the fixture, so SetUp puts them in place and TearDown undoes them. Two of the
// callbacks capture `this` and must not outlive the test.
class GalleryAccountPrompt : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = phost::MemoryHost::create({});
        KVWNimbrelSettings settings;
        settings.defaults = fnd::UserDefaults::create();
        settings.applicationSignature = "LUMA";
        settings.accountChangedNotificationName = "org.lumetra.test.GalleryAccountPrompt";
        utils_ = KVWNimbrelUtilsImpl::create(*host_, settings);
        KVWNimbrelUpsellWindow::setResourceBundle(fnd::Bundle::bundleWithPath(GALLERY_BUNDLE_PATH));
        // Taken before install(), so TearDown puts back the opener that was there before the test.
        previousAccountOpener_ = KVWNimbrelUtilsImpl::setAccountSettingsOpener(nullptr);
        KVWNimbrelUpsellWindow::install();
        // Returning true reports the URL as opened; the address is kept for the test to check.
        previousOpener_ = appkit::Workspace::sharedWorkspace().setOpener([this](const fnd::URL& url) {
            opened_.push_back(std::string(url.absoluteString().utf8()));
            return true;
        });
        appkit::Application::sharedApplication().setModalPresenter([this](appkit::Window& window) { present(window); });
        // An earlier prompt in this process may have left the suppression on, and the first
        // display of the test would then show nothing.
        KVWNimbrelUtilsImpl::clearUpsellSuppress();
    }
    void TearDown() override
    {
        appkit::Application::sharedApplication().setModalPresenter(nullptr);
        appkit::Workspace::sharedWorkspace().setOpener(previousOpener_);
        KVWNimbrelUtilsImpl::setUpsellPresenter(nullptr);
        KVWNimbrelUtilsImpl::setAccountSettingsOpener(previousAccountOpener_);
        KVWNimbrelUpsellWindow::setResourceBundle(nullptr);
        KVWNimbrelUtilsImpl::clearUpsellSuppress();
    }
    /// Answers each modal window: alerts with their first button, the prompt with the button tagged `press_`.
    void present(appkit::Window& window)
    {
        // Notices arrive through the same presenter as the prompt, so they are sorted out first;
        // otherwise one would count as a prompt and be searched for the `press_` tag.
        if (appkit::Alert* alert = appkit::Alert::alertForWindow(window)) {
            alerts_.push_back(std::string(alert->messageText().utf8()) + " | " + std::string(alert->informativeText().utf8()));
            alert->buttons()[0]->performClick();
            return;
        }
        // Retained because the tests ask for its visibility after it has closed.
        prompt_ = fnd::Ref<appkit::Window>::retain(&window);
        ++prompts_;
        // The look is compared at the first prompt of a test; a second display in the same test
        // goes straight to the button.
        if (!checked_) {
            checked_ = true;
            EXPECT_TRUE(sheettest::matchesGolden(window, GALLERY_GOLDEN_DIR, "gallery-upsell"));
            for (const auto& view : window.contentView()->subviews()) {
                if (auto* field = dynamic_cast<appkit::TextField*>(view.get()))
                    EXPECT_TRUE(sheettest::fitsItsText(*field));
                if (auto* button = dynamic_cast<appkit::Button*>(view.get()))
                    EXPECT_TRUE(sheettest::fitsItsTitle(*button));
            }
        }
        for (const auto& view : window.contentView()->subviews())
            if (auto* button = dynamic_cast<appkit::Button*>(view.get()); button && button->tag() == press_) {
                button->performClick();
                return;
            }
        // With no button to press, the session is ended here, so the test fails with a message and
        // does not stay in the modal window.
        ADD_FAILURE() << "no button tagged " << press_;
        appkit::Application::sharedApplication().abortModal();
    }

    // Declared before `utils_`, which is created on this host, so the host is destroyed after it.
    fnd::Ref<phost::MemoryHost> host_;
    fnd::Ref<KVWNimbrelUtilsImpl> utils_;
    appkit::Workspace::Opener previousOpener_;
    KVWNimbrelUtilsImpl::AccountSettingsOpener previousAccountOpener_;
    std::vector<std::string> opened_, alerts_;
    fnd::Ref<appkit::Window> prompt_;
    int prompts_ = 0;
    long press_ = 0;
    bool checked_ = false;
};

// The tags the nib gives its three buttons; `present` looks for them by value.
constexpr long kCancel = 0, kSignIn = 1, kLearnMore = 2;

TEST_F(GalleryAccountPrompt, LearnMoreOpensTheSignUpPageForTheApplication)
{
    press_ = kLearnMore;
    EXPECT_FALSE(utils_->displayNotConfiguredAlert()); // no account here
    ASSERT_EQ(prompts_, 1);
    ASSERT_EQ(opened_.size(), 1u);
    // rfind with position 0 matches at the start alone, so a result of 0 means the address begins
    // with this text.
    EXPECT_EQ(opened_[0].rfind("https://www.nimbrel.lumetra.net/signup", 0), 0u) << opened_[0];
    // LUMA is the applicationSignature given in SetUp.
    EXPECT_NE(opened_[0].find("app=LUMA"), std::string::npos) << opened_[0];
    EXPECT_FALSE(prompt_->isVisible());
    EXPECT_EQ(appkit::Application::sharedApplication().modalWindow(), nullptr);
}

TEST_F(GalleryAccountPrompt, SignInTellsWhereTheAccountIsSetUpOrOpensTheHostsSettings)
{
    press_ = kSignIn;
    utils_->displayUpsellWindow();
    ASSERT_EQ(prompts_, 1);
    EXPECT_TRUE(opened_.empty());
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0], "This system has no Nimbrel account settings | Enter your Nimbrel member name and password in the "
                          "application's preferences, then try again.");
    EXPECT_FALSE(prompt_->isVisible());

    // A host with account settings of its own gets the user there.
    int hostSettings = 0;
    // Counts the call and returns true, which says the settings were opened, so no second notice
    // follows and `alerts_` stays at one.
    KVWNimbrelUtilsImpl::setAccountSettingsOpener([&] { return ++hostSettings > 0; });
    // The first display has turned the suppression on; without this the second would not reach the
    // presenter.
    KVWNimbrelUtilsImpl::clearUpsellSuppress();
    utils_->displayUpsellWindow();
    EXPECT_EQ(prompts_, 2);
    EXPECT_EQ(hostSettings, 1);
    EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(GalleryAccountPrompt, CancelClosesAndThePromptShowsOnceUntilCleared)
{
    press_ = kCancel;
    utils_->displayUpsellWindow();
    // Swallowed by the suppression that the first display set, so the count stays at one.
    utils_->displayUpsellWindow();
    EXPECT_EQ(prompts_, 1);
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(alerts_.empty());
    EXPECT_FALSE(prompt_->isVisible());
    KVWNimbrelUtilsImpl::clearUpsellSuppress();
    utils_->displayUpsellWindow();
    EXPECT_EQ(prompts_, 2);
}

TEST_F(GalleryAccountPrompt, ACallerOnAnotherThreadWaitsWhileTheMainThreadShowsThePrompt)
{
    press_ = kCancel;
    // Atomic because the caller thread sets it while this thread polls it.
    std::atomic<bool> returned { false };
    std::thread caller([&] {
        utils_->displayUpsellWindow();
        returned = true;
    });
    // The prompt needs this thread's run loop while the caller waits inside displayUpsellWindow.
    // Joining straight away would leave each thread waiting for the other.
    EXPECT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return returned.load(); }, std::chrono::seconds(30)));
    caller.join();
    EXPECT_EQ(prompts_, 1);
}

} // namespace
