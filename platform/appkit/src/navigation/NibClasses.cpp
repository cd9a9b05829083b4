// The part classes a private panel's nib names.

#include "appkit/NibClasses.hpp"

#include "appkit/ClassPosing.hpp"
#include "appkit/Nib.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"

namespace appkit {

// Reads a nib for the class name of each part and for the outlets that join parts, then answers
// from that table while a panel builds itself in code. forNib fills the table once, classFor picks
// the class to make for a part id, and connectOutlets must wait until the parts exist, since it
// needs the live objects by id. A nib that is not found or cannot be read leaves the table empty,
// so classFor falls back on the kit's class or its poser, and connectOutlets has nothing to do.
NibPartClasses NibPartClasses::forNib(std::string_view nib)
{
    NibPartClasses table;
    table.nib_ = std::string(nib);
    fnd::Ref<ResourceBundle> kit = kitBundle();
    if (!kit)
        return table;
    table.path_ = kit->pathForNibResource(fnd::String(nib));
    if (table.path_.isEmpty())
        return table;
    fnd::Ref<fnd::Error> error;
    fnd::Ref<Nib> file = Nib::nibWithContentsOfFile(table.path_, &error);
    if (!file || !file->contents()) {
        fnd::log("nib \"%s\" (%@): unreadable (%@); its parts are the kit's own classes", nib, table.path_,
            error ? error->localizedDescription() : fnd::String("no contents"));
        return table;
    }
    fnd::Value objects = file->contents()->objectForKey(fnd::String("objects"));
    // The cast gives null when "objects" is absent or is not an array, and the loop condition then
    // skips the loop, so the table just gets no classes.
    const fnd::Array* list = dynamic_cast<const fnd::Array*>(objects.object().get());
    for (size_t i = 0; list && i < list->count(); ++i) {
        const auto* entry = dynamic_cast<const fnd::Dictionary*>(list->objectAtIndex(i).object().get());
        if (!entry)
            continue;
        const fnd::Value id = entry->objectForKey(fnd::String("id")), cls = entry->objectForKey(fnd::String("class"));
        // An entry needs both strings to count. If an id comes twice, the later class replaces the
        // earlier one.
        if (id.isString() && cls.isString())
            table.classes_[id.stringValue().str()] = cls.stringValue().str();
    }
    fnd::Value connections = file->contents()->objectForKey(fnd::String("connections"));
    const fnd::Array* links = dynamic_cast<const fnd::Array*>(connections.object().get());
    for (size_t i = 0; links && i < links->count(); ++i) {
        const auto* entry = dynamic_cast<const fnd::Dictionary*>(links->objectAtIndex(i).object().get());
        if (!entry || entry->objectForKey(fnd::String("type")).stringValue().utf8() != "outlet")
            continue;
        const fnd::Value source = entry->objectForKey(fnd::String("source")), key = entry->objectForKey(fnd::String("key")),
                         destination = entry->objectForKey(fnd::String("destination"));
        if (source.isString() && key.isString() && destination.isString())
            table.outlets_.push_back({ source.stringValue().str(), key.stringValue().str(), destination.stringValue().str() });
    }
    return table;
}

void NibPartClasses::connectOutlets(const std::map<std::string, fnd::Object*, std::less<>>& parts) const
{
    for (const Outlet& outlet : outlets_) {
        auto source = parts.find(outlet.source), destination = parts.find(outlet.destination);
        // Ids that were not handed in are skipped without a log line. Only the source has to be
        // non-null here; a null destination goes on to the setter.
        if (source == parts.end() || destination == parts.end() || !source->second)
            continue;
        // The lookup starts from the object's own class, so an outlet that only a nib-named
        // subclass declares is found too.
        const fnd::Property* property = source->second->objectClass().propertyFor(outlet.key);
        if (!property || !property->setter) {
            fnd::log("nib \"%s\": %s has no outlet \"%s\"; not connected", nib_, source->second->objectClass().name(), outlet.key);
            continue;
        }
        property->setter(*source->second, fnd::Value::retain(destination->second));
    }
}

const fnd::ClassInfo& NibPartClasses::classFor(std::string_view part, const fnd::ClassInfo& platformClass) const
{
    auto found = classes_.find(part);
    if (found == classes_.end())
        return ClassPosing::effectiveClass(platformClass);
    const fnd::ClassInfo* cls = ClassPosing::effectiveClassNamed(found->second);
    // Callers treat the part as a platformClass, so a nib class outside that family must not be
    // made. A nib that names a plain view for a button part, for example, is logged and the kit's
    // button class, or its poser, is used. The test is against the plain class and not against its
    // poser.
    if (!cls || !cls->isSubclassOf(platformClass)) {
        fnd::log("nib \"%s\", part \"%s\": class %s %s; the part is a %s", nib_, part, found->second,
            cls ? "does not derive from the part's class" : "is unknown", platformClass.name());
        return ClassPosing::effectiveClass(platformClass);
    }
    return *cls;
}

} // namespace appkit
