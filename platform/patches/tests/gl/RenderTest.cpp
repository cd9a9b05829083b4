// The runtime on OpenGL: rendering a graph, texture buffers, images, the
// state ports and the image binding, the drawing built-ins.

#include "platform/opengl/tests/GLTestSupport.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "gl/Transfer.hpp"
#include "iio/ImageDestination.hpp"
#include "platform/opengl/GL.h"
#include "qc/Composition.hpp"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Renderer.hpp"
#include "qc/TextureBuffer.hpp"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// A context drawing into a w × h pixel buffer.
struct GLFixture {
    // Initialised before the constructor body runs, so the same format makes the context, the
    // pixel buffer and the qc context. GL needs a drawable whose format is compatible with the
    // context it is attached to.
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    // The steps depend on each other: the context needs the format, the pixel buffer must be
    // attached before there is anything to draw into, and the qc context wraps the finished pair.
    // Tests that issue GL calls of their own still make the context current with
    // gl::ScopedCurrent.
    GLFixture(int w, int h)
    {
        context = gl::Context::create(*format);
        auto pbuffer = gl::PBuffer::create(w, h, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
        context->attach(pbuffer);
        qcContext = qc::OpenGLContext::create(context, format);
    }
};

// A solid BGRA8 image with a 2 × 2 block of `centre` in its middle.
fnd::Ref<qc::Image> markedImage(int w, int h, const uint8_t fill[4], const uint8_t centre[4])
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), w, h,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For even sizes the block lies symmetrically about the centre: 30 × 20 marks columns
            // 14 and 15 and rows 9 and 10. Turning the image upside down therefore leaves it
            // unchanged, and a sample at the exact centre hits the block whichever neighbour it
            // rounds to.
            bool mid = (x == w / 2 || x == w / 2 - 1) && (y == h / 2 || y == h / 2 - 1);
            // Each row is addressed through row(y), not through a computed offset, so padding at
            // the end of rows does not matter.
            std::memcpy(buffer->row(y) + x * 4, mid ? centre : fill, 4);
        }
    return qc::Image::withPixelBuffer(buffer);
}

TEST(Renderer, ClearsThroughAGraphBuiltInCodeAndSaved)
{
    GL_REQUIRE_CONTEXT();
    auto& m = qc::PatchManager::shared();
    auto root = m.createPatchWithName("QCPatch");
    auto layer = m.createPatchWithName("QCPatch");
    auto clear = m.createPatchWithName("QCClear");
    layer->addSubpatch(clear, "clear");
    // The inner colour input is published on the layer as "color". The value set below must then
    // pass through the proxy, and through the saved file, to reach the clear patch.
    layer->createProxyPort(clear->portForKey("inputColor"), "color");
    root->addSubpatch(layer, "layer");
    layer->portForKey("color")->setColorValue(1, 0, 0, 0.5f);
    // Save and load again before rendering.
    std::string path = std::string(std::getenv("HOME")) + "/clear.qtz";
    ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile(path));
    // The renderer below gets this loaded patch and not `root`, so a connection, proxy or value
    // lost in the file would show in the pixel.
    auto loaded = qc::Composition::fromFile(path)->createPatch();
    ASSERT_TRUE(loaded);

    GLFixture f(64, 32);
    auto renderer = qc::Renderer::create(f.qcContext, loaded);
    ASSERT_TRUE(renderer->renderAtTime(0));
    // glReadPixels acts on the calling thread's current context, so the fixture's context is made
    // current before the raw reads.
    gl::ScopedCurrent current(*f.context);
    uint8_t pixel[4];
    ASSERT_TRUE(gl::readPixels(10, 10, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE));
    // The port takes an unpremultiplied colour: red 1 at alpha 0.5 is stored as 1 × 0.5 × 255 =
    // 127.5, rounded to 128, in both red and alpha.
    EXPECT_TRUE(gltest::pixelNear(pixel, { 128, 0, 0, 128 })); // premultiplied
    GLdouble depth = 0;
    GLfloat depthValue = 0;
    glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depthValue);
    depth = depthValue;
    // Depth 1 is the far plane, so the clear has to reach the depth buffer as well as the colour.
    EXPECT_NEAR(depth, 1.0, 1e-6);
    auto snapshot = renderer->createSnapshotImage();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->width(), 64u);
}

