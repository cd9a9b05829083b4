// The value types' layouts, the utility buffer list and the ring buffer.

#include "au/BufferList.hpp"
#include "au/CoreAudioTypes.hpp"
#include "au/RingBuffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

// Compares raw bytes, so the order of the fields, their widths and the lack of padding are checked
// along with their values.
TEST(AudioTypes, CanonicalStereoIsThePlatformsFortyBytes)
{
    const au::AudioStreamBasicDescription f = au::canonicalFormat(44100, 2, false);
    // The platform's bytes: rate, 'lpcm', 41, 4, 1, 4, 2, 32, 0, little-endian words.
    unsigned char expected[40] = {};
    const double rate = 44100;
    std::memcpy(expected, &rate, 8);
    const uint32_t words[8] = { 0x6C70636D, 41, 4, 1, 4, 2, 32, 0 };
    std::memcpy(expected + 8, words, 32);
    ASSERT_EQ(sizeof f, 40u);
    EXPECT_EQ(std::memcmp(&f, expected, 40), 0);
    const au::AudioStreamBasicDescription interleaved = au::canonicalFormat(48000, 2, true);
    // 9 is 41 less the 32 that marks non-interleaved samples. An interleaved frame holds both
    // channels, hence 2 × 4 = 8 bytes instead of 4.
    EXPECT_EQ(interleaved.mFormatFlags, 9u);
    EXPECT_EQ(interleaved.mBytesPerFrame, 8u);
    EXPECT_EQ(au::kAudioFormatLinearPCM, au::fourCC("lpcm"));
    // A 12-byte header and two channel descriptions of 20 bytes.
    EXPECT_EQ(au::audioChannelLayoutSize(2), 52u);
    // A count padded to 8 bytes and two buffers of 16 bytes each.
    EXPECT_EQ(au::audioBufferListSize(2), 40u);
}

TEST(BufferList, OneZeroedFloatBufferAChannel)
{
    auto list = au::BufferList::create(2, 1024);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->list().mNumberBuffers, 2u);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(list->list().mBuffers[c].mNumberChannels, 1u);
        // 1024 frames × 4 bytes.
        EXPECT_EQ(list->list().mBuffers[c].mDataByteSize, 4096u);
        EXPECT_EQ(list->list().mBuffers[c].mData, list->channel(c));
        EXPECT_EQ(list->channel(c)[1023], 0.0f);
    }
    // A refused list is a null pointer. Channels must be 1 to 64, and 0x40000000 frames × 4 bytes
    // is 2^32, one more than the 32-bit byte size can hold.
    EXPECT_FALSE(au::BufferList::create(0, 10));
    EXPECT_FALSE(au::BufferList::create(65, 10));
    EXPECT_FALSE(au::BufferList::create(1, 0x40000000));
}

