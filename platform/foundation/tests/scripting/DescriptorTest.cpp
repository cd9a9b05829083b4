// Scripting descriptors: four-character codes, round trips of each typed
// value, lists and records (1-based, value semantics, depth limit), hostile
// sizes and indexes, built-in coercions, descriptions.

#include "fnd/ScriptingDescriptor.hpp"

#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/ScriptingCoercion.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

// Inside the namespace, so that its names need no qualification and nothing
// leaks into the sources compiled after this one.
namespace fnd::scripting {

TEST(ScriptingDescriptor, FourCharCodes)
{
    // Each character fills one byte, the first in the highest place: 'r' is 0x72, 'g' 0x67, 'b'
    // 0x62 and 'a' 0x61.
    EXPECT_EQ(fourCharCode("rgba"), 0x72676261u);
    EXPECT_EQ(*fourCharCodeFromString("VCaP"), fourCharCode("VCaP"));
    // Exactly four characters make a code. Three or five give an empty result, so a caller has to
    // test the result before dereferencing it, unless the text is known to fit as in the line
    // above.
    EXPECT_FALSE(fourCharCodeFromString("VCa"));
    EXPECT_FALSE(fourCharCodeFromString("VCaPs"));
    EXPECT_EQ(stringFromFourCharCode(fourCharCode("****")), "****");
    // The bytes are 0x41, 0x00, 0x01 and 0x42. The two unprintable ones in the middle become '?',
    // so the result still has one character per byte.
    EXPECT_EQ(stringFromFourCharCode(0x41000142u), "A??B");
}

TEST(ScriptingDescriptor, TypedValuesRoundTrip)
{
    Ref<Descriptor> i = Descriptor::descriptorWithInt32(-42);
    EXPECT_EQ(i->descriptorType(), kTypeSInt32);
    EXPECT_EQ(i->bytes().size(), 4u);
    EXPECT_EQ(i->int32Value(), -42);
    EXPECT_EQ(i->doubleValue(), -42.0);

    Ref<Descriptor> f = Descriptor::descriptorWithFloat(0.1f);
    EXPECT_EQ(f->descriptorType(), kTypeFloat32);
    // 0.1f widened to double is not the same number as 0.1, so the expected value has to go
    // through float as well.
    EXPECT_EQ(f->doubleValue(), static_cast<double>(0.1f));

    Ref<Descriptor> d = Descriptor::descriptorWithDouble(0.1);
    EXPECT_EQ(d->descriptorType(), kTypeFloat64);
    EXPECT_EQ(d->doubleValue(), 0.1);

    Ref<Descriptor> text = Descriptor::descriptorWithString("é😀 text");
    EXPECT_EQ(text->descriptorType(), kTypeUnicodeText);
    // Eight UTF-16 units of two bytes: one for "é", a surrogate pair for the emoji, one for the
    // space and four for "text". The 16 bytes leave no room for a byte-order mark or a terminator.
    EXPECT_EQ(text->bytes().size(), 2u * 8u);
    EXPECT_EQ(*text->stringValue(), "é😀 text");

    // 'TEXT' holds the legacy 8-bit Roman encoding (0x8E is "é").
    Ref<Descriptor> roman = Descriptor::descriptorWithDescriptorType(kTypeText, "caf\x8E", 4);
    EXPECT_EQ(*roman->stringValue(), "café");

    // 'utxt' with a byte-order mark of the other order.
    const uint8_t swapped[] = { 0xFE, 0xFF, 0x00, 'h', 0x00, 'i' };
    const uint8_t native[] = { 0xFF, 0xFE, 'h', 0x00, 'i', 0x00 };
    const bool little = std::endian::native == std::endian::little;
    // Picks the array whose order is opposite to this machine's, so the decoder has to swap each
    // unit. The mark itself must not show up in the text: six bytes give the two characters "hi".
    Ref<Descriptor> marked = Descriptor::descriptorWithDescriptorType(kTypeUnicodeText, little ? swapped : native, 6);
    EXPECT_EQ(*marked->stringValue(), "hi");

    // Any other type keeps its bytes.
    double components[4] = { 1.0, 0.5, 0.0, 1.0 };
    Ref<Descriptor> rgba = Descriptor::descriptorWithDescriptorType(fourCharCode("rgba"), components, sizeof components);
    // The lines below dereference the result, so a null one has to end the test here.
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->data()->length(), 32u);
    EXPECT_EQ(std::memcmp(rgba->data()->bytes(), components, 32), 0);
    Ref<Descriptor> fromData = Descriptor::descriptorWithDescriptorType(fourCharCode("rgba"), *rgba->data());
    EXPECT_TRUE(fromData->isEqual(*rgba));
    // Equal descriptors must have equal hashes, or hashed containers would lose them. The second
    // descriptor is made from the first one's data, so the two are equal by content.
    EXPECT_EQ(fromData->hash(), rgba->hash());
    EXPECT_FALSE(fromData->isMutable());
    // The runtime name is not the C++ class name. The descriptions expected in the later tests
    // start with this same name.
    EXPECT_EQ(std::string(rgba->className()), "NSCorvaneEventDescriptor");
}

