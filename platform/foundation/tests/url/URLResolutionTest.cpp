// URL resolution against a base: the normal and abnormal examples of
// RFC 3986 section 5.4, and what a relative URL keeps of its parts.

#include "fnd/URL.hpp"

#include <gtest/gtest.h>

using fnd::Ref;
using fnd::String;
using fnd::URL;

// Resolves the whole table against one base and checks that the URL keeps its reference as written
// while its absolute form holds the resolved text.
TEST(URLResolution, ReferenceExamples)
{
    const struct {
        const char* reference;
        const char* target;
    } cases[] = {
        // Normal examples.
        { "g:h", "g:h" },
        { "g", "http://a/b/c/g" },
        { "./g", "http://a/b/c/g" },
        { "g/", "http://a/b/c/g/" },
        { "/g", "http://a/g" },
        { "//g", "http://g" },
        { "?y", "http://a/b/c/d;p?y" },
        { "g?y", "http://a/b/c/g?y" },
        { "#s", "http://a/b/c/d;p?q#s" },
        { "g#s", "http://a/b/c/g#s" },
        { "g?y#s", "http://a/b/c/g?y#s" },
        { ";x", "http://a/b/c/;x" },
        { "g;x", "http://a/b/c/g;x" },
        { "g;x?y#s", "http://a/b/c/g;x?y#s" },
        { "", "http://a/b/c/d;p?q" },
        { ".", "http://a/b/c/" },
        { "./", "http://a/b/c/" },
        { "..", "http://a/b/" },
        { "../", "http://a/b/" },
        { "../g", "http://a/b/g" },
        { "../..", "http://a/" },
        { "../../", "http://a/" },
        { "../../g", "http://a/g" },
        // Abnormal examples.
        { "../../../g", "http://a/g" },
        { "../../../../g", "http://a/g" },
        { "/./g", "http://a/g" },
        { "/../g", "http://a/g" },
        { "g.", "http://a/b/c/g." },
        { ".g", "http://a/b/c/.g" },
        { "g..", "http://a/b/c/g.." },
        { "..g", "http://a/b/c/..g" },
        { "./../g", "http://a/b/g" },
        { "./g/.", "http://a/b/c/g/" },
        { "g/./h", "http://a/b/c/g/h" },
        { "g/../h", "http://a/b/c/h" },
        { "g;x=1/./y", "http://a/b/c/g;x=1/y" },
        { "g;x=1/../y", "http://a/b/c/y" },
        { "g?y/./x", "http://a/b/c/g?y/./x" },
        { "g?y/../x", "http://a/b/c/g?y/../x" },
        { "g#s/./x", "http://a/b/c/g#s/./x" },
        { "g#s/../x", "http://a/b/c/g#s/../x" },
        { "http:g", "http:g" }, // strict parsers keep the scheme
    };
    // A relative path replaces what follows the last "/" of the base path, here "d;p". So "../g"
    // becomes "/b/c/../g" and then "/b/g". The base has a query because "?y" must replace it,
    // while "#s" and the empty reference must keep it.
    Ref<URL> base = URL::URLWithString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        Ref<URL> url = URL::URLWithString(c.reference, base.get());
        ASSERT_TRUE(url);
        // Resolving does not rewrite the text that was passed in.
        EXPECT_EQ(url->relativeString(), c.reference);
        EXPECT_EQ(url->absoluteString(), c.target);
        EXPECT_EQ(url->absoluteURL()->absoluteString(), c.target);
        // absoluteURL stands alone: its text is already resolved and it carries no base.
        EXPECT_FALSE(url->absoluteURL()->baseURL());
    }
}

TEST(URLResolution, RelativeURLAnswersResolvedParts)
{
    Ref<URL> base = URL::URLWithString("http://user@h:81/a/b/c?q");
    // Merging gives "/a/b/../x%20y", which reduces to "/a/x%20y". User, host and port come from
    // the base; query and fragment come from the reference.
    Ref<URL> url = URL::URLWithString("../x%20y?z#f", base.get());
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "http://user@h:81/a/x%20y?z#f");
    EXPECT_EQ(url->baseURL().get(), base.get());
    EXPECT_EQ(*url->scheme(), "http");
    EXPECT_EQ(*url->host(), "h");
    EXPECT_EQ(*url->port(), 81);
    EXPECT_EQ(*url->user(), "user");
    // path and lastPathComponent decode the escape, while absoluteString above keeps it as "%20".
    EXPECT_EQ(url->path(), "/a/x y");
    // The reference has its own query, so the "q" of the base is dropped.
    EXPECT_EQ(*url->query(), "z");
    EXPECT_EQ(url->lastPathComponent(), "x y");

    EXPECT_EQ(URL::URLWithString("../x", URL::URLWithString("http://h/a/b/c").get())->absoluteString(), "http://h/a/x");
    // A base with an empty path and an authority merges under "/".
    EXPECT_EQ(URL::URLWithString("g", URL::URLWithString("http://h").get())->absoluteString(), "http://h/g");
    // A relative base resolves against its own base first and is kept absolute.
    Ref<URL> middle = URL::URLWithString("d/", URL::URLWithString("http://h/a/").get());
    Ref<URL> leaf = URL::URLWithString("e", middle.get());
    EXPECT_EQ(leaf->absoluteString(), "http://h/a/d/e");
    // The base kept by `leaf` is the resolved form of `middle`, so the chain of bases ends after
    // one step.
    EXPECT_FALSE(leaf->baseURL()->baseURL());
    // Without a base the text is the absolute form, dot segments and all.
    EXPECT_EQ(URL::URLWithString("http://h/a/../b")->absoluteString(), "http://h/a/../b");
}
