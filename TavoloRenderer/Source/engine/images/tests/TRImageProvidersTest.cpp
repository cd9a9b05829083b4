// The image provider base, the embedded provider, the caching operation and
// the three routing patches, on a context without OpenGL.

#include "TavoloRenderer/Source/engine/images/TRAssetManagerBox.hpp"
#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageRouting.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"

#include "fnd/KeyedArchiver.hpp"
#include "fnd/OperationQueue.hpp"
#include "fnd/Array.hpp"
#include "fnd/PropertyList.hpp"
#include "qc/Context.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Structure.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {


// Fixture that sets a provider into a root patch whose composition lies in the scratch folder, so
// the relative asset path is resolved there. The asset manager reaches the provider through the
// context's user info, not through a setter.
struct TREmbeddedProviderTest : ::testing::Test {
    std::string folder = trimagetest::scratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fnd::Ref<qc::Context> context = qc::Context::create();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();
    fnd::Ref<qc::Patch> root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    fnd::Ref<TRQCEmbeddedImageProvider> provider = TRQCEmbeddedImageProvider::createWithIdentifier();

    void SetUp() override
    {
        ASSERT_TRUE(trimagetest::writePicture(folder + "/picture.jpg", 320, 240, false));
        assets->set(folder + "/picture.jpg", { fnd::Size { 320, 240 } });
        // User info holds objects, so the shared pointer travels in a box under the key where the
        // provider looks for it.
        context->userInfo().setObject(fnd::Value(fnd::Ref<TRAssetManagerBox>::adopt(new TRAssetManagerBox(assets))),
            kTRAssetManagerUserInfoKey);
        root->setCompositionPath(folder + "/composition.qtz");
        ASSERT_TRUE(root->addSubpatch(provider, "provider"));
        provider->setAssetPath(fnd::String("picture.jpg"));
        provider->setProviderID(fnd::String("embedded"));
        // The script yields width and height. A height of 0 leaves it to the picture's aspect, so
        // 320 x 240 becomes 160 x 120.
        provider->setImageSizeScript(fnd::String("[160, 0]"));
    }
    // Unloading gives the provider's key back, so no count is left in the shared image manager for
    // the next test.
    void TearDown() override { provider->tavoloUnload(); }
    // Execution is expected to succeed even when nothing is shown; an empty result means only that
    // the output port has no image.
    fnd::Ref<qc::Image> drawAt(double time)
    {
        EXPECT_TRUE(provider->execute(*context, time, {}));
        return provider->outputImagePort()->imageValue();
    }
};

// A keyed archive of a dictionary whose class is renamed to one that is not
// a property-list class.
fnd::Ref<fnd::Data> foreignArchive()
{
    // Starts from a genuine archive, so that everything but the class name is well formed and a
    // refusal can only come from the class.
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Dictionary::createMutable({ { "a", 1 } })));
    // The containers have to be mutable because the class entries are edited in place below.
    auto archive = fnd::plist::read(*data, fnd::plist::Mutability::MutableContainersAndLeaves).asDictionary();
    auto objects = archive ? archive->objectForKey("$objects").asArray() : nullptr;
    // If the archive could not be read, `objects` is null and the loop is skipped. Entries without
    // a "$classname" are values, not class descriptions, and stay as they are.
    for (size_t i = 0; objects && i < objects->count(); ++i)
        if (auto entry = objects->objectAtIndex(i).asDictionary(); entry && !entry->objectForKey("$classname").isNil()) {
            entry->setObject("TCSlide", "$classname");
            // A class entry names its class twice, in "$classname" and at the head of the
            // "$classes" chain, so both are changed together.
            entry->setObject(fnd::Value(fnd::Array::createMutable(std::vector<fnd::Value> { fnd::Value("TCSlide"), fnd::Value("NSObject") })), "$classes");
        }
    return fnd::plist::write(fnd::Value(archive), fnd::plist::Format::Binary);
}

