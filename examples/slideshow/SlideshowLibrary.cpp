// Writes the small effect library of the demo's slideshow at build time,
// through the composition authoring library against the live registry:
//   lumetra-demo-slideshow-library <folder>
// <folder>/WendlowSlideshow gets EffectDescriptions.plist and Effects/:
//   "DemoTitle"  a dark ground and the effect's first text ("text0") drawn
//                fitted into a box across the middle;
//   "DemoSlide"  the effect's photograph ("image0") filling the layer;
//   "DemoTurn"   the photograph a little smaller, turning slowly about its
//                centre over the dark ground as the slide plays.
// The transitions are the renderer's own (the built-in 3D one) and its
// image-filter ones, which need no entry here.
// The entries carry the producer's facts as well (phases, drop zones,
// presets, the title's text settings), and <folder>/WendlowSlideshow/Styles
// gets the style "Lumetra" that the authoring controller applies: one serial
// layer of the two photograph effects (three to one), a photograph for two
// seconds each, cut from one to the next on the music's beats, the title
// first, no pan and zoom; its colour scheme "Night" gives white titles.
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

bool gFailed = false;
constexpr const char* kStyle = "Lumetra";
constexpr const char* kMainLayer = "photos";
constexpr const char* kColorScheme = "Night"; // white titles over the dark ground
constexpr const char* kDefaultTitle = "Lumetra";

void fail(const std::string& line)
{
    std::fprintf(stderr, "lumetra-demo-slideshow-library: %s\n", line.c_str());
    gFailed = true;
}

void write(qc::Author& author, const qc::Patch& root, const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fnd::Ref<fnd::Error> error;
    if (!author.write(root, path.string(), &error)) {
        for (const auto& fault : author.faults())
            fail(path.string() + ": " + fault);
        fail(path.string() + ": " + (error ? error->localizedDescription().str() : std::string("not written")));
    }
}

Value dict(std::initializer_list<std::pair<Value, Value>> entries) { return Value(fnd::Dictionary::create(entries)); }
Value array(std::initializer_list<Value> values) { return Value(fnd::Array::create(values)); }

// The ground every effect draws first: a dark blue-grey.
void addGround(qc::Author& author, qc::Patch& root)
{
    if (qc::Patch* clear = author.add(root, "QCClear", "ground"))
        clear->portForKey("inputColor")->setColorValue(0.06, 0.07, 0.10, 1);
}

void writeTitle(const fs::path& path)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    if (!root)
        return fail("no QCPatch");
    addGround(author, *root);
    // The text fitted into 576 × 96 pixels, drawn on a quad of the same
    // proportions (1.8 × 0.3 units of a layer two units wide).
    if (qc::Patch* text = author.add(*root, "TRQCTextRenderer", "title")) {
        text->portForKey("inputElementID")->setStringValue("title");
        author.set(*text, "pixelWidth", Value(576));
        author.set(*text, "pixelHeight", Value(96));
    }
    if (qc::Patch* sprite = author.add(*root, "TRQCCroppingSprite", "titleSprite")) {
        author.set(*sprite, "inputWidth", Value(1.8));
        author.set(*sprite, "inputHeight", Value(0.3));
    }
    author.connect(*root, "title", "outputImage", "titleSprite", "inputImage");
    author.publish(*root, "title", "inputAttributedText", "text0");
    write(author, *root, path);
}

void writeSlide(const fs::path& path)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    if (!root)
        return fail("no QCPatch");
    addGround(author, *root);
    author.add(*root, "TRQCCroppingSprite", "photo");
    author.add(*root, "TRQCLayerInfo", "layerInfo");
    author.connect(*root, "layerInfo", "outputWidth", "photo", "inputWidth");
    author.connect(*root, "layerInfo", "outputHeight", "photo", "inputHeight");
    author.publish(*root, "photo", "inputImage", "image0");
    write(author, *root, path);
}

void writeTurn(const fs::path& path)
{
    qc::Author author;
    auto root = author.make("QCPatch");
    if (!root)
        return fail("no QCPatch");
    addGround(author, *root);
    // A degree a second about the view axis, the photograph at 86 % of the
    // layer's height and in its own proportions (3:2).
    if (qc::Patch* photo = author.add(*root, "TRQCCroppingSprite", "photo")) {
        author.set(*photo, "inputWidth", Value(1.45));
        author.set(*photo, "inputHeight", Value(0.97));
    }
    author.add(*root, "QCTime", "time");
    author.connect(*root, "time", "outputTime", "photo", "inputRZ");
    author.publish(*root, "photo", "inputImage", "image0");
    write(author, *root, path);
}

