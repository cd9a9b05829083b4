// Image requests: tiling, ready handlers and their thread, engine flags,
// abort and synchronous propagation to tile requests, tile keys, copies and
// empty-image requests.

#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Date.hpp"
#include "fnd/Number.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGEmptyImageKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGEmptyImageRequest.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"
#include "testing/Eventually.hpp"

#include <atomic>
#include <cfloat>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives image requests from a key through a tile grid down to the tile requests, and compares
// flags, links and retain counts on the way. A request builds its grid on demand and serves as the
// grid's delegate, so asking the grid for an entry makes that entry's tile request. The recording
// handler here notes who called it, with what and on which thread, so that delivery can be checked
// from the test's thread. The engine hooks and tile tables outlive a single test, so the tests
// that change them set them back before they end.
class ImageRequestTestHandler final : public fnd::Object, public DGImageReady {
public:
    void imageReadyForRequest(DGImageRequest* request, const DGRect_st& rect) override
    {
        std::lock_guard<std::mutex> held(lock);
        last = request;
        lastRect = rect;
        thread = std::this_thread::get_id();
        // Raised last and with the lock still held: a waiter that sees the new count and then
        // takes the lock finds the request, the area and the thread already written.
        calls.fetch_add(1);
    }
    std::atomic<int> calls { 0 };
    std::mutex lock;
    // A plain pointer that keeps nothing alive, so recording a call does not disturb the retain
    // counts under test. It is compared by address and not followed.
    DGImageRequest* last = nullptr;
    DGRect_st lastRect {};
    std::thread::id thread;
};

// A cache key that is no image key.
class ImageRequestTestPlainKey final : public XTCacheKey {
public:
    // Equality is identity: two plain keys made separately differ, even though they hold no data.
    bool isEqualToKey(const XTCacheKey& other) const override { return &other == this; }
    bool isSimilarToKey(const XTCacheKey&) const override { return false; }
    fnd::Ref<XTCacheKey> copyKey() const override
    {
        // The copy is this same object with one more reference. A real duplicate would have
        // another address and so would not equal its source. The cast is there because this method
        // is const.
        return fnd::Ref<XTCacheKey>::retain(const_cast<ImageRequestTestPlainKey*>(this));
    }
};

fnd::Ref<DGImageKey> imageRequestTestKey(uint64_t w, uint64_t h, int format = kDGFormatARGB8)
{
    return DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, format, nullptr);
}

// A request with 256 x 256 tiles whose every tile request exists.
fnd::Ref<DGImageRequest> imageRequestTestTiled(uint64_t w, uint64_t h)
{
    fnd::Ref<DGImageRequest> request = DGImageRequest::createWithKey(imageRequestTestKey(w, h));
    // Set before tiles() is called, because the grid is built once and then kept; a size set later
    // would come too late for it.
    request->setPreferredTileSize(DGMakeSize(256, 256));
    fnd::Ref<DGTileArray> grid = request->tiles();
    // Asking for an entry creates it together with its request. For 600 x 300 pixels that gives 3
    // columns by 2 rows, so 6 requests; for 1000 x 1000 it gives 4 by 4, so 16.
    for (uint32_t i = 0; grid && i < grid->count(); ++i)
        grid->tileEntryAtIndex(i);
    return request;
}

// Gathers the requests of entries that are already there and creates none, so the size of the
// result shows how many exist. The order follows the grid index, and the references keep the tile
// requests alive after their parent has gone.
std::vector<fnd::Ref<DGTileRequest>> imageRequestTestTiles(DGImageRequest& request)
{
    std::vector<fnd::Ref<DGTileRequest>> tiles;
    fnd::Ref<DGTileArray> grid = request.existingTiles();
    for (uint32_t i = 0; grid && i < grid->count(); ++i) {
        if (fnd::Ref<DGTileEntry> entry = grid->existingTileEntryAtIndex(i))
            tiles.push_back(fnd::dynamicRefCast<DGTileRequest>(entry->request()));
    }
    return tiles;
}

