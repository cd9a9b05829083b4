// Built-in coders of attributed strings, immutable and mutable.
// Keyed (the platform's layout): "NSString" the text; "NSAttributes" one
// attribute dictionary when a single run covers the text, else an array of
// the distinct dictionaries; then "NSAttributeInfo", data of varint pairs
// (run length in UTF-16 units, index into "NSAttributes"), one pair per run.
// Empty text has no runs and no "NSAttributes".
// Sequential: the text object, a "Q" run count, then per run a "Q" length
// and the attribute dictionary object.
// Attribute values are whatever objects the dictionaries hold (the drawing
// library registers coders for fonts, colours and paragraph styles).

#include "KeyedArchiveState.hpp"
#include "SequentialArchiveState.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/UID.hpp"

#include <cstring>

namespace fnd::archive {

namespace {

// Converts attributed strings to and from both archive forms through four functions that share one
// ValueCoder entry. The keyed encoder stores each distinct attribute dictionary once and describes
// the runs by index, while the sequential one writes a dictionary for every run. Both decoders
// rebuild a list of runs laid end to end from position 0, checking each against the text that
// remains. They finish in attributedCodersMake, which creates the string or records the failure in
// whichever state it was given.
bool attributedCodersTakes(const Object& object)
{
    return dynamic_cast<const AttributedString*>(&object) != nullptr;
}

// The class record named by the archive decides mutability, so a string archived as mutable comes
// back mutable.
bool attributedCodersIsMutable(const ClassInfo& cls)
{
    return cls.isSubclassOf(AttributedString::mutableClass());
}

// Exactly one of keyed and sequential must be non-null, because the failure is reported to that
// one. The decoders themselves only refuse runs that go past the end of the text; a null result
// from createWithRuns is reported here as runs that do not cover it.
Value attributedCodersMake(KeyedDecodeState* keyed, SequentialDecodeState* sequential,
    const ClassInfo& cls, const String& text, const std::vector<AttributedString::Run>& runs)
{
    if (Ref<AttributedString> made
        = AttributedString::createWithRuns(text, runs, attributedCodersIsMutable(cls)))
        return Value(made);
    std::string message = "the attribute runs do not cover the " + std::to_string(text.length())
        + " characters of the text";
    if (keyed)
        keyed->fail(message);
    else
        sequential->fail(message);
    return Value();
}

void attributedCodersEncodeKeyed(KeyedEncodeState& state, const Object& object)
{
    // The static_cast relies on attributedCodersTakes having accepted the object when the coder
    // was chosen.
    const auto& text = static_cast<const AttributedString&>(object);
    state.store("NSString", state.encode(Value(text.string())));
    const std::vector<AttributedString::Run>& runs = text.runs();
    if (runs.empty())
        return;
    // One run needs no index data, so the dictionary is stored directly. The decoder recognises
    // this form by finding a dictionary instead of an array.
    if (runs.size() == 1) {
        state.store("NSAttributes", state.encode(Value(runs.front().attributes)));
        return;
    }
    std::vector<Value> distinct;
    std::vector<uint8_t> info;
    for (const AttributedString::Run& run : runs) {
        size_t index = 0;
        // Dictionaries are compared by value, so equal attributes in separate runs share one
        // index. Runs of 2, 2 and 1 units with attributes A, B and A give the table {A, B} and the
        // info pairs (2,0), (2,1), (1,0). The search is linear in the number of distinct
        // dictionaries for each run.
        while (index < distinct.size() && !distinct[index].isEqual(Value(run.attributes)))
            ++index;
        if (index == distinct.size())
            distinct.push_back(Value(run.attributes));
        appendVarint(info, run.range.length);
        appendVarint(info, index);
    }
    state.store("NSAttributes", state.encode(Value(Array::create(std::move(distinct)))));
    state.store("NSAttributeInfo", state.encode(Value(Data::create(std::move(info)))));
}

// The object under `key`: inline, or the entry a UID names.
Value attributedCodersObject(KeyedDecodeState& state, std::string_view key)
{
    Value stored = state.raw(key);
    return stored.is<plist::UID>() ? state.resolve(stored, key) : stored;
}

Value attributedCodersDecodeKeyed(KeyedDecodeState& state, const ClassInfo& cls)
{
    Value text = attributedCodersObject(state, "NSString");
    if (!text.isString()) {
        // A failed resolve has already recorded its own error, so the type message is added only
        // when there is none.
        if (!state.failed())
            state.fail("key \"NSString\" holds " + keyedKindText(state.raw("NSString"))
                + ", not a string");
        return Value();
    }
    String string = text.asString();
    size_t length = string.length();
    Value attributes = attributedCodersObject(state, "NSAttributes");
    if (state.failed())
        return Value();
    std::vector<AttributedString::Run> runs;
    // Missing attributes are not an error: text with characters gets one run with an empty
    // dictionary, and empty text gets no runs, matching what the encoder leaves out.
    if (attributes.isNil()) {
        if (length > 0)
            runs.push_back({ Range { 0, length }, Dictionary::create() });
        return attributedCodersMake(&state, nullptr, cls, string, runs);
    }
    if (Ref<Dictionary> single = attributes.asDictionary()) {
        runs.push_back({ Range { 0, length }, single });
        return attributedCodersMake(&state, nullptr, cls, string, runs);
    }
    Ref<Array> table = attributes.asArray();
    if (!table) {
        state.fail("key \"NSAttributes\" holds " + keyedKindText(attributes)
            + ", not a dictionary or an array");
        return Value();
    }
    // Every entry is checked before any run is built, so the later asDictionary calls on this
    // table cannot give a null dictionary.
    for (const Value& entry : *table) {
        if (!entry.asDictionary()) {
            state.fail(
                "\"NSAttributes\" holds " + keyedKindText(entry) + " among its dictionaries");
            return Value();
        }
    }
    Value infoValue = attributedCodersObject(state, "NSAttributeInfo");
    if (state.failed())
        return Value();
    // A table of one dictionary without run data is read as a single run over the whole text. With
    // any other count, missing run data fails below as "not data".
    if (infoValue.isNil() && table->count() == 1) {
        runs.push_back({ Range { 0, length }, table->objectAtIndex(0).asDictionary() });
        return attributedCodersMake(&state, nullptr, cls, string, runs);
    }
    Ref<Data> info = infoValue.asData();
    if (!info) {
        state.fail("key \"NSAttributeInfo\" holds " + keyedKindText(infoValue) + ", not data");
        return Value();
    }
    // Each pair takes at least two bytes, so the runs are bounded by the data.
    runs.reserve(info->length() / 2);
    size_t pos = 0;
    size_t at = 0;
    while (pos < info->length()) {
        std::optional<uint64_t> runLength = readVarint(info->bytes(), info->length(), pos);
        // The index is read only if the length was, so the one test below covers a cut in either
        // half of the pair.
        std::optional<uint64_t> index
            = runLength ? readVarint(info->bytes(), info->length(), pos) : std::nullopt;
        if (!index) {
            state.fail("\"NSAttributeInfo\" has a run that is cut short or exceeds 64 bits");
            return Value();
        }
        // at never exceeds length, so the subtraction cannot wrap, whereas adding a huge run
        // length to at could. With length 5 and at 4, a run of 2 is refused because only 1 unit
        // remains.
        if (*runLength > length - at) {
            state.fail("\"NSAttributeInfo\" has runs longer than the " + std::to_string(length)
                + " characters of the text");
            return Value();
        }
        // Must come before objectAtIndex, since the index is taken straight from the archive.
        if (*index >= table->count()) {
            state.fail("\"NSAttributeInfo\" names attributes " + std::to_string(*index) + " of "
                + std::to_string(table->count()));
            return Value();
        }
        runs.push_back({ Range { at, static_cast<size_t>(*runLength) },
            table->objectAtIndex(*index).asDictionary() });
        at += *runLength;
    }
    return attributedCodersMake(&state, nullptr, cls, string, runs);
}

// Nothing here carries a key, so the decoder has to make the same calls in the same order: text,
// run count, then length and dictionary for each run.
void attributedCodersEncodeSequential(SequentialEncodeState& state, const Object& object)
{
    const auto& text = static_cast<const AttributedString&>(object);
    state.object(Value(text.string()));
    state.count(text.runs().size());
    for (const AttributedString::Run& run : text.runs()) {
        state.count(run.range.length);
        state.object(Value(run.attributes));
    }
}

Value attributedCodersDecodeSequential(SequentialDecodeState& state, const ClassInfo& cls)
{
    Value text = state.object();
    if (state.failed())
        return Value();
    if (!text.isString()) {
        state.fail("the text of an attributed string is not a string");
        return Value();
    }
    String string = text.asString();
    // A run takes a length item (11 bytes) and a dictionary object (4 at least).
    std::optional<uint64_t> n = state.count(15, "the run count of an attributed string");
    if (!n)
        return Value();
    std::vector<AttributedString::Run> runs;
    runs.reserve(*n);
    size_t at = 0;
    for (uint64_t i = 0; i < *n; ++i) {
        std::optional<uint64_t> runLength = state.count(0, "the length of a run");
        if (!runLength)
            return Value();
        // The same remaining-length test as in the keyed decoder; it keeps at within the text for
        // the next round.
        if (*runLength > string.length() - at) {
            state.fail("the runs of an attributed string are longer than its text");
            return Value();
        }
        Ref<Dictionary> attributes = state.object().asDictionary();
        // Checked before the null test, so that a failed read keeps its own error and the message
        // below is used only for an object of the wrong type.
        if (state.failed())
            return Value();
        if (!attributes) {
            state.fail("the attributes of a run are not a dictionary");
            return Value();
        }
        runs.push_back({ Range { at, static_cast<size_t>(*runLength) }, attributes });
        at += *runLength;
    }
    return attributedCodersMake(nullptr, &state, cls, string, runs);
}

// Initialising this constant runs the lambda, which registers the coder while the library loads.
// Both class records are listed because decoding looks a coder up by exact class; one takes
// function serves both when encoding.
const bool attributedCodersRegistered = [] {
    ValueCoder coder;
    coder.classes = { &AttributedString::staticClass(), &AttributedString::mutableClass() };
    coder.takes = attributedCodersTakes;
    coder.encodeKeyed = attributedCodersEncodeKeyed;
    coder.decodeKeyed = attributedCodersDecodeKeyed;
    coder.encodeSequential = attributedCodersEncodeSequential;
    coder.decodeSequential = attributedCodersDecodeSequential;
    registerValueCoder(std::move(coder));
    return true;
}();

} // namespace

} // namespace fnd::archive
