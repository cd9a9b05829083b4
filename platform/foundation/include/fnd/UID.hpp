#pragma once
// fnd::plist::UID: the reference objects of binary property lists (marker
// 0x8N), which keyed archives use to point from one entry of "$objects" to
// another. A UID is only a number: what it names depends on the archive that
// holds it. Binary lists carry UIDs inside arrays and dictionaries (never as
// the whole list); XML lists write one as the dictionary {"CF$UID": n}, and
// the XML reader leaves such dictionaries as they are.
// Threads: immutable; share freely.

#include "fnd/Object.hpp"

#include <cstdint>

namespace fnd::plist {

class UID final : public Object {
    FND_CLASS(UID, Object)
    static Ref<UID> create(uint64_t value);

    uint64_t value() const noexcept { return value_; }

    /// "<UID: n>".
    String description() const override;
    /// Equal when the numbers are.
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    /// Immutable: the UID itself.
    Ref<Object> copy() const override;

private:
    explicit UID(uint64_t value)
        : value_(value)
    {
    }
    uint64_t value_;
};

} // namespace fnd::plist
