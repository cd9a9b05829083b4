// Property lists: round trips through the three formats, the exact XML text,
// widths kept by the binary form, mutability options and write refusals.

#include "fnd/PropertyList.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using namespace fnd;

namespace {

// The depth counts arrays, not the string inside: 1 gives ["bottom"] and 3 gives [[["bottom"]]].
// The loop starts at 1 because the first array already exists, so a depth of 0 also gives one
// array.
Value nestedArrays(int depth)
{
    Value inner = Value(Array::create({ Value("bottom") }));
    for (int i = 1; i < depth; ++i)
        inner = Value(Array::create({ inner }));
    return inner;
}

// The bytes are 0, 7, 14 and so on, modulo 256. The first three encode to the base64 text AAcO
// that two XML tests spell out, so another factor would break those.
Ref<Data> bytesData(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    return Data::create(std::move(bytes));
}

// Every property-list kind, with the widths and extremes that matter.
Ref<Dictionary> sample()
{
    // The order matters: a test expects "int" as the first key and "shared2" as the last. The 300
    // data bytes need a length above 255, and the two equal strings exercise the writer's sharing.
    return Dictionary::create({
        { Value("int"), Value(int32_t(1)) },
        { Value("negative"), Value(int64_t(-5)) },
        { Value("int64"), Value(int64_t(1) << 40) },
        { Value("imin"), Value(std::numeric_limits<int64_t>::min()) },
        { Value("umax"), Value(std::numeric_limits<uint64_t>::max()) },
        { Value("real32"), Value(0.3f) },
        { Value("real64"), Value(0.1) },
        { Value("text"), Value("é😀 and \"quotes\" & <tags>") },
        { Value("empty"), Value("") },
        { Value("data"), Value(bytesData(300)) },
        { Value("date"), Value(Date(0)) },
        { Value("bools"), Value(Array::create({ Value(true), Value(false) })) },
        { Value("dict"), Value(Dictionary::create()) },
        { Value("deep"), nestedArrays(20) },
        { Value("shared1"), Value("same") },
        { Value("shared2"), Value("same") },
    });
}

// Built from pointer and length, so zero bytes in binary output do not end the string early.
std::string text(const Data& data) { return std::string(reinterpret_cast<const char*>(data.bytes()), data.length()); }

// Level i is the array [level i + 1, level i + 1]: `levels` distinct arrays
// that stand for 2^levels copies of the bottom string when expanded.
Value sharedLevels(int levels)
{
    // Each pass puts the same value in both slots, so memory grows by one array per level while
    // the expanded size doubles. Three levels are 3 arrays standing for 8 strings, and 0 levels
    // give the bare string.
    Value level = Value("x");
    for (int i = 0; i < levels; ++i)
        level = Value(Array::create({ level, level }));
    return level;
}

// The date an XML date text names, read by our reader.
Date xmlDate(const char* iso)
{
    std::string xml = std::string("<plist><date>") + iso + "</date></plist>";
    Value v = plist::read(xml.data(), xml.size());
    EXPECT_TRUE(v.isDate()) << iso;
    // A failed read is recorded above and then answered with a default date, so the caller can go
    // on.
    return v.isDate() ? v.date() : Date();
}

} // namespace

