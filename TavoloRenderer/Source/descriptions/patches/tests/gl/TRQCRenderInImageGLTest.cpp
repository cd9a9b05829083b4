// Render in image on OpenGL (Mesa llvmpipe): the provider's buffer at the
// frame's size, early returns, formats and stored state, feedback with its
// depth clear, colour correction off, and the image catcher.

#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using gltest::Rgba8;

// Keeps one buffer per identifier (a number) and records the sizes asked for.
class KeepingProvider final : public TRTextureBufferProvider {
public:
    // Only the identifier selects the buffer. The size is recorded on every call but used only
    // when the buffer is first created, so a later request with another size gets the existing
    // one.
    fnd::Ref<qc::TextureBuffer> textureBufferForID(
        const fnd::Value& identifier, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
    {
        asked.push_back(size);
        // Indexing inserts a null entry for a new identifier, and the reference lets the
        // assignment below fill that entry in the map.
        auto& kept = buffers[identifier.doubleValue()];
        if (!kept)
            kept = qc::TextureBuffer::create(int(std::ceil(size.width)), int(std::ceil(size.height)));
        return kept;
    }
    std::vector<TRFloatSize> asked;
    std::map<double, fnd::Ref<qc::TextureBuffer>> buffers;
};

// A consumer drawing an opaque quad over [x0, x1] × [y0, y1] at z = 0 in
// identity space (depth 0.5), or probing the depth and colour space.
class QuadPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    static fnd::Ref<QuadPatch> make()
    {
        static const qc::PatchClass record(
            "TestQuadPatch", [] { return fnd::Ref<qc::Patch>(fnd::Ref<QuadPatch>::adopt(new QuadPatch())); },
            kDescription);
        return fnd::dynamicRefCast<QuadPatch>(record.instantiate({}));
    }
    bool execute(qc::Context& context, double, const fnd::Value&) override
    {
        seenSpace = context.colorSpaceRef();
        // Read before the quad is drawn, because the quad writes its own depth of 0.5 and would
        // hide what the buffer held at the start.
        glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depthBefore);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // OpenGL writes depth only while the depth test is enabled. GL_ALWAYS then lets the quad
        // through whatever depth is already there.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glColor4f(color.r / 255.f, color.g / 255.f, color.b / 255.f, 1);
        glBegin(GL_QUADS);
        glVertex2f(x0, y0);
        glVertex2f(x1, y0);
        glVertex2f(x1, y1);
        glVertex2f(x0, y1);
        glEnd();
        glDisable(GL_DEPTH_TEST);
        // Each pop acts on the stack of the current matrix mode, so the model-view matrix goes
        // first and the mode is then switched for the projection.
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        return true;
    }
    float x0 = -1, x1 = 1, y0 = -1, y1 = 1;
    Rgba8 color { 255, 0, 0, 255 };
    // No depth value is negative, so -1 means that the patch has not run yet.
    float depthBefore = -1;
    fnd::Ref<cg::ColorSpace> seenSpace;
};

