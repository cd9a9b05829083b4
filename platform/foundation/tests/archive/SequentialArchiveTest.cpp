// Sequential archives: typed values and objects in order, identity and
// cycles through Coding objects, coders that ask allowsKeyedCoding, and
// broken streams (bad magic, truncation, wrong types, huge lengths) that give
// errors instead of crashes.

#include "ArchiveTestSupport.hpp"
#include "fnd/Exception.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/SequentialArchiver.hpp"
#include "fnd/Set.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace fnd;
using archivetest::describe;

namespace {

using SequentialBytes = std::vector<uint8_t>;

// Reads sequential archives back from two sources: streams written by the archiver, and streams
// put together byte by byte with small helpers. The helpers nest: a text or count becomes an item,
// items become the content of an object, the object is wrapped as an item again, and the magic
// goes in front. Items carry no keys, so a reader has to ask for them in the order they were
// written. Bad data is expected to give nil or false together with an error, while a keyed call on
// a sequential unarchiver throws.
void sequentialAppendVarint(SequentialBytes& out, uint64_t value)
{
    while (value >= 0x80) {
        // The cast keeps the low eight bits and the OR sets the top one, meaning that more bytes
        // follow. 300 gives 0xAC here, then 300 >> 7 = 2 goes out below as the last byte.
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// An item: label and payload, each with its length.
void sequentialItem(SequentialBytes& out, std::string_view label, const SequentialBytes& payload)
{
    // Label "*" with payload "hi" gives five bytes: 1, '*', 2, 'h', 'i'. The item is appended to
    // `out`, so a buffer that is reused must be cleared first.
    sequentialAppendVarint(out, label.size());
    out.insert(out.end(), label.begin(), label.end());
    sequentialAppendVarint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

// The payload of a new object of class `name` holding `content` items.
SequentialBytes sequentialObject(std::string_view name, const SequentialBytes& content)
{
    // The leading 2 marks a new object. A payload that starts with 1 is instead a reference to an
    // object by its index, as in the reference cases further down.
    SequentialBytes payload { 2 };
    sequentialAppendVarint(payload, name.size());
    payload.insert(payload.end(), name.begin(), name.end());
    payload.insert(payload.end(), content.begin(), content.end());
    return payload;
}

SequentialBytes sequentialStream(const SequentialBytes& items)
{
    SequentialBytes out { 'F', 'N', 'D', 'S', 'E', 'Q', '1' };
    out.insert(out.end(), items.begin(), items.end());
    return out;
}

SequentialBytes sequentialCount(uint64_t n)
{
    SequentialBytes bytes(8);
    // Copies the number in the byte order of the machine, always as eight bytes, unlike the
    // lengths, which are varints.
    std::memcpy(bytes.data(), &n, 8);
    return bytes;
}

} // namespace

TEST(SequentialArchive, TypedValuesAndObjectsInOrder)
{
    SequentialArchiver archiver;
    EXPECT_FALSE(archiver.allowsKeyedCoding());
    int32_t version = 3;
    double radius = 4.5;
    // The struct has no name, so the decoding side gets its type through decltype(point). Its two
    // floats must match the "ff" in the type string.
    struct {
        float x, y;
    } point { 1.5f, -2 };
    archiver.encodeValueOfObjCType("i", &version, sizeof version);
    archiver.encodeObject(Value("text"));
    archiver.encodeValueOfObjCType("d", &radius, sizeof radius);
    archiver.encodeValueOfObjCType("{_NSPoint=ff}", &point, sizeof point);
    // A nil object takes up an item of its own. The matching read gives nil with no error, which
    // is how it differs from a failed read.
    archiver.encodeObject(Value());
    Ref<Error> error;
    Ref<Data> data = archiver.finishEncoding(&error);
    ASSERT_TRUE(data) << describe(error);
    // Compares seven bytes, so the terminating zero of the literal is not part of the magic.
    EXPECT_EQ(std::memcmp(data->bytes(), "FNDSEQ1", 7), 0);

    SequentialUnarchiver unarchiver(*data);
    int32_t v = 0;
    double r = 0;
    decltype(point) p {};
    EXPECT_TRUE(unarchiver.decodeValueOfObjCType("i", &v, sizeof v));
    EXPECT_EQ(unarchiver.decodeObject().asString(), "text");
    EXPECT_TRUE(unarchiver.decodeValueOfObjCType("d", &r, sizeof r));
    EXPECT_TRUE(unarchiver.decodeValueOfObjCType("{_NSPoint=ff}", &p, sizeof p));
    EXPECT_TRUE(unarchiver.decodeObject().isNil());
    // Holds only if the nil item was consumed too.
    EXPECT_TRUE(unarchiver.isAtEnd());
    EXPECT_FALSE(unarchiver.error());
    EXPECT_EQ(v, 3);
    EXPECT_EQ(r, 4.5);
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.y, -2.0f);
    // Past the end: zero and an error.
    v = 9;
    EXPECT_FALSE(unarchiver.decodeValueOfObjCType("i", &v, sizeof v));
    // The variable held 9 before the call, so the zero shows that a failed read overwrites its
    // target instead of leaving the old value there.
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(unarchiver.error());
}

TEST(SequentialArchive, IdentityAndCyclesThroughCodingObjects)
{
    // A class whose coder uses keyed calls cannot go into a sequential
    // archive: the archive fails cleanly.
    Ref<Error> error;
    // The exception raised by the keyed call does not reach the caller: the result is null and the
    // error's description carries the exception name.
    EXPECT_FALSE(SequentialArchiver::archivedDataWithRootObject(
        Value(ArchiveTestNode::create("a")), &error));
    EXPECT_NE(describe(error).find("NSInvalidArgumentException"), std::string::npos)
        << describe(error);

    // Two probes that refer to each other and share an array; the probe
    // asks allowsKeyedCoding and codes itself in order.
    Ref<ArchiveTestProbe> first = make<ArchiveTestProbe>();
    Ref<ArchiveTestProbe> second = make<ArchiveTestProbe>();
    first->payload = Value(second);
    second->payload = Value(first);
    Ref<Array> shared = Array::create({ Value(1), Value("x") });
    // Filled by the decoding hook, one entry for each probe that is decoded.
    std::vector<Value> sharedSeen;
    // The hooks must stay in scope for both the archiving and the unarchiving call, since the
    // probe codes itself through them.
    ProbeHooks hooks(
        [&](const ArchiveTestProbe& self, Coder& c) {
            // ASSERT_FALSE returns without a value, which is allowed here because this lambda
            // returns void. The decoding lambda returns bool and could not use it.
            ASSERT_FALSE(c.allowsKeyedCoding());
            c.encodeObject(self.payload);
            c.encodeObject(Value(shared));
        },
        [&](ArchiveTestProbe& self, Coder& c) {
            // The reads mirror the writes: payload first, then the shared array. Reading the
            // payload of the first probe decodes the second one inside this call, so the second
            // probe's array is pushed before the first's.
            self.payload = c.decodeObject();
            sharedSeen.push_back(c.decodeObject());
            return !c.error();
        });
    Ref<Data> data = SequentialArchiver::archivedDataWithRootObject(Value(first), &error);
    // Done before the ASSERT below, which leaves the test at once when it fails and would
    // otherwise skip this step.
    first->payload = Value(); // break the cycle of the originals
    ASSERT_TRUE(data) << describe(error);
    // The probe class has to be named in the list. The same class with an empty list is one of the
    // error cases in the next test.
    Value root
        = SequentialUnarchiver::unarchive(*data, { &ArchiveTestProbe::staticClass() }, &error);
    ASSERT_TRUE(root) << describe(error);
    auto* one = dynamic_cast<ArchiveTestProbe*>(root.objectPointer());
    ASSERT_TRUE(one);
    auto* two = dynamic_cast<ArchiveTestProbe*>(one->payload.objectPointer());
    ASSERT_TRUE(two);
    // Compares addresses: the reference must lead back to the very object that was being decoded,
    // not to an equal copy.
    EXPECT_EQ(two->payload.objectPointer(), one);
    // Two entries mean that each probe was decoded once, although each is reached through the
    // other.
    ASSERT_EQ(sharedSeen.size(), 2u);
    EXPECT_EQ(sharedSeen[0].objectPointer(), sharedSeen[1].objectPointer());
    EXPECT_TRUE(sharedSeen[0].isEqual(Value(shared)));
    one->payload = Value(); // break the decoded cycle
}

TEST(SequentialArchive, BrokenStreamsGiveErrors)
{
    SequentialBytes text;
    sequentialItem(text, "*", SequentialBytes { 'h', 'i' });
    SequentialBytes stringItem;
    sequentialItem(stringItem, "@", sequentialObject("NSString", text));
    SequentialBytes hugeLength;
    // Written by hand because sequentialItem would store the true length. The length claims 2^60
    // bytes, itself a nine-byte varint, while three bytes follow.
    sequentialAppendVarint(hugeLength, 1);
    hugeLength.push_back('@');
    sequentialAppendVarint(hugeLength, uint64_t(1) << 60);
    hugeLength.insert(hugeLength.end(), { 2, 1, 'x' });
    SequentialBytes hugeCount;
    // The array claims 2^40 elements but holds none, so the count cannot be taken as a size to
    // reserve.
    sequentialItem(hugeCount, "Q", sequentialCount(uint64_t(1) << 40));
    SequentialBytes hugeArray;
    sequentialItem(hugeArray, "@", sequentialObject("NSArray", hugeCount));
    SequentialBytes badText;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
    sequentialItem(badText, "*", SequentialBytes { 0xC3, 0x28 });
    SequentialBytes badString;
    sequentialItem(badString, "@", sequentialObject("NSString", badText));
    SequentialBytes wrongLabel;
    // A well-formed item with label "d", placed where the string's content needs "*".
    sequentialItem(wrongLabel, "d", sequentialCount(0));
    SequentialBytes wrongKind;
    sequentialItem(wrongKind, "@", sequentialObject("NSString", wrongLabel));
    SequentialBytes forwardReference;
    // Refers to object 5 when no object has been read yet.
    sequentialItem(forwardReference, "@", SequentialBytes { 1, 5 });
    SequentialBytes unknownKind;
    sequentialItem(unknownKind, "@", SequentialBytes { 7 });
    SequentialBytes unknownClass;
    sequentialItem(unknownClass, "@", sequentialObject("TPNoSuchClass", {}));
    SequentialBytes refusedClass;
    sequentialItem(refusedClass, "@", sequentialObject("ArchiveTestProbe", {}));
    SequentialBytes typedValue;
    sequentialItem(typedValue, "i", sequentialCount(1));
    // An array whose element refers back to the array being read.
    SequentialBytes selfContent;
    sequentialItem(selfContent, "Q", sequentialCount(1));
    // Index 0 is the array itself, as the first object in the stream. Two probes may refer to each
    // other, but an array that contains itself is expected to fail.
    sequentialItem(selfContent, "@", SequentialBytes { 1, 0 });
    SequentialBytes selfArray;
    sequentialItem(selfArray, "@", sequentialObject("NSArray", selfContent));
    // 600 nested arrays.
    SequentialBytes deep;
    sequentialItem(deep, "@", sequentialObject("NSString", text));
    for (int i = 0; i < 600; ++i) {
        SequentialBytes content;
        sequentialItem(content, "Q", sequentialCount(1));
        content.insert(content.end(), deep.begin(), deep.end());
        // The old bytes already sit in `content`. Without the clear, sequentialItem would append
        // the new array behind them instead of wrapping them.
        deep.clear();
        sequentialItem(deep, "@", sequentialObject("NSArray", content));
    }
    SequentialBytes goodStream = sequentialStream(stringItem);
    const std::pair<const char*, SequentialBytes> cases[] = {
        { "empty", {} },
        { "bad magic", SequentialBytes { 'F', 'N', 'D', 'S', 'E', 'Q', '2', 0 } },
        { "magic only", sequentialStream({}) },
        { "keyed archive", KeyedArchiver::archivedDataWithRootObject(Value("x"))->vector() },
        { "truncated", SequentialBytes(goodStream.begin(), goodStream.end() - 1) },
        { "huge length", sequentialStream(hugeLength) },
        { "huge count", sequentialStream(hugeArray) },
        { "invalid UTF-8", sequentialStream(badString) },
        { "wrong label inside a string", sequentialStream(wrongKind) },
        { "reference to a later object", sequentialStream(forwardReference) },
        { "unknown object kind", sequentialStream(unknownKind) },
        { "unknown class", sequentialStream(unknownClass) },
        { "class outside the allow-list", sequentialStream(refusedClass) },
        { "typed value where the object is", sequentialStream(typedValue) },
        { "array holding itself", sequentialStream(selfArray) },
        { "nesting of 600 objects", sequentialStream(deep) },
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        Ref<Error> error;
        EXPECT_TRUE(SequentialUnarchiver::unarchive(*Data::create(bytes), {}, &error).isNil());
        // The lines below dereference the error, so a missing one ends the whole test here.
        // SCOPED_TRACE names the case that did it.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), String(NSCocoaErrorDomain));
        EXPECT_EQ(error->code(), 4864);
        EXPECT_FALSE(describe(error).empty());
    }
    // The control for the table: the uncut stream decodes with the same helpers, so the truncated
    // case fails because of its missing byte.
    EXPECT_EQ(SequentialUnarchiver::unarchive(*Data::create(goodStream)).asString(), "hi");
    // Every cut of a real stream fails cleanly.
    Ref<Data> full = SequentialArchiver::archivedDataWithRootObject(
        Value(Array::create({ Value("é"), Value(2.5f),
            Value(Dictionary::create({ { Value(1), Value(Data::create("ab", 2)) } })) })));
    ASSERT_TRUE(full);
    // Runs from the empty stream to one byte short of the whole. Each prefix must fail, so no
    // trailing part of an archive is optional.
    for (size_t cut = 0; cut < full->length(); ++cut) {
        Ref<Error> error;
        EXPECT_TRUE(
            SequentialUnarchiver::unarchive(*Data::create(full->bytes(), cut), {}, &error).isNil())
            << cut;
        EXPECT_TRUE(error);
    }
}

TEST(SequentialArchive, WrongTypeOrSizeIsAnError)
{
    SequentialArchiver archiver;
    double d = 1.0;
    archiver.encodeValueOfObjCType("d", &d, sizeof d);
    // The second double gives the later read in the second block a valid item to ask for, so its
    // failure does not come from an empty stream.
    archiver.encodeValueOfObjCType("d", &d, sizeof d);
    Ref<Data> data = archiver.finishEncoding();
    ASSERT_TRUE(data);
    {
        SequentialUnarchiver unarchiver(*data);
        int32_t i = 5;
        EXPECT_FALSE(unarchiver.decodeValueOfObjCType("i", &i, sizeof i));
        EXPECT_EQ(i, 0);
        // The message names the type found in the stream, not just the one asked for.
        EXPECT_NE(describe(unarchiver.error()).find("\"d\""), std::string::npos)
            << describe(unarchiver.error());
    }
    {
        SequentialUnarchiver unarchiver(*data);
        float f = 5;
        // The type string matches the item, but the target has four bytes where a double needs
        // eight, so the size is checked as well.
        EXPECT_FALSE(unarchiver.decodeValueOfObjCType("d", &f, sizeof f));
        EXPECT_EQ(f, 0.0f);
        // After the first error every later read fails too.
        EXPECT_FALSE(unarchiver.decodeValueOfObjCType("d", &d, sizeof d));
    }
    {
        SequentialUnarchiver unarchiver(*data);
        // Asks for an object where a typed value stands, the reverse of the "typed value where the
        // object is" case.
        EXPECT_TRUE(unarchiver.decodeObject().isNil());
        EXPECT_TRUE(unarchiver.error());
    }
    // Keyed calls on a sequential unarchiver throw.
    SequentialUnarchiver unarchiver(*data);
    // The unarchiver is fresh and has no earlier error, so the exception comes from the keyed call
    // itself.
    EXPECT_THROW(unarchiver.decodeInt32("version"), Exception);
    EXPECT_THROW(unarchiver.containsValueForKey("version"), Exception);
}

TEST(SequentialArchive, MutatedStreamsNeverCrash)
{
    Value root(Dictionary::create(
        { { Value("list"), Value(Array::create({ Value(1), Value("two"), Value(Date(3)) })) },
            { Value("set"), Value(Set::create({ Value(4.5) })) },
            { Value("null"), Value::null() } }));
    Ref<Data> good = SequentialArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(good);
    // A fixed seed gives the same mutations on each run, so a failing round can be repeated.
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = good->vector();
        // One to four bytes are overwritten, at positions from 7 on. The magic stays whole, so the
        // damage reaches the item reader instead of being turned away at the start.
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i)
            bytes[7 + random() % (bytes.size() - 7)] = static_cast<uint8_t>(random());
        Ref<Error> error;
        Value decoded
            = SequentialUnarchiver::unarchive(*Data::create(std::move(bytes)), {}, &error);
        // Some mutations still decode, for instance a changed letter inside a text. A value and an
        // error must not come together. A nil result needs no check, since the main point is to
        // get through all rounds.
        if (!decoded.isNil()) {
            EXPECT_FALSE(error);
        }
    }
}
