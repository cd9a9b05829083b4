// Property lists: round trips through the three formats, the exact XML text,
// widths kept by the binary form, mutability options and write refusals.

#include "fnd/PropertyList.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using namespace fnd;

namespace {

Value nestedArrays(int depth)
{
    Value inner = Value(Array::create({ Value("bottom") }));
    for (int i = 1; i < depth; ++i)
        inner = Value(Array::create({ inner }));
    return inner;
}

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

std::string text(const Data& data) { return std::string(reinterpret_cast<const char*>(data.bytes()), data.length()); }

} // namespace

TEST(PropertyList, BinaryRoundTripKeepsKindsAndWidths)
{
    Ref<Dictionary> original = sample();
    String error;
    Ref<Data> bytes = plist::write(Value(original), plist::Format::Binary, &error);
    ASSERT_TRUE(bytes) << error.str();
    EXPECT_EQ(text(*bytes).substr(0, 8), "bplist00");

    plist::Format found {};
    Value back = plist::read(*bytes, plist::Mutability::Immutable, &found, &error);
    ASSERT_FALSE(back.isNil()) << error.str();
    EXPECT_EQ(found, plist::Format::Binary);
    EXPECT_TRUE(back.isEqual(Value(original)));

    Ref<Dictionary> d = back.asDictionary();
    EXPECT_TRUE(d->objectForKey(Value("real32")).isSingle());
    EXPECT_EQ(d->objectForKey(Value("real32")).floatValue(), 0.3f);
    EXPECT_FALSE(d->objectForKey(Value("real64")).isSingle());
    EXPECT_EQ(d->objectForKey(Value("int")).width(), 32);
    EXPECT_EQ(d->objectForKey(Value("int64")).width(), 64);
    EXPECT_TRUE(d->objectForKey(Value("umax")).isUnsigned());
    EXPECT_EQ(d->objectForKey(Value("umax")).unsignedIntegerValue(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(d->objectForKey(Value("imin")).integerValue(), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(d->objectForKey(Value("date")).isDate());
    EXPECT_TRUE(d->objectForKey(Value("bools")).asArray()->objectAtIndex(0).isBool());
    // File order is kept.
    EXPECT_EQ(d->allKeys()->objectAtIndex(0).asString(), "int");
    EXPECT_EQ(d->allKeys()->lastObject().asString(), "shared2");

    // Deterministic: writing what was read gives the same bytes.
    Ref<Data> again = plist::write(back, plist::Format::Binary, &error);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(*bytes));
}

TEST(PropertyList, BinaryWriterUniquesEqualStrings)
{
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
    Ref<Dictionary> rest = dynamicRefCast<Dictionary>(original->mutableCopy());
    rest->removeObjectForKey(Value("real32"));
    Ref<Dictionary> restBack = dynamicRefCast<Dictionary>(d->mutableCopy());
    restBack->removeObjectForKey(Value("real32"));
    EXPECT_TRUE(restBack->isEqual(*rest));
    EXPECT_TRUE(d->objectForKey(Value("umax")).isUnsigned());

    Ref<Data> again = plist::write(back, plist::Format::XML);
    ASSERT_TRUE(again);
    EXPECT_EQ(text(*again), text(*bytes));
}

TEST(PropertyList, XMLTextForm)
{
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
        ASSERT_FALSE(v.isNil()) << error.str();
        EXPECT_TRUE(v.isEqual(c.expected)) << v.description().str();
    }
}

TEST(PropertyList, OpenStepReader)
{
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
        EXPECT_EQ(found, plist::Format::OpenStep);
        EXPECT_TRUE(v.isEqual(c.expected)) << v.description().str();
    }
}

TEST(PropertyList, OpenStepReadsUTF16StringsFiles)
{
    std::u16string text = u"\uFEFF\"greeting\" = \"Grüße 😀\";";
    for (bool bigEndian : { false, true }) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        std::vector<uint8_t> bytes;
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
    Ref<Data> bytes = plist::write(Value(outer), plist::Format::Binary);
    ASSERT_TRUE(bytes);
    Value v = plist::read(*bytes, plist::Mutability::MutableContainers);
    Ref<Array> a = v.asArray()->objectAtIndex(0).asArray();
    Ref<Array> b = v.asArray()->objectAtIndex(1).asArray();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    a->addObject(Value("y"));
    EXPECT_EQ(b->count(), 1u);
}

TEST(PropertyList, WriteRefusesWhatIsNotAPropertyList)
{
    Ref<Array> loop = Array::createMutable();
    loop->addObject(Value("x"));
    loop->addObject(Value(loop));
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
        { "number in the old-style form", Value(Array::create({ Value(1) })), plist::Format::OpenStep, false },
        { "nesting past the limit", nestedArrays(plist::kMaximumDepth + 2), plist::Format::Binary, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        String error;
        EXPECT_FALSE(plist::write(c.value, c.format, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(plist::isValid(c.value, c.format), c.validKinds);
    }
    loop->removeAllObjects(); // break the cycle
    EXPECT_TRUE(plist::isValid(Value(sample()), plist::Format::Binary));
    EXPECT_TRUE(plist::write(Value("bell\a"), plist::Format::Binary));
}
