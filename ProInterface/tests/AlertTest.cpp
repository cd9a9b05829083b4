// The alert: a don't-warn key that is on answers the stored code without
// showing anything, modally or as a sheet; the checkbox writes the key and
// never closes the alert; texts stay finished text; the metric sets and the
// content width.

#include "ProInterface/alert/AlertMetrics.hpp"
#include "ProInterface/alert/NSProAlert.hpp"

#include "appkit/Application.hpp"
#include "bantek/Bantek.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace alerttest {

// A modal delegate recording the did-end calls.
class EndRecorder : public fnd::Object {
    APPKIT_CLASS(EndRecorder, fnd::Object)
    struct Ended {
        fnd::Object* alert;
        long code;
        std::string context;
    };
    std::vector<Ended> ended;
};

void setUpEndRecorder(fnd::ClassBuilder<EndRecorder>& c)
{
    c.method("alertDidEnd:returnCode:contextInfo:", [](EndRecorder& r, std::span<const fnd::Value> args) {
        r.ended.push_back({ args[0].objectPointer(), long(args[1].integerValue()), args[2].asString().str() });
        return fnd::Value();
    });
}

} // namespace alerttest

APPKIT_DEFINE_CLASS(alerttest::EndRecorder, "AlertTestEndRecorder", alerttest::setUpEndRecorder)

namespace alerttest {
namespace {

using tenebrel::NSProAlert;

const fnd::String kKey("AlertTest.dontWarn");
const fnd::Selector kDidEnd("alertDidEnd:returnCode:contextInfo:");

fnd::Ref<NSProAlert> makeAlert()
{
    auto alert = appkit::ClassPosing::allocate<NSProAlert>();
    alert->setMessageText(fnd::String("Replace the file?"));
    alert->addButtonWithTitle(fnd::String("Replace"));
    alert->addButtonWithTitle(fnd::String("Cancel"));
    return alert;
}

class AlertTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        fnd::UserDefaults::standard().removeObjectForKey(kKey);
        appkit::Application::sharedApplication().setModalPresenter(nullptr);
        fnd::UserDefaults::standard().removePersistentDomainForName(bantek::Bantek::defaultsDomainName());
    }
};

TEST_F(AlertTest, DontWarnKeyOnAnswersTheCodeWithoutShowing)
{
    fnd::UserDefaults::standard().setBool(true, kKey);
    auto alert = makeAlert();
    alert->setDontWarnDefaultsKey(kKey, 1001);
    bool shown = false;
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window&) { shown = true; });
    EXPECT_EQ(alert->runModal(), 1001);
    auto owner = fnd::make<EndRecorder>();
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 500, 300), 1, 2, false);
    EXPECT_TRUE(alert->beginSheetModalForWindow(*window, owner.get(), kDidEnd, fnd::Value(fnd::String("ctx"))));
    ASSERT_EQ(owner->ended.size(), 1u);
    EXPECT_EQ(owner->ended[0].alert, alert.get());
    EXPECT_EQ(owner->ended[0].code, 1001);
    EXPECT_EQ(owner->ended[0].context, "ctx");
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(alert->window().isVisible());
}

TEST_F(AlertTest, CheckboxWritesTheKeyAndKeepsTheAlertOpen)
{
    auto alert = makeAlert();
    alert->setDontWarnDefaultsKey(kKey, 1000);
    EXPECT_TRUE(alert->hasCheckbox());
    EXPECT_EQ(alert->suppressionButton().title(), fnd::String("Do not show this message again"));
    std::vector<bool> written;
    std::vector<bool> stillOpen;
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window& panel) {
        auto& app = appkit::Application::sharedApplication();
        for (int click = 0; click < 2; ++click) {
            alert->suppressionButton().performClick();
            written.push_back(fnd::UserDefaults::standard().boolForKey(kKey));
            stillOpen.push_back(app.modalWindow() == &panel && panel.isVisible());
        }
        alert->buttons()[1]->performClick();
    });
    EXPECT_EQ(alert->runModal(), 1001);
    EXPECT_EQ(written, (std::vector<bool> { true, false }));
    EXPECT_EQ(stillOpen, (std::vector<bool> { true, true }));
    EXPECT_TRUE(fnd::UserDefaults::standard().objectForKey(kKey).isBool());
}

TEST_F(AlertTest, WithoutAKeyTheAlertIsTheKitsAndAnEmptyKeyIsRefused)
{
    auto alert = makeAlert();
    EXPECT_FALSE(alert->hasCheckbox());
    lumtest::LogCapture log;
    alert->setDontWarnDefaultsKey(fnd::String(), 1000);
    EXPECT_EQ(log.count("empty don't-warn key"), 1u);
    EXPECT_FALSE(alert->hasCheckbox());
    // Format signs of a host's text reach the panel as they stand.
    const fnd::String text("Upload of %@ failed: %n%d");
    alert->setInformativeText(text);
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window& panel) {
        bool found = false;
        for (const auto& view : panel.contentView()->subviews())
            if (auto* field = dynamic_cast<appkit::TextField*>(view.get()))
                found = found || field->stringValue() == text;
        EXPECT_TRUE(found);
        alert->buttons()[0]->performClick();
    });
    EXPECT_EQ(alert->runModal(), 1000);
}

TEST(AlertMetrics, ThreeSetsByLook)
{
    using tenebrel::AlertMetricsKind;
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::Pro).desiredFrameWidth, 344);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::Aqua).desiredFrameWidth, 418);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::LargeGray).desiredFrameWidth, 418);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::LargeGray).iconToTextMargin, 16);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::LargeGray).messageTopMargin, 14);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::Pro).iconToTextMargin,
        tenebrel::alertMetrics(AlertMetricsKind::Pro).messageTopMargin);
    EXPECT_EQ(tenebrel::currentAlertMetricsKind(), AlertMetricsKind::Pro);
}

TEST(AlertMetrics, OneButtonContentWidthIsTheLargerOfDesiredAndButtonWithMargins)
{
    const auto& pro = tenebrel::alertMetrics(tenebrel::AlertMetricsKind::Pro);
    tenebrel::AlertWidthInputs in;
    in.margins = bantek::NSProAppearance::kContentMargins;
    in.desiredContentWidth = pro.desiredFrameWidth;
    in.firstButtonWidth = 60;
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), 344);
    in.firstButtonWidth = 400;
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), in.margins.left + in.margins.right + 400);
    in.firstButtonWidth = 10; // the minimum button width holds
    in.desiredContentWidth = 0;
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), in.margins.left + in.margins.right + pro.minButtonWidth);
    // Three buttons, help and checkbox add their gaps.
    in.secondButtonWidth = 70, in.thirdButtonWidth = 80;
    in.showsHelp = true, in.helpButtonWidth = 17;
    in.hasCheckbox = true, in.checkboxWidth = 100, in.buttonCount = 3;
    const double expected = 40 + (49 + 70 + 80) + 21 + 7 + (17 + 7) + (100 + 1 - 9);
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), expected);
}

} // namespace
} // namespace alerttest