// Runs the main thread's loop (where replies to it arrive) until the condition holds.
bool imageRequestEventuallyOnMainLoop(const std::function<bool()>& condition)
{
    return lumtest::eventually(
        [&] {
            // Tested before the loop runs, so a condition that already holds returns at once.
            if (condition())
                return true;
            // Short turns of 5 ms let the condition be tested again soon after a reply arrives,
            // instead of sleeping in the loop until the whole time is used up.
            fnd::RunLoop::main().runMode(
                fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
            return false;
        },
        std::chrono::milliseconds(5000));
}

} // namespace

TEST(DGImageRequest, OnlyKeysLongerThan1024PixelsTile)
{
    // The limit is strict and applies to either side: 1024 x 1024 does not tile, while 1025 x 1
    // does although it has far fewer pixels. Length decides, not area.
    struct Case {
        uint64_t w, h;
        bool tiles;
    } cases[] = { { 1024, 1024, false }, { 1025, 1, true }, { 1, 1025, true }, { 10, 10, false } };
    for (const Case& c : cases) {
        // Folds both sides into one number to name the failing case: 1025 x 1 shows as 10250001
        // and 1 x 1025 as 11025.
        SCOPED_TRACE(c.w * 10000 + c.h);
        fnd::Ref<DGImageRequest> request
            = DGImageRequest::createWithKey(imageRequestTestKey(c.w, c.h));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->canTile(), c.tiles);
        EXPECT_EQ(request->quality(), 0);
    }
    // A key that is no image key still makes a request, but one with no image key and a zero area;
    // a null key makes no request at all.
    fnd::Ref<DGImageRequest> plain
        = DGImageRequest::createWithKey(fnd::make<ImageRequestTestPlainKey>());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->imageKey());
    EXPECT_EQ(plain->roi(), DGZeroRect);
    EXPECT_FALSE(DGImageRequest::createWithKey(nullptr));
}

TEST(DGImageRequest, EngineFlagsAreCustomFlags)
{
    fnd::Ref<DGImageRequest> request = DGImageRequest::createWithKey(imageRequestTestKey(10, 10));
    EXPECT_NE(request->description().str().find("Tier3 Request: NO"), std::string::npos);
    // Render request and tier-3 request are two names for one flag: setting the first turns on the
    // second, and clearing the second further down turns off the first.
    request->setIsRenderRequest(true);
    EXPECT_TRUE(request->isTier3Request());
    EXPECT_TRUE(request->isRenderRequest());
    EXPECT_EQ(request->flags() & XTCacheCustomFlagMask(kDGTier3RequestCustomFlag), 0x10000u);
    const std::string text = request->descriptionWithPrefix(fnd::String("#")).str();
    // Searching backwards from position 0 can match at the very start alone, so this is a test of
    // how the text begins.
    EXPECT_EQ(text.rfind("#<DGImageRequest:", 0), 0u) << text;
    EXPECT_NE(text.find("\n#\tTier3 Request: YES\n#\t\t<XTCacheRequest:"), std::string::npos)
        << text;
    request->setCanTile(true);
    // The two flags are neighbouring bits: 0x10000 for tier 3 and 0x20000 for tiling, together
    // 0x30000. Clearing the first must leave the second set.
    EXPECT_EQ(request->flags() & 0x30000u, 0x30000u);
    request->setIsTier3Request(false);
    EXPECT_FALSE(request->isRenderRequest());
    EXPECT_TRUE(request->canTile());
}

