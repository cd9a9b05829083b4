#pragma once
// DGOpenGLTextureProvider: an image over an OpenGL texture of the engine's
// shared OpenGL objects (a DGOpenGLTexture of the render pipeline). Its Core
// Image image is made once at creation: the texture's first subset width x
// height texels, moved by the subset origin and cropped to the extent when
// the extent differs from the subset extent. The pixels live on the card
// (isGpuOnly); reads copy them back through a framebuffer on the calling
// thread, as that Core Image image shows them over the extent.
// The texture class sits above the engine core, so the provider reaches it
// through what it answers: any fnd::Object with textureId(), size() (a
// DGSize_st) and format() (a pixel format) will do; these are read when the
// provider is made and at each read, so a texture may be resized between
// reads (not during one).
// Share group: the provider keeps a context of the texture's share group
// (by default the one current when it is made). Reads use the calling
// thread's current context when it shares the texture's objects, otherwise
// they make that context current (locked) for the read.
// Ownership: the provider keeps the texture, the colour space, the context
// and the Core Image image.
// Threads: no locks of its own; any thread may read it. Reads from several
// threads without a context of the group serialise on the kept context.

#include "gl/Context.hpp"
#include "ostrite/core/providers/DGImageProvider.hpp"

/// A floating-point rectangle: origin and size as 32-bit floats.
struct DGFloatRect_st {
    float x = 0, y = 0, width = 0, height = 0;
    constexpr bool operator==(const DGFloatRect_st&) const noexcept = default;
};

/// What the provider reads of its texture.
struct DGOpenGLTextureFacts {
    unsigned textureId = 0;
    DGSize_st size {};
    int format = 0;
};

class DGOpenGLTextureProvider : public DGImageProvider {
    FND_CLASS(DGOpenGLTextureProvider, DGImageProvider)
public:
    /// The facts of a texture object (it answers textureId(), size(), format()).
    using FactsFunction = DGOpenGLTextureFacts (*)(const fnd::Object& texture);

    /// initWithOpenGLTexture:colorSpace:extent:subsetExtent:. Null (logged)
    /// for a null texture; without a share context, or for a subset that
    /// makes no image, the provider has no Core Image image and is never ready.
    template <class Texture>
    static fnd::Ref<DGOpenGLTextureProvider> createWithOpenGLTexture(
        const fnd::Ref<Texture>& texture, const DGColorSpace* colorSpace, DGRect_st extent,
        DGFloatRect_st subsetExtent, gl::Context* shareContext = gl::Context::current())
    {
        return createWithTexture(
            texture, &factsOf<Texture>, colorSpace, extent, subsetExtent, shareContext);
    }
    /// initWithOpenGLTexture:colorSpace:: extent (0, 0, width, height) and
    /// subset extent (0, 0, width, height) of the texture's size.
    template <class Texture>
    static fnd::Ref<DGOpenGLTextureProvider> createWithOpenGLTexture(
        const fnd::Ref<Texture>& texture, const DGColorSpace* colorSpace,
        gl::Context* shareContext = gl::Context::current())
    {
        const DGSize_st size = texture ? texture->size() : DGZeroSize;
        return createWithOpenGLTexture(texture, colorSpace,
            DGMakeRect(0, 0, size.width, size.height),
            DGFloatRect_st { 0, 0, float(size.width), float(size.height) }, shareContext);
    }
    /// The untyped form of the above, with the function that reads the facts.
    static fnd::Ref<DGOpenGLTextureProvider> createWithTexture(fnd::Ref<fnd::Object> texture,
        FactsFunction facts, const DGColorSpace* colorSpace, DGRect_st extent,
        DGFloatRect_st subsetExtent, gl::Context* shareContext);

    DGRect_st extent() const override { return extent_; }
    /// The texture's format.
    int format() const override;
    fnd::Ref<DGColorSpace> colorSpace() const override { return colorSpace_; }
    bool isGpuOnly() const override { return true; }
    bool isReady() override { return ciImage_ != nullptr; }
    /// The Core Image image held and its integral extent containing `rect`.
    bool isReadyForRect(DGRect_st rect) override;
    fnd::Ref<ci::Image> CIImage() override { return ciImage_; }
    /// Copies the part of `rect` (rows downward from the top of the extent)
    /// that the texture shows to its place in the destination, top row first,
    /// in the texture's format; the rest of the destination is left as it was.
    /// YES, also when nothing of `rect` is on the texture. NO (logged) for a
    /// null or empty rectangle, one whose far edges overflow, a null
    /// destination, rows shorter than the rectangle's, a format the texture
    /// cannot be read in, or when no context of the share group can be made
    /// current or the framebuffer cannot read the texture.
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;

    bool providesOwnCIImage() const override { return true; }

    /// The texture (not owned by the caller).
    fnd::Object* texture() const noexcept { return texture_.get(); }
    DGFloatRect_st subsetExtent() const noexcept { return subsetExtent_; }
    /// The context of the texture's share group the provider keeps (or null).
    gl::Context* shareContext() const noexcept { return shareContext_.get(); }

protected:
    DGOpenGLTextureProvider() = default;
    ~DGOpenGLTextureProvider() override = default;
    bool initWithTexture(fnd::Ref<fnd::Object> texture, FactsFunction facts,
        const DGColorSpace* colorSpace, DGRect_st extent, DGFloatRect_st subsetExtent,
        gl::Context* shareContext);

private:
    template <class Texture> static DGOpenGLTextureFacts factsOf(const fnd::Object& object)
    {
        const auto& texture = static_cast<const Texture&>(object);
        return { texture.textureId(), texture.size(), texture.format() };
    }
    DGOpenGLTextureFacts facts() const { return factsFunction_(*texture_); }
    /// Reads the clipped request in the current context.
    bool readBack(const DGOpenGLTextureFacts& facts, void* destination, size_t bytesPerRow,
        const DGRect_st& rect);

    fnd::Ref<fnd::Object> texture_;
    FactsFunction factsFunction_ = nullptr;
    fnd::Ref<DGColorSpace> colorSpace_;
    fnd::Ref<ci::Image> ciImage_;
    DGFloatRect_st subsetExtent_ {};
    DGRect_st extent_ {};
    fnd::Ref<gl::Context> shareContext_;
    /// Where texel (0, 0) sits in the Core Image image's coordinates.
    int64_t texelOriginX_ = 0, texelOriginY_ = 0;
};
