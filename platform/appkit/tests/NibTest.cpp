// Nibs: a settings nib loads with outlets, actions, bindings, awakeFromNib
// order and top-level objects; posed classes are made by name; bad nibs
// fail naming the nib and leave the owner untouched; nibtool checks and prints.

#include "appkit/Alert.hpp"
#include "appkit/Button.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Menu.hpp"
#include "appkit/Nib.hpp"
#include "appkit/Panel.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/TextField.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ntest {

// Shared by the owner and the views, so that one list shows the order between them. It lives as
// long as the process, which is why a test clears it before loading a nib.
std::vector<std::string>& awakeLog()
{
    static std::vector<std::string> log;
    return log;
}

// Plays the File's Owner of the settings nib. The fields are filled through the properties
// registered below, under the same names the nib's outlet connections use as keys. It also serves
// as the pop-up menu's delegate.
class SettingsController : public fnd::Object, public appkit::MenuDelegate {
    APPKIT_CLASS(SettingsController, fnd::Object)
    fnd::Ref<appkit::Panel> settingsPanel;
    fnd::Ref<appkit::TextField> albumName, albumDescription;
    fnd::Ref<appkit::PopUpButton> groupsPopUp;
    fnd::Ref<appkit::Button> showCaptions, okButton, cancelButton;
    // Selectors in the order they arrived, so a test can check both which control fired and when.
    std::vector<std::string> actions;
    bool captionsAllowed() const { return captionsAllowed_; }
    void setCaptionsAllowed(bool v)
    {
        // The guard's scope has to enclose the assignment, since observers learn of the change
        // through it. With a bare write to the field, the bound button would keep its old enabled
        // state.
        ChangeGuard guard(*this, "captionsAllowed");
        captionsAllowed_ = v;
    }
    // Starts true, so the bound button is enabled after loading and the test can watch it go off.
    bool captionsAllowed_ = true;
};

// Its only addition is the awakeFromNib method registered below, which logs the view's tag.
class AwakeView : public appkit::View {
    APPKIT_CLASS(AwakeView, appkit::View)
};

class PosedAlert : public appkit::Alert {
    APPKIT_CLASS(PosedAlert, appkit::Alert)
};

// Turns a pointer to a Ref field into a property with a getter and a setter, so each outlet needs
// one line. The casts are unchecked and hold because these properties are registered on
// SettingsController alone. T also fixes the type asked of the incoming value.
template<class T>
fnd::Property outlet(fnd::Ref<T> SettingsController::*field)
{
    return fnd::Property {
        [field](const fnd::Object& o) { return fnd::Value((static_cast<const SettingsController&>(o).*field)); },
        [field](fnd::Object& o, const fnd::Value& v) { static_cast<SettingsController&>(o).*field = v.as<T>(); } };
}

void setUpSettingsController(fnd::ClassBuilder<SettingsController>& c)
{
    c.property("settingsPanel", outlet(&SettingsController::settingsPanel));
    c.property("albumName", outlet(&SettingsController::albumName));
    c.property("albumDescription", outlet(&SettingsController::albumDescription));
    c.property("groupsPopUp", outlet(&SettingsController::groupsPopUp));
    c.property("showCaptions", outlet(&SettingsController::showCaptions));
    c.property("okButton", outlet(&SettingsController::okButton));
    c.property("cancelButton", outlet(&SettingsController::cancelButton));
    // Goes through the member functions instead of the field, so a write by key passes the change
    // guard too.
    c.property("captionsAllowed", &SettingsController::captionsAllowed, &SettingsController::setCaptionsAllowed);
    // Four selectors share one handler body. Each closure owns a copy of its name, and that copy
    // is what tells the entries in actions apart.
    for (const char* action : { "hitSettingsOK:", "hitSettingsCancel:", "hitSettingsGroupsMenu:", "hitSettingsShowCaptions:" })
        c.method(action, [name = std::string(action)](SettingsController& s, std::span<const fnd::Value>) {
            s.actions.push_back(name);
            return fnd::Value();
        });
    // Logs a fixed word, in contrast to the views, which log "view" and their tag.
    c.method("awakeFromNib", [](SettingsController&, std::span<const fnd::Value>) {
        awakeLog().push_back("owner");
        return fnd::Value();
    });
}

void setUpAwakeView(fnd::ClassBuilder<AwakeView>& c)
{
    c.method("awakeFromNib", [](AwakeView& v, std::span<const fnd::Value>) {
        awakeLog().push_back("view " + std::to_string(v.tag()));
        return fnd::Value();
    });
}

} // namespace ntest

