// fnd::plist entry points: format detection, the checks and copies shared by
// the formats, and the file helpers.

#include "fnd/PropertyList.hpp"

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/Array.hpp"
#include "fnd/AtomicFile.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/UID.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace fnd::plist {

namespace detail {

// Any mutability other than Immutable gives a mutable array; whether leaves are mutable too is
// settled when the elements are made, as in makeData.
Value makeArray(std::vector<Value>&& elements, Mutability mutability)
{
    if (mutability == Mutability::Immutable)
        return Value(Array::create(std::move(elements)));
    return Value(Array::createMutable(std::move(elements)));
}

Value makeDictionary(std::vector<std::pair<Value, Value>>&& entries, Mutability mutability)
{
    if (mutability == Mutability::Immutable)
        return Value(Dictionary::create(entries));
    // The mutable form is filled entry by entry in list order. Note that setObject takes the value
    // before the key, the reverse of the pair.
    Ref<Dictionary> dictionary = Dictionary::createMutable(entries.size());
    for (auto& [key, value] : entries)
        dictionary->setObject(value, key);
    return Value(dictionary);
}

// Data is a leaf, so it is mutable only at the strongest setting. With mutable containers alone it
// stays immutable, unlike the results of makeArray and makeDictionary.
Value makeData(const uint8_t* bytes, size_t length, Mutability mutability)
{
    if (mutability == Mutability::MutableContainersAndLeaves)
        return Value(Data::createMutable(bytes, length));
    return Value(Data::create(bytes, length));
}

namespace {

// Walks a value once per distinct object (containers are remembered by
// identity), so a container shared by many references costs one visit. For
// each container it keeps what writing it once per reference would cost, and
// the levels of containers below it, so that a shared container reached
// again deeper down is still held to the depth limit.
class ValueChecker {
public:
    // Holds a reference to the caller's string, which must outlive the checker. The sets and
    // totals build up during a walk, so a checker serves one value; checkValue makes a new one
    // each time.
    ValueChecker(Format format, std::string& error) : format_(format), error_(error) { }

    // The walk comes first, since it finds the invalid values and also gathers both figures
    // compared below: the expanded cost in top and the size with shared objects counted once in
    // size_.
    bool check(const Value& value)
    {
        Expansion top;
        if (!visit(value, 0, top))
            return false;
        if (format_ == Format::Binary)
            return true;
        // The text holds every value once per reference, each indented; the
        // budget is measured against the same text with each distinct object
        // written once, so a value without shared containers always fits.
        ExpansionBudget budget = expansionBudget(size_);
        // Indentation is summed in levels and turned into bytes here. The sums saturate, so a huge
        // expansion stays huge instead of wrapping to a small number that would pass.
        if (top.visits > budget.visits || add(top.bytes, times(top.indent, perLevel())) > budget.bytes)
            return fail("shared containers would expand the list far beyond its size (" + std::to_string(distinct_)
                + " distinct containers); only the binary form can share them");
        return true;
    }

private:
    // The cost of a value written once per reference (saturating).
    struct Expansion {
        uint64_t visits = 0; // objects and references
        uint64_t bytes = 0; // string and data bytes
        uint64_t values = 0; // the value and those inside it
        uint64_t indent = 0; // levels each of those values lies below the value, summed
        int height = 0; // levels of containers below the value
    };

    // Tests for overflow before adding. A container that refers twice to the one below it doubles
    // the counts, so some 64 such levels are enough to exceed 64 bits.
    static uint64_t add(uint64_t a, uint64_t b)
    {
        return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
    }
    // The test for zero avoids dividing by it; a product that would overflow becomes the largest
    // value.
    static uint64_t times(uint64_t a, uint64_t b)
    {
        return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
    }

    // Indentation per level: a tab in XML, four spaces in the old-style form.
    uint64_t perLevel() const { return format_ == Format::OpenStep ? 4 : 1; }

    // Counts a distinct object met first at `depth` towards the size.
    void grow(uint64_t bytes, int depth) { size_ = add(size_, add(bytes, times(uint64_t(depth), perLevel()))); }

    // Keeps the first message and returns false, so callers can report and leave in one statement.
    // An error string that is not empty at the start would hide the real message.
    bool fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    bool tooDeep() { return fail("nesting deeper than " + std::to_string(kMaximumDepth) + " levels"); }

