// Built-in coders of boxed values (NSValue).
// Keyed: the standard point, size, rectangle and range boxes are written as
// the platform writes them: "NS.special" 1, 2, 3 or 4 with "NS.pointval",
// "NS.sizeval", "NS.rectval" (their text forms) or "NS.rangeval.location"
// and "NS.rangeval.length" (integers). Any other label is written as
// "NS.objctype" (the label) and "NS.bytes" (the bytes as given).
// Sequential: the label as a "*" item, then the bytes as a "[C]" item.
// Pointer boxes (labels beginning with "^") hold addresses, which mean
// nothing in another process and must never come from outside data: they are
// neither written nor read.

#include "KeyedArchiveState.hpp"
#include "SequentialArchiveState.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/UID.hpp"

#include <limits>

namespace fnd::archive {

namespace {

// Converts boxed values to and from both archive forms, with a separate route for four standard
// kinds in the keyed form. The encoder derives the kind from the box's type label, and the decoder
// reads it from "NS.special" to choose which keys to look at. Everything else goes through the
// generic label and bytes, which is also the only form the sequential functions use. Both
// directions test the label for a pointer before touching the bytes, and failures are recorded in
// the coding state. The numbers are stored in archives, so they must not change.
enum class BoxedCodersSpecial : int64_t { None = 0, Point = 1, Size = 2, Rect = 3, Range = 4 };

bool boxedCodersIsPointer(std::string_view label) { return !label.empty() && label.front() == '^'; }

bool boxedCodersTakes(const Object& object)
{
    return dynamic_cast<const BoxedValue*>(&object) != nullptr;
}

// Labels are compared as whole strings; one that differs in any character is treated as None and
// archived as label and bytes.
BoxedCodersSpecial boxedCodersSpecialOf(const BoxedValue& box)
{
    const std::string& label = box.objCType();
    if (label == BoxedValue::kPointLabel)
        return BoxedCodersSpecial::Point;
    if (label == BoxedValue::kSizeLabel)
        return BoxedCodersSpecial::Size;
    if (label == BoxedValue::kRectLabel)
        return BoxedCodersSpecial::Rect;
    if (label == BoxedValue::kRangeLabel)
        return BoxedCodersSpecial::Range;
    return BoxedCodersSpecial::None;
}

void boxedCodersEncodeKeyed(KeyedEncodeState& state, const Object& object)
{
    const auto& box = static_cast<const BoxedValue&>(object);
    // Refused before the first store, so no key of a pointer box is written.
    if (boxedCodersIsPointer(box.objCType())) {
        state.fail("a pointer box (\"" + box.objCType() + "\") cannot be archived");
        return;
    }
    BoxedCodersSpecial special = boxedCodersSpecialOf(box);
    // The kind is left out for generic boxes, and the decoder reads a missing "NS.special" as 0,
    // which is None.
    if (special != BoxedCodersSpecial::None)
        state.store("NS.special", Value(static_cast<int32_t>(special)));
    switch (special) {
    case BoxedCodersSpecial::Point:
        state.store("NS.pointval", state.encode(Value(stringFromPoint(box.pointValue()))));
        break;
    case BoxedCodersSpecial::Size:
        state.store("NS.sizeval", state.encode(Value(stringFromSize(box.sizeValue()))));
        break;
    case BoxedCodersSpecial::Rect:
        state.store("NS.rectval", state.encode(Value(stringFromRect(box.rectValue()))));
        break;
    case BoxedCodersSpecial::Range: {
        Range range = box.rangeValue();
        // Location and length are stored as plain integers without state.encode, and
        // boxedCodersRangePart expects them inline: it does not resolve references.
        state.store("NS.rangeval.location", Value(static_cast<uint64_t>(range.location)));
        state.store("NS.rangeval.length", Value(static_cast<uint64_t>(range.length)));
        break;
    }
    case BoxedCodersSpecial::None:
        // The label goes through state.encode while the bytes are stored directly. The decoder
        // accepts either an inline value or a reference for both keys.
        state.store("NS.objctype", state.encode(Value(String(box.objCType()))));
        state.store("NS.bytes", Value(Data::create(box.bytes().data(), box.bytes().size())));
        break;
    }
}

// The text under `key` (inline or by reference); nullopt with an error otherwise.
std::optional<String> boxedCodersText(KeyedDecodeState& state, std::string_view key)
{
    Value stored = state.raw(key);
    Value text = stored.is<plist::UID>() ? state.resolve(stored, key) : stored;
    if (text.isString())
        return text.asString();
    // If resolve failed, its error is already recorded and stays; otherwise the message describes
    // what is stored under the key itself.
    if (!state.failed())
        state.fail(
            "key \"" + std::string(key) + "\" holds " + keyedKindText(stored) + ", not a string");
    return std::nullopt;
}

// A range component: a non-negative integer no larger than the not-found marker.
std::optional<size_t> boxedCodersRangePart(KeyedDecodeState& state, std::string_view key)
{
    Value stored = state.raw(key);
    // Signed and unsigned integers need different tests: a signed one must not be negative, and an
    // unsigned one must not exceed 2^63 - 1. So -1 and 2^63 are refused, while 0 and 2^63 - 1
    // pass.
    bool fits = stored.isInteger()
        && (stored.isUnsigned()
                ? stored.rawUnsigned() <= uint64_t(std::numeric_limits<int64_t>::max())
                : stored.rawInteger() >= 0);
    if (!fits) {
        state.fail("key \"" + std::string(key) + "\" holds " + keyedKindText(stored)
            + ", not a range location or length");
        return std::nullopt;
    }
    return static_cast<size_t>(stored.rawUnsigned());
}

// The class argument is unused because this coder is registered for a single class record.
Value boxedCodersDecodeKeyed(KeyedDecodeState& state, const ClassInfo&)
{
    Value special = state.raw("NS.special");
    // A missing kind is allowed and means a generic box; a kind that is present but not an integer
    // is an error.
    if (!special.isNil() && !special.isInteger()) {
        state.fail("key \"NS.special\" holds " + keyedKindText(special) + ", not an integer");
        return Value();
    }
    int64_t kind = special.isNil() ? 0 : special.integerValue();
    // The enum has int64_t as its fixed underlying type, so casting any stored number is well
    // defined. A kind of 9 matches no case and reaches the default branch, which reports it.
    switch (static_cast<BoxedCodersSpecial>(kind)) {
    case BoxedCodersSpecial::Point:
        if (auto text = boxedCodersText(state, "NS.pointval"))
            return Value(BoxedValue::valueWithPoint(pointFromString(text->utf8())));
        return Value();
    case BoxedCodersSpecial::Size:
        if (auto text = boxedCodersText(state, "NS.sizeval"))
            return Value(BoxedValue::valueWithSize(sizeFromString(text->utf8())));
        return Value();
    case BoxedCodersSpecial::Rect:
        if (auto text = boxedCodersText(state, "NS.rectval"))
            return Value(BoxedValue::valueWithRect(rectFromString(text->utf8())));
        return Value();
    case BoxedCodersSpecial::Range: {
        std::optional<size_t> location = boxedCodersRangePart(state, "NS.rangeval.location");
        // The length is read only after a good location, so one test covers both.
        std::optional<size_t> length
            = location ? boxedCodersRangePart(state, "NS.rangeval.length") : std::nullopt;
        if (!length)
            return Value();
        return Value(BoxedValue::valueWithRange(Range { *location, *length }));
    }
    // Leaves the switch for the generic label and bytes below. An explicit 0 arrives here just as
    // a missing kind does.
    case BoxedCodersSpecial::None:
        break;
    default:
        state.fail("a boxed value has the kind " + std::to_string(kind)
            + " (\"NS.special\"), which is not known");
        return Value();
    }
    std::optional<String> label = boxedCodersText(state, "NS.objctype");
    if (!label)
        return Value();
    // The label comes from the archive, so the encoder's refusal is repeated here; without it,
    // archived bytes could become an address.
    if (boxedCodersIsPointer(label->utf8())) {
        state.fail("a pointer box (\"" + label->str() + "\") is never read from an archive");
        return Value();
    }
    Value stored = state.raw("NS.bytes");
    Ref<Data> bytes
        = stored.is<plist::UID>() ? state.resolve(stored, "NS.bytes").asData() : stored.asData();
    if (!bytes) {
        // The type message is used only when resolving the reference did not already record an
        // error.
        if (!state.failed())
            state.fail("key \"NS.bytes\" holds " + keyedKindText(stored) + ", not data");
        return Value();
    }
    return Value(BoxedValue::create(label->utf8(), bytes->bytes(), bytes->length()));
}

// Points, sizes, rectangles and ranges get no special treatment here: each is written as its label
// and raw bytes, in the order the decoder reads them.
void boxedCodersEncodeSequential(SequentialEncodeState& state, const Object& object)
{
    const auto& box = static_cast<const BoxedValue&>(object);
    if (boxedCodersIsPointer(box.objCType())) {
        state.fail("a pointer box (\"" + box.objCType() + "\") cannot be archived");
        return;
    }
    state.text(box.objCType());
    state.bytes(box.bytes().data(), box.bytes().size());
}

// The label and the bytes arrive as views, not copies. The label view must outlast the call that
// reads the bytes, since create uses both at the end.
Value boxedCodersDecodeSequential(SequentialDecodeState& state, const ClassInfo&)
{
    std::optional<std::string_view> label = state.text("the type label of a boxed value");
    if (!label)
        return Value();
    if (boxedCodersIsPointer(*label)) {
        state.fail("a pointer box (\"" + std::string(*label) + "\") is never read from an archive");
        return Value();
    }
    std::optional<std::span<const uint8_t>> bytes = state.bytes("the bytes of a boxed value");
    if (!bytes)
        return Value();
    return Value(BoxedValue::create(*label, bytes->data(), bytes->size()));
}

// Registers the coder as the library loads. If the class record already calls itself "NSValue",
// the alias finds that name taken and changes nothing.
const bool boxedCodersRegistered = [] {
    ValueCoder coder;
    coder.classes = { &BoxedValue::staticClass() };
    // The platform's archive name, should the class record name itself otherwise.
    coder.aliases = { "NSValue" };
    coder.takes = boxedCodersTakes;
    coder.encodeKeyed = boxedCodersEncodeKeyed;
    coder.decodeKeyed = boxedCodersDecodeKeyed;
    coder.encodeSequential = boxedCodersEncodeSequential;
    coder.decodeSequential = boxedCodersDecodeSequential;
    registerValueCoder(std::move(coder));
    return true;
}();

} // namespace

} // namespace fnd::archive