// A provider of no particular kind, for the base's size rules.
class TRTestProvider final : public TRQCImageProvider {
public:
    // Creation takes two steps, construction and then initWithIdentifier(), so tests should come
    // through here and not use the constructor alone.
    static fnd::Ref<TRTestProvider> make()
    {
        auto provider = fnd::Ref<TRTestProvider>::adopt(new TRTestProvider());
        provider->initWithIdentifier({});
        return provider;
    }
    bool execute(qc::Context&, double, const fnd::Value&) override { return true; }
    fnd::String frameScript;

protected:
    fnd::String providerName() const override { return fnd::String("test provider"); }
    // The frame's name is ignored: whatever name is asked for, the answer is the script the test
    // has set.
    fnd::String frameSizeScript(const fnd::String&) const override { return frameScript; }
};

} // namespace

TEST_F(TREmbeddedProviderTest, ShowsItsPictureInsideTheShowWindowOnly)
{
    // Start 2 and duration 3 give a window from 2 up to but not including 5: 1.9 and 5.0 show
    // nothing, 2.0 and 4.9 show the picture.
    provider->setShowTime(2);
    provider->setShowDuration(3);
    EXPECT_FALSE(drawAt(1.9));
    // A draw before the window does not fetch the picture early.
    EXPECT_FALSE(provider->isPreloaded());
    auto image = drawAt(2.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelsWide(), 160);
    EXPECT_EQ(image->pixelsHigh(), 120); // "[160, 0]": the height from the aspect
    EXPECT_TRUE(provider->isPreloaded());
    EXPECT_EQ(drawAt(4.9), image); // fetched once per size
    EXPECT_FALSE(drawAt(5.0));
    EXPECT_EQ(provider->heldImage(), image); // outside the window the picture stays held
    // A negative duration means the window has no end, so time 1000 still shows the picture.
    provider->setShowDuration(-1);
    EXPECT_EQ(drawAt(2.0), image);
    EXPECT_EQ(drawAt(1000), image);
    ASSERT_TRUE(provider->imageKey());
    // Several draws have passed, yet the provider holds a single count: it keeps its key instead
    // of retaining per frame.
    EXPECT_EQ(TRImageManager::sharedManager().retainCountForKey(*provider->imageKey()), 1u);
    // Copied first, because relieveThyself() clears the provider's key and the record could not be
    // looked up afterwards.
    std::string key = *provider->imageKey();
    provider->relieveThyself();
    EXPECT_FALSE(provider->imageKey());
    EXPECT_FALSE(TRImageManager::sharedManager().retainCountForKey(key));
    EXPECT_FALSE(provider->outputImagePort()->imageValue());
}

TEST_F(TREmbeddedProviderTest, UnderADisabledParentNothingChanges)
{
    auto image = drawAt(0);
    ASSERT_TRUE(image);
    // The switch sits on the parent, so the provider has to look at the patch that contains it and
    // not just at its own state.
    root->portForKey("_enable")->setBooleanValue(false);
    provider->setShowTime(100); // would empty the output if it were looked at
    EXPECT_EQ(drawAt(0), image);
    // Only the output is kept. The preloaded flag reads false here, whereas a draw inside the
    // window leaves it true in the test above.
    EXPECT_FALSE(provider->isPreloaded());
}

TEST_F(TREmbeddedProviderTest, PreloadCachesOnTheQueueOnceAndACachingPassGivesWay)
{
    auto queue = fnd::OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    provider->tavoloPreloadWithQueue(*queue, *context, { 640, 480 });
    // The size given for the preload becomes the provider's default size.
    EXPECT_EQ(provider->defaultSize(), (TRFloatSize { 640, 480 }));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(provider->isPreloaded());
    EXPECT_TRUE(provider->heldImage());
    EXPECT_FALSE(provider->outputImagePort()->imageValue()); // cached, not showing
    // A finished operation is let go, so a held one means that work is still pending.
    EXPECT_FALSE(provider->cacheOperation());
    provider->tavoloPreloadWithQueue(*queue, *context, { 640, 480 });
    EXPECT_FALSE(provider->cacheOperation()); // preloaded: nothing queued
    EXPECT_EQ(queue->operationCount(), 0u);

    // A caching pass that finds the drawing pass's lock taken answers NO.
    std::unique_lock busy(provider->executingLockForTesting());
    // Starts as true, so the false checked below must come from the call itself.
    bool answer = true;
    // The attempt needs a second thread: this one already holds the lock, and trying a plain mutex
    // again from its owner is undefined, while a recursive one would let it in.
    std::thread caching([&] { answer = provider->cacheThyselfToContext(*context); });
    caching.join();
    EXPECT_FALSE(answer);
}

