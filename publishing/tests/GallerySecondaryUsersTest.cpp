// The secondary users sheet through its nib: adding with a unique default
// name, typing into the name and password cells, the rows OK and Add wait
// for, renaming, re-passwording, removing, the limit of 50 users, and the
// sheet's look with a refused row.
#include "GallerySettingsFixture.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include "appkit/TableView.hpp"

namespace settingstest {
namespace {

// Drives the users sheet with simulated clicks and keystrokes against a faked service. A test that
// needs existing users fills `services_.users` and `services_.keychain` before the sheet opens,
// because the sheet takes its rows from them. Edits go through the table and its buttons, and OK
// turns the pending changes into create, reset and remove requests, which `services_.calls`
// records in order. Tests then compare three views of the outcome: the shared list, the recorded
// requests and the keychain records.
class SecondaryUsers : public GallerySettings {
protected:
    /// The settings sheet opened, then the users sheet through the groups item.
    fnd::Ref<KVWSkyvaultSettings> openUsers()
    {
        auto c = makeController();
        open(*c);
        // A fatal assertion inside `open` returns only from `open`, so the failure has to be
        // checked here before the menu is used. This function returns a value, which also rules
        // out ASSERT macros in it; the check below is therefore an EXPECT.
        if (HasFatalFailure())
            return c;
        choose(*c->_settingsGroupsMenu, 0);
        EXPECT_EQ(document_->attachedSheet(), c->_groupsPanel.get());
        return c;
    }
    static fnd::Point cell(appkit::TableView& table, const char* column, long row)
    {
        const fnd::Rect r = table.frameOfCellAtColumn(table.columnWithIdentifier(fnd::String(column)), row);
        // The point lies 10 units in from the cell's left edge and halfway down it. Converting to
        // a null view gives window coordinates.
        return table.convertPointToView(fnd::makePoint(r.origin.x + 10, r.origin.y + r.size.height / 2), nullptr);
    }
    /// Double-clicks the cell, selects its text and types `text`, then Return.
    static void edit(KVWSkyvaultSettings& c, const char* column, long row, std::string_view text)
    {
        appkit::testing::EventScript(*c._groupsPanel).doubleClick(cell(*c._groupsTable, column, row)).play();
        // Typing into the wrong row would change another user, so the edit must have started
        // first. A failure here leaves only this helper; the calling test carries on.
        ASSERT_EQ(c._groupsTable->editedRow(), row);
        appkit::testing::EventScript script(*c._groupsPanel);
        // Command-A selects the old text, so the typed text replaces it instead of being added to
        // it.
        script.key(0, "a", appkit::NSCommandKeyMask).type(text).key(36, "\r").play();
    }
    std::vector<std::string> listed() { return names(KVWSecondaryUsers::list().get()); }
};

TEST_F(SecondaryUsers, AddingGivesTheDefaultNameMadeUniqueAndStartsEditingIt)
{
    services_.users = { "newuser", "newuser_0" };
    auto c = openUsers();
    click(*c->_groupsAddButton);
    // Both "newuser" and "newuser_0" are taken, so the suffix goes on to 1. The new user lands at
    // the end, which is why row 2 is the one edited and selected below.
    EXPECT_EQ(listed(), (std::vector<std::string> { "newuser", "newuser_0", "newuser_1" }));
    EXPECT_EQ(c->_groupsTable->editedRow(), 2);
    EXPECT_EQ(c->_groupsTable->selectedRow(), 2);
    // A new user without a password holds OK and Add back.
    EXPECT_FALSE(c->_groupsOKButton->isEnabled());
    EXPECT_FALSE(c->_groupsAddButton->isEnabled());
}

TEST_F(SecondaryUsers, TypedCapitalsShowInLowerCaseAndARefusedRowHoldsOK)
{
    auto c = openUsers();
    click(*c->_groupsAddButton);
    // No click is needed, as Add has already opened the name cell for editing.
    appkit::testing::EventScript(*c->_groupsPanel).key(0, "a", appkit::NSCommandKeyMask).type("Dana").play();
    auto* editor = dynamic_cast<appkit::TextView*>(c->_groupsPanel->firstResponder());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->string(), fnd::String("dana"));
    // Tab ends the name edit and moves on to the password cell of the same row.
    appkit::testing::EventScript(*c->_groupsPanel).key(48, "\t").type("short").play();
    EXPECT_TRUE(matchesGolden(*c->_groupsPanel, "gallery-secondary-users-refused", false));
    appkit::testing::EventScript(*c->_groupsPanel).key(36, "\r").play();
    // "short" is 5 characters: the edit stays open, the row is not valid, OK stays off.
    EXPECT_FALSE(c->_groupsOKButton->isEnabled());
    // Calling the action directly bypasses the disabled button and shows that the handler itself
    // refuses an invalid row.
    c->hitGroupsOK(nullptr);
    EXPECT_EQ(document_->attachedSheet(), c->_groupsPanel.get());
    EXPECT_TRUE(services_.calls.empty());
    // The open edit still holds "short", so these keys extend it to "shorter!", whose 8 characters
    // are accepted.
    appkit::testing::EventScript(*c->_groupsPanel).type("er!").key(36, "\r").play();
    EXPECT_TRUE(c->_groupsOKButton->isEnabled());
    click(*c->_groupsOKButton);
    EXPECT_EQ(services_.calls, std::vector<std::string> { "create dana" });
    EXPECT_EQ(services_.keychain["dana"], "shorter!");
    // The new user is the album's protection user (its row was selected); its name only.
    EXPECT_EQ(local(*c, SkyvaultSettingProtectionUsernameKey).stringValue(), fnd::String("dana"));
    EXPECT_EQ(document_->attachedSheet(), c->_settingsPanel.get());
}

TEST_F(SecondaryUsers, RenamingCreatesTheNewUserRemovesTheOldAndMovesTheProtection)
{
    services_.users = { "bob" };
    services_.keychain["bob"] = "bobsecret";
    host_->setProtectedAlbums("bob", { "Summer", "Winter" });
    auto c = openUsers();
    EXPECT_EQ(c->objectValueForTableColumn(*c->_groupsTable, c->_groupsTable->tableColumnWithIdentifier(fnd::String("albums")), 0).stringValue(),
        fnd::String("Summer, Winter"));
    edit(*c, "name", 0, "robert");
    c->_groupsTable->deselectAll();
    click(*c->_groupsOKButton);
    // The new user is created before the old one is removed, so a failed creation can leave the
    // old one in place.
    EXPECT_EQ(services_.calls, (std::vector<std::string> { "create robert", "remove bob" }));
    // The renamed user keeps the password without it being typed again.
    EXPECT_EQ(services_.keychain["robert"], "bobsecret");
    ASSERT_EQ(host_->protectionMoves().size(), 1u);
    EXPECT_EQ(host_->protectionMoves()[0], std::make_pair(fnd::String("robert"), fnd::String("bob")));
    EXPECT_EQ(listed(), std::vector<std::string> { "robert" });
}

TEST_F(SecondaryUsers, AFailedRenameKeepsTheOldUser)
{
    services_.users = { "bob" };
    services_.keychain["bob"] = "bobsecret";
    // Entries here have the same form as those in `calls`: the action, then the user name.
    services_.failing = { "create robert" };
    auto c = openUsers();
    edit(*c, "name", 0, "robert");
    click(*c->_groupsOKButton);
    EXPECT_EQ(services_.calls, std::vector<std::string> { "create robert" });
    EXPECT_EQ(listed(), std::vector<std::string> { "bob" });
}

TEST_F(SecondaryUsers, APasswordChangeResetsItAndAFailedResetRestoresTheRecord)
{
    services_.users = { "bob", "carol" };
    services_.keychain = { { "bob", "bobsecret" }, { "carol", "carolsecret" } };
    services_.failing = { "reset carol" };
    auto c = openUsers();
    edit(*c, "password", 0, "newsecret");
    edit(*c, "password", 1, "othersecret");
    click(*c->_groupsOKButton);
    EXPECT_EQ(services_.calls, (std::vector<std::string> { "reset bob", "reset carol" }));
    EXPECT_EQ(services_.keychain["bob"], "newsecret");
    auto list = KVWSecondaryUsers::list();
    // Row 1 is carol. Her failed reset brings back her old password in the list, while bob's
    // earlier reset stands.
    EXPECT_EQ(list->objectAtIndex(1).asDictionary()->objectForKey(fnd::String(KVWPASSWORD)).stringValue(), fnd::String("carolsecret"));
}

TEST_F(SecondaryUsers, APasswordSetElsewhereShowsEmptyAndSavingLeavesItAlone)
{
    services_.users = { "bob", "carol" };
    services_.keychain["carol"] = "carolsecret"; // bob's was set on another machine
    auto c = openUsers();
    // A listed user with no known password still counts as valid, unlike a newly added one.
    EXPECT_TRUE(c->_groupsOKButton->isEnabled());
    click(*c->_groupsOKButton);
    EXPECT_TRUE(services_.calls.empty());
    // Renaming such a user needs a password first.
    choose(*c->_settingsGroupsMenu, 0);
    edit(*c, "name", 0, "bobby");
    // A rename creates a user under the new name, and that needs a password the sheet does not
    // have.
    EXPECT_FALSE(c->_groupsOKButton->isEnabled());
}

TEST_F(SecondaryUsers, ThreeSelectedRowsAreRemovedFromTheHighestDown)
{
    services_.users = { "ann", "bob", "carol", "dave", "eve" };
    for (const auto& u : services_.users)
        services_.keychain[u] = u + "secret";
    auto c = openUsers();
    EXPECT_FALSE(c->_groupsRemoveButton->isEnabled());
    appkit::testing::EventScript(*c->_groupsPanel)
        .click(cell(*c->_groupsTable, "name", 1))
        .click(cell(*c->_groupsTable, "name", 2), appkit::NSCommandKeyMask)
        .click(cell(*c->_groupsTable, "name", 4), appkit::NSCommandKeyMask)
        .play();
    EXPECT_TRUE(c->_groupsRemoveButton->isEnabled());
    click(*c->_groupsRemoveButton);
    // Rows 1, 2 and 4 go. Removing row 1 first would shift the rest up, so row 2 would then be
    // dave instead of carol.
    EXPECT_EQ(listed(), (std::vector<std::string> { "ann", "dave" }));
    click(*c->_groupsOKButton);
    EXPECT_EQ(services_.calls, (std::vector<std::string> { "remove bob", "remove carol", "remove eve" }));
}

TEST_F(SecondaryUsers, TheFiftiethUserDisablesAddAndRemovingOneEnablesIt)
{
    // One short of the limit, so Add still works once.
    for (int i = 0; i < 49; ++i) {
        services_.users.push_back("user" + std::to_string(100 + i));
        services_.keychain[services_.users.back()] = "password";
    }
    auto c = openUsers();
    EXPECT_TRUE(c->_groupsAddButton->isEnabled());
    click(*c->_groupsAddButton);
    appkit::testing::EventScript(*c->_groupsPanel).key(0, "a", appkit::NSCommandKeyMask).type("zed").key(48, "\t").type("zedsecret").key(36, "\r").play();
    EXPECT_EQ(listed().size(), 50u);
    EXPECT_TRUE(c->_groupsOKButton->isEnabled());
    // OK is enabled, so the rows are valid and only the count of 50 holds Add back.
    EXPECT_FALSE(c->_groupsAddButton->isEnabled());
    // Passing false replaces the selection instead of extending it, so only the first user is
    // removed and 49 remain.
    c->_groupsTable->selectRowIndexes(fnd::IndexSet { 0 }, false);
    click(*c->_groupsRemoveButton);
    EXPECT_TRUE(c->_groupsAddButton->isEnabled());
}

TEST_F(SecondaryUsers, WhileTheListIsComingOKAndAddWait)
{
    services_.users = { "bob" };
    services_.keychain["bob"] = "bobsecret";
    // The list request stays unanswered until `answerList` is called, which keeps the sheet in its
    // waiting state for the checks between.
    services_.holdList = true;
    auto c = makeController();
    ASSERT_TRUE(c->beginGroupsInWindow(document_.get(), recorder_.get(), kDidEnd, {}, nullptr, false));
    EXPECT_FALSE(c->_groupsOKButton->isEnabled());
    EXPECT_FALSE(c->_groupsAddButton->isEnabled());
    EXPECT_FALSE(c->_groupsProgressText->isHidden());
    services_.answerList();
    EXPECT_TRUE(c->_groupsOKButton->isEnabled());
    EXPECT_TRUE(c->_groupsProgressText->isHidden());
    EXPECT_EQ(c->_groupsTable->numberOfRows(), 1);
}

} // namespace
} // namespace settingstest
