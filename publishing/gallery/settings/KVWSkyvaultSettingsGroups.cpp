// The secondary users sheet: the table over the process's user list, adding,
// removing, the row checks that OK and Add follow, and applying the changes
// to the service account.
#include "publishing/gallery/settings/GroupManagerFormatter.hpp"
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/base/KVWTextFormat.hpp"

#include "appkit/Application.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"

namespace {

// Gives an empty string when the value is no dictionary, so callers can compare texts without
// testing the record first.
fnd::String field(const fnd::Value& record, std::string_view key)
{
    auto d = record.asDictionary();
    return d ? d->objectForKey(fnd::String(key)).asString() : fnd::String();
}

// The uuid key is left out when the text is empty. Such a record is never found by uuid, which is
// how _applyGroupChanges recognises a user that still has to be created.
fnd::Ref<fnd::Dictionary> record(const fnd::String& name, const fnd::String& password, const fnd::String& uuid)
{
    auto r = fnd::Dictionary::createMutable();
    r->setObject(fnd::Value(name), fnd::String(KVWUSERNAME));
    r->setObject(fnd::Value(password), fnd::String(KVWPASSWORD));
    if (!uuid.isEmpty())
        r->setObject(fnd::Value(uuid), fnd::String(KVWUUID));
    return r;
}

// Copies every record, not just the array, because cell edits change the records in place and
// would otherwise show up in the copy too. A null list gives an empty array, and elements that are
// no dictionaries are dropped.
fnd::Ref<fnd::Array> deepCopy(const fnd::Array* list)
{
    auto out = fnd::Array::createMutable();
    if (list)
        for (const fnd::Value& v : *list)
            if (auto d = v.asDictionary())
                out->addObject(fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(d->mutableCopy())));
    return out;
}

} // namespace

// Returns the index of the first record whose field equals the text exactly, case included. An
// empty text matches nothing, even a record whose field is empty, so two users without a uuid are
// never taken for the same one.
size_t KVWSkyvaultSettings::_findSecondaryUserIndexInMap(const fnd::Array* map, std::string_view key, const fnd::String& text)
{
    // Callers compare with this same number written out, so it has to change in all of them
    // together.
    constexpr size_t kNone = 0x7fffffff;
    if (!map || !map->count() || text.isEmpty())
        return kNone;
    for (size_t i = 0; i < map->count(); ++i)
        if (field(map->objectAtIndex(i), key) == text)
            return i;
    return kNone;
}

// Tests a candidate against the process's list and lets the manager count it up while it is taken.
// The loop makes at most 52 attempts (0 to 51), two more than the 50 users an account may have, so
// it ends even if the names keep colliding. With no list yet, the name comes back unchanged.
fnd::String KVWSkyvaultSettings::_uniqueGroupNameIfNeeded(const fnd::String& name)
{
    auto users = KVWSecondaryUsers::list();
    fnd::String candidate = name;
    // "_" joins the count: a name may hold no space, so the proposal is itself a valid name.
    for (size_t tries = 0; tries <= size_t(kKVWMaximumSecondaryUsers) + 1
         && _findSecondaryUserIndexInMap(users.get(), KVWUSERNAME, candidate) != 0x7fffffff;
         ++tries)
        candidate = _manager->incrementTrailingCount(candidate, fnd::String("_"), 0);
    return candidate;
}

