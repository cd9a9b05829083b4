// Shared frame segments and the client's checks on a frame reply.
#include "ipc/SharedFrames.hpp"

#include "fnd/AffineTransform.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// These tests create real shared-memory segments, describe them in reply dictionaries the way a
// service would, and check what the client's opening call makes of them. The first test fills a
// segment, opens it through an honest reply and looks for the same bytes in the mapping and in its
// copy. The others cover a write past the end and replies whose name, numbers or transform are
// wrong. The file under /dev/shm is the outside evidence: its size, its permissions and its
// disappearance are read there and not from the segment object.
bool segmentExists(const fnd::String& name)
{
    return std::filesystem::exists("/dev/shm/" + std::string(name.utf8()));
}

// The numbers go in unchecked and need not agree with each other, which lets the same helper build
// honest and forged replies. No transform is set; a test that wants one adds it to a mutable copy.
fnd::Ref<fnd::Dictionary> replyFor(const fnd::String& name, int64_t size, int64_t rowBytes, int64_t width, int64_t height)
{
    return fnd::Dictionary::create({ { fnd::Value("name"), fnd::Value(name) }, { fnd::Value("size"), fnd::Value(size) },
        { fnd::Value("rowBytes"), fnd::Value(rowBytes) }, { fnd::Value("width"), fnd::Value(width) }, { fnd::Value("height"), fnd::Value(height) } });
}

TEST(SharedFrames, SegmentsAreNamedAndSizedAsTheClientExpectsAndGoWithTheirOwner)
{
    // Declared outside the block so that the name is still known after the segment has gone.
    fnd::String name;
    {
        auto segment = ipc::FrameSegment::create(64 * 4 * 2);
        ASSERT_TRUE(segment);
        name = segment->name();
        EXPECT_TRUE(ipc::isFrameSegmentName(name.utf8()));
        EXPECT_EQ(std::string(name.utf8()).find('-'), std::string::npos);
        // The file is four bytes longer than the size asked for: 512 + 4 = 516. The reply and the
        // copied pixels still speak of 512.
        EXPECT_EQ(std::filesystem::file_size("/dev/shm/" + std::string(name.utf8())), 64u * 4 * 2 + 4);
        EXPECT_EQ(std::filesystem::status("/dev/shm/" + std::string(name.utf8())).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // The pattern wraps at 256, so byte 300 holds 44 and byte 257 holds 1.
        for (size_t i = 0; i < segment->size(); ++i)
            segment->bytes()[i] = uint8_t(i);

        // 64 pixels of 4 bytes make a row of 256, and two rows fill the 512 bytes exactly.
        auto reply = replyFor(name, 512, 256, 64, 2);
        auto turned = fnd::Dictionary::createMutable();
        turned->setDictionary(*reply);
        turned->setObject(fnd::Value(fnd::AffineTransform::transformWithStruct({ 0, -1, 1, 0, 0, 64 })), fnd::Value("affineTransform"));
        std::string error;
        auto mapping = ipc::openFrame(*turned, nullptr, &error);
        ASSERT_TRUE(mapping) << error;
        EXPECT_EQ(mapping->bytes()[0], 0); // the frame starts at the first byte
        EXPECT_EQ(mapping->bytes()[300], uint8_t(300));
        ASSERT_TRUE(mapping->transform());
        EXPECT_EQ(mapping->transform()->m12, -1);
        const auto pixels = mapping->copyPixels();
        EXPECT_EQ(pixels.size(), 512u);
        EXPECT_EQ(pixels[257], uint8_t(257));
    }
    EXPECT_FALSE(segmentExists(name));
}

// A guard page follows every segment: a write one byte past a segment that
// ends on a page boundary faults instead of touching the next mapping.
TEST(SharedFramesDeathTest, AWritePastASegmentFaultsOnItsGuardPage)
{
    // This style runs the test binary again for the child process instead of only forking, so the
    // child makes its own segment before it reaches the faulting write.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto segment = ipc::FrameSegment::create(size_t(::sysconf(_SC_PAGESIZE)) * 3);
    ASSERT_TRUE(segment);
    // Nothing reads these bytes back; volatile keeps the compiler from dropping the writes.
    volatile uint8_t* bytes = segment->bytes();
    bytes[segment->size() - 1] = 1; // the last byte is the segment's
    EXPECT_DEATH(bytes[segment->size()] = 1, "");
}

TEST(SharedFrames, ForgedRepliesAreRefusedBeforeAnythingIsMapped)
{
    lumtest::LogCapture log;
    auto segment = ipc::FrameSegment::create(4096);
    ASSERT_TRUE(segment);
    // Most cases below use this real name, so their refusal has to come from the numbers and not
    // from a segment that cannot be found.
    const fnd::String name = segment->name();
    struct Case {
        const char* what;
        fnd::Ref<fnd::Dictionary> reply;
    } cases[] = {
        { "a name with a slash", replyFor("../../etc/passwd0000000000000000", 4096, 64, 16, 16) },
        { "a name of 32 digits", replyFor(fnd::String(std::string(name.utf8()) + "00"), 4096, 64, 16, 16) },
        { "rowBytes x height above size", replyFor(name, 4096, 64, 16, 65) },
        { "rowBytes below 4 x width", replyFor(name, 4096, 60, 16, 16) },
        { "a size above the object's", replyFor(name, 8192, 64, 16, 16) },
        { "a side above 16384", replyFor(name, 4096, 65540, 16385, 0) },
        { "no such segment", replyFor("0123456789ABCDEF0123456789ABCD", 4096, 64, 16, 16) },
    };
    // The accepted shape is 64 x 16 = 1024 bytes within 4096. Height 65 needs 4160, and rowBytes
    // 60 is less than 4 x 16 = 64. For the side case 65540 is exactly 4 x 16385 and height 0 needs
    // no bytes, so those two rules still hold there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so a message left by one refusal cannot pass for the next one's.
        std::string error;
        EXPECT_FALSE(ipc::openFrame(*c.reply, nullptr, &error));
        EXPECT_NE(error, "");
    }
    // Name and numbers are good here; a transform of the wrong class must refuse the whole reply,
    // not merely be ignored.
    auto transform = fnd::Dictionary::createMutable();
    transform->setDictionary(*replyFor(name, 4096, 64, 16, 16));
    transform->setObject(fnd::Value("not a transform"), fnd::Value("affineTransform"));
    std::string error;
    EXPECT_FALSE(ipc::openFrame(*transform, nullptr, &error));
}

} // namespace
