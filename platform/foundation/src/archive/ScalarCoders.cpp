// Built-in coders of strings, numbers, data, dates and the null marker.
//
// Keyed archives keep strings, numbers and immutable data inline in
// "$objects" (KeyedArchiver does that itself); these coders write the class
// dictionaries of the rest and read every class-dictionary form:
// NSMutableString and NSString {"NS.string": text}, NSData and NSMutableData
// {"NS.data": bytes}, NSDate {"NS.time": seconds since 2001}, NSNull {}.
// Sequential archives hold text as a "*" item, bytes as "[C]", numbers as one
// item whose label gives the kind and width ("B", "i", "q", "I", "Q", "f",
// "d"), dates as "d".

#include "KeyedArchiveState.hpp"
#include "SequentialArchiveState.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Number.hpp"
#include "fnd/String.hpp"
#include "fnd/UID.hpp"

#include <cstring>

namespace fnd::archive {

namespace {

// The stored value under `key`, following a UID when the entry is a reference.
Value scalarCodersStored(KeyedDecodeState& state, std::string_view key)
{
    // Both forms are accepted: text held directly under the key, and a reference to an entry that
    // holds it. A reference goes through decodeEntry(), with its range, cycle and class checks.
    Value stored = state.raw(key);
    if (stored.is<plist::UID>())
        return state.resolve(stored, key);
    return stored;
}

// Keeps the first error: following a reference may already have failed with a more exact message.
// The text describes the raw value, so a reference to a number is reported as "an object
// reference", not as "a number".
Value scalarCodersWrongKey(KeyedDecodeState& state, std::string_view key, const char* expected)
{
    if (!state.failed())
        state.fail("key \"" + std::string(key) + "\" holds " + keyedKindText(state.raw(key))
            + ", not " + expected);
    return Value();
}

// ---- Strings ----

bool scalarCodersTakesString(const Object& object)
{
    return dynamic_cast<const StringObject*>(&object) != nullptr;
}

// The class is ignored, so an entry named NSMutableString gives the same kind of value as an
// NSString one.
Value scalarCodersDecodeKeyedString(KeyedDecodeState& state, const ClassInfo&)
{
    Value text = scalarCodersStored(state, "NS.string");
    return text.isString() ? text : scalarCodersWrongKey(state, "NS.string", "a string");
}

// The static_cast here and in the other encoders does no check; the object must be one that the
// matching takes function accepts.
void scalarCodersEncodeSequentialString(SequentialEncodeState& state, const Object& object)
{
    state.text(static_cast<const StringObject&>(object).utf8());
}

Value scalarCodersDecodeSequentialString(SequentialDecodeState& state, const ClassInfo&)
{
    std::optional<std::string_view> text = state.text("the text of a string");
    return text ? Value(String(*text)) : Value();
}

// ---- Numbers ----

bool scalarCodersTakesNumber(const Object& object)
{
    return dynamic_cast<const Number*>(&object) != nullptr;
}

// The label records kind and width, so decoding restores both and not just the numeric value. An
// Integer 5 of width 32 becomes "i" with four bytes; with width 64 it becomes "q" with eight.
void scalarCodersEncodeSequentialNumber(SequentialEncodeState& state, const Object& object)
{
    const Value& v = static_cast<const Number&>(object).value();
    switch (v.kind()) {
    case ValueKind::Bool: {
        uint8_t b = v.boolValue() ? 1 : 0;
        state.item("B", &b, 1);
        break;
    }
    case ValueKind::Integer:
        if (v.width() == 32) {
            int32_t i = static_cast<int32_t>(v.rawInteger());
            state.item("i", &i, sizeof i);
        } else {
            // Every width other than 32 is written in the 64-bit form.
            int64_t i = v.rawInteger();
            state.item("q", &i, sizeof i);
        }
        break;
    case ValueKind::Unsigned:
        if (v.width() == 32) {
            uint32_t u = static_cast<uint32_t>(v.rawUnsigned());
            state.item("I", &u, sizeof u);
        } else {
            uint64_t u = v.rawUnsigned();
            state.item("Q", &u, sizeof u);
        }
        break;
    // Reaches here for whatever is not Bool, Integer or Unsigned, and reads it as a real.
    default:
        if (v.isSingle()) {
            float f = static_cast<float>(v.rawReal());
            state.item("f", &f, sizeof f);
        } else {
            double d = v.rawReal();
            state.item("d", &d, sizeof d);
        }
        break;
    }
}

// Reads a T whose size must match the payload exactly: a number labelled "i" with eight bytes
// fails with "holds 8 bytes, not 4". Nil means an error has been recorded.
template <class T>
Value scalarCodersNumberFrom(
    SequentialDecodeState& state, std::span<const uint8_t> payload, std::string_view label)
{
    T x;
    if (payload.size() != sizeof x) {
        state.fail("a number labelled \"" + std::string(label) + "\" holds "
            + std::to_string(payload.size()) + " bytes, not " + std::to_string(sizeof x));
        return Value();
    }
    // Copied instead of read through a cast pointer, because the payload lies at an arbitrary
    // offset in the input and may not be aligned for T.
    std::memcpy(&x, payload.data(), sizeof x);
    return Value(x);
}

// The mirror of the encoder: a label added there needs a branch here, or reading it back fails as
// "no number kind".
Value scalarCodersDecodeSequentialNumber(SequentialDecodeState& state, const ClassInfo&)
{
    std::optional<SequentialDecodeState::Item> found = state.next("the value of a number");
    if (!found)
        return Value();
    std::string_view label = found->label;
    if (label == "B") {
        // Read as a byte first so that a wrong size stays nil. Any nonzero byte counts as true,
        // although the encoder writes only 0 or 1.
        Value b = scalarCodersNumberFrom<uint8_t>(state, found->payload, label);
        return b.isNil() ? b : Value(b.rawUnsigned() != 0);
    }
    if (label == "i")
        return scalarCodersNumberFrom<int32_t>(state, found->payload, label);
    if (label == "q")
        return scalarCodersNumberFrom<int64_t>(state, found->payload, label);
    if (label == "I")
        return scalarCodersNumberFrom<uint32_t>(state, found->payload, label);
    if (label == "Q")
        return scalarCodersNumberFrom<uint64_t>(state, found->payload, label);
    if (label == "f")
        return scalarCodersNumberFrom<float>(state, found->payload, label);
    if (label == "d")
        return scalarCodersNumberFrom<double>(state, found->payload, label);
    state.fail("a number is labelled \"" + std::string(label) + "\", which is no number kind");
    return Value();
}

// ---- Data ----

bool scalarCodersTakesData(const Object& object)
{
    return dynamic_cast<const Data*>(&object) != nullptr;
}

bool scalarCodersIsMutable(const ClassInfo& cls, const ClassInfo& mutableClass)
{
    return cls.isSubclassOf(mutableClass);
}

void scalarCodersEncodeKeyedData(KeyedEncodeState& state, const Object& object)
{
    const auto& data = static_cast<const Data&>(object);
    // Stores an immutable Data built from the bytes, the form that is kept inline in "$objects",
    // even when the object being encoded is mutable.
    state.store("NS.data", Value(Data::create(data.bytes(), data.length())));
}

// The class of the entry, not the stored bytes, decides whether the result is mutable.
Value scalarCodersDecodeKeyedData(KeyedDecodeState& state, const ClassInfo& cls)
{
    Ref<Data> data = scalarCodersStored(state, "NS.data").asData();
    if (!data)
        return scalarCodersWrongKey(state, "NS.data", "data");
    // A mutable result gets a buffer of its own. Sharing the stored Data would let later changes
    // reach other objects that refer to the same entry.
    if (scalarCodersIsMutable(cls, Data::mutableClass()))
        return Value(Data::createMutable(data->bytes(), data->length()));
    return Value(data);
}

void scalarCodersEncodeSequentialData(SequentialEncodeState& state, const Object& object)
{
    const auto& data = static_cast<const Data&>(object);
    state.bytes(data.bytes(), data.length());
}

// As in the keyed form, mutability comes from the class alone; the item holds just the bytes.
Value scalarCodersDecodeSequentialData(SequentialDecodeState& state, const ClassInfo& cls)
{
    std::optional<std::span<const uint8_t>> bytes = state.bytes("the bytes of data");
    if (!bytes)
        return Value();
    if (scalarCodersIsMutable(cls, Data::mutableClass()))
        return Value(Data::createMutable(bytes->data(), bytes->size()));
    return Value(Data::create(bytes->data(), bytes->size()));
}

// ---- Dates ----

bool scalarCodersTakesDate(const Object& object)
{
    return dynamic_cast<const DateObject*>(&object) != nullptr;
}

void scalarCodersEncodeKeyedDate(KeyedEncodeState& state, const Object& object)
{
    state.store("NS.time",
        Value(static_cast<const DateObject&>(object).date().timeIntervalSinceReferenceDate()));
}

Value scalarCodersDecodeKeyedDate(KeyedDecodeState& state, const ClassInfo&)
{
    // Read with raw(), not scalarCodersStored(), so the seconds must lie directly under the key
    // and a reference is refused. Whole numbers are accepted too: an integer 86400 gives the date
    // one day after the start of 2001.
    Value time = state.raw("NS.time");
    if (!time.isReal() && !time.isInteger())
        return scalarCodersWrongKey(state, "NS.time", "a number of seconds");
    return Value(Date(time.doubleValue()));
}

void scalarCodersEncodeSequentialDate(SequentialEncodeState& state, const Object& object)
{
    double seconds = static_cast<const DateObject&>(object).date().timeIntervalSinceReferenceDate();
    state.item("d", &seconds, sizeof seconds);
}

Value scalarCodersDecodeSequentialDate(SequentialDecodeState& state, const ClassInfo&)
{
    // "d" is also the label of a double, so the item alone does not say that it is a date; the
    // class being decoded does.
    std::optional<SequentialDecodeState::Item> found = state.expect("d", "the time of a date");
    if (!found)
        return Value();
    Value seconds = scalarCodersNumberFrom<double>(state, found->payload, "d");
    return seconds.isNil() ? seconds : Value(Date(seconds.rawReal()));
}

// ---- The null marker ----

bool scalarCodersTakesNull(const Object& object)
{
    return dynamic_cast<const Null*>(&object) != nullptr;
}

// Writes no keys, because the class by itself says everything about the value.
void scalarCodersEncodeKeyedNull(KeyedEncodeState&, const Object&) { }

// Returns the null marker, which is a value of its own. Value() would mean nil, the result for a
// missing key or a reference to entry 0.
Value scalarCodersDecodeKeyedNull(KeyedDecodeState&, const ClassInfo&) { return Value::null(); }

void scalarCodersEncodeSequentialNull(SequentialEncodeState&, const Object&) { }

Value scalarCodersDecodeSequentialNull(SequentialDecodeState&, const ClassInfo&)
{
    return Value::null();
}

// The lambda runs during static initialization and fills the coder registry as a side effect; the
// bool only gives it something to initialize. A function left unset marks a form the coder does
// not support.
const bool scalarCodersRegistered = [] {
    ValueCoder string;
    string.classes = { &StringObject::staticClass() };
    // Lets entries with this class name reach the string coder although no separate class is
    // listed for it. There is no encodeKeyed, since strings are kept inline.
    string.aliases = { "NSMutableString" };
    string.takes = scalarCodersTakesString;
    string.decodeKeyed = scalarCodersDecodeKeyedString;
    string.encodeSequential = scalarCodersEncodeSequentialString;
    string.decodeSequential = scalarCodersDecodeSequentialString;
    registerValueCoder(std::move(string));

    // Numbers have no keyed functions at all: they are kept inline, and a class dictionary naming
    // Number makes decodeClassObject() fail with "is never archived as a dictionary".
    ValueCoder number;
    number.classes = { &Number::staticClass() };
    number.takes = scalarCodersTakesNumber;
    number.encodeSequential = scalarCodersEncodeSequentialNumber;
    number.decodeSequential = scalarCodersDecodeSequentialNumber;
    registerValueCoder(std::move(number));

    ValueCoder data;
    // Both classes share one coder, which is why the data decoders look at the class they are
    // given.
    data.classes = { &Data::staticClass(), &Data::mutableClass() };
    data.takes = scalarCodersTakesData;
    data.encodeKeyed = scalarCodersEncodeKeyedData;
    data.decodeKeyed = scalarCodersDecodeKeyedData;
    data.encodeSequential = scalarCodersEncodeSequentialData;
    data.decodeSequential = scalarCodersDecodeSequentialData;
    registerValueCoder(std::move(data));

    ValueCoder date;
    date.classes = { &DateObject::staticClass() };
    date.takes = scalarCodersTakesDate;
    date.encodeKeyed = scalarCodersEncodeKeyedDate;
    date.decodeKeyed = scalarCodersDecodeKeyedDate;
    date.encodeSequential = scalarCodersEncodeSequentialDate;
    date.decodeSequential = scalarCodersDecodeSequentialDate;
    registerValueCoder(std::move(date));

    ValueCoder null;
    null.classes = { &Null::staticClass() };
    null.takes = scalarCodersTakesNull;
    null.encodeKeyed = scalarCodersEncodeKeyedNull;
    null.decodeKeyed = scalarCodersDecodeKeyedNull;
    null.encodeSequential = scalarCodersEncodeSequentialNull;
    null.decodeSequential = scalarCodersDecodeSequentialNull;
    registerValueCoder(std::move(null));
    return true;
}();

} // namespace

} // namespace fnd::archive
