// The alert: a don't-warn key that is on answers the stored code without
// showing anything, modally or as a sheet; the checkbox writes the key and
// never closes the alert; texts stay finished text; the metric sets and the
// content width.

#include "ProInterface/alert/AlertMetrics.hpp"
#include "ProInterface/alert/NSProAlert.hpp"

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"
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
        auto centre = [](const appkit::View& view) {
            const fnd::Rect f = view.frame();
            return fnd::Point { f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2 };
        };
        for (int click = 0; click < 2; ++click) {
            appkit::testing::EventScript(panel).click(centre(alert->suppressionButton())).play();
            written.push_back(fnd::UserDefaults::standard().boolForKey(kKey));
            stillOpen.push_back(app.modalWindow() == &panel && panel.isVisible());
        }
        appkit::testing::EventScript(panel).click(centre(*alert->buttons()[1])).play();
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

TEST_F(AlertTest, LayoutFollowsTheMetricSet)
{
    using tenebrel::AlertMetricsKind;
    struct Case {
        AlertMetricsKind kind;
        long congruency;
        const bantek::LookRecord* look;
    };
    const Case cases[] = { { AlertMetricsKind::Pro, 0, &bantek::NSProGrayLook },
        { AlertMetricsKind::Aqua, 1, bantek::gThemeLookRefs[2] }, { AlertMetricsKind::LargeGray, 1, &bantek::NSProGrayLook } };
    const auto margins = bantek::NSProAppearance::kContentMargins;
    for (const Case& c : cases) {
        fnd::UserDefaults::standard().setPersistentDomain(
            *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kLookCongruencyKey)), fnd::Value(int64_t(c.congruency)) } }),
            bantek::Bantek::defaultsDomainName());
        bantek::Bantek::setCurrentSystemThemeLook(c.look);
        ASSERT_EQ(tenebrel::currentAlertMetricsKind(), c.kind);
        const auto& metrics = tenebrel::alertMetrics(c.kind);
        for (int count = 1; count <= 3; ++count) {
            auto alert = appkit::ClassPosing::allocate<NSProAlert>();
            alert->setMessageText(fnd::String("Replace the file?"));
            for (const char* title : { "Replace", "Cancel", "Keep Both" })
                if (alert->buttons().size() < size_t(count))
                    alert->addButtonWithTitle(fnd::String(title));
            alert->setDontWarnDefaultsKey(kKey, 1000);
            appkit::Panel& panel = alert->window();
            const double W = panel.contentView()->frame().size.width;
            EXPECT_GE(W, appkit::Window::contentRectForFrameRect(fnd::makeRect(0, 0, metrics.desiredFrameWidth, 100), panel.styleMask()).size.width);
            const auto& first = *alert->buttons()[0];
            EXPECT_EQ(first.frame().origin.x + first.frame().size.width, W - margins.right + 1) << int(c.kind) << " " << count;
            EXPECT_GE(first.frame().size.width, metrics.minButtonWidth);
            if (count >= 2)
                EXPECT_EQ(alert->buttons()[1]->frame().origin.x, margins.left - 1);
            if (count == 3) {
                const auto& third = *alert->buttons()[2];
                EXPECT_EQ(third.frame().origin.x + third.frame().size.width + metrics.rightInterButtonWidth - 2, first.frame().origin.x);
            }
            const double lift = c.kind == AlertMetricsKind::Pro ? 2 : 4;
            EXPECT_EQ(alert->suppressionButton().frame().origin.y, first.frame().origin.y + lift);
            // The message: right of the icon by the icon-to-text margin, below the top by the message margin.
            appkit::TextField* message = nullptr;
            for (const auto& view : panel.contentView()->subviews())
                if (auto* field = dynamic_cast<appkit::TextField*>(view.get()); field && !message && !dynamic_cast<appkit::Button*>(view.get()))
                    message = field;
            ASSERT_TRUE(message);
            EXPECT_EQ(message->frame().origin.x, margins.left + 64 + metrics.iconToTextMargin);
            EXPECT_EQ(panel.contentView()->frame().size.height - (message->frame().origin.y + message->frame().size.height),
                metrics.messageTopMargin);
        }
    }
    bantek::Bantek::setCurrentSystemThemeLook(nullptr);
}

TEST_F(AlertTest, GoldensOfTheThreeMetricSets)
{
    struct Kind {
        long congruency;
        const bantek::LookRecord* look;
        const char* name;
    };
    const Kind kinds[] = { { 0, &bantek::NSProGrayLook, "pro" }, { 1, bantek::gThemeLookRefs[2], "aqua" },
        { 1, &bantek::NSProGrayLook, "large-gray" } };
    for (auto [congruency, look, kindName] : kinds) {
        bantek::Bantek::setCurrentSystemThemeLook(look);
        fnd::UserDefaults::standard().setPersistentDomain(
            *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kLookCongruencyKey)), fnd::Value(int64_t(congruency)) } }),
            bantek::Bantek::defaultsDomainName());
        for (int count = 1; count <= 3; ++count) {
            auto alert = appkit::ClassPosing::allocate<NSProAlert>();
            alert->setMessageText(fnd::String("Replace \"%@ report.txt\"?"));
            alert->setInformativeText(fnd::String("A file with this name already exists. Replacing it overwrites its contents."));
            for (const char* title : { "Replace", "Cancel", "Keep Both" })
                if (alert->buttons().size() < size_t(count))
                    alert->addButtonWithTitle(fnd::String(title));
            alert->setDontWarnDefaultsKey(kKey, 1000);
            appkit::View& content = *alert->window().contentView();
            auto rep = content.bitmapImageRepForCachingDisplayInRect(content.bounds());
            content.cacheDisplayInRect(content.bounds(), *rep);
            EXPECT_TRUE(appkit::testing::matchesGolden(
                *rep->CGImage(), TENEBREL_GOLDEN_DIR, std::string("alert-") + kindName + "-" + std::to_string(count)));
        }
    }
    bantek::Bantek::setCurrentSystemThemeLook(nullptr);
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
