/*
 * Drives a settings sheet through played events and judges what it draws, so that a test fails
 * with a readable reason. Clicks and pop-up choices go to the view's window as events, while the
 * drawing checks render the window's content view into a bitmap. The fit checks stack up: the
 * cell's own measurements come first, then the ink in the real frame against the ink in a roomier
 * one, then an overlap test over the panel's direct subviews. Preferred languages and queued menu
 * choices live outside any window, so PreferredLanguages and tidyUp have to clear them before the
 * next test.
 */
#include "SettingsSheetSupport.hpp"

#include "publishhost/KVWPublishConstants.hpp"

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Menu.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Locale.hpp"
#include "fnd/UserDefaults.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"
#include "platform/appkit/testing/MenuChoice.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace sheettest {

void setUpDidEndRecorder(fnd::ClassBuilder<DidEndRecorder>& c)
{
    // The selector text must stay equal to the one in kDidEnd, or the call will not reach this
    // handler. The three vectors grow together, so one index describes one call in all of them.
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
    // Adding the bounds' origin matters for a scrolled view: with origin x 10 and width 40 the
    // centre is 30, not 20. A null target view means window coordinates, which is what the event
    // script clicks in.
    return view.convertPointToView(fnd::makePoint(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2), nullptr);
}

void click(appkit::View& view)
{
    // A fatal assertion leaves only this function, so the caller carries on unless it checks for
    // the failure itself.
    ASSERT_TRUE(view.window());
    appkit::testing::EventScript(*view.window()).click(centreOf(view)).play();
}

void choose(appkit::PopUpButton& popUp, long tag)
{
    const long index = popUp.menu()->indexOfItemWithTag(tag);
    ASSERT_GE(index, 0) << "no item with tag " << tag;
    // The choice is queued before the click because the click opens the menu, which then takes the
    // waiting choice. An unknown tag has already returned by now, so it leaves nothing in the
    // queue. The count of zero afterwards proves that this click used the choice up.
    appkit::testing::chooseMenuItemAtIndex(index);
    click(popUp);
    EXPECT_EQ(appkit::testing::pendingMenuChoices(), 0u);
}

::testing::AssertionResult matchesGolden(appkit::Window& window, const std::string& folder, const std::string& name, bool endEditing)
{
    // Giving up the first responder ends an edit, so no insertion point or selection gets into the
    // picture. Pass false to compare a field while it is being edited.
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
    // A test that stopped early can leave its sheet attached, which would get in the way of the
    // next one on this window.
    if (appkit::Window* sheet = app.attachedSheet(window))
        app.endSheet(*sheet, 0);
    appkit::testing::clearMenuChoices();
}

std::string copyOfBundleResources(const std::string& bundlePath)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "sheet-bundle-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, hence the mutable string. Failure gives an
    // empty result, which callers must test; the copying steps below throw instead.
    if (!::mkdtemp(pattern.data()))
        return {};
    // The copy keeps the bundle's own folder name inside the fresh folder. The path must not end
    // in a slash, since its filename would then be empty.
    const fs::path bundle = fs::path(pattern) / fs::path(bundlePath).filename();
    fs::create_directories(bundle / "Contents");
    fs::copy_file(fs::path(bundlePath) / "Contents" / "Info.plist", bundle / "Contents" / "Info.plist");
    fs::copy(fs::path(bundlePath) / "Contents" / "Resources", bundle / "Contents" / "Resources", fs::copy_options::recursive);
    return bundle.string();
}

PreferredLanguages::PreferredLanguages(std::initializer_list<const char*> languages)
{
    auto list = fnd::Array::createMutable();
    for (const char* language : languages)
        list->addObject(fnd::Value(fnd::String(language)));
    // The list is in order of preference. Create the guard before opening the bundle whose texts
    // should follow it.
    fnd::UserDefaults::standard().setObject(fnd::Value(list), fnd::String(fnd::kPreferredLanguagesDefaultsKey));
}

PreferredLanguages::~PreferredLanguages()
{
    // The key is removed, not set back to an earlier list, so guards must not be nested: the inner
    // one's end would also undo the outer one.
    fnd::UserDefaults::standard().removeObjectForKey(fnd::String(fnd::kPreferredLanguagesDefaultsKey));
}

