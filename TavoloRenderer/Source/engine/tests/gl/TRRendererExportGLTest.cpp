// The renderer driven as the exporter drives it, end to end on llvmpipe:
// a pixel-buffer format (90, 72, 73, 12 = 24), a renderer with "noAudio"
// and "readonly", the default asset manager, mode 1, and a real montage
// (root parallel container, a 10 s effect plug whose slide is a PNG written
// by ImageMagick at test time), its top layer the test layer drawing that
// slide; for every half second a frame is asked for, read back, flipped and
// written as a PNG.

#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace trenginetest;
using gltest::Rgba8;

namespace {

// Must match the rgb(200,40,90) that the test passes to ImageMagick, since the centre pixel of
// every frame is compared with it.
const Rgba8 kSlide { 200, 40, 90, 255 };

// Expects tightly packed RGBA rows, top row first, so a width of 96 means 384 bytes per row. The
// pixels come in by value and are moved into the data provider, which leaves the caller's copy
// intact. Returns false if the image or the destination can't be made, or if finalizing fails.
bool trWritePNG(const fs::path& path, std::vector<uint8_t> topFirst, int w, int h)
{
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(topFirst)));
    auto image = cg::Image::create(w, h, 8, 32, size_t(w) * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedLast, provider, nullptr, false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path.string(), iio::kUTTypePNG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(image);
    return destination->finalize();
}

// The first slide's asset of the effect plug "main" under the root plug.
fnd::Ref<TCAsset> trSlideAsset(TCPlug& root)
{
    // Each step down the tree passes null on, so a wrong container type, a missing plug or an
    // empty slide list ends in a null result rather than a crash. The ID "main" has to stay the
    // one the test gives its effect plug.
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(root.container());
    auto plug = top ? top->plugForID(fnd::String("main")) : nullptr;
    auto effect = plug ? fnd::dynamicRefCast<TCContainerEffect>(plug->container()) : nullptr;
    auto slides = effect ? effect->orderedSlides() : TCContainerEffect::SlideArray {};
    return !slides || slides->empty() ? nullptr : fnd::Ref<TCAsset>(slides->front()->asset());
}

} // namespace

TEST(RendererExportGL, AMontagePlayedFrameByFrameShowsItsSlide)
{
    GL_REQUIRE_CONTEXT();
    const fs::path home = std::getenv("HOME");
    const fs::path png = home / "slide.png";
    ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(200,40,90)' " + png.string() + " >/dev/null 2>&1").c_str()), 0);

    const int w = 96, h = 72;
    // The list ends at the 0, and 24 is the value belonging to 12, not an attribute of its own.
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    ASSERT_TRUE(format);
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->attach(gl::PBuffer::create(w, h, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format)));

    auto parameters = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    auto renderer = TRRenderer::createWithParameters(parameters.get());
    renderer->setOpenGLContext(context, format);
    renderer->setSize({ float(w), float(h) });
    // The empty deleter keeps the shared_ptr from destroying the shared manager, which it does not
    // own.
    renderer->setAssetManagementDelegate(std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](auto*) { }));
    renderer->setMode(1);

    auto montage = TCMontage::createFromScratch();
    // The montage is edited between lock and unlock, and handed to the renderer only afterwards.
    montage->lock();
    montage->rootPlug()->setMainDuration(10);
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto effect = montage->createEffectContainer();
    top->setPlugForContainer(effect, fnd::String("main"))->setMainDuration(10);
    effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String(png.string())) });
    montage->unlock();

    // The top layer draws the slide's picture, sized by the asset manager.
    auto assets = renderer->assetManagementDelegate();
    fnd::Size resolution;
    // Has to be installed before setMontage, which calls it to build the top layer. It captures
    // locals by reference, so it must be removed before they go out of scope.
    TRSetTopLayerFactory([&](TCPlug& plug, const fnd::Ref<fnd::Dictionary>&, TRLayer*) -> fnd::Ref<TRLayer> {
        auto asset = trSlideAsset(plug);
        if (!asset)
            return nullptr;
        resolution = assets->resolutionForAsset(asset.get());
        auto picture = qc::Image::withFile(asset->workingPath()->str());
        return TestLayer::create(&plug, picture, { 0, 0, 1, 0.75 });
    });
    renderer->setMontage(montage);
    // Filled in by the factory during setMontage; no frame has been requested yet.
    EXPECT_EQ(resolution, (fnd::Size { 64, 48 }));

    const fs::path folder = home / "frames";
    fs::create_directories(folder);
    std::map<int, std::vector<uint8_t>> frames;
    // Both ends are included: 21 frames, from 0 s to 10 s, the last one exactly at the montage's
    // duration.
    for (int step = 0; step <= 20; ++step) {
        const double t = step * 0.5;
        SCOPED_TRACE(t);
        renderer->setTime(t);
        // The synchronous form returns after the pass, so the pixels read next belong to time t.
        renderer->requestRendering(true);
        std::vector<uint8_t> pixels(size_t(w) * h * 4), flipped(pixels.size());
        {
            // The context is current on this thread only within this block, so it is released
            // before the next frame is requested.
            gl::ScopedCurrent current(*context);
            ASSERT_TRUE(gl::readPixels(0, 0, w, h, pixels.data(), size_t(w) * 4, GL_RGBA, GL_UNSIGNED_BYTE));
        }
        // OpenGL returns the bottom row first and PNG wants the top one: with h = 72, output row 0
        // comes from row 71.
        for (int y = 0; y < h; ++y)
            std::copy_n(&pixels[size_t(h - 1 - y) * w * 4], size_t(w) * 4, &flipped[size_t(y) * w * 4]);
        EXPECT_TRUE(gltest::pixelNear(&flipped[(size_t(h / 2) * w + w / 2) * 4], kSlide));
        EXPECT_TRUE(gltest::pixelNear(&flipped[(size_t(2) * w + 2) * 4], kClear));
        // At x = 4 on the middle row, this catches a slide stretched across the full width, which
        // the corner probe could miss.
        EXPECT_TRUE(gltest::pixelNear(&flipped[(size_t(h / 2) * w + 4) * 4], kClear));
        frames[step] = flipped;
        EXPECT_TRUE(trWritePNG(folder / ("frame-" + std::to_string(step) + ".png"), flipped, w, h));
    }
    // The same time twice gives the same frame.
    renderer->setTime(3);
    renderer->requestRendering(true);
    {
        gl::ScopedCurrent current(*context);
        std::vector<uint8_t> pixels(size_t(w) * h * 4), flipped(pixels.size());
        ASSERT_TRUE(gl::readPixels(0, 0, w, h, pixels.data(), size_t(w) * 4, GL_RGBA, GL_UNSIGNED_BYTE));
        for (int y = 0; y < h; ++y)
            std::copy_n(&pixels[size_t(h - 1 - y) * w * 4], size_t(w) * 4, &flipped[size_t(y) * w * 4]);
        // Step 6 was drawn at 6 * 0.5 = 3 s. The match must be exact, byte for byte, even though
        // the renderer has jumped back from 10 s.
        EXPECT_EQ(flipped, frames[6]);
    }
    EXPECT_TRUE(fs::exists(folder / "frame-20.png"));
    renderer->cleanup();
    // Drops the factory and its references to this test's locals, so that later tests don't call
    // it.
    TRSetTopLayerFactory({});
}
