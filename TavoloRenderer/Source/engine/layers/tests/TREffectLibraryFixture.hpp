#pragma once
// The effect library of the effect-layer tests, written at test time through
// the composition authoring library into the user's library folder of the
// test's temporary home ($XDG_DATA_HOME/WendlowSlideshow, which the test
// main makes), once per process and before the effect manager first reads
// it: writeEffectLibrary() from every fixture's SetUp.
//   "TwoImages"   two image infos (the second with a show-time script and
//                 "Crop to Fit"), "seed", text0..text5, "attributes"
//   "Multi"       the multi-image flag and two infos; publishes "images"
//   "Ports"       no infos: image0 (a sprite), image1 (a number port),
//                 image2, image2Edited, image2Targeted, "seed" as a string,
//                 text10001
//   "Editable"    text0, text1, their "Edited" ports, text0Targeted,
//                 text1Targeted and "timeFromOuterSpace"
//   "Accum"       supportsAccumulation; image0 and "accumulatedImage"
//   "Pair"        two image infos: image0 on the left half, image1 on the right
//   "AccumUnder"  supportsAccumulation: "accumulatedImage" full frame, image0
//                 over its right half
//   transition "KeeperCut" (a bundle asking for source and target
//                 pictures): the source passed through until its end
//   frames "Frame" (an image pass-through with "attributes" and the preset
//   "Warm" {a: 5, b: 6}) and "NoImage" (no image ports)
//   "JustASlide", "Movable_Titles" (isOpaque YES in its description),
//   "Clear" (isOpaque NO), "WatercolorsPanelsA", "Broken" (a file that is
//   not a composition)
// Threads: written once before the tests run.

#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"
#include "qc/Authoring.hpp"
#include "qc/PatchManager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace treffecttest {

using fnd::String;
using fnd::Value;

inline Value dict(std::initializer_list<std::pair<Value, Value>> entries) { return Value(fnd::Dictionary::create(entries)); }
inline Value array(std::initializer_list<Value> values)
{
    auto made = fnd::Array::createMutable();
    for (const Value& v : values)
        made->addObject(v);
    return Value(made);
}

inline void writeComposition(const std::filesystem::path& path, const std::function<void(qc::Author&, qc::Patch&)>& build)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    ASSERT_TRUE(root);
    build(author, *root);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(author.write(*root, path.string())) << (author.faults().empty() ? "" : author.faults().front());
    // With TR_FUZZ_SEEDS_DIR set the compositions are also kept there, as
    // seeds of the composition fuzzer.
    if (const char* seeds = std::getenv("TR_FUZZ_SEEDS_DIR"); seeds && *seeds) {
        std::error_code ec;
        std::filesystem::copy_file(path, std::filesystem::path(seeds) / ("TREffectLayer" + path.filename().string()),
            std::filesystem::copy_options::overwrite_existing, ec);
    }
}

inline void addSprite(qc::Author& author, qc::Patch& root, const std::string& key, const std::string& port)
{
    author.add(root, "TRQCCroppingSprite", key);
    author.add(root, "TRQCLayerInfo", key + "Info");
    author.connect(root, key + "Info", "outputWidth", key, "inputWidth");
    author.connect(root, key + "Info", "outputHeight", key, "inputHeight");
    author.publish(root, key, "inputImage", port);
}

// A sprite of `port` over the left (x = -0.5) or right (x = 0.5) half of
// the layer (its width 2, so each half is 1 wide).
inline void addHalfSprite(qc::Author& author, qc::Patch& root, const std::string& key, const std::string& port, double x)
{
    qc::Patch* sprite = author.add(root, "TRQCCroppingSprite", key);
    author.add(root, "TRQCLayerInfo", key + "Info");
    author.connect(root, key + "Info", "outputHeight", key, "inputHeight");
    author.publish(root, key, "inputImage", port);
    if (sprite) {
        author.set(*sprite, "inputWidth", 1.0);
        author.set(*sprite, "inputX", x);
    }
}

inline void publishSplitter(qc::Author& author, qc::Patch& root, const char* cls, const char* input, const std::string& port)
{
    author.add(root, cls, "split_" + port);
    author.publish(root, "split_" + port, input, port);
}

