// Pixel access over a real cache page: reads clip to its rectangle, the
// edge-duplicated read repeats its edges, and float writes land in the
// page's own format.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Heap backing that frees what it holds.
class PixelPageMemory final : public XTCacheMemory {
public:
    static fnd::Ref<PixelPageMemory> create(uint32_t capacity)
    {
        auto memory = fnd::Ref<PixelPageMemory>::adopt(new PixelPageMemory());
        memory->initWithMemoryCapacity(capacity);
        memory->lockFocusForUpdate();
        memory->changeCapacity(capacity, false);
        memory->unlockFocusForPage(nullptr);
        return memory;
    }
    ~PixelPageMemory() override { std::free(bytes()); }
};

fnd::Ref<DGImageCachePage> pixelTestPage(DGRect_st extent, int format)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto request = DGImageRequest::createWithKey(DGImageKey::createWithExtent(extent, extent.size, 0, format, space.get()));
    auto page = DGImageCachePage::createWithRequest(*request);
    if (page)
        page->setBacking(PixelPageMemory::create(page->requiredSize()));
    return page;
}

} // namespace

TEST(DGPixelAccessOnPage, ReadsAndWritesThroughThePage)
{
    auto page = pixelTestPage(DGMakeRect(0, 0, 3, 2), kDGFormatARGB8);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->extent(), DGMakeRect(0, 0, 3, 2));

    // Write two rows of float pixels; the page stores ARGB8.
    std::vector<DGRGBAf_t> pixels(6);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = { static_cast<float>(i) / 5.0f, 0.5f, 1.0f, 1.0f };
    DGSetFloatPixels(page.get(), DGMakeRect(0, 0, 3, 2), pixels.data(), 3 * 16);

    uint8_t argb[4 * 3 * 2];
    DGGetPixelsForArea(page.get(), DGMakeRect(0, 0, 3, 2), argb, 12);
    EXPECT_EQ(argb[0], 255);            // A of pixel (0, 0)
    EXPECT_EQ(argb[1], 0);              // R
    EXPECT_EQ(argb[12 + 4 * 2 + 1], 255); // R of pixel (2, 1): 5 / 5
    EXPECT_EQ(argb[12 + 4 * 2 + 2], 127); // G: 0.5 x 255 truncated

    // The edge-duplicated read of (-1, -1, 5, 4) repeats the page's edges.
    uint8_t wide[4 * 5 * 4];
    DGGetEdgeDuplicatedPixelsForArea(page.get(), DGMakeRect(-1, -1, 5, 4), wide, 20);
    EXPECT_EQ(std::memcmp(wide, argb, 4), 0);                     // corner (-1, -1) is (0, 0)
    EXPECT_EQ(std::memcmp(wide + 3 * 20 + 4 * 4, argb + 12 + 8, 4), 0); // corner (3, 2) is (2, 1)

    // And the float read gives back what the page holds.
    std::vector<DGRGBAf_t> back(6);
    DGGetFloatPixels(page.get(), DGMakeRect(0, 0, 3, 2), back.data(), 3 * 16, DGRGBAf_t {});
    EXPECT_EQ(back[5].r, 1.0f);
    EXPECT_EQ(back[5].g, 127 * (1.0f / 255.0f));
    EXPECT_EQ(back[0].a, 1.0f);
}
