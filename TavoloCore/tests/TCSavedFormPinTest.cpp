// The saved form's checksum and bytes, pinned: a small form fixed once (the
// XML form of what this build wrote) must read as undamaged, and its re-save
// must write the same bytes with the same sum; a frame-attributes dictionary
// holding every kind of value pins the canonical encoding of each kind on the
// save side and on the open side; and the sum of random forms matches the
// encoding as first written, one zlib call per piece. Stored files carry the
// sum, so it never drifts.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/SavedForm/TCSavedFormChecksum.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Written by this build from a show of one layer, one effect container, one
// slide with a song, a filter, an animated filter and a vector keyframe, frame
// attributes of several kinds (keys that sort apart by bytes and by letters:
// "", "Zeta", "a", "aa", "n", "z", "zeta", "\u00e9t\u00e9"), a playlist and
// a fade.
constexpr char kPinnedForm[] = R"PLIST(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist SYSTEM "PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
<key>rootPlug</key><dict>
<key>type</key><string>TCPlug</string>
<key>id</key><string>9CFD5AA3-D51E-4982-A396-78CCE93BF222</string>
<key>containerID</key><string>550DACE2-F289-4EC8-B066-211BE507C109</string>
<key>phaseInDuration</key><real>0</real>
<key>mainDuration</key><real>0</real>
<key>phaseOutDuration</key><real>0</real>
<key>numberOfLoops</key><real>1</real>
<key>pace</key><real>0</real>
<key>relativeVolume</key><real>0</real>
<key>harmonicComplexity</key><real>0</real>
<key>rhythmicStrength</key><real>0</real>
</dict>
<key>videoAssets</key><array>
<dict>
<key>type</key><string>TCAssetVideo</string>
<key>id</key><string>C320F3D1-EBD6-43F4-9F16-03EADCB133D6</string>
<key>path</key><string>/Fotos/été.jpg</string>
</dict>
</array>
<key>audioAssets</key><array>
<dict>
<key>type</key><string>TCAssetAudio</string>
<key>id</key><string>335A6BCB-57C5-4BA7-B758-F7D0368FAF1B</string>
<key>path</key><string>/m.m4a</string>
</dict>
<dict>
<key>type</key><string>TCAssetAudio</string>
<key>id</key><string>6503FE4B-E220-4AED-A837-FD226602E008</string>
<key>path</key><string>/s.m4a</string>
</dict>
</array>
<key>containers</key><dict>
<key>550DACE2-F289-4EC8-B066-211BE507C109</key><dict>
<key>type</key><string>TCContainerParallelizer</string>
<key>id</key><string>550DACE2-F289-4EC8-B066-211BE507C109</string>
<key>plugs</key><array>
<dict>
<key>type</key><string>TCPlugParallel</string>
<key>id</key><string>19051948-311B-4947-B981-1C068FFF5A77</string>
<key>containerID</key><string>BB82D479-9E2E-41C1-9173-9C9DA12651EF</string>
<key>animationPaths</key><array>
<dict>
<key>type</key><string>TCAnimationPath</string>
<key>id</key><string>D65C2D17-060C-4BB7-BC2C-0893C4969D11</string>
<key>key</key><string>opacity</string>
<key>keyframes</key><array>
<dict>
<key>type</key><string>TCAnimationKeyframe1D</string>
<key>id</key><string>01777511-0204-45AD-BBC6-522C7778E97D</string>
<key>timeOffset</key><real>0.5</real>
<key>timeOffsetKind</key><integer>3</integer>
<key>preControl</key><real>0</real>
<key>postControl</key><real>0</real>
<key>value</key><real>1</real>
</dict>
</array>
</dict>
</array>
<key>phaseInDuration</key><real>0</real>
<key>mainDuration</key><real>6</real>
<key>phaseOutDuration</key><real>0</real>
<key>numberOfLoops</key><real>1</real>
<key>pace</key><real>0</real>
<key>relativeVolume</key><real>0</real>
<key>harmonicComplexity</key><real>0</real>
<key>rhythmicStrength</key><real>0</real>
<key>idInSupercontainer</key><string>main</string>
<key>timeIn</key><real>0</real>
<key>positionX</key><real>0</real>
<key>positionY</key><real>0</real>
<key>positionZ</key><real>0</real>
<key>width</key><real>0</real>
<key>height</key><real>0</real>
<key>zIndex</key><integer>0</integer>
<key>rotationAngleX</key><real>0</real>
<key>rotationAngleY</key><real>0</real>
<key>rotationAngleZ</key><real>0</real>
<key>opacity</key><real>1</real>
<key>audioPriority</key><real>0</real>
</dict>
</array>
</dict>
<key>97CF66A6-F0ED-4C91-96AD-0068D0CC5AAF</key><dict>
<key>type</key><string>TCContainerEffect</string>
<key>id</key><string>97CF66A6-F0ED-4C91-96AD-0068D0CC5AAF</string>
<key>slides</key><array>
<dict>
<key>type</key><string>TCSlide</string>
<key>id</key><string>1F8FC595-C98F-447B-B83D-B3FF6E6CC790</string>
<key>assetID</key><string>C320F3D1-EBD6-43F4-9F16-03EADCB133D6</string>
<key>song</key><dict>
<key>type</key><string>TCSong</string>
<key>id</key><string>FB68A839-B668-47D1-B82F-4AC436A9072A</string>
<key>assetID</key><string>6503FE4B-E220-4AED-A837-FD226602E008</string>
<key>index</key><integer>0</integer>
</dict>
<key>frameAttributes</key><dict>
<key>zeta</key><true/>
<key>Zeta</key><integer>-7</integer>
<key>été</key><real>0.1</real>
<key>z</key><date>2001-01-01T03:25:45Z</date>
<key>a</key><data>AAH/</data>
<key>aa</key><array>
<string>x</string>
<dict/>
</array>
<key></key><string>€</string>
<key>n</key><integer>1099511627776</integer>
</dict>
<key>index</key><integer>0</integer>
<key>animationPaths</key><array>
<dict>
<key>type</key><string>TCAnimationPath</string>
<key>id</key><string>2123F328-64F9-4373-8E73-5BF65637232A</string>
<key>key</key><string>zoom</string>
<key>keyframes</key><array>
<dict>
<key>type</key><string>TCAnimationKeyframeVector</string>
<key>id</key><string>44A4EE99-5807-4A57-A7F3-E2D9CBFBFF34</string>
<key>timeOffset</key><real>0.25</real>
<key>timeOffsetKind</key><integer>0</integer>
<key>preControl</key><real>0</real>
<key>postControl</key><real>0</real>
<key>length</key><integer>2</integer>
<key>v00</key><real>1</real>
<key>v01</key><real>2</real>
</dict>
</array>
</dict>
</array>
<key>filters</key><array>
<dict>
<key>type</key><string>TCFilter</string>
<key>id</key><string>584509C0-E134-4E2F-992F-D3D38404D9A8</string>
<key>filterID</key><string>sepia</string>
<key>animationPaths</key><array>
<dict>
<key>type</key><string>TCAnimationPath</string>
<key>id</key><string>1E9CCBF2-0556-477F-979F-1AAD4199F591</string>
<key>key</key><string>amount</string>
<key>keyframes</key><array>
<dict>
<key>type</key><string>TCAnimationKeyframe1D</string>
<key>id</key><string>AE355AD8-16C4-4DC5-AA87-E303D2D21520</string>
<key>timeOffset</key><real>0</real>
<key>timeOffsetKind</key><integer>0</integer>
<key>preControl</key><real>0</real>
<key>postControl</key><real>0</real>
<key>value</key><real>0.5</real>
</dict>
</array>
</dict>
</array>
</dict>
</array>
</dict>
</array>
<key>texts</key><array/>
<key>effectID</key><string>fade</string>
<key>effectAttributes</key><dict>
<key>RandomSeed</key><integer>485402684</integer>
</dict>
</dict>
<key>BB82D479-9E2E-41C1-9173-9C9DA12651EF</key><dict>
<key>type</key><string>TCContainerSerializer</string>
<key>id</key><string>BB82D479-9E2E-41C1-9173-9C9DA12651EF</string>
<key>audioPlaylist</key><dict>
<key>type</key><string>TCAudioPlaylist</string>
<key>id</key><string>39BA0B39-920B-4A7B-8B02-59815C1F18AA</string>
<key>songs</key><array>
<dict>
<key>type</key><string>TCSong</string>
<key>id</key><string>B805B530-2771-433B-A5A2-0585345148C0</string>
<key>assetID</key><string>335A6BCB-57C5-4BA7-B758-F7D0368FAF1B</string>
<key>index</key><integer>0</integer>
</dict>
</array>
</dict>
<key>plugs</key><array>
<dict>
<key>type</key><string>TCPlugSerial</string>
<key>id</key><string>D097226D-9027-45D2-8B91-8834689B2273</string>
<key>containerID</key><string>97CF66A6-F0ED-4C91-96AD-0068D0CC5AAF</string>
<key>phaseInDuration</key><real>0</real>
<key>mainDuration</key><real>4</real>
<key>phaseOutDuration</key><real>0</real>
<key>numberOfLoops</key><real>1</real>
<key>pace</key><real>0</real>
<key>relativeVolume</key><real>0</real>
<key>harmonicComplexity</key><real>0</real>
<key>rhythmicStrength</key><real>0</real>
<key>index</key><integer>0</integer>
<key>transitionID</key><string>dissolve</string>
<key>transitionDuration</key><real>1</real>
</dict>
</array>
</dict>
</dict>
<key>audioFadeOutDuration</key><real>2.5</real>
<key>savedFormCRC32</key><integer>1007960019</integer>
</dict>
</plist>)PLIST";

