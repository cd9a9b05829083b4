// The registration table of the renderer's patch classes.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCAnimation.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCIFilter.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCEffectTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCParallelSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSerialSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSimple3DTransition.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/effects/framing/TRQCTiler.hpp"
#include "TavoloRenderer/Source/effects/hitlayer/TRQCHitLayerImage.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterImageGenerator.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMapGenerator.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMegaSprite.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterSprite.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRQCGLSLShader.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"
#include "TavoloRenderer/Source/effects/glyphs/TRQC3DAttributedGlyphRenderer.hpp"
#include "TavoloRenderer/Source/effects/layout/TRLayoutAnimators.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCFrameSprite.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCPolygon.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCTilingSprite.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCAttributedGlyphRangeRenderer.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCAttributedTextPatches.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCTextMeasures.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCTextRenderer.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCCrossWipe.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCDroplet.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCPageFlip.hpp"
#include "TavoloRenderer/Source/effects/transitions/TRQCTileFlip.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageRouting.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCGlidezoomerFramer.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCImageGZInfoInjector.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCMultiSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"
#include "qc/PatchManager.hpp"

#include <array>

namespace {

// Registers the renderer's patch classes with a patch manager from one static table of names and
// functions. Each row pairs a class name with an instance of trRegister, which turns the class
// known at compile time into a function pointer of one common type. RegisterTRQCPatches sets the
// shader program source and then calls the rows in order, passing over those with a null function.
// The two query functions read the same table, so what they report matches what registration does.
template <class T> void trRegister(qc::PatchManager& manager, const char* className)
{
    // The name is passed next to the type and nothing checks that they agree. A row that pairs one
    // class's name with another's function would compile and register the wrong class under that
    // name, so change both parts of a row together.
    manager.registerNodeWithClass<T>(className);
}

// Empty slots (nullptr) belong to classes of the renderer engine and of the
// visual effects that this build does not hold yet.
constexpr std::array<TRPatchRegistrationSlot, 72> kTRPatchRegistrationSlots = { {
    { "TRQCLayer", &trRegister<TRQCLayer> },
    { "TRQCLayerInfo", &trRegister<TRQCLayerInfo> },
    { "TRQCFilterWrapper", &trRegister<TRQCFilterWrapper> },
    { "TRQCTransitionWrapper", &trRegister<TRQCTransitionWrapper> },
    { "TRQCGlidezoomerFramer", &trRegister<TRQCGlidezoomerFramer> },
    { "TRQCCIFilter", &trRegister<TRQCCIFilter> },
    { "TRQCCIFilterTransition", &trRegister<TRQCCIFilterTransition> },
    { "TRQCSerialSublayerTimer", &trRegister<TRQCSerialSublayerTimer> },
    { "TRQCEffectTimer", &trRegister<TRQCEffectTimer> },
    { "TRQCParallelSublayerTimer", &trRegister<TRQCParallelSublayerTimer> },
    { "TRQCEffectSlideTimer", &trRegister<TRQCEffectSlideTimer> },
    { "TRQCAnimation", &trRegister<TRQCAnimation> },
    { "TRQCAnimationScalar", &trRegister<TRQCAnimationScalar> },
    { "TRQCAnimation2DPath", &trRegister<TRQCAnimation2DPath> },
    { "TRQCAnimationVector", &trRegister<TRQCAnimationVector> },
    { "TRQCTextRenderer", &trRegister<TRQCTextRenderer> },
    { "TRQCAttributedTextToString", &trRegister<TRQCAttributedTextToString> },
    { "TRQCStringToAttributedText", &trRegister<TRQCStringToAttributedText> },
    { "TRQCAttributedTextSubrange", &trRegister<TRQCAttributedTextSubrange> },
    { "TRQCAttributedTextWordRanges", &trRegister<TRQCAttributedTextWordRanges> },
    { "TRQCAttributedTextGlyphCount", &trRegister<TRQCAttributedTextGlyphCount> },
    { "TRQCAttributedGlyphRangeRenderer", &trRegister<TRQCAttributedGlyphRangeRenderer> },
    { "TRQCAttributedTextSize", &trRegister<TRQCAttributedTextSize> },
    { "TRQCRenderedTextGlyphExtractor", &trRegister<TRQCRenderedTextGlyphExtractor> },
    { "TRQC3DAttributedGlyphRenderer", &trRegister<TRQC3DAttributedGlyphRenderer> },
    { "TRQCSlideImageProvider", &trRegister<TRQCSlideImageProvider> },
    { "TRQCEmbeddedImageProvider", &trRegister<TRQCEmbeddedImageProvider> },
    { "TRQCSlideWrapper", &trRegister<TRQCSlideWrapper> },
    { "TRQCMultiSlideWrapper", &trRegister<TRQCMultiSlideWrapper> },
    { "TRQCImageDistributor", &trRegister<TRQCImageDistributor> },
    { "TRQCImageConcentrator", &trRegister<TRQCImageConcentrator> },
    { "TRQCTiler", &trRegister<TRQCTiler> },
    { "TRQCImageCatcher", &trRegister<TRQCImageCatcher> },
    { "TRQCImageInfoAccess", &trRegister<TRQCImageInfoAccess> },
    { "TRQCPolygon", &trRegister<TRQCPolygon> },
    { "TRQCImageGZInfoInjector", &trRegister<TRQCImageGZInfoInjector> },
    { "TRQCGLSLShaderSaturation", &trRegister<TRQCGLSLShaderSaturation> },
    { "TRQCGLSLShaderSoftframe", &trRegister<TRQCGLSLShaderSoftframe> },
    { "TRQCGLSLShaderSoftsprite", &trRegister<TRQCGLSLShaderSoftsprite> },
    { "TRQCGLSLShaderExposureBrightnessSoftframe", &trRegister<TRQCGLSLShaderExposureBrightnessSoftframe> },
    { "TRQCGLSLShaderFadeToColor", &trRegister<TRQCGLSLShaderFadeToColor> },
    { "TRQCHitLayerImage", &trRegister<TRQCHitLayerImage> },
    { "TRQCImageEqualization", &trRegister<TRQCImageEqualization> },
    { "TRQCShatterImageGenerator", &trRegister<TRQCShatterImageGenerator> },
    { "TRQCShatterMapGenerator", &trRegister<TRQCShatterMapGenerator> },
    { "TRQCRenderInImage", &trRegister<TRQCRenderInImage> },
    { "TRQCPageFlip", &trRegister<TRQCPageFlip> },
    { "TRQCTileFlip", &trRegister<TRQCTileFlip> },
    { "TRQCDroplet", &trRegister<TRQCDroplet> },
    { "TRQCCrossWipe", &trRegister<TRQCCrossWipe> },
    { "TRQCJavaScriptHack24_1", &trRegister<TRQCJavaScriptHack24_1> },
    { "TRQCJavaScriptHack24_2", &trRegister<TRQCJavaScriptHack24_2> },
    { "TRQCJavaScriptHack24_4", &trRegister<TRQCJavaScriptHack24_4> },
    { "TRQCJavaScriptHack24_6", &trRegister<TRQCJavaScriptHack24_6> },
    { "TRQCJavaScriptHack24_8", &trRegister<TRQCJavaScriptHack24_8> },
    { "TRQCJavaScriptHack24_Title", &trRegister<TRQCJavaScriptHack24_Title> },
    { "TRQCCroppingSprite", &trRegister<TRQCCroppingSprite> },
    { "TRQCShatterSprite", &trRegister<TRQCShatterSprite> },
    { "TRQCShatterMegaSprite", &trRegister<TRQCShatterMegaSprite> },
    { "TRQCTilingSprite", &trRegister<TRQCTilingSprite> },
    { "TRQCFrameSprite", &trRegister<TRQCFrameSprite> },
    { "TRQCSelector", &trRegister<TRQCSelector> },
    { "TRQCIsolator", &trRegister<TRQCIsolator> },
    { "TRQCSimple3DTransition", &trRegister<TRQCSimple3DTransition> },
    { "TRQCColorMultiplier", &trRegister<TRQCColorMultiplier> },
    { "TRQCSplitterColor", &trRegister<TRQCSplitterColor> },
    { "TRQCSplitterImage", &trRegister<TRQCSplitterImage> },
    { "TRQCSplitterBoolean", &trRegister<TRQCSplitterBoolean> },
    { "TRQCSplitterIndex", &trRegister<TRQCSplitterIndex> },
    { "TRQCSplitterNumber", &trRegister<TRQCSplitterNumber> },
    { "TRQCSplitterStructure", &trRegister<TRQCSplitterStructure> },
    { "TRQCNumberLogger", &trRegister<TRQCNumberLogger> },
} };

} // namespace

