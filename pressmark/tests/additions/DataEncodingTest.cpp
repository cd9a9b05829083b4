// Base64, zlib, cksum checksums (checked against coreutils' cksum) and XML
// property-list helpers.

#include "pressmark/additions/ISDataEncoding.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace fnd;

namespace {

// The length is passed along, so a zero byte within the text would not end the data.
Ref<Data> bytesOf(std::string_view text)
{
    return Data::create(text.data(), text.size());
}

std::string textOf(const Data& data)
{
    return std::string(reinterpret_cast<const char*>(data.bytes()), data.length());
}

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on, with 255 at index 36 followed by 6. As 7 is
// odd, all 256 byte values occur before the pattern repeats, and every run gets the same data.
Ref<Data> patternData(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return Data::create(std::move(bytes));
}

// The file goes in through standard input, so cksum prints the sum and the size without a file
// name, the form the library's text is compared with. If the command can't be started or prints
// nothing, the result is empty and the comparison fails.
std::string coreutilsCksum(const std::string& path)
{
    std::string command = "cksum < '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char line[128] = {};
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    // The line ends in a newline that the library's text does not have, so it is cut off first.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace

TEST(ISDataEncoding, Base64EncodingAndLines)
{
    // Three bytes make exactly four characters with no padding; one byte left over needs "==", and
    // two need "=".
    EXPECT_EQ(textOf(*IS_Base64::dataByEncodingAsBase64(*bytesOf("abc"))), "YWJj");
    EXPECT_EQ(textOf(*IS_Base64::dataByEncodingAsBase64WithNewlines(*bytesOf("abc"), true)), "YWJj\n");
    EXPECT_EQ(textOf(*IS_Base64::dataByEncodingAsBase64(*bytesOf("a"))), "YQ==");
    EXPECT_EQ(textOf(*IS_Base64::dataByEncodingAsBase64(*bytesOf("ab"))), "YWI=");

    // 57 bytes are 19 groups of three, which give 76 characters: one full line. The newline at
    // index 76 makes 77 in all, and no padding is needed.
    std::string one = textOf(*IS_Base64::dataByEncodingAsBase64WithNewlines(*patternData(57), true));
    ASSERT_EQ(one.size(), 77u);
    EXPECT_EQ(one.find('\n'), 76u);
    EXPECT_EQ(one.find('='), std::string::npos);
    // The 58th byte starts a second line of four characters and a newline, so 5 are added to the
    // 77.
    std::string two = textOf(*IS_Base64::dataByEncodingAsBase64WithNewlines(*patternData(58), true));
    ASSERT_EQ(two.size(), 77u + 5u);
    // The two data characters are compared with themselves, so this line checks just the ending:
    // padding, then the newline.
    EXPECT_EQ(two.substr(77), two.substr(77, 2) + "==\n");

    // Empty input stays empty even when newlines are asked for; no lone line break is written.
    EXPECT_EQ(IS_Base64::dataByEncodingAsBase64(*Data::create())->length(), 0u);
    EXPECT_EQ(IS_Base64::dataByEncodingAsBase64WithNewlines(*Data::create(), true)->length(), 0u);
}

TEST(ISDataEncoding, Base64DecodingSkipsBreaksAndHonoursPadding)
{
    EXPECT_EQ(textOf(*IS_Base64::dataByDecodingFromBase64(*bytesOf("YQ=="))), "a");
    // The first break falls inside a group of four, so the decoder has to carry its half-read
    // group across it.
    EXPECT_EQ(textOf(*IS_Base64::dataByDecodingFromBase64(*bytesOf("YW\nJj\r\n"))), "abc");
    EXPECT_EQ(textOf(*IS_Base64::dataByDecodingFromBase64(*bytesOf("YWI="))), "ab");
    EXPECT_EQ(IS_Base64::dataByDecodingFromBase64(*Data::create())->length(), 0u);
    Ref<Data> big = patternData(1000);
    EXPECT_TRUE(IS_Base64::dataByDecodingFromBase64(*IS_Base64::dataByEncodingAsBase64WithNewlines(*big, true))->isEqual(*big));
    // Bytes above 127 are looked up by their low seven bits, never out of the table.
    std::string high = "\xD9\xE1" "JjYQ==";
    // The first two bytes are 0xD9 and 0xE1, whose low seven bits are "Y" and "a". The check is
    // that nothing is thrown; the decoded bytes are left open.
    EXPECT_NO_THROW(IS_Base64::dataByDecodingFromBase64(*bytesOf(high)));
}

TEST(ISDataEncoding, ZlibRoundTripGrowsPastSmallHintAndStopsAtLimit)
{
    // The second argument is a size hint, not a limit. With 10, the output must grow many times to
    // reach 100000 bytes, and 0 works as well.
    Ref<Data> original = patternData(100000);
    Ref<Data> compressed = ISNSDataCompressionExtensions::dataByCompressingWithZlib(*original);
    ASSERT_TRUE(compressed);
    Ref<Data> back = ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*compressed, 10);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*original));
    EXPECT_TRUE(ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*compressed, 0)->isEqual(*original));
    // An absurd hint allocates no more than the input can inflate to.
    EXPECT_TRUE(ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*compressed, uint64_t(1) << 60)->isEqual(*original));

    // Truncated, garbage and empty streams give nil.
    EXPECT_FALSE(ISNSDataCompressionExtensions::dataByUncompressingWithZlib(
        *compressed->subdataWithRange(makeRange(0, compressed->length() / 2))));
    EXPECT_FALSE(ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*bytesOf("not zlib at all")));
    EXPECT_FALSE(ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*Data::create()));

    // The settings are shared by the process, so a copy is kept and put back at the end.
    pressmark::PressmarkSettings saved = pressmark::settings();
    pressmark::PressmarkSettings small = saved;
    small.maximumDecompressedLength = 50000;
    pressmark::setSettings(small);
    // The hint of 100000 is the true size, yet the answer is null because the limit of 50000 comes
    // first. EXPECT does not end the test, so the settings are restored even if this fails.
    EXPECT_FALSE(ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*compressed, 100000));
    pressmark::setSettings(saved);
}

