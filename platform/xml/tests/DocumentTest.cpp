// Documents and elements: names and namespaces as the listing feed uses them,
// round trips, identity of handles, building and moving elements.
#include "xml/Document.hpp"
#include "xml/Element.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

namespace {

// Parses, builds and moves XML through the public handles and checks names, namespaces, identity
// and lifetime. The feed text below serves three of the tests, which rely on its order: inside the
// entry, id is child 0, link 1, nimbrel:version 2, pixora:viewIdentifier 3 and plain 4. The other
// tests start from small fragments or from elements made in code. The last test is one long
// sequence in which later checks depend on the moves made before them.
constexpr std::string_view kFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:nimbrel="urn:nimbrel:property" xmlns:pixora="urn:pixora:property">
  <entry>
    <id>urn:uuid:5A1F-77</id>
    <link href="https://h/alice/Web/Sites/_gallery/100001"/>
    <nimbrel:version content="0x10" props="017"/>
    <pixora:viewIdentifier>v &amp; w</pixora:viewIdentifier>
    <plain xmlns="">x</plain>
  </entry>
</feed>)";

TEST(XMLDocument, PrefixedFeedChildrenGiveNamesAndURIs)
{
    fnd::Ref<fnd::Error> error;
    auto doc = xml::Document::create(kFeed, xml::kParseDefault, &error);
    // The streamed message is evaluated only when the assertion fails, so a null error is not
    // dereferenced on success.
    ASSERT_TRUE(doc) << error->description().utf8();
    auto root = doc->rootElement();
    EXPECT_EQ(root->name(), "feed");
    EXPECT_EQ(root->URI(), "http://www.w3.org/2005/Atom");
    auto entries = root->elementsForName("entry");
    ASSERT_EQ(entries.size(), 1u);
    auto children = entries[0]->childElements();
    // This has to stop the test: the loop below indexes the expected table by the number of
    // children, and a sixth child would read past its end. The line breaks between the tags are
    // text nodes and must not be counted here.
    ASSERT_EQ(children.size(), 5u);
    struct Expect { const char* name; const char* local; const char* prefix; const char* uri; };
    // In document order. Unprefixed names take the feed's default namespace, while xmlns="" on
    // plain cancels it, hence the empty URI in the last row.
    const Expect expected[] = {
        { "id", "id", "", "http://www.w3.org/2005/Atom" },
        { "link", "link", "", "http://www.w3.org/2005/Atom" },
        { "nimbrel:version", "version", "nimbrel", "urn:nimbrel:property" },
        { "pixora:viewIdentifier", "viewIdentifier", "pixora", "urn:pixora:property" },
        { "plain", "plain", "", "" }, // no namespace: the reader ends the entry here
    };
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(children[i]->name(), expected[i].name);
        EXPECT_EQ(children[i]->localName(), expected[i].local);
        EXPECT_EQ(children[i]->prefix(), expected[i].prefix);
        EXPECT_EQ(children[i]->URI(), expected[i].uri);
    }
    EXPECT_EQ(children[0]->stringValue(), "urn:uuid:5A1F-77");
    EXPECT_EQ(children[2]->attributeForName("content").value(), "0x10");
    // An absent attribute has to test false, which keeps it apart from one that is present.
    EXPECT_FALSE(children[2]->attributeForName("missing"));
    EXPECT_EQ(children[3]->stringValue(), "v & w");
    // The lookup goes by local name and namespace URI, without the prefix.
    EXPECT_EQ(entries[0]->elementsForLocalName("version", "urn:nimbrel:property").size(), 1u);
}

TEST(XMLDocument, HandlesAreStableAndKeepTheDocumentAlive)
{
    // Declared outside the block so that it outlives the document's own handle.
    fnd::Ref<xml::Element> entry;
    {
        auto doc = xml::Document::create(kFeed);
        ASSERT_TRUE(doc);
        auto a = doc->rootElement()->childElements()[0];
        auto b = doc->rootElement()->elementsForName("entry")[0];
        // Compares addresses, not contents: two routes to one node must end at the same live
        // handle.
        EXPECT_EQ(a.get(), b.get());
        entry = a;
    }
    EXPECT_EQ(entry->childElements().size(), 5u);
    // The parent was not held by a handle here, so this shows that the tree above the entry
    // survived too.
    EXPECT_EQ(entry->parent()->name(), "feed");
}

