#pragma once
// SequentialArchiver and SequentialUnarchiver: the system's own sequential
// (non-keyed) archive, a tagged binary stream. allowsKeyedCoding() is false.
//
// Layout: the magic "FNDSEQ1", then items in the order they were encoded.
// Each item is its type label and its payload, each preceded by its length
// (unsigned LEB128 varints). A typed value (encodeValueOfObjCType) is an item
// with the caller's label and bytes, stored as given (the machine's layout).
// An object is an item labelled "@" whose payload is a kind byte: 0 nil,
// 1 a reference to an object met earlier (its number, a varint), 2 a new
// object: its class name (length and UTF-8), then the items its coder wrote.
// Objects are numbered in the order their items begin, so shared objects are
// written once and Coding objects may refer back to themselves.
// The platform value classes are coded too (strings, numbers with their
// width, data, dates, null, arrays, sets, dictionaries, boxed values,
// attributed strings); other objects are Coding classes or classes with a
// registered coder.
//
// The unarchiver checks every length and count against the bytes that
// remain in the item holding it, takes the same allow-list as the keyed
// unarchiver (value classes always allowed), nests objects at most 512
// deep, and fails cleanly (nil, zeroed values and an error in
// NSCocoaErrorDomain 4864) on bad magic, truncation, a label or size other
// than the one asked for, an unknown or refused class, or an exception
// thrown by an initWithCoder. Encoding failures are reported the same way
// (4866) by finishEncoding; nothing is thrown to the caller.
//
// Ownership: the archiver retains what it encodes until it is destroyed; the
// unarchiver keeps its own copy of the bytes.
// Threads: confined to one thread each.

#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"

#include <memory>
#include <vector>

namespace fnd {

namespace archive {
struct SequentialEncodeState;
struct SequentialDecodeState;
} // namespace archive

class SequentialArchiver final : public Coder {
public:
    SequentialArchiver();
    ~SequentialArchiver() override;

    /// The stream of one root object; nil with an error on failure.
    static Ref<Data> archivedDataWithRootObject(const Value& root, Ref<Error>* outError = nullptr);

    /// encodeObject(root).
    void encodeRootObject(const Value& root);
    /// The stream of everything encoded; nil with an error when encoding
    /// failed. Encoding ends here.
    Ref<Data> finishEncoding(Ref<Error>* outError = nullptr);
    /// encodeRootObject, then finishEncoding.
    Ref<Data> archivedData(const Value& root, Ref<Error>* outError = nullptr);

    bool allowsKeyedCoding() const override { return false; }

protected:
    String errorContext() const override;
    void storeSequentialValue(std::string_view typeLabel, const void* bytes, size_t size) override;
    void storeSequentialObject(const Value& value) override;

private:
    friend struct archive::SequentialEncodeState;
    std::unique_ptr<archive::SequentialEncodeState> state_;
};

class SequentialUnarchiver final : public Coder {
public:
    /// Checks the magic; bad bytes leave error() set and every decode failing.
    explicit SequentialUnarchiver(
        const Data& data, std::vector<const ClassInfo*> allowedClasses = {});
    ~SequentialUnarchiver() override;

    /// The first object of the stream; nil with an error on failure.
    static Value unarchive(const Data& data,
        const std::vector<const ClassInfo*>& allowedClasses = {}, Ref<Error>* outError = nullptr);

    /// decodeObject(), then a check that no error was met: nil with the error otherwise.
    Value decodeRootObject(Ref<Error>* outError = nullptr);
    /// No item is left at the current level.
    bool isAtEnd() const;

    bool allowsKeyedCoding() const override { return false; }

protected:
    String errorContext() const override;
    bool loadSequentialValue(std::string_view typeLabel, void* bytes, size_t size) override;
    Value loadSequentialObject() override;

private:
    friend struct archive::SequentialDecodeState;
    std::unique_ptr<archive::SequentialDecodeState> state_;
};

} // namespace fnd