// Prepares the sheet, shows it and returns at once; the rest happens when the sheet ends and
// _groupsManagerDidEnd runs. The window, delegate, selector and context are stored first, since
// that method hands them on to reopen the settings panel.
bool KVWSkyvaultSettings::beginGroupsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol*, bool)
{
    _window = window;
    _modalDelegate = modalDelegate;
    _didEndSelector = didEndSelector;
    _contextInfo = contextInfo;
    if (!_ensureNib() || !_groupsPanel || !_groupsTable)
        return false;
    // A list received earlier is shown straight away. Otherwise the sheet is put into its waiting
    // state before the request goes out, so that an answer, however quick, is not overwritten by
    // it.
    if (KVWSecondaryUsers::retrieved()) {
        _usersRetrievedForGroupsWindowMainThread(KVWSecondaryUsers::list());
    } else {
        _usersRetrievedForGroupsWindowMainThread(nullptr);
        _listUsers(true);
    }
    _editingPasswordRow = -1;
    _groupsTable->reloadData();
    _groupsTable->deselectAll();
    // The formatters are shared objects, so the cell gets a counted reference and not ownership of
    // its own copy.
    if (auto* name = _groupsTable->tableColumnWithIdentifier(fnd::String("name")); name && name->dataCell())
        name->dataCell()->setFormatter(fnd::Ref<fnd::Formatter>::retain(&GroupManagerFormatter::usernameFormatter()));
    if (auto* password = _groupsTable->tableColumnWithIdentifier(fnd::String("password")); password && password->dataCell())
        password->dataCell()->setFormatter(fnd::Ref<fnd::Formatter>::retain(&GroupManagerFormatter::passwordFormatter()));
    // Without a host window the table is set up but no sheet opens, and the caller is told so.
    if (!window)
        return false;
    _manager->tickleInsertionPoint(_groupsPanel.get());
    // The closure holds this reference, which keeps the controller alive until the sheet has
    // ended.
    fnd::Ref<KVWSkyvaultSettings> self = fnd::Ref<KVWSkyvaultSettings>::retain(this);
    return appkit::Application::sharedApplication().beginSheet(*_groupsPanel, *window,
        [self](appkit::Window&, long code) { self->_groupsManagerDidEnd(code); });
}

// Switches the sheet between waiting (null list) and ready. It also takes the snapshot that later
// tells which users were changed, and that Cancel restores.
void KVWSkyvaultSettings::_usersRetrievedForGroupsWindowMainThread(const fnd::Ref<fnd::Array>& list)
{
    // An empty list counts as received: an account without secondary users still gets a usable
    // sheet.
    const bool have = list != nullptr;
    if (_groupsProgressSpinner) {
        if (have)
            _groupsProgressSpinner->stopAnimation();
        else
            _groupsProgressSpinner->startAnimation();
    }
    if (_groupsProgressText)
        _groupsProgressText->setHidden(have);
    if (_groupsRestrictionsText)
        _groupsRestrictionsText->setHidden(!have);
    if (_groupsRemoveButton)
        _groupsRemoveButton->setEnabled(false);
    // Has to come before the reload and the button update below, as the albums column and the row
    // checks both read the snapshot.
    _savedUsers = have ? deepCopy(list.get()) : nullptr;
    if (_groupsTable)
        _groupsTable->reloadData();
    _updateGroupsButtons();
}

// A row may be applied when its name is a whole valid name and its password
// a whole valid password; a listed user whose password is not kept here
// (empty) may stay without one as long as its name is unchanged.
bool KVWSkyvaultSettings::_groupsRowsAreValid() const
{
    // No list means nothing can be applied, whereas an empty list passes, which allows the last
    // user to be removed.
    auto users = KVWSecondaryUsers::list();
    if (!users)
        return false;
    for (const fnd::Value& user : *users) {
        const fnd::String name = field(user, KVWUSERNAME), password = field(user, KVWPASSWORD), uuid = field(user, KVWUUID);
        if (!GroupManagerFormatter::usernameFormatter().isCompleteStringValid(name))
            return false;
        if (GroupManagerFormatter::passwordFormatter().isCompleteStringValid(password))
            continue;
        const size_t saved = _findSecondaryUserIndexInMap(_savedUsers.get(), KVWUUID, uuid);
        // For example, a listed user "guest" with an empty password passes while untouched.
        // Renamed to "visitor" it fails until a password is typed, because a rename creates a new
        // user and that needs one.
        const bool keptElsewhere = password.isEmpty() && saved != 0x7fffffff && field(_savedUsers->objectAtIndex(saved), KVWUSERNAME) == name;
        if (!keptElsewhere)
            return false;
    }
    return true;
}

// Requires both the list and the snapshot, so the buttons stay off while the answer is awaited.
// With valid rows, Add is on at 49 users and off at 50, while OK remains on.
void KVWSkyvaultSettings::_updateGroupsButtons()
{
    auto users = KVWSecondaryUsers::list();
    const bool have = _savedUsers != nullptr && users != nullptr;
    const bool valid = have && _groupsRowsAreValid();
    if (_groupsOKButton)
        _groupsOKButton->setEnabled(valid);
    if (_groupsAddButton)
        _groupsAddButton->setEnabled(valid && long(users->count()) < kKVWMaximumSecondaryUsers);
}

long KVWSkyvaultSettings::numberOfRowsInTableView(appkit::TableView&)
{
    auto users = KVWSecondaryUsers::list();
    return users ? long(users->count()) : 0;
}

