// Dictionaries keyed by unsigned 32-bit integers.

#include "corwick/base/XTIntDictionary.hpp"

#include "fnd/Number.hpp"

#include <gtest/gtest.h>
#include <vector>

// Exercises the integer-keyed dictionary through its effects: reference counts show when values
// are retained and released, and enumerators show which entries exist. Key 0 is an ordinary key,
// while kIntDictionaryInvalidKey is what nextKey() returns at the end, so loops stop on it; object
// enumerators end with a nil value instead. Enumerators stay tied to the dictionary they came
// from, and a change to it ends them early. Copying shares the value objects and adds one
// reference to each.
TEST(XTIntDictionary, StoresReplacesAndRemoves)
{
    auto dictionary = XTMutableIntDictionary::intDictionaryWithCapacity(10);
    auto first = fnd::Number::numberWithInt(1);
    int32_t references = first->retainCount();
    dictionary->setObjectForUnsignedKey(first, 0x9FD2);
    EXPECT_EQ(first->retainCount(), references + 1);
    dictionary->setObjectForUnsignedKey(fnd::Number::numberWithInt(2), 0x9FD2);
    EXPECT_EQ(first->retainCount(), references); // the replaced value is released
    dictionary->setObjectForUnsignedKey(fnd::Number::numberWithInt(3), 0);
    EXPECT_EQ(dictionary->count(), 2u);
    EXPECT_EQ(
        static_cast<fnd::Number*>(dictionary->objectForUnsignedKey(0x9FD2).get())->intValue(), 2);
    EXPECT_FALSE(dictionary->objectForUnsignedKey(5));
    dictionary->removeObjectForUnsignedKey(0);
    EXPECT_FALSE(dictionary->objectForUnsignedKey(0));
    dictionary->removeAllObjects();
    EXPECT_EQ(dictionary->count(), 0u);
}

TEST(XTIntDictionary, EnumeratorsVisitEntriesInTheSameOrder)
{
    auto dictionary = XTMutableIntDictionary::create();
    // Keys go in unsorted and each value is twice its key, so a value can be matched to its key
    // without assuming any order.
    for (uint32_t key : { 30u, 10u, 20u })
        dictionary->setObjectForUnsignedKey(fnd::Number::numberWithUnsignedInt(key * 2), key);
    auto keys = dictionary->keyEnumerator();
    auto values = dictionary->objectEnumerator();
    std::vector<uint32_t> seen;
    // Both enumerators advance once per round; if their orders differed, key 10 might meet 60
    // instead of 20.
    for (uint32_t key = keys->nextKey(); key != kIntDictionaryInvalidKey; key = keys->nextKey()) {
        seen.push_back(key);
        EXPECT_EQ(values->nextObject().unsignedIntegerValue(), key * 2);
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(values->nextObject().isNil());
    EXPECT_EQ(dictionary->allKeys()->count(), 3u);
    EXPECT_EQ(dictionary->allValues()->count(), 3u);
}

TEST(XTIntDictionary, EmptyEnumeratorsEndAtOnce)
{
    auto dictionary = XTIntDictionary::create();
    EXPECT_EQ(dictionary->keyEnumerator()->nextKey(), kIntDictionaryInvalidKey);
    EXPECT_TRUE(dictionary->objectEnumerator()->nextObject().isNil());
}

TEST(XTIntDictionary, EnumeratorEndsWhenTheDictionaryChanges)
{
    auto dictionary = XTMutableIntDictionary::create();
    dictionary->setObjectForUnsignedKey(fnd::Number::numberWithInt(1), 1);
    dictionary->setObjectForUnsignedKey(fnd::Number::numberWithInt(2), 2);
    auto keys = dictionary->keyEnumerator();
    EXPECT_EQ(keys->nextKey(), 1u);
    // Key 2 may be the entry still to come, but the enumerator must end because of the change
    // itself.
    dictionary->removeObjectForUnsignedKey(2);
    EXPECT_EQ(keys->nextKey(), kIntDictionaryInvalidKey);
}

TEST(XTIntDictionary, CopiesRetainValuesAgain)
{
    auto source = XTMutableIntDictionary::create();
    auto value = fnd::Number::numberWithInt(5);
    source->setObjectForUnsignedKey(value, 7);
    int32_t references = value->retainCount();
    auto copy = XTIntDictionary::createWithIntDictionary(*source);
    EXPECT_EQ(value->retainCount(), references + 1);
    auto target = XTMutableIntDictionary::create();
    target->setObjectForUnsignedKey(fnd::Number::numberWithInt(9), 1);
    target->setIntDictionary(*copy);
    // Key 1 is gone: setIntDictionary replaces the contents and does not merge, leaving only key
    // 7.
    EXPECT_EQ(target->count(), 1u);
    // The same object, not an equal one, has passed through both copies.
    EXPECT_EQ(target->objectForUnsignedKey(7).get(), value.get());
    EXPECT_EQ(copy->description(), "{\n\t7 = 5;\n}");
    EXPECT_EQ(copy->sizeOf(), copy->heapBlockSize() + value->sizeOf());
}