// The quoted names are the ones the runtime knows these classes by, as opposed to their C++ names;
// the nib loader makes objects by such names.
APPKIT_DEFINE_CLASS(ntest::SettingsController, "KitTestSettingsController", ntest::setUpSettingsController)
APPKIT_DEFINE_CLASS(ntest::AwakeView, "KitTestAwakeView", ntest::setUpAwakeView)
APPKIT_DEFINE_CLASS(ntest::PosedAlert, "KitTestPosedAlert", nullptr)

namespace {

using ntest::SettingsController;

// The folder comes from the build as a macro, so the tests don't depend on the directory they are
// run from.
const std::string kSettingsNib = std::string(APPKIT_TEST_NIB_DIR) + "/AlbumSettings.nib.plist";

// Reads the file anew on each call, so one case's damage can't leak into the next. Mutable
// containers matter because the cases edit nested dictionaries in place.
fnd::Ref<fnd::Dictionary> settingsContents()
{
    return fnd::plist::readFile(fnd::String(kSettingsNib), fnd::plist::Mutability::MutableContainers).asDictionary();
}

// Writes the dictionary out and loads it back as bytes, so an edited nib takes the same parsing
// route as a real one. The name "Broken" is what error messages are expected to quote. A null
// result can come from the writing step too, in which case error isn't set here.
fnd::Ref<appkit::Nib> nibOf(const fnd::Dictionary& contents, fnd::Ref<fnd::Error>* error = nullptr)
{
    // The cast is there only because the Ref needs a non-const pointer; the dictionary is written
    // out, not changed.
    auto data = fnd::plist::write(fnd::Value(fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(&contents))),
        fnd::plist::Format::Binary);
    return data ? appkit::Nib::nibWithData(*data, fnd::String("Broken"), error) : nullptr;
}

// Searches only the "objects" list, not views nested inline within its entries, and returns the
// first match. The result is null for an unknown id, and callers use it at once, so they must pass
// ids that the settings nib has.
fnd::Ref<fnd::Dictionary> objectWithId(fnd::Dictionary& contents, const std::string& id)
{
    auto objects = contents.objectForKey(fnd::Value("objects")).asArray();
    for (size_t i = 0; i < objects->count(); ++i)
        if (auto o = objects->objectAtIndex(i).asDictionary(); o->objectForKey(fnd::Value("id")).asString().str() == id)
            return o;
    return nullptr;
}

// Loads the nib once and then checks its effects in turn: outlets, views, actions, binding,
// wake-up order and top-level objects. Later checks lean on the outlets, which is why those are
// asserted first.
TEST(Nib, ASettingsNibLoadsWithOutletsActionsBindingsAndAwakeOrder)
{
    ntest::awakeLog().clear();
    fnd::Ref<fnd::Error> error;
    auto nib = appkit::Nib::nibWithContentsOfFile(fnd::String(kSettingsNib), &error);
    // The text after the assertion is evaluated only on failure, so error may stay null when
    // loading works.
    ASSERT_TRUE(nib) << error->localizedDescription().str();
    auto owner = appkit::ClassPosing::allocate<SettingsController>();
    std::vector<fnd::Value> top;
    ASSERT_TRUE(nib->instantiateWithOwner(owner.get(), &top, &error)) << error->localizedDescription().str();
    ASSERT_TRUE(owner->settingsPanel && owner->albumName && owner->groupsPopUp && owner->okButton);
    EXPECT_EQ(owner->settingsPanel->title(), fnd::String("Album Settings"));
    EXPECT_EQ(owner->albumName->frame(), fnd::makeRect(20, 172, 380, 22));
    EXPECT_EQ(owner->albumName->window(), owner->settingsPanel.get());
    // The key view loop joins two objects of the nib, so both must have been made before the link
    // was set.
    EXPECT_EQ(owner->albumName->nextKeyView(), owner->albumDescription.get());
    EXPECT_EQ(owner->groupsPopUp->menu()->delegate(), owner.get());
    EXPECT_EQ(owner->groupsPopUp->itemTitles().size(), 3u);
    EXPECT_EQ(owner->groupsPopUp->titleOfSelectedItem(), fnd::String("Everyone"));
    // The heading's text is shown as it stands.
    auto* heading = dynamic_cast<appkit::TextField*>(owner->settingsPanel->contentView()->subviews()[0].get());
    // The heading has no outlet; it is found as the first subview, so reordering the nib's views
    // would break this check.
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->stringValue(), fnd::String("Settings for %@"));
    EXPECT_FALSE(heading->isEditable());
    // Actions reach the owner by selector.
    owner->okButton->performClick();
    owner->showCaptions->performClick();
    EXPECT_EQ(owner->actions, (std::vector<std::string> { "hitSettingsOK:", "hitSettingsShowCaptions:" }));
    // The binding follows the model.
    EXPECT_TRUE(owner->showCaptions->isEnabled());
    // Nobody touches the button here: the setter's change notice alone has to carry the new value
    // through the binding.
    owner->setCaptionsAllowed(false);
    EXPECT_FALSE(owner->showCaptions->isEnabled());
    // awakeFromNib in list order, the owner last; the top-level objects come back.
    EXPECT_EQ(ntest::awakeLog(), (std::vector<std::string> { "view 1", "view 2", "owner" }));
    // The three are the panel, a menu and a free-standing view, in that order. The owner isn't
    // among them.
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].objectPointer(), owner->settingsPanel.get());
    EXPECT_TRUE(top[1].is<appkit::Menu>());
    EXPECT_TRUE(top[2].is<ntest::AwakeView>());
    // Taken off while both the button and the owner it observes are still alive.
    owner->showCaptions->unbind("enabled");
}