fnd::Value KVWSkyvaultSettings::objectValueForTableColumn(appkit::TableView&, appkit::TableColumn* column, long row)
{
    auto users = KVWSecondaryUsers::list();
    if (!users || row < 0 || size_t(row) >= users->count() || !column)
        return fnd::Value(fnd::String());
    const fnd::Value user = users->objectAtIndex(size_t(row));
    const std::string_view id = column->identifier().utf8();
    if (id == "name")
        return fnd::Value(field(user, KVWUSERNAME));
    if (id == "password")
        return fnd::Value(field(user, KVWPASSWORD));
    if (id != "albums")
        return fnd::Value(fnd::String());
    // The albums the user protects, by the name the user had when listed.
    const size_t saved = _findSecondaryUserIndexInMap(_savedUsers.get(), KVWUUID, field(user, KVWUUID));
    if (saved == 0x7fffffff)
        return fnd::Value(fnd::String());
    // The manager still files albums under the saved name, as _applyGroupChanges moves them only
    // after OK. Asking with a name just typed would miss them.
    auto albums = _manager->albumNamesForProtectionUsername(field(_savedUsers->objectAtIndex(saved), KVWUSERNAME),
        _services->serviceKey(), _serviceUsername);
    fnd::String joined;
    if (albums)
        for (const fnd::Value& album : *albums) {
            const fnd::String name = album.asString();
            if (joined.isEmpty()) {
                joined = name;
                continue;
            }
            // The table's cell cuts the text at the column's width with an ellipsis.
            joined = kvwFormat(_localizedString("GroupManangerAlbumConcatenation"), { joined, name });
        }
    return fnd::Value(joined);
}

// Writes the edit straight into the record in the process's list; the snapshot keeps the old text
// for comparison and for Cancel.
void KVWSkyvaultSettings::setObjectValue(appkit::TableView&, const fnd::Value& value, appkit::TableColumn* column, long row)
{
    auto users = KVWSecondaryUsers::list();
    if (!users || row < 0 || size_t(row) >= users->count() || !column)
        return;
    auto user = users->objectAtIndex(size_t(row)).asDictionary();
    const std::string_view id = column->identifier().utf8();
    // Names are stored in lower case, so "Office" becomes "office" and the exact comparisons
    // elsewhere work on one spelling.
    if (id == "name")
        user->setObject(fnd::Value(value.asString().lowercaseString()), fnd::String(KVWUSERNAME));
    else if (id == "password")
        user->setObject(fnd::Value(value.asString()), fnd::String(KVWPASSWORD));
    _updateGroupsButtons();
}

bool KVWSkyvaultSettings::shouldEditTableColumn(appkit::TableView&, appkit::TableColumn* column, long row)
{
    // Holds the row only while its password column is the one being edited; -1 stands for any
    // other column.
    _editingPasswordRow = column && column->identifier() == fnd::String("password") ? row : -1;
    return true;
}

void KVWSkyvaultSettings::selectionDidChange(appkit::TableView& table)
{
    if (_groupsRemoveButton)
        _groupsRemoveButton->setEnabled(table.numberOfSelectedRows() > 0);
}

void KVWSkyvaultSettings::hitGroupsAdd(fnd::Object*)
{
    auto users = KVWSecondaryUsers::list();
    // Checked here as well as in the button state, so the limit holds however the action is sent.
    if (!users || long(users->count()) >= kKVWMaximumSecondaryUsers)
        return;
    const fnd::String name = _uniqueGroupNameIfNeeded(_localizedString("PublishNewSecondaryUserDefault"));
    // The new record has neither password nor uuid. The row is therefore not yet valid, and OK and
    // Add go off until a password is entered.
    users->addObject(fnd::Value(record(name, fnd::String(), fnd::String())));
    _groupsTable->reloadData();
    const long row = long(users->count()) - 1;
    // The false replaces the current selection instead of extending it, leaving the new row as the
    // only one selected.
    _groupsTable->selectRowIndexes(fnd::IndexSet { size_t(row) }, false);
    _editingPasswordRow = row;
    // The table was reloaded above, so the new row exists by the time its name cell opens for
    // editing.
    _groupsTable->editColumn(_groupsTable->columnWithIdentifier(fnd::String("name")), row, nullptr, true);
    _updateGroupsButtons();
}