void writePlist(const fs::path& path, const Value& value)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (!fnd::plist::writeFile(path.string(), value, fnd::plist::Format::XML, false))
        fail(path.string() + ": not written");
}

// The style bundle: its description, an empty localized description and its version.
void writeStyle(const fs::path& library)
{
    const auto weighted = [](const char* preset, int likelihood) {
        return dict({ { String("presetID"), String(preset) }, { String("likelihood"), likelihood } });
    };
    const Value layer = dict({ { String("zIndex"), 0 }, { String("hasImages"), true }, { String("type"), String("serial") },
        { String("effectPresets"), array({ weighted("DemoSlide/Default", 3), weighted("DemoTurn/Default", 1) }) },
        { String("recommendedEffectDuration"), 2.0 }, { String("minimumEffectDuration"), 1.0 },
        { String("autoGlidezoomLikelihood"), 0.0 } });
    const Value style = dict({ { String("mainLayer"), String(kMainLayer) }, { String("backgroundColor"), String("0.06 0.07 0.1 1") },
        { String("colorSchemes"),
            dict({ { String(kColorScheme),
                dict({ { String("titleText"), String("1 1 1 1") }, { String("background"), String("0.06 0.07 0.1 1") } }) } }) },
        { String("titleEffects"),
            array({ dict({ { String("presetID"), String("DemoTitle/Default") }, { String("layer"), String(kMainLayer) },
                { String("likelihood"), 1 } }) }) },
        { String("layout"), dict({ { String(kMainLayer), layer } }) } });
    const fs::path bundle = library / "Styles" / (std::string(kStyle) + ".tvlStyle") / "Contents";
    writePlist(bundle / "Resources" / "StyleDescription.plist", style);
    writePlist(bundle / "Resources" / "LocalizedDescription.plist", dict({ { String("_LOCALIZABLE_"), dict({}) } }));
    writePlist(bundle / "Info.plist", dict({ { String("CFBundleVersion"), String("1.0") } }));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumetra-demo-slideshow-library <folder>\n");
        return 2;
    }
    RegisterTRQCPatches(qc::PatchManager::shared());
    const fs::path library = fs::path(argv[1]) / "WendlowSlideshow";
    writeTitle(library / "Effects" / "DemoTitle.qtz");
    writeSlide(library / "Effects" / "DemoSlide.qtz");
    writeTurn(library / "Effects" / "DemoTurn.qtz");
    const Value onePhoto = array({ dict({}) });
    const Value defaultPreset = dict({ { String("Default"), dict({ { String("attributes"), dict({}) } }) } });
    // A photograph effect: one landscape drop zone, two seconds on screen.
    const auto photoEffect = [&] {
        return dict({ { String("isOpaque"), true }, { String("imageInputInfo"), onePhoto },
            { String("numberOfImages"), 1 }, { String("imageAspectRatios"), dict({ { String("image0"), 1.5 } }) },
            { String("phaseInDuration"), 0.0 }, { String("mainDuration"), 2.0 }, { String("phaseOutDuration"), 0.0 },
            { String("minimumEffectDuration"), 1.0 }, { String("presets"), defaultPreset } });
    };
    const Value titleSettings = array({ dict({ { String("title"), String(kDefaultTitle) },
        { String("fontName"), String("DejaVuSans") }, { String("fontSize"), 64 }, { String("fontColor"), String("1 1 1 1") } }) });
    const Value descriptions = dict({ { String("DemoTitle"),
                                          dict({ { String("isOpaque"), true }, { String("numberOfTexts"), 1 },
                                              { String("phaseInDuration"), 0.0 }, { String("mainDuration"), 2.0 },
                                              { String("phaseOutDuration"), 0.0 },
                                              { String("presets"),
                                                  dict({ { String("Default"),
                                                      dict({ { String("attributes"),
                                                          dict({ { String("textSettings"), titleSettings } }) } }) } }) } }) },
        { String("DemoSlide"), photoEffect() }, { String("DemoTurn"), photoEffect() } });
    if (!fnd::plist::writeFile((library / "EffectDescriptions.plist").string(), descriptions, fnd::plist::Format::XML, true))
        fail((library / "EffectDescriptions.plist").string() + ": not written");
    writeStyle(library);
    return gFailed ? 1 : 0;
}
