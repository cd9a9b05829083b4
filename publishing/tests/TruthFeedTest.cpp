// The listing feed: entries into records, the account segment, versions,
// namespaces, and malformed feeds.
#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"

#include "svkit/SVTypes.hpp"
#include "xml/Document.hpp"

#include <gtest/gtest.h>

namespace {

// The feed is a temporary, and the returned reference keeps the record array alive after it. This
// is the route through raw data; the tree route starts at initWithXMLElement.
fnd::Ref<fnd::Array> recordsOf(std::string_view text)
{
    return KVWNBTruthFeed::initWithData(*fnd::Data::create(text.data(), text.size()))->resources();
}

// An absent key comes back as nil, which the tests use to tell "not given" from zero or empty.
// Check the record count before indexing.
fnd::Value field(const fnd::Array& records, size_t i, std::string_view key)
{
    return records[i].asDictionary()->objectForKey(fnd::String(key));
}

// The first entry fills every field the tests read. The second has odd or missing values and a
// child without a namespace, after which the entry's remaining children are ignored. The third
// differs only in its prefix.
constexpr std::string_view kFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:nimbrel="urn:nimbrel:property" xmlns:pixora="urn:pixora:property">
  <title>listing</title>
  <entry>
    <id>urn:uuid:5A1F-77</id>
    <link rel="self" href="https://pub.example/alice/Web/Sites/_gallery/Summer%202008/"/>
    <updated>2008-07-01T10:00:00Z</updated>
    <nimbrel:version content="0x10" props="017"/>
    <nimbrel:iscollection>1</nimbrel:iscollection>
    <nimbrel:clientid>client-9</nimbrel:clientid>
    <nimbrel:viewIdentifier>v1</nimbrel:viewIdentifier>
    <pixora:viewIdentifier>p1</pixora:viewIdentifier>
    <pixora:viewIdentifier>p2</pixora:viewIdentifier>
  </entry>
  <entry>
    <id>plain-id</id>
    <link href="https://pub.example/alice"/>
    <nimbrel:iscollection>2</nimbrel:iscollection>
    <nimbrel:version content="12"/>
    <nimbrel:title>kept</nimbrel:title>
    <stray xmlns="">ends the entry</stray>
    <nimbrel:clientid>never read</nimbrel:clientid>
  </entry>
  <atom:entry xmlns:atom="http://www.w3.org/2005/Atom"><id>prefixed</id></atom:entry>
</feed>)";

TEST(KVWNBTruthFeed, FeedEntriesGiveRecords)
{
    auto records = recordsOf(kFeed);
    ASSERT_EQ(records->count(), 2u); // "atom:entry" is not "entry"
    EXPECT_EQ(field(*records, 0, sv::SV_kSVGuid).stringValue(), "5A1F-77");
    // Four things happen to the link: scheme and host go, the account segment "alice" goes, %20
    // becomes a space and the closing slash is dropped.
    EXPECT_EQ(field(*records, 0, sv::SV_kSVLocation).stringValue(), "/Web/Sites/_gallery/Summer 2008");
    // The number's prefix selects its base: "0x10" is hexadecimal 16, "017" is octal 15, and the
    // plain "12" of the second entry is decimal.
    EXPECT_EQ(field(*records, 0, sv::SV_kSVContentVersion).integerValue(), 16);
    EXPECT_EQ(field(*records, 0, sv::SV_kSVPropertiesVersion).integerValue(), 15);
    EXPECT_TRUE(field(*records, 0, sv::SV_kSVIsCollection).boolValue());
    EXPECT_EQ(field(*records, 0, sv::SV_kSVClientId).stringValue(), "client-9");
    auto properties = field(*records, 0, sv::SV_kSVProperties).asDictionary();
    ASSERT_TRUE(properties);
    auto nimbrel = properties->objectForKey("urn:nimbrel:property").asDictionary();
    ASSERT_TRUE(nimbrel);
    EXPECT_EQ(nimbrel->count(), 1u); // version, iscollection and clientid are not properties
    EXPECT_EQ(nimbrel->objectForKey("viewIdentifier").stringValue(), "v1");
    // Properties are filed by namespace and then by local name, so this viewIdentifier does not
    // disturb the other namespace's "v1". Within one namespace a repeated name keeps the last
    // value, p2 over p1.
    EXPECT_EQ(properties->objectForKey("urn:pixora:property").asDictionary()->objectForKey("viewIdentifier").stringValue(), "p2");
    EXPECT_FALSE(properties->containsKey("http://www.w3.org/2005/Atom")); // title, updated ignored

    EXPECT_EQ(field(*records, 1, sv::SV_kSVGuid).stringValue(), "plain-id");
    EXPECT_EQ(field(*records, 1, sv::SV_kSVLocation).stringValue(), "/alice"); // single segment kept
    // The element holds "2" here, so being nonzero is not enough to make a collection.
    EXPECT_FALSE(field(*records, 1, sv::SV_kSVIsCollection).boolValue());
    EXPECT_EQ(field(*records, 1, sv::SV_kSVContentVersion).integerValue(), 12);
    // The version element has no props attribute, and that must stay nil so that it cannot be
    // mistaken for version 0.
    EXPECT_TRUE(field(*records, 1, sv::SV_kSVPropertiesVersion).isNil());
    EXPECT_TRUE(field(*records, 1, sv::SV_kSVClientId).isNil()); // after the stray child
    auto second = field(*records, 1, sv::SV_kSVProperties).asDictionary();
    EXPECT_EQ(second->objectForKey("urn:nimbrel:property").asDictionary()->objectForKey("title").stringValue(), "kept");
}

