// End to end over the controls: a host loads a share-settings nib, runs its
// panel as a sheet on a document window, fills the groups menu through its
// delegate, types into a table cell and tabs on, drags rows between two
// tables (copy, then move), chooses a menu item and answers a posed alert
// through the modal presenter. The did-end handler gets code 1, the model
// holds the edits and the rows, the sheet's snapshot matches its golden.

#include "appkit/Alert.hpp"
#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Button.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/DropData.hpp"
#include "appkit/Menu.hpp"
#include "appkit/Nib.hpp"
#include "appkit/Panel.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/TableView.hpp"
#include "appkit/TextField.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"
#include "platform/appkit/testing/MenuChoice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e {

// One drag puts both types on the pasteboard. acceptDrop reads the names when the rows come from
// another table and the row indexes when they come from the same table.
const fnd::String kNameRows("org.example.share.names");
const fnd::String kRowIndexes("org.example.share.rows");

struct Person {
    std::string name, role;
};

/// The nib's owner: the model, both tables' data source, the groups menu's delegate.
class ShareController : public fnd::Object, public appkit::TableViewDataSource, public appkit::MenuDelegate {
    APPKIT_CLASS(ShareController, fnd::Object)

public:
    // These outlets are set by key through the properties that setUpShareController registers, so
    // a field added here also needs a property there.
    fnd::Ref<appkit::Panel> sheet;
    fnd::Ref<appkit::TextField> albumName;
    fnd::Ref<appkit::PopUpButton> groupsPopUp;
    fnd::Ref<appkit::TableView> people, chosen;
    fnd::Ref<appkit::Button> shareButton;

    // Rows of the people table. Edits change them in place, and drops leave them alone because
    // validateDrop turns that table down as a target.
    std::vector<Person> everyone { { "Ann", "Viewer" }, { "Ben", "Viewer" }, { "Cleo", "Viewer" }, { "Ed", "Viewer" } };
    std::vector<std::string> sharedWith { "Dana" };
    std::vector<std::string> groups { "Everyone", "Family", "Only me" };
    std::string group;
    // Return codes in the order the did-end method receives them. A list rather than a single
    // value lets the test see that the sheet ended exactly once.
    std::vector<long> endedWith;
    std::vector<std::string> alertTexts;
    int menuFills = 0;

    const fnd::String& albumTitle() const { return albumTitle_; }
    void setAlbumTitle(const fnd::String& title)
    {
        // The guard has to exist before the assignment and go out of scope after it, so that the
        // change to albumTitle falls inside its lifetime. The text field is bound to this model,
        // so set the title through here and not through albumTitle_.
        fnd::ChangeGuard guard(*this, "albumTitle");
        albumTitle_ = title;
    }

