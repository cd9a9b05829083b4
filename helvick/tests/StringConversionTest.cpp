// String conversions, conveniences, shared numbers and the exported functions.

#include "helvick/strings/NSNumberAdditions.hpp"
#include "helvick/strings/NSStringConveniences.hpp"
#include "helvick/strings/NSStringConversion.hpp"
#include "helvick/strings/StringFunctions.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pins the locale for one test and restores the environment after it.
class PinnedLocale {
public:
    explicit PinnedLocale(const char* name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (const char* old = std::getenv("LC_ALL"))
            old_ = old;
        ::setenv("LC_ALL", name, 1);
    }
    ~PinnedLocale()
    {
        // An empty old_ stands for a variable that was not set on entry, so the destructor removes
        // it instead of leaving an empty one behind.
        if (old_.empty())
            ::unsetenv("LC_ALL");
        else
            ::setenv("LC_ALL", old_.c_str(), 1);
    }

private:
    std::string old_;
};

// Gives the MethodExceptionPrefix checks an object and a class whose name is known.
class ConversionFoo final : public fnd::Object {
    FND_CLASS(ConversionFoo, fnd::Object)
};

} // namespace

FND_DEFINE_CLASS(ConversionFoo)

TEST(NSStringConversion, ByteCountTexts)
{
    // The unit steps up at 1000 of the smaller unit, while the value is divided by 1024. So 1000
    // bytes are 0.98 of a kilobyte and read "1.0KB", and 1023999 bytes, just under 1000 * 1024,
    // still read "1000.0KB"; one byte more gives "1.0MB".
    const std::pair<int64_t, const char*> cases[] = {
        { 0, "0B" }, { 999, "999B" }, { 1000, "1.0KB" }, { 1023999, "1000.0KB" }, { 1024000, "1.0MB" },
        { 1048576000, "1.0GB" }, { 1073741824000, "1.0TB" },
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(NSStringConversion::stringDescribingNumberOfBytes(count), text) << count;
}

TEST(NSStringConversion, ReadsSizesWithUnits)
{
    // The comma of "1,024" is a group separator in en_US; in a locale where it marks decimals the
    // expected count would not hold.
    PinnedLocale pinned("en_US");
    // Units are powers of 1024 in either case: 2.5 * 1048576 = 2621440. A lone "k" counts as a
    // unit, but a lone "T" and the unknown "XB" do not, and the bare number stays. A text without
    // a number gives 0, and a product too large for int64_t stops at INT64_MAX.
    const std::pair<const char*, int64_t> cases[] = {
        { "1.5 GB", 1610612736 }, { "2k", 2048 }, { "12", 12 }, { "1,024", 1024 }, { "3 T", 3 },
        { "1 TB", 1099511627776 }, { "2.5mb", 2621440 }, { "", 0 }, { "GB", 0 }, { "7 XB", 7 },
        { "99999999999999999999 TB", INT64_MAX },
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(NSStringConversion::numberOfBytes(text), count) << text;
}

TEST(NSStringConversion, FourCharacterCodesAndGroupSeparators)
{
    // The first character goes into the highest byte, and a short text is filled up with spaces:
    // 'a' is 0x61, 'b' is 0x62, then 0x20 twice.
    const uint32_t code = NSStringConversion::fourCharacterCode("ab");
    EXPECT_EQ(code, 0x61622020u);
    EXPECT_EQ(*NSStringConversion::stringWithFourCharacterCode(code), "ab  ");
    // Only the first four characters count, so "more" is dropped.
    EXPECT_EQ(NSStringConversion::fourCharacterCode("TEXTmore"), 0x54455854u);
    // The control bytes 00 and 01 in the middle come out as spaces.
    EXPECT_EQ(*NSStringConversion::stringWithFourCharacterCode(0x41000142u), "A  B");
    // The byte C0 makes the whole code unreadable: the result is no string, not a partial one.
    EXPECT_FALSE(NSStringConversion::stringWithFourCharacterCode(0x41C04242u));
    // The literal is split after \x1d because a hex escape takes every hex digit that follows, and
    // 'b' is one.
    EXPECT_EQ(NSStringConversion::decodeGSToAtSigns("a\x1d" "b\x1d"), "a@b@");
    EXPECT_EQ(NSStringConversion::encodeAtSignsToGS("x@y"), "x\x1dy");
    EXPECT_EQ(NSStringConversion::decodeGSToAtSigns("plain"), "plain");
}

TEST(NSStringConversion, NamesAndEscapes)
{
    HFSUniStr255 name;
    name.length = 3;
    name.unicode[0] = u'a';
    name.unicode[1] = u'\u00e9';
    name.unicode[2] = u'b';
    // The single UTF-16 unit for the accented letter becomes two UTF-8 bytes, so the result is one
    // byte longer than name.length.
    EXPECT_EQ(NSStringConversion::stringWithHFSUniStr255(name), "a\xc3\xa9" "b");
    name.length = 9999; // cut at the record's 255 units
    EXPECT_EQ(NSStringConversion::stringWithHFSUniStr255(name).length(), 255u);

    // The first byte of the data is the count of characters after it. Data without even that byte
    // gives an empty string, not a missing one.
    EXPECT_EQ(*NSStringConversion::stringWithNameHandle(*fnd::Data::create()), "");
    // The count of 3 ends the name, so the fourth character is left out.
    EXPECT_EQ(*NSStringConversion::stringWithNameHandle(*fnd::Data::create("\x03" "abcd", 5)), "abc");
    EXPECT_EQ(*NSStringConversion::stringWithNameHandle(*fnd::Data::create("\x09" "ab", 3)), "ab"); // short handle
    // The count is right here, but the byte FF cannot be converted, so there is no string.
    EXPECT_FALSE(NSStringConversion::stringWithNameHandle(*fnd::Data::create("\x01\xff", 2)));

    // The plus sign stays as it is, while '/', '&', '*' and the space are escaped. Decoding must
    // therefore leave a plus alone too and not read it as a space, or the round trip on the next
    // line would break.
    EXPECT_EQ(*NSStringConversion::urlEncodedUuid("a+b/c&d*e f"), "a+b%2Fc%26d%2Ae%20f");
    EXPECT_EQ(*NSStringConversion::urlDecodedUuid("a+b%2Fc%26d%2Ae%20f"), "a+b/c&d*e f");
    // "zz" is not a pair of hex digits; one bad escape makes the whole result missing.
    EXPECT_FALSE(NSStringConversion::urlDecodedUuid("bad%zz"));
}

TEST(NSStringConveniences, NamedValuesAndKeyPaths)
{
    // The name must be followed by '=', with spaces allowed around it, and then by a number. In
    // each other case the caller's default comes back, here -1.
    const struct {
        const char* text;
        const char* name;
        int expected;
    } cases[] = {
        { "width=12 height=7", "height", 7 },
        { "width = 12", "width", 12 },
        { "xwidth=3", "width", 3 }, // first occurrence, inside a word
        { "width:12", "width", -1 },
        { "width=abc", "width", -1 },
        { "nothing here", "width", -1 },
        { "", "width", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NSStringConveniences::getNamedValue(c.text, c.name, -1), c.expected) << c.text;
    EXPECT_EQ(*NSStringConveniences::keyPathStringWithKeys({ "a", "b", "c" }), "a.b.c");
    // No keys give no path at all, which differs from an empty path.
    EXPECT_FALSE(NSStringConveniences::keyPathStringWithKeys({}));
    EXPECT_TRUE(NSStringConveniences::containsCaseInsensitiveString("Hello World", "WORLD"));
    EXPECT_EQ(NSStringConveniences::stringWithInt(-42), "-42");
    EXPECT_FALSE(NSStringConveniences::stringWithBytes("\xff", 1, fnd::StringEncoding::UTF8));
}

TEST(NSStringConveniences, DateRanges)
{
    PinnedLocale pinned("en_US");
    ::setenv("TZ", "UTC", 1);
    // This is 21:20 UTC. Adding 86399 seconds reaches 21:19:59 on the 11th, another calendar day,
    // yet one date is expected: the elapsed seconds decide, not the day.
    const fnd::Date from = fnd::Date::dateWithTimeIntervalSince1970(1200000000); // 2008-01-10
    const std::string one = NSStringConveniences::dateRangeForStyle(fnd::DateFormatterStyle::Short, from, from.dateByAddingTimeInterval(86399)).str();
    EXPECT_EQ(one.find(" - "), std::string::npos);
    // A full day apart gives two dates. The second date lies before the first, so the distance
    // counts without its sign and the order of the arguments is kept.
    const std::string two = NSStringConveniences::dateRangeForStyle(fnd::DateFormatterStyle::Short, from, from.dateByAddingTimeInterval(-86400)).str();
    EXPECT_NE(two.find(" - "), std::string::npos);
    // The part before the dash equals the single text, so a short range is shown by its first
    // date.
    EXPECT_EQ(two.substr(0, two.find(" - ")), one);
    ::unsetenv("TZ");
}

TEST(StringFunctions, PrefixesAndBools)
{
    EXPECT_EQ(StringFromBOOL(true), "YES");
    EXPECT_EQ(StringFromBOOL(false), "NO");
    auto foo = fnd::make<ConversionFoo>();
    // An object gives '-', a class gives '+', and a null pointer gives '+' with "nil" as the name.
    // The bracket is left open after the selector.
    EXPECT_EQ(MethodExceptionPrefix(foo.get(), fnd::Selector("bar:")), "*** -[ConversionFoo bar:");
    EXPECT_EQ(MethodExceptionPrefix(ConversionFoo::staticClass(), fnd::Selector("bar:")), "*** +[ConversionFoo bar:");
    EXPECT_EQ(MethodExceptionPrefix(nullptr, fnd::Selector("bar:")), "*** +[nil bar:");
}

TEST(StringFunctions, ComparatorsPutNilLastAscending)
{
    // Turns a three-way comparator into the "comes before" test of the sort. Only Ascending counts
    // as before, so equal values keep their order.
    auto sorted = [](std::vector<fnd::Value> values, SortFunction f, void* context) {
        std::stable_sort(values.begin(), values.end(),
            [&](const fnd::Value& a, const fnd::Value& b) { return f(a, b, context) == fnd::ComparisonResult::Ascending; });
        std::vector<std::string> texts;
        for (auto& v : values)
            texts.push_back(v.isNil() ? "nil" : v.asString().str());
        return texts;
    };
    const std::vector<fnd::Value> values { "File10", fnd::Value(), "file2" };
    // "file2" precedes "File10" because 2 is less than 10 and case is ignored.
    EXPECT_EQ(sorted(values, CompareStringUsingCaseInsensitiveNumericSearch, nullptr),
        (std::vector<std::string> { "file2", "File10", "nil" }));
    // The descending form reverses the whole order, nil included, so nil comes first.
    EXPECT_EQ(sorted(values, CompareStringUsingCaseInsensitiveNumericSearchDescending, nullptr),
        (std::vector<std::string> { "nil", "File10", "file2" }));
    // Literal order goes by character code: 'B' is 0x42 and 'a' is 0x61.
    EXPECT_EQ(CompareStringUsingLiteralSearch("B", "a", nullptr), fnd::ComparisonResult::Ascending);
    EXPECT_EQ(CompareStringUsingLiteralSearch(fnd::Value(), fnd::Value(), nullptr), fnd::ComparisonResult::Same);

    // The context of the key path comparators is a pointer to this string, which must outlive the
    // calls.
    fnd::String key("name");
    auto item = [](const char* name) { return fnd::Value(fnd::Dictionary::create({ { "name", name } })); };
    // Case is ignored here in spite of the name: by character code 'A' would precede 'a' and put
    // "A10" first.
    EXPECT_EQ(CompareObjectsUsingLiteralNumericKeyPathSearch(item("a2"), item("A10"), &key), fnd::ComparisonResult::Ascending);
    EXPECT_EQ(CompareObjectsUsingLiteralNumericKeyPathSearchDescending(item("a2"), item("A10"), &key), fnd::ComparisonResult::Descending);
    // The empty dictionary has no value at the key path and sorts like nil, after the other item.
    EXPECT_EQ(CompareObjectsUsingLiteralNumericKeyPathSearch(fnd::Dictionary::create(), item("x"), &key), fnd::ComparisonResult::Descending);
}

TEST(NSNumberAdditions, SharedNumbersAreMadeOnce)
{
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    std::vector<const fnd::Number*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { seen[t] = NSNumberAdditions::three().get(); });
    // The joins must come before the reads below, which could otherwise meet elements still being
    // written.
    for (auto& th : threads)
        th.join();
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(NSNumberAdditions::zero()->intValue(), 0);
    EXPECT_EQ(NSNumberAdditions::two()->intValue(), 2);
    // The shared value keeps its boolean type and is not just the number 1.
    EXPECT_TRUE(NSNumberAdditions::yes()->value().isBool());
    EXPECT_FALSE(NSNumberAdditions::no()->boolValue());
    EXPECT_EQ(NSNumberAdditions::one().get(), NSNumberAdditions::one().get());
}
