// The "addressBook" script object (see PSAddressBook.hpp).

#include "pressmark/addressbook/PSAddressBook.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <algorithm>

// Lets script on a page open the contact picker and read what the user picked there. A
// double-click runs selectAddress(), which wraps each selected person in a new PageRecord, stores
// the records in picked_ and then tells the delegate. Script calls arrive through
// invokeWebScriptSelector(), which refuses hidden selectors and forwards the others. addresses()
// hands out the stored records, and valueForKeyPath() accepts a record only while it is in
// picked_.
FND_DEFINE_CLASS(PSAddressBook)

namespace {

// Both the page dictionary and the first key of valueForKeyPath() are limited by this list, so a
// name added here becomes readable through both.
constexpr std::string_view kPagePropertyNames[] = {
    PSContactFirstNameProperty,
    PSContactMiddleNameProperty,
    PSContactLastNameProperty,
    PSContactTitleProperty,
    PSContactSuffixProperty,
    PSContactNicknameProperty,
    PSContactOrganizationProperty,
    PSContactDepartmentProperty,
    PSContactAddressProperty,
    PSContactPhoneProperty,
    PSContactEmailProperty,
};

constexpr std::string_view kAddressesSelector = "addresses";
constexpr std::string_view kShowAddressPickerSelector = "showAddressPicker";
constexpr std::string_view kValueForKeyPathSelector = "valueForKeyPath:onPerson:";

// A picked person as the page holds it: an object with no methods and no
// keys, which the page can only hand back to valueForKeyPath_onPerson_.
class PageRecord final : public web::ScriptObject {
public:
    explicit PageRecord(fnd::Ref<PSContactPerson> person)
        : person_(std::move(person))
    {
    }
    const std::vector<std::string>& webScriptSelectors() const override
    {
        static const std::vector<std::string> none;
        return none;
    }
    fnd::Value invokeWebScriptSelector(std::string_view, std::span<const fnd::Value>) override
    {
        return fnd::Value();
    }
    const fnd::Ref<PSContactPerson>& person() const noexcept { return person_; }

private:
    fnd::Ref<PSContactPerson> person_;
};

} // namespace

std::span<const std::string_view> PSAddressBookPagePropertyNames() { return kPagePropertyNames; }

fnd::Ref<fnd::Dictionary> PSAddressBookPageDictionary(const PSContactPerson& person)
{
    return person.propertiesDictionary(kPagePropertyNames);
}

fnd::Ref<PSAddressBook> PSAddressBook::sharedAddressBook()
{
    static fnd::Ref<PSAddressBook> shared = create();
    return shared;
}

fnd::Ref<PSAddressBook> PSAddressBook::create()
{
    auto book = fnd::Ref<PSAddressBook>::adopt(new PSAddressBook);
    // The "AddressBook" interface: a picker inside its own window.
    book->peoplePicker_ = PSPeoplePicker::create();
    book->addressBookWindow_ = ISWindowModel::create();
    // Must follow the picker's creation, since awakeFromNib() dereferences peoplePicker_.
    book->awakeFromNib();
    return book;
}

// Starting with an empty array lets addresses() and valueForKeyPath() run before the first pick
// without meeting null.
PSAddressBook::PSAddressBook()
    : picked_(fnd::Array::create())
{
}

// The picker is shared by reference and may outlive this object, while its action captures a plain
// this.
PSAddressBook::~PSAddressBook()
{
    // The picker's action refers to this object.
    if (peoplePicker_)
        peoplePicker_->setNameDoubleAction(nullptr);
}

void PSAddressBook::awakeFromNib()
{
    // The picker is owned by this object, so the action's target outlives it.
    peoplePicker_->setNameDoubleAction([this](PSPeoplePicker& sender) { selectAddress(&sender); });
}

fnd::Ref<fnd::Array> PSAddressBook::addresses() const { return picked_; }

