// Array: growth rule, ownership of foreign storage, insertion, copies and
// the bracketed text reader.

#include "ostrite/Source/Vl/Array.hpp"

#include "ostrite/Source/Vl/SparseVecf.hpp"

#include <gtest/gtest.h>
#include <sstream>

TEST(Array, PreAllocateGrowsFrom16ByDoubling)
{
    struct Case {
        // Capacity starts at 16 and doubles until the request fits: 16 with a request of 100 goes
        // 32, 64, 128. A request that already fits, such as 5 in 16, changes nothing, and 0
        // allocates nothing.
        int start, request, capacity;
    } cases[] = { { 0, 1, 16 }, { 16, 17, 32 }, { 16, 100, 128 }, { 16, 5, 16 }, { 0, 0, 0 },
        { 32, 33, 64 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.request);
        Array<float> a;
        if (c.start)
            a.PreAllocate(c.start);
        // The starts 16 and 32 are themselves steps of the growth rule, so the array gets exactly
        // that capacity and the case begins where the table says.
        ASSERT_EQ(a.Capacity(), c.start);
        a.PreAllocate(c.request);
        EXPECT_EQ(a.Capacity(), c.capacity);
        EXPECT_EQ(a.NumItems(), 0);
    }
}

TEST(Array, GrowthKeepsItems)
{
    Array<Array<float>> a;
    // Forty appends outgrow 16 and then 32, so the items move twice after the first allocation.
    // Each row dies at the end of its pass, so a stored item must have storage of its own.
    for (int i = 0; i < 40; i++) {
        Array<float> row;
        row.Append(float(i));
        a.Append(row);
    }
    EXPECT_EQ(a.Capacity(), 64);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(a[i][0], float(i));
}

TEST(Array, ForeignStorageIsNeverFreed)
{
    float foreign[3] = { 1, 2, 3 };
    {
        Array<float> a(foreign, 3);
        // A capacity of 0 with three items marks the storage as borrowed.
        EXPECT_EQ(a.Capacity(), 0);
        a.Append(4); // grows into fresh storage, the old is left alone
        EXPECT_EQ(a.Capacity(), 16);
        EXPECT_NE(a.Items(), foreign);
        EXPECT_EQ(a[0], 1);
        EXPECT_EQ(a[3], 4);
    }
    {
        Array<float> a(foreign, 3);
        a.Clear(); // must not free the stack array
        EXPECT_EQ(a.Items(), nullptr);
        EXPECT_EQ(a.NumItems(), 0);
    }
    {
        Array<float> a(foreign, 3);
        Array<float> copy(a); // a copy of foreign items owns exactly count items
        // Capacity 3, not 16: copying does not go through the growth rule.
        EXPECT_EQ(copy.Capacity(), 3);
        EXPECT_NE(copy.Items(), foreign);
    }
    EXPECT_EQ(foreign[2], 3);
}

// Swap exchanges ownership with the items: the array that ends up with the
// foreign items frees nothing, the other frees the storage it took over.
TEST(Array, SwapExchangesOwnership)
{
    float foreign[2] = { 7, 8 };
    Array<float> owned;
    owned.Append(1);
    // Kept to show that the swap hands over the pointer itself and copies no items.
    const float* storage = owned.Items();
    {
        Array<float> view(foreign, 2);
        view.Swap(owned);
        EXPECT_EQ(view.Items(), storage);
        EXPECT_EQ(view.Capacity(), 16);
        EXPECT_EQ(owned.Items(), foreign);
        // The borrowed state travels with the pointer. If capacity stayed behind, `owned` would
        // later free a stack array.
        EXPECT_EQ(owned.Capacity(), 0);
    }
    owned.Append(9);  // grows out of the foreign items into storage of its own
    EXPECT_NE(owned.Items(), foreign);
    EXPECT_EQ(owned[2], 9);
    EXPECT_EQ(foreign[1], 8);
}