    // Both tables.
    long numberOfRowsInTableView(appkit::TableView& t) override
    {
        // There are only two tables, so one that isn't people is taken to be chosen.
        return long(&t == people.get() ? everyone.size() : sharedWith.size());
    }
    fnd::Value objectValueForTableColumn(appkit::TableView& t, appkit::TableColumn* column, long row) override
    {
        // The shared-with table shows a bare name whatever the column. In both tables row is used
        // unchecked, so it must be below the count that numberOfRowsInTableView gives.
        if (&t == chosen.get())
            return fnd::Value(sharedWith[size_t(row)]);
        const Person& p = everyone[size_t(row)];
        // A column identifier other than "role" means the name. setObjectValue makes the same
        // choice, so that an edit lands in the field that was shown.
        return fnd::Value(column->identifier().str() == "role" ? p.role : p.name);
    }
    void setObjectValue(appkit::TableView& t, const fnd::Value& value, appkit::TableColumn* column, long row) override
    {
        // Edits in the shared-with table are dropped without a word; only people can be changed by
        // typing.
        if (&t != people.get())
            return;
        Person& p = everyone[size_t(row)];
        (column->identifier().str() == "role" ? p.role : p.name) = value.asString().str();
    }
    // Writes the dragged rows in two forms, because the destination isn't known yet: the indexes
    // serve a move inside one table, the names a copy into the other.
    bool writeRowsWithIndexes(appkit::TableView& t, const fnd::IndexSet& rows, appkit::Pasteboard& board) override
    {
        std::vector<fnd::Value> names;
        rows.forEach([&](size_t i) {
            names.emplace_back(&t == people.get() ? everyone[i].name : sharedWith[i]);
            return true;
        });
        // The types are declared before any data is set for them. If writing the indexes fails,
        // the names are not written and the drag is reported as failed.
        board.declareTypes({ kRowIndexes, kNameRows }, nullptr);
        return appkit::writeRowIndexes(board, kRowIndexes, rows)
            && board.setPropertyList(fnd::Value(fnd::Array::create(std::move(names))), kNameRows);
    }
    // Only the shared-with table takes drops: its own rows move, others' are copied.
    uint32_t validateDrop(appkit::TableView& t, appkit::DraggingInfo& info, long row, appkit::TableViewDropOperation) override
    {
        if (&t != chosen.get())
            return appkit::NSDragOperationNone;
        // Whatever operation the table proposed, the drop is turned into one above a row. That
        // makes row an insertion position from 0 to the number of rows, which is how acceptDrop
        // uses it.
        t.setDropRow(row, appkit::NSTableViewDropAbove);
        // The source decides the operation, and acceptDrop makes the same comparison to choose
        // between moving and copying. The two must agree, or the user would be shown one thing and
        // get the other.
        return info.draggingSource() == static_cast<fnd::Object*>(chosen.get()) ? appkit::NSDragOperationMove
                                                                               : appkit::NSDragOperationCopy;
    }
    bool acceptDrop(appkit::TableView& t, appkit::DraggingInfo& info, long row, appkit::TableViewDropOperation) override
    {
        appkit::Pasteboard& board = info.draggingPasteboard();
        if (info.draggingSource() != static_cast<fnd::Object*>(&t)) {
            // If the names can't be read the drop is refused before sharedWith has changed.
            auto names = appkit::readPropertyListArray(board, kNameRows, 1000);
            if (!names)
                return false;
            // Adding i keeps the dragged order. Ben and Cleo dropped at row 0 above Dana go in at
            // 0 and 1, giving Ben, Cleo, Dana; a fixed position would put Cleo before Ben.
            for (size_t i = 0; i < names->count(); ++i)
                sharedWith.insert(sharedWith.begin() + row + long(i), names->objectAtIndex(i).asString().str());
        } else {
            auto rows = appkit::readRowIndexes(board, kRowIndexes, sharedWith.size());
            if (!rows)
                return false;
            // A move splits the list into rows that travel and rows that stay, each in its old
            // order, then puts the first group back as one block. Rows that were apart end up
            // together.
            std::vector<std::string> moving, staying;
            long before = row;
            for (size_t i = 0; i < sharedWith.size(); ++i) {
                if (rows->containsIndex(i)) {
                    moving.push_back(sharedWith[i]);
                    // The drop row counts positions in the full list, but the insertion is made in
                    // staying, so each moved row above the drop point lowers it by one. With Ben,
                    // Cleo, Dana, moving row 0 to row 2 makes before 1 and gives Cleo, Ben, Dana.
                    before -= long(i) < row;
                } else {
                    staying.push_back(sharedWith[i]);
                }
            }
            staying.insert(staying.begin() + before, moving.begin(), moving.end());
            sharedWith = std::move(staying);
        }
        // The table is told to read its data source again, since the number of rows or their order
        // has just changed underneath it.
        t.reloadData();
        return true;
    }

    // The groups menu is filled each time it opens.
    long numberOfItemsInMenu(appkit::Menu&) override
    {
        // Counts the times the menu asks for its size, which shows that the delegate was used at
        // all. The test asks for at least one and not for an exact number.
        ++menuFills;
        return long(groups.size());
    }
    bool updateItem(appkit::Menu&, appkit::MenuItem& item, long index, bool) override
    {
        item.setTitle(fnd::String(groups[size_t(index)]));
        item.setTag(index);
        // Target and action are set on each item as it is filled in; they are what leads a choice
        // to hitGroup: on this controller.
        item.setTarget(this);
        item.setAction(fnd::Selector("hitGroup:"));
        return true;
    }

private:
    fnd::String albumTitle_;
};

/// The alert class the host poses for NSAlert.
class ConfirmAlert : public appkit::Alert {
    // Adds no behaviour. Only its type matters: the test recognises the alert by a dynamic_cast to
    // this class.
    APPKIT_CLASS(ConfirmAlert, appkit::Alert)
};

// Builds a readable and writable property from a pointer to one of the controller's Ref fields, so
// that each outlet needs one line of set-up. The casts are unchecked, so the property may only be
// used on a ShareController.
template<class T>
fnd::Property outlet(fnd::Ref<T> ShareController::*field)
{
    return fnd::Property {
        [field](const fnd::Object& o) { return fnd::Value((static_cast<const ShareController&>(o).*field)); },
        [field](fnd::Object& o, const fnd::Value& v) { static_cast<ShareController&>(o).*field = v.as<T>(); } };
}

