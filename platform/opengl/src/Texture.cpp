// Textures, renderbuffers and programs of a share group.

#include "gl/Texture.hpp"

#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>

namespace gl {

namespace {

// Creates textures, renderbuffers and fragment programs, and releases their names through the
// share group. Each object retains the group of the context that was current when it was made or
// adopted. On reset or move assignment the old name is deleted at once if the current context
// belongs to that group, and is queued in the group otherwise. Texture and renderbuffer creation
// clears old GL errors first, so that a stale one is not taken for a failed allocation, and puts
// the previous binding back. A failure is logged and gives an empty object.
bool groupCurrentHere(const ShareGroup* group)
{
    const Context* context = Context::current();
    return group && context && &context->shareGroup() == group;
}

// Gives the query that reads a target's current binding, or 0 for a target not listed, which
// Texture::create refuses.
GLenum bindingOfTarget(GLenum target)
{
    switch (target) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    default: return 0;
    }
}

// A pixel format and type that GL accepts with no data for `internalFormat`.
void storageFormatOf(GLenum internalFormat, GLenum& format, GLenum& type)
{
    // No pixels are uploaded, but GL still checks that format and type suit the internal format: a
    // depth format paired with GL_BGRA would be an error.
    format = GL_BGRA;
    switch (internalFormat) {
    case GL_RGBA16: case GL_RGB16: type = GL_UNSIGNED_SHORT; break;
    case GL_RGBA16F: case GL_RGB16F: type = GL_HALF_FLOAT; break;
    case GL_RGBA32F: case GL_RGB32F: type = GL_FLOAT; break;
    case GL_DEPTH_COMPONENT16: case GL_DEPTH_COMPONENT24: case GL_DEPTH_COMPONENT32: case GL_DEPTH_COMPONENT:
        format = GL_DEPTH_COMPONENT;
        type = GL_UNSIGNED_INT;
        break;
    default: type = GL_UNSIGNED_BYTE; break;
    }
}

void clearGlErrors()
{
    // The loop is bounded because a context that keeps reporting an error would otherwise hold it
    // for ever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) { }
}

} // namespace

// Texture

Texture Texture::create(unsigned target, int width, int height, unsigned internalFormat)
{
    Context* context = Context::current();
    if (!context) {
        fnd::log("OpenGL: no texture: no context is current");
        return {};
    }
    const GLenum binding = bindingOfTarget(target);
    // Cube maps and 3D textures have a binding but need six faces or a depth, which the single
    // image made here does not provide.
    if (binding == 0 || target == GL_TEXTURE_CUBE_MAP || target == GL_TEXTURE_3D) {
        fnd::log("OpenGL: no texture for target 0x%x", target);
        return {};
    }
    const RendererInfo& info = context->info();
    const int limit = target == GL_TEXTURE_RECTANGLE ? info.maxRectangleTextureSize : info.maxTextureSize;
    // A 1D texture is one row, so 256 x 1 passes and 256 x 2 is refused.
    if (width <= 0 || height <= 0 || width > limit || height > limit || (target == GL_TEXTURE_1D && height != 1)) {
        fnd::log("OpenGL: no texture of %d x %d pixels (at most %d per side)", width, height, limit);
        return {};
    }
    GLint previous = 0;
    glGetIntegerv(binding, &previous);
    clearGlErrors();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    GLenum format = 0, type = 0;
    storageFormatOf(internalFormat, format, type);
    if (target == GL_TEXTURE_1D)
        glTexImage1D(target, 0, static_cast<GLint>(internalFormat), width, 0, format, type, nullptr);
    else
        glTexImage2D(target, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type, nullptr);
    // Read before the parameters are set, so that it reports on the allocation and not on a later
    // call.
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) {
        // Only level 0 exists. GL's default minifying filter for 1D and 2D textures uses mipmaps,
        // so without these settings the texture would be incomplete.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glBindTexture(target, static_cast<GLuint>(previous));
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        fnd::log("OpenGL: no texture of %d x %d with internal format 0x%x (GL error 0x%x)", width, height,
            internalFormat, error);
        return {};
    }
    return adopt(name, target, width, height, internalFormat);
}

// Takes over a name made elsewhere and records the given target, sizes and format unchecked. With
// no current context, or name 0, the result is empty and the name is not taken over, so it remains
// the caller's to delete.
Texture Texture::adopt(unsigned name, unsigned target, int width, int height, unsigned internalFormat)
{
    Context* context = Context::current();
    Texture texture;
    if (!context || name == 0)
        return texture;
    texture.name_ = name;
    texture.target_ = target;
    texture.width_ = width;
    texture.height_ = height;
    texture.internalFormat_ = internalFormat;
    texture.group_ = fnd::Ref<ShareGroup>::retain(&context->shareGroup());
    return texture;
}

// Releases the old name first, then empties the source, so that the two objects do not both own
// one name. Without the self-check, reset() would release the very texture being moved.
Texture& Texture::operator=(Texture&& other) noexcept
{
    if (this != &other) {
        reset();
        name_ = std::exchange(other.name_, 0u);
        target_ = std::exchange(other.target_, 0u);
        internalFormat_ = std::exchange(other.internalFormat_, 0u);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        group_ = std::move(other.group_);
    }
    return *this;
}

void Texture::reset() noexcept
{
    // The queue ignores name 0, so an object already emptied by a move causes no second deletion.
    if (group_)
        group_->releaseName(ObjectKind::Texture, std::exchange(name_, 0u), groupCurrentHere(group_.get()));
    name_ = target_ = internalFormat_ = 0;
    width_ = height_ = 0;
    group_.reset();
}

// Renderbuffer

