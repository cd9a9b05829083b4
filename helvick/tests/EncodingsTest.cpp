// Base64, MD5 texts and base-62 / base-16 numbers.

#include "helvick/encodings/Base64.hpp"
#include "helvick/encodings/ByteBuffer.hpp"
#include "helvick/encodings/Checksum.hpp"
#include "helvick/encodings/NSDataMD5.hpp"
#include "helvick/encodings/NSStringBaseXX.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Pins the encoders, decoders and number texts with small known values and with round trips over
// random bytes. The helpers turn literals into data and back, so a case reads as text in and text
// out. The reading side gets malformed input as well: the Base64 decoder skips bytes or drops
// groups, and the number readers answer 0.
fnd::Ref<fnd::Data> encodingsData(std::string_view text) { return fnd::Data::create(text.data(), text.size()); }
// The length comes from the data and not from a terminator, so zero bytes in a decoded result
// survive.
std::string encodingsText(const fnd::Data& data) { return std::string(reinterpret_cast<const char*>(data.bytes()), data.length()); }
std::string encode64(std::string_view text, bool newlines = false)
{
    return encodingsText(*NSDataBase64::dataByEncodingAsBase64WithNewlines(*encodingsData(text), newlines));
}
std::string decode64(std::string_view text) { return encodingsText(*NSDataBase64::dataByDecodingFromBase64(*encodingsData(text))); }

} // namespace

TEST(Base64, EncodesGroupsAndPadding)
{
    EXPECT_EQ(encode64("abc"), "YWJj");
    // Two bytes fill three characters and one "=", and a single byte fills two characters and
    // "==".
    EXPECT_EQ(encode64("ab"), "YWI=");
    EXPECT_EQ(encode64("a"), "YQ==");
    EXPECT_EQ(encode64(""), "");
    EXPECT_EQ(encode64("", true), "");
    // 0xFC is 111111 00 in bits: the first six are 63, which is "/", and the last two, padded with
    // zeros, are 0, which is "A".
    EXPECT_EQ(encode64("\xfc"), "/A==");
    EXPECT_EQ(encodingsText(*NSDataBase64::dataByEncodingAsBase64(*encodingsData("ab"))), "YWI=");
}

TEST(Base64, LineBreaksEveryLineOfSeventySix)
{
    const std::string line57(57, 'x');
    // 57 bytes are 19 groups of three, so 76 characters, and the line break makes 77.
    const std::string one = encode64(line57, true);
    ASSERT_EQ(one.size(), 77u);
    EXPECT_EQ(one.back(), '\n');
    EXPECT_EQ(one.find('\n'), 76u);
    const std::string two = encode64(line57 + "y", true);
    // The 58th byte starts a second line of four characters, which gets its own line break
    // although it is short.
    ASSERT_EQ(two.size(), 77u + 5);
    EXPECT_EQ(two.substr(77), "eQ==\n");
    // 114 bytes fill two lines exactly, and no empty third line follows.
    EXPECT_EQ(encode64(std::string(114, 'z'), true).size(), 2 * 77u);
}

TEST(Base64, DecoderSkipsAndDrops)
{
    // The expected text is a std::string because one case holds a zero byte. In "YQ=*=" just one
    // "=" still counts at the end, so the group yields two bytes, "a" and zero.
    const struct {
        const char* text;
        std::string decoded;
    } cases[] = {
        { "YWJj", "abc" },
        { "YW\nJj", "abc" },
        { "Y W\r\nJ\tj", "abc" },
        { "YWI", "" }, // incomplete group dropped
        { "YWI=", "ab" },
        { "YQ==", "a" },
        { "YQ= =", "a" }, // white space keeps the "=" count
        { "YQ=*=", std::string("a\0", 2) }, // another byte clears it
        { "YW\xc3\xa9Jj", "abc" }, // bytes of 128 and above are skipped
        { "!!", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode64(c.text), c.decoded);
    }
}