// Asks in a modal alert and returns the code of the button pressed. The title, the number of names
// and the group are read at the moment of the call, so they reflect all edits and drops made so
// far.
long askToShare(ShareController& c)
{
    auto alert = appkit::Alert::create();
    // The escaped bytes are the UTF-8 forms of the curly quotes. With the title "Holiday" and
    // three names the text reads: Share “Holiday” with 3 people?
    alert->setMessageText(fnd::String("Share \xe2\x80\x9c" + c.albumTitle().str() + "\xe2\x80\x9d with "
        + std::to_string(c.sharedWith.size()) + " people?"));
    alert->setInformativeText(fnd::String("They see the album in the group " + c.group + "."));
    // The order of the buttons matters. "Share" is added first, so it is the one that answers
    // NSAlertFirstButtonReturn, which hitShare: compares with, and the one the test presses as
    // buttons()[0].
    alert->addButtonWithTitle(fnd::String("Share"));
    alert->addButtonWithTitle(fnd::String("Cancel"));
    return alert->runModal();
}

// Gives the class its keys and methods by name. The strings must match those used by selectors
// elsewhere, colons included, because no compiler check ties the two together.
void setUpShareController(fnd::ClassBuilder<ShareController>& c)
{
    c.property("sheet", outlet(&ShareController::sheet));
    c.property("albumName", outlet(&ShareController::albumName));
    c.property("groupsPopUp", outlet(&ShareController::groupsPopUp));
    c.property("people", outlet(&ShareController::people));
    c.property("chosen", outlet(&ShareController::chosen));
    c.property("shareButton", outlet(&ShareController::shareButton));
    c.property("albumTitle", &ShareController::albumTitle, &ShareController::setAlbumTitle);
    // Uses both table outlets, so it must run after they are connected. Both tables register for
    // the types; which of them accepts a drop is left to validateDrop.
    c.method("awakeFromNib", [](ShareController& s, std::span<const fnd::Value>) {
        s.people->registerForDraggedTypes({ kRowIndexes, kNameRows });
        s.chosen->registerForDraggedTypes({ kRowIndexes, kNameRows });
        return fnd::Value();
    });
    c.method("hitGroup:", [](ShareController& s, std::span<const fnd::Value>) {
        // The group is read from the pop-up's selection and not from the sender, so the selection
        // must already be up to date when the action arrives.
        s.group = s.groupsPopUp->titleOfSelectedItem().str();
        return fnd::Value();
    });
    c.method("hitShare:", [](ShareController& s, std::span<const fnd::Value>) {
        // The alert runs to its end inside this action, while the sheet is still attached. Only
        // then does the sheet end, with 1 for "Share" and 0 for any other answer.
        const long answer = askToShare(s);
        appkit::Application::sharedApplication().endSheet(*s.sheet, answer == appkit::NSAlertFirstButtonReturn ? 1 : 0);
        return fnd::Value();
    });
    c.method("hitCancel:", [](ShareController& s, std::span<const fnd::Value>) {
        appkit::Application::sharedApplication().endSheet(*s.sheet, 0);
        return fnd::Value();
    });
    // The arguments follow the parts of the selector: the sheet, the return code, the context.
    // That is why the code is args[1]. The handler then takes the sheet off the screen itself.
    c.method("shareSheetDidEnd:returnCode:contextInfo:", [](ShareController& s, std::span<const fnd::Value> args) {
        s.endedWith.push_back(long(args[1].integerValue()));
        s.sheet->orderOut(nullptr);
        return fnd::Value();
    });
}

} // namespace e2e

APPKIT_DEFINE_CLASS(e2e::ShareController, "KitTestShareController", e2e::setUpShareController)
APPKIT_DEFINE_CLASS(e2e::ConfirmAlert, "KitTestConfirmAlert", nullptr)

namespace {

/// The centre of a table cell in its window's base coordinates.
fnd::Point cellCentre(appkit::TableView& table, long column, long row)
{
    const fnd::Rect cell = table.frameOfCellAtColumn(column, row);
    // Only y is the middle of the cell; x is 20 in from the left edge, so the cell must be wider
    // than that. The null view asks for the window's base coordinates, which the event scripts
    // use.
    return table.convertPointToView(fnd::makePoint(cell.origin.x + 20, cell.origin.y + cell.size.height / 2), nullptr);
}

fnd::Point centreOf(appkit::View& view)
{
    // The origin of the bounds is added in, so the result is also right for a view whose bounds
    // don't start at zero.
    const fnd::Rect b = view.bounds();
    return view.convertPointToView(fnd::makePoint(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2), nullptr);
}

} // namespace

