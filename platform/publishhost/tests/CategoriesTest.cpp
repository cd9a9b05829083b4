// The host's categories: digests, numbers, dates, escapes, JSON, XML lookups.
#include "publishhost/KVWCollectionAdditions.hpp"
#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "fnd/Exception.hpp"
#include "xml/Document.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

namespace S = KVWStringAdditions;

namespace {

// Checks the string, collection and XML helpers against fixed expected results. Each test builds
// its own input, so they share no objects and need no order. Two reach outside the helpers: the
// date test changes the process locale and puts "C" back, and the JSON test writes a file under
// TMPDIR and has python3 parse it.
TEST(KVWStringAdditions, DigestsAndNumbers)
{
    EXPECT_EQ(S::md5Digest(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(S::md5Digest("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    struct Case { const char* text; uint64_t value; };
    const Case cases[] = { { "42abc", 42 }, { "  7", 7 }, { "abc", 0 }, { "", 0 }, { "-5", 0 },
        { "18446744073709551615", UINT64_MAX }, { "99999999999999999999999", UINT64_MAX } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(S::unsignedLongLongValue(c.text), c.value);
        EXPECT_EQ(S::unsignedLongValue(c.text), c.value);
    }
    EXPECT_EQ(S::stringWithUnsignedLong(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(S::stringWithDouble(0.1), "0.1");
    EXPECT_EQ(std::stod(S::stringWithDouble(1234567890.123456).str()), 1234567890.123456);
    EXPECT_NE(S::uuidString(), S::uuidString());
    EXPECT_EQ(S::uuidString().length(), 36u);
}

// A protocol date must keep its English names whatever locale the process has set, so the same
// instant is formatted under several.
TEST(KVWStringAdditions, RFC1123IsLocaleIndependent)
{
    // 1994-11-06 08:49:37 UTC.
    fnd::Date date = fnd::Date::dateWithTimeIntervalSince1970(784111777);
    for (const char* locale : { "C", "C.UTF-8", "POSIX" }) {
        SCOPED_TRACE(locale);
        std::setlocale(LC_ALL, locale);
        EXPECT_EQ(S::RFC1123DateString(date), "Sun, 06 Nov 1994 08:49:37 GMT");
    }
    // The locale is process-wide, so it is set back before later tests run.
    std::setlocale(LC_ALL, "C");
    // fnd::Date counts from the start of 2001, not from 1970, so 0 is a valid date here.
    EXPECT_EQ(S::RFC1123DateString(fnd::Date(0)), "Mon, 01 Jan 2001 00:00:00 GMT");
}

TEST(KVWStringAdditions, EscapesAndMarkup)
{
    fnd::String escaped = S::addingPercentEscapes("a&b=c+d/e?f");
    EXPECT_EQ(escaped, "a%26b%3Dc%2Bd%2Fe%3Ff");
    // '%' is missing from this list because the escapes themselves put it in the result.
    for (char reserved : std::string_view(":/?#[]@!$&'()*+,;= "))
        EXPECT_FALSE(escaped.contains(fnd::String(std::string(1, reserved)))) << reserved;
    // The second argument adds '.' to what is escaped; by default it would stay as it is.
    EXPECT_EQ(S::addingPercentEscapes("a.b", "."), "a%2Eb");
    // One character, two UTF-8 bytes (C3 A9), so two escapes.
    EXPECT_EQ(S::addingPercentEscapes("caf\u00e9"), "caf%C3%A9");
    EXPECT_EQ(S::addingAmpersandMarkupEntity("a&b&&"), "a&amp;b&amp;&amp;");
    EXPECT_EQ(S::replacingMarkupEntities("&lt;include&gt;a&amp;b"), "<include>a&b");
    EXPECT_EQ(S::removingHTMLTags("<b>bold</b> text"), "bold text");
    EXPECT_EQ(S::compareToString("abc", "ABC", false), fnd::ComparisonResult::Same);
    EXPECT_NE(S::compareToString("abc", "ABC", true), fnd::ComparisonResult::Same);
}

// A separate parser judges the output, so quoting, number and boolean forms are checked by meaning
// rather than by exact text.
TEST(KVWArrayAdditions, JSONParsesBackInPython)
{
    auto tags = fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { "tag_text", "a \"b\"" }, { "x", 12.5 },
        { "tag_uid", fnd::Value(int64_t(100000123456789)) }, { "ok", true } })) });
    fnd::String json = KVWArrayAdditions::jsonStringValue(*tags);
    // TMPDIR must be set, because std::string cannot be built from a null pointer.
    const std::string path = std::string(std::getenv("TMPDIR")) + "/tags.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // python3 opens it.
    std::ofstream(path) << json.utf8();
    const std::string command = "python3 -c \"import json,sys; v=json.load(open(sys.argv[1])); "
                                "sys.exit(0 if v==[{'tag_text':'a \\\"b\\\"','x':12.5,'tag_uid':100000123456789,'ok':True}] else 1)\" "
        + path;
    // The script exits with 0 only if the parsed value equals the expected list; a parse error
    // also gives a nonzero status.
    EXPECT_EQ(std::system(command.c_str()), 0) << json.utf8();
    EXPECT_EQ(KVWArrayAdditions::jsonStringValue(*fnd::Array::create({ "me@example.com" })), "[\"me@example.com\"]");
    // Raw data has no JSON form, so the call must throw instead of writing something in its place.
    auto bad = fnd::Array::create({ fnd::Value(fnd::Data::create()) });
    EXPECT_THROW(KVWArrayAdditions::jsonStringValue(*bad), fnd::Exception);
}

// Nil arguments must leave the container as it was, and the unique variant must also skip a value
// already present.
TEST(KVWArrayAdditions, IfNotNilAdditions)
{
    auto array = fnd::Array::createMutable();
    KVWArrayAdditions::addObjectIfNotNil(*array, fnd::Value());
    KVWArrayAdditions::addObjectIfNotNil(*array, "a");
    KVWArrayAdditions::addUniqueObjectIfNotNil(*array, "a");
    KVWArrayAdditions::addUniqueObjectIfNotNil(*array, "b");
    KVWArrayAdditions::addObjectsFromArrayIfNotNil(*array, nullptr);
    // Of five calls only the first "a" and the "b" are stored: the nil, the repeated "a" and the
    // null array add nothing.
    EXPECT_EQ(array->count(), 2u);
    auto dictionary = fnd::Dictionary::createMutable();
    KVWDictionaryAdditions::setObjectIfNotNil(*dictionary, fnd::Value(), "k");
    EXPECT_EQ(dictionary->count(), 0u);
    KVWDictionaryAdditions::setObjectIfNotNil(*dictionary, "v", "k");
    // Removing with a nil key must keep the "k" entry, which the count below confirms.
    KVWDictionaryAdditions::removeObjectForKeyIfNotNil(*dictionary, fnd::Value());
    EXPECT_EQ(dictionary->count(), 1u);
    KVWDictionaryAdditions::removeObjectForKeyIfNotNil(*dictionary, "k");
    EXPECT_EQ(dictionary->count(), 0u);
}

// The document places "c" one level below "b" to tell the lookups over direct children from the
// deep search.
TEST(KVWXMLElementAdditions, Lookups)
{
    auto doc = xml::Document::create(R"(<r><a k="1"/><b><c k="2">deep</c></b><a k="3"/></r>)");
    ASSERT_TRUE(doc);
    auto root = doc->rootElement();
    EXPECT_EQ(KVWXMLElementAdditions::elementForName(*root, "a")->attributeForName("k").value(), "1");
    // "c" is a grandchild of the root, so the direct lookup misses it while findElementForTag
    // reaches it.
    EXPECT_FALSE(KVWXMLElementAdditions::elementForName(*root, "c"));
    EXPECT_EQ(KVWXMLElementAdditions::findElementForTag(*root, "c")->stringValue(), "deep");
    EXPECT_EQ(KVWXMLElementAdditions::findElementWithValueForAttribute(*root, "3", "k")->name(), "a");
    // k="2" exists only on the nested "c", outside the direct children this lookup scans.
    EXPECT_FALSE(KVWXMLElementAdditions::findElementWithValueForAttribute(*root, "2", "k"));
    KVWXMLElementAdditions::addChildIfNotNil(*root, nullptr);
    auto extra = xml::Element::create("d");
    KVWXMLElementAdditions::addChildIfNotNil(*root, extra.get());
    // Three original children plus "d"; the null call added none.
    EXPECT_EQ(root->childElements().size(), 4u);
}

} // namespace
