// The image-port binding with the shader manager's programs on llvmpipe: the
// turned window, a tone request with a mask bound on unit 1, a fade request.

#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trgltest::colours;

// Draws a quad through the image-port binding inside a real render pass and judges it by the
// program left current and by pixels read back. A test puts an image carrying metadata on the
// holder's port and renders; the hook on the space then binds the port, records the result, draws
// and unbinds. The recorded fields therefore mean nothing before the first frame. Programs come
// from the shared shader manager, which outlives the scene, so the scene removes its context from
// it at the end.
struct ShaderBindingScene {
    trgltest::GLFixture f { 100, 100 };
    fnd::Ref<trgltest::IdentitySpace> space = trgltest::IdentitySpace::make();
    fnd::Ref<TRQCSplitterImage> holder = TRQCSplitterImage::createWithIdentifier();
    bool withMask = false;
    bool boundShader = false;
    GLint programInUse = 0;
    GLuint mask = 0;
    // Declared last and so destroyed first, while the context and the space it draws are still
    // there.
    std::unique_ptr<qc::Renderer> renderer;
    ShaderBindingScene()
    {
        TRSetShaderProgramSource(&TRShaderManager::shared());
        // The hook captures this, so a scene must stay where it was built: a copy or a move would
        // leave it pointing at the old object.
        space->after = [this](qc::Context& context, double, const fnd::Value&) {
            auto& gl = static_cast<qc::OpenGLContext&>(context);
            // The mask changes only the state of unit 1; the arguments of the binding call below
            // stay the same. A different program in the second frame can only follow from that
            // state.
            if (withMask) {
                glActiveTexture(GL_TEXTURE1);
                // Made on the first masked frame because GL names need a current context, then
                // reused by later frames.
                if (!mask) {
                    const uint8_t white[4] = { 255, 255, 255, 255 };
                    glGenTextures(1, &mask);
                    glBindTexture(GL_TEXTURE_RECTANGLE, mask);
                    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
                }
                glBindTexture(GL_TEXTURE_RECTANGLE, mask);
                glEnable(GL_TEXTURE_RECTANGLE);
                glActiveTexture(GL_TEXTURE0);
            }
            qc::Port& port = *holder->inputPort();
            boundShader = TRSetImagePortOnOpenGLContext(port, gl, 0, 1, std::nullopt);
            // Read between set and unset, the only stretch in which the request's program is
            // expected to be current.
            glGetIntegerv(GL_CURRENT_PROGRAM, &programInUse);
            glColor4f(1, 1, 1, 1);
            glBegin(GL_QUADS);
            // Unit 1's coordinate is given once and stays current for the other three corners.
            // Rectangle textures count in texels, so (0.5, 0.5) is the centre of the 1 × 1 mask.
            // Unit 0 gets the corner positions, not texels: mapping them onto the image is left to
            // the binding.
            glMultiTexCoord2f(GL_TEXTURE0, -1, -1), glMultiTexCoord2f(GL_TEXTURE1, 0.5f, 0.5f), glVertex2f(-1, -1);
            glMultiTexCoord2f(GL_TEXTURE0, 1, -1), glVertex2f(1, -1);
            glMultiTexCoord2f(GL_TEXTURE0, 1, 1), glVertex2f(1, 1);
            glMultiTexCoord2f(GL_TEXTURE0, -1, 1), glVertex2f(-1, 1);
            glEnd();
            TRUnsetImagePortOnOpenGLContext(port, gl, 0, boundShader);
            if (withMask) {
                glActiveTexture(GL_TEXTURE1);
                // Undone after each masked frame, so that the next one starts with unit 1 off.
                glDisable(GL_TEXTURE_RECTANGLE);
                glActiveTexture(GL_TEXTURE0);
            }
        };
        renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(space));
    }
    // The body runs before the members go, so the context still exists when the manager drops its
    // programs.
    ~ShaderBindingScene() { TRShaderManager::shared().forgetContext(&f.qcContext->CGLContextObj()); }
    void setImage(const fnd::Ref<qc::Image>& image) { holder->inputPort()->setImageValue(image); }
};