TEST(PropertyList, BinaryRoundTripKeepsKindsAndWidths)
{
    Ref<Dictionary> original = sample();
    String error;
    Ref<Data> bytes = plist::write(Value(original), plist::Format::Binary, &error);
    ASSERT_TRUE(bytes) << error.str();
    // The signature shows that the binary writer ran, before any of the content is compared.
    EXPECT_EQ(text(*bytes).substr(0, 8), "bplist00");

    plist::Format found {};
    Value back = plist::read(*bytes, plist::Mutability::Immutable, &found, &error);
    ASSERT_FALSE(back.isNil()) << error.str();
    EXPECT_EQ(found, plist::Format::Binary);
    EXPECT_TRUE(back.isEqual(Value(original)));

    Ref<Dictionary> d = back.asDictionary();
    // Kinds and widths are checked one by one, because a reader could return equal numbers and
    // still lose the single precision or the signedness.
    EXPECT_TRUE(d->objectForKey(Value("real32")).isSingle());
    EXPECT_EQ(d->objectForKey(Value("real32")).floatValue(), 0.3f);
    EXPECT_FALSE(d->objectForKey(Value("real64")).isSingle());
    EXPECT_EQ(d->objectForKey(Value("int")).width(), 32);
    EXPECT_EQ(d->objectForKey(Value("int64")).width(), 64);
    EXPECT_TRUE(d->objectForKey(Value("umax")).isUnsigned());
    // Read as a signed number this would be -1, so both the flag and the value are checked.
    EXPECT_EQ(d->objectForKey(Value("umax")).unsignedIntegerValue(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(d->objectForKey(Value("imin")).integerValue(), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(d->objectForKey(Value("date")).isDate());
    EXPECT_TRUE(d->objectForKey(Value("bools")).asArray()->objectAtIndex(0).isBool());
    // File order is kept.
    EXPECT_EQ(d->allKeys()->objectAtIndex(0).asString(), "int");
    // First and last key together show that the keys were not sorted or reversed.
    EXPECT_EQ(d->allKeys()->lastObject().asString(), "shared2");

    // Deterministic: writing what was read gives the same bytes.
    Ref<Data> again = plist::write(back, plist::Format::Binary, &error);
    ASSERT_TRUE(again);
    // Holds only if the reader keeps the widths, the key order and the shared strings, since a
    // change in one of them would alter the bytes.
    EXPECT_TRUE(again->isEqual(*bytes));
}

TEST(PropertyList, BinaryWriterUniquesEqualStrings)
{
    // The string has 28 characters, so a second copy would go far beyond the two extra bytes
    // allowed below.
    Ref<Array> once = Array::create({ Value("a long repeated string value") });
    Ref<Array> twice = Array::create({ Value("a long repeated string value"), Value("a long repeated string value") });
    Ref<Data> one = plist::write(Value(once), plist::Format::Binary);
    Ref<Data> two = plist::write(Value(twice), plist::Format::Binary);
    ASSERT_TRUE(one && two);
    // The second element costs one reference and one offset, not another copy.
    EXPECT_LE(two->length(), one->length() + 2);
}

TEST(PropertyList, XMLRoundTrip)
{
    Ref<Dictionary> original = sample();
    String error;
    Ref<Data> bytes = plist::write(Value(original), plist::Format::XML, &error);
    ASSERT_TRUE(bytes) << error.str();
    plist::Format found {};
    Value back = plist::read(*bytes, plist::Mutability::Immutable, &found, &error);
    ASSERT_FALSE(back.isNil()) << error.str();
    EXPECT_EQ(found, plist::Format::XML);
    Ref<Dictionary> d = back.asDictionary();
    // XML has one real type: the float comes back as the double its text names.
    EXPECT_EQ(d->objectForKey(Value("real32")).floatValue(), 0.3f);
    // The single comes back as a double, so it is checked alone above and removed from both copies
    // here. The rest must then be equal as a whole.
    Ref<Dictionary> rest = dynamicRefCast<Dictionary>(original->mutableCopy());
    rest->removeObjectForKey(Value("real32"));
    Ref<Dictionary> restBack = dynamicRefCast<Dictionary>(d->mutableCopy());
    restBack->removeObjectForKey(Value("real32"));
    EXPECT_TRUE(restBack->isEqual(*rest));
    EXPECT_TRUE(d->objectForKey(Value("umax")).isUnsigned());

    Ref<Data> again = plist::write(back, plist::Format::XML);
    ASSERT_TRUE(again);
    // The text matches although "real32" is now a double, because the single was first written as
    // the double it widens to.
    EXPECT_EQ(text(*again), text(*bytes));
}

TEST(PropertyList, SingleRealsKeepTheirValueInEveryFormat)
{
    // XML has one real type, read as a double: a single is written as the
    // double it widens to, so every reader gets the same number back.
    const float cases[] = { 0.1f, 0.3f, -2.5f, 1.0f / 3.0f, 16777216.0f, 3.4e38f, 1e-30f,
        std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN() };
    for (float f : cases) {
        SCOPED_TRACE(f);
        // Widening a float to double is exact, so this is the number each reader has to return.
        const double widened = f;
        // NaN compares unequal even to itself, so it is matched by kind and the other values by
        // exact equality.
        auto sameReal = [&](const Value& v) {
            return v.isReal() && (std::isnan(widened) ? std::isnan(v.rawReal()) : v.rawReal() == widened);
        };
        String error;
        Ref<Data> xml = plist::write(Value(f), plist::Format::XML, &error);
        ASSERT_TRUE(xml) << error.str();
        Value fromXML = plist::read(*xml, plist::Mutability::Immutable, nullptr, &error);
        EXPECT_TRUE(sameReal(fromXML)) << text(*xml);
        EXPECT_FALSE(fromXML.isSingle());

        // The binary form keeps the 4-byte real.
        Ref<Data> binary = plist::write(Value(f), plist::Format::Binary, &error);
        ASSERT_TRUE(binary) << error.str();
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        const uint8_t real32[] = { 0x22, uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits) };
        // The number is the root object, so it starts right after the 8-byte header: a marker
        // byte, then the four bytes of the float, most significant first.
        EXPECT_EQ(std::memcmp(binary->bytes() + 8, real32, sizeof real32), 0);
        Value fromBinary = plist::read(*binary, plist::Mutability::Immutable, nullptr, &error);
        EXPECT_TRUE(fromBinary.isSingle());
        EXPECT_TRUE(sameReal(fromBinary));
    }
    Ref<Data> tenth = plist::write(Value(0.1f), plist::Format::XML);
    ASSERT_TRUE(tenth);
    // Written as 0.1, the text would be shorter but would name a different double from the one
    // this float widens to.
    EXPECT_NE(text(*tenth).find("<real>0.10000000149011612</real>"), std::string::npos) << text(*tenth);
}

TEST(PropertyList, XMLCarriesCharactersAtTheEdgesOfItsRange)
{
    // XML 1.0 excludes U+FFFE, U+FFFF and the surrogates; its neighbours pass.
    const char* cases[] = {
        "\t\n\r",
        "\xED\x9F\xBF", // U+D7FF
        "\xEE\x80\x80", // U+E000
        "\xEF\xB7\x90", // U+FDD0
        "\xEF\xBF\xBD", // U+FFFD
        "\xF0\x9F\xBF\xBF", // U+1FFFF
        "\xF4\x8F\xBF\xBF", // U+10FFFF
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        // The characters serve as both key and value, because both have to be escaped and read
        // back correctly.
        Value v = Value(Dictionary::create({ { Value(c), Value(c) } }));
        String error;
        Ref<Data> bytes = plist::write(v, plist::Format::XML, &error);
        ASSERT_TRUE(bytes) << error.str();
        Value back = plist::read(*bytes, plist::Mutability::Immutable, nullptr, &error);
        // The first case needs an escaped carriage return: XML parsers turn a literal one into a
        // line feed, and the strings would no longer match.
        EXPECT_TRUE(back.isEqual(v)) << error.str();
    }
    // Strings never hold an unpaired surrogate: it becomes U+FFFD when the
    // string is made, which XML carries.
    const char16_t lone[] = { u'a', char16_t(0xD800), u'b' };
    String made = String::fromUTF16(lone, 3);
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(made, "a\xEF\xBF\xBD" "b");
    Ref<Data> bytes = plist::write(Value(made), plist::Format::XML);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(plist::read(*bytes).isEqual(Value(made)));
}

TEST(PropertyList, XMLDatesHoldFourDigitYears)
{
    // Both ends of the range come from our own XML reader, and the neighbouring cases are derived
    // from them by adding or subtracting seconds.
    const Date first = xmlDate("0000-01-01T00:00:00Z");
    const Date last = xmlDate("9999-12-31T23:59:59Z");
    // In each row either the text or the refusal's name is set, never both, and the test branches
    // on that. The cases one second past the end and half a second before the start pin the limits
    // exactly.
    const struct {
        const char* label;
        Date date;
        const char* text; // the XML text, or null when XML must refuse the date
        const char* named; // what the refusal names
    } cases[] = {
        { "first second of year 0", first, "0000-01-01T00:00:00Z", nullptr },
        { "last second of year 9999", last, "9999-12-31T23:59:59Z", nullptr },
        { "fraction in the last second", last.dateByAddingTimeInterval(0.75), "9999-12-31T23:59:59Z", nullptr },
        { "distant past", Date::distantPast(), "0000-12-30T00:00:00Z", nullptr },
        { "distant future", Date::distantFuture(), "4001-01-01T00:00:00Z", nullptr },
        { "year 10000", last.dateByAddingTimeInterval(1), nullptr, "+10000-01-01T00:00:00Z" },
        { "just before year 0", first.dateByAddingTimeInterval(-0.5), nullptr, "-0001-12-31T23:59:59Z" },
        { "far past", Date(-1e300), nullptr, "-1e+300 seconds" },
        { "infinity", Date(std::numeric_limits<double>::infinity()), nullptr, "+infinity seconds" },
        { "not a number", Date(std::numeric_limits<double>::quiet_NaN()), nullptr, "nan seconds" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Kept as the plain number, since both round trips below are judged against it.
        const double seconds = c.date.timeIntervalSinceReferenceDate();
        Value v = Value(Array::create({ Value(c.date) }));
        String error;
        Ref<Data> xml = plist::write(v, plist::Format::XML, &error);
        if (c.text) {
            ASSERT_TRUE(xml) << error.str();
            EXPECT_NE(text(*xml).find(std::string("<date>") + c.text + "</date>"), std::string::npos) << text(*xml);
            Value back = plist::read(*xml, plist::Mutability::Immutable, nullptr, &error);
            ASSERT_TRUE(back.asArray()) << error.str();
            // XML text has whole seconds, rounded down: 0.75 past the last second of 9999 still
            // prints that second. Rounding to the nearest would carry it into the year 10000.
            EXPECT_EQ(back.asArray()->objectAtIndex(0).date().timeIntervalSinceReferenceDate(), std::floor(seconds));
        } else {
            EXPECT_FALSE(xml) << text(*xml);
            // The message must name the date itself as well as the allowed range. Values too large
            // for a calendar date, and NaN, are named in seconds.
            EXPECT_NE(error.str().find(c.named), std::string::npos) << error.str();
            EXPECT_NE(error.str().find("0000-9999"), std::string::npos) << error.str();
        }
        // The binary form holds any date, and gives it back exactly.
        Ref<Data> binary = plist::write(v, plist::Format::Binary, &error);
        ASSERT_TRUE(binary) << error.str();
        Value back = plist::read(*binary, plist::Mutability::Immutable, nullptr, &error);
        ASSERT_TRUE(back.asArray()) << error.str();
        const double read = back.asArray()->objectAtIndex(0).date().timeIntervalSinceReferenceDate();
        // NaN is not equal to itself, so it needs its own test; other dates must match to the last
        // bit of the fraction.
        EXPECT_TRUE(std::isnan(seconds) ? std::isnan(read) : read == seconds);
    }
}

TEST(PropertyList, SharedContainersAreWrittenOnceInBinary)
{
    // 60 distinct arrays that expand to 2^60 strings.
    Value shared = sharedLevels(60);
    String error;
    Ref<Data> bytes = plist::write(shared, plist::Format::Binary, &error);
    ASSERT_TRUE(bytes) << error.str();
    // The expected size is 8 for the header, 60 * 3 for the arrays, 2 for the string, 61 offsets
    // and 32 for the trailer: 283 bytes. A writer that repeated even the lower levels would soon
    // pass 400.
    EXPECT_LT(bytes->length(), 400u);
    Value back = plist::read(*bytes, plist::Mutability::Immutable, nullptr, &error);
    ASSERT_FALSE(back.isNil()) << error.str();
    // Same shape: each level an array of two references to one next level.
    Value level = back;
    // Goes down one level at a time, 60 steps in all, where a comparison by content could visit
    // 2^60 leaves.
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        Ref<Array> array = level.asArray();
        ASSERT_TRUE(array);
        ASSERT_EQ(array->count(), 2u);
        // Compares identity and not content: the reader must hand out one object for both
        // references.
        EXPECT_EQ(array->objectAtIndex(0).objectPointer(), array->objectAtIndex(1).objectPointer());
        level = array->objectAtIndex(0);
    }
    EXPECT_TRUE(level.isEqual(Value("x")));
    Ref<Data> again = plist::write(back, plist::Format::Binary);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(*bytes));

    // The text forms cannot share: refused within the work budget.
    for (plist::Format format : { plist::Format::XML, plist::Format::OpenStep }) {
        SCOPED_TRACE(static_cast<int>(format));
        // Emptied so that the text checked below comes from this format's refusal.
        error = String();
        EXPECT_FALSE(plist::write(shared, format, &error));
        EXPECT_NE(error.str().find("only the binary form can share"), std::string::npos) << error.str();
        // The validity check has to agree with the writer, and it too must finish without walking
        // the full expansion.
        EXPECT_FALSE(plist::isValid(shared, format));
    }
    EXPECT_TRUE(plist::isValid(shared, plist::Format::Binary));

    // A data object and an array referenced twice each cost one copy.
    Ref<Array> list = Array::create({ Value(bytesData(200)), Value("a"), Value("b"), Value(int32_t(3)) });
    // The data object sits inside the list and beside it, so even this smaller version refers to
    // it twice. The larger one adds two more references and no new objects, hence the two bytes
    // allowed.
    Ref<Data> once = plist::write(Value(Array::create({ Value(list), list->objectAtIndex(0) })), plist::Format::Binary);
    Ref<Data> twice = plist::write(
        Value(Array::create({ Value(list), list->objectAtIndex(0), Value(list), list->objectAtIndex(0) })),
        plist::Format::Binary);
    ASSERT_TRUE(once && twice);
    EXPECT_LE(twice->length(), once->length() + 2);
}

TEST(PropertyList, ModeratelySharedContainersStayReadableAndWritable)
{
    // One dictionary referenced 1000 times: written once in binary, yet a
    // mutable read (1000 distinct copies) and the XML text fit the budget.
    std::vector<std::pair<Value, Value>> entries;
    for (int i = 0; i < 50; ++i)
        entries.emplace_back(Value("key " + std::to_string(i)), Value("value " + std::to_string(i)));
    Value settings = Value(Dictionary::create(entries));
    // Copies one value 1000 times, so all the elements refer to the same dictionary.
    Value list = Value(Array::create(std::vector<Value>(1000, settings)));

    String error;
    Ref<Data> binary = plist::write(list, plist::Format::Binary, &error);
    ASSERT_TRUE(binary) << error.str();
    // A dictionary of 50 pairs needs at least 100 bytes of references, so a copy for each element
    // would take over 100,000 bytes. Staying below 4000 shows that it was written once.
    EXPECT_LT(binary->length(), 4000u);
    Value copies = plist::read(*binary, plist::Mutability::MutableContainers, nullptr, &error);
    ASSERT_TRUE(copies.asArray()) << error.str();
    // Expanded, the list has 1000 dictionaries with 100 keys and values each, around 100,000
    // items. The work budget must let this pass while it still stops the doubling structures
    // above.
    ASSERT_EQ(copies.asArray()->count(), 1000u);
    Ref<Dictionary> firstCopy = copies.asArray()->objectAtIndex(0).asDictionary();
    Ref<Dictionary> lastCopy = copies.asArray()->lastObject().asDictionary();
    ASSERT_TRUE(firstCopy && lastCopy);
    EXPECT_TRUE(firstCopy->isMutable());
    // The first and last elements are the furthest apart, and they must be separate objects with
    // the same content.
    EXPECT_NE(firstCopy.get(), lastCopy.get());
    EXPECT_TRUE(lastCopy->isEqual(*settings.asDictionary()));

    Ref<Data> xml = plist::write(list, plist::Format::XML, &error);
    ASSERT_TRUE(xml) << error.str();
    // XML repeats the dictionary 1000 times, so what is read back equals the list by content.
    EXPECT_TRUE(plist::read(*xml).isEqual(list));
}

TEST(PropertyList, XMLTextForm)
{
    // The keys are deliberately out of alphabetical order, so the expected text also shows that
    // the writer keeps the order of insertion.
    Ref<Dictionary> d = Dictionary::create({
        { Value("b"), Value(int32_t(1)) },
        { Value("a"), Value(Array::create({ Value(true), Value(0.1), Value(-2.5f) })) },
        { Value("d"), Value(bytesData(3)) },
        { Value("t"), Value(Date(0)) },
        { Value("s"), Value("<&>\r") },
        { Value("e"), Value(Dictionary::create()) },
        { Value("big"), Value(std::numeric_limits<uint64_t>::max()) },
    });
    Ref<Data> bytes = plist::write(Value(d), plist::Format::XML);
    ASSERT_TRUE(bytes);
    // Compared as a whole, so indentation is part of the contract: base64 lines start at the same
    // depth as their data tag, an empty dictionary becomes one closed tag, and the carriage return
    // is written as a character reference.
    EXPECT_EQ(text(*bytes),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist SYSTEM \"PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>b</key>\n"
        "\t<integer>1</integer>\n"
        "\t<key>a</key>\n"
        "\t<array>\n"
        "\t\t<true/>\n"
        "\t\t<real>0.1</real>\n"
        "\t\t<real>-2.5</real>\n"
        "\t</array>\n"
        "\t<key>d</key>\n"
        "\t<data>\n"
        "\tAAcO\n"
        "\t</data>\n"
        "\t<key>t</key>\n"
        "\t<date>2001-01-01T00:00:00Z</date>\n"
        "\t<key>s</key>\n"
        "\t<string>&lt;&amp;&gt;&#13;</string>\n"
        "\t<key>e</key>\n"
        "\t<dict/>\n"
        "\t<key>big</key>\n"
        "\t<integer>18446744073709551615</integer>\n"
        "</dict>\n"
        "</plist>\n");
    // The carriage return survives the trip.
    Value back = plist::read(*bytes);
    EXPECT_EQ(back.asDictionary()->objectForKey(Value("s")).asString(), "<&>\r");
}

TEST(PropertyList, XMLReaderAcceptsLooseForms)
{
    // These are forms our writer does not produce but the reader must take. The data row drops the
    // spaces and line break to get AAcO, bytes 0, 7 and 14. The 1970 date is 978307200 seconds
    // before the 2001 reference, hence its negative value.
    const struct {
        const char* label;
        const char* text;
        Value expected;
    } cases[] = {
        { "bare value without <plist>", "<array><string>x</string></array>", Value(Array::create({ Value("x") })) },
        { "hex integer", "<plist><integer>0x1F</integer></plist>", Value(31) },
        { "negative integer", "<plist><integer>-9223372036854775808</integer></plist>",
            Value(std::numeric_limits<int64_t>::min()) },
        { "base64 with spaces", "<plist><data> AA\n cO </data></plist>", Value(bytesData(3)) },
        { "date with fraction", "<plist><date>2001-01-01T00:00:01.5Z</date></plist>", Value(Date(1.5)) },
        { "date before the reference", "<plist><date>1970-01-01T00:00:00Z</date></plist>",
            Value(Date(-978307200.0)) },
        { "infinity", "<plist><real>+infinity</real></plist>", Value(std::numeric_limits<double>::infinity()) },
        { "empty string element", "<plist><string/></plist>", Value("") },
        { "entity and CDATA", "<plist><string>a&amp;<![CDATA[<b>]]></string></plist>", Value("a&<b>") },
        { "duplicate key keeps the last value", "<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>",
            Value(Dictionary::create({ { Value("k"), Value(2) } })) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        String error;
        Value v = plist::read(c.text, std::strlen(c.text), plist::Mutability::Immutable, nullptr, &error);
        // Stops here on a refusal, so that the reader's message is shown instead of a failed
        // comparison with nil.
        ASSERT_FALSE(v.isNil()) << error.str();
        EXPECT_TRUE(v.isEqual(c.expected)) << v.description().str();
    }
}

TEST(PropertyList, OpenStepReader)
{
    // Unquoted words are strings, so 1 is expected as "1" and not as a number. The first row also
    // takes a comma before the closing bracket, mixed-case hex with spaces, and the octal escape
    // 101, which is 'A'. A strings file needs no braces, an entry without a value stands for
    // itself, and a file with only comments is an empty dictionary, not an error.
    const struct {
        const char* label;
        const char* text;
        Value expected;
    } cases[] = {
        { "dictionary with comments, arrays, data and escapes",
            "// leading comment\n{ a = 1; \"b c\" = ( x, \"y\\n\\U00e9\\101\", <0a0B ff> ,); /* inner */ d = {}; }",
            Value(Dictionary::create({
                { Value("a"), Value("1") },
                { Value("b c"), Value(Array::create({ Value("x"), Value("y\né" "A"), Value(Data::create("\x0a\x0b\xff", 3)) })) },
                { Value("d"), Value(Dictionary::create()) },
            })) },
        { "strings file", "\"k1\" = \"v1\";\n/* note */\n\"k2\" = \"v\\U00e9\";\n\"solo\";\n",
            Value(Dictionary::create({ { Value("k1"), Value("v1") }, { Value("k2"), Value("vé") }, { Value("solo"), Value("solo") } })) },
        { "empty strings file", "  // nothing\n", Value(Dictionary::create()) },
        { "bare word", "word", Value("word") },
        { "surrogate pair escape", "\"\\UD83D\\UDE00\"", Value("😀") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        String error;
        plist::Format found {};
        Value v = plist::read(c.text, std::strlen(c.text), plist::Mutability::Immutable, &found, &error);
        ASSERT_FALSE(v.isNil()) << error.str();
        // Each text has to be recognised as the old-style form, even the single bare word that has
        // no punctuation to go by.
        EXPECT_EQ(found, plist::Format::OpenStep);
        EXPECT_TRUE(v.isEqual(c.expected)) << v.description().str();
    }
}

TEST(PropertyList, OpenStepReadsUTF16StringsFiles)
{
    // The byte order mark comes first, since it tells the reader which of the two orders follows.
    // The emoji takes two units, so a surrogate pair is decoded too.
    std::u16string text = u"\uFEFF\"greeting\" = \"Grüße 😀\";";
    for (bool bigEndian : { false, true }) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        std::vector<uint8_t> bytes;
        // Splits each unit by hand, which gives both orders whatever the byte order of the machine
        // running the test.
        for (char16_t unit : text) {
            uint8_t hi = static_cast<uint8_t>(unit >> 8), lo = static_cast<uint8_t>(unit);
            bytes.push_back(bigEndian ? hi : lo);
            bytes.push_back(bigEndian ? lo : hi);
        }
        Value v = plist::read(bytes.data(), bytes.size());
        ASSERT_TRUE(v.asDictionary());
        EXPECT_EQ(v.asDictionary()->objectForKey(Value("greeting")).asString(), "Grüße 😀");
    }
}

TEST(PropertyList, OpenStepRoundTripOfTextKinds)
{
    // Holds only strings, data and containers: this form has no number type, and the writer
    // refuses numbers. The second value needs quotes and escapes for a semicolon, quotes, a line
    // feed, a backslash and a non-ASCII letter.
    Ref<Dictionary> d = Dictionary::create({
        { Value("plain"), Value("word") },
        { Value("needs quotes"), Value("a b; \"c\"\n\\ é") },
        { Value("list"), Value(Array::create({ Value(""), Value(bytesData(5)), Value(Dictionary::create()) })) },
    });
    String error;
    Ref<Data> bytes = plist::write(Value(d), plist::Format::OpenStep, &error);
    ASSERT_TRUE(bytes) << error.str();
    Value back = plist::read(*bytes, plist::Mutability::Immutable, nullptr, &error);
    ASSERT_FALSE(back.isNil()) << error.str() << "\n" << text(*bytes);
    EXPECT_TRUE(back.isEqual(Value(d))) << text(*bytes);

    // A string at the top level needs quotes as well; without them the space would end the word
    // and leave the rest as trailing text.
    Ref<Data> top = plist::write(Value("two words"), plist::Format::OpenStep);
    ASSERT_TRUE(top);
    EXPECT_TRUE(plist::read(*top).isEqual(Value("two words")));
}

TEST(PropertyList, MutabilityOptions)
{
    Ref<Dictionary> d = Dictionary::create({
        { Value("list"), Value(Array::create({ Value(bytesData(2)) })) },
        { Value("name"), Value("x") },
    });
    // All three readers build their own containers, so each has to follow the option by itself.
    for (plist::Format format : { plist::Format::Binary, plist::Format::XML, plist::Format::OpenStep }) {
        SCOPED_TRACE(static_cast<int>(format));
        Ref<Data> bytes = plist::write(Value(d), format);
        ASSERT_TRUE(bytes);
        for (plist::Mutability m : { plist::Mutability::Immutable, plist::Mutability::MutableContainers,
                 plist::Mutability::MutableContainersAndLeaves }) {
            Value v = plist::read(*bytes, m);
            Ref<Dictionary> top = v.asDictionary();
            ASSERT_TRUE(top);
            Ref<Array> list = top->objectForKey(Value("list")).asArray();
            ASSERT_TRUE(list);
            // A data object stands for the leaves here. It must be mutable in the last mode only,
            // while both containers are mutable in the last two.
            Ref<Data> leaf = list->objectAtIndex(0).asData();
            ASSERT_TRUE(leaf);
            EXPECT_EQ(top->isMutable(), m != plist::Mutability::Immutable);
            EXPECT_EQ(list->isMutable(), m != plist::Mutability::Immutable);
            EXPECT_EQ(leaf->isMutable(), m == plist::Mutability::MutableContainersAndLeaves);
        }
    }
}

TEST(PropertyList, MutableReadGivesDistinctContainersForSharedReferences)
{
    // Binary lists may reference one object twice; mutable results must not alias.
    Ref<Array> inner = Array::create({ Value("x") });
    Ref<Array> outer = Array::create({ Value(inner), Value(inner) });
    // The writer stores the inner array once and refers to it twice, which is what makes aliasing
    // possible on the way back.
    Ref<Data> bytes = plist::write(Value(outer), plist::Format::Binary);
    ASSERT_TRUE(bytes);
    Value v = plist::read(*bytes, plist::Mutability::MutableContainers);
    Ref<Array> a = v.asArray()->objectAtIndex(0).asArray();
    Ref<Array> b = v.asArray()->objectAtIndex(1).asArray();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // Changes one copy to show that the separation is real: the other must still hold its single
    // element.
    a->addObject(Value("y"));
    EXPECT_EQ(b->count(), 1u);
}

TEST(PropertyList, WriteRefusesWhatIsNotAPropertyList)
{
    // The array contains itself, so a writer that followed it without noticing would never finish.
    Ref<Array> loop = Array::createMutable();
    loop->addObject(Value("x"));
    loop->addObject(Value(loop));
    // One 500-level array, reached again 20 levels further down.
    Value deep = nestedArrays(500);
    // The 500-level array is within the limit by itself, but through 20 wrappers and the outer
    // array it lies 521 levels down. A writer that skipped it as already seen after the direct
    // path would miss this, so depth has to count along the deepest path.
    Value deeper = deep;
    for (int i = 0; i < 20; ++i)
        deeper = Value(Array::create({ deeper }));
    // sharedLevels(30) stands for 2^30 strings, far beyond what a text form may write out. The
    // date of 1e12 seconds falls more than 31,000 years after 2001. The nesting row is built from
    // the library's own constant, so it follows that limit if it changes.
    const struct {
        const char* label;
        Value value;
        plist::Format format;
        bool validKinds; // the kinds fit the format; only the writer can refuse it
    } cases[] = {
        { "nil", Value(), plist::Format::Binary, false },
        { "null marker inside", Value(Array::create({ Value::null() })), plist::Format::XML, false },
        { "non-string key", Value(Dictionary::create({ { Value(1), Value("x") } })), plist::Format::Binary, false },
        { "other object", Value(Ref<Object>(Array::create()->objectEnumerator())), plist::Format::Binary, false },
        { "cycle", Value(loop), plist::Format::Binary, false },
        { "cycle in XML", Value(loop), plist::Format::XML, false },
        { "control character in XML", Value("bell\a"), plist::Format::XML, true },
        { "U+FFFE in XML", Value("a\xEF\xBF\xBE"), plist::Format::XML, true },
        { "U+FFFF in an XML key", Value(Dictionary::create({ { Value("\xEF\xBF\xBF"), Value(1) } })),
            plist::Format::XML, true },
        { "date past the year 9999 in XML", Value(Date(1e12)), plist::Format::XML, true },
        { "containers shared past the XML budget", sharedLevels(30), plist::Format::XML, false },
        { "containers shared past the old-style budget", sharedLevels(30), plist::Format::OpenStep, false },
        { "shared array nested past the limit", Value(Array::create({ deep, deeper })), plist::Format::Binary, false },
        { "number in the old-style form", Value(Array::create({ Value(1) })), plist::Format::OpenStep, false },
        { "nesting past the limit", nestedArrays(plist::kMaximumDepth + 2), plist::Format::Binary, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        String error;
        EXPECT_FALSE(plist::write(c.value, c.format, &error));
        EXPECT_FALSE(error.isEmpty());
        // The validity check looks at kinds and structure, not at the characters in a string or
        // the year of a date. Those rows therefore expect true although the write fails; cycles,
        // depth and expansion are caught by both.
        EXPECT_EQ(plist::isValid(c.value, c.format), c.validKinds);
    }
    // The array holds a counted reference to itself, so it would never be freed unless it were
    // emptied.
    loop->removeAllObjects(); // break the cycle
    EXPECT_TRUE(plist::isValid(Value(sample()), plist::Format::Binary));
    // The same string is refused in XML above, so the limit belongs to that format and not to
    // strings as such.
    EXPECT_TRUE(plist::write(Value("bell\a"), plist::Format::Binary));
}
