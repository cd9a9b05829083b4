// Writes the renderer's own composition resources and a small effect library
// for the tests, through the runtime's authoring library against the live
// registry (so that class and port names cannot drift):
//   trwriteresources <renderer bundle folder> [<test library folder>]
// The bundle gets Contents/Info.plist and Contents/Resources/
// Simple3DTransition.qtz: the built-in 3D transition drawing the source and
// target layer images straight into the layer, its progress the patch time,
// its quads the layer's size; VideoRecorder.qtz, the look of the renderer's
// video-recorder mode; Default.qtz, the effect layers' fallback composition;
// TemporaryRandomTransitionDescriptions.plist, the
// renderer's random-transition presets. The library folder gets an effect, a filter
// with a preset animation, a composition transition and a frame.
// Exit status 0 on success; 1 with one line per fault otherwise.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/PropertyList.hpp"
#include "qc/Authoring.hpp"
#include "qc/PatchManager.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using fnd::String;
using fnd::Value;

namespace {

bool gTRToolFailed = false;

void trFail(const std::string& line)
{
    std::fprintf(stderr, "trwriteresources: %s\n", line.c_str());
    gTRToolFailed = true;
}

void trWrite(qc::Author& author, const qc::Patch& root, const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fnd::Ref<fnd::Error> error;
    if (!author.write(root, path.string(), &error)) {
        for (const auto& fault : author.faults())
            trFail(path.string() + ": " + fault);
        trFail(path.string() + ": " + (error ? error->localizedDescription().str() : std::string("not written")));
    }
}

void trWritePlist(const fs::path& path, const Value& value)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (!fnd::plist::writeFile(path.string(), value, fnd::plist::Format::XML, true))
        trFail(path.string() + ": not written");
}

Value trDict(std::initializer_list<std::pair<Value, Value>> entries) { return Value(fnd::Dictionary::create(entries)); }
Value trArray(std::initializer_list<Value> values) { return Value(fnd::Array::create(values)); }

// The built-in 3D transition: the layer images on the transition patch, its
// size from the layer, its progress from the time.
void trWriteSimple3DTransition(const fs::path& path, unsigned subtype, unsigned direction)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    if (!root) {
        trFail("no QCPatch");
        return;
    }
    author.add(*root, "TRQCSimple3DTransition", "transition");
    author.add(*root, "TRQCLayerInfo", "layerInfo");
    author.add(*root, "QCTime", "time");
    author.connect(*root, "layerInfo", "outputWidth", "transition", "inputWidth");
    author.connect(*root, "layerInfo", "outputHeight", "transition", "inputHeight");
    author.connect(*root, "time", "outputTime", "transition", "inputProgress");
    if (qc::Patch* transition = root->nodeForKey("transition")) {
        author.set(*transition, "inputSubtype", Value(subtype));
        author.set(*transition, "inputDirection", Value(direction));
    }
    author.publish(*root, "transition", "inputSourceImage", "inputImage");
    author.publish(*root, "transition", "inputTargetImage", "inputTargetImage");
    author.publish(*root, "transition", "inputSubtype", "inputSubtype");
    author.publish(*root, "transition", "inputDirection", "inputDirection");
    author.publish(*root, "transition", "inputColor", "inputColor");
    author.publish(*root, "transition", "inputSourceImageIsOpaque", "inputSourceImageIsOpaque");
    author.publish(*root, "transition", "inputTargetImageIsOpaque", "inputTargetImageIsOpaque");
    trWrite(author, *root, path);
}

// The video-recorder look of the renderer's mode 3: the show's picture
// ("inputImage") filling the view, the live video ("inputVideo") as an inset
// that grows with the change's "progress" (0 to 1); "duration" is kept for
// the composition's own use.
void trWriteVideoRecorder(const fs::path& path)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    if (!root) {
        trFail("no QCPatch");
        return;
    }
    author.add(*root, "TRQCCroppingSprite", "show");
    author.add(*root, "TRQCCroppingSprite", "video");
    author.add(*root, "QCScreenInfo", "screen");
    author.add(*root, "TRQCSplitterNumber", "progress");
    author.add(*root, "TRQCSplitterNumber", "duration");
    author.connect(*root, "screen", "outputWidth", "show", "inputWidth");
    author.connect(*root, "screen", "outputHeight", "show", "inputHeight");
    author.connect(*root, "progress", "outputNumber", "video", "inputWidth");
    author.connect(*root, "progress", "outputNumber", "video", "inputHeight");
    author.publish(*root, "show", "inputImage", "inputImage");
    author.publish(*root, "video", "inputImage", "inputVideo");
    author.publish(*root, "progress", "inputNumber", "progress");
    author.publish(*root, "duration", "inputNumber", "duration");
    trWrite(author, *root, path);
}

