#pragma once
// DGOpenGLTextureProvider: an image over an OpenGL texture of the engine's
// shared OpenGL objects (a DGOpenGLTexture of the render pipeline). Its Core
// Image image is made once at creation: the texture's first subset width x
// height texels, moved by the subset origin and cropped to the extent when
// the extent differs from the subset extent. The pixels live on the card
// (isGpuOnly): the provider gives no bytes of its own; callers render its
// Core Image image, which reads the texture back on the rendering thread.
// The texture class sits above the engine core, so the provider reaches it
// through what it answers: any fnd::Object with textureId(), size() (a
// DGSize_st) and format() (a pixel format) will do; these are read when the
// provider is made and when its format is asked.
// Share group: the provider keeps a context of the texture's share group
// (by default the one current when it is made); its Core Image image reads
// the texture through the rendering thread's current context when that
// shares the texture's objects, otherwise through this one (locked).
// Ownership: the provider keeps the texture, the colour space, the context
// and the Core Image image.
// Threads: no locks of its own; any thread may read it. Renders from several
// threads without a context of the group serialise on the kept context.

#include "ostrite/core/providers/DGImageProvider.hpp"

namespace gl {
class Context;
}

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
        DGFloatRect_st subsetExtent, gl::Context* shareContext = currentContext())
    {
        return createWithTexture(
            texture, &factsOf<Texture>, colorSpace, extent, subsetExtent, shareContext);
    }
    /// initWithOpenGLTexture:colorSpace:: extent (0, 0, width, height) and
    /// subset extent (0, 0, width, height) of the texture's size.
    template <class Texture>
    static fnd::Ref<DGOpenGLTextureProvider> createWithOpenGLTexture(
        const fnd::Ref<Texture>& texture, const DGColorSpace* colorSpace,
        gl::Context* shareContext = currentContext())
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
    /// NO: the pixels are on the card; render `CIImage()` instead.
    bool provideImageData(void*, size_t, const DGRect_st*) override { return false; }
    using DGImageProvider::provideImageData;

    bool providesOwnCIImage() const override { return true; }

    /// The texture (not owned by the caller).
    fnd::Object* texture() const noexcept { return texture_.get(); }
    DGFloatRect_st subsetExtent() const noexcept { return subsetExtent_; }
    /// The calling thread's current OpenGL context (or null): the default share context.
    static gl::Context* currentContext();
    /// The context of the texture's share group the provider keeps (or null).
    gl::Context* shareContext() const noexcept { return shareContext_.get(); }

protected:
    DGOpenGLTextureProvider() = default;
    ~DGOpenGLTextureProvider() override;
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

    fnd::Ref<fnd::Object> texture_;
    FactsFunction factsFunction_ = nullptr;
    fnd::Ref<DGColorSpace> colorSpace_;
    fnd::Ref<ci::Image> ciImage_;
    DGFloatRect_st subsetExtent_ {};
    DGRect_st extent_ {};
    fnd::Ref<gl::Context> shareContext_;
};
