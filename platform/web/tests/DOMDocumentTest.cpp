// The document tree: elements by identifier, text content, bounding boxes
// from inline styles, and hostile documents.

#include "web/DOMDocument.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

// Feeds literal HTML to parseHTML and queries the resulting tree by id, by point and through
// parent links. One test also rewrites an element's text and reads it back through a fresh lookup,
// so elements must act on the shared document and not on copies. The last test sends malformed,
// empty and very deep input through one loop, where getting to the end is part of the result.
TEST(DOMDocument, ElementsByIdentifierWithTextAndInlineBox)
{
    auto document = web::DOMDocument::parseHTML(
        "<html><head><title> The  title </title></head><body>"
        "<div id='box' style='left: 12px; top:30.5px;width:100px ; height: 40px; color: red'>Hello "
        "<b>bold</b> &amp; more</div>"
        "<div id='em' style='left: 3em; width: 10px'>x</div>"
        "<p id='box'>second with the same id</p><p id='plain'>no style</p></body></html>");
    auto box = document->getElementById("box");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->tagName(), "div"); // the first in document order
    EXPECT_EQ(box->textContent(), "Hello bold & more");
    EXPECT_EQ(box->boundingBox(), (fnd::Rect { { 12, 30.5 }, { 100, 40 } }));
    // A unit other than pixels is left out; no style gives the zero rectangle.
    EXPECT_EQ(document->getElementById("em")->boundingBox(), (fnd::Rect { { 0, 0 }, { 10, 0 } }));
    EXPECT_EQ(document->getElementById("plain")->boundingBox(), fnd::Rect());
    EXPECT_FALSE(document->getElementById("missing"));
    // An empty id matches nothing, even though head, title and b carry no id at all.
    EXPECT_FALSE(document->getElementById(""));
    // Only the ends are trimmed; the two spaces inside the title stay.
    EXPECT_EQ(document->title(), "The  title");

    box->setTextContent("new text");
    EXPECT_EQ(document->getElementById("box")->textContent(), "new text");
    // Texts join in document order with no separator, and the replaced children, the b element
    // included, no longer contribute.
    EXPECT_EQ(document->body()->textContent(), "new textxsecond with the same idno style");
}

// The element at a point is the last, innermost box holding it; parents lead up to the root.
TEST(DOMDocument, ElementAtPointAndParents)
{
    auto document = web::DOMDocument::parseHTML(
        "<body><div id='outer' style='left: 0px; top: 0px; width: 100px; height: 50px'>"
        "<span id='inner' style='left: 10px; top: 10px; width: 20px; height: 20px'>x</span></div>"
        "<p id='later' style='left: 80px; top: 40px; width: 40px; height: 40px'></p></body>");
    struct Case {
        fnd::Point point;
        const char* id; // "" for none
    };
    // Right and bottom edges are outside a box: inner covers 10 up to 30, so (30, 30) falls to
    // outer, and (100, 10) just misses outer. At (90, 45) outer and later overlap, and later wins
    // by coming after it in the document.
    const Case cases[] = {
        { { 15, 15 }, "inner" }, { { 5, 5 }, "outer" }, { { 90, 45 }, "later" }, { { 30, 30 }, "outer" },
        { { 100, 10 }, "" }, { { 200, 200 }, "" }, { { -1, 5 }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto element = document->elementAtPoint(c.point);
        EXPECT_EQ(element ? element->idName().str() : std::string(), c.id);
    }
    auto inner = document->getElementById("inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->parentElement()->idName(), "outer");
    EXPECT_EQ(inner->parentElement()->parentElement()->tagName(), "body");
    EXPECT_FALSE(document->documentElement()->parentElement());
}

TEST(DOMDocument, HostileDocumentsGiveATreeAndNeverCrash)
{
    struct Case {
        const char* label;
        std::string html;
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<div>";
    deep += "<span id='bottom'>x</span>";
    // The explicit length of the second entry keeps its leading NUL byte, which would otherwise
    // end the string before its first character.
    const Case cases[] = {
        { "unclosed tags", "<html><body><div id='a'><p>one<p>two<div id='b'>three" },
        { "not html at all", std::string("\x00\x01\xff\xfe garbage <<<>>> &#xFFFFFFFF;", 30) },
        { "nesting far beyond the depth limit", deep },
        { "attribute soup", "<div id=\"q style='left:'px\" style=\"left:-5px;;;:;top\">t</div>" },
        { "empty", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto document = web::DOMDocument::parseHTML(c.html);
        ASSERT_TRUE(document);
        // Only the unclosed document has the id a; both paragraphs and the nested div end up
        // beneath it, so their texts join.
        if (auto element = document->getElementById("a")) {
            EXPECT_EQ(element->textContent(), "onetwothree");
        }
        // Elements deeper than the limit are not in the tree.
        if (c.html == deep) {
            EXPECT_FALSE(document->getElementById("bottom"));
        }
    }
}

} // namespace
