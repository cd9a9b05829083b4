// Atom containers: the payload layouts of the fade and duck helpers byte
// for byte, the container's own bytes, round trips, the tree's rules, and
// malformed bytes refused.

#include "media/AtomContainer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using media::AtomContainer;
using media::fourCC;
using media::kNoAtom;
using media::kRootAtom;
using Bytes = std::vector<uint8_t>;

// Checks AtomContainer against bytes written out by hand, so an error shared by its writer and its
// parser can't hide. One helper builds a volume ramp through the container's calls, another
// appends raw atom headers, and the first test compares the two results. The same ramp, damaged in
// one place at a time, then feeds the test of refused input. The rest covers two-character types
// and the rules for IDs, indexes, data and depth.
Bytes be16pair(uint16_t a, uint16_t b) { return { uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b) }; }

// The volume ramp sample as the fade and duck helpers build it.
fnd::Ref<AtomContainer> volumeAtomContainer(uint16_t from, uint16_t to, int32_t offset, int32_t duration)
{
    auto c = AtomContainer::create();
    // Each atom here can have ID 1, because IDs need to differ only among siblings of one type.
    // Index 0 puts a child after those already there, which gives the order the byte test expects.
    const media::AtomRef tween = c->insertChild(kRootAtom, fourCC("twen"), 1, 1);
    c->insertChild(tween, fourCC("twnt"), 1, 0, media::bigEndian32(1));
    c->insertChild(tween, fourCC("data"), 1, 0, be16pair(from, to));
    c->insertChild(tween, fourCC("twst"), 1, 0, media::bigEndian32(uint32_t(offset)));
    c->insertChild(tween, fourCC("twdu"), 1, 0, media::bigEndian32(uint32_t(duration)));
    return c;
}

// Writes the 20 bytes before an atom's content: size, type and ID as 32 bits each, high byte
// first, then two zero bytes, a 16-bit child count and four zero bytes. The size includes this
// header and everything below the atom.
void appendHeader(Bytes& out, uint32_t size, const char* type, uint32_t id, uint16_t children)
{
    for (uint32_t v : { size, fourCC(type), id })
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    out.insert(out.end(), { 0, 0, uint8_t(children >> 8), uint8_t(children), 0, 0, 0, 0 });
}

TEST(AtomContainer, VolumeRampSampleIsLaidOutByteForByte)
{
    // The container opens with 12 zero bytes, which no atom's size counts.
    Bytes expected(12, 0);
    // Sizes nest: a leaf is 20 + 4 = 24, the four leaves 96, "twen" 116 and the root 136, so the
    // whole container is 148 bytes.
    appendHeader(expected, 20 + 20 + 4 * 24, "sean", 1, 1);
    appendHeader(expected, 20 + 4 * 24, "twen", 1, 4);
    const std::pair<const char*, Bytes> leaves[] = {
        { "twnt", { 0, 0, 0, 1 } },
        { "data", { 0x00, 0xFF, 0x00, 0x40 } }, // 255 then 64
        { "twst", { 0x00, 0x00, 0x02, 0x58 } }, // 600
        { "twdu", { 0xFF, 0xFF, 0xFF, 0xFF } }, // -1 as 32 bits
    };
    for (const auto& [type, payload] : leaves) {
        appendHeader(expected, 24, type, 1, 0);
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    const auto c = volumeAtomContainer(255, 64, 600, -1);
    EXPECT_EQ(c->bytes(), expected);
    // Parsing and writing again must give the same bytes, so the parser keeps order and IDs.
    auto parsed = AtomContainer::createWithBytes(expected);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->bytes(), expected);
    const media::AtomRef tween = parsed->findChildByID(kRootAtom, fourCC("twen"), 1);
    EXPECT_EQ(parsed->atomData(parsed->findChildByID(tween, fourCC("data"), 1)), (Bytes { 0x00, 0xFF, 0x00, 0x40 }));
    EXPECT_EQ(parsed->countChildrenOfType(tween, fourCC("twdu")), 1);
}

TEST(AtomContainer, ModifierInputAtomsUseTheTwoCharacterCodes)
{
    // A two-character code fills the low bytes and leaves the high ones zero: 'i' is 0x69 and 'n'
    // is 0x6E.
    EXPECT_EQ(fourCC("in"), 0x696Eu);
    EXPECT_EQ(fourCC("ty"), 0x7479u);
    auto map = AtomContainer::create();
    const media::AtomRef in = map->insertChild(kRootAtom, fourCC("in"), 2, 0);
    map->insertChild(in, fourCC("ty"), 1, 0, media::bigEndian32(3));
    map->insertChild(in, fourCC("subi"), 1, 0, media::bigEndian32(1));
    const Bytes bytes = map->bytes();
    // Stops the test on a wrong size, as the ranges cut out below would run past the end. The sum
    // is 100.
    ASSERT_EQ(bytes.size(), 12u + 20 + 20 + 24 + 24);
    // The input atom's header: size 68, type 0x0000696E, ID 2, one... two children.
    const Bytes inHeader(bytes.begin() + 32, bytes.begin() + 52);
    EXPECT_EQ(inHeader, (Bytes { 0, 0, 0, 68, 0, 0, 0x69, 0x6E, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0 }));
    // The root's header takes bytes 12 to 31, the input atom's 32 to 51 and the first child's 52
    // to 71, so its payload starts at 72.
    const Bytes tyPayload(bytes.begin() + 72, bytes.begin() + 76);
    EXPECT_EQ(tyPayload, (Bytes { 0, 0, 0, 3 }));
}

