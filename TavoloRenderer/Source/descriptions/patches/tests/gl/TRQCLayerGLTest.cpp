// The layer macro on OpenGL (Mesa llvmpipe): its 3D placement moves a
// drawing patch inside it, the matrices it captures answer the hit test at
// the placed layer's corners, the renderer's flip applies at the top only,
// and hit tests from another thread meet the passes under the lock.

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "fnd/Dictionary.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Renderer.hpp"
#include "testing/Eventually.hpp"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// A context drawing into a w × h pixel buffer.
struct TRGLFixture {
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    TRGLFixture(int w, int h)
    {
        context = gl::Context::create(*format);
        auto pbuffer = gl::PBuffer::create(w, h, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
        context->attach(pbuffer);
        qcContext = qc::OpenGLContext::create(context, format);
    }
};

class TestLayer final : public TRLayerProtocol {
public:
    explicit TestLayer(TestLayer* parent = nullptr)
        : parent_(parent)
    {
    }
    TRFloatSize pixelSize() const override { return {}; }
    TRLayerProtocol* superlayer() const override { return parent_; }

private:
    TestLayer* parent_;
};

class TestRenderer final : public fnd::Object, public TRRendererProtocol {
public:
    bool isFlipped() const override { return true; }
};

// A consumer that records the matrices it runs under and, when asked, draws
// an opaque red quad of a given size centred on the origin at z = 0.
class DrawingPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    static fnd::Ref<DrawingPatch> make(double halfWidth, double halfHeight)
    {
        static const qc::PatchClass record(
            "TestDrawingPatch",
            [] { return fnd::Ref<qc::Patch>(fnd::Ref<DrawingPatch>::adopt(new DrawingPatch())); },
            kDescription);
        auto patch = fnd::dynamicRefCast<DrawingPatch>(record.instantiate({}));
        patch->halfWidth = halfWidth;
        patch->halfHeight = halfHeight;
        return patch;
    }
    bool setup(qc::Context& context) override { return context.isOpenGL(); }
    bool execute(qc::Context&, double, const fnd::Value&) override
    {
        glGetDoublev(GL_MODELVIEW_MATRIX, model);
        glGetDoublev(GL_PROJECTION_MATRIX, proj);
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (halfWidth > 0) {
            glColor4f(1, 0, 0, 1);
            glBegin(GL_QUADS);
            glVertex3d(-halfWidth, -halfHeight, 0);
            glVertex3d(halfWidth, -halfHeight, 0);
            glVertex3d(halfWidth, halfHeight, 0);
            glVertex3d(-halfWidth, halfHeight, 0);
            glEnd();
        }
        return true;
    }
    double halfWidth = 0, halfHeight = 0;
    double model[16] = {}, proj[16] = {};
    GLint viewport[4] = {};
};

// root: clear, a 3D layer macro (rotated 30° about y, moved right and back)
// holding the drawing patch and a 2D child macro, then a patch that sees the
// matrices after the layer. The pixel buffer is 101 × 80: an odd width.
struct PlacedLayer {
    static constexpr int kWidth = 101, kHeight = 80;
    TRGLFixture f { kWidth, kHeight };
    TestLayer topLayer;
    TestLayer childLayer { &topLayer };
    fnd::Ref<qc::Patch> root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    fnd::Ref<DrawingPatch> before = DrawingPatch::make(0, 0);
    fnd::Ref<TRQCLayer> layer = TRQCLayer::createWithTRLayer(&topLayer);
    fnd::Ref<DrawingPatch> drawing;
    fnd::Ref<TRQCLayer> child = TRQCLayer::createWithTRLayer(&childLayer);
    fnd::Ref<DrawingPatch> childProbe = DrawingPatch::make(0, 0);
    fnd::Ref<DrawingPatch> after = DrawingPatch::make(0, 0);
    std::unique_ptr<qc::Renderer> renderer;
    double halfW = 1, halfH = double(kHeight) / kWidth; // the bounds: 2 × 2h/w units

    PlacedLayer()
    {
        root->addSubpatch(qc::PatchManager::shared().createPatchWithName("QCClear"), "clear");
        root->addSubpatch(before, "before");
        layer->setTimebase(qc::Timebase::Parent);
        layer->setPerforms3DTransform(true);
        layer->portForKey("inputRotationY")->setDoubleValue(30);
        layer->portForKey("inputPositionX")->setDoubleValue(0.2);
        layer->portForKey("inputPositionZ")->setDoubleValue(-0.1);
        drawing = DrawingPatch::make(halfW, halfH);
        layer->addSubpatch(drawing, "drawing");
        child->addSubpatch(childProbe, "probe");
        layer->addSubpatch(child, "child");
        root->addSubpatch(layer, "layer");
        root->addSubpatch(after, "after");
        renderer = qc::Renderer::create(f.qcContext, root);
    }

