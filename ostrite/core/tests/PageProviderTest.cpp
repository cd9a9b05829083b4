// Cache-page and image-backed providers: a page's image reads the page, its
// mutable copy writes into the very page, and an image-backed provider
// answers from its request's page in a real cache, restoring the request's
// flags after each lookup.

#include "CachedProviderTest.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/DGMutableImage.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/image/DGImageBackedImageProvider.hpp"
#include "ostrite/core/providers/DGImageBufferProvider.hpp"
#include "ostrite/core/providers/DGImageCachePageProvider.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Heap backing that frees what it holds.
class PageProviderMemory final : public XTCacheMemory {
public:
    // Allocates the whole capacity at once, so the memory can be handed to a page straight away.
    // Taking the new object with adopt avoids counting a second reference, which would keep it
    // from being freed.
    static fnd::Ref<PageProviderMemory> create(uint32_t capacity)
    {
        auto memory = fnd::Ref<PageProviderMemory>::adopt(new PageProviderMemory());
        memory->initWithMemoryCapacity(capacity);
        // The capacity is changed while the update lock is held. The unlock passes null because no
        // page owns this memory yet.
        memory->lockFocusForUpdate();
        memory->changeCapacity(capacity, false);
        memory->unlockFocusForPage(nullptr);
        return memory;
    }
    // std::free fits only memory from the malloc family, so the buffer must not be replaced by one
    // obtained with new.
    ~PageProviderMemory() override { std::free(bytes()); }
};

// Builds an ARGB8 page with its own heap backing but leaves it not ready, so a test can set the
// flag itself. Returns null when the page cannot be made, which callers check first.
fnd::Ref<DGImageCachePage> pageProviderTestPage(DGRect_st extent)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto request = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(extent, extent.size, 0, kDGFormatARGB8, space.get()));
    auto page = DGImageCachePage::createWithRequest(*request);
    if (page)
        page->setBacking(PageProviderMemory::create(page->requiredSize()));
    return page;
}

} // namespace

TEST(DGImageCachePageProvider, PageImageReadsThePageAndItsMutableCopyWritesIntoIt)
{
    auto page = pageProviderTestPage(DGMakeRect(0, 0, 8, 4));
    ASSERT_TRUE(page);
    auto image = fnd::dynamicRefCast<DGImage>(page->image());
    ASSERT_TRUE(image);
    auto* provider = dynamic_cast<DGImageCachePageProvider*>(image->provider().get());
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->page(), page.get());
    EXPECT_EQ(image->extent(), DGMakeRect(0, 0, 8, 4));
    EXPECT_EQ(image->format(), kDGFormatARGB8);
    // The page already has memory, but readiness follows its flag and not the presence of a
    // backing.
    EXPECT_FALSE(image->isReadyForRect(DGMakeRect(0, 0, 1, 1)));
    page->setIsReady(true);
    EXPECT_TRUE(image->isReadyForRect(DGMakeRect(100, 100, 1, 1))); // the page's flag, whatever the rectangle

    auto writable = fnd::dynamicRefCast<DGMutableImage>(image->mutableCopy());
    ASSERT_TRUE(writable);
    // The mutable copy has a provider of its own, although both providers reach the same page.
    EXPECT_NE(writable->provider().get(), provider);
    // Cleared first, so that finding it set afterwards proves the write did it.
    page->setIsModified(false);
    const uint32_t values[2] = { 0x0A0B0C0Du, 0x01020304u };
    // The area spans x = 6 to 10 while the page ends at 8, so two of its four pixels are kept. The
    // array holds just those two, and the stride of 16 still describes the uncut row.
    writable->setPixelsForArea(DGMakeRect(6, 3, 4, 1), values, 16); // cut by the page's right edge
    EXPECT_TRUE(page->isModified());

    uint32_t seen[2] = {};
    const DGRect_st row = DGMakeRect(6, 3, 2, 1);
    // Reading through the original provider shows that the write landed in the shared page and not
    // in a copy.
    ASSERT_TRUE(provider->provideImageData(seen, 8, &row));
    EXPECT_EQ(seen[0], values[0]);
    EXPECT_EQ(seen[1], values[1]);
}