TEST(DGImageRequest, ReadyHandlerReferencesAndSynchrony)
{
    fnd::Ref<DGImageRequest> request = DGImageRequest::createWithKey(imageRequestTestKey(10, 10));
    auto handler = fnd::make<ImageRequestTestHandler>();
    request->setReadyHandler(handler.get());
    // One reference is the test's own and one is the request's. Setting a handler also makes the
    // request asynchronous and notes the current thread as the one to answer on.
    EXPECT_EQ(handler->retainCount(), 2);
    EXPECT_FALSE(request->isSynchronous());
    EXPECT_EQ(request->responseThread(), XTThread::currentThread());
    request->setReadyHandler(handler.get()); // the same one: one reference, still asynchronous
    EXPECT_EQ(handler->retainCount(), 2);
    EXPECT_FALSE(request->isSynchronous());
    EXPECT_EQ(request->readyHandler(), handler.get());

    auto other = fnd::make<ImageRequestTestHandler>();
    // Replacing a handler gives back the reference to the old one, so its count falls to the
    // test's own.
    request->setReadyHandler(other.get());
    EXPECT_EQ(handler->retainCount(), 1);
    EXPECT_EQ(other->retainCount(), 2);
    request->setReadyHandler(nullptr);
    EXPECT_EQ(other->retainCount(), 1);
    EXPECT_TRUE(request->isSynchronous());
    EXPECT_FALSE(request->readyHandler());
    request->setIsSynchronous(false);
    request->setReadyHandler(nullptr); // none twice: synchronous again
    EXPECT_TRUE(request->isSynchronous());
}

TEST(DGImageRequest, HandlerIsToldOnceOnTheThreadThatSetIt)
{
    ASSERT_TRUE(XTThread::currentThread())
        << "the test's main thread is the core services' main thread";
    fnd::Ref<DGImageRequest> request = DGImageRequest::createWithKey(imageRequestTestKey(40, 30));
    auto handler = fnd::make<ImageRequestTestHandler>();
    request->setReadyHandler(handler.get());
    // The cache completes the request on another thread.
    std::thread filler([&] { request->completedRequest(); });
    // The main thread waits here and its loop is not running, so this returns only because
    // completing the request does not wait for the handler. The call itself arrives later, from
    // the loop run below.
    filler.join();
    ASSERT_TRUE(imageRequestEventuallyOnMainLoop([&] { return handler->calls.load() == 1; }));
    {
        std::lock_guard<std::mutex> held(handler->lock);
        EXPECT_EQ(handler->thread, std::this_thread::get_id());
        EXPECT_EQ(handler->last, request.get());
        // The area reported is the whole image, since the request as a whole was completed and not
        // one tile of it.
        EXPECT_EQ(handler->lastRect, DGMakeRect(0, 0, 40, 30));
    }
    EXPECT_FALSE(request->readyHandler()); // dropped after telling it
    EXPECT_EQ(handler->retainCount(), 1);
    // The handler has been dropped by now, so a second completion finds nobody to tell and the
    // count stays at 1.
    request->completedRequest(request.get());
    EXPECT_EQ(handler->calls.load(), 1);
}

TEST(DGImageRequest, AbortedOrShuttingDownLeavesTheHandlerUntold)
{
    fnd::Ref<DGImageRequest> request = DGImageRequest::createWithKey(imageRequestTestKey(10, 10));
    auto handler = fnd::make<ImageRequestTestHandler>();
    request->setReadyHandler(handler.get());
    request->abortedRequest(request.get());
    EXPECT_EQ(handler->calls.load(), 0);
    EXPECT_EQ(request->readyHandler(), handler.get()); // kept until the request goes

    // Makes the engine look as if it were shutting down for the one completion that follows. The
    // hook is taken out right after it, or later completions would also leave their handlers
    // untold.
    DGSetShuttingDownTest([] { return true; });
    request->completedRequest(request.get());
    DGSetShuttingDownTest(nullptr);
    EXPECT_EQ(handler->calls.load(), 0);
    EXPECT_EQ(handler->retainCount(), 1); // released all the same
    EXPECT_FALSE(request->readyHandler());
}