// Builds the smallest nib it needs by hand: one alert, listed under "objects" and named again
// under "topLevel".
TEST(Nib, ANibNamingNSAlertAfterAPoserWasInstalledMakesThePoser)
{
    appkit::ClassPosing::resetForTesting(appkit::Alert::staticClass());
    ASSERT_TRUE(appkit::ClassPosing::poseAs(ntest::PosedAlert::staticClass(), appkit::Alert::staticClass()));
    auto contents = fnd::Dictionary::createMutable();
    // setObject takes the value first and the key second, so this stores 1 under "format".
    contents->setObject(fnd::Value(int64_t(1)), fnd::Value("format"));
    auto alert = fnd::Dictionary::create({ { fnd::Value("id"), fnd::Value("alert") }, { fnd::Value("class"), fnd::Value("NSAlert") },
        { fnd::Value("messageText"), fnd::Value("Posed") } });
    contents->setObject(fnd::Value(fnd::Array::create({ fnd::Value(alert) })), fnd::Value("objects"));
    contents->setObject(fnd::Value(fnd::Array::create({ fnd::Value("alert") })), fnd::Value("topLevel"));
    fnd::Ref<fnd::Error> error;
    auto nib = nibOf(*contents, &error);
    ASSERT_TRUE(nib);
    std::vector<fnd::Value> top;
    // A null owner is fine for this nib, because it has no connections that mention one.
    ASSERT_TRUE(nib->instantiateWithOwner(nullptr, &top, &error)) << error->localizedDescription().str();
    ASSERT_EQ(top.size(), 1u);
    // Although the nib says "NSAlert", the object must have the poser's type. The message text
    // checked afterwards shows that the nib's keys were applied to the poser as well.
    auto made = top[0].as<ntest::PosedAlert>();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->messageText(), fnd::String("Posed"));
    appkit::ClassPosing::resetForTesting(appkit::Alert::staticClass());
}