// The same number as savedFormCRC32 in the form above. The two must agree, or the fixed form would
// read as damaged.
constexpr int64_t kPinnedSum = 1007960019;
// Length and hash belong to what data() writes after loading the form, not to the XML text above,
// which is much longer.
constexpr size_t kPinnedLength = 2662;
constexpr uint64_t kPinnedBytesHash = 12975693339683264915ull;
// The sum with the frame attributes of kindsOfValues().
constexpr int64_t kPinnedKindsSum = 3218424392;

// The size of the array counts the closing null character, which is not part of the property list,
// so one is taken off.
fnd::Ref<fnd::Data> pinnedForm() { return fnd::Data::create(kPinnedForm, sizeof kPinnedForm - 1); }

// FNV-1a over the bytes: a fixed hash for pinning the written file.
uint64_t bytesHash(const fnd::Data& data)
{
    // Each byte is mixed in before the multiplication, the order that makes this FNV-1a and not
    // FNV-1. The product wraps modulo 2^64, which unsigned arithmetic guarantees.
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < data.length(); ++i)
        hash = (hash ^ data.bytes()[i]) * 1099511628211ull;
    return hash;
}

int64_t storedSum(const fnd::Data& bytes)
{
    // Bytes that do not read as a dictionary give -1. A CRC-32 held in 64 bits is never negative,
    // so this cannot be mistaken for a pinned sum.
    auto top = fnd::plist::read(bytes).asDictionary();
    return top ? top->objectForKey(fnd::Value(kTCMontageSavedFormChecksumKey)).integerValue() : -1;
}

