// Text additions: the maker-host test, e-mail validation, URL joining,
// substrings, the library's boolean rule, byte-count labels, formatters.

#include "pressmark/additions/ISFormatters.hpp"
#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using namespace ISNSStringExtensions;

// A domain matches as a whole or after a dot, in any letter case and with an optional port. Text
// that merely ends in the same letters, or has the domain in the middle, must not match. ".local"
// fails since no label stands before the dot, and port 99999999 is beyond the highest port, 65535.
TEST(ISStringExtensions, CorvaneHostMatchesOnLabelBoundariesOnly)
{
    struct Case {
        const char* host;
        bool trusted;
    } cases[] = {
        { "corvane.com", true }, { "print.corvane.com", true }, { "PRINT.Corvane.NET", true },
        { "print.corvane.com:443", true }, { "localhost", true }, { "localhost:8080", true },
        { "printer.local", true }, { "evilcorvane.com", false }, { "corvane.com.evil.example", false },
        { "localhost.evil.example", false }, { "evil.example:3339", false }, { "evil.local.example", false },
        { "a.corvane.com@evil.example", false }, { "evil.example/.corvane.com", false }, { "", false },
        { ".local", false }, { "127.0.0.1", false }, { "corvane.com:99999999", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isCorvaneHost(c.host), c.trusted);
    }
    pressmark::PressmarkSettings saved = pressmark::settings();
    pressmark::PressmarkSettings withNetwork = saved;
    withNetwork.corvaneNetworkNumber = 127;
    pressmark::setSettings(withNetwork);
    EXPECT_TRUE(isCorvaneHost("127.0.0.1:8000"));
    EXPECT_FALSE(isCorvaneHost("128.0.0.1"));
    // An address needs four parts of at most 255 each, so 256 and the three-part form fail even
    // though they begin with 127.
    EXPECT_FALSE(isCorvaneHost("127.0.0.256"));
    EXPECT_FALSE(isCorvaneHost("127.0.0"));
    pressmark::setSettings(saved);
}

TEST(ISStringExtensions, EmailAddressValidation)
{
    EXPECT_TRUE(isValidEmailAddress("jane.doe@example.com"));
    // The samples include a second "@", an empty name, a domain without a dot, empty domain
    // labels, a space and an empty text.
    for (const char* bad : { "a@b@example.com", "@example.com", "jane@example", "jane@example..com", "jane doe@example.com",
             "jane@", "jane!!x@example.com", "jane@.example.com", "" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isValidEmailAddress(bad));
    }
}

TEST(ISStringExtensions, URLPathJoinHasExactlyOneSlash)
{
    // The four cases are all the ways a slash can be present or missing at the join: two slashes
    // shrink to one, and none gains one.
    EXPECT_EQ(stringByAppendingURLPathComponent("https://h/a/", "/b"), "https://h/a/b");
    EXPECT_EQ(stringByAppendingURLPathComponent("https://h/a", "b"), "https://h/a/b");
    EXPECT_EQ(stringByAppendingURLPathComponent("https://h/a/", "b"), "https://h/a/b");
    EXPECT_EQ(stringByAppendingURLPathComponent("https://h/a", "/b"), "https://h/a/b");
}

TEST(ISStringExtensions, SubstringFromTo)
{
    EXPECT_EQ(substringFrom("  <a>value</a>", "<a>", "</a>").value(), "value");
    // Without an end marker, everything after the start marker is the answer.
    EXPECT_EQ(substringFrom("<a>rest of it", "<a>", "</a>").value(), "rest of it");
    // Other text before the start marker gives an empty string, while markers with nothing between
    // them give no value at all. A caller that treats the two alike loses that difference.
    EXPECT_EQ(substringFrom("x<a>value", "<a>", "</a>").value(), "");
    EXPECT_FALSE(substringFrom("<a></a>", "<a>", "</a>"));
}

TEST(ISStringExtensions, BoolValueIsYesOnly)
{
    // The rule is narrower than usual: "1" and "true" are false, so a value must not be written in
    // those forms if it is to be read back here.
    for (auto [text, value] : { std::pair { "yes", true }, { "Y", true }, { "YES", true }, { "1", false },
             { "true", false }, { "", false }, { "no", false } }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(boolValue(text), value);
    }
}

