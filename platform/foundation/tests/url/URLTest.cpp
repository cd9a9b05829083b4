// URL: components, escaping of text that a URL cannot hold, percent
// escapes by component set, file URLs, invalid and hostile text, derived
// URLs, equality.

#include "fnd/URL.hpp"

#include "fnd/Path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using fnd::Ref;
using fnd::String;
using fnd::URL;

namespace {

/// An optional component as text, "<nil>" when absent.
std::string urlTestText(const std::optional<String>& s)
{
    return s ? s->str() : std::string("<nil>");
}

} // namespace

TEST(URL, ParsesComponents)
{
    // Expected parts are in the form the accessors return. User, password and path are decoded,
    // and the host loses the brackets of an IP literal. "0080" reads as 80, and a ":" with nothing
    // after it means no port. The path drops a final slash, so "/d/" reads "/d", but a lone "/"
    // stays. The case of scheme and host is kept.
    const struct {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        int port; // -1: none
        const char* path;
        const char* query;
        const char* fragment;
    } cases[] = {
        { "http://user:pa%20ss@[2001:db8::7]:8080/a/b%20c?x=1&y=2#frag", "http", "user", "pa ss", "2001:db8::7", 8080,
            "/a/b c", "x=1&y=2", "frag" },
        { "http://h", "http", "<nil>", "<nil>", "h", -1, "", "<nil>", "<nil>" },
        { "http://h?q=1", "http", "<nil>", "<nil>", "h", -1, "", "q=1", "<nil>" },
        { "http://h:/p", "http", "<nil>", "<nil>", "h", -1, "/p", "<nil>", "<nil>" },
        { "HTTP://H:0080", "HTTP", "<nil>", "<nil>", "H", 80, "", "<nil>", "<nil>" },
        { "http://u@h/#", "http", "u", "<nil>", "h", -1, "/", "<nil>", "" },
        { "http://u:@h/d/", "http", "u", "", "h", -1, "/d", "<nil>", "<nil>" },
        { "http://[v7.fe:1]/", "http", "<nil>", "<nil>", "v7.fe:1", -1, "/", "<nil>", "<nil>" },
        { "mailto:someone@example.com", "mailto", "<nil>", "<nil>", "<nil>", -1, "someone@example.com", "<nil>",
            "<nil>" },
        { "urn:a:b:c", "urn", "<nil>", "<nil>", "<nil>", -1, "a:b:c", "<nil>", "<nil>" },
        { "file:///tmp/x", "file", "<nil>", "<nil>", "", -1, "/tmp/x", "<nil>", "<nil>" },
        { "//h.example/p", "<nil>", "<nil>", "<nil>", "h.example", -1, "/p", "<nil>", "<nil>" },
        { "?q", "<nil>", "<nil>", "<nil>", "<nil>", -1, "", "q", "<nil>" },
        { "", "<nil>", "<nil>", "<nil>", "<nil>", -1, "", "<nil>", "<nil>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<URL> url = URL::URLWithString(c.text);
        ASSERT_TRUE(url);
        // Parsing must not tidy the text: both forms return the input unchanged, including "HTTP"
        // and "0080". Without a base they are the same.
        EXPECT_EQ(url->relativeString(), c.text);
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(urlTestText(url->scheme()), c.scheme);
        EXPECT_EQ(urlTestText(url->user()), c.user);
        EXPECT_EQ(urlTestText(url->password()), c.password);
        EXPECT_EQ(urlTestText(url->host()), c.host);
        // The port is an optional number, so absence is mapped to -1, the table's mark for none.
        EXPECT_EQ(url->port() ? int(*url->port()) : -1, c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(urlTestText(url->query()), c.query);
        EXPECT_EQ(urlTestText(url->fragment()), c.fragment);
    }
}

TEST(URL, EscapesWhatTheTextCannotHold)
{
    // Characters with no place in their component are replaced by the escapes of their UTF-8
    // bytes, so "é" gives two. The first "#" starts the fragment, which leaves the second as plain
    // text to be escaped. A "%" that begins a valid escape is not escaped again.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        { "a b/c?d=é", "a%20b/c?d=%C3%A9" },
        { "http://h/a b", "http://h/a%20b" },
        { "http://h/ü", "http://h/%C3%BC" },
        { "http://h/a[1]<x>\"{|}\\^`", "http://h/a%5B1%5D%3Cx%3E%22%7B%7C%7D%5C%5E%60" },
        { "http://h/?a b#c d", "http://h/?a%20b#c%20d" },
        { "http://h/a#b#c", "http://h/a#b%23c" },
        { "http://us er@ho st/", "http://us%20er@ho%20st/" },
        { "http://h/%41%c3%a9", "http://h/%41%c3%a9" }, // valid escapes stay as written
        { "http://h/\n\t", "http://h/%0A%09" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<URL> url = URL::URLWithString(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.escaped);
        // Decoding both sides must give the same text, which shows that escaping neither lost nor
        // changed a character.
        EXPECT_EQ(*fnd::stringByRemovingPercentEncoding(url->absoluteString()),
            *fnd::stringByRemovingPercentEncoding(String(c.text)));
    }
    Ref<URL> url = URL::URLWithString("a b/c?d=é");
    // path is decoded but query keeps its escapes. Decoding a query as a whole would make an
    // escaped "&" or "=" look like a separator.
    EXPECT_EQ(url->path(), "a b/c");
    EXPECT_EQ(*url->query(), "d=%C3%A9");
    EXPECT_EQ(*fnd::stringByRemovingPercentEncoding(url->absoluteString()), "a b/c?d=é");
    EXPECT_EQ(URL::URLWithString("http://h/%41%c3%a9")->path(), "/Aé");
}

TEST(URL, InvalidTextGivesNil)
{
    // Unlike the characters above, these faults are not repaired by escaping: the text as a whole
    // is refused. The first port is one above 65535, the largest a port can be.
    const char* cases[] = {
        "http://h:65536/", // port out of range
        "http://h:99999999999999999999999999/", // huge port
        "http://h:8a/", // port not a number
        "http://a:b:80/", // a second ":" in the host and port
        "http://[::1/", // unclosed IP literal
        "http://[::g]/", // not an IPv6 address
        "http://[::1]x/", // text after the literal
        "http://[]/",
        "http://[v7]/", // IP literal of a future version without its text
        "1ab://x", // a scheme starts with a letter
        "a b:c", // a scheme has no spaces
        "h%74tp://x",
        ":x", // a first segment with ":" and no scheme
        "%zz", // invalid escapes
        "http://h/%",
        "http://h/%4",
        "http://h/?%g0",
        "http://h/#%",
        "http://u%@h/",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Failure is a null result, so callers have to test the Ref before using it.
        EXPECT_FALSE(URL::URLWithString(text));
    }
}

TEST(URL, HostileTextCostsBoundedWork)
{
    // The prefix adds 9 characters to kMaxLength of them, so the text is just over the limit.
    std::string tooLong = "http://h/" + std::string(URL::kMaxLength, 'a');
    EXPECT_FALSE(URL::URLWithString(String(tooLong)));

    std::string manyUps = "http://h/";
    for (int i = 0; i < 100000; ++i)
        manyUps += "../";
    manyUps += "x";
    Ref<URL> base = URL::URLWithString("http://h/a/b/c");
    Ref<URL> resolved = URL::URLWithString(String(manyUps.substr(9)), base.get());
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->absoluteString(), "http://h/x");

    std::string manyEscapes;
    for (int i = 0; i < 100000; ++i)
        manyEscapes += "%41";
    // One cut-off escape after 100000 valid ones: the check has to reach the end of the text, and
    // a valid start does not save it.
    manyEscapes += "%4";
    EXPECT_FALSE(URL::URLWithString(String("http://h/" + manyEscapes)));
}

TEST(URL, PercentEncodingBySet)
{
    // The text mixes delimiters that are allowed in some components and not in others, so each set
    // leaves its own pattern.
    const String text("a b/c?d=é#:@;[]!");
    // A delimiter is escaped where it would end or split the component. "/" is kept in paths and
    // queries but not in hosts or users; "?" is plain in a query but would end a path. User and
    // password escape ":" and "@", which separate them from each other and from the host. The host
    // keeps "[" and "]" for IP literals.
    const struct {
        fnd::URLCharacterSet set;
        const char* escaped;
    } cases[] = {
        { fnd::URLCharacterSet::Path, "a%20b/c%3Fd=%C3%A9%23:@%3B%5B%5D!" },
        { fnd::URLCharacterSet::Query, "a%20b/c?d=%C3%A9%23:@;%5B%5D!" },
        { fnd::URLCharacterSet::Fragment, "a%20b/c?d=%C3%A9%23:@;%5B%5D!" },
        { fnd::URLCharacterSet::Host, "a%20b%2Fc%3Fd=%C3%A9%23:%40;[]!" },
        { fnd::URLCharacterSet::User, "a%20b%2Fc%3Fd=%C3%A9%23%3A%40;%5B%5D!" },
        { fnd::URLCharacterSet::Password, "a%20b%2Fc%3Fd=%C3%A9%23%3A%40;%5B%5D!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        String escaped = fnd::stringByAddingPercentEncoding(text, c.set);
        EXPECT_EQ(escaped, c.escaped);
        // Whatever the set, decoding must give back the source text.
        EXPECT_EQ(*fnd::stringByRemovingPercentEncoding(escaped), text);
    }
    // This function takes its input as plain text, so a bare "%" becomes "%25" and decoding can
    // restore it.
    EXPECT_EQ(fnd::stringByAddingPercentEncoding("100%", fnd::URLCharacterSet::Path), "100%25");
    EXPECT_EQ(fnd::stringByAddingPercentEncoding("😀", fnd::URLCharacterSet::Query), "%F0%9F%98%80");

    // Malformed escapes and bytes that are not UTF-8 give nil.
    for (const char* bad : { "%", "a%4", "%zz", "%G1", "%FF", "%C3", "%C3%28" }) {
        SCOPED_TRACE(bad);
        // "%C3" alone starts a two-byte sequence that is missing its second byte, and in "%C3%28"
        // the byte that follows is not a continuation byte.
        EXPECT_FALSE(fnd::stringByRemovingPercentEncoding(String(bad)));
    }
    // Hex digits may be in either case. "+" stays a plus sign and is not read as a space.
    EXPECT_EQ(*fnd::stringByRemovingPercentEncoding("%7e%7E+"), "~~+");
}

TEST(URL, FileURLRoundTripsPaths)
{
    // The name holds "#", "?" and "%", which would start a fragment, a query or an escape if they
    // were not escaped.
    const String path("/tmp/a b/é #?%.txt");
    // The flag says whether the path is a folder, so the result gets no final slash.
    Ref<URL> url = URL::fileURLWithPath(path, false);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "file:///tmp/a%20b/%C3%A9%20%23%3F%25.txt");
    EXPECT_TRUE(url->isFileURL());
    EXPECT_EQ(url->path(), path);
    EXPECT_EQ(url->lastPathComponent(), "é #?%.txt");
    EXPECT_EQ(url->pathExtension(), "txt");
    // A file URL has an empty host, which is not the same as having none.
    EXPECT_EQ(*url->host(), "");
    // Through its text and back.
    Ref<URL> again = URL::URLWithString(url->absoluteString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path(), path);
    EXPECT_TRUE(again->isEqual(*url));

    Ref<URL> folder = URL::fileURLWithPath("/tmp/d", true);
    // The slash marks the folder in the text, while path() leaves it out.
    EXPECT_EQ(folder->absoluteString(), "file:///tmp/d/");
    EXPECT_EQ(folder->path(), "/tmp/d");
    // The root already ends in a slash and gets no second one.
    EXPECT_EQ(URL::fileURLWithPath("/", true)->absoluteString(), "file:///");

    // Without the flag, the file system says whether it is a folder.
    std::string home = std::filesystem::temp_directory_path().string();
    EXPECT_TRUE(URL::fileURLWithPath(String(home))->absoluteString().hasSuffix("/"));
    // A path that does not exist counts as a file.
    EXPECT_FALSE(URL::fileURLWithPath(String(home + "/no such file"))->absoluteString().hasSuffix("/"));

    // A relative path starts at the current directory.
    std::string current = std::filesystem::current_path().string();
    Ref<URL> relative = URL::fileURLWithPath("x y.txt", false);
    EXPECT_EQ(relative->path(), fnd::path::appendingPathComponent(String(current), "x y.txt"));

    EXPECT_FALSE(URL::fileURLWithPath("", false));
    // The length of 8 is given because the literal holds a NUL after "a": a plain C string would
    // end there and make a valid path. An empty path is refused as well.
    EXPECT_FALSE(URL::fileURLWithPath(String(std::string_view("/tmp/a\0b", 8)), false));
    // Schemes compare without regard to case.
    EXPECT_TRUE(URL::URLWithString("FILE:///x")->isFileURL());
    EXPECT_FALSE(URL::URLWithString("http://h/x")->isFileURL());
}

TEST(URL, PathNeverHoldsWhatTheURLDoesNotSay)
{
    // Decoded bytes that are not UTF-8, or a NUL, give an empty path.
    EXPECT_EQ(URL::URLWithString("file:///tmp/%FF")->path(), "");
    // The whole path is dropped, not cut at the NUL: a C file call would otherwise read it as
    // "/etc/passwd". The URL itself is still made; it is path() that comes back empty.
    EXPECT_EQ(URL::URLWithString("file:///etc/passwd%00.png")->path(), "");
    // Escaped dots are decoded but not resolved, so a caller can still meet ".." in a path.
    EXPECT_EQ(URL::URLWithString("file:///tmp/%2e%2e/x")->path(), "/tmp/../x");
}

TEST(URL, DerivedURLs)
{
    // Both operations change the path and leave query and fragment in place. Appending adds one
    // "/" where it is missing and escapes the space. Deleting keeps the slash before the removed
    // part, and a path that is "/" or empty stays as it is. For "a" the result is "./", because an
    // empty reference would mean the base itself and not its folder.
    const struct {
        const char* text;
        const char* appended; // with "n m"
        const char* deleted;
    } cases[] = {
        { "http://h/a/b?q#f", "http://h/a/b/n%20m?q#f", "http://h/a/?q#f" },
        { "http://h/a/b/", "http://h/a/b/n%20m", "http://h/a/" },
        { "http://h/a", "http://h/a/n%20m", "http://h/" },
        { "http://h/", "http://h/n%20m", "http://h/" },
        { "http://h", "http://h/n%20m", "http://h" },
        { "a", "a/n%20m", "./" },
        { "a/b", "a/b/n%20m", "a/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<URL> url = URL::URLWithString(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->URLByAppendingPathComponent("n m")->absoluteString(), c.appended);
        EXPECT_EQ(url->URLByDeletingLastPathComponent()->absoluteString(), c.deleted);
    }
    // The text is 9 + kMaxLength - 20 characters long, 11 below the limit. A slash and 40 more
    // characters take it 30 over, so a derived URL has to pass the same length check as a parsed
    // one.
    Ref<URL> near = URL::URLWithString(String("http://h/" + std::string(URL::kMaxLength - 20, 'a')));
    ASSERT_TRUE(near);
    EXPECT_FALSE(near->URLByAppendingPathComponent(String(std::string(40, 'b'))));

    // The specifier is what follows the first ":", with the authority and query included.
    EXPECT_EQ(URL::URLWithString("http://h:8/a?b")->resourceSpecifier(), "//h:8/a?b");
    EXPECT_EQ(URL::URLWithString("mailto:x@y")->resourceSpecifier(), "x@y");

    Ref<URL> made = URL::URLWithScheme("http", "www.example.com", "/a b/c");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->absoluteString(), "http://www.example.com/a%20b/c");
    // An empty host is allowed, and the path still comes back whole.
    EXPECT_EQ(URL::URLWithScheme("ps-asset-thumbnail", "", "/x/y.png")->path(), "/x/y.png");
    // A path without a leading slash gets one; otherwise it would run into the host.
    EXPECT_EQ(URL::URLWithScheme("http", "h", "rel")->absoluteString(), "http://h/rel");
    EXPECT_FALSE(URL::URLWithScheme("a/b", "h", "/p"));
    EXPECT_FALSE(URL::URLWithScheme("1x", "h", "/p"));
}

TEST(URL, EqualityAndDescription)
{
    Ref<URL> base = URL::URLWithString("http://h/a/");
    Ref<URL> a = URL::URLWithString("b", base.get());
    // The base is built a second time from the same text, so equality has to compare the bases by
    // value and not by address.
    Ref<URL> b = URL::URLWithString("b", URL::URLWithString("http://h/a/").get());
    Ref<URL> c = URL::URLWithString("http://h/a/b");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    // Same resolved text, different relative text and base: not equal.
    EXPECT_EQ(a->absoluteString(), c->absoluteString());
    EXPECT_FALSE(a->isEqual(*c));
    // absoluteURL drops the base, which leaves two URLs with the same text and nothing else to
    // differ in.
    EXPECT_TRUE(a->absoluteURL()->isEqual(*c));
    // With a base, the description shows the relative text, " -- " and then the base; without one,
    // just the text.
    EXPECT_EQ(a->description(), "b -- http://h/a/");
    EXPECT_EQ(c->description(), "http://h/a/b");
    // copy() returns the same object, so callers must not count on getting a separate one.
    EXPECT_EQ(c->copy().get(), c.get());
    EXPECT_EQ(std::string(c->className()), "NSURL");
}
