// HTML text helpers: tag removal and entity replacement.
#include "xml/HTML.hpp"

#include <gtest/gtest.h>

namespace {

// Runs the two text helpers over literal inputs and compares whole results, covering both what is
// replaced and what must pass through unchanged.
TEST(XMLHTML, ReplaceEntities)
{
    struct Case { const char* in; const char* out; };
    // Numeric references that name no usable character stay as written: zero, the surrogate D800,
    // and 110000, one past the last code point 10FFFF.
    const Case cases[] = {
        { "a &amp; b", "a & b" },
        { "&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '" },
        { "caf&eacute; &#233; &#xE9; &#XE9;", "caf\u00e9 \u00e9 \u00e9 \u00e9" },
        { "&unknown; & &; &#; &#xZZ; &#0; &#xD800; &#x110000;", "&unknown; & &; &#; &#xZZ; &#0; &#xD800; &#x110000;" },
        { "no entities", "no entities" },
        { "trailing &amp", "trailing &amp" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(xml::replaceEntities(c.in), c.out);
    }
}

TEST(XMLHTML, TextFromHTML)
{
    EXPECT_EQ(xml::textFromHTML("<p>Nice <b>shot</b> &amp; light</p>"), "Nice shot & light");
    EXPECT_EQ(xml::textFromHTML("plain"), "plain");
    EXPECT_EQ(xml::textFromHTML(""), "");
    // Tags left open at the end of the input must not cost any text.
    EXPECT_EQ(xml::textFromHTML("<p>unclosed <i>tags"), "unclosed tags");
}

} // namespace
