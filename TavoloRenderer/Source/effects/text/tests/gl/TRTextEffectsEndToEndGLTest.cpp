// The text effects end to end on llvmpipe: a composition written at test
// time holds a title (a text renderer with an element id, inside a layer
// macro whose renderer layer is a test effect layer), a glyph-range caption
// truncated to one line, a four-slide layout animator's slides and an
// extruded glyph of the title's first character, each drawn by the
// renderer's sprites. It is read back and rendered by qc::Renderer at three
// times into PNG files. The title covers its box as the kit's (Pango's)
// drawing of the same text covers an image of that size, the slides lie
// where the animator's tables put them, and editing the title through
// queued invocations changes the next frame.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/layout/TRLayoutAnimators.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "cg/Image.hpp"
#include "fnd/Invocation.hpp"
#include "qc/Composition.hpp"
#include "testing/Golden.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace {

constexpr int kSide = 256;

std::filesystem::path textScratchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tr-text-e2e-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// The effect layer around the composition: its register of text renderers.
class TextHostLayer final : public TRLayerProtocol, public TRTextRendererHost {
public:
    TRFloatSize pixelSize() const override { return { float(kSide), float(kSide) }; }
    TRLayerProtocol* superlayer() const override { return nullptr; }
    TRTextRendererHost* textRendererHost() override { return this; }
    void registerTextRenderer(const fnd::Ref<qc::Patch>& renderer, const std::string& id) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        renderers_[id] = renderer;
    }
    void unregisterTextRendererForElementID(const std::string& id) override
    {
        fnd::Ref<qc::Patch> released;
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto found = renderers_.find(id); found != renderers_.end()) {
            released = std::move(found->second);
            renderers_.erase(found);
        }
    }
    TRTextEditingTarget* target(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = renderers_.find(id);
        return found == renderers_.end() ? nullptr : dynamic_cast<TRTextEditingTarget*>(found->second.get());
    }

private:
    std::mutex mutex_;
    std::map<std::string, fnd::Ref<qc::Patch>> renderers_;
};

fnd::Ref<qc::Structure> whiteText(const char* text, double size)
{
    auto attributes = fnd::Dictionary::create(
        { { fnd::Value(fnd::String(appkit::NSFontAttributeName)), fnd::Value(appkit::Font::systemFontOfSize(size)) },
            { fnd::Value(fnd::String(appkit::NSForegroundColorAttributeName)), fnd::Value(appkit::Color::whiteColor()) } });
    return TRUtilities::attributedTextWithAttributedString(*fnd::AttributedString::create(fnd::String(text), attributes));
}

fnd::Ref<qc::Image> solid(uint8_t r, uint8_t g, uint8_t b)
{
    return trgltest::halvesImage(8, 8, { r, g, b, 255 }, { r, g, b, 255 });
}

// A frame's pixels as luminance 0-1, from the lower left.
struct Frame {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    explicit Frame(const cg::Image& image)
        : rgba(appkit::testing::rgbaPixels(image))
        , w(int(image.width()))
        , h(int(image.height()))
    {
    }
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4]; }
    double lum(int x, int y) const
    {
        const uint8_t* p = at(x, y);
        return (p[0] + p[1] + p[2]) / (3.0 * 255);
    }
};

// A box in composition units (centre, half sizes) as pixels.
struct Box {
    double x0, y0, x1, y1;
    static Box ofUnits(double cx, double cy, double halfW, double halfH)
    {
        auto px = [](double u) { return (u + 1) / 2 * kSide; };
        return { px(cx - halfW), px(cy - halfH), px(cx + halfW), px(cy + halfH) };
    }
    // The mean luminance inside, `inset` pixels in from the edges.
    double coverage(const Frame& f, double inset = 0) const
    {
        double sum = 0;
        int n = 0;
        for (int y = int(std::ceil(y0 + inset)); y < int(std::floor(y1 - inset)); ++y)
            for (int x = int(std::ceil(x0 + inset)); x < int(std::floor(x1 - inset)); ++x, ++n)
                sum += f.lum(x, y);
        return n ? sum / n : 0;
    }
};