TEST(Renderer, ScreenInfoAndCropAndDimensions)
{
    GL_REQUIRE_CONTEXT();
    auto& m = qc::PatchManager::shared();
    GLFixture f(320, 200);
    auto root = m.createPatchWithName("QCPatch");
    auto info = m.createPatchWithName("QCScreenInfo");
    auto dims = m.createPatchWithName("QCImageDimensions");
    auto crop = m.createPatchWithName("QCImageCrop");
    auto fps = m.createPatchWithName("QCFPSDisplay");
    root->addSubpatch(info, "info");
    root->addSubpatch(dims, "dims");
    root->addSubpatch(crop, "crop");
    root->addSubpatch(fps, "fps");
    // The image's own size feeds the Z and W components of the crop rectangle, its width and
    // height. The crop therefore keeps the full 30 × 20, and the output size checked below proves
    // that the values travelled along the connections.
    root->createConnection(dims->portForKey("outputPixelsWide"), crop->portForKey("inputRectangle_Z"));
    root->createConnection(dims->portForKey("outputPixelsHigh"), crop->portForKey("inputRectangle_W"));
    // The two inputs added to this patch give the crop and the screen info a reader in the graph;
    // nothing else here is connected to their outputs.
    fps->createInput(qc::PortType::Image, "pull");
    root->createConnection(crop->portForKey("outputImage"), fps->portForKey("pull"));
    fps->createInput(qc::PortType::Number, "w");
    root->createConnection(info->portForKey("outputWidth"), fps->portForKey("w"));
    const uint8_t fill[4] = { 0, 0, 255, 255 }, mid[4] = { 0, 255, 0, 255 };
    auto image = markedImage(30, 20, fill, mid);
    // The last argument decides whether a key is handed on to images derived from this one. The
    // flag set with true must turn up on the cropped image, the time stamp set with false must
    // not.
    image->setMetadata(fnd::Value(true), "disableColorMatching", true);
    image->setMetadata(fnd::Value(1.5), "timeStamp", false);
    dims->portForKey("inputImage")->setImageValue(image);
    crop->portForKey("inputImage")->setImageValue(image);
    auto renderer = qc::Renderer::create(f.qcContext, root);
    ASSERT_TRUE(renderer->renderAtTime(0));
    EXPECT_EQ(info->portForKey("outputWidth")->doubleValue(), 2);
    // The width spans 2 units and the height follows the aspect ratio: 2 × 200 / 320 = 1.25.
    EXPECT_DOUBLE_EQ(info->portForKey("outputHeight")->doubleValue(), 1.25);
    auto out = crop->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelsWide(), 30);
    EXPECT_EQ(out->pixelsHigh(), 20);
    EXPECT_TRUE(out->metadataForKey("disableColorMatching").boolValue());
    EXPECT_FALSE(out->metadataForKey("timeStamp"));
    // Forwarding into scaled images, by key.
    image->setMetadata(fnd::Value("x"), "shader", true);
    image->setMetadata(fnd::Value("y"), "TRGlidezoom", true);
    // The two keys above were set after the crop had run, so this checks forwarding through
    // scaling by itself. Half of 30 pixels gives the width of 15 expected below.
    auto scaled = image->createScaledImage(0.5, 0.5);
    EXPECT_EQ(scaled->metadataForKey("shader").asString(), "x");
    EXPECT_EQ(scaled->metadataForKey("TRGlidezoom").asString(), "y");
    EXPECT_FALSE(scaled->metadataForKey("timeStamp"));
    EXPECT_EQ(scaled->pixelsWide(), 15);
}

