// The UID objects of binary property lists and keyed archives.

#include "fnd/UID.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/String.hpp"

#include <functional>

// Wraps a 64-bit number as an object of class "CFKeyedArchiverUID", with equality and hash taken
// from the number alone.
FND_DEFINE_CLASS_NAMED(fnd::plist::UID, "CFKeyedArchiverUID", nullptr)

namespace fnd::plist {

Ref<UID> UID::create(uint64_t value) { return Ref<UID>::adopt(new UID(value)); }

String UID::description() const { return String("<UID: " + std::to_string(value_) + ">"); }

bool UID::isEqual(const Object& other) const
{
    const auto* uid = dynamic_cast<const UID*>(&other);
    return uid && uid->value_ == value_;
}

size_t UID::hash() const { return std::hash<uint64_t>()(value_); }

// Returns the same instance with one more reference; no method here changes value_ after creation.
Ref<Object> UID::copy() const { return Ref<Object>::retain(const_cast<UID*>(this)); }

} // namespace fnd::plist