    // A leaf object (string or data) counts towards the size once.
    void leaf(const Value& value, size_t length, int depth, Expansion& out)
    {
        // The cost per reference is reported on each visit, while size_ grows only the first time.
        // Objects are told apart by address, so two equal strings in separate objects both count.
        out = Expansion { 1, length, 1, 0, 0 };
        if (seen_.insert(value.objectPointer()).second)
            grow(1 + uint64_t(length), depth);
    }

    // Checks one value and what it contains, and sets out to the cost of writing it once for each
    // reference. On false, out has no meaning and the whole check is over.
    bool visit(const Value& value, int depth, Expansion& out)
    {
        // The top value has depth 0, so one exactly kMaximumDepth levels down still passes. This
        // limit also bounds the recursion.
        if (depth > kMaximumDepth)
            return tooDeep();
        // Numbers and dates add to size_ at each reference, without a test for sharing.
        if (value.isNumber() || value.isDate()) {
            if (format_ == Format::OpenStep)
                return fail("the old-style format holds no numbers, booleans or dates");
            out = Expansion { 1, 0, 1, 0, 0 };
            grow(1, depth);
            return true;
        }
        if (!value.isObject())
            return fail(value.isNil() ? "nil is not a property-list value" : "the null marker is not a property-list value");
        if (value.is<UID>()) {
            if (format_ == Format::OpenStep)
                return fail("the old-style format holds no UIDs");
            // Depth 0 is the top value itself; inside a container a UID is accepted.
            if (depth == 0)
                return fail("a UID cannot be the whole list");
            // XML writes it as a one-entry dictionary; both forms are small.
            out = Expansion { 1, 0, 1, 0, 0 };
            grow(1, depth);
            return true;
        }
        if (value.isString()) {
            leaf(value, value.asString().utf8().size(), depth, out);
            return true;
        }
        if (Ref<Data> data = value.asData()) {
            leaf(value, data->length(), depth, out);
            return true;
        }
        // From here on exactly one of array and dictionary is set, which the branches below rely
        // on.
        Ref<Array> array = value.asArray();
        Ref<Dictionary> dictionary = array ? nullptr : value.asDictionary();
        if (!array && !dictionary)
            return fail(std::string("not a property-list value: ") + value.description().str());
        const Object* container = value.objectPointer();
        // A finished container is not walked again; its stored cost is reused and size_ does not
        // grow. Depth has to be tested anew: with height 3, a container first met at depth 1 is
        // refused when met again at kMaximumDepth - 2.
        if (auto found = done_.find(container); found != done_.end()) {
            if (depth + found->second.height > kMaximumDepth)
                return tooDeep();
            out = found->second;
            return true;
        }
        // open_ holds the containers on the path from the top to here, so finding this one in it
        // means a cycle. Finished ones have been taken out again, so two references to one
        // container side by side are not mistaken for a cycle.
        if (!open_.insert(container).second)
            return fail("a collection contains itself");
        // A dictionary entry holds two references, one for the key and one for the value.
        uint64_t references = array ? array->count() : 2 * uint64_t(dictionary->count());
        // Starts with the container itself plus its references, and each element then adds its own
        // visits. An array of two numbers costs 1 + 2 + 1 + 1 = 5 visits.
        Expansion total { add(1, references), 0, 1, 0, 0 };
        auto include = [&](const Value& element) {
            Expansion part;
            if (!visit(element, depth + 1, part))
                return false;
            total.visits = add(total.visits, part.visits);
            total.bytes = add(total.bytes, part.bytes);
            total.values = add(total.values, part.values);
            // Everything inside the element moves one level further down, so its indent grows by
            // its number of values. For an array holding an array of one string, the inner one has
            // 2 values and indent 1; the outer indent is 1 + 2 = 3.
            total.indent = add(total.indent, add(part.indent, part.values));
            // Containers end up one level above their highest element, and an empty container has
            // height 0.
            total.height = std::max(total.height, part.height + 1);
            return true;
        };
        if (array) {
            for (const Value& element : *array)
                if (!include(element))
                    return false;
        } else {
            for (const auto& entry : *dictionary) {
                // Keys are tested before they are walked, so a container used as a key is reported
                // as a wrong key. Valid keys then count like any other string.
                if (!entry.key.isString())
                    return fail("dictionary key that is not a string: " + entry.key.description().str());
                if (!include(entry.key) || !include(entry.value))
                    return false;
            }
        }
        // Reached only on success. After a failure the entry stays in open_, which does not matter
        // because the check ends there.
        open_.erase(container);
        grow(add(1, references), depth);
        ++distinct_;
        // Stored after the last element, so done_ holds complete totals and no half-visited
        // container.
        done_.emplace(container, total);
        out = total;
        return true;
    }