TEST(Array, InsertOpensSlotsAndMovesTheRestUp)
{
    Array<SparsePairf> a;
    a.Append({ 0, 1.5f });
    a.Append({ 5, 2.5f });
    a.Append({ SparseVecf::kEndIndex, 0.0f });
    // Two slots open at position 1, so the old items 1 and 2 land at 3 and 4. The contents of the
    // new slots are not checked, so callers should fill them.
    a.Insert(1, 2);
    ASSERT_EQ(a.NumItems(), 5);
    EXPECT_EQ(a[0].index, 0);
    EXPECT_EQ(a[3].index, 5);
    EXPECT_EQ(a[3].value, 2.5f);
    EXPECT_EQ(a[4].index, SparseVecf::kEndIndex);
}

TEST(Array, AssignmentReusesLargeEnoughStorage)
{
    Array<float> small, big;
    for (int i = 0; i < 3; i++)
        small.Append(float(i));
    // The request for 20 gives 32 slots, so three items fit and the pointer must stay the same.
    big.PreAllocate(20);
    float* storage = big.Items();
    big = small;
    EXPECT_EQ(big.Items(), storage);
    EXPECT_EQ(big.NumItems(), 3);
    EXPECT_EQ(big[2], 2);
    Array<float>& alias = small;
    // Self-assignment must not clear or free the items before they are read.
    small = alias;
    EXPECT_EQ(small.NumItems(), 3);
}

TEST(ArrayReader, ReadsFloatsAcrossWhiteSpace)
{
    std::istringstream in("\n [1\t2.5\t -3 ]tail");
    Array<float> a;
    in >> a;
    ASSERT_FALSE(in.fail());
    ASSERT_EQ(a.NumItems(), 3);
    EXPECT_EQ(a[1], 2.5f);
    EXPECT_EQ(a[2], -3.0f);
    // The reader stops right after the closing bracket, so the following text is still in the
    // stream.
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "tail");
}

TEST(ArrayReader, ReadsArraysOfArrays)
{
    std::istringstream in("[[1 2 3]\n [4 5]]");
    Array<Array<float>> a;
    in >> a;
    ASSERT_FALSE(in.fail());
    ASSERT_EQ(a.NumItems(), 2);
    EXPECT_EQ(a[0].NumItems(), 3);
    EXPECT_EQ(a[1].NumItems(), 2);
    EXPECT_EQ(a[1][1], 5.0f);
}

TEST(ArrayReader, MissingBracketWarnsAndLeavesTheArray)
{
    Array<float> a;
    a.Append(7);
    std::istringstream in("  12 3]");
    testing::internal::CaptureStderr();
    in >> a;
    // The line and file in the message are fixed text passed by the reader, so they do not follow
    // edits to the source.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "\n*** Warning (line 141 in Source/Vl/Array): Error: Expected '[' while reading array\n");
    EXPECT_TRUE(in.fail());
    // The reader only peeks at the wrong character and then sets the state to failbit alone. The
    // array is cleared only after the bracket is found, so the 7 survives.
    EXPECT_FALSE(in.eof());
    ASSERT_EQ(a.NumItems(), 1);
    EXPECT_EQ(a[0], 7);
}

TEST(ArrayReader, FailedItemStaysCounted)
{
    struct Case {
        const char* text;
        // An item is appended before its text is read, so the failing one counts too. For "[" the
        // end of input is not a closing bracket, so one item is appended and then fails.
        int count;
    } cases[] = { { "[1 2 x]", 3 }, { "[1 2", 3 }, { "[", 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        Array<float> a;
        testing::internal::CaptureStderr();
        in >> a;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n*** Warning (line 129 in Source/Vl/Array): Couldn't read array component\n");
        EXPECT_TRUE(in.fail());
        ASSERT_EQ(a.NumItems(), c.count);
        // The failed item is 0 either way: extraction stores 0 for "x", and at the end of input
        // the appended default value is left untouched.
        EXPECT_EQ(a[c.count - 1], 0.0f);
    }
}
