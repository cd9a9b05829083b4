// Property-list readers given broken or hostile bytes: each case answers nil
// with an error text, and nothing crashes, loops or allocates without bound
// (AddressSanitizer watches the rest).

#include "fnd/PropertyList.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace fnd;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the most significant byte first. Positions past the eighth byte become zero padding,
// because shifting a 64-bit value by 64 or more bits is undefined; the nine-byte offset case
// depends on this. Width 0 appends nothing, and a value too big for its width loses its high
// bytes: 300 in one byte is written as 0x2C.
void appendBE(Bytes& out, uint64_t value, size_t width)
{
    // The test runs before the decrement, so the unsigned index stops after 0 instead of wrapping
    // round.
    for (size_t i = width; i-- > 0;)
        out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

// The defaults describe an honest small list: one-byte widths reach offsets and indexes up to 255,
// so a larger list must raise both. As zero selects the real number in two of the fields, a count
// or table offset of zero cannot be forged through this struct.
struct Trailer {
    // Sets both the width of the entries really written to the table and the byte in the trailer,
    // so the two agree.
    uint8_t offsetSize = 1;
    // Goes into the trailer only. References inside the objects are encoded by hand and must
    // already have this width.
    uint8_t refSize = 1;
    uint64_t objectCount = 0; // 0: the real count
    // Index of the root object. It is written as it stands, so 0 means the first object.
    uint64_t top = 0;
    uint64_t tableOffset = 0; // 0: the real offset
};

// A binary list from hand-made objects, with trailer fields that may lie.
Bytes binaryList(const std::vector<Bytes>& objects, Trailer t = {})
{
    // The eight header bytes put the first object at offset 8. For the objects { A1 01 } and { 51
    // 'x' }, the offsets are 8 and 10, the table starts at 12 and takes 2 bytes, and the 32-byte
    // trailer brings the total to 46.
    Bytes out { 'b', 'p', 'l', 'i', 's', 't', '0', '0' };
    std::vector<uint64_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    uint64_t table = out.size();
    for (uint64_t offset : offsets)
        appendBE(out, offset, t.offsetSize);
    // Six zero bytes, two widths and three 8-byte numbers make up the fixed 32-byte trailer.
    // Readers find it by counting back from the end, so nothing may be appended after it.
    out.insert(out.end(), 6, 0);
    out.push_back(t.offsetSize);
    out.push_back(t.refSize);
    appendBE(out, t.objectCount ? t.objectCount : objects.size(), 8);
    appendBE(out, t.top, 8);
    appendBE(out, t.tableOffset ? t.tableOffset : table, 8);
    return out;
}

// obj i = [i + 1] for `depth` levels, ending in an empty array.
Bytes chain(int depth)
{
    // Yields depth + 1 objects, since the empty array is one more level. References take two bytes
    // because the indexes pass 255: object 599 of chain(600) refers to 600, stored as 02 58. The
    // offsets need two bytes as well, the last of them being 8 + 600 * 3 = 1808.
    std::vector<Bytes> objects;
    for (int i = 0; i < depth; ++i)
        objects.push_back({ 0xA1, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>(i + 1) });
    objects.push_back({ 0xA0 });
    Trailer t;
    t.offsetSize = 2;
    t.refSize = 2;
    return binaryList(objects, t);
}

// The detected format is not asked for, and a null error pointer is allowed for callers that only
// look at the result.
Value readBytes(const Bytes& bytes, String* error, plist::Mutability m = plist::Mutability::Immutable)
{
    return plist::read(bytes.data(), bytes.size(), m, nullptr, error);
}

} // namespace