TEST(ISStringExtensions, ByteCountLabels)
{
    // The unit changes just above a power of 1024, not on it: 1024 is still in bytes and 1048576,
    // which is 1024 * 1024, is still in K.
    EXPECT_EQ(stringDescribingTheNumberOfBytes(1024), "1024 bytes");
    EXPECT_EQ(stringDescribingTheNumberOfBytes(1025), "1 K");
    EXPECT_EQ(stringDescribingTheNumberOfBytes(1048576), "1024 K");
    EXPECT_EQ(stringDescribingTheNumberOfBytes(1048577), "1 MB");
    // 1572864 / 1048576 is 1.5, so a fraction is shown when there is one, while 1025 bytes are
    // rounded to a plain "1 K".
    EXPECT_EQ(stringDescribingTheNumberOfBytes(1572864), "1.5 MB");
    // This is 3 * 2^30 + 2^29, or 3.5 * 2^30. The uint64_t casts are needed because 3 << 30 does
    // not fit a 32-bit int.
    EXPECT_EQ(stringDescribingTheNumberOfBytes(uint64_t(3) << 30 | (uint64_t(1) << 29)), "3.5 GB");
}

TEST(ISStringExtensions, TrimmingRegexAndPaths)
{
    EXPECT_EQ(stringByRemovingLeadingAndTrailingWhitespace(" \tab c\t "), "ab c");
    // Newlines do not count as whitespace here, so they also shield what lies between them; the
    // next function removes them, at the end only.
    EXPECT_EQ(stringByRemovingLeadingAndTrailingWhitespace("\nab\n"), "\nab\n");
    EXPECT_EQ(stringByRemovingTrailingNewlines("ab\n\n"), "ab");
    EXPECT_TRUE(isMatchedByExtendedPOSIXRegularExpression("order-123", "^order-[0-9]+$"));
    // A pattern that does not compile gives false and throws nothing, so a caller can't tell it
    // from a text that does not match.
    EXPECT_FALSE(isMatchedByExtendedPOSIXRegularExpression("order-123", "(unclosed"));
    EXPECT_TRUE(isPathToJPEG("/a/b.JPG"));
    EXPECT_TRUE(isPathToJPEG("b.jpeg"));
    EXPECT_FALSE(isPathToJPEG("b.png"));
    EXPECT_EQ(stringByConvertingLanguageToISOCode("English"), "en");
    EXPECT_EQ(stringByConvertingLanguageToEnglishName("fr"), "French");
    EXPECT_EQ(stringByDecodingFromBase64(stringByEncodingAsBase64("héllo")).value(), "héllo");
    // The accented letter becomes a single "?", one per character and not per UTF-8 byte. The
    // strict version below gives up the whole text and returns an empty one.
    EXPECT_EQ(lossyASCIICString("héllo"), "h?llo");
    EXPECT_EQ(asciiCString("héllo"), "");
}

TEST(ISFormatters, LengthAndEncodingLimits)
{
    Ref<ISLengthFormatter> two = ISLengthFormatter::create(2);
    // The limit is inclusive: two characters pass at a maximum of 2, and three do not.
    EXPECT_TRUE(two->isPartialStringValid("12"));
    EXPECT_FALSE(two->isPartialStringValid("123"));
    EXPECT_EQ(ISFormatters::debitCardIssueNumberFormatter().maxLength(), 2);
    EXPECT_TRUE(ISFormatters::macRomanEncodingFormatter().isPartialStringValid("Crème"));
    EXPECT_FALSE(ISFormatters::macRomanEncodingFormatter().isPartialStringValid("日本"));
    // Mac Roman can hold all 33 digits, so it is the length that gets them refused.
    EXPECT_FALSE(ISFormatters::macRomanAddressPhoneNumberFormatter().isPartialStringValid(String(std::string(33, '1'))));
    // A number is not turned into text, even though "12" would fit the limit; an object that is
    // not text gives no value.
    EXPECT_FALSE(two->stringForObjectValue(Value(12)));
    EXPECT_EQ(two->stringForObjectValue(Value("ab")).value(), "ab");
}