// Takes the selected users out of the list in memory only. Their absence is noticed by uuid after
// OK, when _applyGroupChanges removes them from the account.
void KVWSkyvaultSettings::hitGroupsRemove(fnd::Object*)
{
    // The open edit is finished before any row goes, so its text is written to the row it was
    // typed in and not to one that has moved up.
    if (_groupsPanel)
        _groupsPanel->makeFirstResponder(nullptr);
    _groupsTable->endEditing();
    auto users = KVWSecondaryUsers::list();
    if (!users)
        return;
    std::vector<size_t> rows;
    _groupsTable->selectedRowIndexes().forEach([&](size_t i) {
        rows.push_back(i);
        return true;
    });
    // From the highest index down, so the indexes still to remove stay right.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < users->count())
            users->removeObjectAtIndex(*it);
    _groupsTable->deselectAll();
    _groupsTable->reloadData();
    _updateGroupsButtons();
}

// Looks at the text in the field editor, because the record does not hold it until the edit ends.
// A negative row or column means no cell is being edited; that, and a cell without a formatter or
// editor, counts as acceptable.
bool KVWSkyvaultSettings::_groupsEditIsAcceptable() const
{
    const long row = _groupsTable->editedRow(), column = _groupsTable->editedColumn();
    if (row < 0 || column < 0 || size_t(column) >= _groupsTable->tableColumns().size())
        return true;
    appkit::Cell* cell = _groupsTable->tableColumns()[size_t(column)]->dataCellForRow(row);
    auto* editor = _groupsPanel ? dynamic_cast<appkit::TextView*>(_groupsPanel->firstResponder()) : nullptr;
    fnd::Value ignored;
    return !cell || !cell->formatter() || !editor || cell->formatter()->getObjectValue(&ignored, editor->string(), nullptr);
}

void KVWSkyvaultSettings::hitGroupsOK(fnd::Object*)
{
    // A cell whose text is refused keeps its edit, so the user can finish it.
    if (!_groupsEditIsAcceptable())
        return;
    if (_groupsPanel)
        _groupsPanel->makeFirstResponder(nullptr);
    _groupsTable->endEditing();
    // The test above covered just the cell being edited; this one covers all rows, including the
    // text committed a moment ago.
    if (!_groupsRowsAreValid()) {
        _updateGroupsButtons();
        return; // a row still refused: the sheet stays, nothing is applied
    }
    appkit::Application::sharedApplication().endSheet(*_groupsPanel, 1);
}

void KVWSkyvaultSettings::hitGroupsCancel(fnd::Object*)
{
    // Ending the edit may still write its text into the list. That does no lasting harm, since
    // code 0 makes _groupsManagerDidEnd put the snapshot back.
    if (_groupsPanel)
        _groupsPanel->makeFirstResponder(nullptr);
    _groupsTable->endEditing();
    appkit::Application::sharedApplication().endSheet(*_groupsPanel, 0);
}

// Handles both ways out of the sheet, then returns to the settings. The snapshot must last until
// the changes are applied or undone, so it is dropped after that.
void KVWSkyvaultSettings::_groupsManagerDidEnd(long returnCode)
{
    if (_groupsPanel)
        _groupsPanel->orderOut(nullptr);
    if (returnCode == 1) {
        auto users = KVWSecondaryUsers::list();
        // One selected row also chooses the album's protection user. The row is read before the
        // changes are applied, because applying them can remove or replace rows and the index
        // would no longer fit.
        if (users && _groupsTable->numberOfSelectedRows() == 1) {
            const size_t row = size_t(_groupsTable->selectedRow());
            if (row < users->count())
                // The name only: the password stays in the keychain.
                updateLocalSetting(fnd::Value(field(users->objectAtIndex(row), KVWUSERNAME)), fnd::String(SkyvaultSettingProtectionUsernameKey));
        }
        _applyGroupChanges();
    } else if (_savedUsers) {
        // Cancelled: the list goes back to what the service holds.
        KVWSecondaryUsers::setList(deepCopy(_savedUsers.get()));
    }
    _savedUsers = nullptr;
    if (!_embedded) {
        beginSettingsInWindow(_window, _modalDelegate, _didEndSelector, _contextInfo, nullptr, false);
    } else {
        // An embedding host restarts its own view, and the groups pop-up stays disabled with its
        // spinner running while the users are listed again.
        _embedded->restart(this);
        _settingsGroupsMenu->setEnabled(false);
        if (_settingsGroupsSpinner)
            _settingsGroupsSpinner->startAnimation();
        _listUsers(false);
    }
}

