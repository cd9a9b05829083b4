// The built-in coders of the value classes, through both archive kinds:
// every value comes back equal, of the same class (mutable stays mutable),
// numbers with their width; and the keyed forms use the platform's keys.

#include "ArchiveTestSupport.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/SequentialArchiver.hpp"
#include "fnd/Set.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace fnd;
using archivetest::describe;

namespace {

// Checks that values survive archiving, by sending each through an archiver and its unarchiver and
// comparing the result with the original. ArchiveKind is the test parameter and
// archiveValuesRoundTrip picks the matching pair of classes, so the parameterised tests run once
// for each kind. The last test opens a keyed archive as a property list instead and follows its
// UIDs to check keys and layout. It shares archiveValuesStyledText with the round trip, so
// changing those runs also changes the bytes it expects.
enum class ArchiveKind { Keyed, Sequential };

Value archiveValuesRoundTrip(ArchiveKind kind, const Value& value, Ref<Error>* error)
{
    // Unarchiving is tried only when archiving gave data, so a nil result can come from either
    // half and the error tells which.
    if (kind == ArchiveKind::Keyed) {
        Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(value, error);
        return data ? KeyedUnarchiver::unarchive(*data, {}, error) : Value();
    }
    Ref<Data> data = SequentialArchiver::archivedDataWithRootObject(value, error);
    return data ? SequentialUnarchiver::unarchive(*data, {}, error) : Value();
}

Ref<AttributedString> archiveValuesStyledText()
{
    // Ranges count UTF-16 units. The text has 16: the emoji takes units 13 and 14, and the
    // exclamation mark is unit 15.
    Ref<AttributedString> text = AttributedString::createMutable(String("Hello, wörld 😀!"));
    Ref<Dictionary> bold = Dictionary::create(
        { { Value("NSFont"), Value("Helvetica-Bold") }, { Value("size"), Value(12) } });
    text->setAttributes(bold, Range { 0, 5 });
    text->addAttribute("weight", Value(2.5), Range { 13, 3 });
    // Replaces the weight just added to unit 15, so it must come after that call. The result is
    // four runs: bold on 0-4, nothing on 5-12, weight on 13-14 and bold again on 15.
    text->setAttributes(bold, Range { 15, 1 });
    return text;
}

class ArchiveValues : public ::testing::TestWithParam<ArchiveKind> { };

} // namespace