    Format format_;
    std::string& error_;
    // These collections hold plain pointers and keep nothing alive. The value being checked must
    // hold its objects, unchanged, until the check ends.
    std::unordered_set<const Object*> open_; // containers being visited
    std::unordered_map<const Object*, Expansion> done_; // containers visited
    std::unordered_set<const Object*> seen_; // strings and data counted
    uint64_t size_ = 0; // distinct objects once: about the binary form's bytes, plus their indentation
    uint64_t distinct_ = 0; // distinct containers
};

// The value must have passed checkValue: that rules out cycles, bounds the recursion and ensures
// that whatever is left after the tests below is a dictionary.
Value copyChecked(const Value& value, Mutability mutability)
{
    // Numbers, dates, strings and UIDs are handed back as they are at every mutability setting.
    if (!value.isObject() || value.isString() || value.is<UID>())
        return value;
    // Immutable data can be shared with the original. A copy is needed when the result must be
    // mutable, and also when the source is mutable, as later changes to it would otherwise show in
    // the copy.
    if (Ref<Data> data = value.asData())
        return mutability == Mutability::MutableContainersAndLeaves || data->isMutable()
            ? makeData(data->bytes(), data->length(), mutability)
            : value;
    if (Ref<Array> array = value.asArray()) {
        std::vector<Value> elements;
        elements.reserve(array->count());
        for (const Value& element : *array)
            elements.push_back(copyChecked(element, mutability));
        return makeArray(std::move(elements), mutability);
    }
    Ref<Dictionary> dictionary = value.asDictionary();
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(dictionary->count());
    // Keys are reused without copying; the check has made sure that they are strings.
    for (const auto& entry : *dictionary)
        entries.emplace_back(entry.key, copyChecked(entry.value, mutability));
    return makeDictionary(std::move(entries), mutability);
}

// A text shorter than the prefix compares unequal, so no length test is needed beforehand.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Looks at the first markup after leading white space and does not validate the rest; a false
// answer makes read treat the text as old-style.
bool looksLikeXML(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    text.remove_prefix(i);
    if (startsWith(text, "<?xml") || startsWith(text, "<!") || startsWith(text, "<plist"))
        return true;
    // A bare value element; old-style data "<0a0b>" never spells one (each
    // name has a letter that is not a hexadecimal digit).
    static constexpr std::string_view kValueElements[] = { "dict", "array", "string", "data", "date", "integer",
        "real", "true", "false" };
    for (std::string_view name : kValueElements) {
        // The size test guarantees a character after the name. That character must end the name,
        // so "<database>" does not match "data".
        if (text.size() > name.size() + 1 && text[0] == '<' && text.substr(1, name.size()) == name) {
            char next = text[name.size() + 1];
            if (next == '>' || next == '/' || next == ' ')
                return true;
        }
    }
    return false;
}

// Text encoded as UTF-16 (told by a byte-order mark, or by a zero byte in the
// first code unit), decoded to UTF-8; nullopt when the bytes are not UTF-16.
std::optional<std::string> decodeUTF16Text(const uint8_t* bytes, size_t length, bool& isUTF16)
{
    // Tells two kinds of nullopt apart: false means the bytes are not UTF-16, true means they are
    // but cannot be decoded. read reports an error only for the second.
    isUTF16 = false;
    if (length < 2)
        return std::nullopt;
    bool bigEndian;
    size_t start = 0;
    // A byte-order mark settles the order and is skipped. Without one, a zero in one half of the
    // first unit does: '<' is 00 3C in big-endian and 3C 00 in little-endian form. Nothing is
    // skipped then.
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        bigEndian = true, start = 2;
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bigEndian = false, start = 2;
    } else if (bytes[0] == 0 && bytes[1] != 0) {
        bigEndian = true;
    } else if (bytes[0] != 0 && bytes[1] == 0) {
        bigEndian = false;
    } else {
        return std::nullopt;
    }
    isUTF16 = true;
    // Units are two bytes, so an odd remainder means that the text is cut off.
    if ((length - start) % 2 != 0)
        return std::nullopt;
    std::vector<uint16_t> units((length - start) / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t* p = bytes + start + 2 * i;
        // Putting the unit together from single bytes works on any host byte order and at any
        // alignment.
        units[i] = static_cast<uint16_t>(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    }
    return utf8FromUTF16(units.data(), units.size());
}

} // namespace

bool checkValue(const Value& value, Format format, std::string& error)
{
    // Needed because the checker keeps the first message it finds, and an old one would otherwise
    // survive.
    error.clear();
    return ValueChecker(format, error).check(value);
}

Value deepCopy(const Value& value, Mutability mutability)
{
    std::string error;
    // The binary rules are the widest of the three, admitting numbers, dates and UIDs. A value
    // that fails them gives an empty Value, and the message is dropped.
    if (!checkValue(value, Format::Binary, error))
        return Value();
    return copyChecked(value, mutability);
}

} // namespace detail