// The quad draws inside the render-in-image patch, whose output image is connected to the catcher.
// After a frame the tests read the picture from the catcher, not from the window's own pixel
// buffer.
struct RenderScene {
    trgltest::GLFixture f;
    fnd::Ref<TRQCRenderInImage> rii = TRQCRenderInImage::createWithIdentifier();
    fnd::Ref<TRQCImageCatcher> catcher = TRQCImageCatcher::createWithIdentifier();
    fnd::Ref<QuadPatch> quad = QuadPatch::make();
    KeepingProvider provider;
    std::unique_ptr<qc::Renderer> renderer;
    explicit RenderScene(int w = 64, int h = 48)
        : f(w, h)
    {
        auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
        rii->addSubpatch(quad, "quad");
        root->addSubpatch(rii, "rii");
        root->addSubpatch(catcher, "catcher");
        root->createConnection(rii->portForKey("outputImage"), catcher->inputImagePort());
        rii->setTextureBufferProvider(&provider);
        // This number is the key under which the provider keeps the buffer; changing it makes the
        // next frame use another one.
        rii->setObjectID(fnd::Value(1));
        renderer = qc::Renderer::create(f.qcContext, root);
    }
    // RGBA of the caught image at (x, y) from its lower left.
    std::array<uint8_t, 4> pixel(int x, int y)
    {
        gl::ScopedCurrent current(*f.context);
        auto image = catcher->image();
        auto buffer = image ? image->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr) : nullptr;
        EXPECT_TRUE(buffer);
        // ASSERT cannot be used in a function that returns a value, so a missing buffer is
        // reported above and zeros are returned before the null pointer is used.
        if (!buffer)
            return {};
        // Rows are stored from the top, so y is turned over: with a height of 48, y = 24 reads row
        // 23. The bytes are in B, G, R, A order and are swapped on return.
        const uint8_t* p = buffer->row(buffer->height() - 1 - y) + 4 * x;
        return { p[2], p[1], p[0], p[3] };
    }
};

TEST(TRQCRenderInImageGL, RendersIntoTheProvidersBufferAtTheFrameSize)
{
    GL_REQUIRE_CONTEXT();
    RenderScene s(640, 480);
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    ASSERT_EQ(s.provider.asked.size(), 1u);
    EXPECT_EQ(s.provider.asked[0], (TRFloatSize { 640, 480 }));
    ASSERT_TRUE(s.catcher->image());
    EXPECT_EQ(s.catcher->image()->pixelsWide(), 640);
    EXPECT_TRUE(trgltest::pixelIs(s.pixel(320, 240), { 255, 0, 0, 255 }));

    // Not rendering keeps the output; the other early returns leave none.
    auto previous = s.catcher->image();
    s.rii->portForKey("inputRender")->setBooleanValue(false);
    ASSERT_TRUE(s.renderer->renderAtTime(1));
    // Comparing pointers shows that the very same image is still there, not an equal one drawn
    // again.
    EXPECT_EQ(s.catcher->image().get(), previous.get());
    s.rii->portForKey("inputRender")->setBooleanValue(true);
    s.rii->portForKey("inputMipmaps")->setBooleanValue(true);
    ASSERT_TRUE(s.renderer->renderAtTime(2));
    EXPECT_FALSE(s.catcher->image());
    s.rii->portForKey("inputMipmaps")->setBooleanValue(false);
    // With mipmaps off again, the missing provider is the only reason left for an empty output.
    s.rii->setTextureBufferProvider(nullptr);
    s.renderer->renderAtTime(3);
    EXPECT_FALSE(s.catcher->image());
}

// The first frame draws only the left half and the second only the right. Red on the left after
// the second frame can therefore come only from the previous picture.
TEST(TRQCRenderInImageGL, FeedbackStartsFromThePreviousFrame)
{
    GL_REQUIRE_CONTEXT();
    for (bool sameBuffer : { true, false }) {
        SCOPED_TRACE(sameBuffer ? "one buffer" : "two buffers");
        RenderScene s;
        s.rii->setNoFeedback(false);
        s.quad->x1 = 0; // left half red
        ASSERT_TRUE(s.renderer->renderAtTime(0));
        EXPECT_TRUE(trgltest::pixelIs(s.pixel(48, 24), { 0, 0, 0, 0 })); // the first frame was cleared
        s.quad->x0 = 0, s.quad->x1 = 1, s.quad->color = { 0, 255, 0, 255 };
        // A new identifier makes the provider hand out a fresh buffer, so the previous picture has
        // to be carried over from the old one.
        if (!sameBuffer)
            s.rii->setObjectID(fnd::Value(2));
        ASSERT_TRUE(s.renderer->renderAtTime(1));
        EXPECT_TRUE(trgltest::pixelIs(s.pixel(16, 24), { 255, 0, 0, 255 }));
        EXPECT_TRUE(trgltest::pixelIs(s.pixel(48, 24), { 0, 255, 0, 255 }));
        // The first quad left depth 0.5 over the probed pixel (1, 1). Reading 1 at the start of
        // the second frame shows that the old picture comes back without its depth, which could
        // otherwise hide new drawing.
        EXPECT_FLOAT_EQ(s.quad->depthBefore, 1.0f); // depth cleared after the draw
    }
}