    // Where an object point of the layer's plane lands, in pixels from the
    // viewport's centre as the hit test takes them.
    TRFloatPoint onScreen(double x, double y) const
    {
        GLdouble wx, wy, wz;
        EXPECT_TRUE(
            gluProject(x, y, 0, drawing->model, drawing->proj, drawing->viewport, &wx, &wy, &wz));
        return { float(wx - kWidth / 2), float(wy - kHeight / 2) };
    }
};

TEST(TRQCLayerGL, ThreeDPlacementMovesItsContent)
{
    GL_REQUIRE_CONTEXT();
    PlacedLayer p;
    ASSERT_TRUE(p.renderer->renderAtTime(0));
    EXPECT_EQ(p.layer->size(),
        (TRFloatSize { 2, float(2.0 * PlacedLayer::kHeight / PlacedLayer::kWidth) }));
    EXPECT_EQ(p.layer->pixelSize(), (TRFloatSize { PlacedLayer::kWidth, PlacedLayer::kHeight }));

    // The content runs under the default model-view times the placement.
    double placement[16];
    TRMatrix_SetRotationFromAnglesYXZDeg(placement, 30, 0, 0);
    placement[12] = 0.2;
    placement[14] = -0.1f;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            double expected = 0;
            for (int k = 0; k < 4; ++k)
                expected += p.before->model[k * 4 + row] * placement[column * 4 + k];
            EXPECT_NEAR(p.drawing->model[column * 4 + row], expected, 1e-6)
                << column << ", " << row;
        }
    // The stacks are back afterwards.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(p.after->model[i], p.before->model[i]) << i;
        EXPECT_EQ(p.after->proj[i], p.before->proj[i]) << i;
    }

    // The quad's centre lands right of the frame's centre and is red there;
    // a point outside the quad stays clear.
    gl::ScopedCurrent current(*p.f.context);
    TRFloatPoint centre = p.onScreen(0, 0);
    EXPECT_GT(centre.x, 1.0f);
    uint8_t pixel[4];
    auto read = [&](TRFloatPoint at) {
        EXPECT_TRUE(gl::readPixels(int(std::lround(at.x + PlacedLayer::kWidth / 2)),
            int(std::lround(at.y + PlacedLayer::kHeight / 2)), 1, 1, pixel, 4, GL_RGBA,
            GL_UNSIGNED_BYTE));
    };
    read(centre);
    EXPECT_TRUE(gltest::pixelNear(pixel, { 255, 0, 0, 255 }));

    // Along the middle row the drawn pixels are where the hit test answers YES
    // (the two edge pixels may differ).
    int red = 0, mismatches = 0;
    for (int x = 0; x < PlacedLayer::kWidth; ++x) {
        ASSERT_TRUE(
            gl::readPixels(x, PlacedLayer::kHeight / 2, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE));
        bool drawn = pixel[0] > 128;
        bool hit = p.layer->tavoloHitTestAt(
            { float(x + 0.5 - PlacedLayer::kWidth / 2),
                float(0.5 + PlacedLayer::kHeight / 2 - PlacedLayer::kHeight / 2) },
            nullptr, nullptr);
        red += drawn;
        mismatches += drawn != hit;
    }
    EXPECT_GT(red, 10);
    EXPECT_LT(red, PlacedLayer::kWidth - 10);
    EXPECT_LE(mismatches, 2);
}

TEST(TRQCLayerGL, HitTestAtThePlacedLayersCorners)
{
    GL_REQUIRE_CONTEXT();
    PlacedLayer p;
    ASSERT_TRUE(p.renderer->renderAtTime(0));
    struct Corner {
        double sx, sy; // sides: -1 or 1
        float u, v;
    };
    const Corner corners[] = { { -1, -1, 0, 0 }, { 1, -1, 1, 0 }, { 1, 1, 1, 1 }, { -1, 1, 0, 1 } };
    for (const auto& c : corners) {
        SCOPED_TRACE(testing::Message() << "corner " << c.u << ", " << c.v);
        for (double scale : { 0.98, 1.02 }) {
            TRFloatPoint at = p.onScreen(c.sx * p.halfW * scale, c.sy * p.halfH * scale);
            TRFloatPoint local;
            float z = -1;
            bool inside = p.layer->tavoloHitTestAt(at, &local, &z);
            EXPECT_EQ(inside, scale < 1) << "scale " << scale;
            EXPECT_NEAR(local.x, 0.5 + 0.5 * c.sx * scale, 1e-3);
            EXPECT_NEAR(local.y, 0.5 + 0.5 * c.sy * scale, 1e-3);
            EXPECT_TRUE(z >= 0 && z <= 1) << z;
            // A 2D child answers as its placed parent does.
            TRFloatPoint childLocal;
            EXPECT_EQ(p.child->tavoloHitTestAt(at, &childLocal, nullptr), inside);
            EXPECT_EQ(childLocal, local);
        }
    }
}

