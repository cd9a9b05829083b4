#pragma once
// KeyedUnarchiver (NSKeyedUnarchiver): reads keyed archives (see
// KeyedArchiver.hpp for the layout). Archives are outside data (documents,
// stored settings, pasteboards), so reading is defensive:
// - every class must be allowed: the property-list value classes (strings,
//   numbers, data, dates, null, arrays, dictionaries, sets, boxed values,
//   attributed strings) always are; any other class must be in the list
//   given, or a subclass of a member (decodeObjectOfClass adds its class for
//   the object it decodes);
// - every UID is checked against "$objects", each object is decoded once (a
//   second reference gets the same object), a cycle through value objects
//   (an array that holds itself) fails, objects nest at most 512 deep, and
//   nothing is allocated beyond what the archive's bytes describe;
// - any fault (a missing "$top" or "$objects", an entry of the wrong type, a
//   class dictionary without "$classname", an unknown or refused class, a
//   key holding another type than the one asked for, an initWithCoder that
//   answers false or throws) makes the whole decode answer nil with an error
//   (NSCocoaErrorDomain 4864, the fault in its localized description).
//   Nothing is thrown out of a decode.
//
// Class names are resolved through the mappings of this unarchiver, then
// the process-wide mappings, then the value classes and the class registry;
// when the archive's class name is unknown, the names of its "$classes" are
// tried in order.
//
// Ownership: decoded objects belong to the caller; the unarchiver keeps the
// archive's values (decodeBytes points into them) until it is destroyed.
// Threads: an unarchiver is confined to one thread, the first that uses it
// (checked in debug and sanitizer builds, fnd/OwnerThread.hpp); the
// process-wide mappings (setDefaultClassForClassName) are thread-safe.

#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace fnd {

namespace archive {
struct KeyedDecodeState;
}

class KeyedUnarchiver final : public Coder {
public:
    /// Reads the container; a broken one leaves error() set, and every
    /// decode then answers nil.
    explicit KeyedUnarchiver(const Data& data, std::vector<const ClassInfo*> allowedClasses = {});
    ~KeyedUnarchiver() override;

    /// The root object ("root" of "$top"); nil with an error when the
    /// archive cannot be read.
    static Value unarchive(const Data& data,
        const std::vector<const ClassInfo*>& allowedClasses = {}, Ref<Error>* outError = nullptr);

    /// Decodes archive name `name` as `cls` in this unarchiver (setClass:forClassName:).
    void setClassForClassName(const ClassInfo& cls, std::string_view name);
    /// Decodes `name` as `cls` in every unarchiver from now on, unless one
    /// maps the name itself (+setClass:forClassName:). Register once, early.
    static void setDefaultClassForClassName(const ClassInfo& cls, std::string_view name);

    /// decodeObject("root"), then a check that no error was met: nil with
    /// the error otherwise.
    Value decodeRootObject(Ref<Error>* outError = nullptr);

    bool allowsKeyedCoding() const override { return true; }

protected:
    String errorContext() const override;
    bool hasKeyedValue(std::string_view key, const char* method) override;
    Value loadKeyedScalar(std::string_view key, const char* method) override;
    Value loadKeyedObject(std::string_view key, const std::vector<const ClassInfo*>& classes,
        const char* method) override;

private:
    friend struct archive::KeyedDecodeState;
    std::unique_ptr<archive::KeyedDecodeState> state_;
};

} // namespace fnd
