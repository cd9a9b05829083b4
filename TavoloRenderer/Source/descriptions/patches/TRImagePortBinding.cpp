// The image-port binding with framing and shader requests.

#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"

#include "cg/Color.hpp"
#include "ci/Color.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"

#include <atomic>

namespace {

// Binds an image port to a texture unit, sets its filtering and border, and pushes a texture
// matrix built from the image's framing metadata. A "shader" entry in the metadata also selects a
// program, obtained from the source registered here, and fills its uniforms. The unset function
// pops the matrix and releases the port, so a successful bind needs a matching unset on the same
// unit. The bind's result tells whether a program was bound: false covers both a failed bind and
// an image set up without a program.
std::atomic<TRShaderProgramSource*> gTRShaderProgramSource { nullptr };

float trMetadataFloat(const fnd::Ref<fnd::Dictionary>& dict, const char* key, float fallback)
{
    // The fallback applies only when there is no dictionary; inside one, a missing or non-numeric
    // entry reads as 0.
    if (!dict)
        return fallback;
    fnd::Value v = dict->objectForKey(fnd::Value(key));
    return v.isNumber() ? v.floatValue() : 0.0f;
}

bool trIsToneShader(const std::string& id) { return id == "Sepia" || id == "BlackAndWhite" || id == "Antique"; }

// Four colour components of a uniform value: a Core Graphics colour (its
// first four components), a Core Image colour, a colour dictionary or an
// array of numbers.
bool trColorComponents(const fnd::Value& value, float out[4])
{
    // A colour with fewer components, such as grey with alpha, falls through to the later forms.
    // If none fits, the result is false and the caller leaves the uniform unset.
    if (auto color = value.as<cg::Color>(); color && color->numberOfComponents() >= 4) {
        for (size_t i = 0; i < 4; ++i)
            out[i] = float(color->components()[i]);
        return true;
    }
    if (auto color = value.as<ci::Color>()) {
        out[0] = float(color->red()), out[1] = float(color->green()), out[2] = float(color->blue()), out[3] = float(color->alpha());
        return true;
    }
    if (auto dict = value.asDictionary()) {
        const char* keys[4] = { "red", "green", "blue", "alpha" };
        for (int i = 0; i < 4; ++i)
            out[i] = dict->objectForKey(fnd::Value(keys[i])).floatValue();
        return true;
    }
    if (auto array = value.asArray(); array && array->count() >= 4) {
        for (size_t i = 0; i < 4; ++i)
            out[i] = array->objectAtIndex(i).floatValue();
        return true;
    }
    return false;
}

// Sets the uniforms of a shader request on the current program.
void trSetShaderUniforms(GLuint program, const std::string& id, const fnd::Dictionary& request, const fnd::Rect& bounds)
{
    // OpenGL answers -1 for a name that is not an active uniform of the program, hence the sign
    // tests below.
    auto uniform = [program](const std::string& name) { return glGetUniformLocation(program, name.c_str()); };
    if (trIsToneShader(id)) {
        if (GLint at = uniform("textureWidth"); at >= 0)
            glUniform1f(at, float(bounds.size.width));
        if (GLint at = uniform("textureHeight"); at >= 0)
            glUniform1f(at, float(bounds.size.height));
    }
    if (GLint at = uniform("image"); at >= 0)
        glUniform1i(at, 0);
    if (GLint at = uniform("mask"); at >= 0)
        glUniform1i(at, 1);
    for (const auto& entry : request) {
        if (!entry.key.isString())
            continue;
        std::string name = entry.key.asString().str();
        if (name == "id")
            continue;
        GLint at = uniform(name);
        if (at < 0)
            continue;
        // The name's prefix picks the call, because OpenGL rejects a setter that does not match
        // the uniform's type: an integer for samplers, four floats for colours, one float for
        // other numbers.
        if (name.starts_with("tex")) {
            glUniform1i(at, GLint(entry.value.integerValue()));
        } else if (name.starts_with("color")) {
            float c[4];
            if (trColorComponents(entry.value, c))
                glUniform4f(at, c[0], c[1], c[2], c[3]);
        } else if (entry.value.isNumber()) {
            glUniform1f(at, entry.value.floatValue());
        }
    }
}

} // namespace

// The release store pairs with the acquire load below, so a thread that sees the pointer also sees
// the source's earlier setup. The pointer is not owned and must outlive its use.
void TRSetShaderProgramSource(TRShaderProgramSource* source) { gTRShaderProgramSource.store(source, std::memory_order_release); }

