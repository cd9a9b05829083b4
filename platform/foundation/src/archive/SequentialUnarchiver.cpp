// SequentialUnarchiver: reads items through a stack of cursors, one per
// object payload being read, each bounded by the item that holds it, so no
// length read from the stream can reach past its own item.

#include "SequentialArchiveState.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <cstring>

namespace fnd {

namespace archive {

namespace {

// Makes an object's payload the current source of items for as long as its coder runs, and its
// class the one named in errors. Both stacks are popped together, also when an exception passes
// through. The parent's cursor has already moved past the whole payload, so items the coder leaves
// unread are skipped and the parent goes on at its next item.
class SequentialReadScope {
public:
    SequentialReadScope(
        SequentialDecodeState& state, SequentialDecodeState::Cursor cursor, const ClassInfo& cls)
        : state_(state)
    {
        state_.cursors.push_back(cursor);
        state_.classes.push_back(&cls);
    }
    ~SequentialReadScope()
    {
        state_.cursors.pop_back();
        state_.classes.pop_back();
    }
    SequentialReadScope(const SequentialReadScope&) = delete;
    SequentialReadScope& operator=(const SequentialReadScope&) = delete;

private:
    SequentialDecodeState& state_;
};

} // namespace

SequentialDecodeState::SequentialDecodeState(
    SequentialUnarchiver& unarchiver, std::vector<const ClassInfo*> allowedClasses)
    : owner(unarchiver)
    , allowed(std::move(allowedClasses))
{
}

bool SequentialDecodeState::fail(const std::string& message)
{
    owner.failWithError(makeArchiveError(kArchiveReadCorrupt, owner.errorContext() + message));
    return false;
}

// Checks the length before comparing, as shorter data has no full magic to compare. On failure no
// cursor is pushed, and next() then returns nothing.
bool SequentialDecodeState::open(const Data& data)
{
    if (data.length() < kSequentialMagic.size()
        || std::memcmp(data.bytes(), kSequentialMagic.data(), kSequentialMagic.size()) != 0)
        return fail("the data does not begin with \"FNDSEQ1\"");
    // The reader works on its own copy. The labels, texts and payloads it returns are views into
    // input, so they are valid only as long as this state lives.
    input.assign(data.bytes(), data.bytes() + data.length());
    // The outermost cursor starts behind the magic and spans the rest of the input.
    cursors.push_back(Cursor { kSequentialMagic.size(), input.size() });
    return true;
}

// Takes one item off the innermost cursor and moves the cursor past it. Once an error is set it
// returns nothing, so callers up the stack can simply give up without reporting again.
std::optional<SequentialDecodeState::Item> SequentialDecodeState::next(const char* what)
{
    if (failed() || cursors.empty())
        return std::nullopt;
    Cursor& cursor = cursors.back();
    if (cursor.pos >= cursor.end) {
        fail(std::string("nothing is left where ") + what + " should be");
        return std::nullopt;
    }
    std::optional<uint64_t> labelLength = readVarint(input.data(), cursor.end, cursor.pos);
    // Compared with the bytes left rather than by adding to pos, since a huge length could wrap
    // around. With pos 12 and end 20, a length of 8 passes and 9 is refused.
    if (!labelLength || *labelLength > cursor.end - cursor.pos) {
        fail(std::string("the label of ") + what + " is cut short");
        return std::nullopt;
    }
    std::string_view label(reinterpret_cast<const char*>(input.data() + cursor.pos), *labelLength);
    cursor.pos += *labelLength;
    std::optional<uint64_t> size = readVarint(input.data(), cursor.end, cursor.pos);
    if (!size || *size > cursor.end - cursor.pos) {
        fail(std::string("the bytes of ") + what + " (\"" + std::string(label)
            + "\") are cut short");
        return std::nullopt;
    }
    std::span<const uint8_t> payload(input.data() + cursor.pos, *size);
    cursor.pos += *size;
    return Item { label, payload };
}

// Takes the next item and requires its label, so values must be read in the order they were
// written. A mismatch is an error, not a search for a later item.
std::optional<SequentialDecodeState::Item> SequentialDecodeState::expect(
    std::string_view label, const char* what)
{
    std::optional<Item> found = next(what);
    if (found && found->label != label) {
        fail("a value labelled \"" + std::string(found->label) + "\" is where " + what + " (\""
            + std::string(label) + "\") should be");
        return std::nullopt;
    }
    return found;
}

std::optional<std::string_view> SequentialDecodeState::text(const char* what)
{
    std::optional<Item> found = expect(kSequentialTextLabel, what);
    if (!found)
        return std::nullopt;
    std::string_view text(
        reinterpret_cast<const char*>(found->payload.data()), found->payload.size());
    // The String is built only to test the encoding; the caller gets the view into the input.
    if (!String::fromBytes(text.data(), text.size(), StringEncoding::UTF8)) {
        fail(std::string(what) + " is not valid UTF-8");
        return std::nullopt;
    }
    return text;
}

std::optional<std::span<const uint8_t>> SequentialDecodeState::bytes(const char* what)
{
    std::optional<Item> found = expect(kSequentialBytesLabel, what);
    if (!found)
        return std::nullopt;
    return found->payload;
}

// Reads an element count and checks that so many elements could still follow. minimumBytes is the
// least one element can occupy; 0 turns the check off.
std::optional<uint64_t> SequentialDecodeState::count(uint64_t minimumBytes, const char* what)
{
    std::optional<Item> found = expect(kSequentialCountLabel, what);
    if (!found)
        return std::nullopt;
    uint64_t n;
    if (found->payload.size() != sizeof n) {
        fail(std::string(what) + " holds " + std::to_string(found->payload.size())
            + " bytes, not 8");
        return std::nullopt;
    }
    std::memcpy(&n, found->payload.data(), sizeof n);
    // Dividing avoids the overflow that n * minimumBytes could have. With 100 bytes left and a
    // minimum of 8, a count of 12 passes and 13 is refused, before a caller can reserve room for
    // it.
    if (minimumBytes > 0 && n > remaining() / minimumBytes) {
        fail(std::string(what) + " of " + std::to_string(n) + " is more than the "
            + std::to_string(remaining()) + " remaining bytes can hold");
        return std::nullopt;
    }
    return n;
}

// Reads one object item: nil, a reference to an earlier object, or a class name followed by the
// object's own items. A nil result can mean a stored nil or a failure; failed() tells them apart.
Value SequentialDecodeState::object()
{
    std::optional<Item> found = expect(kSequentialObjectLabel, "an object");
    if (!found)
        return Value();
    std::span<const uint8_t> payload = found->payload;
    if (payload.empty()) {
        fail("an object item is empty");
        return Value();
    }
    // Skips the kind byte; pos then runs through the payload, not through input.
    size_t pos = 1;
    switch (static_cast<SequentialObjectKind>(payload[0])) {
    case SequentialObjectKind::Nil:
        return Value();
    case SequentialObjectKind::Reference: {
        std::optional<uint64_t> index = readVarint(payload.data(), payload.size(), pos);
        if (!index || *index >= objects.size()) {
            fail("a reference names an object that was not met before");
            return Value();
        }
        // The object is known by number but no instance exists yet, as when a value object is
        // reached again from its own contents. There is nothing to return, so this is an error
        // rather than a nil.
        if (slots[*index] == Slot::Decoding) {
            fail("object " + std::to_string(*index)
                + " contains itself through value objects, a cycle that cannot close");
            return Value();
        }
        return objects[*index];
    }
    case SequentialObjectKind::Object:
        break;
    default:
        fail("an object item has the unknown kind " + std::to_string(payload[0]));
        return Value();
    }
    std::optional<uint64_t> nameLength = readVarint(payload.data(), payload.size(), pos);
    if (!nameLength || *nameLength > payload.size() - pos) {
        fail("the class name of an object is cut short");
        return Value();
    }
    std::string_view name(reinterpret_cast<const char*>(payload.data() + pos), *nameLength);
    pos += *nameLength;
    if (static_cast<int>(classes.size()) >= kArchiveMaximumDepth) {
        fail("objects nest deeper than " + std::to_string(kArchiveMaximumDepth) + " levels");
        return Value();
    }
    // Value class names are looked up first, the registry only when that finds none.
    const ClassInfo* cls = valueClassNamed(name);
    if (!cls)
        cls = ClassRegistry::shared().classNamed(name);
    if (!cls) {
        fail("an object is of class \"" + std::string(name)
            + "\", which this process does not know");
        return Value();
    }
    // Checked before a slot is taken or a coder runs, so a class outside the list never gets to
    // decode anything.
    if (!classIsAllowed(*cls, allowed, {})) {
        fail("an object is of class " + cls->name() + ", which is not among the allowed classes");
        return Value();
    }
    // The slot is taken before the contents are read, which gives the same numbers as the writer's
    // objectCount. Taking it afterwards would number inner objects first and make references point
    // at the wrong ones.
    size_t index = objects.size();
    objects.emplace_back();
    slots.push_back(Slot::Decoding);
    // Cursors hold offsets into input, so the payload's own offset is added. A 30-byte payload at
    // offset 40 with pos 9 gives a cursor from 49 to 70.
    size_t start = static_cast<size_t>(payload.data() - input.data()) + pos;
    Value result;
    {
        SequentialReadScope scope(*this, Cursor { start, start + (payload.size() - pos) }, *cls);
        result = decodeWithClassCoder(
            *this, *cls,
            [&](const ValueCoder& valueCoder) {
                if (valueCoder.decodeSequential)
                    return valueCoder.decodeSequential(*this, *cls);
                fail("class " + cls->name() + " cannot be decoded from a sequential archive");
                return Value();
            },
            [&](const Value& instance) {
                // Records an instance while its contents are still being decoded. References to it
                // from inside then resolve, which is how a cycle can close.
                objects[index] = instance;
                slots[index] = Slot::Done;
            });
    }
    if (failed()) {
        // Drops an instance that was recorded early, so a half-decoded object does not stay in the
        // table.
        objects[index] = Value();
        return Value();
    }
    // The final result replaces an instance recorded early. References read up to then already
    // returned that earlier one.
    objects[index] = result;
    slots[index] = Slot::Done;
    return result;
}

} // namespace archive

SequentialUnarchiver::SequentialUnarchiver(
    const Data& data, std::vector<const ClassInfo*> allowedClasses)
    : state_(std::make_unique<archive::SequentialDecodeState>(*this, std::move(allowedClasses)))
{
    // Opened here and not while the state is constructed, because a failure calls errorContext(),
    // which reads state_. A bad header is only recorded; decodeRootObject() reports it.
    state_->open(data);
}

SequentialUnarchiver::~SequentialUnarchiver() = default;

Value SequentialUnarchiver::unarchive(
    const Data& data, const std::vector<const ClassInfo*>& allowedClasses, Ref<Error>* outError)
{
    SequentialUnarchiver unarchiver(data, allowedClasses);
    return unarchiver.decodeRootObject(outError);
}

Value SequentialUnarchiver::decodeRootObject(Ref<Error>* outError)
{
    Value root = decodeObject();
    // An error from any earlier step also discards the root, so a partly decoded graph is not
    // returned.
    if (error()) {
        Error::fill(outError, error());
        return Value();
    }
    return root;
}

bool SequentialUnarchiver::isAtEnd() const { return state_->remaining() == 0; }

String SequentialUnarchiver::errorContext() const
{
    if (state_->classes.empty())
        return String("sequential archive: ");
    return String(
        "sequential archive, in an object of class " + state_->classes.back()->name() + ": ");
}

// Copies the raw bytes of the next item into the caller's storage. The sizes must match exactly: a
// 4-byte value is not widened into an 8-byte one.
bool SequentialUnarchiver::loadSequentialValue(std::string_view typeLabel, void* bytes, size_t size)
{
    // Cleared first, so every failing path leaves zeros in the caller's storage.
    if (size > 0)
        std::memset(bytes, 0, size);
    std::optional<archive::SequentialDecodeState::Item> found
        = state_->expect(typeLabel, "a value");
    if (!found)
        return false;
    if (found->payload.size() != size)
        return state_->fail("the value labelled \"" + std::string(typeLabel) + "\" holds "
            + std::to_string(found->payload.size()) + " bytes, not " + std::to_string(size));
    if (size > 0)
        std::memcpy(bytes, found->payload.data(), size);
    return true;
}

Value SequentialUnarchiver::loadSequentialObject()
{
    struct Leave {
        int& calls;
        ~Leave() { --calls; }
    } leave { ++state_->calls };
    // Nested calls let exceptions through, so they unwind the read scopes of all enclosing objects
    // before the outermost call records them.
    if (state_->calls > 1)
        return state_->object();
    try {
        return state_->object();
    } catch (const Exception& e) {
        state_->fail("decoding threw " + e.name().str() + ": " + e.reason().str());
    } catch (const std::exception& e) {
        state_->fail(std::string("decoding threw: ") + e.what());
    }
    return Value();
}

} // namespace fnd
