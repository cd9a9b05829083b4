#pragma once
// The order page's "addressBook" script object and the owner of the people
// picker. A page may call exactly three methods: addresses,
// showAddressPicker and valueForKeyPath:onPerson: (valueForKeyPath_onPerson_
// in script); every other method and every key is hidden. The page sees only
// the people the user picked in the picker (none before a pick), as opaque
// records, and reads of them reach only the name, organisation, address,
// phone and e-mail properties (PSAddressBookPagePropertyNames). A
// double-click in the picker hands the selected people to the delegate.
// Ownership: the picker, its window and the parent window are owned; the
// delegate is not (its owner clears it before it goes). The page's window
// object keeps the instance alive.
// Threads: confined to the main thread (script calls, picker actions).

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "pressmark/additions/PressmarkWindow.hpp"
#include "pressmark/addressbook/PSContactSource.hpp"
#include "pressmark/addressbook/PSPeoplePicker.hpp"
#include "web/ScriptObject.hpp"

#include <span>
#include <string_view>

/// The person properties a page may receive or read.
std::span<const std::string_view> PSAddressBookPagePropertyNames();
/// A person's dictionary as a page receives it: propertiesDictionary
/// restricted to PSAddressBookPagePropertyNames.
fnd::Ref<fnd::Dictionary> PSAddressBookPageDictionary(const PSContactPerson& person);

/// What the address book tells its owner. Every message is optional: the
/// address book asks answers(selector) first.
class PSAddressBookDelegate {
public:
    virtual ~PSAddressBookDelegate() = default;
    /// respondsToSelector: for "selectAddressRecords:".
    virtual bool answers(std::string_view /*selector*/) const { return false; }
    /// The people selected when the user double-clicked a name.
    virtual void selectAddressRecords(const fnd::Array& /*records*/) { }
};

class PSAddressBook final : public web::ScriptObject {
    FND_CLASS(PSAddressBook, web::ScriptObject)
    /// A process-wide instance, made on first use.
    static fnd::Ref<PSAddressBook> sharedAddressBook();
    /// init: loads the "AddressBook" interface (the picker in its window)
    /// with the new object as owner, then awakeFromNib.
    static fnd::Ref<PSAddressBook> create();
    /// The picker's double-click on a name becomes selectAddress:.
    void awakeFromNib();

    PSAddressBookDelegate* delegate() const noexcept { return delegate_; }
    /// Not owned.
    void setDelegate(PSAddressBookDelegate* delegate) noexcept { delegate_ = delegate; }
    const fnd::Ref<ISWindowModel>& parentWindow() const noexcept { return parentWindow_; }
    void setParentWindow(fnd::Ref<ISWindowModel> window) { parentWindow_ = std::move(window); }
    const fnd::Ref<PSPeoplePicker>& peoplePicker() const noexcept { return peoplePicker_; }
    const fnd::Ref<ISWindowModel>& addressBookWindow() const noexcept { return addressBookWindow_; }

    /// The people the user picked with the last double-click, as the page's
    /// opaque records (the same record objects on every call).
    fnd::Ref<fnd::Array> addresses() const;
    /// Shows the user's contacts in the picker and brings its window to the
    /// front as the key window.
    void showAddressPicker();
    /// The picker's selection becomes the picked people and goes to the
    /// delegate (when it answers selectAddressRecords:).
    void selectAddress(fnd::Object* sender);
    /// valueForKeyPath:onPerson: the value at `keyPath` of a picked person's
    /// page dictionary; nil for anyone else, for a first key that is no page
    /// property, or for a path that leads nowhere.
    fnd::Value valueForKeyPath(const fnd::String& keyPath, const fnd::Value& person) const;
    using fnd::Object::valueForKeyPath;

    const std::vector<std::string>& webScriptSelectors() const override;
    fnd::Value invokeWebScriptSelector(
        std::string_view selector, std::span<const fnd::Value> arguments) override;
    /// NO only for the three page methods.
    bool isSelectorExcludedFromWebScript(std::string_view selector) const override;
    /// YES for every key.
    bool isKeyExcludedFromWebScript(std::string_view key) const override;

    ~PSAddressBook() override;

private:
    PSAddressBook();
    fnd::Ref<PSPeoplePicker> peoplePicker_;
    fnd::Ref<ISWindowModel> addressBookWindow_;
    fnd::Ref<ISWindowModel> parentWindow_;
    PSAddressBookDelegate* delegate_ = nullptr;
    fnd::Ref<fnd::Array> picked_; // page records of the picked people
};