TEST(TRQCLayerGL, RendererFlipAppliesAtTheTopOnly)
{
    GL_REQUIRE_CONTEXT();
    PlacedLayer p;
    ASSERT_TRUE(p.renderer->renderAtTime(0));
    double unflipped[16], unflippedChild[16];
    std::copy(std::begin(p.drawing->proj), std::end(p.drawing->proj), unflipped);
    std::copy(std::begin(p.childProbe->proj), std::end(p.childProbe->proj), unflippedChild);
    TRFloatPoint at = p.onScreen(p.halfW * 0.5, p.halfH * 0.5);
    TRFloatPoint local;
    ASSERT_TRUE(p.layer->tavoloHitTestAt(at, &local, nullptr));

    auto renderer = fnd::make<TestRenderer>();
    auto arguments
        = fnd::Value(fnd::Dictionary::create({ { fnd::Value("renderer"), fnd::Value(renderer) } }));
    ASSERT_TRUE(p.renderer->renderAtTime(1, arguments));
    EXPECT_DOUBLE_EQ(p.drawing->proj[5], -unflipped[5]);
    EXPECT_DOUBLE_EQ(p.drawing->proj[0], unflipped[0]);
    // The child's layer has a superlayer: it adds no second flip.
    EXPECT_DOUBLE_EQ(p.childProbe->proj[5], -unflippedChild[5]);
    // Restored after the layer.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p.after->proj[i], p.before->proj[i]) << i;
}

TEST(TRQCLayerGL, FlippedContextKeepsTheHitTestUnflipped)
{
    GL_REQUIRE_CONTEXT();
    PlacedLayer p;
    ASSERT_TRUE(p.renderer->renderAtTime(0));
    const TRFloatPoint at = p.onScreen(p.halfW * 0.5, -p.halfH * 0.25);
    TRFloatPoint unflipped;
    ASSERT_TRUE(p.layer->tavoloHitTestAt(at, &unflipped, nullptr));
    const double proj5 = p.drawing->proj[5];
    // The flipped context draws upside down; the captured projection is
    // turned back, so a point answers as it did before.
    p.f.qcContext->setFlipped(true);
    ASSERT_TRUE(p.renderer->renderAtTime(1));
    EXPECT_DOUBLE_EQ(p.drawing->proj[5], -proj5); // drawn with the flipped projection
    TRFloatPoint flipped;
    ASSERT_TRUE(p.layer->tavoloHitTestAt(at, &flipped, nullptr));
    EXPECT_NEAR(flipped.x, unflipped.x, 1e-5);
    EXPECT_NEAR(flipped.y, unflipped.y, 1e-5);
}

TEST(TRQCLayerGL, HitTestsFromAnotherThreadWhileRendering)
{
    GL_REQUIRE_CONTEXT();
    PlacedLayer p;
    ASSERT_TRUE(p.renderer->renderAtTime(0));
    TRFloatPoint at = p.onScreen(0, 0);
    std::atomic<bool> done { false };
    std::atomic<int> hits { 0 }, tests { 0 };
    std::thread tester([&] {
        while (!done.load()) {
            TRFloatPoint local;
            float z;
            hits += p.layer->tavoloHitTestAt(at, &local, &z) ? 1 : 0;
            tests += 1;
        }
    });
    for (int i = 1; i <= 40; ++i) {
        p.layer->portForKey("inputRotationY")->setDoubleValue(i % 2 ? 20 : 30);
        ASSERT_TRUE(p.renderer->renderAtTime(i));
    }
    EXPECT_TRUE(lumtest::eventually([&] { return tests.load() >= 10; }));
    done = true;
    tester.join();
    EXPECT_EQ(hits.load(), tests.load()); // the centre is on the layer at either angle
}

} // namespace