// Tries binary, then XML, then the old-style form. On success found is set and error left alone;
// on failure it is the other way round, and both pointers may be null.
Value read(const void* bytes, size_t length, Mutability mutability, Format* found, String* error)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string message;
    Value result;
    // The fallback: text that is neither binary nor recognised as XML keeps this format.
    Format format = Format::OpenStep;
    if (length == 0) {
        // The length is tested before the six signature bytes are compared. Shorter input goes on
        // to the text branches.
        message = "no bytes to read";
    } else if (length >= 8 && std::memcmp(p, "bplist", 6) == 0) {
        format = Format::Binary;
        result = detail::readBinary(p, length, mutability, message);
    } else {
        bool isUTF16 = false;
        // text below becomes a view into this string, so it has to live until the readers are
        // done.
        std::optional<std::string> utf16Text = detail::decodeUTF16Text(p, length, isUTF16);
        std::string_view text;
        if (isUTF16) {
            if (!utf16Text)
                message = "text is not valid UTF-16";
            else
                text = *utf16Text;
        } else {
            text = std::string_view(reinterpret_cast<const char*>(p), length);
            // Removes the three-byte UTF-8 mark, which would otherwise hide the opening tag from
            // looksLikeXML.
            if (detail::startsWith(text, "\xEF\xBB\xBF"))
                text.remove_prefix(3);
        }
        if (message.empty() && detail::looksLikeXML(text)) {
            format = Format::XML;
            // The XML reader gets the original bytes, not the decoded text, which served here just
            // to recognise the format.
            result = detail::readXML(p, length, mutability, message);
        } else if (message.empty()) {
            // A zero byte is valid UTF-8, so isValidUTF8 alone would let it through.
            if (text.find('\0') != std::string_view::npos || !detail::isValidUTF8(text))
                message = "text is neither a property list nor valid UTF-8";
            else
                result = detail::readOpenStep(text, mutability, message);
        }
    }
    // A nil result is the common sign of failure from all the branches; the general text covers a
    // reader that left no message.
    if (result.isNil()) {
        if (error)
            *error = String(message.empty() ? std::string("not a property list") : message);
        return Value();
    }
    if (found)
        *found = format;
    return result;
}

Value read(const Data& data, Mutability mutability, Format* found, String* error)
{
    return read(data.bytes(), data.length(), mutability, found, error);
}

// A null result is the one sign of failure, whichever format was asked for, and error is written
// only then.
Ref<Data> write(const Value& value, Format format, String* error)
{
    std::string message;
    Ref<Data> result;
    switch (format) {
    case Format::Binary: {
        std::vector<uint8_t> bytes;
        if (detail::writeBinary(value, bytes, message))
            result = Data::create(std::move(bytes));
        break;
    }
    case Format::XML: {
        std::string text;
        if (detail::writeXML(value, text, message))
            result = Data::create(text.data(), text.size());
        break;
    }
    case Format::OpenStep:
        // The check must come before describe, since it is what refuses the numbers, dates and
        // UIDs that this format cannot hold.
        if (detail::checkValue(value, Format::OpenStep, message)) {
            String text = describe(value);
            result = Data::create(text.utf8().data(), text.utf8().size());
        }
        break;
    default:
        message = "unknown property-list format " + std::to_string(static_cast<int>(format));
    }
    if (!result && error)
        *error = String(message);
    return result;
}