TRShaderProgramSource* TRShaderProgramSourceInUse() { return gTRShaderProgramSource.load(std::memory_order_acquire); }

bool TRSetImagePortOnOpenGLContext(qc::Port& port, qc::OpenGLContext& context, unsigned unit,
    float referenceAspectRatio, const std::optional<qc::Color>& backgroundColor)
{
    // Nothing has been pushed yet, so a failed bind leaves no matrix to pop.
    if (!qc::setOnOpenGLContext(port, context, unit))
        return false;
    auto image = port.imageValue();
    fnd::Rect bounds = image->bounds();
    float aspect = bounds.size.height > 0 ? float(bounds.size.width) / float(bounds.size.height) : 1.0f;
    auto framing = image->metadataForKey("TRGlidezoom").asDictionary();
    // Centres run from -1 to 1 and become 0 to 1, so 0 gives 0.5, the middle.
    float cx = (trMetadataFloat(framing, "centerX", 0) + 1) / 2;
    float cy = (trMetadataFloat(framing, "centerY", 0) + 1) / 2;
    float scale = trMetadataFloat(framing, "scale", 1);
    float angle = trMetadataFloat(framing, "rotationAngle", 0);

    // Texture parameters and the texture matrix stack belong to the active unit, so it is selected
    // first.
    glActiveTexture(GL_TEXTURE0 + unit);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GLfloat border[4] = { 0, 0, 0, 0 };
    if (framing && backgroundColor) {
        const qc::Color& c = *backgroundColor;
        // The border is premultiplied: red 1 with alpha 0.5 is stored as 0.5.
        border[0] = c.red * c.alpha, border[1] = c.green * c.alpha, border[2] = c.blue * c.alpha, border[3] = c.alpha;
    }
    glTexParameterfv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_BORDER_COLOR, border);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);

    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    // Coordinates meet these steps in reverse order: scale, rotate, translate, then stretch y by
    // the aspect ratio, so the rotation does not skew the picture. With both ratios 2, scale 1 and
    // no rotation or offset, (1, 1) goes to (0.5, 0.25), then (1, 0.5), then (1, 1), while (-1,
    // -1) goes to (0, 0). Scale 2 narrows this to 0.25 to 0.75.
    glScalef(1, aspect, 1);
    glTranslatef(cx, cy / aspect, 0);
    glRotatef(angle, 0, 0, 1);
    // A zero scale or ratio would make the matrix singular; such a window
    // shows nothing of the image (the border colour).
    float sx = scale != 0 ? 0.5f / scale : 0.0f;
    float sy = scale != 0 && referenceAspectRatio != 0 ? 0.5f / (referenceAspectRatio * scale) : 0.0f;
    glScalef(sx, sy, 1);

    bool boundProgram = false;
    auto request = image->metadataForKey("shader").asDictionary();
    if (request) {
        fnd::Value idValue = request->objectForKey(fnd::Value("id"));
        std::string id = idValue.isString() ? idValue.asString().str() : std::string();
        if (trIsToneShader(id)) {
            // glIsEnabled reads the active unit, so unit 1 is selected to see whether a mask
            // texture is enabled there; "Sepia" then becomes "SepiaMask".
            glActiveTexture(GL_TEXTURE1);
            if (glIsEnabled(GL_TEXTURE_RECTANGLE))
                id += "Mask";
            glActiveTexture(GL_TEXTURE0);
        }
        TRShaderProgramSource* source = TRShaderProgramSourceInUse();
        GLuint program = source && !id.empty() ? source->programForShaderID(id, context) : 0;
        if (program != 0) {
            // The program must be current before its uniforms are set, since glUniform calls act
            // on the current program.
            glUseProgram(program);
            boundProgram = true;
            trSetShaderUniforms(program, id, *request, bounds);
        }
        if (GLenum error = glGetError(); error != GL_NO_ERROR)
            fnd::log("Setting shaders, error %d\n", int(error));
    }
    // Later matrix calls must not alter the texture matrix, which stays pushed until the unset.
    glMatrixMode(GL_MODELVIEW);
    return boundProgram;
}

void TRUnsetImagePortOnOpenGLContext(qc::Port& port, qc::OpenGLContext& context, unsigned unit, bool resetShader)
{
    // Popping without the matching push would underflow the texture matrix stack.
    if (!port.savedGLState)
        return; // not bound
    glActiveTexture(GL_TEXTURE0 + unit);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    // Without resetShader the current program stays in use after the image is released.
    if (resetShader)
        glUseProgram(0);
    qc::unsetOnOpenGLContext(port, context, unit);
    glMatrixMode(GL_MODELVIEW);
}
