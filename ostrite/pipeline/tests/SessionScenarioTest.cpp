// A headless host edits a photo through the session on the processor path:
// a JPEG written by the image library, read through the engine's caches, is
// opened with its description; the host's medium image is shown and drawn
// at once and written back; the first preview and a thumbnail message
// arrive; an operation is dragged (half-resolution previews after two slow
// frames, a full one when the user pauses, the final one when the drag
// ends); and a larger image is rendered off screen. The main thread's loop
// is served by the test; draw times are those of a manual clock.

#include "fixtures/ClockedOperation.hpp"
#include "fixtures/ProcessorSession.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/files/XTFile.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Clock.hpp"
#include "fnd/RunLoop.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "ostrite/core/facade/DGEngineRegistrations.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/providers/DGMediumProvider.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t kMasterWidth = 1600, kMasterHeight = 1200;
constexpr uint64_t kViewWidth = 400, kViewHeight = 300;

Ostrite& scenarioEngine()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DGSetSessionMessagesInitializer(&DGSession::initializeMessages);
        OstriteInit();
        Ostrite::sharedInstance()->initializeCachesRAMCapacity(64ull << 20, 256ull << 20);
    });
    return *Ostrite::sharedInstance();
}

// What the host's view hears: ready rectangles with their final flags, and
// thumbnail messages on the main thread.
class ScenarioHost final : public fnd::Object, public DGSessionReplyProtocol {
public:
    void sessionReadyToDrawInRect(DGSession*, DGRect_st rect, bool final) override
    {
        std::lock_guard held(lock_);
        ready_.push_back({ rect, final });
    }
    void sessionRequiresRAWReconstruction(DGSession*, bool) override { }
    struct Ready {
        DGRect_st rect;
        bool final;
    };
    size_t readyCount() const
    {
        std::lock_guard held(lock_);
        return ready_.size();
    }
    Ready lastReady() const
    {
        std::lock_guard held(lock_);
        return ready_.back();
    }
    void thumbnailArrived(const fnd::Ref<XTMessage>& message)
    {
        std::lock_guard held(lock_);
        thumbnails_.push_back(message);
    }
    std::vector<fnd::Ref<XTMessage>> thumbnails() const
    {
        std::lock_guard held(lock_);
        return thumbnails_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Ready> ready_;
    std::vector<fnd::Ref<XTMessage>> thumbnails_;
};

// A medium image of the view's size, filled with one colour (or zero).
fnd::Ref<DGMediumProvider> mediumOf(uint8_t r, uint8_t g, uint8_t b)
{
    auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto medium = DGMediumProvider::createWithSize({ kViewWidth, kViewHeight }, kDGFormatARGB8, space.get());
    std::vector<uint8_t> pixels(kViewWidth * kViewHeight * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = r || g || b ? 255 : 0, pixels[i + 1] = r, pixels[i + 2] = g, pixels[i + 3] = b;
    medium->setPixelsForArea(DGMakeRect(0, 0, kViewWidth, kViewHeight), pixels.data(), kViewWidth * 4);
    return medium;
}

std::array<uint8_t, 4> pixelOf(DGMediumProvider& image, uint64_t x, uint64_t y)
{
    std::array<uint8_t, 4> p {};
    DGGetPixelsForArea(&image, DGMakeRect(int64_t(x), int64_t(y), 1, 1), p.data(), 4);
    return p;
}

class SessionScenarioTest : public sessiontest::ProcessorSession {
protected:
    void SetUp() override
    {
        scenarioEngine();
        opstest::registerTestKinds();
        sessiontest::ProcessorSession::SetUp();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sessionScenarioXXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
        host_ = fnd::make<ScenarioHost>();
        DGSession::initializeMessages();
        XTThread::mainThread()->addSubscriber(fnd::Ref<fnd::Object>(host_), fnd::Selector("thumbnail:"),
            [](fnd::Object& target, const fnd::Ref<XTMessage>& message) {
                static_cast<ScenarioHost&>(target).thumbnailArrived(message);
            },
            kDGSessionCategory, kDGSessionThumbnailTask);
    }
    void TearDown() override
    {
        XTThread::mainThread()->removeSubscriber(fnd::Ref<fnd::Object>(host_));
        if (description_)
            description_->setSessionDelegate(nullptr);
        sessiontest::ClockedOperation::setClock(nullptr, 0);
        sessiontest::ProcessorSession::TearDown();
        std::filesystem::remove_all(folder_);
    }

    // A JPEG of a red gradient left to right and a green one top to bottom,
    // written by the image library and read through the master cache.
    fnd::Ref<DGImage> writeAndOpenMaster()
    {
        std::vector<uint8_t> pixels(kMasterWidth * kMasterHeight * 3);
        for (size_t y = 0; y < kMasterHeight; ++y)
            for (size_t x = 0; x < kMasterWidth; ++x) {
                uint8_t* p = pixels.data() + (y * kMasterWidth + x) * 3;
                p[0] = uint8_t(x * 255 / (kMasterWidth - 1));
                p[1] = uint8_t(y * 255 / (kMasterHeight - 1));
                p[2] = 64;
            }
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(kMasterWidth, kMasterHeight, 8, 24, kMasterWidth * 3,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0, provider, nullptr, false,
            cg::kCGRenderingIntentDefault);
        const std::string path = (folder_ / "photo.jpg").string();
        auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
        EXPECT_TRUE(destination);
        if (!destination)
            return nullptr;
        destination->addImage(image, fnd::Value());
        EXPECT_TRUE(destination->finalize());
        fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(path));
        const DGSize_st size { kMasterWidth, kMasterHeight };
        fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
        auto key = DGFileKey::createWithFile(file.get(), size, kDGFormatARGB8, 1, 0, space.get());
        auto request = DGImageIORequest::createWithKey(key, file.get(), size, 1, std::nullopt, nullptr, nullptr);
        return scenarioEngine().imageForRequest(request);
    }
    static bool onMainLoopUntil(const std::function<bool()>& condition)
    {
        return lumtest::eventually(
            [&] {
                if (condition())
                    return true;
                fnd::RunLoop::main().runMode(
                    fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
                return condition();
            },
            std::chrono::seconds(60));
    }
    void changed() { session_->dgDescriptionOperationChanged(description_.get(), clocked_.get()); }
    // The red of the display's left and right edges, half way up.
    std::pair<int, int> displayedRedAtEdges() const
    {
        auto display = fnd::dynamicRefCast<DGBitmap>(session_->displaySurface());
        if (!display)
            return { -1, -1 };
        const uint8_t* row = display->backing() + (display->size().height - kViewHeight / 2) * display->bpr();
        return { row[2 * 4 + 1], row[(kViewWidth - 3) * 4 + 1] };
    }

    std::filesystem::path folder_;
    fnd::Ref<ScenarioHost> host_;
    fnd::Ref<DGMutableDescription> description_;
    fnd::Ref<sessiontest::ClockedOperation> clocked_;
};

TEST_F(SessionScenarioTest, AHeadlessHostEditsAPhotoThroughTheSession)
{
    fnd::Ref<DGImage> master = writeAndOpenMaster();
    ASSERT_TRUE(master);
    fnd::ManualClock clock(fnd::Date::now());
    sessiontest::ClockedOperation::setClock(&clock, 0.3); // every render takes 0.3 s

    // The photo and its description, shown whole in a 400 x 300 view.
    auto plain = fnd::make<opstest::ScalarOperation>();
    clocked_ = fnd::make<sessiontest::ClockedOperation>();
    plain->setEnabled(true);
    clocked_->setEnabled(true);
    description_ = DGMutableDescription::create();
    description_->addOperation(plain);
    description_->addOperation(clocked_);
    const cg::Rect whole = fnd::makeRect(0, 0, double(kMasterWidth), double(kMasterHeight));
    const DGSize_st imageSize { kMasterWidth, kMasterHeight }, mediumSize { kViewWidth, kViewHeight };
    const DGRect_st inRect = DGMakeRect(0, 0, kViewWidth, kViewHeight);
    session_->setMaximumInRectSize(mediumSize);
    session_->setNeedsThumbnail(true);
    session_->setMasterImage(master, imageSize, nullptr, fnd::String("photo-42"), false, host_);
    session_->setMasterDescription(description_);
    ASSERT_TRUE(session_->proxyWithoutGeometry());
    EXPECT_EQ(session_->proxyWithoutGeometry()->proxySize(), imageSize); // within the proxy cache's limit

    // The host's medium image is shown at once, drawn and written back.
    auto medium = mediumOf(10, 200, 30);
    session_->readMediumImage(DGImage::createWithImageProvider(medium).get(), whole, imageSize, inRect);
    EXPECT_TRUE(session_->isReadyToDraw());
    auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto view = cg::Context::createBitmap(nullptr, kViewWidth, kViewHeight, 8, kViewWidth * 4,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), DGFormatAlphaInfoPtr[kDGFormatARGB8]);
    auto context = DGContextMgr::newDrawingContextForCGContext(view.get(), false, nullptr, space.get(), false);
    ASSERT_TRUE(context);
    EXPECT_TRUE(session_->drawInContext(context.get(), whole, imageSize, inRect, inRect, mediumSize, true, false));
    const auto* viewPixel = static_cast<const uint8_t*>(view->data()) + (kViewHeight / 2) * kViewWidth * 4;
    EXPECT_NEAR(viewPixel[2], 200, 2);
    auto written = mediumOf(0, 0, 0);
    session_->writeMediumImage(DGImage::createWithImageProvider(written).get(), whole, imageSize, inRect);
    EXPECT_EQ(pixelOf(*written, 123, 45), pixelOf(*medium, 123, 45));

    // The first preview replaces it, with its ready rectangle, and a thumbnail arrives.
    ASSERT_TRUE(onMainLoopUntil([&] { return host_->readyCount() == 1 && !host_->thumbnails().empty(); }));
    EXPECT_EQ(host_->lastReady().rect, inRect);
    EXPECT_TRUE(host_->lastReady().final);
    // The photo's red gradient (converted to the display's Adobe RGB).
    const auto [left, right] = displayedRedAtEdges();
    EXPECT_GT(right - left, 120) << left << " to " << right;
    fnd::Ref<fnd::Dictionary> payload = host_->thumbnails()[0]->payload();
    EXPECT_EQ(payload->objectForKey(fnd::Value(kDG_SessionThumbnailUuid)).asString(), fnd::String("photo-42"));
    auto thumbnail = fnd::dynamicRefCast<DGImage>(payload->objectForKey(fnd::Value(kDG_SessionThumbnailImage)).object());
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), (DGSize_st { 1024, 768 }));
    EXPECT_TRUE(session_->drawInContext(context.get(), whole, imageSize, inRect, inRect, mediumSize, true, false));

    // A drag: grabbing renders nothing; two slow full previews, then half resolution.
    description_->setInteractiveOperation(clocked_.get());
    changed();
    changed();
    ASSERT_TRUE(onMainLoopUntil([&] { return host_->readyCount() == 2; }));
    EXPECT_FALSE(host_->lastReady().final);
    changed();
    EXPECT_TRUE(session_->doDownsample());
    ASSERT_TRUE(onMainLoopUntil([&] { return host_->readyCount() == 3; }));
    EXPECT_EQ(host_->lastReady().rect, inRect); // the half-resolution source doubled back
    EXPECT_GT(displayedRedAtEdges().second - displayedRedAtEdges().first, 120);
    // The user pauses: a full-resolution preview follows.
    clock.advance(0.5);
    ASSERT_TRUE(onMainLoopUntil([&] { return host_->readyCount() == 4; }));
    EXPECT_FALSE(session_->doDownsample());
    // The drag ends: the final preview, and thumbnails kept coming.
    description_->setInteractiveOperation(nullptr);
    changed();
    ASSERT_TRUE(onMainLoopUntil([&] { return host_->readyCount() == 5 && host_->lastReady().final; }));
    EXPECT_GE(host_->thumbnails().size(), 2u);

    // A larger image of the photo, rendered off screen.
    auto target = DGMediumProvider::createWithSize({ 800, 600 }, kDGFormatARGB8, space.get());
    auto targetImage = DGImage::createWithImageProvider(target);
    ASSERT_TRUE(session_->renderImage(targetImage.get(), DGMakeRect(0, 0, 800, 600), master.get(), imageSize, nullptr,
        description_.get(), 256, true));
    EXPECT_TRUE(targetImage->isReadyForRect(DGMakeRect(0, 0, 800, 600)));
    EXPECT_GT(pixelOf(*target, 797, 300)[1] - pixelOf(*target, 2, 300)[1], 120); // red grows rightward
    EXPECT_GT(pixelOf(*target, 400, 597)[2] - pixelOf(*target, 400, 2)[2], 120); // green downward
}

} // namespace
