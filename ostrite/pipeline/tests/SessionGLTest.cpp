// The session and renderer on the machine's OpenGL renderer: texture
// surfaces, a medium image uploaded into them, and a preview job drawn into
// the render texture.

#include "gl/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGMediumProvider.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/session/DGOpenGLSession.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

class Recorder final : public DGRendererClient {
public:
    void validateRenderingCondition() override { }
    void finishedJob(const fnd::Ref<DGJob>& job) override
    {
        std::lock_guard held(lock_);
        jobs_.push_back(job);
    }
    size_t count()
    {
        std::lock_guard held(lock_);
        return jobs_.size();
    }

private:
    std::mutex lock_;
    std::vector<fnd::Ref<DGJob>> jobs_;
};

TEST(SessionGLTest, SurfacesAreTexturesAndJobsReachThem)
{
    GL_REQUIRE_CONTEXT();
    ASSERT_FALSE(DGOpenGL::sharedInstance().isOnlyUseCpuForImageProcessing());
    Recorder recorder;
    auto renderer = DGRenderer::create(&recorder);
    ASSERT_TRUE(renderer);
    auto session = DGOpenGLSession::create(renderer.get());
    auto render = fnd::dynamicRefCast<DGOpenGLTexture>(session->renderSurface());
    auto display = fnd::dynamicRefCast<DGOpenGLTexture>(session->displaySurface());
    ASSERT_TRUE(render && display);
    EXPECT_EQ(render->size(), (DGSize_st { 1280, 1280 }));

    // A medium image goes into both textures' memory, bottom row first, and is uploaded.
    auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto medium = DGMediumProvider::createWithSize({ 64, 32 }, kDGFormatARGB8, space.get());
    std::vector<uint8_t> pixels(64 * 32 * 4, 0);
    for (size_t x = 0; x < 64; ++x)
        pixels[x * 4 + 1] = 200; // the top row
    medium->setPixelsForArea(DGMakeRect(0, 0, 64, 32), pixels.data(), 64 * 4);
    auto image = DGImage::createWithImageProvider(medium);
    session->readMediumImage(image.get(), fnd::makeRect(0, 0, 64, 32), { 64, 32 }, DGMakeRect(0, 0, 64, 32));
    EXPECT_TRUE(session->isReadyToDraw());
    // Texture row 31 is the image's top, its pixels BGRA: red is byte 2.
    EXPECT_EQ(display->backing()[31 * display->bpr() + 2], 200);
    {
        auto context = DGOpenGL::sharedInstance().newSharedCGLContextObj(DGOpenGL::sharedInstance().sharedCGLPixelFormatObj());
        gl::ScopedCurrent current(*context);
        ASSERT_TRUE(current.ok());
        std::memset(display->backing(), 0, display->backingLength());
        display->readback();
        EXPECT_EQ(display->backing()[31 * display->bpr() + 2], 200);
    }

    // A preview job into the render texture is drawn and reported.
    DGJobParameters p;
    p.image = ci::Image::imageWithColor(0, 1, 0, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, 16, 16));
    p.target = render;
    p.inRect = p.fromRect = fnd::makeRect(0, 0, 16, 16);
    renderer->render(DGJob::create(p));
    ASSERT_TRUE(lumtest::eventually([&] { return recorder.count() == 1; }));
    {
        // The renderer drew into the texture itself: its memory comes from a read-back.
        auto context = DGOpenGL::sharedInstance().newSharedCGLContextObj(DGOpenGL::sharedInstance().sharedCGLPixelFormatObj());
        gl::ScopedCurrent current(*context);
        ASSERT_TRUE(current.ok());
        render->readback();
    }
    EXPECT_GT(render->backing()[0 * render->bpr() + 1], 200); // BGRA: green, bottom row first
    renderer->shutdown();
}

} // namespace
