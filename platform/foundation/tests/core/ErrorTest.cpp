// Error and Exception: domains, codes, user information and texts; named
// exceptions distinguishable from std::exception; the log sink.

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/UUID.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using fnd::Value;

TEST(Error, DomainCodeAndTexts)
{
    // The texts are taken from the user information under their well-known keys, so a caller's own
    // description replaces the generated one.
    auto error = fnd::Error::create(fnd::String(fnd::NSOSStatusErrorDomain), -1,
        fnd::Dictionary::create({ { Value(fnd::NSLocalizedDescriptionKey), Value("Cannot open the catalog") },
            { Value(fnd::NSLocalizedRecoverySuggestionErrorKey), Value("Try again.") } }));
    EXPECT_EQ(error->domain(), "NSOSStatusErrorDomain");
    EXPECT_EQ(error->code(), -1);
    EXPECT_EQ(error->localizedDescription(), "Cannot open the catalog");
    EXPECT_EQ(error->localizedRecoverySuggestion(), "Try again.");
    EXPECT_EQ(error->className(), "NSError");
    auto posix = fnd::Error::posix(ENOENT, "/no/such");
    EXPECT_EQ(posix->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(posix->code(), ENOENT);
    EXPECT_EQ(posix->userInfo()->objectForKey(Value(fnd::NSFilePathErrorKey)).asString(), "/no/such");
    // Without a description of its own, a POSIX error appends the system's text for the code to a
    // general sentence. The path stays in the user information and is not mentioned here.
    EXPECT_EQ(posix->localizedDescription(), "The operation couldn’t be completed. No such file or directory");
    auto plain = fnd::Error::create("MyDomain", 7);
    // With no user information at all, the text is built from domain and code. userInfo() still
    // gives a dictionary, so callers need not test it for null.
    EXPECT_EQ(plain->localizedDescription(), "The operation couldn’t be completed. (MyDomain error 7.)");
    EXPECT_TRUE(plain->userInfo());
    auto wrapped = fnd::Error::create("Outer", 1, fnd::Dictionary::create({ { Value(fnd::NSUnderlyingErrorKey), Value(posix) } }));
    // The underlying error is kept as the same object, not a copy.
    EXPECT_EQ(wrapped->underlyingError().get(), posix.get());
    EXPECT_TRUE(fnd::String(wrapped->description()).hasPrefix("Error Domain=Outer Code=1 \""));
    fnd::Ref<fnd::Error> out;
    // fill stores the error through the pointer and gives false, so a failing function can return
    // its result directly. A null pointer means the caller does not want the error, and the result
    // is still false.
    EXPECT_FALSE(fnd::Error::fill(&out, plain));
    EXPECT_EQ(out.get(), plain.get());
    EXPECT_FALSE(fnd::Error::fill(nullptr, plain));
}

TEST(Exception, NamedAndDistinguishable)
{
    bool caughtOurs = false;
    try {
        fnd::Exception::raise(fnd::NSRangeException, "Index %d is out of bounds", 4);
    } catch (const fnd::Exception& e) {
        caughtOurs = true;
        EXPECT_EQ(e.name(), "NSRangeException");
        EXPECT_EQ(e.reason(), "Index 4 is out of bounds");
        EXPECT_STREQ(e.what(), "Index 4 is out of bounds");
        EXPECT_EQ(e.description(), "NSRangeException: Index 4 is out of bounds");
    } catch (const std::exception&) {
    }
    // Stays false if nothing was thrown or if the general handler caught it, so both cases fail
    // here.
    EXPECT_TRUE(caughtOurs);
    try {
        fnd::raise("ManyToOneException", "two parents", fnd::Dictionary::create({ { Value("k"), Value(1) } }));
    } catch (const std::exception& e) {
        // Caught as std::exception, the object must still be recognisable by its real type. The
        // pointer form of the cast gives null on a mismatch instead of throwing, and the assertion
        // stops before it is used.
        auto* ours = dynamic_cast<const fnd::Exception*>(&e);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours->userInfo()->objectForKey(Value("k")).intValue(), 1);
    }
    EXPECT_EQ(fnd::NSInvalidArgumentException, "NSInvalidArgumentException");
    EXPECT_EQ(fnd::NSInternalInconsistencyException, "NSInternalInconsistencyException");
    EXPECT_EQ(fnd::NSGenericException, "NSGenericException");
    EXPECT_EQ(fnd::NSUnknownKeyException, "NSUnknownKeyException");
}

TEST(Log, SinkCapturesLinesWithNewline)
{
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    fnd::log("Assert failure: (%s)", "x > 0");
    fnd::log("Exception!!!: %@\n", fnd::String("boom"));
    // The sink refers to the local lines, so it must be taken out before this test ends, or later
    // logging would write to a destroyed vector.
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 2u);
    // The first format has no newline and gains one. The second already ends in one and does not
    // get another.
    EXPECT_EQ(lines[0], "Assert failure: (x > 0)\n");
    EXPECT_EQ(lines[1], "Exception!!!: boom\n");
}

TEST(UUID, FormAndParse)
{
    auto a = fnd::UUID::create();
    auto b = fnd::UUID::create();
    EXPECT_NE(a, b);
    std::string text = a.string().str();
    // 32 hexadecimal digits and four hyphens. The loop below expects hyphens at 8, 13, 18 and 23,
    // which splits the digits 8-4-4-4-12, and accepts upper case only.
    ASSERT_EQ(text.size(), 36u);
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(text);
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(text[i], '-');
        else
            EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'));
    }
    EXPECT_EQ(text[14], '4'); // version 4 (random)
    auto parsed = fnd::UUID::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, a);
    // Text is written in upper case, but parsing accepts lower case and gives an equal value.
    auto lower = fnd::UUID::parse(fnd::String(text).lowercaseString().utf8());
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, a);
    EXPECT_FALSE(fnd::UUID::parse("not-a-uuid"));
    // 32 digits without the hyphens are refused, so the layout matters as well as the digits.
    EXPECT_FALSE(fnd::UUID::parse("E621E1F8C36C495A93FC0C247A3E6E5F"));
    EXPECT_TRUE(fnd::UUID().isNull());
    EXPECT_EQ(fnd::UUID().string(), "00000000-0000-0000-0000-000000000000");
}
