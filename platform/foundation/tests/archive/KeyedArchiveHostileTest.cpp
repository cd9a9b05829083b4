// Keyed archives made by hand to be broken or hostile: each case answers nil
// with an NSCocoaErrorDomain 4864 error that says what was wrong, and
// nothing crashes, throws or allocates without bound (AddressSanitizer
// watches the rest).

#include "ArchiveTestSupport.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/Set.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace fnd;
using archivetest::classEntry;
using archivetest::describe;
using archivetest::dict;
using archivetest::keyedArchive;
using archivetest::uid;

namespace {

// Feeds KeyedUnarchiver damaged archives and checks that it refuses them with a proper error. The
// helpers lay out "$objects" by hand, so a UID is simply a position in the list passed to
// keyedArchive, with "$null" at 0 and the usual root at 1; inserting an entry means renumbering
// the UIDs after it. One test runs a table of faults, one checks the wording of some messages, and
// the last overwrites random bytes of a good archive.
Value keyedHostileArray(std::initializer_list<Value> values)
{
    return Value(Array::create(values));
}

// An NSArray entry whose elements are the given UIDs, of class entry `classIndex`.
Value keyedHostileArrayEntry(std::initializer_list<Value> uids, uint64_t classIndex)
{
    // The class comes only from what the caller puts at classIndex. Nothing is checked here, which
    // lets cases point it at a string or past the end.
    return Value(
        dict({ { "$class", uid(classIndex) }, { "NS.objects", keyedHostileArray(uids) } }));
}

// A chain of `depth` arrays, each holding the next, ending in a string.
Ref<Data> keyedHostileChain(int depth)
{
    std::vector<Value> objects { Value("$null") };
    // Positions for depth 2: "$null" at 0, arrays at 1 and 2, the string at 3 and the class entry
    // at 4, which is depth + 2.
    uint64_t classIndex = uint64_t(depth) + 2;
    // The array pushed in step i lands at position i + 1 and refers to i + 2, the next array or,
    // for the last one, the string.
    for (int i = 0; i < depth; ++i)
        objects.push_back(keyedHostileArrayEntry({ uid(uint64_t(i) + 2) }, classIndex));
    objects.push_back(Value("end"));
    objects.push_back(classEntry("NSArray"));
    return keyedArchive(objects);
}

Ref<Data> keyedHostileAttributedString(const std::vector<uint8_t>& info)
{
    // Position 1 is the attributed string, 2 its text, 3 the attribute table, 4 the table's single
    // empty dictionary, 5 the run info and 6 to 8 the classes. Valid info must therefore cover
    // three characters and use only index 0.
    return keyedArchive({
        Value("$null"),
        Value(dict({ { "$class", uid(6) }, { "NSString", uid(2) }, { "NSAttributes", uid(3) },
            { "NSAttributeInfo", uid(5) } })),
        Value("abc"),
        keyedHostileArrayEntry({ uid(4) }, 7),
        Value(dict({ { "$class", uid(8) }, { "NS.keys", keyedHostileArray({}) },
            { "NS.objects", keyedHostileArray({}) } })),
        Value(Data::create(info)),
        classEntry("NSAttributedString"),
        classEntry("NSArray"),
        classEntry("NSDictionary"),
    });
}

} // namespace