TEST(KVWNBTruthFeed, SingleEntryAndBadInput)
{
    // An entry may also be the root itself, without a feed around it.
    auto single = recordsOf(R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:uuid:X</id></entry>)");
    ASSERT_EQ(single->count(), 1u);
    EXPECT_EQ(field(*single, 0, sv::SV_kSVGuid).stringValue(), "X");
    // Names are matched as written, prefix included, even though the namespace is the right one.
    EXPECT_EQ(recordsOf(R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom"/>)")->count(), 0u);
    // Empty data, plain text, unclosed elements and a well-formed document with another root all
    // give an empty array, never null, so callers can count without a check.
    for (std::string_view bad : { "", "not xml", "<feed><entry>", "<html><body>nope</body></html>" }) {
        SCOPED_TRACE(std::string(bad));
        auto feed = KVWNBTruthFeed::initWithData(*fnd::Data::create(bad.data(), bad.size()));
        EXPECT_EQ(feed->resources()->count(), 0u);
    }
    // Six is the length of "<feed>". A failed parse still returns a feed object, and the error is
    // read from that.
    auto broken = KVWNBTruthFeed::initWithData(*fnd::Data::create("<feed>", 6));
    EXPECT_TRUE(broken->parseError());
    EXPECT_EQ(KVWNBTruthFeed::initWithXMLElement(nullptr)->resources()->count(), 0u);
}

TEST(KVWNBTruthFeed, RemoveUserNameAndQuery)
{
    struct Case { const char* in; const char* out; };
    // The first segment goes only when something follows it, so "/alice", "/" and the empty path
    // come back unchanged. In "//x" the first segment is empty, and removing it leaves "/x".
    const Case cases[] = { { "/alice/Web/Sites/_gallery/100001", "/Web/Sites/_gallery/100001" }, { "/alice", "/alice" },
        { "/", "/" }, { "", "" }, { "//x", "/x" } };
    for (const auto& c : cases)
        EXPECT_EQ(_removeUserName(c.in), c.out) << c.in;
    // Depth 2 is written as "infinity" and 0 as itself. An unsupported depth such as 7 leaves the
    // value empty but keeps the parameter in its place.
    EXPECT_EQ(KVWNBTruthFeed::listingQueryForDepth(2), "webdav-method=TRUTHGET&depth=infinity&sortkey=href&synchronize=true&feedfmt=atom");
    EXPECT_EQ(KVWNBTruthFeed::listingQueryForDepth(0), "webdav-method=TRUTHGET&depth=0&sortkey=href&synchronize=true&feedfmt=atom");
    EXPECT_EQ(KVWNBTruthFeed::listingQueryForDepth(7), "webdav-method=TRUTHGET&depth=&sortkey=href&synchronize=true&feedfmt=atom");
}