TEST(Nib, BadNibsFailNamingTheNibAndLeaveTheOwnerUntouched)
{
    lumtest::LogCapture log;
    // One way to spoil a good nib, with a piece of the message it must cause. Only a part is
    // compared, so the wording around it can change.
    struct Case {
        const char* name;
        std::function<void(fnd::Dictionary&)> breakIt;
        const char* message;
    };
    // Makes a breaking step that overwrites one key of one object. The captures are copies, so the
    // step outlives this call; id and key are pointers and so have to be string literals.
    auto set = [](const char* id, const char* key, fnd::Value v) {
        return [=](fnd::Dictionary& c) { objectWithId(c, id)->setObject(v, fnd::Value(key)); };
    };
    auto deepViews = [](fnd::Dictionary& c) {
        fnd::Value nested = fnd::Value(fnd::Dictionary::create({ { fnd::Value("class"), fnd::Value("NSView") } }));
        // Builds from the inside out: each pass wraps the view so far in a new parent. Starting
        // from one leaf, 80 passes give a chain of 81 views, which is then hung below marker2.
        for (int i = 0; i < 80; ++i)
            nested = fnd::Value(fnd::Dictionary::create({ { fnd::Value("class"), fnd::Value("NSView") },
                { fnd::Value("subviews"), fnd::Value(fnd::Array::create({ nested })) } }));
        objectWithId(c, "marker2")->setObject(fnd::Value(fnd::Array::create({ nested })), fnd::Value("subviews"));
    };
    // Makes a breaking step that adds one connection built from key and value pairs. The nib's own
    // connections stay, and the bad one goes to the end of the list.
    auto connection = [](std::vector<std::pair<const char*, const char*>> entries) {
        return [entries](fnd::Dictionary& c) {
            auto k = fnd::Dictionary::createMutable();
            for (const auto& [key, value] : entries)
                k->setObject(fnd::Value(value), fnd::Value(key));
            // Edits a mutable copy and then stores it back under the same key; without the final
            // setObject the nib would keep its old list.
            auto list = fnd::dynamicRefCast<fnd::Array>(c.objectForKey(fnd::Value("connections")).asArray()->mutableCopy());
            list->addObject(fnd::Value(fnd::Ref<fnd::Dictionary>(k)));
            c.setObject(fnd::Value(list), fnd::Value("connections"));
        };
    };
    // Some cases spoil the objects, others the connections or the format number. The cycle is the
    // shortest possible, with marker2 listing itself as a subview. The frame cases cover a value
    // that isn't a number and a finite one that is far too large.
    const Case cases[] = {
        { "unknown class", set("albumName", "class", fnd::Value("NSNoSuchField")), "unknown class 'NSNoSuchField'" },
        { "unknown key", set("albumName", "colour", fnd::Value("red")), "unknown key 'colour'" },
        { "missing reference", set("content", "subviews", fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { fnd::Value("ref"), fnd::Value("ghost") } })) }))),
            "missing object 'ghost'" },
        { "subview cycle", set("marker2", "subviews", fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { fnd::Value("ref"), fnd::Value("marker2") } })) }))),
            "cycle" },
        { "NaN frame", set("ok", "frame", fnd::Value(fnd::Array::create({ fnd::Value(NAN), fnd::Value(0.0), fnd::Value(1.0), fnd::Value(1.0) }))),
            "frame" },
        { "huge frame", set("ok", "frame", fnd::Value(fnd::Array::create({ fnd::Value(0.0), fnd::Value(0.0), fnd::Value(1e308), fnd::Value(1.0) }))),
            "frame" },
        { "deep nesting", deepViews, "nested deeper" },
        { "outlet the owner lacks", connection({ { "type", "outlet" }, { "source", "File's Owner" }, { "key", "noSuchOutlet" }, { "destination", "ok" } }),
            "no outlet 'noSuchOutlet'" },
        { "outlet to a missing object", connection({ { "type", "outlet" }, { "source", "File's Owner" }, { "key", "okButton" }, { "destination", "ghost" } }),
            "missing object 'ghost'" },
        { "action the target lacks", connection({ { "type", "action" }, { "source", "ok" }, { "selector", "noSuchAction:" }, { "target", "File's Owner" } }),
            "no action 'noSuchAction:'" },
        { "binding a view lacks", connection({ { "type", "binding" }, { "source", "content" }, { "binding", "value" }, { "object", "File's Owner" }, { "keyPath", "x" } }),
            "has no bindings" },
        { "wrong format", [](fnd::Dictionary& c) { c.setObject(fnd::Value(int64_t(2)), fnd::Value("format")); }, "\"format\" is not 1" },
    };
    for (const Case& c : cases) {
        auto contents = settingsContents();
        ASSERT_TRUE(contents);
        c.breakIt(*contents);
        auto owner = appkit::ClassPosing::allocate<SettingsController>();
        fnd::Ref<fnd::Error> error;
        auto nib = nibOf(*contents, &error);
        // A nib may be refused on loading or only on instantiation; both steps report through the
        // same error. If the first fails, the second isn't run.
        const bool loaded = nib && nib->instantiateWithOwner(owner.get(), nullptr, &error);
        EXPECT_FALSE(loaded) << c.name;
        // Fatal, since the next line reads the error's text.
        ASSERT_TRUE(error) << c.name;
        const std::string message = error->localizedDescription().str();
        EXPECT_NE(message.find("nib 'Broken'"), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        // The added connections come after the nib's valid ones, so outlets still null here show
        // that a late failure leaves nothing half connected.
        EXPECT_FALSE(owner->settingsPanel || owner->albumName || owner->okButton) << c.name;
        EXPECT_TRUE(owner->actions.empty());
    }
    // Bytes that are no property list.
    const char junk[] = "<plist><dict><key>format</key><integer>1";
    fnd::Ref<fnd::Error> error;
    // One less than the array size, to keep the terminating zero out of the data. The text breaks
    // off in the middle of an element, so it can't be parsed as a complete list.
    EXPECT_FALSE(appkit::Nib::nibWithData(*fnd::Data::create(junk, sizeof junk - 1), fnd::String("Junk"), &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().str().find("nib 'Junk'"), std::string::npos);
}

// Returns the tool's exit code, or -1 if it couldn't be started or didn't exit normally. Text is
// appended to output, so callers clear the string between runs.
int runNibtool(const std::string& arguments, std::string* output)
{
    // Error output is merged into standard output, because popen reads only the latter and the
    // checks need the messages too.
    const std::string command = std::string(APPKIT_NIBTOOL_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    // Reads to the end before closing, as the tool could otherwise block on a full pipe. A short
    // read is normal and doesn't end the loop; only zero does.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives a wait status, not the exit code itself, so the code has to be extracted before
    // comparing it with 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Nibtool, ChecksClassesOutletsAndActionsAndPrintsTheTree)
{
    std::string out;
    EXPECT_EQ(runNibtool("check " + kSettingsNib, &out), 0) << out;
    out.clear();
    EXPECT_EQ(runNibtool("print " + kSettingsNib, &out), 0);
    // The four leading spaces are part of the check: they show the depth at which content is
    // printed in the tree.
    EXPECT_NE(out.find("    - content (NSView) [0 0 420 240]"), std::string::npos) << out;
    EXPECT_NE(out.find("action ok -> hitSettingsOK: of File's Owner"), std::string::npos) << out;

    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR are treated alike, and both fall back to /tmp.
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    struct Case {
        std::function<void(fnd::Dictionary&)> breakIt;
        const char* message;
    };
    // Each case breaks a different kind of name: a class, an outlet of the owner and an action of
    // the owner. The last two need the tool to know what the owner's class offers, not just to
    // read the file.
    const Case cases[] = {
        { [](fnd::Dictionary& c) { objectWithId(c, "ok")->setObject(fnd::Value("NSNoSuchButton"), fnd::Value("class")); },
            "unknown class 'NSNoSuchButton'" },
        { [](fnd::Dictionary& c) {
             auto list = fnd::dynamicRefCast<fnd::Array>(c.objectForKey(fnd::Value("connections")).asArray()->mutableCopy());
             list->addObject(fnd::Value(fnd::Dictionary::create({ { fnd::Value("type"), fnd::Value("outlet") },
                 { fnd::Value("source"), fnd::Value("File's Owner") }, { fnd::Value("key"), fnd::Value("lostOutlet") },
                 { fnd::Value("destination"), fnd::Value("ok") } })));
             c.setObject(fnd::Value(list), fnd::Value("connections"));
         },
            "has no outlet 'lostOutlet'" },
        { [](fnd::Dictionary& c) {
             auto list = fnd::dynamicRefCast<fnd::Array>(c.objectForKey(fnd::Value("connections")).asArray()->mutableCopy());
             list->addObject(fnd::Value(fnd::Dictionary::create({ { fnd::Value("type"), fnd::Value("action") },
                 { fnd::Value("source"), fnd::Value("ok") }, { fnd::Value("selector"), fnd::Value("lostAction:") },
                 { fnd::Value("target"), fnd::Value("File's Owner") } })));
             c.setObject(fnd::Value(list), fnd::Value("connections"));
         },
            "has no action 'lostAction:'" },
    };
    int index = 0;
    for (const Case& c : cases) {
        auto contents = settingsContents();
        c.breakIt(*contents);
        // The process id keeps parallel runs apart and the counter keeps the cases apart: process
        // 4242 writes nibtool-case-4242-0.nib.plist, then the same name with 1 and 2.
        const std::string path = folder + "/nibtool-case-" + std::to_string(::getpid()) + "-" + std::to_string(index++) + ".nib.plist";
        ASSERT_TRUE(fnd::plist::writeFile(fnd::String(path), fnd::Value(contents), fnd::plist::Format::XML, true));
        out.clear();
        // Exactly 1 is expected: a tool that failed to start would give another code, so it can't
        // pass for a nib that was checked and refused.
        EXPECT_EQ(runNibtool("check " + path, &out), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        std::remove(path.c_str());
    }
}

} // namespace
