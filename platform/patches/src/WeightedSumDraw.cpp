// The weighted sum of two texture-buffer images, drawn by one fragment program.

#include "WeightedSumDraw.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "platform/opengl/GL.h"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

#include <algorithm>

namespace qc::detail {

namespace {

// Fragment positions are pixel centres of the output, which shares its
// lower-left origin with both inputs, so each input's texel is fetched at the
// same integer position (no filtering). GLSL 1.40 for texelFetch on
// rectangle samplers; where it does not build, the CPU road is taken.
constexpr const char* kWeightedSumShader = R"(#version 140
uniform sampler2DRect first;
uniform sampler2DRect second;
uniform vec2 firstSize;
uniform vec2 secondSize;
uniform float firstWeight;
uniform float secondWeight;

vec4 toLinear(vec4 p)
{
    if (p.a <= 0.0)
        return vec4(0.0);
    vec3 c = clamp(p.rgb / p.a, 0.0, 1.0);
    c = mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
    return vec4(c * p.a, p.a);
}

vec4 toEncoded(vec4 p)
{
    if (p.a <= 0.0)
        return vec4(0.0);
    float a = min(p.a, 1.0);
    vec3 c = clamp(p.rgb / p.a, 0.0, 1.0);
    c = mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
    return vec4(c * a, a);
}

vec4 readInput(sampler2DRect image, vec2 size, vec2 position)
{
    if (position.x > size.x || position.y > size.y)
        return vec4(0.0);
    return toLinear(texelFetch(image, ivec2(position)));
}

void main()
{
    vec2 position = gl_FragCoord.xy;
    vec4 sum = readInput(first, firstSize, position) * firstWeight + readInput(second, secondSize, position) * secondWeight;
    gl_FragColor = toEncoded(sum);
}
)";

} // namespace

// The image must be a finished texture buffer whose texture name is valid in the current context,
// hence the same share group. Flipped images are refused because the shader reads both inputs at
// the output's own position.
bool WeightedSumDrawer::drawable(const Image& image)
{
    const gl::Context* current = gl::Context::current();
    const TextureBuffer* buffer = image.textureBuffer();
    return current && buffer && buffer->status() == 2 && !buffer->isFlipped() && !image.isFlipped()
        && &buffer->glContext().shareGroup() == &current->shareGroup();
}

// Expects a current GL context, which draw has checked through drawable. A buffer still shown by
// an input image has more than one holder, so it is not picked as the target of its own sum.
fnd::Ref<TextureBuffer> WeightedSumDrawer::outputBuffer(OpenGLContext& context, int width, int height)
{
    // A kept buffer of this size and group that only the drawer holds: no
    // image shows it any more, so drawing into it again changes nothing seen.
    const gl::ShareGroup* group = &gl::Context::current()->shareGroup();
    for (const fnd::Ref<TextureBuffer>& buffer : kept_)
        if (buffer && buffer->retainCount() == 1 && buffer->pixelsWide() == width && buffer->pixelsHigh() == height
            && &buffer->glContext().shareGroup() == group)
            return buffer;
    auto buffer = context.imageManager().createTextureBuffer(
        PixelFormat::get(PixelFormat::Kind::BGRA8), GL_TEXTURE_RECTANGLE, width, height);
    if (buffer) {
        // The slots are refilled in turn. Overwriting one drops only the drawer's reference; an
        // image that still shows the old buffer keeps it.
        kept_[nextKept_] = buffer;
        nextKept_ = (nextKept_ + 1) % kept_.size();
    }
    return buffer;
}

// Returns null whenever the sum cannot be drawn here, leaving the caller to take another road.
// Weights apply to linear premultiplied colour: opaque white and black at 0.5 each add up to
// linear 0.5 with alpha 1, stored as about 0.735 after encoding.
fnd::Ref<Image> WeightedSumDrawer::draw(OpenGLContext& context, const Image& first, double firstWeight,
    const Image& second, double secondWeight)
{
    if (!drawable(first) || !drawable(second))
        return nullptr;
    const gl::ShareGroup* group = &gl::Context::current()->shareGroup();
    // A program name is valid only in its share group, so a new group means building it again. A
    // failed build is remembered and not retried until the group changes.
    if (group != group_) {
        program_.reset();
        group_ = group;
        failed_ = false;
    }
    if (!program_ && !failed_) {
        program_ = gl::Program::createFragment(kWeightedSumShader);
        failed_ = !program_;
    }
    if (!program_)
        return nullptr;
    const TextureBuffer& a = *first.textureBuffer();
    const TextureBuffer& b = *second.textureBuffer();
    // Large enough for both: 100 by 50 and 80 by 60 give 100 by 60. Past an input's edge the
    // shader reads transparent black, so only the other input counts there.
    const int width = std::max(a.pixelsWide(), b.pixelsWide());
    const int height = std::max(a.pixelsHigh(), b.pixelsHigh());
    auto target = outputBuffer(context, width, height);
    if (!target)
        return nullptr;

    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    context.beginLocalContext();
    // sRGB: the sum is stored as drawn (no encoding at the render's end).
    if (!target->beginRenderTexture(context, false, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB))) {
        context.endLocalContext();
        return nullptr;
    }
    // Each of these could drop fragments or alter the shader's result; blending, for one, would
    // mix in what a reused buffer still holds.
    for (GLenum capability : { GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_STENCIL_TEST,
             GL_CULL_FACE, GL_LIGHTING, GL_FOG, GL_COLOR_LOGIC_OP, GL_DITHER })
        glDisable(capability);
    // With all channels written and polygons filled, the rectangle replaces each pixel of the
    // target, which is why it is not cleared first. In line mode only the outline would be drawn.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel, so the rectangle below covers the target exactly. The matrices loaded
    // here are dropped by the pops in endRenderTexture.
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    const GLuint program = program_.name();
    glUseProgram(program);
    // Samplers take texture unit numbers, not texture names: first reads unit 0 and second unit 1,
    // matching the bindings below.
    glUniform1i(glGetUniformLocation(program, "first"), 0);
    glUniform1i(glGetUniformLocation(program, "second"), 1);
    glUniform2f(glGetUniformLocation(program, "firstSize"), float(a.pixelsWide()), float(a.pixelsHigh()));
    glUniform2f(glGetUniformLocation(program, "secondSize"), float(b.pixelsWide()), float(b.pixelsHigh()));
    glUniform1f(glGetUniformLocation(program, "firstWeight"), float(firstWeight));
    glUniform1f(glGetUniformLocation(program, "secondWeight"), float(secondWeight));
    // Unit 1 is bound first so that unit 0 is the active one afterwards.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE, b.texture().name());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE, a.texture().name());
    glRectf(0, 0, float(width), float(height));
    glUseProgram(GLuint(previousProgram));

    // Closed in the reverse order of opening, the render before the local context around it.
    target->endRenderTexture();
    context.endLocalContext();
    // On an error the result is dropped, though kept_ may still hold the buffer for a later sum to
    // draw into.
    if (!context.checkForGLError("weighted sum"))
        return nullptr;
    return Image::withTextureBuffer(std::move(target));
}

} // namespace qc::detail