TEST(Base64, RoundTripsRandomData)
{
    // Lengths up to 199 cover each group remainder and more than three full lines, with the same
    // bytes on each run.
    std::mt19937 random(38);
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes)
            b = char(random());
        SCOPED_TRACE(length);
        EXPECT_EQ(decode64(encode64(bytes)), bytes);
        EXPECT_EQ(decode64(encode64(bytes, true)), bytes);
    }
}

TEST(ByteBuffer, DoublesAndHandsOverItsBytes)
{
    // A requested capacity of 0 must still give room for a byte, since doubling 0 would stay at 0.
    ByteBuffer* buffer = ByteBufferCreateWithCapacity(0);
    EXPECT_GE(buffer->bytes.capacity(), 1u);
    ByteBufferAppendCString(buffer, "hello");
    ByteBufferAppendByte(buffer, '!');
    // The bytes pass to the data here, and the buffer is not used again after this call.
    auto data = ByteBufferCreateData(buffer);
    EXPECT_EQ(encodingsText(*data), "hello!");
}

TEST(Checksum, KnownValues)
{
    EXPECT_EQ(Checksum("123456789", 9), 930766865u);
    // With no bytes and no length to feed in, the CRC register stays 0 and its final complement is
    // 2^32 - 1.
    EXPECT_EQ(Checksum("", 0), 4294967295u);
}

TEST(NSDataMD5, DigestsAndTexts)
{
    EXPECT_EQ(NSDataMD5::md5String(*fnd::Data::create()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(NSDataMD5::md5String(*encodingsData("abc")), "900150983cd24fb0d6963f7d28e17f72");
    auto digest = NSDataMD5::calculateMD5(*encodingsData("abc"));
    EXPECT_TRUE(digest->isMutable());
    // The digest is 16 raw bytes; its text form has two hex digits for each of them.
    EXPECT_EQ(digest->length(), 16u);
    EXPECT_EQ(NSDataMD5::stringFromMD5(*encodingsData("\x01\xab")), "01ab"); // short data: what is there
    EXPECT_FALSE(NSDataMD5::md5StringWithContentsOfFile("/nonexistent/file"));
    // A directory gives no result, not the digest of empty input.
    EXPECT_FALSE(NSDataMD5::md5StringWithContentsOfFile("/"));
}

TEST(NSStringBaseXX, Base62)
{
    // Zero has no digits in base 62, unlike "0" in base 16 below. The empty text reads back as 0.
    EXPECT_EQ(NSStringBaseXX::base62String(0), "");
    EXPECT_EQ(NSStringBaseXX::base62String(61), "z");
    EXPECT_EQ(NSStringBaseXX::base62String(62), "10");
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase62("z"), 61u);
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase62("10"), 62u);
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase62(""), 0u);
    // One character outside the digits makes the whole result 0; the reader does not stop at the
    // "1" before it.
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase62("1 0"), 0u);
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase62("\xc3\xa9"), 0u);
    for (uint64_t v : { uint64_t(1), uint64_t(12345678901234ull), UINT64_MAX })
        EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase62(NSStringBaseXX::base62String(v)), v);
    // Wraps at 64 bits: "zzzzzzzzzzzz" (12 digits) exceeds 2^64.
    const uint64_t wrapped = NSStringBaseXX::unsignedLongFromBase62("zzzzzzzzzzzz");
    // Builds the same number in unsigned arithmetic, which wraps modulo 2^64 by definition. "z" is
    // the digit 61.
    uint64_t expected = 0;
    for (int i = 0; i < 12; ++i)
        expected = expected * 62 + 61;
    EXPECT_EQ(wrapped, expected);
}

TEST(NSStringBaseXX, Base16)
{
    EXPECT_EQ(NSStringBaseXX::base16String(0), "0");
    EXPECT_EQ(NSStringBaseXX::base16String(0xBEEF), "BEEF");
    for (const char* text : { "0xff", "0XFF", "ff", "FF" })
        EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase16(text), 255u) << text;
    // A bad digit rejects the whole text, so "fP" is not 15 and "1g" is not 1. A prefix with no
    // digits is 0 too.
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase16("fP"), 0u);
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase16("0x"), 0u);
    EXPECT_EQ(NSStringBaseXX::unsignedLongFromBase16("1g"), 0u);
}