TEST(ScriptingDescriptor, HostileSizesGiveZeroOrNil)
{
    const uint8_t two[] = { 1, 2 };
    Ref<Descriptor> shortLong = Descriptor::descriptorWithDescriptorType(kTypeSInt32, two, 2);
    ASSERT_TRUE(shortLong);
    // A value of the wrong size can still be created, but reading it as a number gives 0. That 0
    // looks like a real zero; coercion and stringValue() tell the two apart by giving nothing.
    EXPECT_EQ(shortLong->int32Value(), 0);
    EXPECT_FALSE(shortLong->coerceToDescriptorType(kTypeFloat64));
    EXPECT_FALSE(shortLong->stringValue());
    Ref<Descriptor> longSingle = Descriptor::descriptorWithDescriptorType(kTypeFloat32, "12345", 5);
    // Too many bytes count as malformed too: five bytes are not cut down to the four of a float.
    EXPECT_EQ(longSingle->doubleValue(), 0.0);
    // An odd number of bytes is no UTF-16 text.
    EXPECT_FALSE(Descriptor::descriptorWithDescriptorType(kTypeUnicodeText, "abc", 3)->stringValue());
    // No bytes at all is the empty text (and copies nothing from no storage).
    std::optional<String> empty = Descriptor::descriptorWithDescriptorType(kTypeUnicodeText, nullptr, 0)->stringValue();
    // Empty text is a present value with no characters, whereas the odd-sized text above has no
    // value at all.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());

    // Lists and records are not made from bytes; sizes beyond the limit and
    // missing bytes are refused before anything is copied.
    EXPECT_FALSE(Descriptor::descriptorWithDescriptorType(kTypeList, two, 2));
    EXPECT_FALSE(Descriptor::descriptorWithDescriptorType(kTypeRecord, two, 2));
    // The array holds only two bytes while the length claims more than the limit, so the length
    // has to be checked before any byte is read.
    EXPECT_FALSE(Descriptor::descriptorWithDescriptorType(fourCharCode("rgba"), two, Descriptor::kMaxDataLength + 1));
    // A null pointer is refused only together with a length. With length 0, as in the next line,
    // it makes a valid descriptor without bytes.
    EXPECT_FALSE(Descriptor::descriptorWithDescriptorType(fourCharCode("rgba"), nullptr, 4));
    EXPECT_TRUE(Descriptor::descriptorWithDescriptorType(fourCharCode("rgba"), nullptr, 0));
}