// The fraction of an image of the text's own size that the kit's string
// drawing (Pango's layout) covers, white on transparent.
// `lowerQuarter`: the fraction of the lowest quarter's pixels instead (the image's row 0 is its top).
double referenceCoverage(const fnd::AttributedString& text, int w, int h, bool lowerQuarter = false)
{
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, w, h, 8, 4, true, false,
        appkit::NSCalibratedRGBColorSpace, 0, 32);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    appkit::GraphicsContext* previous = appkit::GraphicsContext::currentContext();
    appkit::GraphicsContext::setCurrentContext(context.get());
    appkit::drawAttributedStringAtPoint(text, { 0, 0 });
    appkit::GraphicsContext::setCurrentContext(previous);
    const long first = lowerQuarter ? h - h / 4 : 0;
    double sum = 0;
    for (long i = first * w; i < long(w) * h; ++i)
        sum += rep->bitmapData()[i * 4 + 3] / 255.0;
    return sum / (double(w) * double(h - first));
}

} // namespace

TEST(TRTextEffectsEndToEndGL, TitleCaptionSlidesAndGlyph)
{
    const std::filesystem::path folder = textScratchFolder();
    ASSERT_FALSE(folder.empty());
    auto& manager = qc::PatchManager::shared();
    RegisterTRQCPatches(manager);

    // The composition.
    auto root = manager.createPatchWithName("QCPatch");
    auto clear = manager.createPatchWithName("QCClear");
    clear->portForKey("inputColor")->setColorValue(0, 0, 0, 1);
    root->addSubpatch(clear, "clear");
    auto title = manager.createPatchWithName("TRQCTextRenderer");
    title->portForKey("inputElementID")->setStringValue("title");
    title->portForKey("inputAttributedText")->setStructureValue(whiteText("Title", 48));
    title->portForKey("pixelWidth")->setIndexValue(192);
    title->portForKey("pixelHeight")->setIndexValue(48);
    root->addSubpatch(title, "title");
    auto titleSprite = manager.createPatchWithName("TRQCCroppingSprite");
    root->addSubpatch(titleSprite, "titleSprite");
    ASSERT_TRUE(root->createConnection(title->portForKey("outputImage"), titleSprite->portForKey("inputImage")));
    // The caption's text comes from a string patch (the glyph-range renderer
    // saves no text of its own): the system font at 48 points, white.
    auto captionText = manager.createPatchWithName("TRQCStringToAttributedText");
    captionText->portForKey("inputString")->setStringValue("A caption far too long to stand on one line");
    root->addSubpatch(captionText, "captionText");
    auto caption = manager.createPatchWithName("TRQCAttributedGlyphRangeRenderer");
    caption->portForKey("inputContainerWidth")->setDoubleValue(200);
    caption->portForKey("inputContainerHeight")->setDoubleValue(24);
    caption->portForKey("inputResolution")->setDoubleValue(kSide);
    caption->portForKey("inputTruncateToFit")->setBooleanValue(true);
    caption->portForKey("inputLength")->setIndexValue(1000);
    root->addSubpatch(caption, "caption");
    ASSERT_TRUE(root->createConnection(
        captionText->portForKey("outputAttributedText"), caption->portForKey("inputAttributedText")));
    auto captionSprite = manager.createPatchWithName("TRQCCroppingSprite");
    root->addSubpatch(captionSprite, "captionSprite");
    ASSERT_TRUE(root->createConnection(caption->portForKey("outputImage"), captionSprite->portForKey("inputImage")));
    for (int s = 0; s < 4; ++s) {
        auto animator = manager.createPatchWithName("TRQCJavaScriptHack24_4");
        animator->portForKey("slideIndex")->setIndexValue(uint32_t(s));
        animator->portForKey("layoutStyle")->setStringValue("PP");
        animator->portForKey("inEnabled")->setBooleanValue(true);
        root->addSubpatch(animator, "animator" + std::to_string(s));
        auto slide = manager.createPatchWithName("TRQCCroppingSprite");
        slide->portForKey("inputImage")->setImageValue(nullptr);
        root->addSubpatch(slide, "slide" + std::to_string(s));
    }
    auto glyph = manager.createPatchWithName("TRQC3DAttributedGlyphRenderer");
    glyph->portForKey("positionX")->setDoubleValue(0.75);
    glyph->portForKey("positionY")->setDoubleValue(0.75);
    glyph->portForKey("width")->setDoubleValue(0.15);
    glyph->portForKey("height")->setDoubleValue(0.15);
    glyph->portForKey("depth")->setDoubleValue(0.1);
    glyph->portForKey("color")->setColorValue(1, 1, 1, 1);
    root->addSubpatch(glyph, "glyph");
    ASSERT_TRUE(root->createConnection(title->portForKey("outputSpecial"), glyph->portForKey("inputSpecial")));
    const std::string file = (folder / "TextEffects.qtz").string();
    ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile(file));
    // With TR_FUZZ_SEEDS_DIR set, the file is also a seed of the composition fuzz target.
    if (const char* seeds = std::getenv("TR_FUZZ_SEEDS_DIR"))
        ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile((std::filesystem::path(seeds) / "TRTextEffects.qtz").string()));

    // Read back, inside the layer macro of a test effect layer.
    auto composition = qc::Composition::fromFile(file);
    ASSERT_TRUE(composition);
    bool complete = false;
    auto loaded = composition->createPatch({}, &complete);
    ASSERT_TRUE(loaded && complete);
    TextHostLayer host;
    auto layer = TRQCLayer::createWithTRLayer(&host);
    ASSERT_TRUE(layer && layer->addSubpatch(loaded, "effect"));
    auto top = manager.createPatchWithName("QCPatch");
    top->addSubpatch(layer, "layer");
    trgltest::GLFixture f(kSide, kSide);
    auto renderer = qc::Renderer::create(f.qcContext, top);
    auto node = [&](const char* key) { return loaded->nodeForKey(key); };
    const fnd::Ref<qc::Image> colours[4] = { solid(255, 0, 0), solid(0, 255, 0), solid(0, 0, 255), solid(255, 255, 0) };

    // The title's sprite as large in the frame as the title's image, in the top band.
    auto placeTitle = [&] {
        auto special = node("title")->portForKey("outputSpecial")->structureValue();
        const double w = special ? double(special->memberForKey("width").integerValue()) : 0;
        const double h = special ? double(special->memberForKey("height").integerValue()) : 0;
        node("titleSprite")->portForKey("inputX")->setDoubleValue(-0.2);
        node("titleSprite")->portForKey("inputY")->setDoubleValue(0.7);
        node("titleSprite")->portForKey("inputWidth")->setDoubleValue(2 * w / kSide);
        node("titleSprite")->portForKey("inputHeight")->setDoubleValue(2 * h / kSide);
        return Box::ofUnits(-0.2, 0.7, w / kSide, h / kSide);
    };
    auto placeCaption = [&] {
        const double w = node("caption")->portForKey("outputTextWidth")->indexValue();
        const double h = node("caption")->portForKey("outputTextHeight")->indexValue();
        node("captionSprite")->portForKey("inputY")->setDoubleValue(-0.85);
        node("captionSprite")->portForKey("inputWidth")->setDoubleValue(2 * w / kSide);
        node("captionSprite")->portForKey("inputHeight")->setDoubleValue(2 * h / kSide);
    };
    // The slides at the end of their motion (scaled to half the frame, in the middle band).
    auto context = qc::Context::create();
    auto placeSlides = [&](uint32_t phase) {
        std::vector<Box> boxes;
        for (int s = 0; s < 4; ++s) {
            qc::Patch* animator = node(("animator" + std::to_string(s)).c_str());
            animator->portForKey("phaseIndex")->setIndexValue(phase);
            animator->portForKey("phaseDuration")->setDoubleValue(6);
            animator->portForKey("phaseTime")->setDoubleValue(6);
            EXPECT_TRUE(animator->execute(*context, 0, {}));
            auto motion = animator->portForKey("slideAnimation")->structureValue();
            auto end = [&](const char* key) {
                return motion->memberForKey(key).asDictionary()->objectForKey(fnd::Value("end")).doubleValue();
            };
            const double w = end("width") / 2, h = end("height") / 2, x = end("x") / 2, y = end("y") / 2;
            qc::Patch* slide = node(("slide" + std::to_string(s)).c_str());
            slide->portForKey("inputImage")->setImageValue(w > 0 && h > 0 ? colours[s] : nullptr);
            slide->portForKey("inputX")->setDoubleValue(x);
            slide->portForKey("inputY")->setDoubleValue(y);
            slide->portForKey("inputWidth")->setDoubleValue(std::max(w, 0.0));
            slide->portForKey("inputHeight")->setDoubleValue(std::max(h, 0.0));
            boxes.push_back(Box::ofUnits(x, y, w / 2, h / 2));
        }
        return boxes;
    };
    auto render = [&](double t, const char* name) {
        EXPECT_TRUE(renderer->renderAtTime(t));
        auto image = renderer->createSnapshotImage();
        EXPECT_TRUE(image);
        const std::string path = (folder / name).string();
        EXPECT_TRUE(appkit::testing::writePNG(*image, path));
        auto png = appkit::testing::readImage(path);
        EXPECT_TRUE(png);
        return Frame(*png);
    };

    // A first pass lays the title out; the sprites then take its sizes.
    placeSlides(0);
    render(0, "warmup.png");
    ASSERT_TRUE(host.target("title"));
    Box titleBox = placeTitle();
    placeCaption();

    const uint32_t phases[3] = { 0, 1, 2 };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto slides = placeSlides(phases[i]);
        const Frame frame = render(i, ("frame-" + std::to_string(i) + ".png").c_str());
        // The title: covered as Pango covers the same text at the image's size.
        auto special = node("title")->portForKey("outputSpecial")->structureValue();
        auto shown = TRUtilities::attributedStringWithAttributedText(*special->memberForKey("attributedText").as<qc::Structure>());
        const double reference = referenceCoverage(*shown, int(special->memberForKey("width").integerValue()),
            int(special->memberForKey("height").integerValue()));
        EXPECT_GT(reference, 0.05);
        EXPECT_NEAR(titleBox.coverage(frame), reference, 0.02);
        // Upright: the lowest quarter (the descender space) as bare as the reference's.
        const int titleHeight = int(special->memberForKey("height").integerValue());
        const Box lower { titleBox.x0, titleBox.y0, titleBox.x1, titleBox.y0 + titleHeight / 4 };
        const double referenceLower
            = referenceCoverage(*shown, int(special->memberForKey("width").integerValue()), titleHeight, true);
        EXPECT_NEAR(lower.coverage(frame), referenceLower, 0.03);
        EXPECT_GT(reference - referenceLower, 0.05); // the quarter differs, so a flipped title would show
        // The slides: each lit in its colour where the table puts it (first group in, then out).
        for (int s = 0; s < 4; ++s) {
            const Box& b = slides[size_t(s)];
            if (b.x1 - b.x0 < 4 || b.y1 - b.y0 < 4)
                continue;
            const uint8_t* centre = frame.at(int((b.x0 + b.x1) / 2), int((b.y0 + b.y1) / 2));
            const uint8_t* expected = s == 0 ? (const uint8_t*)"\xff\x00\x00" : s == 1 ? (const uint8_t*)"\x00\xff\x00"
                : s == 2 ? (const uint8_t*)"\x00\x00\xff" : (const uint8_t*)"\xff\xff\x00";
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(centre[c], expected[c], 3) << "slide " << s;
        }
        // The caption is one line: its image is the box, and it shows lit pixels.
        EXPECT_EQ(node("caption")->portForKey("outputTextHeight")->indexValue(), 24u);
        EXPECT_EQ(node("caption")->portForKey("outputTextWidth")->indexValue(), 200u);
        EXPECT_GT(Box::ofUnits(0, -0.85, 100.0 / kSide, 12.0 / kSide).coverage(frame), 0.05);
        // The extruded "T" lights its box and nothing around it.
        const Box glyphBox = Box::ofUnits(0.75, 0.75, 0.15, 0.15);
        EXPECT_GT(glyphBox.coverage(frame), 0.05);
        EXPECT_LT(Box::ofUnits(0.75, 0.3, 0.1, 0.05).coverage(frame), 0.01);
    }

    // Editing through the queue changes the next frame.
    const Frame before = render(3, "before-edit.png");
    node("title")->portForKey("editMode")->setBooleanValue(true);
    render(4, "editing.png");
    auto typing = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
    typing->setArgument(fnd::Value(fnd::String("Edited text")), 0);
    ASSERT_TRUE(host.target("title")->propagateInvocationToEditingTextView(typing));
    node("title")->portForKey("editMode")->setBooleanValue(false);
    render(5, "edited-layout.png");
    titleBox = placeTitle();
    const Frame after = render(6, "edited.png");
    auto special = node("title")->portForKey("outputSpecial")->structureValue();
    EXPECT_EQ(TRUtilities::attributedStringWithAttributedText(*special->memberForKey("attributedText").as<qc::Structure>())
                  ->string(),
        "Edited text");
    double difference = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            difference += std::fabs(after.lum(x, y) - before.lum(x, y));
    EXPECT_GT(difference, 50);

    top = nullptr;
    renderer = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