// The effect layers' fallback composition: "image0" drawn over the whole
// layer, the control colour tinting it; "seed" and "phaseTime" published
// for effects of the same ports, unused here.
void trWriteDefaultEffect(const fs::path& path)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    if (!root) {
        trFail("no QCPatch");
        return;
    }
    author.add(*root, "TRQCCroppingSprite", "sprite");
    author.add(*root, "TRQCLayerInfo", "layerInfo");
    author.add(*root, "TRQCSplitterIndex", "seed");
    author.add(*root, "TRQCSplitterNumber", "phaseTime");
    author.connect(*root, "layerInfo", "outputWidth", "sprite", "inputWidth");
    author.connect(*root, "layerInfo", "outputHeight", "sprite", "inputHeight");
    author.publish(*root, "sprite", "inputImage", "image0");
    author.publish(*root, "sprite", "inputColor", "inputControlColor");
    author.publish(*root, "seed", "inputIndex", "seed");
    author.publish(*root, "phaseTime", "inputNumber", "phaseTime");
    trWrite(author, *root, path);
}

// The random-transition presets the renderer falls back on when its host
// has no description: preset id -> {"transitionPresetIDs": [id or [ids]]}.
void trWriteRandomTransitionDescriptions(const fs::path& path)
{
    trWritePlist(path,
        trDict({ { String("Random"),
                     trDict({ { String("transitionPresetIDs"),
                         trArray({ String("Simple3DTransition"), trArray({ String("CIDissolveTransition"), String("CISwipeTransition") }) }) } }) },
            { String("RandomDissolve"), trDict({ { String("transitionPresetIDs"), trArray({ String("CIDissolveTransition") }) } }) } }));
}

// A layer-filling sprite showing the published "inputImage".
void trWriteSpriteComposition(const fs::path& path)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    if (!root)
        return;
    author.add(*root, "TRQCCroppingSprite", "sprite");
    author.add(*root, "TRQCLayerInfo", "layerInfo");
    author.connect(*root, "layerInfo", "outputWidth", "sprite", "inputWidth");
    author.connect(*root, "layerInfo", "outputHeight", "sprite", "inputHeight");
    author.publish(*root, "sprite", "inputImage", "inputImage");
    author.publish(*root, "sprite", "inputColor", "inputColor");
    trWrite(author, *root, path);
}

void trWriteTestLibrary(const fs::path& folder)
{
    trWritePlist(folder / "EffectDescriptions.plist",
        trDict({ { String("TestSlide"), trDict({ { String("isOpaque"), true }, { String("defaultMainDuration"), 3.0 } }) } }));
    trWriteSpriteComposition(folder / "Effects" / "TestSlide.qtz");
    trWritePlist(folder / "FrameDescriptions.plist", trDict({ { String("TestFrame"), trDict({}) } }));
    trWriteSpriteComposition(folder / "Frames" / "TestFrame.qtz");

    trWritePlist(folder / "AnimationDescriptions.plist",
        trDict({ { String("TestRamp"), trDict({ { String("keyTimes"), trArray({ 0, 1 }) }, { String("values"), trArray({ 0, 1 }) } }) } }));
    trWritePlist(folder / "FilterDescriptions.plist",
        trDict({ { String("TestTone"),
            trDict({ { String("type"), 0 }, { String("filterName"), String("CISepiaTone") },
                { String("presets"),
                    trDict({ { String("Default"), trDict({ { String("attributes"), trDict({ { String("inputIntensity"), 0.5 } }) } }) },
                        { String("Pulse"),
                            trDict({ { String("attributes"), trDict({}) },
                                { String("animations"),
                                    trDict({ { String("inputIntensity"),
                                        trDict({ { String("animationID"), String("TestRamp") }, { String("boxMin"), 0 },
                                            { String("boxMax"), 1 } }) } }) } }) } }) } }) } }));

    const fs::path bundle = folder / "Transitions" / "TestWipe.tvlTransition" / "Contents";
    trWritePlist(bundle / "Info.plist", trDict({ { String("CFBundleIdentifier"), String("test.TestWipe") } }));
    trWritePlist(bundle / "Resources" / "TransitionDescription.plist",
        trDict({ { String("type"), 2 }, { String("patchName"), String("TestWipe.qtz") } }));
    trWritePlist(bundle / "Resources" / "LocalizedDescription.plist", trDict({ { String("_LOCALIZABLE_"), trDict({}) } }));
    trWriteSimple3DTransition(bundle / "Resources" / "TestWipe.qtz", 3, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: trwriteresources <renderer bundle folder> [<test library folder>]\n");
        return 2;
    }
    RegisterTRQCPatches(qc::PatchManager::shared());
    const fs::path bundle = fs::path(argv[1]) / "Contents";
    trWritePlist(bundle / "Info.plist",
        trDict({ { String("CFBundleIdentifier"), String("WendlowSlideshowRenderer") },
            { String("CFBundleName"), String("WendlowSlideshowRenderer") } }));
    trWriteSimple3DTransition(bundle / "Resources" / "Simple3DTransition.qtz", 2, 0);
    trWriteVideoRecorder(bundle / "Resources" / "VideoRecorder.qtz");
    trWriteDefaultEffect(bundle / "Resources" / "Default.qtz");
    trWriteRandomTransitionDescriptions(bundle / "Resources" / "TemporaryRandomTransitionDescriptions.plist");
    if (argc == 3)
        trWriteTestLibrary(fs::path(argv[2]));
    return gTRToolFailed ? 1 : 0;
}
