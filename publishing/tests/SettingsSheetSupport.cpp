#include "SettingsSheetSupport.hpp"

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Menu.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"
#include "platform/appkit/testing/MenuChoice.hpp"

namespace sheettest {

void setUpDidEndRecorder(fnd::ClassBuilder<DidEndRecorder>& c)
{
    c.method("settingsDidEnd:returnCode:contextInfo:", [](DidEndRecorder& r, std::span<const fnd::Value> args) {
        r.sheets.push_back(args[0].as<fnd::Object>());
        r.codes.push_back(long(args[1].integerValue()));
        r.contexts.push_back(args[2]);
        return fnd::Value();
    });
}

} // namespace sheettest

FND_DEFINE_CLASS_NAMED(sheettest::DidEndRecorder, "SettingsSheetTestDidEndRecorder", sheettest::setUpDidEndRecorder)

namespace sheettest {

fnd::Point centreOf(appkit::View& view)
{
    const fnd::Rect b = view.bounds();
    return view.convertPointToView(fnd::makePoint(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2), nullptr);
}

void click(appkit::View& view)
{
    ASSERT_TRUE(view.window());
    appkit::testing::EventScript(*view.window()).click(centreOf(view)).play();
}

void choose(appkit::PopUpButton& popUp, long tag)
{
    const long index = popUp.menu()->indexOfItemWithTag(tag);
    ASSERT_GE(index, 0) << "no item with tag " << tag;
    appkit::testing::chooseMenuItemAtIndex(index);
    click(popUp);
    EXPECT_EQ(appkit::testing::pendingMenuChoices(), 0u);
}

::testing::AssertionResult matchesGolden(appkit::Window& window, const std::string& folder, const std::string& name, bool endEditing)
{
    if (endEditing)
        window.makeFirstResponder(nullptr);
    appkit::View& content = *window.contentView();
    auto rep = content.bitmapImageRepForCachingDisplayInRect(content.bounds());
    content.cacheDisplayInRect(content.bounds(), *rep);
    return appkit::testing::matchesGolden(*rep->CGImage(), folder, name);
}

void tidyUp(appkit::Window& window)
{
    auto& app = appkit::Application::sharedApplication();
    app.setModalPresenter(nullptr);
    if (appkit::Window* sheet = app.attachedSheet(window))
        app.endSheet(*sheet, 0);
    appkit::testing::clearMenuChoices();
}

} // namespace sheettest
