// The Base64 codec's fast forms (whole groups, vector blocks, pieces of a
// growing output) against its one-group and one-byte reference forms, on
// inputs that move between the fast and the exact paths: white space every
// few bytes, "=" inside the text, bytes of 128 and above, groups cut short,
// and inputs long enough to span several pieces. The digest of a file large
// enough to be read on a second thread equals the digest of its bytes.

#include "helvick/encodings/Base64.hpp"
#include "helvick/encodings/NSDataMD5.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> speedPathRandomBytes(size_t length, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

std::vector<uint8_t> referenceEncoding(const uint8_t* bytes, size_t length, bool newlines)
{
    std::vector<uint8_t> out(Base64EncodedLength(length, newlines));
    Base64EncodeIntoReference(bytes, length, newlines, out.data());
    return out;
}

std::vector<uint8_t> referenceDecoding(const std::vector<uint8_t>& text)
{
    std::vector<uint8_t> out(Base64DecodedLengthBound(text.size()));
    out.resize(Base64DecodeIntoReference(text.data(), text.size(), out.data()));
    return out;
}

// The fast decoder into an exactly sized buffer, and through new data.
void expectDecodersAgree(const std::vector<uint8_t>& text, const std::string& what)
{
    const auto expected = referenceDecoding(text);
    std::vector<uint8_t> out(Base64DecodedLengthBound(text.size()));
    out.resize(Base64DecodeInto(text.data(), text.size(), out.data()));
    ASSERT_EQ(out, expected) << what;
    const auto data = Base64CreateDataByDecodingBytes(text.data(), text.size());
    ASSERT_EQ(data->vector(), expected) << what;
}

std::vector<uint8_t> withEvery(const std::vector<uint8_t>& text, size_t every, const std::string& insert)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % every == every - 1)
            out.insert(out.end(), insert.begin(), insert.end());
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

TEST(Base64SpeedPaths, EncoderEqualsReferenceAtEveryShortLengthAndAlignment)
{
    const auto bytes = speedPathRandomBytes(400, 1);
    for (const bool newlines : { false, true })
        for (size_t offset = 0; offset < 4; ++offset)
            for (size_t length = 0; length <= 300; ++length) {
                const uint8_t* start = bytes.data() + offset;
                // Exactly sized, so a write past the end is caught by the sanitizer.
                std::vector<uint8_t> out(Base64EncodedLength(length, newlines));
                Base64EncodeInto(start, length, newlines, out.data());
                ASSERT_EQ(out, referenceEncoding(start, length, newlines)) << length << " " << offset << " " << newlines;
            }
}

TEST(Base64SpeedPaths, LongInputsAcrossPieces)
{
    // Longer than several of the pieces an output grows by, and not a whole
    // number of lines or groups.
    const auto bytes = speedPathRandomBytes(1'000'003, 2);
    for (const bool newlines : { false, true }) {
        const auto expected = referenceEncoding(bytes.data(), bytes.size(), newlines);
        const auto encoded = Base64CreateDataByEncodingBytes(bytes.data(), bytes.size(), newlines);
        ASSERT_EQ(encoded->vector(), expected) << newlines;
        const auto decoded = Base64CreateDataByDecodingData(*encoded);
        EXPECT_EQ(decoded->vector(), bytes) << newlines;
        expectDecodersAgree(expected, newlines ? "lines" : "flat");
    }
    // Groups that straddle the decoder's pieces: a space after every 7 bytes.
    const auto spaced = withEvery(referenceEncoding(bytes.data(), bytes.size(), false), 7, " ");
    expectDecodersAgree(spaced, "spaced");
}

TEST(Base64SpeedPaths, DecoderEqualsReferenceOnTrickyText)
{
    const auto bytes = speedPathRandomBytes(200, 3);
    const auto encoded = referenceEncoding(bytes.data(), bytes.size(), true);
    // White space every few bytes, of every kind the rule skips.
    for (const char* space : { " ", "\n", "\r\n", "\t", "\v\f", "  \n" })
        for (size_t every = 1; every <= 9; ++every)
            expectDecodersAgree(withEvery(encoded, every, space), "space every " + std::to_string(every));
    // "=" inside the text, alone, in pairs, before and after white space;
    // bytes of 128 and above; characters outside the alphabet.
    for (const char* insert : { "=", "==", "= ", " =", "=\n=", "\x80", "\xff", "\xc3\xa9", "!", "-_", "=\xff" })
        for (size_t every = 3; every <= 41; every += 2)
            expectDecodersAgree(withEvery(encoded, every, insert), std::string("insert ") + insert);
    // Every truncation of a text, so groups are cut short at every place.
    for (size_t n = 0; n <= encoded.size(); ++n)
        expectDecodersAgree(std::vector<uint8_t>(encoded.begin(), encoded.begin() + ptrdiff_t(n)), "cut " + std::to_string(n));
}

TEST(Base64SpeedPaths, DecoderEqualsReferenceOnRandomSoup)
{
    // Mostly alphabet characters, so runs long enough for the vector blocks
    // form and break at random places.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937_64 random(4);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> text(size_t(random() % 400));
        const unsigned odds = 2 + unsigned(random() % 60);
        for (auto& c : text) {
            if (random() % odds != 0) {
                c = uint8_t(kAlphabet[random() % 64]);
                continue;
            }
            static constexpr uint8_t kOthers[] = { '=', ' ', '\n', '\r', '\t', 0x80, 0xfe, 0, '.', 'A' + 128 };
            c = kOthers[random() % sizeof(kOthers)];
        }
        expectDecodersAgree(text, "round " + std::to_string(round));
    }
}

TEST(MD5SpeedPaths, LargeFileReadOnASecondThread)
{
    // Past the size from which files are read on a second thread, and not a
    // whole number of its pieces.
    const auto bytes = speedPathRandomBytes((size_t(9) << 20) + 12345, 5);
    const auto path = std::filesystem::temp_directory_path() / "md5-large.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const auto fromFile = NSDataMD5::md5StringWithContentsOfFile(fnd::String(path.string()));
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(*fromFile, NSDataMD5::md5String(*fnd::Data::create(bytes.data(), bytes.size())));
    std::filesystem::remove(path);
}