TEST(DGEngineState, HooksAnswerDefaultsUntilInstalled)
{
    EXPECT_FALSE(DGEngineIsShuttingDown());
    EXPECT_EQ(DGEngineCITileSize(), 256u);
    DGSetCITileSizeSource([]() -> uint64_t { return 512; });
    EXPECT_EQ(DGEngineCITileSize(), 512u);
    // Removing the source brings the default of 256 back. Left in place, it would go on answering
    // 512 to the tests that follow.
    DGSetCITileSizeSource(nullptr);
    EXPECT_EQ(DGEngineCITileSize(), 256u);
}

TEST(DGImageRequest, AbortReachesEachTileRequestOnce)
{
    fnd::Ref<DGImageRequest> request = imageRequestTestTiled(1000, 1000);
    std::vector<fnd::Ref<DGTileRequest>> tiles = imageRequestTestTiles(*request);
    ASSERT_EQ(tiles.size(), 16u);
    request->abort();
    EXPECT_TRUE(request->isAborted());
    for (const auto& tile : tiles)
        EXPECT_TRUE(tile->isAborted());
    // Clears the tiles but not the parent. If the second abort were passed on again, the tiles
    // would show it; they stay clear because the parent's own flag was already set.
    for (const auto& tile : tiles)
        tile->reset();
    request->abort(); // already aborted: nothing is sent again
    for (const auto& tile : tiles)
        EXPECT_FALSE(tile->isAborted());
    // With the parent's flag cleared, the next abort is a change from clear to set again, and that
    // change is what sends it down to the tiles.
    request->reset();
    request->abort(); // clear to set once more
    for (const auto& tile : tiles)
        EXPECT_TRUE(tile->isAborted());
}

TEST(DGImageRequest, GridsSendTileRequestsOperationsByName)
{
    fnd::Ref<DGImageRequest> request = imageRequestTestTiled(600, 300);
    fnd::Ref<DGTileArray> grid = request->existingTiles();
    grid->makeObjectsPerformSelector(fnd::Selector("setIsSynchronous:"), fnd::Value(true));
    for (const auto& tile : imageRequestTestTiles(*request))
        EXPECT_TRUE(tile->isSynchronous());
    // An empty value stands for a null argument here, so this cuts the link from the tiles to
    // their parent.
    grid->makeObjectsPerformSelector(fnd::Selector("setParentRequest:"), fnd::Value());
    // A name the tile requests do not know is passed over, and the abort sent after it still
    // arrives.
    grid->makeObjectsPerformSelector(fnd::Selector("noSuchOperation"));
    grid->makeObjectsPerformSelector(fnd::Selector("abort"));
    for (const auto& tile : imageRequestTestTiles(*request)) {
        EXPECT_TRUE(tile->isAborted());
        EXPECT_EQ(tile->parentRequest(), nullptr);
    }
}

TEST(DGImageRequest, SynchronyReachesTheTileRequests)
{
    fnd::Ref<DGImageRequest> request = imageRequestTestTiled(600, 300);
    // Taken before the flag changes, so the checks look at tile requests that existed already and
    // must be reached by the change, not at ones made later with the new value.
    std::vector<fnd::Ref<DGTileRequest>> tiles = imageRequestTestTiles(*request);
    ASSERT_EQ(tiles.size(), 6u);
    request->setIsSynchronous(true);
    for (const auto& tile : tiles)
        EXPECT_TRUE(tile->isSynchronous());
    request->setIsSynchronous(false);
    for (const auto& tile : tiles)
        EXPECT_FALSE(tile->isSynchronous());
}