// Walks from the root plug through the layer "main" and the first serial plug to slide 0. This
// fits the pinned form only: no step checks for null, so any other form must have the same shape.
fnd::Ref<TCSlide> onlySlide(TCMontage& montage)
{
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage.rootPlug()->container());
    auto serializer = fnd::dynamicRefCast<TCContainerSerializer>(top->plugForID("main")->container());
    return fnd::dynamicRefCast<TCContainerEffect>(serializer->plugAtIndex(0)->container())->slideAtIndex(0);
}

// One value of each kind the canonical encoding tells apart, and the kinds it
// takes as one: `narrow` gives single reals and 32-bit or unsigned integers,
// otherwise doubles and 64-bit signed integers of the same values.
fnd::Ref<fnd::Dictionary> kindsOfValues(bool narrow)
{
    // Values that differ only in width must encode alike, so each narrow one equals its wide twin
    // exactly. 0.375 is 3/8 and loses nothing as a float; a value such as 0.1 would become a
    // different double and give a different sum.
    return fnd::Dictionary::createMutable({
        { "real", narrow ? fnd::Value(0.375f) : fnd::Value(0.375) },
        { "integer", narrow ? fnd::Value(int32_t(-40000)) : fnd::Value(int64_t(-40000)) },
        { "count", narrow ? fnd::Value(uint32_t(7)) : fnd::Value(int64_t(7)) },
        { "huge", fnd::Value(uint64_t(0xFEDCBA9876543210ull)) }, // above INT64_MAX
        { "wide", fnd::Value(int64_t(-1) << 40) },
        { "no", fnd::Value(false) },
        { "yes", fnd::Value(true) },
        { "when", fnd::Value(fnd::Date(-86400.0)) },
        { "bytes", fnd::Value(fnd::Data::create(std::vector<uint8_t> { 0, 255, 16 })) },
        { "nothing", fnd::Value(fnd::Data::create()) }, // no bytes: the sum starts again here (below)
        { "list", fnd::Value(fnd::Array::create({ fnd::Value(1.5), fnd::Value("\xE6\x97\xA5"), fnd::Value(fnd::Array::create()) })) },
        { "\xC3\x9F", fnd::Value(fnd::Dictionary::create({ { "B", fnd::Value("b") }, { "a", fnd::Value("") } /* restarts too */ })) },
    });
}