size_t inkOf(appkit::View& view, const fnd::Rect* frame)
{
    appkit::Window* window = view.window();
    appkit::View* parent = view.superview();
    if (!window || !parent || !window->contentView())
        return 0;
    // Everything changed from here on is put back before the function returns, so callers may
    // measure the same view repeatedly. The early return above comes before any change.
    const fnd::Rect saved = view.frame();
    std::vector<std::pair<appkit::View*, bool>> siblings;
    for (const auto& sibling : parent->subviews())
        if (sibling.get() != &view) {
            // The old state is kept for each sibling, so one that was hidden before stays hidden
            // afterwards.
            siblings.push_back({ sibling.get(), sibling->isHidden() });
            sibling->setHidden(true);
        }
    if (frame)
        view.setFrame(*frame);
    appkit::View& content = *window->contentView();
    auto rep = content.bitmapImageRepForCachingDisplayInRect(content.bounds());
    content.cacheDisplayInRect(content.bounds(), *rep);
    const std::vector<uint8_t> pixels = appkit::testing::rgbaPixels(*rep->CGImage());
    view.setFrame(saved);
    for (const auto& [sibling, hidden] : siblings)
        sibling->setHidden(hidden);
    size_t ink = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // The weights add up to 1000, so the result stays within 0 to 255. Pure red gives 76 and
        // counts as dark, pure green gives 149 and does not. The alpha test keeps transparent
        // pixels, whose colour is often zero, from counting as black.
        const int luminance = (299 * pixels[i] + 587 * pixels[i + 1] + 114 * pixels[i + 2]) / 1000;
        ink += pixels[i + 3] > 128 && luminance < 80;
    }
    return ink;
}

namespace {
::testing::AssertionResult sameInk(size_t fitted, size_t free, const std::string& what)
{
    // Without this test a view that draws nothing in either frame would pass as equal.
    if (fitted == 0)
        return ::testing::AssertionFailure() << what << " draws no text";
    // The allowance covers small differences in rendering: with 1000 free pixels it is 25, so 975
    // passes and 974 fails. Only missing ink fails; extra ink in the fitted frame is accepted.
    const size_t tolerance = 5 + free / 50;
    if (fitted + tolerance < free)
        return ::testing::AssertionFailure() << what << " is clipped: " << fitted << " dark pixels in its frame, " << free << " with room";
    return ::testing::AssertionSuccess();
}
std::string nameOf(const appkit::View& view, const fnd::String& text)
{
    return std::string(view.objectClass().name()) + " \"" + std::string(text.utf8()) + "\"";
}
} // namespace

::testing::AssertionResult fitsItsText(appkit::TextField& field)
{
    const fnd::Rect f = field.frame();
    const std::string what = nameOf(field, field.stringValue());
    // The practically unlimited height lets the cell wrap at the field's width and report the
    // height it really wants. The 0.01 in the comparisons absorbs rounding.
    const fnd::Size needed = field.cell()->cellSizeForBounds(fnd::makeRect(0, 0, f.size.width, 1e7));
    if (needed.height > f.size.height + 0.01)
        return ::testing::AssertionFailure() << what << " needs " << needed.height << " points of height, has " << f.size.height;
    // A field that does not wrap shows one line: it must be wide enough.
    if (needed.width > f.size.width + 0.01)
        return ::testing::AssertionFailure() << what << " needs " << needed.width << " points of width, has " << f.size.width;
    if (f.origin.x != std::floor(f.origin.x) || f.origin.y != std::floor(f.origin.y) || f.size.height != std::floor(f.size.height))
        return ::testing::AssertionFailure() << what << " is not on whole points";
    // With room down to the window's bottom the text draws no more.
    const fnd::Rect tall = fnd::makeRect(f.origin.x, 0, f.size.width, f.origin.y + f.size.height);
    // The tall frame keeps the top edge where it was: y 120 and height 34 become y 0 and height
    // 154. The two measurements may run in either order, as inkOf restores the frame each time.
    return sameInk(inkOf(field), inkOf(field, &tall), what);
}