TEST(DGTileRequest, TileKeysAndFlagsComeFromTheParent)
{
    fnd::Ref<DGImageRequest> request
        = DGImageRequest::createWithKey(imageRequestTestKey(1000, 1000));
    EXPECT_FALSE(request->newTileRequestForArea(DGMakeRect(0, 0, 256, 256), 0)); // no grid yet
    request->setPreferredTileSize(DGMakeSize(256, 256));
    // These flags are set before any tile request exists, because a tile request takes over its
    // parent's flags when it is made.
    request->setIsPurgable(true);
    request->setIsUserInteractionTask(true);
    request->setIsTier3Request(true);
    fnd::Ref<DGTileArray> grid = request->tiles();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->size(), DGMakeSize(4, 4));
    EXPECT_EQ(request->tiles().get(), grid.get()); // built once
    EXPECT_FALSE(request->newTileRequestForArea(DGMakeRect(2000, 0, 10, 10), 0)); // outside the roi

    // Index 15 is the last tile, column 3 and row 3 of a 4 by 4 grid. It starts at 3 * 256 = 768
    // and has 1000 - 768 = 232 pixels left on either side.
    auto tile = fnd::dynamicRefCast<DGTileRequest>(grid->tileEntryAtIndex(15)->request());
    ASSERT_TRUE(tile);
    // Half outside the parent: only the inside part is asked for.
    EXPECT_EQ(tile->roi(), DGMakeRect(768, 768, 232, 232));
    EXPECT_EQ(tile->imageKey()->tileIndex(), 15);
    // The tile's key keeps the resolution of the whole image, while its area covers just the tile.
    EXPECT_EQ(tile->imageKey()->resolution(), DGMakeSize(1000, 1000));
    EXPECT_EQ(tile->tileIndex(), 15);
    EXPECT_EQ(tile->parentRequest(), request.get());
    EXPECT_EQ(tile->flags(), request->flags());
    EXPECT_TRUE(tile->isPurgable() && tile->isUserInteractionTask() && tile->isTier3Request());
    EXPECT_FALSE(tile->canTile()); // taken over with the parent's flags
    auto handler = fnd::make<ImageRequestTestHandler>();
    tile->setReadyHandler(handler.get()); // tile requests take no handler
    EXPECT_FALSE(tile->readyHandler());
    EXPECT_EQ(handler->retainCount(), 1);

    // The format's tile size serves when no preferred size is set.
    ASSERT_TRUE(DGBuildTileTables(4096, 16));
    fnd::Ref<DGImageRequest> byFormat
        = DGImageRequest::createWithKey(imageRequestTestKey(1000, 1000, kDGFormatRGB8));
    fnd::Ref<DGTileArray> formatGrid = byFormat->tiles();
    ASSERT_TRUE(formatGrid);
    EXPECT_EQ(formatGrid->tileSize(), tileSizeForFormat(kDGFormatRGB8));
    ASSERT_TRUE(DGBuildTileTables(4096, 2048)); // the engine's tables again, for the tests that follow
}

TEST(DGTileRequest, ParentLinksAndBackgroundReferences)
{
    // Declared outside the block so that the tile request outlives its parent and the cleared link
    // can be seen afterwards.
    fnd::Ref<DGTileRequest> tile;
    {
        fnd::Ref<DGImageRequest> request = imageRequestTestTiled(600, 300);
        tile = imageRequestTestTiles(*request).front();
        // Counts are compared with this starting value, so the test does not depend on how many
        // references are held elsewhere.
        const int32_t before = request->retainCount();
        // The tile's link to its parent does not keep the parent alive. Background work takes a
        // reference for its duration, and ending it gives that reference back.
        tile->beginBackground();
        EXPECT_EQ(request->retainCount(), before + 1);
        tile->endBackground();
        EXPECT_EQ(request->retainCount(), before);
        tile->endBackground(); // unpaired: nothing to give back
        EXPECT_EQ(request->retainCount(), before);
    }
    // The parent went: the tile no longer points at it.
    EXPECT_EQ(tile->parentRequest(), nullptr);

    fnd::Ref<DGImageRequest> request = imageRequestTestTiled(600, 300);
    tile = imageRequestTestTiles(*request)[1];
    // Any object can serve as the image here; the test checks that the copy holds the same one.
    auto image = fnd::Number::numberWithInt(5);
    tile->setImage(image);
    auto copy = fnd::dynamicRefCast<DGTileRequest>(tile->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->parentRequest(), nullptr); // until one is set
    EXPECT_EQ(copy->tileIndex(), 1);
    EXPECT_EQ(copy->image().get(), image.get());
    EXPECT_TRUE(copy->key()->isEqualToKey(*tile->key()));
    fnd::Ref<XTCacheRequest> cow = tile->copyOnWrite();
    ASSERT_TRUE(cow);
    // Gets the tile request out of the copy-on-write request. It carries the tile's own key,
    // whereas the key of the copy-on-write request is a separate type with that key as its parent.
    DGTileRequest* source = XTCacheRequestAs<DGTileRequest>(cow.get());
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->key()->isEqualToKey(*tile->key()));
    EXPECT_TRUE(
        dynamic_cast<XTCacheCOWKey*>(cow->key().get())->parentKey()->isEqualToKey(*tile->key()));
    EXPECT_FALSE(DGTileRequest::createWithImageRequest(nullptr, DGMakeRect(0, 0, 1, 1), 0));
}