// The canonical encoding as first written: one zlib call per piece, keys
// copied and sorted per dictionary. The sum of any form must match it.
class ReferenceChecksum {
public:
    // Meaningful only after feed() has returned true; a refused value leaves the pieces fed before
    // it in the sum.
    uint32_t sum() const noexcept { return crc_; }
    // Each value is fed as a one-letter tag followed by its content, so that equal bytes of
    // different kinds differ. False means the value has no encoding, and it passes up through
    // every enclosing array and dictionary.
    bool feed(const fnd::Value& value, int depth = 0)
    {
        // The top value has depth 0, so depth 512 is still accepted and 513 is not. The limit also
        // bounds the recursion.
        if (depth > 512)
            return false;
        // Scalars return straight from the switch. Strings, data, arrays and dictionaries fall out
        // through the default and are told apart by the tests below.
        switch (value.kind()) {
        case fnd::ValueKind::Bool: return tag('b') && bytes(uint8_t(value.boolValue()));
        case fnd::ValueKind::Integer: return tag('i') && bytes(value.rawInteger());
        case fnd::ValueKind::Unsigned:
            // An unsigned number that fits into a signed one is encoded as signed: 7 gives the tag
            // i and the same eight bytes either way. Only numbers above INT64_MAX, such as
            // 0xFEDCBA9876543210, get a tag of their own.
            return value.rawUnsigned() <= uint64_t(INT64_MAX) ? tag('i') && bytes(int64_t(value.rawUnsigned()))
                                                            : tag('u') && bytes(value.rawUnsigned());
        case fnd::ValueKind::Real: return tag('r') && bytes(value.rawReal());
        case fnd::ValueKind::Date: return tag('t') && bytes(value.date().timeIntervalSinceReferenceDate());
        default: break;
        }
        // An empty value can hand on a null pointer here, which sends the sum back to zlib's
        // starting value. An empty key cannot, as keys are copied into std::string first.
        if (value.isString())
            return tag('s') && text(value.asString().utf8());
        if (fnd::Ref<fnd::Data> data = value.asData())
            return tag('x') && bytes(uint64_t(data->length())) && raw(data->bytes(), data->length());
        if (fnd::Ref<fnd::Array> array = value.asArray()) {
            // The count goes in ahead of the elements, so moving an element from an inner array to
            // the outer one changes the sum.
            bool ok = tag('a') && bytes(uint64_t(array->count()));
            for (size_t i = 0; ok && i < array->count(); ++i)
                ok = feed(array->objectAtIndex(i), depth + 1);
            return ok;
        }
        if (fnd::Ref<fnd::Dictionary> dictionary = value.asDictionary()) {
            std::vector<std::pair<std::string, fnd::Value>> entries;
            for (const auto& entry : *dictionary) {
                // A key that is no string ends the whole feed before anything of this dictionary
                // has been added.
                if (!entry.key.isString())
                    return false;
                // The copy owns its characters, so the sort can move entries about freely. Its
                // data() is never null, so an empty key leaves the running sum as it is.
                entries.emplace_back(std::string(entry.key.asString().utf8()), entry.value);
            }
            // The dictionary's own order must not matter, so entries are sorted by key.
            // std::string compares characters as unsigned bytes: "Zeta" comes before "a", and a
            // key starting with 0xC3 comes after "zeta".
            std::sort(entries.begin(), entries.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
            bool ok = tag('d') && bytes(uint64_t(entries.size()));
            // A key has no tag of its own, only its length and bytes; its place before each value
            // already tells what it is.
            for (size_t i = 0; ok && i < entries.size(); ++i)
                ok = text(entries[i].first) && feed(entries[i].second, depth + 1);
            return ok;
        }
        // Null and any kind not named above end up here and have no encoding.
        return false;
    }

private:
    // Returns true each time, so that the pieces can be chained with && next to feed(), which may
    // fail. The length is cast to zlib's 32-bit type, so one piece must stay below 4 GiB.
    bool raw(const void* p, size_t n)
    {
        crc_ = uint32_t(crc32(crc_, static_cast<const Bytef*>(p), uInt(n)));
        return true;
    }
    // Feeds the value as it lies in memory, in the machine's byte order. The argument's type
    // decides how many bytes go in, which is why the callers cast to fixed widths.
    template<class T>
    bool bytes(T v) { return raw(&v, sizeof v); }
    bool tag(char c) { return raw(&c, 1); }
    // The length in front keeps neighbouring texts apart: without it "ab" then "c" would feed the
    // same bytes as "a" then "bc".
    bool text(std::string_view t) { return bytes(uint64_t(t.size())) && raw(t.data(), t.size()); }
    // Zero is the value zlib's crc32 starts from, so the first piece needs no special case.
    uint32_t crc_ = 0;
};

// A random property list: every kind, empty strings, keys and data, data
// past the walk's buffer, keys that share long prefixes.
fnd::Value randomValue(std::mt19937_64& random, int depth)
{
    // Pairs such as "type" and "typeface" test that a key sorts before a longer one it begins; the
    // multi-byte texts test the order of bytes above 127.
    static const char* const texts[] = { "", "a", "B", "\xC3\x9F", "type", "typeface", "animationPaths", "animationPathsX",
        "\xE2\x82\xAC", "Zeta" };
    auto text = [&] {
        std::string t = texts[random() % std::size(texts)];
        // One text in four gets a number from 0 to 99 appended, so the empty text may also turn
        // into something like "42".
        if (random() % 4 == 0)
            t += std::to_string(random() % 100);
        return t;
    };
    // From depth 4 on only the nine leaf kinds are drawn, as arrays and dictionaries are the tenth
    // and eleventh choice. This ends the recursion: a value started at depth 1 holds at most three
    // nested containers.
    switch (random() % (depth > 3 ? 9 : 11)) {
    case 0: return fnd::Value(bool(random() & 1));
    case 1: return fnd::Value(int32_t(random()));
    case 2: return fnd::Value(int64_t(random()));
    case 3: return fnd::Value(uint64_t(random()));
    // Eighths below 125 are exact in a float, so widening to a double leaves the value unchanged.
    case 4: return fnd::Value(float(int(random() % 1000)) / 8);
    case 5: return fnd::Value(double(random()) / 3);
    case 6: return fnd::Value(fnd::Date(double(int64_t(random() % 100000))));
    case 7: return fnd::Value(text());
    case 8: {
        // At least a third of the data values are empty, which makes the restart of the sum
        // common; the others reach up to 19999 bytes.
        std::vector<uint8_t> bytes(random() % 3 == 0 ? 0 : random() % 20000);
        for (auto& byte : bytes)
            byte = uint8_t(random());
        return fnd::Value(fnd::Data::create(std::move(bytes)));
    }
    case 9: {
        std::vector<fnd::Value> elements;
        for (int i = int(random() % 6); i > 0; --i)
            elements.push_back(randomValue(random, depth + 1));
        return fnd::Value(fnd::Array::create(std::move(elements)));
    }
    default: {
        auto dictionary = fnd::Dictionary::createMutable();
        // Up to seven entries are drawn, but a text drawn twice replaces the earlier entry, so the
        // dictionary may hold fewer.
        for (int i = int(random() % 8); i > 0; --i)
            dictionary->setObject(randomValue(random, depth + 1), fnd::Value(text()));
        return fnd::Value(dictionary);
    }
    }
}

} // namespace