// A cancelled operation never runs: if the provider kept it, provider and
// operation would hold each other (and the context) for ever.
TEST_F(TREmbeddedProviderTest, ACancelledPreloadLetsGoOfTheProviderAndTheContext)
{
    // Counts are taken before anything is queued, so the comparison at the end shows whether a
    // reference was left behind.
    const int32_t contextRefs = context->retainCount();
    const int32_t providerRefs = provider->retainCount();
    auto queue = fnd::OperationQueue::create();
    // A suspended queue keeps the operation from starting, so the cancellation is sure to reach it
    // while it is still pending.
    queue->setSuspended(true);
    provider->tavoloPreloadWithQueue(*queue, *context, { 640, 480 });
    ASSERT_TRUE(provider->cacheOperation());
    EXPECT_GT(context->retainCount(), contextRefs);
    provider->cancelCacheOperation();
    EXPECT_FALSE(provider->cacheOperation());
    // The queue has to run again to drop the cancelled operation; until then it may still hold
    // references of its own.
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(provider->isPreloaded());
    EXPECT_EQ(context->retainCount(), contextRefs);
    EXPECT_EQ(provider->retainCount(), providerRefs);
}

TEST_F(TREmbeddedProviderTest, AssetPathsStayInsideTheCompositionFolder)
{
    std::string outside = trimagetest::scratchFolder("outside") + "/secret.jpg";
    ASSERT_TRUE(trimagetest::writePicture(outside, 64, 64, false));
    // The outside file exists and has a known size, so the only ground left for showing nothing is
    // its location.
    assets->set(outside, { fnd::Size { 64, 64 } });
    // The link's own path lies within the folder and only its target does not, so comparing path
    // text is not enough; links have to be resolved.
    std::filesystem::create_symlink(outside, folder + "/link.jpg");
    // An absolute path, a climb to a neighbouring folder, a path that goes down one level and up
    // two, a link leading out, and a plain missing file.
    for (const std::string& path : { outside, std::string("../outside/secret.jpg"), std::string("sub/../../x.jpg"),
             std::string("link.jpg"), std::string("missing.jpg") }) {
        SCOPED_TRACE(path);
        // Gives up whatever the previous path left, so each path starts from an empty provider.
        provider->relieveThyself();
        provider->setAssetPath(fnd::String(path));
        lumtest::LogCapture log;
        EXPECT_FALSE(drawAt(0));
        EXPECT_FALSE(drawAt(0.5));
        // Two draws but at most one message: a refusal is logged once per path and not once per
        // frame. The missing file is only held to this upper limit, since it does not leave the
        // folder.
        EXPECT_LE(log.count("refused asset path"), 1u);
        if (path != "missing.jpg")
            EXPECT_EQ(log.count("refused asset path"), 1u);
    }
}