TEST(DGImageRequest, CopySharesTheHandlerAndCopiesTheGrid)
{
    fnd::Ref<DGImageRequest> request = imageRequestTestTiled(600, 300);
    auto handler = fnd::make<ImageRequestTestHandler>();
    request->setReadyHandler(handler.get());
    request->setBpr(4096);
    request->setSuggestedCapacity(1 << 20);
    auto copy = fnd::dynamicRefCast<DGImageRequest>(request->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isMemberOfClass(DGImageRequest::staticClass()));
    EXPECT_EQ(copy->readyHandler(), handler.get());
    // Three references: the test's, the source request's and the copy's.
    EXPECT_EQ(handler->retainCount(), 3);
    EXPECT_EQ(copy->flags(), request->flags());
    EXPECT_EQ(copy->bpr(), 4096u);
    EXPECT_EQ(copy->suggestedCapacity(), 1u << 20);
    EXPECT_EQ(copy->preferredTileSize(), DGMakeSize(256, 256));
    // A copy made before the grid is built tiles as its source will.
    fnd::Ref<DGImageRequest> unbuilt = DGImageRequest::createWithKey(imageRequestTestKey(600, 300));
    unbuilt->setPreferredTileSize(DGMakeSize(100, 100));
    auto unbuiltCopy = fnd::dynamicRefCast<DGImageRequest>(unbuilt->copyRequest());
    ASSERT_TRUE(unbuiltCopy && unbuiltCopy->tiles());
    EXPECT_EQ(unbuiltCopy->tiles()->tileSize(), unbuilt->tiles()->tileSize());
    fnd::Ref<DGTileArray> grid = copy->existingTiles();
    ASSERT_TRUE(grid);
    // The copy has a grid of its own that names the copy as delegate, so tile requests made
    // through it get the copy as parent and not the source.
    EXPECT_NE(grid.get(), request->existingTiles().get());
    EXPECT_EQ(grid->delegate(), static_cast<DGTileRequestCreationDelegate*>(copy.get()));
    std::vector<fnd::Ref<DGTileRequest>> tiles = imageRequestTestTiles(*copy);
    ASSERT_EQ(tiles.size(), 6u);
    for (const auto& tile : tiles)
        EXPECT_EQ(tile->parentRequest(), copy.get());
    for (const auto& tile : imageRequestTestTiles(*request))
        EXPECT_EQ(tile->parentRequest(), request.get());
    // The grid and the tiles held above do not keep the copy alive: it goes here, and its
    // reference to the handler goes with it.
    copy = nullptr;
    EXPECT_EQ(handler->retainCount(), 2);
}

