// Base objects: pin counts, handles, thread ownership, performance-token hooks.

#include "corwick/base/XTObject.hpp"

#include "corwick/base/XTDependency.hpp"
#include "corwick/base/XTHandle.hpp"
#include "corwick/base/XTPerfToken.hpp"
#include "corwick/base/XTSingleThreadedObject.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Formats the pointer with the library's own %p, so the expected text doesn't depend on how the
// platform's printf writes addresses.
std::string addressOf(const void* p) { return fnd::format("%p", p).str(); }

} // namespace

TEST(XTObject, PinCountsUpAndDown)
{
    auto object = XTObject::create();
    EXPECT_FALSE(object->isPinned());
    object->pin();
    object->pin();
    // unpin() returns the count that remains, so 1 means another pin still holds the object and 0
    // means this was the last.
    EXPECT_EQ(object->unpin(), 1);
    EXPECT_TRUE(object->isPinned());
    EXPECT_EQ(object->unpin(), 0);
    EXPECT_FALSE(object->isPinned());
}

// An unmatched unpin is logged and leaves the count at 0. If it went to -1, the next holder's pin
// would bring it back to 0 and the object would look unpinned while in use.
TEST(XTObject, UnpinWithoutPinNeverGoesBelowZero)
{
    std::vector<std::string> lines;
    auto previous
        = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    auto object = XTObject::create();
    object->pin();
    EXPECT_EQ(object->unpin(), 0);
    EXPECT_EQ(object->unpin(), 0); // a second unpin by the same holder
    object->pin(); // another holder's pin must still count
    EXPECT_TRUE(object->isPinned());
    // Restored before the checks, as the sink refers to the local `lines` and an ASSERT may leave
    // the test early.
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not pinned"), std::string::npos);
}

TEST(XTObject, PinsFromManyThreadsBalance)
{
    auto object = XTObject::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Pairs overlap across four threads, so a count that isn't updated atomically could
            // lose a step and end up other than 0.
            for (int i = 0; i < 10000; ++i) {
                object->pin();
                object->unpin();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(object->pinCount(), 0);
}

TEST(XTObject, DescriptionShowsAddressAndPinCount)
{
    auto object = XTObject::create();
    object->pin();
    object->pin();
    // The number in parentheses is the current pin count, not the reference count.
    EXPECT_EQ(object->description().str(), "<XTObject: " + addressOf(object.get()) + " (2)>");
    EXPECT_EQ(object->descriptionWithPrefix("  ").str(),
        "  <XTObject: " + addressOf(object.get()) + " (2)>");
}

TEST(XTHandle, HoldsOnePinForItsLife)
{
    auto object = XTObject::create();
    // The handle's effect is measured against this baseline, so the check doesn't rely on how many
    // references a new object starts with.
    int32_t referencesBefore = object->retainCount();
    {
        auto handle = object->newHandle();
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->object(), object);
        // A handle both pins and retains its object, and gives up both when its last reference
        // goes. The copy shares the handle, so it adds no second pin.
        EXPECT_EQ(object->pinCount(), 1);
        EXPECT_EQ(object->retainCount(), referencesBefore + 1);
        // A handle never changes: its copy is the handle itself.
        auto copy = handle->copy();
        EXPECT_EQ(copy.get(), handle.get());
    }
    EXPECT_EQ(object->pinCount(), 0);
    EXPECT_EQ(object->retainCount(), referencesBefore);
}

TEST(XTHandle, NeedsAnObject)
{
    // There is no empty handle: without an object the result is null, so a handle in hand can be
    // relied on to refer to something.
    EXPECT_FALSE(XTHandle::create());
    EXPECT_FALSE(XTHandle::create(nullptr));
}

TEST(XTHandle, DescriptionNestsTheObjectOneTabIn)
{
    auto object = XTObject::create();
    auto handle = XTHandle::create(object);
    // The prefix is repeated on the nested line and followed by a tab. The count (1) is the
    // handle's own pin, and the final ">" closes the handle's text.
    std::string expected = ">>" + std::string("<XTHandle: ") + addressOf(handle.get())
        + " Referenced Object:\n" + ">>\t<XTObject: " + addressOf(object.get()) + " (1)>>";
    EXPECT_EQ(handle->descriptionWithPrefix(">>").str(), expected);
}

TEST(XTSingleThreadedObject, KnowsItsOwningThread)
{
    auto object = XTSingleThreadedObject::create();
    EXPECT_TRUE(object->isSingleThreaded());
    // Starts as true so that the check fails if the thread never stores its answer. The join makes
    // reading it afterwards free of races.
    bool elsewhere = true;
    std::thread([&] { elsewhere = object->isSingleThreaded(); }).join();
    EXPECT_FALSE(elsewhere);
}

namespace {

struct TokenHooks {
    static inline int created = 0;
    static inline int added = 0;
    static inline int freed = 0;
    static XTPerfToken_st* make()
    {
        // Counting up before the cast makes the first token 1 and not null, as null stands for "no
        // token".
        return reinterpret_cast<XTPerfToken_st*>(static_cast<uintptr_t>(++created));
    }
    static XTPerfToken_st* add(XTPerfToken_st* token)
    {
        ++added;
        return token;
    }
    static void drop(XTPerfToken_st*) { ++freed; }
};

} // namespace

TEST(XTPerfToken, HooksAreUsedOnlyWhenInstalled)
{
    auto* token = reinterpret_cast<XTPerfToken_st*>(uintptr_t(0x40));
    // Without hooks the functions are harmless: creation gives null, and adding a reference hands
    // back the same token.
    EXPECT_EQ(newPerfToken(), nullptr);
    EXPECT_EQ(incrementPerfTokenRef(token), token);
    freePerfToken(token); // no hook: nothing happens

    // The counts are process-wide: start each run from zero.
    TokenHooks::created = TokenHooks::added = TokenHooks::freed = 0;
    setNewPerfTokenFunction(&TokenHooks::make);
    setIncrementPerfTokenRefFunction(&TokenHooks::add);
    setFreePerfTokenFunction(&TokenHooks::drop);
    XTPerfToken_st* made = newPerfToken();
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(incrementPerfTokenRef(made), made);
    freePerfToken(made);
    EXPECT_EQ(TokenHooks::added, 1);
    EXPECT_EQ(TokenHooks::freed, 1);
    // The hooks are process-wide, so they are removed for later tests; the last check shows that
    // null restores the behaviour without hooks.
    setNewPerfTokenFunction(nullptr);
    setIncrementPerfTokenRefFunction(nullptr);
    setFreePerfTokenFunction(nullptr);
    EXPECT_EQ(newPerfToken(), nullptr);
}

TEST(XTDependency, KeepsNameAndFlag)
{
    // A dependency is required unless the second argument says otherwise.
    auto required = XTDependency::dependencyWithName("com.example.Core");
    auto optional = XTDependency::dependencyWithName("com.example.Extra", true);
    EXPECT_EQ(required->name(), "com.example.Core");
    EXPECT_FALSE(required->optional());
    EXPECT_TRUE(optional->optional());
}