TEST(ISDataEncoding, ChecksumMatchesCoreutilsCksum)
{
    pmtest::TempFolder folder;
    // A fixed seed gives the same file contents on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // The lengths take in the empty file, a single byte, both sides of 16384, and a file many
    // times that size.
    for (size_t length : { size_t(0), size_t(1), size_t(255), size_t(16384), size_t(16385), size_t(200000) }) {
        SCOPED_TRACE(length);
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = char(random());
        std::string path = folder.file("f" + std::to_string(length));
        pmtest::writeFile(path, bytes);
        std::optional<String> sum = ISNSFileManagerExtensions::checksumForFileAtPath(String(path));
        ASSERT_TRUE(sum);
        EXPECT_EQ(sum->str(), coreutilsCksum(path));
        if (length == 0) {
            // The text is the sum, a space and the length. With no bytes the checksum register is
            // still 0, and its final inversion gives 4294967295.
            EXPECT_EQ(sum->str(), "4294967295 0");
        }
    }
    EXPECT_FALSE(ISNSFileManagerExtensions::checksumForFileAtPath(""));
    EXPECT_FALSE(ISNSFileManagerExtensions::checksumForFileAtPath(String(folder.file("missing"))));
    EXPECT_FALSE(ISNSFileManagerExtensions::checksumForFileAtPath(String(folder.path().string()))); // a folder: read error
}

TEST(ISDataEncoding, XMLDictionaryRoundTrip)
{
    Ref<Dictionary> dictionary = Dictionary::create({ { "name", "Ann" }, { "count", 3 } });
    Ref<Data> xml = ISXMLEncoding::xmlData(*dictionary);
    ASSERT_TRUE(xml);
    EXPECT_NE(textOf(*xml).find("<plist"), std::string::npos);
    Ref<Dictionary> back = ISXMLEncoding::dictionaryWithXMLData(*xml);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*dictionary));
    // This is a well-formed property list whose root is an array. It is refused for its type,
    // whereas the text below is refused because it breaks off.
    Ref<Data> array = plist::write(Value(Array::create({ 1 })), plist::Format::XML);
    EXPECT_FALSE(ISXMLEncoding::dictionaryWithXMLData(*array));
    EXPECT_FALSE(ISXMLEncoding::dictionaryWithXMLData(*bytesOf("<plist><dict><key>")));
    // Not Jaguar: the collection itself.
    EXPECT_EQ(ISXMLEncodingJaguarFixForBUGDESK3185517::xmlPropertyListSafeDictionary(dictionary), dictionary);
}
