// Texture-backed images: the node an OpenGL texture makes, and its read-back
// at the start of each render. The plan is made on the thread that renders,
// so the texels are read there, once, and the render then goes on over bitmap
// bytes: memory, CG and OpenGL renders of the same graph give the same pixels.
// Eight-bit textures come back as BGRA bytes, deeper ones as float RGBA.

#include "ci/Image.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace ci {

namespace {

constexpr size_t kTextureMaxSide = size_t(1) << 20;

bool textureRefuse(const char* why)
{
    fnd::log("ci::Image: %s", why);
    return false;
}

/// The GL state a read-back changes, put back when it ends.
class SavedReadState {
public:
    explicit SavedReadState(unsigned target)
        : target_(target)
    {
        glGetIntegerv(bindingOf(target), &binding_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        for (size_t i = 0; i < kPackParameters.size(); ++i)
            glGetIntegerv(kPackParameters[i], &pack_[i]);
    }
    ~SavedReadState()
    {
        for (size_t i = 0; i < kPackParameters.size(); ++i)
            glPixelStorei(kPackParameters[i], pack_[i]);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer_));
        glBindTexture(target_, GLuint(binding_));
    }
    SavedReadState(const SavedReadState&) = delete;
    SavedReadState& operator=(const SavedReadState&) = delete;

    static GLenum bindingOf(unsigned target)
    {
        return target == GL_TEXTURE_RECTANGLE_ARB ? GL_TEXTURE_BINDING_RECTANGLE_ARB
                                                  : GL_TEXTURE_BINDING_2D;
    }

private:
    static constexpr std::array<GLenum, 6> kPackParameters { GL_PACK_ROW_LENGTH, GL_PACK_ALIGNMENT,
        GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST };
    unsigned target_;
    GLint binding_ = 0, packBuffer_ = 0;
    std::array<GLint, 6> pack_ {};
};

/// Reads level 0 of the node's texture in the current context into top-row-first bytes.
fnd::Ref<Image> readTextureIntoBitmap(const detail::Node& src)
{
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) { }
    if (!glIsTexture(src.textureName)) {
        textureRefuse("render of a texture that does not exist");
        return nullptr;
    }
    SavedReadState saved(src.textureTarget);
    glBindTexture(src.textureTarget, src.textureName);
    GLint texW = 0, texH = 0, redSize = 0, redType = 0;
    glGetTexLevelParameteriv(src.textureTarget, 0, GL_TEXTURE_WIDTH, &texW);
    glGetTexLevelParameteriv(src.textureTarget, 0, GL_TEXTURE_HEIGHT, &texH);
    glGetTexLevelParameteriv(src.textureTarget, 0, GL_TEXTURE_RED_SIZE, &redSize);
    glGetTexLevelParameteriv(src.textureTarget, 0, GL_TEXTURE_RED_TYPE, &redType);
    if (texW <= 0 || texH <= 0 || size_t(texW) < src.width || size_t(texH) < src.height) {
        textureRefuse("render of a texture smaller than its image");
        return nullptr;
    }
    const bool eightBit = redSize <= 8 && redType == GL_UNSIGNED_NORMALIZED;
    const Format format = eightBit ? kCIFormatBGRA8 : kCIFormatRGBAf;
    const size_t bpp = eightBit ? 4 : 16;
    const size_t rowBytes = size_t(texW) * bpp;
    std::vector<uint8_t> texels(rowBytes * size_t(texH));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, texW);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    glGetTexImage(src.textureTarget, 0, eightBit ? GL_BGRA : GL_RGBA,
        eightBit ? GL_UNSIGNED_BYTE : GL_FLOAT, texels.data());
    if (glGetError() != GL_NO_ERROR) {
        textureRefuse("the texture's texels could not be read back");
        return nullptr;
    }
    // Bitmap bytes hold their top row first; texture row 0 is the bottom row
    // unless the texture is flipped. Only the image's rows are kept, put in
    // order where they were read.
    if (size_t(texH) > src.height) {
        texels.resize(rowBytes * src.height);
        texels.shrink_to_fit();
    }
    if (!src.textureFlipped)
        for (size_t top = 0, bottom = src.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(texels.begin() + ptrdiff_t(top * rowBytes),
                texels.begin() + ptrdiff_t((top + 1) * rowBytes), texels.begin() + ptrdiff_t(bottom * rowBytes));
    return Image::imageWithBitmapData(fnd::Data::create(std::move(texels)), rowBytes,
        cg::Size { double(src.width), double(src.height) }, format, src.space);
}

} // namespace

fnd::Ref<Image> Image::imageWithTexture(unsigned name, cg::Size size, bool flipped,
    fnd::Ref<cg::ColorSpace> space, gl::Context& shareContext, unsigned target)
{
    if (name == 0 || (target != GL_TEXTURE_RECTANGLE_ARB && target != GL_TEXTURE_2D)) {
        textureRefuse("texture without a name or of an unsupported target");
        return nullptr;
    }
    if (!(size.width >= 1 && size.height >= 1 && size.width <= double(kTextureMaxSide)
            && size.height <= double(kTextureMaxSide))
        || size.width != std::floor(size.width) || size.height != std::floor(size.height)) {
        textureRefuse("texture size out of range");
        return nullptr;
    }
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Texture;
    node->width = size_t(size.width);
    node->height = size_t(size.height);
    node->extent = fnd::makeRect(0, 0, size.width, size.height);
    node->space = std::move(space);
    node->textureName = name;
    node->textureTarget = target;
    node->textureFlipped = flipped;
    node->textureContext = fnd::Ref<fnd::Object>::retain(&shareContext);
    return make(std::move(node));
}

namespace detail {

int Plan::Impl::lowerTexture(const Node& texture)
{
    auto& share = static_cast<gl::Context&>(*texture.textureContext);
    gl::Context* current = gl::Context::current();
    std::optional<gl::ScopedCurrent> scope;
    if (!current || &current->shareGroup() != &share.shareGroup()) {
        scope.emplace(share);
        if (!scope->ok()) {
            textureRefuse("no context of the texture's share group could be made current");
            valid = false;
            return -1;
        }
    }
    fnd::Ref<Image> bitmap = readTextureIntoBitmap(texture);
    if (!bitmap) {
        valid = false;
        return -1;
    }
    return lower(*bitmap);
}

} // namespace detail

} // namespace ci