TEST_P(ArchiveValues, RoundTripKeepsValuesClassesAndWidths)
{
    std::vector<uint8_t> bytes(300);
    // The cast wraps modulo 256, so index 37 gives 259 - 256 = 3. As 7 and 256 share no factor,
    // 300 bytes cover all byte values.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    // Mixes an integer key with a string key; a property list dictionary allows only string keys,
    // so this one cannot be stored as such directly.
    Ref<Dictionary> mixedKeys
        = Dictionary::create({ { Value(1), Value("one") }, { Value("two"), Value(2.0) } });
    struct Case {
        const char* label;
        Value value;
        // Binary property lists hold integers as signed values of 1-8 bytes
        // (and unsigned ones beyond the signed range in 16), so a negative
        // 32-bit integer, or an unsigned one above the 32-bit signed range,
        // comes back from a keyed archive as a 64-bit integer.
        bool keyedKeepsWidth = true;
    };
    // The numbers are chosen to expose a changed width: 1 << 40 does not fit in 32 bits, and 0.1
    // would change if cut to a float. The labelled record needs its 20 bytes: one for the char,
    // three of padding and sixteen for the four floats.
    const Case cases[] = {
        { "int32", Value(int32_t(5)) },
        { "negative int32", Value(int32_t(-5)), false },
        { "int64", Value(int64_t(1) << 40) },
        { "uint64 max", Value(std::numeric_limits<uint64_t>::max()) },
        { "uint32", Value(uint32_t(4000000000u)), false },
        { "bool", Value(true) },
        { "float", Value(0.3f) },
        { "double", Value(0.1) },
        { "string", Value("é😀 and more") },
        { "empty string", Value("") },
        { "data", Value(Data::create(bytes)) },
        { "mutable data", Value(Data::createMutable(bytes.data(), 10)) },
        { "date", Value(Date(123456.5)) },
        { "null", Value::null() },
        { "array", Value(Array::create({ Value(1), Value("a"), Value(Array::create()) })) },
        { "mutable array", Value(Array::createMutable({ Value(2.5f) })) },
        { "set", Value(Set::create({ Value("a"), Value(3) })) },
        { "mutable set", Value(Set::createMutable({ Value("b") })) },
        { "dictionary with other keys", Value(mixedKeys) },
        { "mutable dictionary",
            Value(Dictionary::createMutable({ { Value("k"), Value::null() } })) },
        { "point", Value(BoxedValue::valueWithPoint(makePoint(1.5, -2))) },
        { "size", Value(BoxedValue::valueWithSize(makeSize(3, 4.25))) },
        { "rect", Value(BoxedValue::valueWithRect(makeRect(1, 2, 3, 4))) },
        { "range", Value(BoxedValue::valueWithRange(Range { 2, 9 })) },
        { "record with its own label", Value(BoxedValue::create("{?=C[4f]}", bytes.data(), 20)) },
        { "affine record", Value(BoxedValue::valueWithAffine(AffineRecord { 2, 0, 0, 2, 5, 6 })) },
        { "attributed string",
            Value(AttributedString::create("plain", archivetest::dict({ { "a", Value(1) } }))) },
        { "attributed runs", Value(archiveValuesStyledText()) },
        { "empty attributed string", Value(AttributedString::create(String())) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Value& value = c.value;
        Ref<Error> error;
        Value back = archiveValuesRoundTrip(GetParam(), value, &error);
        // Null must come back as the null value, which is not nil. A nil result ends the whole
        // test here, so later cases are not run.
        ASSERT_FALSE(back.isNil()) << describe(error);
        EXPECT_TRUE(back.isEqual(value)) << back.description().str();
        // Only the keyed kind is excused from the width check, and only for the flagged cases;
        // equality above still applies to them.
        if (GetParam() == ArchiveKind::Sequential || c.keyedKeepsWidth) {
            EXPECT_EQ(back.kind(), value.kind());
            EXPECT_EQ(back.width(), value.width());
        }
        EXPECT_EQ(back.isSingle(), value.isSingle());
        if (value.isObject()) {
            // Compares class identity, which catches a mutable collection that came back immutable
            // though its contents are equal.
            EXPECT_EQ(&back.objectPointer()->objectClass(), &value.objectPointer()->objectClass());
        }
    }
}

TEST_P(ArchiveValues, PointerBoxesAreRefused)
{
    int target = 0;
    Ref<Error> error;
    // An address means nothing once archived, so both kinds must refuse with a nil value and an
    // error, not store the number.
    EXPECT_TRUE(
        archiveValuesRoundTrip(GetParam(), Value(BoxedValue::valueWithPointer(&target)), &error)
            .isNil());
    EXPECT_TRUE(error);
}

TEST_P(ArchiveValues, NestedCollectionsShareTheirElements)
{
    // The same array is reached directly and through a set, so the archive has to record it once
    // and refer to it twice.
    Ref<Array> shared = Array::createMutable({ Value("x") });
    Value root(Dictionary::create(
        { { Value("a"), Value(shared) }, { Value("b"), Value(Set::create({ Value(shared) })) } }));
    Ref<Error> error;
    Value back = archiveValuesRoundTrip(GetParam(), root, &error);
    ASSERT_TRUE(back) << describe(error);
    Value a = back.asDictionary()->objectForKey(Value("a"));
    Value b = back.asDictionary()->objectForKey(Value("b")).asSet()->anyObject();
    // Compares addresses, because two separate but equal copies would pass isEqual and hide the
    // lost sharing.
    EXPECT_EQ(a.objectPointer(), b.objectPointer());
}

// The lambda turns the parameter into the test name's suffix, so a failure shows which archive
// kind it came from.
INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveValues,
    ::testing::Values(ArchiveKind::Keyed, ArchiveKind::Sequential),
    [](const auto& info) { return info.param == ArchiveKind::Keyed ? "Keyed" : "Sequential"; });