TEST(DGImageCachePageProvider, MutableCopyOnlyOfAPageProvider)
{
    // A buffer provider has no page to write into, so the conversion gives null.
    auto buffer = DGImageBufferProvider::createWithSize(DGMakeSize(4, 4), kDGFormatARGB8, nullptr);
    EXPECT_FALSE(DGMutableImageCachePageProvider::createWithImageProvider(*buffer));
    EXPECT_FALSE(DGImageCachePageProvider::createWithPageRef(nullptr));
}

TEST(DGImageBackedImageProvider, AnswersFromTheRequestsPage)
{
    cachedtest::Bitmap bitmap(40, 24, kDGFormatARGB8);
    cachedtest::Cache cache("Backed Provider Cache", bitmap);
    auto space = DGColorSpace::newsRGBColorSpace();
    auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, 40, 24), 0, kDGFormatARGB8, space.get());
    auto request = DGImageRequest::createWithKey(key);
    ASSERT_TRUE(request);
    auto provider = DGImageBackedImageProvider::createWithRequest(request, cache.cache, space.get());
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->extent(), DGMakeRect(0, 0, 40, 24));
    EXPECT_EQ(provider->format(), kDGFormatARGB8);
    EXPECT_TRUE(provider->isImageBacked());
    EXPECT_FALSE(provider->rotateImage(90));

    // The readiness check looks in the cache without starting a fill, so a page that was never
    // requested stays absent and CIImage has nothing to return.
    EXPECT_FALSE(provider->isReady()); // a lookup does not fill
    EXPECT_FALSE(provider->CIImage());
    // This call is the one that fills the page, and the later answers come from it.
    auto backing = provider->backingImage();
    ASSERT_TRUE(backing);
    // The request belongs to the caller as well, so flags raised for the lookup must be back at
    // false when it returns.
    EXPECT_FALSE(request->isSynchronous());
    EXPECT_FALSE(request->isUserInteractionTask());
    EXPECT_TRUE(provider->isReady());

    uint32_t pixel = 0;
    const DGRect_st one = DGMakeRect(5, 7, 1, 1);
    ASSERT_TRUE(provider->provideImageData(&pixel, 4, &one));
    // Comparing memory rather than integers keeps the check independent of byte order.
    EXPECT_EQ(std::memcmp(&pixel, bitmap.pixel(5, 7), 4), 0);
    EXPECT_TRUE(provider->CIImage());

    // Aborting overrides the cached page: the provider was ready a moment ago and now reports that
    // it is not.
    provider->abort();
    EXPECT_TRUE(provider->isAborted());
    EXPECT_FALSE(provider->isReady());
}

TEST(DGImageCachePageProvider, DescriptionsNameTheClassAroundTheBaseText)
{
    auto page = pageProviderTestPage(DGMakeRect(0, 0, 4, 4));
    ASSERT_TRUE(page);
    auto provider = DGImageCachePageProvider::createWithPageRef(page->newCachePageRef());
    ASSERT_TRUE(provider);
    const std::string text = provider->descriptionWithPrefix(fnd::String("> ")).str();
    // A search from position 0 going backwards matches only at the very start, so the prefix must
    // come before the class name.
    EXPECT_EQ(text.rfind("> <DGImageCachePageProvider:", 0), 0u) << text;
    // The page's text with the prefix and a tab, then the base's with two tabs.
    EXPECT_NE(text.find("\n> \t"), std::string::npos) << text;
    EXPECT_NE(text.find("> \t\t<DGImageProvider:"), std::string::npos) << text;

    auto buffer = DGImageBufferProvider::createWithSize(DGMakeSize(4, 4), kDGFormatARGB8, nullptr);
    const std::string bufferText = buffer->description().str();
    EXPECT_EQ(bufferText.rfind("<DGImageBufferProvider:", 0), 0u) << bufferText;
    // Without a prefix the base class text is still indented by a tab below the derived class's
    // line.
    EXPECT_NE(bufferText.find("\t<DGImageProvider:"), std::string::npos) << bufferText;
}