TEST(TextureBuffer, Space8StoresEncodedValuesAndRestoresCallerState)
{
    GL_REQUIRE_CONTEXT();
    GLFixture f(64, 64);
    gl::ScopedCurrent current(*f.context);
    // A viewport and a projection unlike the defaults, so that a render which reset the state
    // instead of restoring it would be noticed.
    glViewport(3, 4, 50, 40);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    GLdouble projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    auto buffer = f.qcContext->imageManager().createTextureBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8),
        GL_TEXTURE_RECTANGLE, 16, 8);
    ASSERT_TRUE(buffer);
    // The status follows the life of a render: 0 before the first, 1 while one is open, 2 once it
    // has ended.
    EXPECT_EQ(buffer->status(), 0);
    ASSERT_TRUE(buffer->beginRenderTexture(*f.qcContext, true, qc::QCGetIndexedColorSpace(8)));
    EXPECT_EQ(buffer->status(), 1);
    EXPECT_EQ(f.qcContext->frame().size.width, 16);
    // While the render is open the context describes the buffer and not the 64 × 64 drawable. The
    // frame is in pixels, the bounds in units: with a width of 2 units, 16 × 8 pixels give a
    // height of 2 × 8 / 16 = 1.
    EXPECT_EQ(f.qcContext->bounds().size.height, 1);
    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    buffer->endRenderTexture();
    EXPECT_EQ(buffer->status(), 2);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[2], 50);
    GLdouble after[16];
    glGetDoublev(GL_PROJECTION_MATRIX, after);
    // Compared bit for bit, without a tolerance: the caller must get back the very matrix it had,
    // not one computed again.
    EXPECT_EQ(std::memcmp(projection, after, sizeof after), 0);
    auto pixels = qc::Image::withTextureBuffer(buffer)->createPixelBuffer(
        qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
    ASSERT_TRUE(pixels);
    // Works out at about 118, far from the 64 that would be read if the value were stored without
    // the encoding. The tolerance covers rounding to 8 bits before and after the power. Index 2 is
    // the red byte of a BGRA pixel.
    double expected = std::pow(64.0 / 255.0, 1 / 1.8) * 255; // the cleared 0.25 as stored (64/255)
    EXPECT_NEAR(pixels->row(0)[2], expected, 2.5);
    EXPECT_EQ(pixels->row(0)[3], 255);
}

TEST(PixelFormat, NamesAndSupport)
{
    GL_REQUIRE_CONTEXT();
    GLFixture f(8, 8);
    for (const char* name : { "ARGB8", "BGRA8", "RGBA8", "RGBA16", "RGBAf", "XRGB8", "I8" }) {
        // Fatal on null, because the next line dereferences the result. An unknown name gives
        // null, as checked after the loop.
        ASSERT_NE(qc::PixelFormat::named(name), nullptr) << name;
        EXPECT_EQ(qc::PixelFormat::named(name)->name(), name);
    }
    EXPECT_EQ(qc::PixelFormat::named("RGB565"), nullptr);
    EXPECT_TRUE(qc::PixelFormat::named("RGBA16")->isSupportedOnContext(*f.qcContext));
    EXPECT_TRUE(qc::PixelFormat::named("RGBAf")->isSupportedOnContext(*f.qcContext));
    EXPECT_EQ(f.qcContext->renderingPixelFormat().name(), "BGRA8");
    EXPECT_TRUE(qc::QCGetIndexedColorSpace(2));
    EXPECT_TRUE(qc::QCGetIndexedColorSpace(8));
    // An index without a colour space gives an empty reference, so callers have to test the result
    // before using it.
    EXPECT_FALSE(qc::QCGetIndexedColorSpace(3));
}

