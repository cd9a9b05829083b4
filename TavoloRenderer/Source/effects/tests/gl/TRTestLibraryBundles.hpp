#pragma once
// Effect and transition bundles of the effect library written at test time,
// for the shows played end to end: a bundle writer (Info.plist, the
// description, an empty localized description and the composition) and the shatter
// transition's composition, a 3D transition drawn straight into the frame:
// the map generator (told when the serial layer precomputes) over the two
// pictures, the image generator timed by the transition's progress (motion
// type 1, eight layers) and the mega sprite drawing the eight pieces.
// Threads: written once, before any manager reads the library.

#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace treffecttest {

/// Writes `folder`/`kind`/`name`.`extension` with `description` (in
/// `descriptionName`.plist) and the composition "`name`.qtz" that `build` makes.
inline void writeLibraryBundle(const std::filesystem::path& folder, const char* kind, const char* extension,
    const char* descriptionName, const std::string& name, Value description,
    const std::function<void(qc::Author&, qc::Patch&)>& build)
{
    const std::filesystem::path bundle = folder / kind / (name + "." + extension) / "Contents";
    std::filesystem::create_directories(bundle / "Resources");
    ASSERT_TRUE(fnd::plist::writeFile((bundle / "Info.plist").string(),
        dict({ { String("CFBundleIdentifier"), String("test." + name) } }), fnd::plist::Format::XML, true));
    auto* entries = dynamic_cast<fnd::Dictionary*>(description.objectPointer());
    ASSERT_TRUE(entries);
    auto completed = fnd::Dictionary::createMutable();
    completed->setDictionary(*entries);
    completed->setObject(String(name + ".qtz"), String("patchName"));
    ASSERT_TRUE(fnd::plist::writeFile((bundle / "Resources" / (std::string(descriptionName) + ".plist")).string(), Value(completed),
        fnd::plist::Format::XML, true));
    ASSERT_TRUE(fnd::plist::writeFile((bundle / "Resources" / "LocalizedDescription.plist").string(),
        dict({ { String("_LOCALIZABLE_"), dict({}) } }), fnd::plist::Format::XML, true));
    writeComposition(bundle / "Resources" / (name + ".qtz"), build);
}

/// A transition bundle (`folder`/Transitions/`name`.tvlTransition).
inline void writeTransitionBundle(const std::filesystem::path& folder, const std::string& name, Value description,
    const std::function<void(qc::Author&, qc::Patch&)>& build)
{
    writeLibraryBundle(folder, "Transitions", "tvlTransition", "TransitionDescription", name, std::move(description), build);
}

/// An effect bundle (`folder`/Effects/`name`.tvlEffect).
inline void writeEffectBundle(const std::filesystem::path& folder, const std::string& name, Value description,
    const std::function<void(qc::Author&, qc::Patch&)>& build)
{
    writeLibraryBundle(folder, "Effects", "tvlEffect", "EffectDescription", name, std::move(description), build);
}

/// The shatter composition, its maps `pixelWidth` × `pixelHeight`.
inline void buildShatterComposition(qc::Author& a, qc::Patch& root, int64_t pixelWidth, int64_t pixelHeight)
{
    a.add(root, "TRQCSplitterImage", "source");
    a.add(root, "TRQCSplitterImage", "target");
    qc::Patch* maps = a.add(root, "TRQCShatterMapGenerator", "maps");
    qc::Patch* pieces = a.add(root, "TRQCShatterImageGenerator", "pieces");
    qc::Patch* sprite = a.add(root, "TRQCShatterMegaSprite", "sprite");
    a.add(root, "QCTime", "time");
    ASSERT_TRUE(maps && pieces && sprite);
    a.set(*maps, "inputPixelWidth", fnd::Value(pixelWidth));
    a.set(*maps, "inputPixelHeight", fnd::Value(pixelHeight));
    a.set(*pieces, "inputLayerCount", fnd::Value(int64_t(8)));
    a.set(*pieces, "inputType", fnd::Value(int64_t(1)));
    a.set(*sprite, "iterationCount", fnd::Value(int64_t(8)));
    a.set(*sprite, "inputCount", fnd::Value(int64_t(8)));
    a.set(*sprite, "width", fnd::Value(2.0));
    a.set(*sprite, "height", fnd::Value(2.0));
    a.connect(root, "time", "outputTime", "pieces", "inputTime");
    a.connect(root, "source", "outputImage", "maps", "inputSourceImage");
    a.connect(root, "target", "outputImage", "maps", "inputTargetImage");
    a.connect(root, "source", "outputImage", "sprite", "inputImage");
    a.connect(root, "target", "outputImage", "sprite", "inputTargetImage");
    a.connect(root, "maps", "outputSourceImage", "sprite", "inputMap");
    a.connect(root, "maps", "outputTargetImage", "sprite", "inputTargetMap");
    a.connect(root, "pieces", "outputImages", "sprite", "images");
    a.connect(root, "pieces", "outputIndices", "sprite", "indices");
    for (std::string axis : { "X", "Y", "Z" }) {
        a.connect(root, "pieces", "output3D" + axis + "Rotations", "sprite", "3DRotation" + axis + "s");
        a.connect(root, "pieces", "output3D" + axis + "RotationOrigins", "sprite", "3DRotationOrigins" + axis + "s");
        a.connect(root, "pieces", "output3D" + axis + "Translations", "sprite", "3DTranslation" + axis + "s");
        a.connect(root, "pieces", "output" + axis + "Positions", "sprite", "position" + axis + "s");
        a.connect(root, "pieces", "output" + axis + "Rotations", "sprite", "rotation" + axis + "s");
        a.connect(root, "pieces", "outputGlobal" + axis + "Rotation", "sprite", "globalRotation" + axis);
        a.connect(root, "pieces", "outputGlobal" + axis + "RotationOrigin", "sprite", "globalRotationOrigin" + axis);
        a.connect(root, "pieces", "outputGlobal" + axis + "Translation", "sprite", "globalTranslation" + axis);
    }
    a.publish(root, "source", "inputImage", "inputImage");
    a.publish(root, "target", "inputImage", "inputTargetImage");
    a.publish(root, "maps", "inputIsPrecomputing", "isPrecomputing");
}

/// The description of a 3D transition drawn from source and target pictures.
inline Value pictureTransitionDescription()
{
    return dict({ { String("type"), 3 }, { String("needsSourceLayerImage"), true }, { String("needsTargetLayerImage"), true } });
}

} // namespace treffecttest