TEST(PropertyListMalformed, BinaryCasesGiveErrors)
{
    // The undamaged list must read first. Otherwise the refusals below could come from a fault in
    // the builder and not from the damage under test.
    Bytes valid = binaryList({ { 0xA1, 0x01 }, { 0x51, 'x' } });
    ASSERT_FALSE(readBytes(valid, nullptr).isNil());

    // Leaves 41 of 46 bytes, still more than a trailer needs, so a length check is not enough: the
    // last 32 bytes now hold every field shifted by five.
    Bytes truncated(valid.begin(), valid.end() - 5);
    Trailer hugeCount;
    // The input holds two objects, so a reader that reserved memory from this count before
    // comparing it with the input size would ask for terabytes.
    hugeCount.objectCount = uint64_t(1) << 40;
    Trailer tableOutside;
    tableOutside.tableOffset = 1u << 20;
    Trailer tableInHeader;
    tableInHeader.tableOffset = 3;
    Trailer badTop;
    // With two objects the valid indexes are 0 and 1, which makes 2 the first one out of range.
    badTop.top = 2;
    Trailer zeroWidth;
    // The list built with this holds a lone string and no references, so the refusal has to come
    // from checking the width itself.
    zeroWidth.refSize = 0;
    Trailer wideOffsets;
    // The table is really written with nine-byte entries, so the layout is consistent and the
    // width alone is at fault.
    wideOffsets.offsetSize = 9;

    // Several rows aim at arithmetic that wraps. A UTF-16 count of 2^63 + 1 doubled to bytes
    // becomes 2 in 64 bits, and a dictionary count of 2^63 doubled for keys and values becomes 0,
    // so counts must be compared before they are multiplied. In "date cut short" the offset table
    // and trailer follow with 33 more bytes, so objects have to end at the table and not at the
    // end of the input.
    const struct {
        const char* label;
        Bytes bytes;
    } cases[] = {
        { "empty input", {} },
        { "header only", { 'b', 'p', 'l', 'i', 's', 't', '0', '0' } },
        { "truncated trailer", truncated },
        { "object count of 2^40", binaryList({ { 0xA1, 0x01 }, { 0x51, 'x' } }, hugeCount) },
        { "offset table past the end", binaryList({ { 0x51, 'x' } }, tableOutside) },
        { "offset table inside the header", binaryList({ { 0x51, 'x' } }, tableInHeader) },
        { "top object past the count", binaryList({ { 0xA1, 0x01 }, { 0x51, 'x' } }, badTop) },
        { "reference width 0", binaryList({ { 0x51, 'x' } }, zeroWidth) },
        { "offset width 9", binaryList({ { 0x51, 'x' } }, wideOffsets) },
        { "array holding itself", binaryList({ { 0xA1, 0x00 } }) },
        { "two arrays holding each other", binaryList({ { 0xA1, 0x01 }, { 0xA1, 0x00 } }) },
        { "dictionary holding itself as a value", binaryList({ { 0xD1, 0x01, 0x00 }, { 0x51, 'k' } }) },
        { "reference past the count", binaryList({ { 0xA1, 0x07 } }) },
        { "string count of 2^40", binaryList({ { 0x5F, 0x13, 0, 0, 1, 0, 0, 0, 0, 0 } }) },
        { "array count of 2^62", binaryList({ { 0xAF, 0x13, 0x40, 0, 0, 0, 0, 0, 0, 0 } }) },
        { "dictionary count of 2^63", binaryList({ { 0xDF, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 0 } }) },
        { "UTF-16 string with an odd byte count", binaryList({ { 0x62, 0x00, 0x41, 0x00 } }) },
        { "UTF-16 count whose bytes overflow", binaryList({ { 0x6F, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 1 } }) },
        { "unpaired surrogate", binaryList({ { 0x61, 0xD8, 0x3D } }) },
        { "count that is not an integer", binaryList({ { 0x5F, 0x51, 'x' } }) },
        { "count of 16 bytes", binaryList({ { 0x5F, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 } }) },
        { "integer of 32 bytes", binaryList({ { 0x15, 0, 0, 0, 0 } }) },
        { "16-byte integer beyond 64 bits", binaryList({ { 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 } }) },
        { "real of 2 bytes", binaryList({ { 0x21, 0, 0 } }) },
        { "date cut short", binaryList({ { 0x33, 0, 0 } }) },
        { "dictionary key that is a number", binaryList({ { 0xD1, 0x01, 0x01 }, { 0x10, 0x05 } }) },
        { "null object", binaryList({ { 0x00 } }) },
        { "set object", binaryList({ { 0xC0 } }) },
        { "UID object", binaryList({ { 0x80, 0x01 } }) },
        { "unknown marker", binaryList({ { 0xF0 } }) },
        { "nesting of 600 arrays", chain(600) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Declared inside the loop, so text left by one case cannot satisfy the next.
        String error;
        EXPECT_TRUE(readBytes(c.bytes, &error).isNil());
        EXPECT_FALSE(error.isEmpty());
        // Mutable reads build containers differently, so each case runs in that mode too. The text
        // from the first read is still in the string, which is why only the nil result is checked
        // here.
        EXPECT_TRUE(readBytes(c.bytes, &error, plist::Mutability::MutableContainersAndLeaves).isNil());
    }
    // 500 levels stay within the limit.
    EXPECT_FALSE(readBytes(chain(500), nullptr).isNil());
}

TEST(PropertyListMalformed, SharedReferencesCannotExplode)
{
    // obj i = [i + 1, i + 1]: 60 objects describe 2^60 leaves when expanded.
    std::vector<Bytes> objects;
    // The last reference is 60 and the highest object offset is 8 + 60 * 3 = 188, so the default
    // one-byte widths are enough.
    for (int i = 0; i < 60; ++i)
        objects.push_back({ 0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1) });
    objects.push_back({ 0x51, 'x' });
    Bytes bytes = binaryList(objects);
    // Immutable results share the repeated object, so reading is cheap.
    String error;
    Value shared = readBytes(bytes, &error);
    ASSERT_FALSE(shared.isNil()) << error.str();
    // Mutable containers must be distinct, so the expansion is refused.
    EXPECT_TRUE(readBytes(bytes, &error, plist::Mutability::MutableContainers).isNil());
    // The wording tells the expansion refusal apart from a depth refusal; 60 levels are far below
    // the depth that is accepted elsewhere.
    EXPECT_NE(error.str().find("expand"), std::string::npos) << error.str();
    // Writing it back shares as the input does: the same bytes. XML cannot
    // share, and refuses.
    Ref<Data> again = plist::write(shared, plist::Format::Binary, &error);
    ASSERT_TRUE(again) << error.str();
    // Equal bytes mean more than sharing: the writer must also number the objects in the same
    // order, root first, and choose the same one-byte widths.
    EXPECT_EQ(Bytes(again->bytes(), again->bytes() + again->length()), bytes);
    // Cleared so that the check below proves the XML write filled it in.
    error = String();
    EXPECT_FALSE(plist::write(shared, plist::Format::XML, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Damaged bytes may still form a valid list, so neither loop expects a particular result.
// Surviving the read is the whole check.
TEST(PropertyListMalformed, MutatedBinaryNeverCrashes)
{
    // Mixes nesting, a real, a date, ASCII and non-ASCII strings and an integer above the signed
    // 64-bit range, so the damage lands on many object encodings.
    Ref<Dictionary> d = Dictionary::create({
        { Value("list"), Value(Array::create({ Value(1), Value(2.5), Value("é"), Value(Date(5)) })) },
        { Value("text"), Value("some ascii text") },
        { Value("big"), Value(uint64_t(1) << 63) },
    });
    Ref<Data> valid = plist::write(Value(d), plist::Format::Binary);
    ASSERT_TRUE(valid);
    Bytes original(valid->bytes(), valid->bytes() + valid->length());
    // Tries each proper prefix, from no bytes at all to one byte short of the whole.
    for (size_t n = 0; n < original.size(); ++n) {
        Bytes cut(original.begin(), original.begin() + static_cast<long>(n));
        readBytes(cut, nullptr);
    }
    // A fixed seed repeats the same mutations on each run, so a failing trial can be reproduced.
    std::mt19937 random(12345);
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes bytes = original;
        int flips = 1 + static_cast<int>(random() % 4);
        // Overwrites one to four bytes and never the first eight. With the header intact the input
        // is still taken as a binary list and the damage reaches that parser.
        for (int i = 0; i < flips; ++i)
            bytes[8 + random() % (bytes.size() - 8)] = static_cast<uint8_t>(random());
        readBytes(bytes, nullptr, trial % 2 ? plist::Mutability::MutableContainersAndLeaves : plist::Mutability::Immutable);
    }
}

TEST(PropertyListMalformed, XMLCasesGiveErrors)
{
    std::string deep;
    // The tags balance, so the text is well-formed XML and only the nesting depth gives a reason
    // to refuse it.
    for (int i = 0; i < 600; ++i)
        deep += "<array>";
    for (int i = 0; i < 600; ++i)
        deep += "</array>";
    // The integer beyond 64 bits is 2^64, one more than the largest unsigned value. The entity row
    // would expand to 3 * 8 * 10 = 240 characters, a harmless size, so entities must be refused
    // even when their expansion is small. The external entity must give an error too, not the
    // contents of the file it names.
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        { "unclosed element", "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</string>" },
        { "mismatched tags", "<plist><array></dict></plist>" },
        { "unknown element", "<plist><widget/></plist>" },
        { "bad integer", "<plist><integer>12abc</integer></plist>" },
        { "integer beyond 64 bits", "<plist><integer>18446744073709551616</integer></plist>" },
        { "bad real", "<plist><real>1.2.3</real></plist>" },
        { "bad base64", "<plist><data>@@@@</data></plist>" },
        { "bad date", "<plist><date>2001-13-01T00:00:00Z</date></plist>" },
        { "key without a value", "<plist><dict><key>a</key></dict></plist>" },
        { "value without a key", "<plist><dict><string>x</string></dict></plist>" },
        { "key outside a dictionary", "<plist><array><key>a</key></array></plist>" },
        { "text in an array", "<plist><array>loose</array></plist>" },
        { "element inside a string", "<plist><string><true/></string></plist>" },
        { "two values in plist", "<plist><true/><false/></plist>" },
        { "empty plist", "<plist></plist>" },
        { "empty integer", "<plist><integer/></plist>" },
        { "entity expansion",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
            "<plist><string>&b;&b;&b;</string></plist>" },
        { "external entity",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>" },
        { "nesting of 600 arrays", "<plist>" + deep + "</plist>" },
        { "XML declaration only", "<?xml version=\"1.0\"?>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        String error;
        EXPECT_TRUE(plist::read(c.text.data(), c.text.size(), plist::Mutability::Immutable, nullptr, &error).isNil());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PropertyListMalformed, OpenStepCasesGiveErrors)
{
    // The brackets balance, so depth is the only thing wrong with this input.
    std::string deep(600, '(');
    deep += std::string(600, ')');
    const char* cases[] = {
        "{ a = 1 }",          // missing ';'
        "{ a 1; }",           // missing '='
        "( a b )",            // missing ','
        "\"unclosed",
        "<0a0b",              // unclosed data
        "<0a0>",              // odd hex digits
        "<zz>",
        "/* unclosed comment",
        "{ a = 1; } trailing",
        "\"k\" = \"v\"",      // strings file entry without ';'
        "{ (a) = b; }",       // key that is not a string
        "\"\\UDC00\"",        // lone low surrogate
        "\xff\xfe\x41",       // UTF-16 with an odd byte count
        "caf\xe9",            // not UTF-8
    };
    // Lengths come from strlen, so a case added here must not contain a zero byte; it would be cut
    // short there.
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        String error;
        EXPECT_TRUE(plist::read(c, std::strlen(c), plist::Mutability::Immutable, nullptr, &error).isNil());
        EXPECT_FALSE(error.isEmpty());
    }
    String error;
    EXPECT_TRUE(plist::read(deep.data(), deep.size(), plist::Mutability::Immutable, nullptr, &error).isNil());
    // Checked apart from the table because the wording matters: it shows that the depth limit
    // stopped the reader and not a syntax error.
    EXPECT_NE(error.str().find("deeper"), std::string::npos);
}

namespace plist_file_limit {

// A property-list file past the limit is refused by its size, before it is
// read: a 1 GiB file (sparse: no disk used) fails at once; a caller's smaller
// limit holds too.
TEST(PropertyListFile, LargerThanTheLimitIsRefusedBeforeItIsRead)
{
    const std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string huge = folder + "/plist-limit-XXXXXX";
    // Replaces the X characters inside the string itself, so from here on the variable holds the
    // name of the file that was created.
    const int fd = ::mkstemp(huge.data());
    ASSERT_GE(fd, 0);
    // Extends the empty file to 1 GiB without writing data.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
    ::close(fd);
    Ref<Error> error;
    EXPECT_TRUE(plist::readFile(String(huge), plist::Mutability::Immutable, nullptr, &error).isNil());
    ASSERT_TRUE(error);
    // The caller's smaller limit must give this same code further down.
    EXPECT_EQ(error->code(), 263);
    ::unlink(huge.c_str());

    const std::string small = folder + "/plist-limit-small.plist";
    Ref<Array> list = Array::create({ Value("one"), Value("two"), Value("three") });
    ASSERT_TRUE(plist::writeFile(String(small), Value(list), plist::Format::XML, true));
    // The file reads well under the default limit, so the refusal below can only come from the
    // limit of 16.
    EXPECT_FALSE(plist::readFile(String(small)).isNil());
    // Dropped first, so that an error left from the huge file cannot pass for the one expected
    // next.
    error = nullptr;
    // The XML declaration alone is longer than 16 bytes, so the file is over this limit whatever
    // the list holds.
    EXPECT_TRUE(plist::readFile(String(small), plist::Mutability::Immutable, nullptr, &error, 16).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 263);
    ::unlink(small.c_str());
}

} // namespace plist_file_limit
