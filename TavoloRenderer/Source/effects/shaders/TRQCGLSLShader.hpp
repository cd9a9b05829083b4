#pragma once
// The shader patches: processors between an image source and a sprite that
// attach a shader request (the "shader" image metadata the image-port
// binding reads) to the image and pass it on; they never draw.
// TRQCGLSLShader (not registered) holds "inputImage" and "outputImage"; its
// subclasses add their inputs and name their program:
//   TRQCGLSLShaderSaturation: "inputSaturation" → {"id": "Saturation",
//     "saturation", "texture": 0};
//   TRQCGLSLShaderSoftframe: "inputRadius" → {"id": "Softframe", "radius",
//     "texture": 0};
//   TRQCGLSLShaderSoftsprite: "inputRadius" → {"id": "Softsprite" or
//     "Softsprite<tone>", "radius", "texture": 0, "mask": 1};
//   TRQCGLSLShaderExposureBrightnessSoftframe: "inputExposure",
//     "inputBrightness", "inputRadius" → {"id": "ExposureBrightnessSoftframe"
//     or that with the tone, "exposure", "brightness", "radius", "texture": 0};
//   TRQCGLSLShaderFadeToColor: "inputColor", "inputLevel" → {"id":
//     "FadeToColor", "color" (an sRGB colour), "level", "texture": 0}.
// <tone> is the incoming image's own request when it is "Sepia",
// "BlackAndWhite" or "Antique"; any other incoming request is replaced.
// The output is always a new image over the incoming image's content, so
// the request never reaches the incoming image or its other consumers; while
// the incoming image and the request stay the same the same output object
// is passed on. No input image gives no output image.
// Class answers: safe, processor, no subpatches, time mode 2; no state of
// their own.
// Errors: none raised: no input image gives no output image; a program that
// does not build is logged by the shader manager.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/Image.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <string>

class TR_EXPORT TRQCGLSLShader : public qc::Patch {
public:
    ~TRQCGLSLShader() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    TRQCGLSLShader() = default;
    bool initWithIdentifier(const fnd::Value& identifier) override;
    /// Creates the subclass's inputs after the base's ports.
    virtual bool createInputs() = 0;
    /// The program's base identifier.
    virtual const char* baseShaderID() const = 0;
    /// Whether an incoming tone request joins the program ("Softsprite" + tone).
    virtual bool combinesTone() const { return false; }
    /// The request's entries other than "id", with colours as dictionaries.
    virtual void addEntries(fnd::Dictionary& request) const = 0;

    qc::Port* mInputImage = nullptr; // ports: owned by the patch
    qc::Port* mOutputImage = nullptr;

private:
    fnd::Ref<qc::Image> mLastInput;
    fnd::Ref<fnd::Dictionary> mLastSignature;
    fnd::Ref<qc::Image> mLastOutput;
};

#define TR_DECLARE_GLSL_SHADER(Name)                                                                         \
    class TR_EXPORT Name final : public TRQCGLSLShader {                                                     \
    public:                                                                                                  \
        Name() = default;                                                                                    \
        ~Name() override;                                                                                    \
        static fnd::Ref<Name> createWithIdentifier(const fnd::Value& identifier = {});                       \
                                                                                                             \
    protected:                                                                                               \
        bool createInputs() override;                                                                        \
        const char* baseShaderID() const override;                                                           \
        bool combinesTone() const override;                                                                  \
        void addEntries(fnd::Dictionary& request) const override;                                            \
                                                                                                             \
    private:                                                                                                 \
        qc::Port* mPorts[3] = {};                                                                            \
    };

TR_DECLARE_GLSL_SHADER(TRQCGLSLShaderSaturation)
TR_DECLARE_GLSL_SHADER(TRQCGLSLShaderSoftframe)
TR_DECLARE_GLSL_SHADER(TRQCGLSLShaderSoftsprite)
TR_DECLARE_GLSL_SHADER(TRQCGLSLShaderExposureBrightnessSoftframe)
TR_DECLARE_GLSL_SHADER(TRQCGLSLShaderFadeToColor)

#undef TR_DECLARE_GLSL_SHADER
