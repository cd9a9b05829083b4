#pragma once
// A small effect library for the wrapper and filter-chain tests, written
// with the runtime's authoring library into a folder:
// - filters (FilterDescriptions.plist): "Glow" (a composition passing its
//   image through, with an "attributes" input), "Shift" (the renderer filter
//   "TRCIFilterTestShift", presets "Default" and "Pulse" animating
//   "inputAmount" and "inputCenter"), "Sepia" (the stand-in's "CISepiaTone"),
//   "Broken" (a composition file that is not one);
// - transitions (bundles): "Wipe" (a composition passing the source
//   through, with "attributes" and "isPrecomputing" inputs, needing the
//   source image), "Blind" (a composition without "outputImage"),
//   "Precomputed" (a composition holding a precomputing patch two levels
//   down), "Missing" (a composition file that does not exist);
// - AnimationDescriptions.plist: "Ramp" (0 to 1), "Slide" (a 2D path).

#include "TavoloRenderer/Source/descriptions/patches/TRRenderCommand.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRPatchTestSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRTestFilters.hpp"
#include "TavoloRenderer/Source/descriptions/tests/TRLibraryFixture.hpp"

#include "fnd/Array.hpp"
#include "qc/Composition.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Authoring.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace trpatchtest {

/// A patch that asks for `passesLeft` precompute passes and counts releases.
class PrecomputingPatch final : public qc::Patch, public TRRenderCommand {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .allowsSubpatches = false };
    bool needsPrecomputingWithMaster(fnd::Object*, const fnd::Value&, const fnd::Value&) override
    {
        return passesLeft-- > 0;
    }
    void releasePrecomputedStuff() override { ++releases; }
    int passesLeft = 2;
    int releases = 0;
};

/// Registers the classes the library's compositions name (once).
inline void registerLibraryClasses()
{
    registerPatchClasses();
    registerTestFilters();
    static std::once_flag once;
    std::call_once(once, [] { qc::PatchManager::shared().registerNodeWithClass<PrecomputingPatch>("TestPrecomputingPatch"); });
}

/// A pass-through composition: splitters from "inputImage" (and
/// "inputTargetImage") to "outputImage", plus the optional inputs.
inline void writePassThrough(const std::filesystem::path& path, bool output, bool target, bool precomputer)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    author.add(*root, "TRQCSplitterImage", "source");
    author.publish(*root, "source", "inputImage", "inputImage");
    if (output)
        author.publish(*root, "source", "outputImage", "outputImage");
    if (target) {
        author.add(*root, "TRQCSplitterImage", "target");
        author.publish(*root, "target", "inputImage", "inputTargetImage");
    }
    author.add(*root, "TRQCSplitterStructure", "attributes");
    author.publish(*root, "attributes", "inputStructure", "attributes");
    author.add(*root, "TRQCSplitterBoolean", "precomputing");
    author.publish(*root, "precomputing", "inputBoolean", "isPrecomputing");
    if (precomputer) {
        qc::Patch* outer = author.add(*root, "QCPatch", "outer");
        qc::Patch* inner = outer ? author.add(*outer, "QCPatch", "inner") : nullptr;
        if (inner)
            author.add(*inner, "TestPrecomputingPatch", "precomputer");
    }
    std::filesystem::create_directories(path.parent_path());
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(author.write(*root, path.string(), &error)) << (author.ok() ? "" : author.faults().front());
}

inline fnd::Value trLibArray(std::initializer_list<fnd::Value> v) { return fnd::Value(fnd::Array::create(v)); }
inline fnd::Value trLibDict(std::initializer_list<std::pair<fnd::Value, fnd::Value>> e)
{
    return fnd::Value(fnd::Dictionary::create(e));
}

inline void writeTransitionBundle(const std::filesystem::path& folder, const std::string& id, fnd::Value description)
{
    trtest::writeBundle(folder, "Transitions", id, "tvlTransition", "TransitionDescription", description);
}

/// Writes the library into `folder` (a library folder).
inline void writeWrapperLibrary(const std::filesystem::path& folder)
{
    registerLibraryClasses();
    using fnd::String;
    using fnd::Value;
    writePassThrough(folder / "Filters" / "Glow.qtz", true, false, false);
    trtest::writeText(folder / "Filters" / "Broken.qtz", "not a composition");
    auto reference = [](const char* id, Value lo, Value hi) {
        return trLibDict({ { String("animationID"), String(id) }, { String("boxMin"), lo }, { String("boxMax"), hi } });
    };
    trtest::writePlist(folder / "FilterDescriptions.plist",
        trLibDict({
            { String("Glow"), trLibDict({ { String("type"), 2 }, { String("patchPath"), String((folder / "Filters" / "Glow.qtz").string()) } }) },
            { String("Broken"), trLibDict({ { String("type"), 2 }, { String("patchPath"), String((folder / "Filters" / "Broken.qtz").string()) } }) },
            { String("Sepia"), trLibDict({ { String("type"), 0 }, { String("filterName"), String("CISepiaTone") } }) },
            { String("Shift"),
                trLibDict({ { String("type"), 0 }, { String("filterName"), String("TRCIFilterTestShift") },
                    { String("presets"),
                        trLibDict({ { String("Default"), trLibDict({ { String("attributes"), trLibDict({ { String("inputAmount"), 0.5 } }) } }) },
                            { String("Pulse"),
                                trLibDict({ { String("attributes"), trLibDict({ { String("inputAmount"), 0.75 }, { String("inputRadius"), 0.1 } }) },
                                    { String("animations"),
                                        trLibDict({ { String("inputAmount"), reference("Ramp", Value(2), Value(4)) },
                                            { String("inputCenter"), reference("Slide", Value(String("{0, 0}")), Value(String("{1, 1}"))) } }) } }) } }) } }) },
        }));
    trtest::writePlist(folder / "AnimationDescriptions.plist",
        trLibDict({
            { String("Ramp"), trLibDict({ { String("keyTimes"), trLibArray({ 0, 1 }) }, { String("values"), trLibArray({ 0, 1 }) } }) },
            { String("Slide"), trLibDict({ { String("valueType"), String("2DPath") }, { String("keyTimes"), trLibArray({ 0, 1 }) },
                                   { String("values"), trLibArray({ String("{-1, -1}"), String("{1, 1}") }) } }) },
        }));
    auto resources = [&](const char* id) {
        return folder / "Transitions" / (std::string(id) + ".tvlTransition") / "Contents" / "Resources";
    };
    writeTransitionBundle(folder, "Wipe",
        trLibDict({ { String("type"), 2 }, { String("patchName"), String("Wipe.qtz") }, { String("needsSourceLayerImage"), true } }));
    writePassThrough(resources("Wipe") / "Wipe.qtz", true, true, false);
    writeTransitionBundle(folder, "Blind", trLibDict({ { String("type"), 2 }, { String("patchName"), String("Blind.qtz") } }));
    writePassThrough(resources("Blind") / "Blind.qtz", false, true, false);
    writeTransitionBundle(folder, "Precomputed", trLibDict({ { String("type"), 2 }, { String("patchName"), String("Pre.qtz") } }));
    writePassThrough(resources("Precomputed") / "Pre.qtz", true, true, true);
    writeTransitionBundle(folder, "Missing", trLibDict({ { String("type"), 2 }, { String("patchName"), String("Gone.qtz") } }));
}

} // namespace trpatchtest