TEST(GLPorts, StatePortsRestoreWhatTheyReplaced)
{
    GL_REQUIRE_CONTEXT();
    GLFixture f(8, 8);
    gl::ScopedCurrent current(*f.context);
    auto patch = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto* blend = patch->createInput(qc::PortType::GLBlending, "blend");
    auto* depth = patch->createInput(qc::PortType::GLDepth, "depth");
    auto* cull = patch->createInput(qc::PortType::GLCulling, "cull");
    EXPECT_EQ(blend->indexValue(), 1u);
    EXPECT_EQ(depth->indexValue(), 1u);
    EXPECT_EQ(cull->indexValue(), 0u);
    // An unusual starting state, so that a restore to defaults would show.
    glEnable(GL_BLEND);
    // Colour and alpha get different factors, so a restore that kept one pair for both would fail
    // the comparison.
    glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ZERO);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    // Reads ten values: whether blending, depth test and culling are enabled, then the four blend
    // factors, the depth function, the depth write mask and the culled face. State that a port
    // changes outside this list would go unnoticed here.
    auto snapshot = [] {
        std::vector<GLint> s;
        for (GLenum cap : { GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE })
            s.push_back(glIsEnabled(cap));
        for (GLenum e : { GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA, GL_DEPTH_FUNC,
                 GL_DEPTH_WRITEMASK, GL_CULL_FACE_MODE }) {
            GLint v = 0;
            glGetIntegerv(e, &v);
            s.push_back(v);
        }
        return s;
    };
    auto before = snapshot();
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        blend->setIndexValue(i);
        // Blending is tried with indices 0 to 3, depth and culling with 0 to 2, so the last round
        // repeats index 2 for those two.
        depth->setIndexValue(std::min(i, 2u));
        cull->setIndexValue(std::min(i, 2u));
        for (auto* port : { blend, depth, cull })
            ASSERT_TRUE(qc::setOnOpenGLContext(*port, *f.qcContext));
        // Undone in the reverse order of setting, like a stack. If two ports touched the same
        // state, each would still find what it had left and could put back what it had replaced.
        for (auto* port : { cull, depth, blend })
            qc::unsetOnOpenGLContext(*port, *f.qcContext);
        // Compared in every round, so that state left behind by one index is reported under that
        // index and is not covered up by the next.
        EXPECT_EQ(snapshot(), before);
    }
    // GL keeps an error flag until it is read, so one check after the loop can still report an
    // error raised in an earlier round.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(GLPorts, ImageBindingMapsTheUnitSquareAndBorderClamp)
{
    GL_REQUIRE_CONTEXT();
    GLFixture f(8, 8);
    gl::ScopedCurrent current(*f.context);
    auto patch = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto* port = patch->createInput(qc::PortType::GLImage, "image");
    const uint8_t fill[4] = { 255, 0, 0, 255 }, mid[4] = { 0, 255, 0, 255 }; // BGRA: blue, centre green
    port->setImageValue(markedImage(300, 200, fill, mid));
    glViewport(0, 0, 8, 8);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A rectangle texture is addressed in texels, while the drawing below uses coordinates from 0
    // to 1. The binding has to supply the scale: for this 300 × 200 image, s = 0.5 must land on
    // 150 and s = 0.25 on 75.
    ASSERT_TRUE(qc::setOnOpenGLContext(*port, *f.qcContext, 0));
    // Texture parameters belong to the bound texture, so they can be set only after the port has
    // bound its image. Nearest filtering returns one texel unmixed with its neighbours.
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Only s needs the border mode, as the last sample leaves the image sideways: s = 1.5 means
    // 450 in a width of 300.
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    const GLfloat border[4] = { 0.5f, 0.5f, 0.5f, 0.5f }; // premultiplied grey at half alpha
    glTexParameterfv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_BORDER_COLOR, border);
    // The texture's colour replaces the fragment's, so the current GL colour has no part in the
    // pixel read back.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // All four corners carry the same texture coordinate, so the whole viewport shows one sample
    // point. Which pixel is read afterwards makes no difference.
    auto drawAt = [](double s, double t) {
        glBegin(GL_QUADS);
        glTexCoord2d(s, t);
        glVertex2d(0, 0);
        glTexCoord2d(s, t);
        glVertex2d(1, 0);
        glTexCoord2d(s, t);
        glVertex2d(1, 1);
        glTexCoord2d(s, t);
        glVertex2d(0, 1);
        glEnd();
    };
    uint8_t pixel[4];
    // The centre falls on the edge between texels 149 and 150 across and 99 and 100 down. All four
    // are green, so rounding either way gives the same answer.
    drawAt(0.5, 0.5);
    ASSERT_TRUE(gl::readPixels(4, 4, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE));
    EXPECT_TRUE(gltest::pixelNear(pixel, { 0, 255, 0, 255 }));
    drawAt(0.25, 0.5);
    ASSERT_TRUE(gl::readPixels(4, 4, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE));
    // The fill was written in BGRA order and is read as RGBA, which is why its first byte, 255,
    // comes back third.
    EXPECT_TRUE(gltest::pixelNear(pixel, { 0, 0, 255, 255 }));
    drawAt(1.5, 0.5);
    ASSERT_TRUE(gl::readPixels(4, 4, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE));
    // Half of 255 rounds to 128 in all four channels. A second multiplication by alpha would have
    // brought the colours down to about 64.
    EXPECT_TRUE(gltest::pixelNear(pixel, { 128, 128, 128, 128 }));
    qc::unsetOnOpenGLContext(*port, *f.qcContext, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE));
}