TEST_F(TREmbeddedProviderTest, StateRoundTripsAndRefusesMalformedValues)
{
    provider->setDuration(4.5);
    provider->setDefaultSize({ 640, 480 });
    provider->setEffectAttributes(fnd::Dictionary::createMutable({ { "Color", "red" }, { "Amount", 0.5 } }));
    auto state = provider->state();
    // Sizes are stored as text of the form "{w, h}", the one form that setState() takes back.
    EXPECT_EQ(state->objectForKey("defaultSize").asString().str(), "{640, 480}");
    EXPECT_EQ(state->objectForKey("providerID").asString().str(), "embedded");
    EXPECT_EQ(state->objectForKey("assetPath").asString().str(), "picture.jpg");
    EXPECT_EQ(state->objectForKey("assetSize").asString().str(), "{0, 0}");
    auto again = TRQCEmbeddedImageProvider::createWithIdentifier();
    ASSERT_TRUE(again->setState(fnd::Value(state)));
    EXPECT_EQ(again->duration(), 4.5);
    EXPECT_EQ(again->defaultSize(), (TRFloatSize { 640, 480 }));
    EXPECT_EQ(again->imageSizeScript(), fnd::String("[160, 0]"));
    EXPECT_EQ(again->providerID().str(), "embedded");
    // The asset path comes back as the value of an input port, not just as a member.
    EXPECT_EQ(again->portForKey("inputAssetPath")->stringValue(), "picture.jpg");
    ASSERT_TRUE(again->effectAttributes());
    EXPECT_EQ(again->effectAttributes()->objectForKey("Color").asString().str(), "red");

    // Sizes not of the form "{w, h}", numbers as strings and foreign archive classes.
    auto foreign = foreignArchive();
    ASSERT_TRUE(foreign);
    const std::pair<const char*, fnd::Value> refused[] = { { "defaultSize", fnd::Value("640, 480") },
        { "defaultSize", fnd::Value("{640, 480, 3}") }, { "defaultSize", fnd::Value("{nan, 1}") },
        { "defaultSize", fnd::Value(640) }, { "duration", fnd::Value("4.5") }, { "effectAttributes", fnd::Value(foreign) },
        { "effectAttributes", fnd::Value("not data") } };
    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(key);
        auto fresh = TRQCEmbeddedImageProvider::createWithIdentifier();
        lumtest::LogCapture log;
        // A bad value does not fail the whole call. It is logged under its key and skipped, and
        // the field keeps its default.
        EXPECT_TRUE(fresh->setState(fnd::Value(fnd::Dictionary::createMutable({ { key, value } }))));
        // Exactly one message per refused value, and it has to contain the key so that the log
        // tells which field was dropped.
        EXPECT_EQ(log.count(key), 1u);
        EXPECT_EQ(fresh->defaultSize(), (TRFloatSize {}));
        EXPECT_EQ(fresh->duration(), 0);
        EXPECT_FALSE(fresh->effectAttributes());
    }
}

TEST(TRImageProviderSizes, ScriptsGiveTheFramedAndUnframedSizes)
{
    auto provider = TRTestProvider::make();
    provider->setDefaultSize({ 320, 240 });
    {
        lumtest::LogCapture log;
        // Without a script the default size is used and the lack is logged.
        EXPECT_EQ(provider->sizeForFramedImageAtIndex(0), (TRFloatSize { 320, 240 }));
        EXPECT_EQ(log.count("Image provider without a size script!!! 'test provider'"), 1u);
    }
    provider->setImageSizeScript(fnd::String("[layerWidth / 2, layerHeight + indexOfImage + numOfImages]"));
    // Index 3 with one image gives 320 / 2 = 160 and 240 + 3 + 1 = 244.
    EXPECT_EQ(provider->sizeForFramedImageAtIndex(3), (TRFloatSize { 160, 244 }));
    TRFloatSize framed;
    // Without a frame script the unframed size is the framed one.
    EXPECT_EQ(provider->sizeForUnframedImage(2, fnd::String("Frame"), nullptr, 0, &framed), (TRFloatSize { 160, 241 }));
    // The framed size is also handed back through the last argument, which may be null as in the
    // calls below.
    EXPECT_EQ(framed, (TRFloatSize { 160, 241 }));
    provider->frameScript = fnd::String("[-layerWidth, layerHeight * imageAspectRatio]");
    // The frame script sees the framed size as its layer: 241 × 2 = 482 for the height, while the
    // width of -160 is raised to 0.
    EXPECT_EQ(provider->sizeForUnframedImage(2, fnd::String("Frame"), nullptr, 0, nullptr), (TRFloatSize { 0, 482 }));
    // With no frame name the frame script is not consulted, although one is set.
    EXPECT_EQ(provider->sizeForUnframedImage(2, std::nullopt, nullptr, 0, nullptr), (TRFloatSize { 160, 241 }));
}

