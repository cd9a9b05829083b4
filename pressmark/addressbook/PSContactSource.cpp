// People of the contacts and the host's contact source (see PSContactSource.hpp).

#include "pressmark/addressbook/PSContactSource.hpp"

#include "fnd/ClassInfo.hpp"
#include "pressmark/addressbook/PSVCardParser.hpp"

#include <algorithm>
#include <mutex>

// Turns loose dictionaries into immutable people and keeps the one contact source that the library
// shares. A person is built by filtering a dictionary through the table of known property names,
// and the same table drives the full export again. vCard data takes the parser's dictionary down
// that same path. The shared source sits in a slot behind a lock and starts as an empty source, so
// callers get a usable object before a host installs one.
FND_DEFINE_CLASS(PSContactPerson)

namespace {

// A name missing from this table is dropped by create, even if the vCard reader delivers it, so a
// new person property has to be added here too.
constexpr std::string_view kPersonPropertyNames[] = {
    PSContactFirstNameProperty,
    PSContactMiddleNameProperty,
    PSContactLastNameProperty,
    PSContactTitleProperty,
    PSContactSuffixProperty,
    PSContactNicknameProperty,
    PSContactOrganizationProperty,
    PSContactDepartmentProperty,
    PSContactJobTitleProperty,
    PSContactAddressProperty,
    PSContactPhoneProperty,
    PSContactEmailProperty,
    PSContactURLsProperty,
    PSContactNoteProperty,
};

// The source used until the host installs its own: nobody in it.
class EmptyContactSource final : public PSContactSource {
public:
    fnd::Ref<fnd::Array> people() override { return fnd::Array::create(); }
};

std::mutex& sharedSourceLock()
{
    static std::mutex lock;
    return lock;
}

// Use the returned reference only while holding sharedSourceLock. The slot never holds null: it
// starts with the empty source and setShared replaces null, and callers of shared() rely on that.
std::shared_ptr<PSContactSource>& sharedSourceSlot()
{
    static std::shared_ptr<PSContactSource> source = std::make_shared<EmptyContactSource>();
    return source;
}

} // namespace

std::span<const std::string_view> PSContactPersonPropertyNames() { return kPersonPropertyNames; }

fnd::Ref<PSContactPerson> PSContactPerson::create(const fnd::Dictionary& properties)
{
    auto kept = fnd::Dictionary::createMutable();
    for (std::string_view name : kPersonPropertyNames) {
        fnd::Value value = properties.objectForKey(fnd::Value(name));
        if (value.hasValue())
            kept->setObject(value, fnd::Value(name));
    }
    // The person keeps a copy of the filtered dictionary, so the mutable one used for building is
    // not shared.
    return fnd::Ref<PSContactPerson>::adopt(
        new PSContactPerson(fnd::dynamicRefCast<fnd::Dictionary>(kept->copy())));
}

fnd::Value PSContactPerson::valueForProperty(std::string_view property) const
{
    return properties_->objectForKey(fnd::Value(property));
}

// Names the person lacks leave no entry, and the result is a new dictionary, so changing it does
// not touch the person.
fnd::Ref<fnd::Dictionary> PSContactPerson::propertiesDictionary(
    std::span<const std::string_view> propertyNames) const
{
    auto dictionary = fnd::Dictionary::createMutable();
    for (std::string_view name : propertyNames) {
        fnd::Value value = valueForProperty(name);
        if (value.hasValue())
            dictionary->setObject(value, fnd::Value(name));
    }
    return dictionary;
}

fnd::Ref<fnd::Dictionary> PSContactPerson::propertiesDictionary() const
{
    return propertiesDictionary(kPersonPropertyNames);
}

fnd::String PSContactPerson::description() const
{
    return fnd::String("PSContactPerson: ") + properties_->description();
}

fnd::Ref<PSContactPerson> PSContactSource::personFromVCardData(const fnd::Data& data)
{
    fnd::Ref<fnd::Dictionary> properties = PSVCardParser::propertiesFromVCardData(data);
    return properties ? PSContactPerson::create(*properties) : nullptr;
}

std::shared_ptr<PSContactSource> PSContactSource::shared()
{
    // The pointer is copied under the lock, so a caller's source stays alive even if setShared
    // replaces it during use.
    std::lock_guard lock(sharedSourceLock());
    return sharedSourceSlot();
}

void PSContactSource::setShared(std::shared_ptr<PSContactSource> source)
{
    if (!source)
        source = std::make_shared<EmptyContactSource>();
    std::lock_guard lock(sharedSourceLock());
    sharedSourceSlot() = std::move(source);
}
