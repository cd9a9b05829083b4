#pragma once
// Structure: an ordered collection of members, keyed (made from a dictionary)
// or positional (made from an array). Members are values; a member may itself
// be a structure, so structures nest. A structure held by a port may be
// changed in place with replaceMemberAtIndex, which does not move the port's
// change counter (readers see the new member, processors are not rerun).
// Ownership: reference counted; members are retained values.
// Threads: confined; one thread at a time (the thread using the graph).

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace fnd {
class Array;
class Dictionary;
}

namespace qc {

class Structure : public fnd::Object {
public:
    /// An empty positional structure.
    static fnd::Ref<Structure> create();
    /// Members in the dictionary's order, under its string keys (other keys are
    /// turned into their description). Values are kept as given.
    static fnd::Ref<Structure> createWithDictionary(const fnd::Dictionary& members);
    /// Positional members, in order. Values are kept as given.
    static fnd::Ref<Structure> createWithArray(const fnd::Array& members);
    /// From a property-list value: dictionaries and arrays become structures,
    /// nested ones too; other values are kept. Null for a value that is neither
    /// a dictionary nor an array, or nesting deeper than `maxDepth`.
    static fnd::Ref<Structure> fromPropertyList(const fnd::Value& list, int maxDepth = 64);

    size_t count() const noexcept { return members_.size(); }
    /// Whether members carry keys (made from a dictionary).
    bool isKeyed() const noexcept { return keyed_; }
    /// The member at `index`, nil past the end.
    fnd::Value memberAtIndex(size_t index) const;
    /// The member under `key`, nil when none. A positional structure answers
    /// "0", "1", ... as keys.
    fnd::Value memberForKey(std::string_view key) const;
    /// The key of the member at `index` ("0", "1", ... for positional ones).
    fnd::String keyAtIndex(size_t index) const;
    /// Replaces the member at `index` in place (no-op past the end).
    void replaceMemberAtIndex(size_t index, const fnd::Value& member);
    /// Appends a member (keyed structures need a key; an empty key gives the index).
    void addMember(const fnd::Value& member, std::string_view key = {});

    /// A dictionary of the members; positional members under "0", "1", ...
    fnd::Ref<fnd::Dictionary> dictionaryRepresentation() const;
    /// The property-list form: a dictionary for keyed structures, an array for
    /// positional ones; nested structures converted likewise.
    fnd::Value propertyList() const;

    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override { return members_.size(); }

private:
    Structure() = default;
    struct Member {
        fnd::String key;
        fnd::Value value;
    };
    std::vector<Member> members_;
    bool keyed_ = false;
};

} // namespace qc