TEST(KeyedArchiveHostile, BrokenArchivesGiveErrors)
{
    // Source for the truncated and XML cases, so that those differ from a working archive only in
    // length or in format.
    Ref<Data> good = KeyedArchiver::archivedDataWithRootObject(Value(
        Array::create({ Value("a"), Value(Dictionary::create({ { Value("k"), Value(2.5) } })) })));
    ASSERT_TRUE(good);
    Ref<Data> truncated = Data::create(good->bytes(), good->length() / 2);
    String xmlError;
    Ref<Data> xml = plist::write(plist::read(*good), plist::Format::XML, &xmlError);
    ASSERT_TRUE(xml) << xmlError.str();
    // Writes just the keys it is given. keyedArchive always fills in all four, so it cannot
    // express a missing "$top" or a foreign "$archiver".
    auto container = [](std::initializer_list<std::pair<const char*, Value>> entries) {
        return plist::write(Value(dict(entries)), plist::Format::Binary);
    };
    const Value arrayClass = classEntry("NSArray");
    // Each row pairs a label with its archive. The run info rows are lengths and indexes over the
    // text "abc": { 2, 0, 2, 0 } covers four characters, { 2, 0 } only two, { 3, 1 } fits but
    // names a second dictionary in a table of one, and { 3 } ends before its index. Self-reference
    // works the same way: an array at position 1 that holds uid(1) contains itself.
    const std::pair<const char*, Ref<Data>> cases[] = {
        { "empty data", Data::create() },
        { "truncated", truncated },
        { "XML property list", xml },
        { "top level is an array",
            plist::write(keyedHostileArray({ Value("$null") }), plist::Format::Binary) },
        { "missing $top",
            container({ { "$archiver", Value("NSKeyedArchiver") },
                { "$objects", keyedHostileArray({ Value("$null") }) } }) },
        { "missing $objects", container({ { "$top", Value(dict({ { "root", uid(0) } })) } }) },
        { "$objects not an array",
            container({ { "$top", Value(dict({})) }, { "$objects", Value("$null") } }) },
        { "$top not a dictionary",
            container(
                { { "$top", Value(1) }, { "$objects", keyedHostileArray({ Value("$null") }) } }) },
        { "other archiver",
            container({ { "$archiver", Value("NSArchiver") }, { "$top", Value(dict({})) },
                { "$objects", keyedHostileArray({ Value("$null") }) } }) },
        { "$objects without $null", keyedArchive({ Value("first"), Value("x") }) },
        { "root UID past the objects",
            keyedArchive({ Value("$null"), Value("x") }, Value(dict({ { "root", uid(9) } }))) },
        { "element UID past the objects",
            keyedArchive({ Value("$null"), keyedHostileArrayEntry({ uid(40) }, 2), arrayClass }) },
        { "array holding itself",
            keyedArchive({ Value("$null"), keyedHostileArrayEntry({ uid(1) }, 2), arrayClass }) },
        { "two arrays holding each other",
            keyedArchive({ Value("$null"), keyedHostileArrayEntry({ uid(2) }, 3),
                keyedHostileArrayEntry({ uid(1) }, 3), arrayClass }) },
        { "class dictionary without $classname",
            keyedArchive({ Value("$null"), keyedHostileArrayEntry({}, 2),
                Value(dict({ { "$classes", keyedHostileArray({}) } })) }) },
        { "$class that is not a UID",
            keyedArchive({ Value("$null"), Value(dict({ { "$class", Value(2) } })), arrayClass }) },
        { "$class past the objects",
            keyedArchive({ Value("$null"), keyedHostileArrayEntry({}, 77) }) },
        { "$class naming a string",
            keyedArchive({ Value("$null"), keyedHostileArrayEntry({}, 2), Value("NSArray") }) },
        { "unknown class",
            keyedArchive(
                { Value("$null"), keyedHostileArrayEntry({}, 2), classEntry("TPNoSuchClass") }) },
        { "class outside the allow-list",
            keyedArchive({ Value("$null"), Value(dict({ { "$class", uid(2) } })),
                classEntry("ArchiveTestPlain") }) },
        { "entry that is an array",
            keyedArchive({ Value("$null"), keyedHostileArray({ uid(0) }) }) },
        { "dictionary entry without $class",
            keyedArchive(
                { Value("$null"), Value(dict({ { "NS.objects", keyedHostileArray({}) } })) }) },
        { "array holding nil",
            keyedArchive({ Value("$null"), keyedHostileArrayEntry({ uid(0) }, 2), arrayClass }) },
        { "NS.objects holding a number",
            keyedArchive({ Value("$null"),
                Value(dict(
                    { { "$class", uid(2) }, { "NS.objects", keyedHostileArray({ Value(1) }) } })),
                arrayClass }) },
        { "NS.objects that is a string",
            keyedArchive({ Value("$null"),
                Value(dict({ { "$class", uid(2) }, { "NS.objects", Value("x") } })),
                arrayClass }) },
        { "dictionary with more keys than values",
            keyedArchive({ Value("$null"),
                Value(dict(
                    { { "$class", uid(3) }, { "NS.keys", keyedHostileArray({ uid(2), uid(2) }) },
                        { "NS.objects", keyedHostileArray({ uid(2) }) } })),
                Value("k"), classEntry("NSDictionary") }) },
        { "date whose time is a string",
            keyedArchive({ Value("$null"),
                Value(dict({ { "$class", uid(2) }, { "NS.time", Value("now") } })),
                classEntry("NSDate") }) },
        { "mutable string without text",
            keyedArchive({ Value("$null"), Value(dict({ { "$class", uid(2) } })),
                classEntry("NSMutableString") }) },
        { "number as a class dictionary",
            keyedArchive({ Value("$null"), Value(dict({ { "$class", uid(2) } })),
                classEntry("NSNumber") }) },
        { "boxed value of an unknown kind",
            keyedArchive({ Value("$null"),
                Value(dict({ { "$class", uid(2) }, { "NS.special", Value(99) } })),
                classEntry("NSValue") }) },
        { "pointer box",
            keyedArchive({ Value("$null"),
                Value(dict({ { "$class", uid(3) }, { "NS.objctype", uid(2) },
                    { "NS.bytes", Value(Data::create("12345678", 8)) } })),
                Value("^v"), classEntry("NSValue") }) },
        { "negative range",
            keyedArchive({ Value("$null"),
                Value(dict({ { "$class", uid(2) }, { "NS.special", Value(4) },
                    { "NS.rangeval.location", Value(-1) }, { "NS.rangeval.length", Value(1) } })),
                classEntry("NSValue") }) },
        { "attribute run of 2^62 characters",
            keyedHostileAttributedString(
                { 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0x00 }) },
        { "attribute runs longer than the text", keyedHostileAttributedString({ 2, 0, 2, 0 }) },
        { "attribute runs shorter than the text", keyedHostileAttributedString({ 2, 0 }) },
        { "attribute index past the table", keyedHostileAttributedString({ 3, 1 }) },
        { "attribute info cut inside a run", keyedHostileAttributedString({ 3 }) },
        { "varint longer than 64 bits",
            keyedHostileAttributedString(
                { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0 }) },
        { "nesting of 600 objects", keyedHostileChain(600) },
    };
    for (const auto& [label, data] : cases) {
        SCOPED_TRACE(label);
        // Stops if the fixture could not be built, since the data is dereferenced next and a
        // missing archive says nothing about the unarchiver.
        ASSERT_TRUE(data);
        Ref<Error> error;
        // The empty list adds no classes to those allowed by default, which is what the allow-list
        // case depends on.
        EXPECT_TRUE(KeyedUnarchiver::unarchive(*data, {}, &error).isNil());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), String(NSCocoaErrorDomain));
        // Domain and code are the same for all rows, whether the fault is in the container, an
        // entry or a value, so a new kind of refusal has to report this code too.
        EXPECT_EQ(error->code(), 4864);
        EXPECT_FALSE(describe(error).empty());
    }
    // The fixtures themselves are sound: the well-formed forms decode.
    EXPECT_TRUE(KeyedUnarchiver::unarchive(*keyedHostileChain(500)).isObject());
    // Runs of 1 and 2 cover the three characters and both use index 0. Decoding this shows that
    // the refusals above come from the run info and not from the rest of the fixture, just as the
    // chain of 500 does for the one of 600.
    Ref<AttributedString> text
        = KeyedUnarchiver::unarchive(*keyedHostileAttributedString({ 1, 0, 2, 0 }))
              .as<AttributedString>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "abc");
}