TEST(CoreImage, FilterPatchOverARenderedImage)
{
    GL_REQUIRE_CONTEXT();
    auto& m = qc::PatchManager::shared();
    GLFixture f(32, 16);
    // Render-in-image clears green; a colour matrix moves green to red.
    auto root = m.createPatchWithName("QCPatch");
    auto rii = m.createPatchWithName("QCRenderInImage");
    auto clear = m.createPatchWithName("QCClear");
    rii->addSubpatch(clear, "clear");
    clear->portForKey("inputColor")->setColorValue(0, 1, 0, 1);
    auto matrix = m.createPatchWithName("QCImageFilter:CIColorMatrix");
    ASSERT_TRUE(matrix);
    const char* axes = "XYZW";
    for (int i = 0; i < 4; ++i) {
        // Each output channel is the dot product of the input RGBA with its vector. Red takes 1 ×
        // green and green takes nothing, so (0, 1, 0, 1) becomes (1, 0, 0, 1). The blue and alpha
        // vectors keep their defaults.
        matrix->portForKey(std::string("inputRVector_") + axes[i])->setDoubleValue(i == 1 ? 1 : 0);
        matrix->portForKey(std::string("inputGVector_") + axes[i])->setDoubleValue(0);
    }
    root->addSubpatch(rii, "rii");
    root->addSubpatch(matrix, "matrix");
    root->createConnection(rii->portForKey("outputImage"), matrix->portForKey("inputImage"));
    auto holder = m.createPatchWithName("QCFPSDisplay");
    holder->createInput(qc::PortType::Image, "image");
    root->addSubpatch(holder, "holder");
    root->createConnection(matrix->portForKey("outputImage"), holder->portForKey("image"));
    auto renderer = qc::Renderer::create(f.qcContext, root);
    ASSERT_TRUE(renderer->renderAtTime(0));
    auto out = matrix->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelsWide(), 32);
    auto pixels = out->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::RGBA8), {}, nullptr);
    ASSERT_TRUE(pixels);
    EXPECT_TRUE(gltest::pixelNear(pixels->row(5) + 4 * 7, { 255, 0, 0, 255 }));
    {
        // The filtered image binds as a texture: rendered on the CPU, then uploaded.
        gl::ScopedCurrent current(*f.context);
        const gl::Texture* texture = out->texture(nullptr);
        ASSERT_NE(texture, nullptr);
        std::vector<uint8_t> texels(32 * 16 * 4);
        ASSERT_TRUE(gl::readTexture(*texture, texels.data(), 32 * 4, GL_RGBA, GL_UNSIGNED_BYTE));
        // Row 8, column 7 of a tightly packed 32-pixel row: 4 × (32 × 8 + 7) = byte 1052.
        EXPECT_TRUE(gltest::pixelNear(texels.data() + 4 * (32 * 8 + 7), { 255, 0, 0, 255 }));
    }
    auto snapshot = renderer->createSnapshotCIImage();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->extent(), (cg::Rect { { 0, 0 }, { 32, 16 } }));
}