TEST(ScriptingDescriptor, ListsAreOneBased)
{
    Ref<Descriptor> list = Descriptor::listDescriptor();
    EXPECT_TRUE(list->isList());
    EXPECT_TRUE(list->isMutable());
    EXPECT_EQ(list->numberOfItems(), 0u);
    EXPECT_TRUE(list->insertDescriptor(*Descriptor::descriptorWithInt32(1), 1)); // count + 1 appends
    EXPECT_TRUE(list->insertDescriptor(*Descriptor::descriptorWithInt32(2), 0)); // 0 appends
    // The list holds two items here, so index 3 is count + 1 and appends.
    EXPECT_TRUE(list->insertDescriptor(*Descriptor::descriptorWithInt32(3), 3));
    ASSERT_EQ(list->numberOfItems(), 3u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(list->descriptorAtIndex(i)->int32Value(), i);
    // An index of an item replaces it.
    EXPECT_TRUE(list->insertDescriptor(*Descriptor::descriptorWithString("two"), 2));
    // Replacing keeps the count at 3 and the neighbours in place, as the description below
    // confirms.
    EXPECT_EQ(list->numberOfItems(), 3u);
    EXPECT_EQ(*list->descriptorAtIndex(2)->stringValue(), "two");

    // Out of range: nil or false, nothing changed.
    for (int64_t index : { int64_t(0), int64_t(4), int64_t(-1), INT64_MIN, INT64_MAX })
        EXPECT_FALSE(list->descriptorAtIndex(index)) << index;
    // Indexes 0 and 4 are absent here although the lookups above refuse them, because for an
    // insertion both mean append. With three items, 5 is the first index that would leave a gap.
    for (int64_t index : { int64_t(5), int64_t(-1), INT64_MIN, INT64_MAX })
        EXPECT_FALSE(list->insertDescriptor(*Descriptor::descriptorWithInt32(9), index)) << index;
    EXPECT_EQ(list->numberOfItems(), 3u);
    // Numbers are printed bare and text in quotes, so the form shows the type of an item.
    EXPECT_EQ(list->description(), "<NSCorvaneEventDescriptor: [1, \"two\", 3]>");

    // A plain value has no items and takes none.
    Ref<Descriptor> plain = Descriptor::descriptorWithInt32(5);
    EXPECT_EQ(plain->numberOfItems(), 0u);
    EXPECT_FALSE(plain->descriptorAtIndex(1));
    // A value that is not a list answers false. A frozen list throws instead, as the next test
    // shows.
    EXPECT_FALSE(plain->insertDescriptor(*plain, 1));
}

TEST(ScriptingDescriptor, ItemsAreValues)
{
    Ref<Descriptor> inner = Descriptor::listDescriptor();
    inner->insertDescriptor(*Descriptor::descriptorWithInt32(1), 0);
    Ref<Descriptor> outer = Descriptor::listDescriptor();
    outer->insertDescriptor(*inner, 0);
    // Later changes to the original do not reach the stored copy.
    inner->insertDescriptor(*Descriptor::descriptorWithInt32(2), 0);
    Ref<Descriptor> stored = outer->descriptorAtIndex(1);
    // The original has two items by now, but the copy was taken when it had one.
    EXPECT_EQ(stored->numberOfItems(), 1u);
    EXPECT_FALSE(stored->isMutable());
    // Items come back frozen, so changing a nested list means making a mutable copy and putting it
    // back at its index.
    EXPECT_THROW(stored->insertDescriptor(*Descriptor::descriptorWithInt32(3), 0), fnd::Exception);

    // A list put into itself holds a snapshot: no cycle.
    outer->insertDescriptor(*outer, 0);
    // Before the call the outer list is [[1]], afterwards it is [[1], [[1]]]. The second item is
    // the list as it was, with one item, so walking it comes to an end.
    EXPECT_EQ(outer->numberOfItems(), 2u);
    EXPECT_EQ(outer->descriptorAtIndex(2)->numberOfItems(), 1u);
    // A plain value counts as depth 1, [1] as 2, [[1]] as 3 and the outer list as 4.
    EXPECT_EQ(outer->depth(), 4u);

    // copy() freezes; mutableCopy() takes items again.
    Ref<Descriptor> frozen = fnd::dynamicRefCast<Descriptor>(outer->copy());
    EXPECT_FALSE(frozen->isMutable());
    EXPECT_TRUE(frozen->isEqual(*outer));
    // Copying a frozen list gives the same object back, so code must not rely on copy() for a
    // distinct identity.
    EXPECT_EQ(frozen->copy().get(), frozen.get());
    Ref<Descriptor> thawed = fnd::dynamicRefCast<Descriptor>(frozen->mutableCopy());
    EXPECT_TRUE(thawed->insertDescriptor(*Descriptor::descriptorWithInt32(7), 0));
    // The thawed copy has three items now, while the frozen list it came from keeps its two.
    EXPECT_EQ(frozen->numberOfItems(), 2u);
    // A plain value has no mutable form, and asking for one throws instead of giving null.
    EXPECT_THROW(Descriptor::descriptorWithInt32(1)->mutableCopy(), fnd::Exception);
}

TEST(ScriptingDescriptor, NestingIsLimited)
{
    Ref<Descriptor> nested = Descriptor::descriptorWithInt32(0);
    size_t refusedAt = 0;
    // At each turn the nested value has depth level - 1, so the new list would reach depth level;
    // counting starts at 2 because the plain number is depth 1. The upper bound ends the loop even
    // if nothing is refused, and refusedAt then stays 0 and fails the check below.
    for (size_t level = 2; level <= Descriptor::kMaxDepth + 2 && !refusedAt; ++level) {
        Ref<Descriptor> list = Descriptor::listDescriptor();
        if (!list->insertDescriptor(*nested, 0))
            refusedAt = level;
        else
            nested = list;
    }
    EXPECT_EQ(refusedAt, Descriptor::kMaxDepth + 1);
    // A refused insertion does not replace the nested value, so it is still the last list that was
    // accepted.
    EXPECT_EQ(nested->depth(), Descriptor::kMaxDepth);
    // The deepest list still describes, compares and coerces without trouble.
    EXPECT_TRUE(nested->isEqual(*nested->copy()));
    EXPECT_FALSE(nested->description().isEmpty());
    EXPECT_FALSE(nested->coerceToDescriptorType(kTypeSInt32));
}

TEST(ScriptingDescriptor, Records)
{
    Ref<Descriptor> record = Descriptor::recordDescriptor();
    EXPECT_TRUE(record->setDescriptor(*Descriptor::descriptorWithInt32(1), fourCharCode("wdth")));
    EXPECT_TRUE(record->setDescriptor(*Descriptor::descriptorWithString("x"), fourCharCode("name")));
    EXPECT_TRUE(record->setDescriptor(*Descriptor::descriptorWithInt32(2), fourCharCode("wdth")));
    // Setting 'wdth' again replaced its value without adding an entry. It also kept its place,
    // which is why 'name' is still at index 2 and 'wdth' comes first in the description.
    EXPECT_EQ(record->numberOfItems(), 2u);
    EXPECT_EQ(record->descriptorForKeyword(fourCharCode("wdth"))->int32Value(), 2);
    EXPECT_FALSE(record->descriptorForKeyword(fourCharCode("hght")));
    EXPECT_EQ(record->keywordForDescriptorAtIndex(2), fourCharCode("name"));
    // Keyword 0 stands for no such item, here for index 3 of a record with two entries.
    EXPECT_EQ(record->keywordForDescriptorAtIndex(3), 0u);
    EXPECT_EQ(record->description(), "<NSCorvaneEventDescriptor: {'wdth':2, 'name':\"x\"}>");
    // Records take keywords, lists indexes.
    EXPECT_FALSE(record->insertDescriptor(*Descriptor::descriptorWithInt32(1), 0));
    EXPECT_FALSE(Descriptor::listDescriptor()->setDescriptor(*Descriptor::descriptorWithInt32(1), fourCharCode("wdth")));
}

TEST(ScriptingDescriptor, BuiltInCoercions)
{
    // A null expectation marks a coercion that must fail. Numbers are converted only if they fit:
    // 1.5 is not rounded, 3e9 is above the 32-bit maximum of 2147483647 and 1e300 is beyond float,
    // yet 0.1 may lose precision on its way to float. Text may have blanks around a number but
    // nothing else, so "1 2" fails. An emoji has no place in the 8-bit Roman encoding.
    const struct {
        const char* label;
        Ref<Descriptor> source;
        FourCharCode to;
        const char* expected; // description of the result, nullptr for none
    } cases[] = {
        { "long to doub", Descriptor::descriptorWithInt32(42), kTypeFloat64, "42" },
        { "long to sing", Descriptor::descriptorWithInt32(-3), kTypeFloat32, "-3" },
        { "whole doub to long", Descriptor::descriptorWithDouble(3.0), kTypeSInt32, "3" },
        { "fraction to long", Descriptor::descriptorWithDouble(1.5), kTypeSInt32, nullptr },
        { "huge to long", Descriptor::descriptorWithDouble(3e9), kTypeSInt32, nullptr },
        { "huge to sing", Descriptor::descriptorWithDouble(1e300), kTypeFloat32, nullptr },
        { "doub to sing", Descriptor::descriptorWithDouble(0.1), kTypeFloat32, "0.1" },
        { "text to long", Descriptor::descriptorWithString(" 12 "), kTypeSInt32, "12" },
        { "text to doub", Descriptor::descriptorWithString("2.5"), kTypeFloat64, "2.5" },
        { "word to long", Descriptor::descriptorWithString("x"), kTypeSInt32, nullptr },
        { "number and word", Descriptor::descriptorWithString("1 2"), kTypeFloat64, nullptr },
        { "long to text", Descriptor::descriptorWithInt32(42), kTypeUnicodeText, "\"42\"" },
        { "sing to text", Descriptor::descriptorWithFloat(0.1f), kTypeUnicodeText, "\"0.1\"" },
        { "utxt to TEXT", Descriptor::descriptorWithString("café"), kTypeText, "\"café\"" },
        { "emoji to TEXT", Descriptor::descriptorWithString("😀"), kTypeText, nullptr },
        { "list to long", Descriptor::listDescriptor(), kTypeSInt32, nullptr },
        { "unknown pair", Descriptor::descriptorWithInt32(1), fourCharCode("zzzz"), nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Declared inside the loop, so that the status of one row cannot pass for that of the
        // next.
        int16_t status = 1;
        Ref<Descriptor> result = CoercionHandler::shared().coerceDescriptor(*c.source, c.to, &status);
        if (!c.expected) {
            EXPECT_FALSE(result);
            EXPECT_EQ(status, kScriptingCoercionFailed);
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(status, kScriptingNoError);
        EXPECT_EQ(result->descriptorType(), c.to);
        // Comparing descriptions checks value and kind together: "42" in quotes is text, without
        // them a number. A float prints as 0.1, not with the extra digits it has when widened to
        // double.
        EXPECT_EQ(result->description(), String("<NSCorvaneEventDescriptor: ") + String(c.expected) + String(">"));
    }
    // The own type and the wildcard answer the descriptor itself.
    Ref<Descriptor> i = Descriptor::descriptorWithInt32(7);
    // The pointers are compared, since no new descriptor may be made when the type already fits.
    EXPECT_EQ(i->coerceToDescriptorType(kTypeSInt32).get(), i.get());
    EXPECT_EQ(i->coerceToDescriptorType(kTypeWildCard).get(), i.get());
    EXPECT_EQ(*i->stringValue(), "7");
}

} // namespace fnd::scripting