bool isValid(const Value& value, Format format)
{
    // The checker treats any format other than OpenStep and Binary as XML, so a number cast to
    // Format that matches no known one has to be stopped here.
    if (format != Format::OpenStep && format != Format::XML && format != Format::Binary)
        return false;
    std::string message;
    return detail::checkValue(value, format, message);
}

namespace {

// Stores the path both on its own and, through the callers' message text, in the description that
// people read.
Ref<Error> cocoaError(int64_t code, const String& message, const String& path)
{
    Ref<Dictionary> info = Dictionary::create({
        { Value(NSLocalizedDescriptionKey), Value(message) },
        { Value(NSFilePathErrorKey), Value(path) },
    });
    return Error::create(String(NSCocoaErrorDomain), code, info);
}

} // namespace

// The whole file, or null with an error: a missing or unreadable file (the
// POSIX error), one larger than `maxBytes` (refused by its size, and again if
// it grows while it is read).
Ref<Data> readBoundedFile(const String& path, size_t maxBytes, Ref<Error>* outError)
{
    // O_CLOEXEC keeps the descriptor from being inherited by a program started from another thread
    // meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error::fill(outError, Error::posix(errno, path));
        return nullptr;
    }
    struct stat st {};
    // Opening a directory for reading succeeds, so it has to be turned away here. st starts
    // zeroed, so when fstat itself fails S_ISDIR is false and errno is used. The code is saved
    // before close, which may change errno.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        Error::fill(outError, Error::posix(err, path));
        return nullptr;
    }
    auto tooLarge = [&] {
        ::close(fd);
        Error::fill(outError, cocoaError(263, String("\"") + path + "\" is larger than " + String::format("%zu", maxBytes)
            + " bytes", path));
        return nullptr;
    };
    // Refuses a file by its reported size before any memory is set aside for it.
    if (uint64_t(st.st_size) > maxBytes)
        return tooLarge();
    // The spare byte leaves room for the read that returns 0 at the end. A file that keeps its
    // size is thus read without growing the buffer.
    std::vector<uint8_t> bytes(size_t(st.st_size) + 1);
    size_t done = 0;
    while (true) {
        // A full buffer means the file is longer than fstat said. With maxBytes 10 the buffer has
        // at most 11 bytes, so an eleventh byte fills it and the file is refused.
        if (done == bytes.size()) {
            if (bytes.size() > maxBytes)
                return tooLarge();
            // Growth doubles to keep the number of copies low, but stops one byte above the limit,
            // enough to notice an excess. A buffer of 101 bytes becomes 4298 if the limit allows.
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2 + 4096));
        }
        // A read may return fewer bytes than asked for, so done adds them up until 0 marks the
        // end. One interrupted by a signal is simply repeated.
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            Error::fill(outError, Error::posix(err, path));
            return nullptr;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    if (done > maxBytes)
        return tooLarge();
    // Cuts off the spare room, so the data has exactly the bytes that were read.
    bytes.resize(done);
    return Data::create(std::move(bytes));
}

Value readFile(const String& path, Mutability mutability, Format* found, Ref<Error>* outError, size_t maxBytes)
{
    // On failure outError has already been filled in with the cause, so it must not be overwritten
    // here.
    Ref<Data> data = readBoundedFile(path, maxBytes, outError);
    if (!data)
        return Value();
    String message;
    // Parse messages do not know the file, so the path is put in front before they go into the
    // error.
    Value result = read(*data, mutability, found, &message);
    if (result.isNil())
        Error::fill(outError, cocoaError(3840, String("\"") + path + "\": " + message, path));
    return result;
}

bool writeFile(const String& path, const Value& value, Format format, bool atomically, Ref<Error>* outError)
{
    String message;
    // The whole list is built in memory before the file is touched, so a value that cannot be
    // written leaves an existing file as it was.
    Ref<Data> data = write(value, format, &message);
    if (!data)
        return Error::fill(outError, cocoaError(3851, String("\"") + path + "\": " + message, path));
    return fs::writeFile(path, data->bytes(), data->length(), atomically, outError);
}

} // namespace fnd::plist