// The image context of a render draws into the buffer itself: in space 8 a
// linear 0.25 is stored as 0.25^(1/1.8) (encoded once, by the render's end);
// in sRGB as its sRGB value. A second render in the same space keeps the
// context; a buffer whose render is open refuses another.
TEST(TextureBuffer, TheImageContextOfARenderDrawsIntoTheBuffer)
{
    GL_REQUIRE_CONTEXT();
    GLFixture f(16, 16);
    gl::ScopedCurrent current(*f.context);
    auto grey = ci::Image::imageWithColor(0.25f, 0.25f, 0.25f, 1);
    // The sRGB transfer curve at linear 0.25, about 137. The 1.8 power gives about 118, so the
    // tolerance of 2.5 below cannot mistake one space for the other.
    const double srgb = (1.055 * std::pow(0.25, 1 / 2.4) - 0.055) * 255;
    struct Case {
        fnd::Ref<cg::ColorSpace> space;
        double stored;
    } cases[] = { { qc::QCGetIndexedColorSpace(8), std::pow(0.25, 1 / 1.8) * 255 },
        { cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), srgb } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        auto buffer = f.qcContext->imageManager().createTextureBuffer(
            qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), GL_TEXTURE_RECTANGLE, 8, 4);
        ASSERT_TRUE(buffer);
        // Kept across both renders of one buffer and compared by address only. Each case starts
        // again from null because it has a buffer of its own.
        ci::Context* first = nullptr;
        for (int render = 0; render < 2; ++render) {
            qc::DrawingContext* drawing = buffer->beginRenderTexture(*f.qcContext, true, c.space);
            ASSERT_NE(drawing, nullptr);
            ASSERT_TRUE(drawing->ciContext);
            EXPECT_EQ(drawing->ciContext->glContext(), f.context.get());
            // The refused call must leave the open render intact, since the drawing below carries
            // on with the context already obtained.
            EXPECT_EQ(buffer->beginRenderTexture(*f.qcContext, true, c.space), nullptr);
            if (render == 0)
                first = drawing->ciContext.get();
            // Trivially true in the first round; the second is the one that shows the image
            // context was kept.
            EXPECT_EQ(drawing->ciContext.get(), first);
            // The second render starts on a buffer that already holds the first one's picture.
            // Clearing it makes the transparent right half a result of this render.
            buffer->clearBuffer();
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // One unit is one pixel of the 8 × 4 buffer, so the rectangle drawn below covers
            // columns 0 to 3 in all four rows.
            glOrtho(0, 8, 0, 4, -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            // The left half only: the right half stays cleared.
            EXPECT_TRUE(drawing->ciContext->drawImage(*grey, { { 0, 0 }, { 4, 4 } }, { { 0, 0 }, { 4, 4 } }));
            buffer->endRenderTexture();
        }
        auto pixels = qc::Image::withTextureBuffer(buffer)->createPixelBuffer(
            qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
        ASSERT_TRUE(pixels);
        for (int y = 0; y < 4; ++y) {
            // Column 1 lies in the drawn half and column 6 in the cleared one. Encoding the value
            // twice in space 8 would give about 166 instead of 118.
            EXPECT_NEAR(pixels->row(y)[4 * 1 + 2], c.stored, 2.5) << y;
            EXPECT_EQ(pixels->row(y)[4 * 1 + 3], 255) << y;
            EXPECT_EQ(pixels->row(y)[4 * 6 + 3], 0) << y;
        }
    }
}

TEST(RenderInImage, OutputsTheRenderedSubpatches)
{
    GL_REQUIRE_CONTEXT();
    auto& m = qc::PatchManager::shared();
    GLFixture f(64, 48);
    auto root = m.createPatchWithName("QCPatch");
    auto rii = m.createPatchWithName("QCRenderInImage");
    auto clear = m.createPatchWithName("QCClear");
    rii->addSubpatch(clear, "clear");
    clear->portForKey("inputColor")->setColorValue(0, 1, 0, 1);
    root->addSubpatch(rii, "rii");
    auto holder = m.createPatchWithName("QCFPSDisplay");
    holder->createInput(qc::PortType::Image, "image");
    root->addSubpatch(holder, "holder");
    root->createConnection(rii->portForKey("outputImage"), holder->portForKey("image"));
    auto renderer = qc::Renderer::create(f.qcContext, root);
    ASSERT_TRUE(renderer->renderAtTime(0));
    auto first = rii->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(first);
    // The image takes the size of the context's drawable, as nothing here sets another.
    EXPECT_EQ(first->pixelsWide(), 64);
    EXPECT_EQ(first->pixelsHigh(), 48);
    // A changed colour renders again, into the other buffer: the first
    // output keeps its pixels.
    clear->portForKey("inputColor")->setColorValue(0, 0, 1, 1);
    ASSERT_TRUE(renderer->renderAtTime(1));
    auto second = rii->portForKey("outputImage")->imageValue();
    EXPECT_NE(first->textureBuffer(), second->textureBuffer()); // two buffers alternate
    auto pixels = second->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::RGBA8), {}, nullptr);
    ASSERT_TRUE(pixels);
    EXPECT_TRUE(gltest::pixelNear(pixels->row(10) + 40, { 0, 0, 255, 255 }));
    // The first output is read back only now, after the second render, so its green shows that the
    // later drawing went elsewhere.
    auto kept = first->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::RGBA8), {}, nullptr);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(gltest::pixelNear(kept->row(10) + 40, { 0, 255, 0, 255 }));
}