TEST(AtomContainer, TreeRules)
{
    auto c = AtomContainer::create();
    const auto t = fourCC("abcd");
    const media::AtomRef a = c->insertChild(kRootAtom, t, 5, 0, Bytes { 1 });
    EXPECT_NE(a, kNoAtom);
    EXPECT_EQ(c->insertChild(kRootAtom, t, 5, 0), kNoAtom) << "an ID is unique among siblings of a type";
    EXPECT_EQ(c->insertChild(a, t, 1, 0), kNoAtom) << "a leaf with data takes no children";
    const media::AtomRef b = c->insertChild(kRootAtom, t, 0, 1, Bytes { 2 }); // ID picked, inserted first
    EXPECT_EQ(c->idOf(b), 1u);
    media::AtomID id = 0;
    // Indexes count from 1, and the atom inserted first pushes the older one to index 2.
    EXPECT_EQ(c->findChildByIndex(kRootAtom, t, 1, &id), b);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(c->findChildByIndex(kRootAtom, t, 2), a);
    // Two siblings of the type exist, so 3 is the highest index an insertion may use.
    EXPECT_EQ(c->insertChild(kRootAtom, t, 9, 4), kNoAtom) << "index past n + 1";
    EXPECT_FALSE(c->removeAtom(kRootAtom));
    EXPECT_TRUE(c->removeAtom(b));
    EXPECT_EQ(c->findChildByID(kRootAtom, t, 1), kNoAtom);
    EXPECT_FALSE(c->atomData(b));
    EXPECT_TRUE(c->setAtomData(a, Bytes { 7, 8 }));
    EXPECT_EQ(c->atomData(a), (Bytes { 7, 8 }));
    auto again = AtomContainer::createWithBytes(c->bytes());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes(), c->bytes());
    // Nesting stops where the parser would stop.
    media::AtomRef parent = kRootAtom;
    int depth = 0;
    // ID 1 is free again under the root since b was removed. Each new atom becomes the next one's
    // parent until an insertion is refused.
    while ((parent = c->insertChild(parent, t, 1, 0)) != kNoAtom)
        ++depth;
    EXPECT_EQ(depth, AtomContainer::kMaxDepth);
    EXPECT_TRUE(AtomContainer::createWithBytes(c->bytes()));
}

TEST(AtomContainer, MalformedBytesGiveNil)
{
    const Bytes good = volumeAtomContainer(0, 255, 0, 1200)->bytes();
    // Changes one byte in a copy, so the cases don't affect each other.
    const auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // Offsets follow the layout: the root starts at 12, "twen" at 32 and the leaves at 52 and 76.
    // Within a header the size's low byte is at 3, the ID's at 11 and the child count's at 15. The
    // duplicate case renames the second leaf to "twnt", which gives two of that type with ID 1.
    const std::pair<const char*, Bytes> cases[] = {
        { "empty", {} },
        { "header only", Bytes(12, 0) },
        { "truncated", Bytes(good.begin(), good.end() - 1) },
        { "trailing byte", [&] { Bytes b = good; b.push_back(0); return b; }() },
        { "header not zero", with(3, 1) },
        { "root not sean", with(16, 'x') },
        { "root size too large", with(15, 0xFF) },
        { "child count too large", with(12 + 15, 2) },
        { "child size below a header", with(12 + 20 + 3, 19) },
        { "child past its parent", with(12 + 20 + 3, 0xFF) },
        { "reserved field set", with(12 + 20 + 12, 1) },
        { "zero ID", with(12 + 20 + 11, 0) },
        { "duplicate ID", [&] { Bytes b = good; b[12 + 40 + 24 + 7] = 't'; b[12 + 40 + 24 + 6] = 'n'; b[12 + 40 + 24 + 5] = 'w'; b[12 + 40 + 24 + 4] = 't'; return b; }() },
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(AtomContainer::createWithBytes(bytes)) << name;
    // The unchanged bytes parse, so each refusal above comes from its one change.
    EXPECT_TRUE(AtomContainer::createWithBytes(good));
}

} // namespace