Renderbuffer Renderbuffer::create(unsigned internalFormat, int width, int height, int samples)
{
    Context* context = Context::current();
    if (!context) {
        fnd::log("OpenGL: no renderbuffer: no context is current");
        return {};
    }
    const RendererInfo& info = context->info();
    if (width <= 0 || height <= 0 || width > info.maxTextureSize || height > info.maxTextureSize || samples < 0) {
        fnd::log("OpenGL: no renderbuffer of %d x %d pixels with %d samples (at most %d per side)", width, height,
            samples, info.maxTextureSize);
        return {};
    }
    // The context's own limit is used here; the renderer's maxSamples is also bounded by EGL's
    // pixel-buffer configs, which do not matter to a renderbuffer.
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (samples > maxSamples) {
        fnd::log("OpenGL: %d samples asked for a renderbuffer; the renderer gives at most %d", samples, maxSamples);
        // Lowered, not refused: 16 asked for with a maximum of 8 allocates with 8, and samples_
        // records 8.
        samples = maxSamples;
    }
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    clearGlErrors();
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    if (samples > 0)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, width, height);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
    // Taken before the old binding is restored, so that it covers the storage call and not the
    // rebinding.
    const GLenum error = glGetError();
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    if (error != GL_NO_ERROR) {
        glDeleteRenderbuffers(1, &name);
        fnd::log("OpenGL: no renderbuffer of %d x %d with internal format 0x%x (GL error 0x%x)", width, height,
            internalFormat, error);
        return {};
    }
    Renderbuffer buffer;
    buffer.name_ = name;
    buffer.internalFormat_ = internalFormat;
    buffer.width_ = width;
    buffer.height_ = height;
    buffer.samples_ = samples;
    buffer.group_ = fnd::Ref<ShareGroup>::retain(&context->shareGroup());
    return buffer;
}

// Follows the same order as the texture's move: release, take over, leave the source with name 0.
Renderbuffer& Renderbuffer::operator=(Renderbuffer&& other) noexcept
{
    if (this != &other) {
        reset();
        name_ = std::exchange(other.name_, 0u);
        internalFormat_ = std::exchange(other.internalFormat_, 0u);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        samples_ = std::exchange(other.samples_, 0);
        group_ = std::move(other.group_);
    }
    return *this;
}

void Renderbuffer::reset() noexcept
{
    if (group_)
        group_->releaseName(ObjectKind::Renderbuffer, std::exchange(name_, 0u), groupCurrentHere(group_.get()));
    name_ = internalFormat_ = 0;
    width_ = height_ = samples_ = 0;
    group_.reset();
}

// Program

namespace {

// The limit includes the terminating null, so a log of 5000 characters is cut to 1999.
constexpr GLsizei kInfoLogLimit = 2000;

std::string shaderInfoLog(GLuint shader)
{
    std::string log(kInfoLogLimit, '\0');
    GLsizei length = 0;
    glGetShaderInfoLog(shader, kInfoLogLimit, &length, log.data());
    // GL's length leaves out the null and is 0 for an empty log; the resize cuts the unused
    // padding from the string.
    log.resize(static_cast<size_t>(std::clamp<GLsizei>(length, 0, kInfoLogLimit)));
    return log;
}

std::string programInfoLog(GLuint program)
{
    std::string log(kInfoLogLimit, '\0');
    GLsizei length = 0;
    glGetProgramInfoLog(program, kInfoLogLimit, &length, log.data());
    log.resize(static_cast<size_t>(std::clamp<GLsizei>(length, 0, kInfoLogLimit)));
    return log;
}

} // namespace

// Compiles and links a program from one fragment shader. `infoLog` may be null; it receives the
// compiler's or linker's text on failure, is emptied once linking succeeds, and is left alone when
// no context is current.
Program Program::createFragment(std::string_view source, std::string* infoLog)
{
    if (!Context::current()) {
        fnd::log("OpenGL: no program: no context is current");
        return {};
    }
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    const GLchar* text = source.data();
    // The length is passed along because a string_view need not end in a null.
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        // The text must be fetched before the shader is deleted, and logged before it is moved to
        // the caller.
        std::string log = shaderInfoLog(shader);
        glDeleteShader(shader);
        fnd::log("OpenGL: a fragment shader did not compile: %s", log);
        if (infoLog)
            *infoLog = std::move(log);
        return {};
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // A linked program keeps its own executable, so the shader can go whether or not linking
    // worked. While still attached, its deletion would only be deferred.
    glDetachShader(program, shader);
    glDeleteShader(shader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::string log = programInfoLog(program);
        glDeleteProgram(program);
        fnd::log("OpenGL: a program did not link: %s", log);
        if (infoLog)
            *infoLog = std::move(log);
        return {};
    }
    if (infoLog)
        infoLog->clear();
    return adopt(program);
}

// Takes over a program name or, with `shader` set, a shader name. The kind is stored because GL
// deletes the two with different calls. No current context, or name 0, gives an empty object.
Program Program::adopt(unsigned name, bool shader)
{
    Context* context = Context::current();
    Program program;
    if (!context || name == 0)
        return program;
    program.name_ = name;
    program.kind_ = shader ? ObjectKind::Shader : ObjectKind::Program;
    program.group_ = fnd::Ref<ShareGroup>::retain(&context->shareGroup());
    return program;
}

Program& Program::operator=(Program&& other) noexcept
{
    if (this != &other) {
        // Must run before kind_ is overwritten, since the old name has to be deleted as its own
        // kind.
        reset();
        name_ = std::exchange(other.name_, 0u);
        kind_ = other.kind_;
        group_ = std::move(other.group_);
    }
    return *this;
}

void Program::reset() noexcept
{
    if (group_)
        group_->releaseName(kind_, std::exchange(name_, 0u), groupCurrentHere(group_.get()));
    name_ = 0;
    group_.reset();
}

} // namespace gl
