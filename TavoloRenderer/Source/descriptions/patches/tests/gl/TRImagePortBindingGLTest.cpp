// The image-port binding on OpenGL (Mesa llvmpipe): a quad drawn with
// coordinates -1 to 1 under the binding's texture matrix shows the image by
// its framing, with the background colour as the border only for images
// with pan-and-zoom data.

#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using gltest::Rgba8;
using namespace trgltest::colours;

struct BindingScene {
    trgltest::GLFixture f { 100, 100 };
    fnd::Ref<trgltest::IdentitySpace> space = trgltest::IdentitySpace::make();
    fnd::Ref<TRQCSplitterImage> holder = TRQCSplitterImage::createWithIdentifier();
    float ratio = 1;
    std::optional<qc::Color> background;
    bool boundShader = true;
    std::unique_ptr<qc::Renderer> renderer;
    BindingScene()
    {
        space->after = [this](qc::Context& context, double, const fnd::Value&) {
            auto& gl = static_cast<qc::OpenGLContext&>(context);
            qc::Port& port = *holder->inputPort();
            boundShader = TRSetImagePortOnOpenGLContext(port, gl, 0, ratio, background);
            glColor4f(1, 1, 1, 1);
            glBegin(GL_QUADS);
            glTexCoord2f(-1, -1), glVertex2f(-1, -1);
            glTexCoord2f(1, -1), glVertex2f(1, -1);
            glTexCoord2f(1, 1), glVertex2f(1, 1);
            glTexCoord2f(-1, 1), glVertex2f(-1, 1);
            glEnd();
            TRUnsetImagePortOnOpenGLContext(port, gl, 0, boundShader);
        };
        renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(space));
    }
    void setImage(const fnd::Ref<qc::Image>& image) { holder->inputPort()->setImageValue(image); }
};

fnd::Ref<qc::Image> trFramed(fnd::Ref<qc::Image> image, double centerX, double scale)
{
    image->setMetadata(fnd::Value(fnd::Dictionary::create({ { fnd::Value("centerX"), centerX },
                           { fnd::Value("centerY"), 0.0 }, { fnd::Value("scale"), scale },
                           { fnd::Value("rotationAngle"), 0.0 } })),
        "TRGlidezoom", true);
    return image;
}

TEST(TRImagePortBindingGL, BandBorderAndFraming)
{
    GL_REQUIRE_CONTEXT();
    BindingScene s;
    // A 2:1 image on a square quad: a transparent border above and below.
    s.setImage(trgltest::halvesImage(16, 8, kRed, kGreen));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_FALSE(s.boundShader); // no shader request, no program
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(80, 50), kGreen));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 10), { 0, 0, 0, 0 }));

    // With pan-and-zoom data the border is the background colour.
    s.background = qc::Color { 0, 0, 1, 1 };
    s.setImage(trFramed(trgltest::halvesImage(16, 8, kRed, kGreen), 0, 1));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 10), { 0, 0, 255, 255 }));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kRed));

    // The window's centre on the image's right edge: the right half of the
    // image on the left, the border on the right.
    s.setImage(trFramed(trgltest::halvesImage(8, 8, kRed, kGreen), 1, 1));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(25, 50), kGreen));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(75, 50), { 0, 0, 255, 255 }));

    // Scale 2: the middle half of the width.
    s.setImage(trFramed(trgltest::halvesImage(8, 8, kRed, kGreen), 0, 2));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(5, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(95, 50), kGreen));
}

} // namespace