inline void writeEffectLibraryNow()
{
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(data && *data);
        const std::filesystem::path folder = std::filesystem::path(data) / "WendlowSlideshow";
        const std::filesystem::path effects = folder / "Effects";
        writeComposition(effects / "TwoImages.qtz", [](qc::Author& a, qc::Patch& r) {
            addSprite(a, r, "s0", "image0");
            addSprite(a, r, "s1", "image1");
            publishSplitter(a, r, "TRQCSplitterIndex", "inputIndex", "seed");
            publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", "attributes");
            for (int i = 0; i < 6; ++i)
                publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", "text" + std::to_string(i));
            publishSplitter(a, r, "TRQCSplitterNumber", "inputNumber", "mainDuration");
        });
        writeComposition(effects / "Multi.qtz", [](qc::Author& a, qc::Patch& r) {
            publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", "images");
        });
        writeComposition(effects / "Ports.qtz", [](qc::Author& a, qc::Patch& r) {
            addSprite(a, r, "s0", "image0");
            publishSplitter(a, r, "TRQCSplitterNumber", "inputNumber", "image1");
            publishSplitter(a, r, "TRQCSplitterImage", "inputImage", "image2");
            publishSplitter(a, r, "TRQCSplitterImage", "inputImage", "image2Edited");
            publishSplitter(a, r, "TRQCSplitterImage", "inputImage", "image2Targeted");
            publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", "seed");
            publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", "text10001");
        });
        writeComposition(effects / "Editable.qtz", [](qc::Author& a, qc::Patch& r) {
            for (const char* text : { "text0", "text1" }) {
                publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", text);
                publishSplitter(a, r, "TRQCSplitterBoolean", "inputBoolean", std::string(text) + "Edited");
                publishSplitter(a, r, "TRQCSplitterBoolean", "inputBoolean", std::string(text) + "Targeted");
            }
            publishSplitter(a, r, "TRQCSplitterNumber", "inputNumber", "timeFromOuterSpace");
        });
        writeComposition(effects / "Accum.qtz", [](qc::Author& a, qc::Patch& r) {
            addSprite(a, r, "s0", "image0");
            addSprite(a, r, "acc", "accumulatedImage");
        });
        writeComposition(effects / "Pair.qtz", [](qc::Author& a, qc::Patch& r) {
            addHalfSprite(a, r, "left", "image0", -0.5);
            addHalfSprite(a, r, "right", "image1", 0.5);
        });
        writeComposition(effects / "AccumUnder.qtz", [](qc::Author& a, qc::Patch& r) {
            addSprite(a, r, "acc", "accumulatedImage");
            addHalfSprite(a, r, "right", "image0", 0.5);
        });
        for (const char* id : { "JustASlide", "Movable_Titles", "Clear", "WatercolorsPanelsA" })
            writeComposition(effects / (std::string(id) + ".qtz"),
                [](qc::Author& a, qc::Patch& r) { addSprite(a, r, "s0", "image0"); });
        std::ofstream(effects / "Broken.qtz") << "not a composition";
        const std::filesystem::path frames = folder / "Frames";
        writeComposition(frames / "Frame.qtz", [](qc::Author& a, qc::Patch& r) {
            a.add(r, "TRQCSplitterImage", "pass");
            a.publish(r, "pass", "inputImage", "inputImage");
            a.publish(r, "pass", "outputImage", "outputImage");
            publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", "attributes");
            publishSplitter(a, r, "TRQCSplitterIndex", "inputIndex", "framedPixelWidth");
            publishSplitter(a, r, "TRQCSplitterIndex", "inputIndex", "framedPixelHeight");
        });
        writeComposition(frames / "NoImage.qtz", [](qc::Author& a, qc::Patch& r) {
            publishSplitter(a, r, "TRQCSplitterStructure", "inputStructure", "attributes");
        });
        ASSERT_TRUE(fnd::plist::writeFile((folder / "FrameDescriptions.plist").string(),
            dict({ { String("Frame"),
                       dict({ { String("presets"),
                           dict({ { String("Warm"), dict({ { String("a"), 5 }, { String("b"), 6 } }) } }) } }) },
                { String("NoImage"), dict({}) } }),
            fnd::plist::Format::XML, true));

        const Value twoInfos = array({ dict({}),
            dict({ { String("glidezoomType"), String("Crop to Fit") }, { String("canHandleGlidezoom"), true },
                { String("showTimeScript"), String("'{2, 3}'") } }) });
        ASSERT_TRUE(fnd::plist::writeFile((folder / "EffectDescriptions.plist").string(),
            dict({ { String("TwoImages"), dict({ { String("imageInputInfo"), twoInfos } }) },
                { String("Multi"),
                    dict({ { String("hasMultiImageInput"), true },
                        { String("imageInputInfo"),
                            array({ dict({ { String("sizeScript"), String("first") } }),
                                dict({ { String("sizeScript"), String("last") } }) }) } }) },
                { String("Ports"), dict({}) },
                { String("Editable"), dict({}) },
                { String("Accum"),
                    dict({ { String("supportsAccumulation"), true },
                        { String("imageInputInfo"), array({ dict({}) }) } }) },
                { String("Pair"), dict({ { String("imageInputInfo"), array({ dict({}), dict({}) }) } }) },
                { String("AccumUnder"),
                    dict({ { String("supportsAccumulation"), true },
                        { String("imageInputInfo"), array({ dict({}) }) } }) },
                { String("JustASlide"), dict({ { String("imageInputInfo"), array({ dict({}) }) } }) },
                { String("Movable_Titles"), dict({ { String("isOpaque"), true } }) },
                { String("Clear"), dict({ { String("isOpaque"), false } }) },
                { String("WatercolorsPanelsA"), dict({}) },
                { String("Broken"), dict({}) } }),
            fnd::plist::Format::XML, true));

        const std::filesystem::path keeper = folder / "Transitions" / "KeeperCut.tvlTransition" / "Contents" / "Resources";
        writeComposition(keeper / "Keeper.qtz", [](qc::Author& a, qc::Patch& r) {
            a.add(r, "TRQCSplitterImage", "source");
            a.publish(r, "source", "inputImage", "inputImage");
            a.publish(r, "source", "outputImage", "outputImage");
            a.add(r, "TRQCSplitterImage", "target");
            a.publish(r, "target", "inputImage", "inputTargetImage");
        });
        ASSERT_TRUE(fnd::plist::writeFile((keeper / "TransitionDescription.plist").string(),
            dict({ { String("type"), 2 }, { String("patchName"), String("Keeper.qtz") },
                { String("needsSourceLayerImage"), true }, { String("needsTargetLayerImage"), true } }),
            fnd::plist::Format::XML, true));
        ASSERT_TRUE(fnd::plist::writeFile((keeper / "LocalizedDescription.plist").string(),
            dict({ { String("_LOCALIZABLE_"), dict({}) } }), fnd::plist::Format::XML, true));
}

inline void writeEffectLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterAllWeNeed();
        writeEffectLibraryNow();
    });
}

} // namespace treffecttest
