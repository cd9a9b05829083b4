#pragma once
// The user's contacts as the print-ordering library sees them: people with
// named properties (names, organisation, addresses, phones, e-mail, ...),
// served by a contact source that the host installs. Without one the
// library answers no people; a person can always be made from vCard data
// (the library's own vCard 3.0/4.0 reader).
//
// Property values: text for single values; multi-value lists (addresses,
// phone numbers, e-mail addresses, web addresses) are arrays of dictionaries
// {"label": text, "value": value}; an address value is a dictionary of the
// PSContactAddress... keys that the address has.
// Ownership: people are immutable Refs; the shared source is a shared_ptr
// held by the library until it is replaced.
// Threads: people are immutable; setShared/shared are thread-safe (one lock);
// a source's own calls are made on the main thread.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <memory>
#include <span>
#include <string_view>

// Person properties.
inline constexpr std::string_view PSContactFirstNameProperty = "First";
inline constexpr std::string_view PSContactMiddleNameProperty = "Middle";
inline constexpr std::string_view PSContactLastNameProperty = "Last";
/// Honorific prefix ("Dr.").
inline constexpr std::string_view PSContactTitleProperty = "Title";
inline constexpr std::string_view PSContactSuffixProperty = "Suffix";
inline constexpr std::string_view PSContactNicknameProperty = "Nickname";
inline constexpr std::string_view PSContactOrganizationProperty = "Organization";
inline constexpr std::string_view PSContactDepartmentProperty = "Department";
inline constexpr std::string_view PSContactJobTitleProperty = "JobTitle";
/// Multi-value list of address dictionaries.
inline constexpr std::string_view PSContactAddressProperty = "Address";
/// Multi-value list of phone number texts.
inline constexpr std::string_view PSContactPhoneProperty = "Phone";
/// Multi-value list of e-mail address texts.
inline constexpr std::string_view PSContactEmailProperty = "Email";
/// Multi-value list of web address texts.
inline constexpr std::string_view PSContactURLsProperty = "URLs";
inline constexpr std::string_view PSContactNoteProperty = "Note";

// Entries of a multi-value list.
inline constexpr std::string_view PSContactMultiValueLabelKey = "label";
inline constexpr std::string_view PSContactMultiValueValueKey = "value";

// Keys of an address value.
inline constexpr std::string_view PSContactAddressPOBoxKey = "POBox";
inline constexpr std::string_view PSContactAddressExtendedKey = "Extended";
inline constexpr std::string_view PSContactAddressStreetKey = "Street";
inline constexpr std::string_view PSContactAddressCityKey = "City";
inline constexpr std::string_view PSContactAddressStateKey = "State";
inline constexpr std::string_view PSContactAddressZIPKey = "ZIP";
inline constexpr std::string_view PSContactAddressCountryKey = "Country";

/// Every property a person may have, in the order above.
std::span<const std::string_view> PSContactPersonPropertyNames();

/// One person of the contacts: an immutable set of properties.
class PSContactPerson final : public fnd::Object {
    FND_CLASS(PSContactPerson, fnd::Object)
    /// A person with the entries of `properties` whose keys are person
    /// properties (others are dropped); the dictionary is copied.
    static fnd::Ref<PSContactPerson> create(const fnd::Dictionary& properties);

    /// The value of a property, nil when the person has none.
    fnd::Value valueForProperty(std::string_view property) const;
    /// propertiesDictionary restricted to `propertyNames`: the person's value
    /// for each of them that it has.
    fnd::Ref<fnd::Dictionary> propertiesDictionary(
        std::span<const std::string_view> propertyNames) const;
    /// Every property the person has.
    fnd::Ref<fnd::Dictionary> propertiesDictionary() const;

    fnd::String description() const override;

private:
    explicit PSContactPerson(fnd::Ref<fnd::Dictionary> properties)
        : properties_(std::move(properties))
    {
    }
    fnd::Ref<fnd::Dictionary> properties_;
};

/// The host's contacts.
class PSContactSource {
public:
    virtual ~PSContactSource() = default;
    /// Every person of the user's contacts (PSContactPerson elements).
    virtual fnd::Ref<fnd::Array> people() = 0;
    /// A person made from vCard data, nil when the data is no valid vCard
    /// (the library's reader unless a source knows better).
    virtual fnd::Ref<PSContactPerson> personFromVCardData(const fnd::Data& data);

    /// The source the library uses (one with no people until the host sets one).
    static std::shared_ptr<PSContactSource> shared();
    /// Installs the host's source; null restores the empty one.
    static void setShared(std::shared_ptr<PSContactSource> source);
};