// Images of one content relabelled with new metadata (as a slide's picture
// is in every frame of a pan and zoom) share one upload; their metadata
// stays their own.
TEST(Image, SameContentSharesItsTextureButNotItsMetadata)
{
    GL_REQUIRE_CONTEXT();
    GLFixture f(16, 16);
    const uint8_t fill[4] = { 10, 20, 30, 255 }, centre[4] = { 200, 100, 50, 255 };
    auto picture = markedImage(8, 6, fill, centre);
    picture->setMetadata(fnd::Value(1.0), "scale", true);
    gl::ScopedCurrent current(*f.context);
    // Asking for the texture before the relabelled images exist gives them an upload to share; the
    // address is the reference for the comparisons that follow.
    const gl::Texture* texture = picture->texture(nullptr);
    ASSERT_NE(texture, nullptr);
    auto relabelled = qc::Image::sameContent(*picture);
    relabelled->setMetadata(fnd::Value(2.0), "scale", true);
    // A copy of a copy: it takes over the metadata of the image it was made from, hence scale 2
    // and not 1, and still leads to the first upload.
    auto again = qc::Image::sameContent(*relabelled);
    EXPECT_EQ(relabelled->texture(nullptr), texture);
    EXPECT_EQ(again->texture(nullptr), texture);
    EXPECT_EQ(picture->metadataForKey("scale").doubleValue(), 1.0);
    EXPECT_EQ(relabelled->metadataForKey("scale").doubleValue(), 2.0);
    EXPECT_EQ(again->metadataForKey("scale").doubleValue(), 2.0);
    // The texture outlives the image it was made for.
    picture = nullptr;
    std::vector<uint8_t> texels(8 * 6 * 4);
    // Read in BGRA, the order in which the image was filled, so the corner pixel has the bytes of
    // `fill` unchanged.
    ASSERT_TRUE(gl::readTexture(*again->texture(nullptr), texels.data(), 8 * 4, GL_BGRA, GL_UNSIGNED_BYTE));
    EXPECT_TRUE(gltest::pixelNear(texels.data(), { 10, 20, 30, 255 }));
    // A scaled image is another content: a texture of its own.
    auto scaled = again->createScaledImage(0.5, 0.5);
    ASSERT_TRUE(scaled);
    EXPECT_NE(scaled->texture(nullptr), texture);
}

TEST(ImageManager, FileImageMaterialisedOnAnotherThreadWhileRendering)
{
    GL_REQUIRE_CONTEXT();
    // A PNG written with the graphics and image I/O libraries.
    std::string path = std::string(std::getenv("HOME")) + "/still.png";
    {
        auto bitmap = cg::Context::createBitmap(nullptr, 16, 8, 8, 0,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 2 | 0x2000);
        ASSERT_TRUE(bitmap);
        // Nothing is drawn into the bitmap. The test needs a readable file of a known size, and
        // only the width of 16 is checked at the end.
        auto destination = iio::ImageDestination::createWithURL(path, "public.png", 1);
        ASSERT_TRUE(destination);
        destination->addImage(bitmap->createImage());
        // Finalizing completes the file, so it has to succeed before the path is used as an image
        // source below.
        ASSERT_TRUE(destination->finalize());
    }
    GLFixture f(32, 32);
    auto image = f.qcContext->imageManager().createImageWithSource(fnd::Value(path));
    ASSERT_TRUE(image);
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    root->addSubpatch(qc::PatchManager::shared().createPatchWithName("QCClear"), "clear");
    auto renderer = qc::Renderer::create(f.qcContext, root);
    fnd::Ref<qc::PixelBuffer> cached;
    // The thread borrows `image`, `f` and `cached` by reference, so it must be joined before they
    // go out of scope. No fatal assertion may stand between here and the join: it would return
    // from the test and destroy a joinable thread, which ends the process.
    std::thread caching([&] {
        cached = f.qcContext->imageManager().createPixelBuffer(*image, qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8),
            {}, nullptr);
    });
    for (int i = 0; i < 5; ++i)
        renderer->renderAtTime(i);
    // The join also orders the memory accesses: `cached` is written by the thread without a lock
    // and may be read only from here on.
    caching.join();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->width(), 16);
}

} // namespace