TEST(TCSavedFormPin, FixedFormKeepsItsSumAndItsBytes)
{
    TavoloLogCapture log;
    TCMontageLoadResult result;
    // The load computes the sum of what it reads and compares it with the stored one, so an
    // undamaged result already proves the reading half. The re-save below proves the writing half.
    auto montage = TCMontage::createWithData(*pinnedForm(), nullptr, &result);
    ASSERT_TRUE(montage);
    EXPECT_TRUE(result.hasChecksum);
    EXPECT_FALSE(result.damaged()) << result.droppedEntries << " dropped, checksum " << result.checksumMismatch;

    auto bytes = montage->data();
    ASSERT_TRUE(bytes);
    // The sum covers the values, while length and hash cover the written bytes. A change in layout
    // alone would leave the sum right and fail the other two.
    EXPECT_EQ(storedSum(*bytes), kPinnedSum);
    EXPECT_EQ(bytes->length(), kPinnedLength);
    EXPECT_EQ(bytesHash(*bytes), kPinnedBytesHash);

    // The same values in the binary form give the same sum.
    auto binary = fnd::plist::write(fnd::plist::read(*pinnedForm()), fnd::plist::Format::Binary);
    auto again = TCMontage::createWithData(*binary, nullptr, &result);
    ASSERT_TRUE(again);
    EXPECT_FALSE(result.damaged());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    for (auto* loaded : { montage.get(), again.get() })
        loaded->demolish();
}