// A list of `channels` buffers whose samples are firstValue + channel × 1e6 + i.
std::unique_ptr<au::BufferList> ramp(uint32_t channels, uint32_t frames, int64_t first)
{
    auto list = au::BufferList::create(channels, frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            list->channel(c)[i] = float(c * 1000000 + ((first + i) % 100000));
    return list;
}

// The same ring is allocated again and again, and each success replaces its capacity. 1025024
// frames become 2^20, 2047 become 2048, and 4096, a power of two already, stays. A zero in any
// argument is refused.
TEST(RingBuffer, CapacityRoundsUpToAPowerOfTwo)
{
    au::RingBuffer ring;
    ASSERT_TRUE(ring.allocate(2, 4, 1024 + 1024000));
    EXPECT_EQ(ring.capacityFrames(), 1048576u);
    ASSERT_TRUE(ring.allocate(1, 4, 2047));
    EXPECT_EQ(ring.capacityFrames(), 2048u);
    ASSERT_TRUE(ring.allocate(1, 4, 4096));
    EXPECT_EQ(ring.capacityFrames(), 4096u);
    EXPECT_FALSE(ring.allocate(0, 4, 10));
    EXPECT_FALSE(ring.allocate(1, 0, 10));
    EXPECT_FALSE(ring.allocate(1, 4, 0));
}

TEST(RingBuffer, FetchOfWhatIsNotStoredAnswersThree)
{
    au::RingBuffer ring;
    ASSERT_TRUE(ring.allocate(2, 4, 1000)); // 1024
    auto in = ramp(2, 500, 100);
    // The ring now holds frames 100 to 599.
    ASSERT_EQ(ring.store(&in->list(), 500, 100), 0);
    auto out = au::BufferList::create(2, 600);
    EXPECT_EQ(ring.fetch(&out->list(), 500, 100), 0);
    EXPECT_EQ(out->channel(1)[499], in->channel(1)[499]);
    // 99 misses its first frame and 101 its last, frame 600; 0 overlaps the stored range in part
    // and 700 lies wholly past it. Without the partial flag, one missing frame fails the fetch.
    for (int64_t start : { int64_t(99), int64_t(101), int64_t(0), int64_t(700) }) {
        SCOPED_TRACE(start);
        const au::OSStatus status = ring.fetch(&out->list(), 500, start);
        EXPECT_EQ(status, au::kRingBufferError_TooMuch);
        EXPECT_EQ(status, 3);
    }
    // Partial: stored frames copied, the others zero.
    out->reset();
    // A stray value that the fetch must overwrite, which shows that the silence is written and not
    // left over from reset().
    out->channel(0)[0] = 42;
    // Asks for frames 50 to 649. The stored 100 to 599 land at indices 50 to 549, with 50 zeros on
    // either side.
    EXPECT_EQ(ring.fetch(&out->list(), 600, 50, true), 0);
    EXPECT_EQ(out->channel(0)[0], 0.0f);
    EXPECT_EQ(out->channel(0)[49], 0.0f);
    EXPECT_EQ(out->channel(0)[50], in->channel(0)[0]);
    EXPECT_EQ(out->channel(1)[549], in->channel(1)[499]);
    EXPECT_EQ(out->channel(1)[550], 0.0f);
    // Lists too small, or short of channels, fail the same way.
    auto small = au::BufferList::create(2, 10);
    EXPECT_EQ(ring.fetch(&small->list(), 500, 100), 3);
    auto mono = au::BufferList::create(1, 600);
    EXPECT_EQ(ring.fetch(&mono->list(), 500, 100), 3);
    // Storing checks the channels too: one buffer cannot feed a ring of two.
    EXPECT_EQ(ring.store(&mono->list(), 500, 600), 3);
    EXPECT_EQ(ring.store(&in->list(), 2000, 0), 3); // more than the ring
}

// Fills the ring more than twice over, reads back all it can still hold, then stores past its end.
TEST(RingBuffer, StoresAndFetchesAcrossTheWrap)
{
    au::RingBuffer ring;
    ASSERT_TRUE(ring.allocate(2, 4, 1024));
    int64_t next = 0;
    // 9 × 300 = 2700 frames into room for 1024. As 300 does not divide 1024, the wrap falls inside
    // a store, at the fourth round first.
    for (int round = 0; round < 9; ++round) {
        auto in = ramp(2, 300, next);
        ASSERT_EQ(ring.store(&in->list(), 300, next), 0);
        next += 300;
    }
    int64_t start = 0, end = 0;
    ring.getTimeBounds(start, end);
    EXPECT_EQ(end, 2700);
    // The oldest frame kept is 1676, a full capacity behind the end.
    EXPECT_EQ(start, 2700 - 1024);
    auto out = au::BufferList::create(2, 1024);
    ASSERT_EQ(ring.fetch(&out->list(), 1024, start), 0);
    // Built from frame numbers alone, so a sample that lands in the wrong slot after the wrap
    // differs from it.
    auto expected = ramp(2, 1024, start);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 1024; ++i)
            ASSERT_EQ(out->channel(c)[i], expected->channel(c)[i]) << c << " " << i;
    EXPECT_EQ(ring.fetch(&out->list(), 10, start - 1), 3); // overwritten
    // A store past the end leaves silence between.
    auto late = ramp(2, 100, 3000);
    ASSERT_EQ(ring.store(&late->list(), 100, 3000), 0);
    ASSERT_EQ(ring.fetch(&out->list(), 400, 2700), 0);
    // The fetch starts at the old end, 2700, so the 300 skipped frames come first and frame 3000
    // is at index 300.
    EXPECT_EQ(out->channel(0)[0], 0.0f);
    EXPECT_EQ(out->channel(0)[300], late->channel(0)[0]);
}

} // namespace