TEST(TRImageRouting, DistributorAndConcentratorFollowTheirCount)
{
    auto distributor = TRQCImageDistributor::createWithIdentifier();
    distributor->setNumOfImages(3);
    qc::Port* first = distributor->portForKey("outputImage1");
    ASSERT_TRUE(first);
    // Shrinking removes the ports above the new count. Look ports up again by key after a change
    // of count instead of keeping a pointer such as `first`.
    distributor->setNumOfImages(1);
    EXPECT_TRUE(distributor->portForKey("outputImage0"));
    EXPECT_FALSE(distributor->portForKey("outputImage1"));
    EXPECT_FALSE(distributor->portForKey("outputImage2"));
    distributor->setNumOfImages(2);
    ASSERT_TRUE(distributor->portForKey("outputImage1"));

    auto context = qc::Context::create();
    std::string folder = trimagetest::scratchFolder("routing");
    ASSERT_TRUE(trimagetest::writePicture(folder + "/a.jpg", 8, 8, false));
    auto a = qc::Image::withFile(folder + "/a.jpg");
    ASSERT_TRUE(a);
    distributor->setNumOfImages(3);
    auto members = qc::Structure::create();
    members->addMember(fnd::Value(a));
    // A member that is not an image leaves its output empty and does not make execution fail.
    members->addMember(fnd::Value("not an image"));
    distributor->portForKey("inputImages")->setStructureValue(members);
    EXPECT_TRUE(distributor->execute(*context, 0, {}));
    EXPECT_EQ(distributor->portForKey("outputImage0")->imageValue(), a);
    EXPECT_FALSE(distributor->portForKey("outputImage1")->imageValue());
    EXPECT_FALSE(distributor->portForKey("outputImage2")->imageValue()); // surplus: none

    auto concentrator = TRQCImageConcentrator::createWithIdentifier();
    concentrator->setNumOfImages(3);
    // Only the last of the three inputs is connected, to show whether empty ones are skipped.
    concentrator->portForKey("inputImage2")->setImageValue(a);
    EXPECT_TRUE(concentrator->execute(*context, 0, {}));
    auto out = concentrator->portForKey("outputImages")->structureValue();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->count(), 3u); // positions hold
    // An empty input is stored as a null member. Were it left out, the image would slide from
    // position 2 to 0 and a distributor would send it to the wrong output.
    EXPECT_TRUE(out->memberAtIndex(0).isNull());
    EXPECT_EQ(out->memberAtIndex(2).as<qc::Image>(), a);

    // State: the count round-trips; more than 256 or no count is refused.
    auto again = TRQCImageConcentrator::createWithIdentifier();
    EXPECT_TRUE(again->setState(fnd::Value(concentrator->state())));
    EXPECT_EQ(again->numOfImages(), 3u);
    // One above the limit, far beyond 32 bits, negative, fractional, and a number given as text.
    // Each must be refused whole, not clamped, rounded or converted.
    for (const fnd::Value& bad : { fnd::Value(257), fnd::Value(1e12), fnd::Value(-1), fnd::Value(1.5), fnd::Value("3") }) {
        lumtest::LogCapture log;
        auto fresh = TRQCImageDistributor::createWithIdentifier();
        fresh->setState(fnd::Value(fnd::Dictionary::createMutable({ { "numOfImages", bad } })));
        EXPECT_EQ(fresh->numOfImages(), 0u);
        EXPECT_EQ(log.count("numOfImages"), 1u);
    }
}