// The steps build on each other: the names dropped here are counted in the alert's text, and the
// album title and edits are checked at the end. Moving or removing a step changes what later ones
// should expect.
TEST(ControlsEndToEnd, ASettingsSheetEditsDragsChoosesAndAnswersAPosedAlert)
{
    using e2e::ShareController;
    auto& app = appkit::Application::sharedApplication();
    // Clears any pose left by an earlier test in the same process. The new pose must be in place
    // before askToShare creates its alert.
    appkit::ClassPosing::resetForTesting(appkit::Alert::staticClass());
    ASSERT_TRUE(appkit::ClassPosing::poseAs(e2e::ConfirmAlert::staticClass(), appkit::Alert::staticClass()));

    // The host's document window and the settings nib.
    auto document = appkit::Window::create(fnd::makeRect(100, 100, 640, 480), 1, 0, false);
    fnd::Ref<fnd::Error> error;
    auto nib = appkit::Nib::nibWithContentsOfFile(fnd::String(std::string(APPKIT_TEST_NIB_DIR) + "/ShareSettings.nib.plist"), &error);
    ASSERT_TRUE(nib) << (error ? error->localizedDescription().str() : "");
    auto owner = appkit::ClassPosing::allocate<ShareController>();
    ASSERT_TRUE(nib->instantiateWithOwner(owner.get(), nullptr, &error)) << (error ? error->localizedDescription().str() : "");
    // Everything below uses these outlets without further checks, so a nib that leaves one
    // unconnected has to stop the test here.
    ASSERT_TRUE(owner->sheet && owner->people && owner->chosen && owner->groupsPopUp && owner->albumName);
    // The tables, the menu and the binding hold the owner unretained; the sheet may outlive it (a display pending).
    struct Detach {
        ShareController& o;
        // Runs on every return from the test from here on, also when an ASSERT fails and returns
        // early. It is declared after owner and so is destroyed first, while the controller still
        // exists.
        ~Detach()
        {
            o.people->setDataSource(nullptr);
            o.chosen->setDataSource(nullptr);
            o.groupsPopUp->menu()->setDelegate(nullptr);
            o.albumName->unbind("value");
        }
    } detach { *owner };
    owner->people->reloadData();
    owner->chosen->reloadData();

    ASSERT_TRUE(app.beginSheet(*owner->sheet, *document, owner.get(), fnd::Selector("shareSheetDidEnd:returnCode:contextInfo:"),
        fnd::Value(fnd::String("share"))));
    EXPECT_EQ(document->attachedSheet(), owner->sheet.get());
    appkit::Window& sheet = *owner->sheet;

    // The album's name, typed into the bound field; Tab goes on to the people table.
    appkit::testing::EventScript(sheet).click(centreOf(*owner->albumName)).type("Holiday").key(48, "\t").play();
    // The typed text has reached the model through the field's binding, by way of setAlbumTitle.
    EXPECT_EQ(owner->albumTitle().str(), "Holiday");

    // A table cell edited, Tab to the next column, Tab on to the next row, Escape there.
    appkit::testing::EventScript(sheet).doubleClick(cellCentre(*owner->people, 0, 0)).play();
    // Without an open cell editor the typing that follows would go somewhere else, so the test
    // stops here if none has started.
    ASSERT_EQ(owner->people->editedRow(), 0);
    appkit::testing::EventScript(sheet).type("Alicia").key(48, "\t").type("Editor").key(48, "\t").play();
    // The first Tab went from the name to the role in row 0; the second ran past the last column
    // and on to the name in row 1.
    EXPECT_EQ(owner->people->editedRow(), 1);
    EXPECT_EQ(owner->people->editedColumn(), 0);
    appkit::testing::EventScript(sheet).type("Bert").key(53, "\x1b").play();
    EXPECT_EQ(owner->people->editedRow(), -1);

    // Ben and Cleo copied above Dana (option held), then Dana moved to the top.
    appkit::testing::EventScript(sheet)
        .click(cellCentre(*owner->people, 0, 1))
        .click(cellCentre(*owner->people, 0, 2), appkit::NSShiftKeyMask)
        .play();
    // The shift-click extends the selection from row 1 to row 2, so both rows are ready to be
    // dragged together.
    EXPECT_EQ(owner->people->selectedRowIndexes(), (fnd::IndexSet { 1, 2 }));
    fnd::Point aboveDana = cellCentre(*owner->chosen, 0, 0);
    aboveDana.y += 7; // the upper part of row 0: a drop above it
    // The press lands on a row that is already selected, so the whole selection travels and not
    // just Ben.
    appkit::testing::EventScript(sheet).drag(cellCentre(*owner->people, 0, 1), aboveDana, 6, appkit::NSAlternateKeyMask).play();
    EXPECT_EQ(owner->sharedWith, (std::vector<std::string> { "Ben", "Cleo", "Dana" }));
    EXPECT_EQ(owner->everyone.size(), 4u); // a copy leaves the source as it was
    fnd::Point aboveBen = cellCentre(*owner->chosen, 0, 0);
    aboveBen.y += 7;
    // Dana is in row 2 after the copy. The plain click selects her alone, so the drag carries one
    // row.
    appkit::testing::EventScript(sheet)
        .click(cellCentre(*owner->chosen, 0, 2))
        .drag(cellCentre(*owner->chosen, 0, 2), aboveBen, 6)
        .play();
    // In acceptDrop this is row 2 dropped at 0: Dana moves, Ben and Cleo stay, and before remains
    // 0 because no moved row lay above the drop point.
    EXPECT_EQ(owner->sharedWith, (std::vector<std::string> { "Dana", "Ben", "Cleo" }));

    // The groups menu, filled by its delegate as it opens; "Family" chosen.
    appkit::testing::chooseMenuItem(fnd::String("Family"));
    appkit::testing::EventScript(sheet).click(centreOf(*owner->groupsPopUp)).play();
    // The choice was queued before the click, since it is needed while the menu is open. None left
    // over means that the menu did open and used it.
    EXPECT_EQ(appkit::testing::pendingMenuChoices(), 0u);
    EXPECT_GE(owner->menuFills, 1);
    EXPECT_EQ(owner->groupsPopUp->menu()->numberOfItems(), 3);
    EXPECT_EQ(owner->group, "Family");

    // Selections and keyboard focus are cleared before the snapshot, as highlights or a caret
    // would make it differ from the golden image.
    owner->people->deselectAll();
    owner->chosen->deselectAll();
    sheet.makeFirstResponder(nullptr);
    appkit::View& content = *sheet.contentView();
    auto rep = content.bitmapImageRepForCachingDisplayInRect(content.bounds());
    content.cacheDisplayInRect(content.bounds(), *rep);
    EXPECT_TRUE(appkit::testing::matchesGolden(*rep->CGImage(), APPKIT_GOLDEN_DIR, "share-settings-sheet"));

    // Share: the posed alert asks, the presenter answers "Share", the sheet ends with 1.
    app.setModalPresenter([&](appkit::Window& window) {
        appkit::Alert* alert = appkit::Alert::alertForWindow(window);
        // A failed ASSERT in here returns from the presenter only; the test itself carries on.
        ASSERT_TRUE(alert);
        EXPECT_TRUE(dynamic_cast<e2e::ConfirmAlert*>(alert));
        owner->alertTexts.push_back(alert->messageText().str());
        // Plays the user's part while runModal waits: the first button is "Share", so hitShare:
        // goes on to end the sheet with 1.
        alert->buttons()[0]->performClick();
    });
    appkit::testing::EventScript(sheet).click(centreOf(*owner->shareButton)).play();
    // The presenter refers to local variables of this test, while the shared application lives on,
    // so it has to be taken out before they go.
    app.setModalPresenter(nullptr);

    EXPECT_EQ(owner->alertTexts, std::vector<std::string> { "Share \xe2\x80\x9cHoliday\xe2\x80\x9d with 3 people?" });
    // One entry, so the did-end method ran once, with the code that hitShare: chose.
    EXPECT_EQ(owner->endedWith, std::vector<long> { 1 });
    EXPECT_EQ(document->attachedSheet(), nullptr);
    EXPECT_FALSE(sheet.isVisible());
    ASSERT_EQ(owner->everyone.size(), 4u);
    EXPECT_EQ(owner->everyone[0].name, "Alicia");
    EXPECT_EQ(owner->everyone[0].role, "Editor");
    EXPECT_EQ(owner->everyone[1].name, "Ben"); // Escape wrote nothing back
    // Takes the pose off again, so that tests run later in this process get the ordinary alert
    // class.
    appkit::ClassPosing::resetForTesting(appkit::Alert::staticClass());
}