TEST(DGEmptyImageRequest, MakesAnEmptyKeyOverTheKey)
{
    fnd::Ref<DGImageKey> key = imageRequestTestKey(500, 400, kDGFormatRGBA16);
    // The size and format given here win over those of the key, which remains the base of the new
    // empty-image key. Without a format, as further down, the base key's RGBA16 is used.
    fnd::Ref<DGEmptyImageRequest> request
        = DGEmptyImageRequest::createWithKey(key, DGMakeSize(64, 32), kDGFormatARGB8);
    ASSERT_TRUE(request);
    auto emptyKey = fnd::dynamicRefCast<DGEmptyImageKey>(request->key());
    ASSERT_TRUE(emptyKey);
    EXPECT_EQ(emptyKey->baseKey(), key.get());
    EXPECT_EQ(request->format(), kDGFormatARGB8);
    EXPECT_EQ(request->size(), DGMakeSize(64, 32));
    EXPECT_EQ(request->fillValue(), FLT_MAX);
    EXPECT_TRUE(request->isPurgable());
    EXPECT_TRUE(request->isSynchronous());
    EXPECT_EQ(DGEmptyImageRequest::createWithKey(key, DGMakeSize(8, 8))->format(), kDGFormatRGBA16);
    // Unlike a plain image request, this one needs an image key to build on, so another kind of
    // key is refused just as a null one is.
    EXPECT_FALSE(DGEmptyImageRequest::createWithKey(
        fnd::make<ImageRequestTestPlainKey>(), DGMakeSize(8, 8)));
    EXPECT_FALSE(DGEmptyImageRequest::createWithKey(nullptr, DGMakeSize(8, 8), 9));

    request->setCurrentExtent(DGMakeRect(1, 2, 3, 4));
    auto copy = fnd::dynamicRefCast<DGEmptyImageRequest>(request->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->currentExtent(), DGMakeRect(1, 2, 3, 4));
    EXPECT_EQ(copy->fillValue(), FLT_MAX);
    // The long number is FLT_MAX, the default fill value, written out in full with two decimals.
    // Searching from position 0 checks that the text begins this way.
    EXPECT_EQ(request->description().str().rfind(
                  "<DGEmptyImageRequest fillValue:340282346638528859811704183484516925440.00 "
                  "<DGImageRequest:",
                  0),
        0u)
        << request->description().str();
}

TEST(DGImageRequest, ConcurrentGridUseAndFlagChanges)
{
    fnd::Ref<DGImageRequest> request
        = DGImageRequest::createWithKey(imageRequestTestKey(2048, 2048));
    request->setPreferredTileSize(DGMakeSize(256, 256));
    constexpr int kThreads = 4;
    // Counts the four grid users and the one flag changer. All five must arrive before any goes
    // on, so the grid is first asked for by several threads at about the same time.
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    std::atomic<DGTileArray*> seenGrid { nullptr };
    std::atomic<bool> sameGrid { true };
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            fnd::Ref<DGTileArray> grid = request->tiles();
            DGTileArray* expected = nullptr;
            // The first thread stores its grid in the empty slot. For the others the exchange
            // fails and loads the stored pointer into expected, which is then compared with their
            // own grid.
            if (!seenGrid.compare_exchange_strong(expected, grid.get()) && expected != grid.get())
                sameGrid = false;
            fnd::Ref<DGTileEnumerator> tiles
                = grid->tileEnumeratorForImageArea(DGMakeRect(0, 0, 2048, 2048));
            // Walking the area makes the entries that do not exist yet, so four threads compete to
            // create the same tile requests while the flags change.
            while (tiles->nextObject().as<DGTileEntry>()) { }
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 50; ++i)
            request->setIsSynchronous(i % 2 == 0);
        request->abort();
    });
    // Every thread must have ended before the results are read, since the abort and the walks may
    // finish in any order.
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(sameGrid.load());
    std::vector<fnd::Ref<DGTileRequest>> tiles = imageRequestTestTiles(*request);
    // 2048 / 256 is 8 tiles a side, so 64 in all, although four threads each walked the whole
    // area.
    ASSERT_EQ(tiles.size(), 64u);
    for (const auto& tile : tiles) {
        EXPECT_EQ(tile->parentRequest(), request.get());
        EXPECT_TRUE(tile->isAborted()); // walked by the abort, or made after it with its flag
    }
}