TEST(TRQCRenderInImageGL, WithoutColourCorrection)
{
    GL_REQUIRE_CONTEXT();
    RenderScene s;
    s.rii->setColorCorrection(false);
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    ASSERT_TRUE(s.catcher->image() && s.quad->seenSpace);
    // The patch inside saw the indexed colour space while it ran. The last check finds the context
    // back in sRGB, so the change lasts only for the subpatches.
    EXPECT_TRUE(s.quad->seenSpace->isEqual(*qc::QCGetIndexedColorSpace(8)));
    EXPECT_TRUE(s.catcher->image()->metadataForKey("disableColorMatching").boolValue());
    EXPECT_TRUE(s.f.qcContext->colorSpace().isEqual(*cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB)));
}

TEST(TRQCRenderInImageGL, FormatsAndStoredState)
{
    auto rii = TRQCRenderInImage::createWithIdentifier();
    // BGRA8 counts as no explicit format: the getter returns null and the state has no key for it.
    // Other formats are stored by name.
    rii->setPixelFormat(&qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8));
    EXPECT_FALSE(rii->pixelFormat());
    EXPECT_FALSE(rii->state()->containsKey(fnd::Value("pixelFormat")));
    rii->setPixelFormat(&qc::PixelFormat::get(qc::PixelFormat::Kind::RGBA8));
    EXPECT_EQ(rii->state()->objectForKey(fnd::Value("pixelFormat")).asString().str(), "RGBA8");
    EXPECT_TRUE(rii->state()->objectForKey(fnd::Value("colorCorrection")).boolValue());

    // Only a format: it comes back with the depth buffer on and feedback off,
    // as a new patch has them.
    auto restored = TRQCRenderInImage::createWithIdentifier();
    // Both flags are first set to the opposite of a new patch's values, so the checks below fail
    // if setState leaves missing keys alone.
    restored->setNoDepthBuffer(true);
    restored->setNoFeedback(false);
    ASSERT_TRUE(restored->setState(fnd::Value(fnd::Dictionary::create({ { fnd::Value("pixelFormat"), fnd::Value("RGBA16") } }))));
    EXPECT_EQ(restored->pixelFormat(), &qc::PixelFormat::get(qc::PixelFormat::Kind::RGBA16));
    EXPECT_FALSE(restored->noDepthBuffer());
    EXPECT_TRUE(restored->noFeedback());

    auto round = TRQCRenderInImage::createWithIdentifier();
    // Both flags now differ from their defaults, so a round trip that lost either of them would
    // show.
    rii->setNoFeedback(false);
    rii->setColorCorrection(false);
    ASSERT_TRUE(round->setState(fnd::Value(rii->state())));
    EXPECT_FALSE(round->noFeedback());
    EXPECT_FALSE(round->colorCorrection());
}

TEST(TRQCRenderInImageGL, CatcherKeepsTheLastImage)
{
    auto catcher = TRQCImageCatcher::createWithIdentifier();
    auto context = qc::Context::create();
    auto image = trgltest::halvesImage(2, 2, { 1, 2, 3, 255 }, { 1, 2, 3, 255 });
    catcher->inputImagePort()->setImageValue(image);
    catcher->execute(*context, 0, {});
    // Running again with the same input must not drop the image.
    catcher->execute(*context, 0, {});
    EXPECT_EQ(catcher->image().get(), image.get());
    catcher->inputImagePort()->setImageValue(nullptr);
    catcher->execute(*context, 0, {});
    // A null input does empty the catcher; it does not hold on to the earlier image.
    EXPECT_FALSE(catcher->image());
}

} // namespace
