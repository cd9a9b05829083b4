// The frame filer of the export run: frames are filed in order from copies
// (the caller's buffer is reused at once) or from its own buffers filled in
// place, and the first failure stops the
// filing, drops what was queued and reaches the owner with its error.

#include "TavoloExporter/Source/Exporter/TEFrameFiler.hpp"

#include "fnd/String.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr size_t kBytes = 64;

std::vector<uint8_t> frameOf(uint8_t value) { return std::vector<uint8_t>(kBytes, value); }

} // namespace

TEST(FrameFiler, FilesCopiesAndFramesFilledInPlaceInOrderOnItsWorker)
{
    std::vector<std::pair<size_t, uint8_t>> filed;
    bool wholeFrames = true;
    TEFrameFiler filer(kBytes, [&](size_t segment, const uint8_t* pixels, fnd::Ref<fnd::Error>*) {
        filed.emplace_back(segment, pixels[0]);
        wholeFrames = wholeFrames && pixels[kBytes - 1] == pixels[0];
        return true;
    });
    // Copies alternate with frames written in place into an acquired buffer
    // (asked for twice before it is queued: the same one).
    auto reused = frameOf(0);
    for (int i = 0; i < 200; ++i) {
        if (i % 2) {
            uint8_t* buffer = filer.acquire();
            ASSERT_TRUE(buffer);
            ASSERT_EQ(filer.acquire(), buffer);
            std::fill_n(buffer, kBytes, uint8_t(i));
            filer.submitFilled(size_t(i / 100));
            continue;
        }
        std::fill(reused.begin(), reused.end(), uint8_t(i));
        ASSERT_TRUE(filer.submit(size_t(i / 100), reused.data()));
        std::fill(reused.begin(), reused.end(), uint8_t(0xEE));
    }
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(filer.finish(&error));
    EXPECT_FALSE(error);
    ASSERT_EQ(filed.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(filed[size_t(i)], std::make_pair(size_t(i / 100), uint8_t(i)));
    EXPECT_TRUE(wholeFrames);
}

TEST(FrameFiler, TheFirstFailureStopsTheFilingAndIsReported)
{
    std::vector<uint8_t> filed;
    TEFrameFiler filer(kBytes, [&](size_t, const uint8_t* pixels, fnd::Ref<fnd::Error>* error) {
        if (pixels[0] == 3) {
            *error = fnd::Error::create(fnd::String("test"), 7, nullptr);
            return false;
        }
        filed.push_back(pixels[0]);
        return true;
    });
    // Submitting goes on until the failure is seen; nothing after the failing
    // frame is filed.
    int submitted = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto frame = frameOf(uint8_t(i % 250));
        if (!filer.submit(0, frame.data()))
            break;
        ++submitted;
    }
    EXPECT_LT(submitted, 1000);
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(filer.finish(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    EXPECT_EQ(filed, (std::vector<uint8_t> { 0, 1, 2 }));
    EXPECT_FALSE(filer.finish(nullptr));
}