TEST(KeyedArchiveHostile, MessagesSayWhatWasWrong)
{
    // The expected texts are fragments, so the wording around them may change. The count in "past
    // the 3 objects" includes "$null", the array and the class entry. The chain of 600 goes over
    // the limit of 512 that its message names, while the 500 used in the test before stays under
    // it.
    const std::pair<Ref<Data>, const char*> cases[] = {
        { keyedArchive(
              { Value("$null"), keyedHostileArrayEntry({ uid(1) }, 2), classEntry("NSArray") }),
            "cycle" },
        { keyedArchive(
              { Value("$null"), keyedHostileArrayEntry({ uid(40) }, 2), classEntry("NSArray") }),
            "past the 3 objects" },
        { keyedArchive({ Value("$null"), keyedHostileArrayEntry({}, 2), Value(dict({})) }),
            "\"$classname\"" },
        { keyedArchive({ Value("$null"), Value(dict({ { "$class", uid(2) } })),
              classEntry("ArchiveTestProbe") }),
            "not among the allowed" },
        { keyedHostileChain(600), "deeper than 512" },
    };
    for (const auto& [data, expected] : cases) {
        Ref<Error> error;
        EXPECT_FALSE(KeyedUnarchiver::unarchive(*data, {}, &error));
        // Prints the whole description on failure, because the fragment alone would not show what
        // was said instead.
        EXPECT_NE(describe(error).find(expected), std::string::npos) << describe(error);
    }
}