// Fills the manager it is given, but the shader program source set first is shared by the whole
// renderer and not tied to that manager. Calling this for a second manager sets the same source
// again and gives the second manager its own registrations. The source is in place before the
// first class is registered, so a patch created from then on can ask for its program.
void RegisterTRQCPatches(qc::PatchManager& manager)
{
    // The programs that image bindings and effect patches ask for.
    TRSetShaderProgramSource(&TRShaderManager::shared());
    // Classes are registered in table order. A null function marks a row that is named but has no
    // class to register; the test keeps it from being called, and the rows after it are still
    // handled.
    for (const auto& slot : kTRPatchRegistrationSlots)
        if (slot.registerClass)
            slot.registerClass(manager, slot.className);
}

// The span points into the constant table, so it costs no copy and stays valid for the life of the
// program. It covers all 72 rows, empty ones included, so a caller must test registerClass before
// calling it.
std::span<const TRPatchRegistrationSlot> TRPatchRegistrationSlots() { return kTRPatchRegistrationSlots; }

// Reports the rows that RegisterTRQCPatches passes over, using the same null test. With all 72
// rows filled as they are now, the result is empty; setting one row's function to nullptr would
// make its class name the single entry.
std::vector<std::string> TREmptyPatchRegistrationSlots()
{
    std::vector<std::string> names;
    // A string is built from className, so even an empty row must carry its name. The declared
    // array size matters here: with fewer rows than 72, the remaining slots would be zero-filled
    // and have no name to copy.
    for (const auto& slot : kTRPatchRegistrationSlots)
        if (!slot.registerClass)
            names.emplace_back(slot.className);
    // The names are copies in table order, independent of the table.
    return names;
}
