// The shader patches.

#include "TavoloRenderer/Source/effects/shaders/TRQCGLSLShader.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "cg/Color.hpp"
#include "cg/ColorSpace.hpp"

namespace {

// Gives images a shader request as metadata, leaving the drawing to whoever reads it.
// TRQCGLSLShader::execute builds a signature from the program id and the subclass's addEntries,
// compares it and the input image with those of the last run, and either passes on the last output
// or wraps the input in a new image carrying the request. The subclasses supply ports, a base id
// and entries through virtual methods, so initWithIdentifier must have succeeded before execute
// reads a port. A tone found on the incoming image can be folded into the id, which then names a
// combined program.
bool trIsTone(const fnd::Value& id)
{
    // A value that is not a string is no tone, so a request with an unusable id is simply
    // replaced.
    if (!id.isString())
        return false;
    const std::string text = id.stringValue().str();
    return text == "Sepia" || text == "BlackAndWhite" || text == "Antique";
}

fnd::Value trKey(const char* key) { return fnd::Value(fnd::String(key)); }

// The request as the binding reads it: colours become sRGB colours.
fnd::Ref<fnd::Dictionary> trRequestFromSignature(const fnd::Dictionary& signature)
{
    // The colour is swapped in a copy, because execute keeps the signature with its plain colour
    // dictionary for the next comparison.
    auto request = fnd::Dictionary::createMutable();
    request->setDictionary(signature);
    // A missing or differently typed "color" makes the cast give null, and the request goes out as
    // it was copied.
    if (const auto* color = dynamic_cast<const fnd::Dictionary*>(signature.objectForKey(trKey("color")).objectPointer())) {
        const double components[4] = { color->objectForKey(trKey("red")).doubleValue(),
            color->objectForKey(trKey("green")).doubleValue(), color->objectForKey(trKey("blue")).doubleValue(),
            color->objectForKey(trKey("alpha")).doubleValue() };
        auto cgColor = cg::Color::create(cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), components);
        // If no colour object can be made, the copied dictionary stays under "color".
        if (cgColor)
            request->setObject(fnd::Value(cgColor), trKey("color"));
    }
    return request;
}

} // namespace

// The patch owns the ports, so the pointers are cleared here and not deleted.
TRQCGLSLShader::~TRQCGLSLShader() { mInputImage = mOutputImage = nullptr; }

bool TRQCGLSLShader::initWithIdentifier(const fnd::Value& identifier)
{
    // The base must be initialised before ports are created on it.
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputImage = createInput(qc::PortType::Image, "inputImage");
    mOutputImage = createOutput(qc::PortType::Image, "outputImage");
    // createInputs is virtual and reaches the subclass because this runs after construction, not
    // in a constructor. It is skipped when either image port is missing, and any failed port fails
    // the whole initialisation.
    return mInputImage && mOutputImage && createInputs();
}

bool TRQCGLSLShader::execute(qc::Context&, double, const fnd::Value&)
{
    fnd::Ref<qc::Image> input = mInputImage->imageValue();
    if (!input) {
        // Dropping the references keeps a disconnected image from being held here, and makes the
        // next image start with a fresh output.
        mLastInput = mLastOutput = nullptr;
        mLastSignature = nullptr;
        mOutputImage->setImageValue(nullptr);
        return true;
    }
    // The signature is the request with colours still as dictionaries; it holds whatever must
    // force a new output when it changes.
    auto signature = fnd::Dictionary::createMutable();
    std::string id = baseShaderID();
    if (combinesTone())
        if (const auto* existing = dynamic_cast<const fnd::Dictionary*>(input->metadataForKey("shader").objectPointer())) {
            // An incoming {"id": "Sepia"} turns "Softsprite" into "SoftspriteSepia". An incoming
            // "SoftspriteSepia" is not itself a tone, so a second combining patch does not pick
            // the tone out of it.
            const fnd::Value tone = existing->objectForKey(trKey("id"));
            if (trIsTone(tone))
                id += tone.stringValue().str();
        }
    signature->setObject(fnd::Value(fnd::String(id)), trKey("id"));
    // The entries must be in before the comparison below, or a moved slider would go unnoticed.
    // They are added after "id", so a subclass must not set that key.
    addEntries(*signature);
    // The image is compared by identity and the signature by content. Holding a reference in
    // mLastInput also keeps the old image's address from being reused by a different image.
    if (input == mLastInput && mLastSignature && mLastSignature->isEqualToDictionary(*signature)) {
        mOutputImage->setImageValue(mLastOutput);
        return true;
    }
    fnd::Ref<qc::Image> output = qc::Image::sameContent(*input);
    if (!output) {
        // The three remembered values are left alone here, so they still describe one matching
        // earlier run.
        mOutputImage->setImageValue(nullptr);
        return true;
    }
    output->setMetadata(fnd::Value(trRequestFromSignature(*signature)), "shader", true);
    // Input, signature and output are replaced together; updating one alone would let a later run
    // pass on an output made for something else.
    mLastInput = input;
    mLastSignature = signature;
    mLastOutput = output;
    mOutputImage->setImageValue(output);
    return true;
}