fnd::Ref<qc::Image> withMetadata(fnd::Ref<qc::Image> image, const char* key, fnd::Ref<fnd::Dictionary> value)
{
    image->setMetadata(fnd::Value(value), key, true);
    return image;
}

// Centre and scale are neutral, so the angle, in degrees, is the only thing that changes the
// picture.
fnd::Ref<fnd::Dictionary> framing(double rotation)
{
    return fnd::Dictionary::create({ { fnd::Value("centerX"), 0.0 }, { fnd::Value("centerY"), 0.0 },
        { fnd::Value("scale"), 1.0 }, { fnd::Value("rotationAngle"), rotation } });
}

} // namespace

TEST(TRImagePortBindingShaderGL, RotationTurnsTheWindowWithoutStretching)
{
    GL_REQUIRE_CONTEXT();
    ShaderBindingScene s;
    // Left red, right green; turned a quarter counter-clockwise the window's
    // right is the image's top: red comes to the top, green to the bottom.
    s.setImage(withMetadata(trgltest::halvesImage(8, 8, kRed, kGreen), "TRGlidezoom", framing(90)));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 80), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 20), kGreen));
    // Unturned, the halves stand side by side again.
    s.setImage(withMetadata(trgltest::halvesImage(8, 8, kRed, kGreen), "TRGlidezoom", framing(0)));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(80, 50), kGreen));
}

TEST(TRImagePortBindingShaderGL, AToneWithAMaskOnUnitOneUsesTheMaskProgram)
{
    GL_REQUIRE_CONTEXT();
    ShaderBindingScene s;
    auto sepia = fnd::Dictionary::create({ { fnd::Value("id"), fnd::Value("Sepia") } });
    s.setImage(withMetadata(trgltest::halvesImage(8, 8, kWhite, kWhite), "shader", sepia));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    gl::Context& context = s.f.qcContext->CGLContextObj();
    EXPECT_TRUE(s.boundShader);
    // Asking the manager again gives the name it keeps for this context, so equality shows that
    // the binding took its program from there.
    EXPECT_EQ(GLuint(s.programInUse), TRShaderManager::shared().programForShaderID("Sepia", context));

    s.withMask = true;
    s.setImage(withMetadata(trgltest::halvesImage(8, 8, kWhite, kWhite), "shader", sepia));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    const GLuint maskProgram = TRShaderManager::shared().programForShaderID("SepiaMask", context);
    ASSERT_NE(maskProgram, 0u);
    EXPECT_EQ(GLuint(s.programInUse), maskProgram);
    {
        // A uniform lookup needs the program's own context current; -1 means the linked program
        // has no active uniform of that name.
        gl::ScopedCurrent current(context);
        EXPECT_EQ(glGetUniformLocation(maskProgram, "textureWidth"), -1);
    }
    // White toned by sepia: the ramp's top piece, clamped (1, 250, 215) / 255.
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 255, 250, 215, 255 }));
}

TEST(TRImagePortBindingShaderGL, AFadeRequestAtLevelOneDrawsItsColour)
{
    GL_REQUIRE_CONTEXT();
    ShaderBindingScene s;
    auto fade = fnd::Dictionary::create({ { fnd::Value("id"), fnd::Value("FadeToColor") },
        { fnd::Value("color"), fnd::Value(fnd::Dictionary::create({ { fnd::Value("red"), 1.0 }, { fnd::Value("green"), 0.0 },
                                    { fnd::Value("blue"), 0.0 }, { fnd::Value("alpha"), 1.0 } })) },
        { fnd::Value("level"), 1.0 } });
    // Neither half has the fade's colour, so image left over on either side would show.
    s.setImage(withMetadata(trgltest::halvesImage(8, 8, kBlue, kGreen), "shader", fade));
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(s.boundShader);
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(80, 50), kRed));
}