::testing::AssertionResult fitsItsTitle(appkit::Button& button)
{
    const fnd::Rect f = button.frame();
    const std::string what = nameOf(button, button.title());
    const fnd::Size needed = button.cell()->cellSizeForBounds(button.bounds());
    if (needed.width > f.size.width + 0.01)
        return ::testing::AssertionFailure() << what << " needs " << needed.width << " points of width, has " << f.size.width;
    const double width = button.superview()->bounds().size.width;
    const fnd::Rect wide = fnd::makeRect(0, f.origin.y, width, f.size.height);
    // Widening may move a centred title, which does no harm because only the number of dark pixels
    // is compared, not their place.
    return sameInk(inkOf(button), inkOf(button, &wide), what);
}

::testing::AssertionResult noneOverlap(const std::vector<appkit::View*>& views)
{
    for (size_t i = 0; i < views.size(); ++i) {
        appkit::View* a = views[i];
        if (!a || a->isHidden())
            continue;
        // Window coordinates make views of different parents comparable. Each view must be in a
        // window, and a parent listed with its own child would count as an overlap.
        const fnd::Rect fa = a->convertRectToView(a->bounds(), nullptr);
        const fnd::Rect content = a->window()->contentView()->bounds();
        if (fa.origin.x < content.origin.x || fa.origin.y < content.origin.y || fa.origin.x + fa.size.width > content.size.width + 0.01
            || fa.origin.y + fa.size.height > content.size.height + 0.01)
            return ::testing::AssertionFailure() << "view " << i << " (" << a->objectClass().name() << ") leaves the window";
        for (size_t j = i + 1; j < views.size(); ++j) {
            appkit::View* b = views[j];
            if (!b || b->isHidden())
                continue;
            const fnd::Rect fb = b->convertRectToView(b->bounds(), nullptr);
            // Touching edges count as apart: a view ending at x 50 and one starting there pass.
            const bool apart = fa.origin.x + fa.size.width <= fb.origin.x || fb.origin.x + fb.size.width <= fa.origin.x
                || fa.origin.y + fa.size.height <= fb.origin.y || fb.origin.y + fb.size.height <= fa.origin.y;
            if (!apart)
                return ::testing::AssertionFailure() << "views " << i << " and " << j << " overlap";
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<LongNameCase> longNameCases(const std::string& service)
{
    // Both names are literals, so the plain pointers stored in the cases stay valid. The German
    // one also brings letters outside ASCII.
    const char* english = "Summer holidays on the North Sea coast with the whole family, the grandparents and the dog (part 1 of 3)";
    const char* german = "Sommerferien an der Nordseeküste mit der ganzen Familie, den Großeltern und dem Hund (Teil 1 von 3)";
    return {
        { "en", english, false, service + "-settings-long-en" },
        { "en", english, true, service + "-settings-published-en" },
        { "de", german, false, service + "-settings-long-de" },
        { "de", german, true, service + "-settings-published-de" },
    };
}

fnd::Ref<fnd::Dictionary> longNameRequest(const LongNameCase& c, const char* serviceKey, const char* publishedKey)
{
    auto local = fnd::Dictionary::createMutable();
    // An unpublished case still has a dictionary under the service's key, but an empty one: the
    // flag is absent, not false.
    if (c.published)
        local->setObject(fnd::Value(true), fnd::String(publishedKey));
    return fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String(c.album)) },
        { fnd::String(serviceKey), fnd::Value(local) } });
}

::testing::AssertionResult sheetFitsLongName(appkit::Panel& panel, appkit::TextField& title, appkit::TextField& message,
    const std::vector<appkit::Button*>& buttons, const char* album)
{
    // This comes first because a title that lost the name could easily fit its frame.
    if (title.stringValue().utf8().find(album) == std::string_view::npos)
        return ::testing::AssertionFailure() << "the title does not show the album's name";
    if (auto fits = fitsItsText(title); !fits)
        return fits << " (the title)";
    if (auto fits = fitsItsText(message); !fits)
        return fits << " (the message)";
    for (appkit::Button* b : buttons)
        if (auto fits = fitsItsTitle(*b); !fits)
            return fits;
    std::vector<appkit::View*> views;
    for (const auto& v : panel.contentView()->subviews())
        views.push_back(v.get());
    return noneOverlap(views);
}

} // namespace sheettest
