// Outside documents: entity declarations, external entities and oversized
// input are refused with a parser error, never expanded or loaded.
#include "xml/Document.hpp"
#include "xml/Element.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Feeds the parser documents it must refuse and large ones it must accept, checking the returned
// error as well as the null result. The first test plants a marker file and points entity
// declarations at it, then searches the one accepted document for the marker. The remaining tests
// build their input in memory to probe the size limits and the nesting depth.
TEST(XMLSafety, RefusedDocuments)
{
    const std::string secretPath = std::string(std::getenv("TMPDIR")) + "/xml-secret.txt";
    // The temporary stream is closed at the end of this statement, so the marker is on disk before
    // the first parse.
    std::ofstream(secretPath) << "SECRET-CONTENT";
    // Each level repeats the one below ten times: lol1 holds 10 copies, lol2 100 and lol3 1000, or
    // 3000 characters from one reference.
    const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>
<lolz>&lol3;</lolz>)";
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secretPath
        + "\">]><r>&x;</r>";
    // Unlike the case above, the entity is used inside the DTD itself, and the body refers to
    // nothing.
    const std::string parameter = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secretPath
        + "\"> %p;]><r/>";
    const std::string externalSubset = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + secretPath + "\"><r/>";
    // The entity is declared but not used, so the declaration alone must bring the refusal.
    const std::string unparsed = R"(<!DOCTYPE r [<!NOTATION n SYSTEM "x"><!ENTITY u SYSTEM "y" NDATA n>]><r/>)";
    struct Case { const char* label; std::string text; };
    const Case cases[] = {
        { "billion laughs", laughs },
        { "external entity", external },
        { "parameter entity", parameter },
        { "unparsed entity", unparsed },
        { "not xml", "not xml at all" },
        { "empty", "" },
        { "unclosed", "<a><b></a>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(xml::Document::create(c.text, xml::kParseDefault, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), xml::NSXMLParserErrorDomain);
    }
    // An external DTD subset is simply not read; the document itself is fine.
    fnd::Ref<fnd::Error> error;
    auto doc = xml::Document::create(externalSubset, xml::kParseDefault, &error);
    ASSERT_TRUE(doc);
    // Searches the serialised bytes for the first six characters of the marker file.
    EXPECT_FALSE(doc->XMLData()->rangeOfData(*fnd::Data::create("SECRET", 6)).found());
}

TEST(XMLSafety, InputOverTheLimitFailsCleanly)
{
    // 17 MiB of well-formed text over the 16 MiB reply limit.
    std::string big = "<r>";
    big.append(size_t(17) << 20, 'a');
    big += "</r>";
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(xml::Document::create(big, xml::kParseDefault, &error, xml::kReplyLimit));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->localizedDescription().contains("exceeds the limit"));
}

TEST(XMLSafety, LargeDocumentsUnderTheLimitParse)
{
    // 12 MB of entries: past the parser's 10 MB look-up window, under the
    // feed limit. Deep nesting in a document that size is still refused.
    std::string big = "<feed>";
    const std::string entry = "<entry><c>" + std::string(1500, 'x') + "</c></entry>";
    // An entry is 10 + 1500 + 12 = 1522 bytes, so 12582912 / 1522 gives 8267 whole entries.
    const size_t entries = (size_t(12) << 20) / entry.size();
    for (size_t i = 0; i < entries; ++i)
        big += entry;
    big += "</feed>";
    fnd::Ref<fnd::Error> error;
    auto doc = xml::Document::create(big, xml::kParseDefault, &error, xml::kFeedLimit);
    ASSERT_TRUE(doc) << (error ? error->localizedDescription().utf8() : "");
    EXPECT_EQ(doc->rootElement()->childElements().size(), entries);

    std::string deep(size_t(12) << 20, ' ');
    // Puts the padding inside the root element, so the parser has to get through 12 MiB of text
    // before the nesting begins.
    deep.insert(0, "<r>");
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Cleared so that the last check sees only the error of the next call.
    error = nullptr;
    EXPECT_FALSE(xml::Document::create(deep, xml::kParseDefault, &error, xml::kFeedLimit));
    EXPECT_TRUE(error);
}

TEST(XMLSafety, DeepNestingIsAnErrorNotACrash)
{
    // The same 100000 open tags without the padding, so depth is tested in a small input too.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(xml::Document::create(deep, xml::kParseDefault, &error));
    EXPECT_TRUE(error);
}

} // namespace