TEST(TCSavedFormPin, EveryKindOfValueKeepsItsSum)
{
    TavoloLogCapture log;
    // Both passes expect the same pinned sum: the width a caller chose for a number must not show
    // in the saved form.
    for (bool narrow : { true, false }) {
        SCOPED_TRACE(narrow ? "narrow kinds" : "wide kinds");
        auto montage = TCMontage::createWithData(*pinnedForm());
        ASSERT_TRUE(montage);
        // Only the frame attributes of the slide are replaced; the rest of the form stays as
        // pinned, so the sum depends on nothing random.
        onlySlide(*montage)->setFrameAttributes(kindsOfValues(narrow));
        auto bytes = montage->data();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(storedSum(*bytes), kPinnedKindsSum);
        TCMontageLoadResult result;
        auto back = TCMontage::createWithData(*bytes, nullptr, &result);
        ASSERT_TRUE(back);
        EXPECT_TRUE(result.hasChecksum);
        EXPECT_FALSE(result.damaged()) << result.droppedEntries << " dropped, checksum " << result.checksumMismatch;
        // Saving once more after the load shows that reading back alters no kind in a way the
        // encoding would notice.
        EXPECT_EQ(storedSum(*back->data()), kPinnedKindsSum);

        // A value changed after the empty data in key order is found. One
        // before it is not: an empty string value or data hands zlib's crc32
        // a null pointer, which answers its initial value, so the sum starts
        // again there; stored files carry sums made so, and it is kept.
        auto edited = fnd::staticRefCast<fnd::Dictionary>(fnd::plist::read(*bytes).asDictionary()->mutableCopy());
        // What has been read is changed through copies. The root plug's dictionary is a value
        // inside the outer one, so it needs a mutable copy of its own and has to be put back
        // afterwards.
        auto root = fnd::staticRefCast<fnd::Dictionary>(edited->objectForKey(fnd::Value(kTCObjectKeyMontageRootPlug)).asDictionary()->mutableCopy());
        // The pace goes from 0 to 0.5. "rootPlug" sorts after "containers", where the slide with
        // the empty data lies, so this change comes after the last restart and counts.
        root->setObject(fnd::Value(0.5), fnd::Value(kTCObjectKeyPlugPace));
        edited->setObject(fnd::Value(root), fnd::Value(kTCObjectKeyMontageRootPlug));
        // The edited form still carries the sum of the unedited one, and that is what the load
        // compares with.
        auto changed = TCMontage::createWithData(*fnd::plist::write(fnd::Value(edited), fnd::plist::Format::Binary), nullptr, &result);
        ASSERT_TRUE(changed);
        EXPECT_TRUE(result.checksumMismatch);
        edited = fnd::staticRefCast<fnd::Dictionary>(fnd::plist::read(*bytes).asDictionary()->mutableCopy());
        // The fade goes from 2.5 to 2. Its key sorts before "containers", so the restart within
        // the slide wipes out its share of the sum.
        edited->setObject(fnd::Value(2.0), fnd::Value(kTCObjectKeyMontageAudioFadeOutDuration));
        auto unseen = TCMontage::createWithData(*fnd::plist::write(fnd::Value(edited), fnd::plist::Format::Binary), nullptr, &result);
        ASSERT_TRUE(unseen);
        // The result object still holds the mismatch of the load before, so this also needs each
        // load to set the field anew.
        EXPECT_FALSE(result.checksumMismatch);
        for (auto* loaded : { montage.get(), back.get(), changed.get(), unseen.get() })
            loaded->demolish();
    }
    EXPECT_EQ(log.take().size(), 2u); // the two loads found changed
}