TEST(TRImageRouting, InfoAccessReadsSizeAndPanAndZoom)
{
    auto info = TRQCImageInfoAccess::createWithIdentifier();
    auto context = qc::Context::create();
    EXPECT_TRUE(info->execute(*context, 0, {})); // no image
    EXPECT_EQ(info->portForKey("outputAspectRatio")->doubleValue(), 0);
    // With no image the scale is 1 and not 0, so patches that multiply by it are left unchanged.
    EXPECT_EQ(info->portForKey("outputGZScale")->doubleValue(), 1);
    std::string folder = trimagetest::scratchFolder("info");
    ASSERT_TRUE(trimagetest::writePicture(folder + "/a.jpg", 40, 20, false));
    auto image = qc::Image::withFile(folder + "/a.jpg");
    ASSERT_TRUE(image);
    info->portForKey("inputImage")->setImageValue(image);
    EXPECT_TRUE(info->execute(*context, 0, {}));
    EXPECT_EQ(info->portForKey("outputPixelWidth")->indexValue(), 40u);
    EXPECT_EQ(info->portForKey("outputPixelHeight")->indexValue(), 20u);
    // The ratio is width over height: 40 / 20 = 2.
    EXPECT_EQ(info->portForKey("outputAspectRatio")->doubleValue(), 2);
    // An image without pan and zoom metadata reads as centred, unscaled and unrotated.
    EXPECT_EQ(info->portForKey("outputGZCenterX")->doubleValue(), 0);
    EXPECT_EQ(info->portForKey("outputGZCenterY")->doubleValue(), 0);
    EXPECT_EQ(info->portForKey("outputGZScale")->doubleValue(), 1);
    EXPECT_EQ(info->portForKey("outputGZRotation")->doubleValue(), 0);
    auto labelled = qc::Image::sameContent(*image);
    // The four values are read from a dictionary under the "TRGlidezoom" key of the image's
    // metadata.
    labelled->setMetadata(fnd::Value(fnd::Dictionary::createMutable(
                              { { "centerX", 0.25 }, { "centerY", -0.5 }, { "scale", 2 }, { "rotationAngle", -90 } })),
        "TRGlidezoom", true);
    info->portForKey("inputImage")->setImageValue(labelled);
    EXPECT_TRUE(info->execute(*context, 0, {}));
    EXPECT_EQ(info->portForKey("outputGZCenterX")->doubleValue(), 0.25);
    EXPECT_EQ(info->portForKey("outputGZCenterY")->doubleValue(), -0.5);
    EXPECT_EQ(info->portForKey("outputGZScale")->doubleValue(), 2);
    // The values pass through as stored, signs included; the angle is neither wrapped nor
    // converted.
    EXPECT_EQ(info->portForKey("outputGZRotation")->doubleValue(), -90);
}

TEST_F(TREmbeddedProviderTest, CachingPassesAgainstDrawingPassesHoldOneCount)
{
    auto queue = fnd::OperationQueue::create();
    // One operation at a time, so the races tested are between a caching pass and the drawing
    // thread, not between two caching passes.
    queue->setMaxConcurrentOperationCount(1);
    for (int round = 0; round < 20; ++round) {
        // Gives back the key from the previous round, so that there is something to fetch again.
        provider->relieveThyself();
        // Every few rounds a new size, so that passes fetch and give back keys.
        provider->setImageSizeScript(fnd::String(round % 3 ? "[160, 0]" : "[80, 0]"));
        provider->tavoloPreloadWithQueue(*queue, *context, { 640, 480 });
        // These draws run while the queued pass may be under way, so either side can be the one
        // that fetches the picture.
        for (int frame = 0; frame < 3; ++frame)
            drawAt(frame);
        // True in rounds 4, 9, 14 and 19. The last one falls at the very end, so the draw after
        // the loop starts from an unloaded provider.
        if (round % 5 == 4)
            provider->tavoloUnload(); // cancels or races the pending pass
    }
    // No pass may still be running when the count is read, or it could change under the check.
    queue->waitUntilAllOperationsAreFinished();
    auto image = drawAt(0);
    ASSERT_TRUE(image);
    ASSERT_TRUE(provider->imageKey());
    // A pass that fetched a key and failed to give back the surplus one would leave the count
    // above 1.
    EXPECT_EQ(TRImageManager::sharedManager().retainCountForKey(*provider->imageKey()), 1u);
    std::string key = *provider->imageKey();
    provider->tavoloUnload();
    // The provider was the only holder, so one unload has to remove the record altogether.
    EXPECT_FALSE(TRImageManager::sharedManager().retainCountForKey(key));
}