void PSAddressBook::showAddressPicker()
{
    peoplePicker_->reloadRecords();
    addressBookWindow_->setVisible(true);
    addressBookWindow_->makeKeyWindow();
}

void PSAddressBook::selectAddress(fnd::Object*)
{
    fnd::Ref<fnd::Array> selection = peoplePicker_->selectedRecords();
    auto records = fnd::Array::createMutable();
    for (const fnd::Value& person : *selection)
        records->addObject(fnd::Value(fnd::make<PageRecord>(person.as<PSContactPerson>())));
    // Replaces the earlier pick rather than adding to it: arrays already handed out stay
    // unchanged, but their records no longer match in valueForKeyPath(). Stored before the
    // delegate is told, so a delegate that reads addresses() gets the new pick.
    picked_ = fnd::dynamicRefCast<fnd::Array>(records->copy());
    if (delegate_ && delegate_->answers("selectAddressRecords:"))
        delegate_->selectAddressRecords(*selection);
}

fnd::Value PSAddressBook::valueForKeyPath(
    const fnd::String& keyPath, const fnd::Value& person) const
{
    // Matching is by object identity, and the cast is applied to the stored candidate: picked_
    // holds nothing but PageRecords, while the page may pass an object of another class.
    const PageRecord* record = nullptr;
    for (const fnd::Value& candidate : *picked_)
        if (candidate.objectPointer() == person.objectPointer())
            record = static_cast<const PageRecord*>(candidate.objectPointer());
    if (!record || !person.isObject())
        return fnd::Value();
    std::string_view path = keyPath.utf8();
    // For "p.a.b" the dot is at 1, property is "p" and "a.b" is left for the value to resolve;
    // without a dot, property is the whole path.
    size_t dot = path.find('.');
    std::string_view property = path.substr(0, dot);
    if (std::find(std::begin(kPagePropertyNames), std::end(kPagePropertyNames), property)
        == std::end(kPagePropertyNames))
        return fnd::Value();
    fnd::Value value = record->person()->valueForProperty(property);
    if (dot == std::string_view::npos || !value.hasValue())
        return value;
    fnd::Ref<fnd::Object> object = value.object();
    if (!object)
        return fnd::Value();
    try {
        return object->valueForKeyPath(path.substr(dot + 1));
    } catch (const fnd::Exception&) {
        return fnd::Value(); // a key the value does not have
    }
}

const std::vector<std::string>& PSAddressBook::webScriptSelectors() const
{
    // Every method of the class; only the page methods are visible.
    static const std::vector<std::string> selectors = { "init", "awakeFromNib", "delegate",
        "setDelegate:", "parentWindow", "setParentWindow:", std::string(kAddressesSelector),
        std::string(kShowAddressPickerSelector),
        "selectAddress:", std::string(kValueForKeyPathSelector) };
    return selectors;
}

bool PSAddressBook::isSelectorExcludedFromWebScript(std::string_view selector) const
{
    return selector != kAddressesSelector && selector != kShowAddressPickerSelector
        && selector != kValueForKeyPathSelector;
}

bool PSAddressBook::isKeyExcludedFromWebScript(std::string_view) const { return true; }

fnd::Value PSAddressBook::invokeWebScriptSelector(
    std::string_view selector, std::span<const fnd::Value> arguments)
{
    // Checked here as well, so a hidden name such as "setDelegate:" gives nil even when the caller
    // did not ask first.
    if (isSelectorExcludedFromWebScript(selector))
        return fnd::Value();
    if (selector == kAddressesSelector)
        return fnd::Value(addresses());
    if (selector == kShowAddressPickerSelector) {
        showAddressPicker();
        return fnd::Value();
    }
    // Only valueForKeyPath:onPerson: can reach this point, so a further page method needs its own
    // branch above. Fewer than two arguments, or a key path that is no string, gives nil; extra
    // arguments are ignored.
    if (arguments.size() < 2 || !arguments[0].isString())
        return fnd::Value();
    return valueForKeyPath(arguments[0].stringValue(), arguments[1]);
}