namespace {

// The port is used unchecked: createInputs has already refused the patch if it could not be
// created.
void trAddNumber(fnd::Dictionary& request, const char* key, const qc::Port* port)
{
    request.setObject(fnd::Value(port->doubleValue()), trKey(key));
}

void trAddUnit(fnd::Dictionary& request, const char* key, int64_t unit) { request.setObject(fnd::Value(unit), trKey(key)); }

} // namespace

// The destructor clears all three slots even where fewer are used, which is harmless since mPorts
// starts out null. The class name doubles as the text given to instantiate.
#define TR_DEFINE_GLSL_SHADER_COMMON(Name)                                                                   \
    Name::~Name() { mPorts[0] = mPorts[1] = mPorts[2] = nullptr; }                                           \
    fnd::Ref<Name> Name::createWithIdentifier(const fnd::Value& identifier)                                  \
    {                                                                                                        \
        return trpatches::instantiate<Name>(#Name, identifier);                                              \
    }

TR_DEFINE_GLSL_SHADER_COMMON(TRQCGLSLShaderSaturation)
bool TRQCGLSLShaderSaturation::createInputs() { return (mPorts[0] = createInput(qc::PortType::Number, "inputSaturation")); }
const char* TRQCGLSLShaderSaturation::baseShaderID() const { return "Saturation"; }
// No combined source exists for this program, so an incoming "Sepia" gives way to plain
// "Saturation".
bool TRQCGLSLShaderSaturation::combinesTone() const { return false; }
void TRQCGLSLShaderSaturation::addEntries(fnd::Dictionary& request) const
{
    trAddNumber(request, "saturation", mPorts[0]);
    trAddUnit(request, "texture", 0);
}

TR_DEFINE_GLSL_SHADER_COMMON(TRQCGLSLShaderSoftframe)
bool TRQCGLSLShaderSoftframe::createInputs() { return (mPorts[0] = createInput(qc::PortType::Number, "inputRadius")); }
const char* TRQCGLSLShaderSoftframe::baseShaderID() const { return "Softframe"; }
bool TRQCGLSLShaderSoftframe::combinesTone() const { return false; }
void TRQCGLSLShaderSoftframe::addEntries(fnd::Dictionary& request) const
{
    trAddNumber(request, "radius", mPorts[0]);
    trAddUnit(request, "texture", 0);
}

TR_DEFINE_GLSL_SHADER_COMMON(TRQCGLSLShaderSoftsprite)
bool TRQCGLSLShaderSoftsprite::createInputs() { return (mPorts[0] = createInput(qc::PortType::Number, "inputRadius")); }
const char* TRQCGLSLShaderSoftsprite::baseShaderID() const { return "Softsprite"; }
// With true, the source table needs a text for "Softsprite" followed by each name trIsTone
// accepts; a new tone there needs a new text too.
bool TRQCGLSLShaderSoftsprite::combinesTone() const { return true; }
void TRQCGLSLShaderSoftsprite::addEntries(fnd::Dictionary& request) const
{
    trAddNumber(request, "radius", mPorts[0]);
    trAddUnit(request, "texture", 0);
    trAddUnit(request, "mask", 1);
}

TR_DEFINE_GLSL_SHADER_COMMON(TRQCGLSLShaderExposureBrightnessSoftframe)
bool TRQCGLSLShaderExposureBrightnessSoftframe::createInputs()
{
    mPorts[0] = createInput(qc::PortType::Number, "inputExposure");
    mPorts[1] = createInput(qc::PortType::Number, "inputBrightness");
    mPorts[2] = createInput(qc::PortType::Number, "inputRadius");
    // The request reads all three ports without checks, so one missing port is enough to fail.
    return mPorts[0] && mPorts[1] && mPorts[2];
}
const char* TRQCGLSLShaderExposureBrightnessSoftframe::baseShaderID() const { return "ExposureBrightnessSoftframe"; }
bool TRQCGLSLShaderExposureBrightnessSoftframe::combinesTone() const { return true; }
void TRQCGLSLShaderExposureBrightnessSoftframe::addEntries(fnd::Dictionary& request) const
{
    trAddNumber(request, "exposure", mPorts[0]);
    trAddNumber(request, "brightness", mPorts[1]);
    trAddNumber(request, "radius", mPorts[2]);
    trAddUnit(request, "texture", 0);
}

TR_DEFINE_GLSL_SHADER_COMMON(TRQCGLSLShaderFadeToColor)
bool TRQCGLSLShaderFadeToColor::createInputs()
{
    mPorts[0] = createInput(qc::PortType::Color, "inputColor");
    mPorts[1] = createInput(qc::PortType::Number, "inputLevel");
    return mPorts[0] && mPorts[1];
}
const char* TRQCGLSLShaderFadeToColor::baseShaderID() const { return "FadeToColor"; }
bool TRQCGLSLShaderFadeToColor::combinesTone() const { return false; }
void TRQCGLSLShaderFadeToColor::addEntries(fnd::Dictionary& request) const
{
    // The port's value goes in unconverted, which keeps the signature comparable;
    // trRequestFromSignature makes the sRGB colour later.
    request.setObject(mPorts[0]->value(), trKey("color"));
    trAddNumber(request, "level", mPorts[1]);
    trAddUnit(request, "texture", 0);
}