TEST(KVWNBTruthFeed, ManyNamespacesAreEachFiled)
{
    // More property namespaces than the reader keeps shared names for.
    std::string text = "<feed xmlns=\"http://www.w3.org/2005/Atom\">";
    // The second entry repeats the same hundred namespaces, so names met earlier in the feed must
    // still be filed correctly when they return.
    for (int entry = 0; entry < 2; ++entry) {
        text += "<entry><id>e" + std::to_string(entry) + "</id>";
        // Each property declares its namespace on itself, so the declaration ends with the element
        // and the next one starts again from the feed's default.
        for (int n = 0; n < 100; ++n)
            text += "<p" + std::to_string(n) + " xmlns=\"urn:ns:" + std::to_string(n) + "\">v" + std::to_string(n) + "</p"
                + std::to_string(n) + ">";
        text += "</entry>";
    }
    text += "</feed>";
    auto records = recordsOf(text);
    ASSERT_EQ(records->count(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        auto properties = field(*records, r, sv::SV_kSVProperties).asDictionary();
        // A hundred keys mean that no two namespaces were merged. The lookups below then show that
        // each value sits under its own: "urn:ns:64" must hold p64 with v64.
        ASSERT_EQ(properties->count(), 100u);
        for (int n : { 0, 63, 64, 99 })
            EXPECT_EQ(properties->objectForKey(fnd::String("urn:ns:" + std::to_string(n))).asDictionary()
                          ->objectForKey(fnd::String("p" + std::to_string(n))).stringValue(),
                fnd::String("v" + std::to_string(n)));
    }
}

// Besides kFeed, the inputs cover text broken up by a nested element, entities, CDATA and a
// comment, then nested and misplaced entries, an unreadable version, repeated properties, a feed
// without namespaces and empty entries. A new parsing rule has to be added to both readers, and a
// sample here shows whether they agree.
TEST(KVWNBTruthFeed, DataAndTreeGiveTheSameRecords)
{
    // Data is read as a stream; an element feed walks its tree. Both agree.
    const std::string_view feeds[] = {
        kFeed,
        R"(<entry xmlns="urn:atom" xmlns:n="urn:nimbrel:property"><id>a</id><n:title>x<b xmlns="urn:q">y</b>z &amp; &#65;<![CDATA[<c>]]><!-- no --></n:title></entry>)",
        R"(<f xmlns="urn:atom" xmlns:n="urn:nimbrel:property" xmlns:p="urn:p"><entry><atom:link xmlns:atom="urn:atom" href="https://h/u/skip"/><link href="https://h/u/a%20&amp;b"/><p:x/><entry><id>inner</id></entry></entry><other><entry/></other><entry><n:version content="zz"/><p:y>  spaced  </p:y><p:y>again</p:y></entry></f>)",
        R"(<entry><id>no namespace</id><link href="/u/v"/><x>stops</x><id>never</id></entry>)",
        R"(<feed xmlns="urn:atom"><entry><link/></entry><entry></entry></feed>)",
    };
    for (std::string_view text : feeds) {
        SCOPED_TRACE(std::string(text));
        auto streamed = recordsOf(text);
        auto document = xml::Document::create(text);
        // Each sample must be well-formed, because the tree route needs a parsed document to walk.
        ASSERT_TRUE(document);
        auto root = document->rootElement();
        auto walked = KVWNBTruthFeed::initWithXMLElement(root.get())->resources();
        EXPECT_TRUE(streamed->isEqualToArray(*walked)) << streamed->description().utf8() << "\n" << walked->description().utf8();
        // Two empty arrays are equal too, so this makes sure that the comparison had records to
        // compare.
        EXPECT_GT(streamed->count(), 0u);
    }
}

} // namespace