// Compares the list with the snapshot by uuid and brings the account in line: passwords are reset
// first, then users created, then users removed. Whatever the service refuses is undone in the
// list, so that the list keeps describing the account.
void KVWSkyvaultSettings::_applyGroupChanges()
{
    auto users = KVWSecondaryUsers::list();
    if (!users || !_savedUsers || !_services->hasSharedAccount())
        return;
    // Each creation with the saved record it renames (null for a new user).
    std::vector<std::pair<fnd::Ref<fnd::Dictionary>, fnd::Ref<fnd::Dictionary>>> creations;
    std::vector<fnd::Ref<fnd::Dictionary>> deletions;
    for (size_t i = 0; i < users->count(); ++i) {
        auto user = users->objectAtIndex(i).asDictionary();
        const size_t saved = _findSecondaryUserIndexInMap(_savedUsers.get(), KVWUUID, field(fnd::Value(user), KVWUUID));
        // No saved record has this uuid, or the user has none yet, so it is new.
        if (saved == 0x7fffffff) {
            creations.push_back({ user, nullptr });
            continue;
        }
        auto before = _savedUsers->objectAtIndex(saved).asDictionary();
        const fnd::String name = field(fnd::Value(user), KVWUSERNAME), oldName = field(fnd::Value(before), KVWUSERNAME);
        const fnd::String password = field(fnd::Value(user), KVWPASSWORD), oldPassword = field(fnd::Value(before), KVWPASSWORD);
        if (name == oldName && password == oldPassword)
            continue;
        if (name != oldName) {
            // A rename: the user of the new name is made with the same password, the old one removed.
            auto copy = record(name, password, fnd::String());
            // The copy carries no uuid, so the old uuid vanishes from the list and the last loop
            // removes the old user. It takes the same index, which keeps the loop's position
            // right.
            users->replaceObjectAtIndex(i, fnd::Value(copy));
            creations.push_back({ copy, before });
            _manager->updateProtectionUsername(name, oldName, _services->serviceKey(), _serviceUsername);
        } else if (password.isEmpty() || !_services->resetSecondaryUserPassword(password, name)) {
            // An emptied password is never sent to the service. In that case, as after a failed
            // reset, the saved record returns to the list.
            users->replaceObjectAtIndex(i, fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(before->mutableCopy())));
        }
    }
    for (const auto& [created, renamed] : creations) {
        const fnd::String name = field(fnd::Value(created), KVWUSERNAME), password = field(fnd::Value(created), KVWPASSWORD);
        // Never a user without a password.
        if (!password.isEmpty() && _services->createSecondaryUser(name, password)) {
            // The record is the same object the list holds, so the uuid set here makes it a listed
            // user for the next opening.
            created->setObject(fnd::Value(_manager->generateUUID()), fnd::String(KVWUUID));
            continue;
        }
        const size_t at = _findSecondaryUserIndexInMap(users.get(), KVWUSERNAME, name);
        if (at == 0x7fffffff)
            continue;
        if (renamed) {
            // A rename that could not be made keeps the old user, who is then not removed.
            users->replaceObjectAtIndex(at, fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(renamed->mutableCopy())));
            // Takes back the album change made when the rename was noted, with the two names
            // swapped.
            _manager->updateProtectionUsername(field(fnd::Value(renamed), KVWUSERNAME), name, _services->serviceKey(), _serviceUsername);
        } else {
            users->removeObjectAtIndex(at);
        }
    }
    // Runs after the creations because their outcome decides who goes. Say "guest" with uuid u1
    // became "visitor": if that worked, u1 is no longer in the list and "guest" is removed; if it
    // failed, the restored record carries u1 and "guest" stays.
    for (size_t i = 0; i < _savedUsers->count(); ++i) {
        auto before = _savedUsers->objectAtIndex(i).asDictionary();
        if (_findSecondaryUserIndexInMap(users.get(), KVWUUID, field(fnd::Value(before), KVWUUID)) == 0x7fffffff)
            deletions.push_back(before);
    }
    for (const auto& removed : deletions) {
        // A user the service would not remove still exists there, so its saved record goes back
        // into the list.
        if (!_services->removeSecondaryUser(field(fnd::Value(removed), KVWUSERNAME)))
            users->addObject(fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(removed->mutableCopy())));
    }
}
