// The streaming read: events in order, names and namespaces, resolved
// references, and the documents' refusals.
#include "xml/Reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the events as one line of text.
struct Recorder : xml::ReaderDelegate {
    std::string out;
    void startElement(std::string_view localName, std::string_view prefix, std::string_view uri,
        const std::vector<xml::ReaderAttribute>& attributes) override
    {
        // Writes prefix|localName|uri, and for an attribute prefix|localName=value, so an empty
        // prefix still shows as a leading bar.
        out += "<" + std::string(prefix) + "|" + std::string(localName) + "|" + std::string(uri);
        for (const auto& a : attributes)
            out += " " + std::string(a.prefix) + "|" + std::string(a.localName) + "=" + a.value;
        out += ">";
    }
    // The event carries no name, so nesting shows only in the order of the marks.
    void endElement() override { out += "</>"; }
    // Appending makes the result the same whether a run of text arrives in one call or several.
    void characters(std::string_view text) override { out += text; }
};

TEST(XMLReader, EventsInDocumentOrder)
{
    Recorder r;
    ASSERT_TRUE(xml::readDocument(R"(<?xml version="1.0"?>
<feed xmlns="urn:a" xmlns:n="urn:n"><n:t k="a &amp; b &#38; &lt;c&gt;" n:x="1">x &amp; y<![CDATA[<z>]]></n:t><!-- c --><e/></feed>)", r));
    // References are resolved and the CDATA text joins the text before it, giving x & y<z>. The
    // comment leaves no trace, the xmlns declarations are not listed as attributes, and the
    // unprefixed k has an empty prefix.
    EXPECT_EQ(r.out, "<|feed|urn:a><n|t|urn:n |k=a & b & <c> n|x=1>x & y<z></><|e|urn:a></></>");
}

TEST(XMLReader, RefusalsAndErrors)
{
    const char* bomb = R"(<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;">]><l>&b;</l>)";
    const char* external = R"(<?xml version="1.0"?><!DOCTYPE l SYSTEM "file:///etc/passwd"><l>&x;</l>)";
    // An external subset is never read: its entities stay unresolved.
    Recorder outside;
    EXPECT_TRUE(xml::readDocument(external, outside));
    EXPECT_EQ(outside.out, "<|l|></>");
    // In turn: an entity built from another entity, empty input, crossed tags and an element left
    // open.
    for (const char* text : { bomb, "", "<a><b></a>", "<a>" }) {
        SCOPED_TRACE(text);
        Recorder r;
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(xml::readDocument(text, r, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), xml::NSXMLParserErrorDomain);
        // Matters for the first text: the expanded entity must not reach the delegate even before
        // the failure is reported.
        EXPECT_EQ(r.out.find("aaaa"), std::string::npos);
    }
    Recorder r;
    fnd::Ref<fnd::Error> error;
    // The text is 15 bytes long against a limit of 8.
    EXPECT_FALSE(xml::readDocument("<a>too long</a>", r, &error, 8));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->localizedDescription().contains("exceeds the limit"));
    // The size is refused before the first event, so the delegate sees no partial document.
    EXPECT_TRUE(r.out.empty());
}

} // namespace
