#pragma once
// The state of one nib instantiation: the object table, the objects made
// (and those being made, for cycles), nesting depth, class-name mappings,
// the first error. NibCoder reads its values through it.
// Threads: one load, one thread.

#include "appkit/Nib.hpp"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace appkit {

class NibDecoding {
public:
    NibDecoding(const Nib& nib, fnd::Object* owner);

    /// Makes every listed object (in list order); false on the first fault.
    bool makeObjects();
    /// A nib value turned into objects: references, nested objects, arrays, dictionaries.
    fnd::Value resolve(const fnd::Value& raw);
    /// The object of an id (the owner for "File's Owner"), made on first use; null on a fault.
    fnd::Ref<fnd::Object> objectWithId(const std::string& id);
    /// Records the first fault ("nib 'N': " is prefixed when the error is made).
    bool fail(const std::string& message);
    bool failed() const noexcept { return !message_.empty(); }
    fnd::Ref<fnd::Error> error() const;
    void mapClassName(const std::string& from, const std::string& to) { classMap_[from] = to; }
    const std::string& nibName() const noexcept { return nibName_; }

    const Nib& nib;
    fnd::Object* owner;
    /// Made objects in the order they were made, with their ids.
    std::vector<std::pair<std::string, fnd::Ref<fnd::Object>>> made;

private:
    fnd::Ref<fnd::Object> makeObject(const fnd::Dictionary& description, const std::string& id);
    std::string nibName_;
    std::unordered_map<std::string, const fnd::Dictionary*> byId_;
    std::unordered_map<std::string, fnd::Ref<fnd::Object>> objects_;
    std::set<std::string> making_;
    std::unordered_map<std::string, std::string> classMap_;
    int depth_ = 0;
    size_t anonymous_ = 0;
    std::string message_;
};

/// The class a nib may name: registered with the kit (or a bundle), through posing; null when unknown.
const fnd::ClassInfo* nibClassNamed(std::string_view name);

} // namespace appkit