TEST(KeyedArchiveHostile, MutatedArchivesNeverCrash)
{
    // The probe reads everything and keeps nothing, so no mutation can make
    // decoded objects hold each other.
    ProbeHooks hooks(
        [](const ArchiveTestProbe&, Coder& c) {
            // Keys and types match the reads in the other hook, and the nested array and data give
            // the mutations more entries to damage.
            c.encodeInt32(1, "version");
            c.encodeDouble(2.5, "radius");
            c.encodeObject(
                Value(Array::create({ Value("x"), Value(Data::create("xyz", 3)) })), "data");
        },
        [](ArchiveTestProbe&, Coder& c) {
            // Results are dropped and the hook always returns true, so a damaged field is never
            // refused by the probe itself; any refusal has to come from the unarchiver.
            c.decodeInt32("version");
            c.decodeDouble("radius");
            c.decodeObject("data");
            return true;
        });
    // Mixes probes, a number, a set and a date, so that a changed byte can reach several different
    // coders.
    Value root(Dictionary::create(
        { { Value("probe"), Value(make<ArchiveTestProbe>()) }, { Value("n"), Value(3) },
            { Value("s"), Value(Set::create({ Value(1.5), Value(Date(4)) })) },
            { Value("again"), Value(make<ArchiveTestProbe>()) } }));
    // Archiving calls the encode hook, so the hooks must already be installed; they also have to
    // outlive the loop, which decodes through them.
    Ref<Data> good = KeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(good);
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    // The probe class is not allowed by default and would be refused before its decode hook ran.
    const std::vector<const ClassInfo*> probes = { &ArchiveTestProbe::staticClass() };
    // The untouched archive has to decode; otherwise the rounds below would exercise nothing but
    // an early refusal.
    ASSERT_TRUE(KeyedUnarchiver::unarchive(*good, probes));
    for (int round = 0; round < 2000; ++round) {
        // Starts again from the good bytes, so damage does not build up from round to round and
        // each stays close to a valid archive.
        std::vector<uint8_t> bytes = good->vector();
        int flips = 1 + static_cast<int>(random() % 4);
        // Offsets begin at 8 to keep the "bplist00" header, without which the bytes would not be
        // read as a binary property list at all. One to four bytes are overwritten, and a round
        // may change nothing if a new byte equals the old one.
        for (int i = 0; i < flips; ++i)
            bytes[8 + random() % (bytes.size() - 8)] = static_cast<uint8_t>(random());
        Ref<Error> error;
        Value decoded = KeyedUnarchiver::unarchive(*Data::create(std::move(bytes)), probes, &error);
        // Decoding may still succeed, as a changed byte can land in plain content; then no error
        // may be set. For a nil result it is enough that the call returned.
        if (!decoded.isNil()) {
            EXPECT_FALSE(error);
        }
    }
}