TEST(XMLDocument, LinkFragmentGivesHref)
{
    auto link = xml::Element::createFromXMLString(R"(<link rel="enclosure" href="https://h/a?x=1&amp;y=2"/>)");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->attributeForName("href").value(), "https://h/a?x=1&y=2");
    fnd::Ref<fnd::Error> error;
    // The text breaks off before the attribute's value, so the result is null and the error gets
    // filled.
    EXPECT_FALSE(xml::Element::createFromXMLString("<link href=", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), xml::NSXMLParserErrorDomain);
    EXPECT_NE(error->code(), 0);
    EXPECT_TRUE(error->localizedDescription().contains("line 1"));
}

TEST(XMLDocument, BuildSerialiseAndParseBack)
{
    auto entry = xml::Element::create("entry", "http://www.w3.org/2005/Atom");
    entry->addNamespace("nimbrel", "urn:nimbrel:property");
    auto version = xml::Element::create("nimbrel:version", "urn:nimbrel:property");
    version->addAttribute("content", "3 < 4 & \"q\"");
    entry->addChild(*version);
    auto title = xml::Element::create("title");
    // Text that looks like markup must be escaped on output. Otherwise the parse below would find
    // an include element instead of this string.
    title->setStringValue("<include>a&b</include>");
    entry->addChild(*title);
    // Both elements began outside this tree. After addChild the old handle must report the new
    // parent and the new document, which needs the handles re-homed along with the nodes.
    EXPECT_EQ(version->parent().get(), entry.get());
    EXPECT_EQ(version->document().get(), entry->document().get());

    fnd::String markup = entry->XMLString();
    auto back = xml::Element::createFromXMLString(markup.utf8());
    ASSERT_TRUE(back) << markup.utf8();
    auto children = back->childElements();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->name(), "nimbrel:version");
    EXPECT_EQ(children[0]->URI(), "urn:nimbrel:property");
    EXPECT_EQ(children[0]->attributeForName("content").value(), "3 < 4 & \"q\"");
    EXPECT_EQ(children[1]->stringValue(), "<include>a&b</include>");

    // A second round trip, this time as bytes and with the parsed element as the root of a new
    // document.
    auto doc = xml::Document::createWithRootElement(*back);
    auto data = doc->XMLData();
    auto again = xml::Document::create(*data);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rootElement()->childElements().size(), 2u);
}

TEST(XMLDocument, DetachCopyAndMisuse)
{
    auto doc = xml::Document::create(kFeed);
    auto entry = doc->rootElement()->childElements()[0];
    auto id = entry->childElements()[0];
    EXPECT_THROW(doc->rootElement()->addChild(*id), fnd::Exception); // has a parent
    id->detach();
    EXPECT_FALSE(id->parent());
    // Five children less the detached id. The refused addChild above must have left the tree as it
    // was.
    EXPECT_EQ(entry->childElements().size(), 4u);
    EXPECT_EQ(id->stringValue(), "urn:uuid:5A1F-77");
    // From here on only the element handles keep the trees alive, and the move below must still
    // work.
    doc = nullptr;
    entry->addChild(*id);
    // The id comes back at the end, so the order is now link, nimbrel:version,
    // pixora:viewIdentifier, plain, id. The checks on the copy's first child depend on this.
    EXPECT_EQ(entry->childElements().back().get(), id.get());

    auto copy = entry->copyElement();
    EXPECT_NE(copy.get(), entry.get());
    EXPECT_EQ(copy->childElements().size(), 5u);
    // Putting an element under its own child would close a loop in the tree.
    EXPECT_THROW(copy->childElements()[0]->addChild(*copy), fnd::Exception); // own subtree

    // Replacing children keeps handles into the old ones usable.
    auto first = copy->childElements()[0];
    copy->setStringValue("text");
    // The count is of nodes, not elements: the one child left is the new text.
    EXPECT_EQ(copy->childCount(), 1u);
    EXPECT_EQ(first->name(), "link");
    EXPECT_EQ(first->attributeForName("href").value(), "https://h/alice/Web/Sites/_gallery/100001");
    EXPECT_FALSE(first->parent());
}

} // namespace
