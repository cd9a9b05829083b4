#pragma once
// KeyedArchiver (NSKeyedArchiver): writes an object graph as a keyed archive,
// the platform's container layout over a binary property list:
// {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID},
//  "$objects": ["$null", ...]}. Strings, numbers and data are stored inline in
// "$objects"; every other object is a dictionary of its keys plus "$class",
// the UID of a shared class dictionary {"$classname": name, "$classes":
// [name, superclass names..., "NSObject"]}. An object referenced twice is
// written once, and cycles are kept. Keys that begin with "$" are stored
// with a second "$" in front, so they never meet the archive's own keys.
//
// Built-in coders write the platform value classes with the platform's keys:
// mutable strings "NS.string", mutable data "NS.data", dates "NS.time",
// arrays and sets "NS.objects", dictionaries "NS.keys" and "NS.objects",
// boxed values "NS.special" with their text or range keys (other labels
// "NS.objctype" and "NS.bytes"), attributed strings "NSString",
// "NSAttributes" and "NSAttributeInfo".
//
// Encoding a value that cannot be archived (an object that is neither a
// value class, a Coding class nor one with a registered coder), nesting
// deeper than 512 objects, or an exception thrown by an encodeWithCoder fails
// the archive: archivedData and finishEncoding answer nil with an error
// (NSCocoaErrorDomain 4866), and nothing is thrown to the caller.
//
// Ownership: the archiver retains what it encodes until it is destroyed.
// Threads: an archiver is confined to one thread, the first that uses it
// (checked in debug and sanitizer builds, fnd/OwnerThread.hpp); the process-
// wide class names (setDefaultClassName) are thread-safe.

#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"

#include <memory>
#include <string_view>

namespace fnd {

namespace archive {
struct KeyedEncodeState;
}

class KeyedArchiver final : public Coder {
public:
    KeyedArchiver();
    ~KeyedArchiver() override;

    /// archivedDataWithRootObject: the root under "root"; nil with an error on failure.
    static Ref<Data> archivedDataWithRootObject(const Value& root, Ref<Error>* outError = nullptr);

    /// Archives the class under `name` in this archiver (setClassName:forClass:).
    void setClassName(std::string_view name, const ClassInfo& cls);
    /// Archives the class under `name` in every archiver from now on, unless
    /// one sets its own name (+setClassName:forClass:).
    static void setDefaultClassName(std::string_view name, const ClassInfo& cls);

    /// Encodes the root object (under "root").
    void encodeRootObject(const Value& root);
    /// The archive of everything encoded at the top level; nil with an
    /// error when encoding failed. Encoding ends here.
    Ref<Data> finishEncoding(Ref<Error>* outError = nullptr);
    /// encodeRootObject, then finishEncoding.
    Ref<Data> archivedData(const Value& root, Ref<Error>* outError = nullptr);

    bool allowsKeyedCoding() const override { return true; }

protected:
    String errorContext() const override;
    void storeKeyedScalar(const Value& scalar, std::string_view key, const char* method) override;
    void storeKeyedObject(const Value& value, std::string_view key, const char* method) override;

private:
    friend struct archive::KeyedEncodeState;
    std::unique_ptr<archive::KeyedEncodeState> state_;
};

} // namespace fnd