TEST(TCSavedFormPin, SumOfRandomFormsMatchesTheEncodingAsFirstWritten)
{
    // The fixed seed repeats the same sequence of draws on every run, so the form number in a
    // failure message leads back to the same form in the same build.
    std::mt19937_64 random(29);
    for (int i = 0; i < 400; ++i) {
        auto form = fnd::Dictionary::createMutable();
        // Up to nine draws share twelve possible keys, "0" to "11", so some replace others. In
        // byte order "10" and "11" come between "1" and "2", which a numeric sort would get wrong.
        for (int n = int(random() % 10); n > 0; --n)
            form->setObject(randomValue(random, 1), fnd::Value(std::to_string(random() % 12)));
        ReferenceChecksum reference;
        // Every kind randomValue() makes has an encoding, so a refusal here points at the
        // generator or the reference and not at the code under test.
        ASSERT_TRUE(reference.feed(fnd::Value(form)));
        EXPECT_EQ(tc::detail::savedFormChecksum(*form), reference.sum()) << "form " << i;
        // Less one entry, as a load checks its stored sum.
        if (form->count() == 0)
            continue;
        // An empty form has no first entry to leave out, hence the skip above. Which entry comes
        // first is up to the dictionary, and any one will do.
        const fnd::String skipped = (*form->begin()).key.asString();
        auto rest = fnd::staticRefCast<fnd::Dictionary>(form->mutableCopy());
        rest->removeObjectForKey(fnd::Value(skipped));
        // A fresh reference is needed, because the first one has already taken in the whole form.
        ReferenceChecksum less;
        ASSERT_TRUE(less.feed(fnd::Value(rest)));
        // Leaving the key out while summing must equal summing a form that never had it, including
        // the entry count, which is one lower. Only so can a form carry its own sum as an entry.
        EXPECT_EQ(tc::detail::savedFormChecksum(*form, skipped.c_str()), less.sum()) << "form " << i;
    }
    // No sum for a value no property list has, nor for a key that is no string.
    EXPECT_FALSE(tc::detail::savedFormChecksum(*fnd::Dictionary::create({ { "null", fnd::Value::null() } })));
    EXPECT_FALSE(tc::detail::savedFormChecksum(*fnd::Dictionary::create({ { fnd::Value(1), fnd::Value(1) } })));
}