TEST(ArchiveValuesKeyed, PlatformKeys)
{
    Value root(Array::create({
        Value(BoxedValue::valueWithPoint(makePoint(1, 2))),
        Value(BoxedValue::valueWithRange(Range { 3, 4 })),
        Value(Date(10)),
        Value(Data::createMutable("ab", 2)),
        Value(archiveValuesStyledText()),
    }));
    Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(data);
    Ref<Array> objects
        = plist::read(*data).asDictionary()->objectForKey(Value("$objects")).asArray();
    // Looks up a reference by its position in "$objects". It works only for fields stored as UIDs;
    // fields stored in place, such as NS.special, are read directly.
    auto entry = [&](const Value& reference) {
        return objects->objectAtIndex(
            dynamic_cast<plist::UID*>(reference.objectPointer())->value());
    };
    // Position 0 holds "$null", so the root array is at 1.
    Ref<Dictionary> list = objects->objectAtIndex(1).asDictionary();
    Ref<Array> elements = list->objectForKey(Value("NS.objects")).asArray();
    ASSERT_EQ(elements->count(), 5u);
    Ref<Dictionary> point = entry(elements->objectAtIndex(0)).asDictionary();
    EXPECT_EQ(point->objectForKey(Value("NS.special")).intValue(), 1);
    // The point is text in an entry of its own, reached by UID, whereas the range below keeps its
    // two numbers in place.
    EXPECT_EQ(entry(point->objectForKey(Value("NS.pointval"))).asString(), "{1, 2}");
    Ref<Dictionary> range = entry(elements->objectAtIndex(1)).asDictionary();
    EXPECT_EQ(range->objectForKey(Value("NS.special")).intValue(), 4);
    EXPECT_EQ(range->objectForKey(Value("NS.rangeval.location")).intValue(), 3);
    EXPECT_EQ(range->objectForKey(Value("NS.rangeval.length")).intValue(), 4);
    EXPECT_EQ(entry(elements->objectAtIndex(2))
                  .asDictionary()
                  ->objectForKey(Value("NS.time"))
                  .doubleValue(),
        10.0);
    // The bytes sit directly in the entry of the mutable data, not behind a UID.
    EXPECT_TRUE(entry(elements->objectAtIndex(3))
                    .asDictionary()
                    ->objectForKey(Value("NS.data"))
                    .is<Data>());
    Ref<Dictionary> text = entry(elements->objectAtIndex(4)).asDictionary();
    EXPECT_EQ(entry(text->objectForKey(Value("NSString"))).asString(), "Hello, wörld 😀!");
    // Four runs over two distinct dictionaries: (5, 0) (8, 1) (2, 2) (1, 0).
    Ref<Data> info = entry(text->objectForKey(Value("NSAttributeInfo"))).asData();
    ASSERT_TRUE(info);
    // Each pair is a run length and an index into the attribute table. The lengths 5 + 8 + 2 + 1
    // add up to the 16 units of the text.
    EXPECT_EQ(info->vector(), (std::vector<uint8_t> { 5, 0, 8, 1, 2, 2, 1, 0 }));
    // The table has three entries: bold, the empty dictionary of the unstyled run, and weight. The
    // last run is bold again and reuses index 0, so it adds none.
    EXPECT_EQ(entry(text->objectForKey(Value("NSAttributes")))
                  .asDictionary()
                  ->objectForKey(Value("NS.objects"))
                  .asArray()
                  ->count(),
        3u);
}
