#pragma once
// TRQCRenderInImage: a macro that renders its subpatches into a texture
// buffer its provider keeps under an object identifier, and publishes the
// result on "outputImage". Ports: "inputRender" (YES), "inputTarget" (0
// rectangle, 1 2D), "inputMipmaps", "inputWidth" and "inputHeight" (0: the
// context frame's), "outputImage". With feedback on, each frame starts from
// the previous frame's image (the first from a cleared buffer); with colour
// correction off, the subpatches see indexed colour space 8 and the output
// carries "disableColorMatching".
// State: "colorCorrection" (a state key), "pixelFormat" (the selected
// format's name; absent: automatic), "noDepthBuffer", "noFeedback"; absent
// booleans restore a new patch's defaults (depth buffer on, feedback off).
// Class answers: safe, processor, state version 1, local context.
// TRQCImageCatcher keeps the last image of its "inputImage" for code outside
// the composition.
// Errors: a frame without a texture buffer (the provider makes none) or outside
// an OpenGL context outputs no image and answers NO to the runtime; a selected
// pixel format the context lacks is logged and the format is automatic.
// Ownership: the provider and the identifier are not owned; the previous
// frame's buffer is held while feedback is on.
// Threads: the thread running the composition.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRTextureBufferProvider.hpp"
#include "qc/Image.hpp"
#include "qc/Patch.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

class TR_EXPORT TRQCRenderInImage final : public qc::Patch {
public:
    TRQCRenderInImage() = default;
    ~TRQCRenderInImage() override;
    static constexpr const char* kStateKeys[] = { "colorCorrection" };
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .isSafe = true, .usesLocalContext = true, .stateVersion = 1, .stateKeys = kStateKeys };
    static fnd::Ref<TRQCRenderInImage> createWithIdentifier(const fnd::Value& identifier = {});

    /// RGBA8, RGBA16 and RGBAf are kept; anything else is automatic (null).
    void setPixelFormat(const qc::PixelFormat* format);
    const qc::PixelFormat* pixelFormat() const noexcept { return mFormat; }
    void setNoDepthBuffer(bool value);
    bool noDepthBuffer() const noexcept { return mNoDepthBuffer; }
    void setNoFeedback(bool value);
    bool noFeedback() const noexcept { return mNoFeedback; }
    void setColorCorrection(bool value);
    bool colorCorrection() const noexcept { return mColorCorrection; }
    /// The format worked out for the current context, or null.
    const qc::PixelFormat* renderFormat() const noexcept { return mRenderFormat; }

    void setTextureBufferProvider(TRTextureBufferProvider* provider) noexcept { mTextureBufferProvider = provider; }
    TRTextureBufferProvider* textureBufferProvider() const noexcept { return mTextureBufferProvider; }
    void setObjectID(const fnd::Value& identifier) { mObjectID = identifier; }
    const fnd::Value& objectID() const noexcept { return mObjectID; }

    /// Without a buffer provider it draws nothing, whatever the time; with
    /// one, the buffer it is handed may hold anything.
    bool isTimeIndependent() const noexcept override { return !mTextureBufferProvider; }
    bool setup(qc::Context& context) override;
    void cleanup(qc::Context& context) override;
    void receiveMessage(qc::Context& context, std::string_view name, const fnd::Value& attributes) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    using qc::Patch::setValue;
    /// Key-value access to "colorCorrection" (the state key).
    fnd::Value valueForKey(std::string_view key) const override;
    void setValue(const fnd::Value& value, std::string_view key) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void updateRenderFormat(qc::Context& context);

    qc::Port* mInputRender = nullptr; // ports: owned by the patch
    qc::Port* mInputTarget = nullptr;
    qc::Port* mInputMipmaps = nullptr;
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mOutputImage = nullptr;
    const qc::PixelFormat* mFormat = nullptr; // null: automatic
    bool mNoDepthBuffer = false;
    bool mNoFeedback = true;
    bool mColorCorrection = true;
    const qc::PixelFormat* mRenderFormat = nullptr;
    fnd::Ref<qc::TextureBuffer> mRenderedImage; // the previous frame's buffer
    TRTextureBufferProvider* mTextureBufferProvider = nullptr; // not owned
    fnd::Value mObjectID;
};

class TR_EXPORT TRQCImageCatcher final : public qc::Patch {
public:
    TRQCImageCatcher() = default;
    ~TRQCImageCatcher() override;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCImageCatcher> createWithIdentifier(const fnd::Value& identifier = {});

    /// Keeps the input's image (none included); YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    const fnd::Ref<qc::Image>& image() const noexcept { return mImage; }
    qc::Port* inputImagePort() const noexcept { return mInputImagePort; }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputImagePort = nullptr;
    fnd::Ref<qc::Image> mImage;
};
