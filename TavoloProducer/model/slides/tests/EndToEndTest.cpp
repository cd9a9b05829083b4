// A host's road through slides: photographs (JPEGs written at test time,
// and the face photographs when the fixtures are present) in an effect with
// a frame, limited texts, filters on a layer, an effect and a slide, and
// pan-and-zoom paths; evaluation at the show times; look-ups by time, path
// and element ID; the saved model read back into a new document; every step
// undone to the empty document.

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace slidetest;
namespace fs = std::filesystem;

namespace {

// A gradient photograph written as a JPEG through the image I/O library.
bool writeJPEG(const std::string& path, size_t width, size_t height)
{
    // Four bytes a pixel with no padding between rows, so pixel (x, y) starts at byte (y * width +
    // x) * 4; a 64 by 48 picture takes 12288 bytes.
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(y * width + x) * 4];
            // Red grows from left to right and green from top to bottom. The division is by the
            // width, not width - 1, so at width 64 the last column gets 63 * 255 / 64 = 251.
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = 128;
            // The fourth byte is filler: the image below is declared with kAlphaNoneSkipLast,
            // which ignores it.
            p[3] = 255;
        }
    // The row length of width * 4 must agree with the packing used in the loop above. The pixel
    // vector is moved into the data object here, so it must not be read afterwards.
    auto image = cg::Image::create(width, height, 8, 32, width * 4,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaNoneSkipLast,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels))), nullptr, false,
        cg::kCGRenderingIntentDefault);
    // The last argument announces how many images will be added; exactly one addImage call
    // follows.
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(image);
    // The file counts as written only once finalize succeeds, so its result is what the caller
    // gets.
    return destination->finalize();
}

// Returns exactly three paths, one for each image slot of the "Show" effect. The two written JPEGs
// always come first, so the first two entries differ.
std::vector<std::string> photographs(const fs::path& folder)
{
    std::vector<std::string> paths;
    for (const char* name : { "a.jpg", "b.jpg" }) {
        const std::string path = (folder / name).string();
        // An EXPECT rather than an ASSERT, because gtest's fatal checks can only be used in
        // functions that return void.
        EXPECT_TRUE(writeJPEG(path, 64, 48)) << path;
        paths.push_back(path);
    }
#ifdef LUM_FACE_FIXTURES
    for (const char* name : { "messi5.jpg", "astronaut.png" })
        if (fs::exists(fs::path(LUM_FACE_FIXTURES) / name))
            paths.push_back((fs::path(LUM_FACE_FIXTURES) / name).string());
#endif
    // Pads or trims to three. Without fixtures the list becomes a, b, b; with both fixtures
    // present the fourth entry is cut off, so astronaut.png is used only when messi5.jpg is
    // missing.
    paths.resize(3, paths.back());
    return paths;
}

// Gives the whole text one font, so the size at index 0 stands for the entire string.
fnd::Ref<fnd::AttributedString> styled(const char* text, double size)
{
    auto font = appkit::Font::fontWithName("DejaVu Sans", size);
    return fnd::AttributedString::create(String(text),
        Dictionary::create({ { Value(String(appkit::NSFontAttributeName)), Value(font) } }));
}

// Reads a value straight from the model filter's table, without converting it back to the
// producer's form, so a test can see what was really stored. The filter must already be bound,
// since modelFilter() is dereferenced unchecked; a missing table gives an empty value.
Value storedValue(const TPFilter& filter, const char* key)
{
    auto table = filter.modelFilter()
                     ->attributeForKey(String(kTCFilterAttributeCIFilterAttributesKey))
                     .asDictionary();
    return table ? table->objectForKey(Value(key)) : Value();
}

} // namespace

// Runs one document through building, evaluation, look-up, saving, reading and undoing. The steps
// build on each other: the values set on the first slide, the effect and the layer are the ones
// expected in the document read back, and the final undo has to take back every one of them.
TEST_F(SlideLibrary, AHostsRoadThroughSlides)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (fs::path(tmp && *tmp ? tmp : "/tmp") / "producer-slides-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer and not the string's constant data.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const fs::path folder(name.data());
    const auto photos = photographs(folder);

    ProducerTestHost host;
    // The layer already belongs to the host's document, so the edits below reach the model and the
    // undo stack as they are made.
    auto layer = boundLayer(host);
    auto container = TPEffectContainer::effectContainer();
    layer->addEffectContainer(container);
    auto effect = TPEffect::effectWithEffectIDAndPaths(String("Show"),
        TPEffect::Paths { String(photos[0]), String(photos[1]), String(photos[2]) });
    container->addEffect(effect);
    ASSERT_EQ(effect->slides().size(), 3u);
    auto slide = effect->slides()[0];

    slide->setFrame(TPFrame::frameWithFrameID(String("Thin")));
    // Clearing first guarantees that "Title" lands in text slot 0 and "Sub" in slot 1, which
    // matters because only slot 0 has a largest font size.
    effect->removeAllTexts();
    effect->addTexts({ TPText::textWithAttributedString(styled("Title", 48)),
        TPText::textWithAttributedString(styled("Sub", 20)) });
    // The fixture sets maxFontSize 36 for the first text slot, so the 48 point title comes out at
    // 36.
    EXPECT_EQ(effect->texts()[0]
                  ->attributedString()
                  ->attributeAtIndex(String(appkit::NSFontAttributeName), 0)
                  .as<appkit::Font>()
                  ->pointSize(),
        36);

    // The same filter goes on three kinds of owner because the owner decides the units the model
    // receives.
    auto onLayer = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    auto onEffect = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    auto onSlide = TPFilter::filterWithFilterID(String("ProbeGeometry"));
    layer->addFilter(onLayer);
    effect->addFilter(onEffect);
    slide->addFilter(onSlide);
    for (const auto& f : { onLayer, onEffect, onSlide })
        f->setFilterAttributeForKey(Value(String("{0.25, 0.75}")), String("inputCenter"));
    // On a layer or an effect a position v is stored as 2v - 1: 0.25 becomes -0.5 and 0.75 becomes
    // 0.5. On a slide it is stored unchanged.
    EXPECT_EQ(storedValue(*onLayer, "inputCenter").stringValue().str(), "{-0.5, 0.5}");
    EXPECT_EQ(storedValue(*onEffect, "inputCenter").stringValue().str(), "{-0.5, 0.5}");
    EXPECT_EQ(storedValue(*onSlide, "inputCenter").stringValue().str(), "{0.25, 0.75}");
    // A distance is doubled without being shifted. The comparison is exact and against 0.2f, so it
    // expects the stored number to have float precision.
    EXPECT_EQ(storedValue(*onLayer, "inputRadius").doubleValue(), 0.2f)
        << "the default 0.1 in the model's units";

    // Pan and zoom over the effect's time line, evaluated at the show times.
    auto centre = TPAnimationPath::animationPath();
    // Path times are fractions of the effect's full duration, so 0 and 1 span the whole effect and
    // not just the time this slide is visible.
    centre->createKeyframeWithPointAtTime({ 0.5, 0.5 }, 0);
    centre->createKeyframeWithPointAtTime({ 0.25, 0.75 }, 1);
    slide->setAnimationPathForKey(centre, String(kTPSlideAnimatedCropCenterKey));
    auto zoom = TPAnimationPath::animationPath();
    zoom->createKeyframeWithScalarAtTime(1, 0);
    zoom->createKeyframeWithScalarAtTime(2, 1);
    slide->setAnimationPathForKey(zoom, String(kTPSlideAnimatedCropZoomKey));
    const double full = effect->fullDuration();
    // Dividing by the full duration turns the slide's show times into path times.
    const double start = slide->showTime() / full,
                 end = (slide->showTime() + slide->showDuration()) / full;
    // The zoom runs in a straight line from 1 at time 0 to 2 at time 1, so its value at time t is
    // 1 + t.
    EXPECT_DOUBLE_EQ(TPUtilities::computeScalarValueForAnimationPath(*zoom, start, 0), 1 + start);
    EXPECT_DOUBLE_EQ(TPUtilities::computeScalarValueForAnimationPath(*zoom, end, 0), 1 + end);
    const fnd::Point mid = TPUtilities::computePointValueForAnimationPath(*centre, 0.5, {});
    // Halfway between 0.5 and 0.25.
    EXPECT_DOUBLE_EQ(mid.x, 0.375);
    // The keyframes were made before the path was attached to the slide, so attaching must have
    // carried both into the model.
    EXPECT_EQ(centre->modelPath()->countOfKeyframes(), 2u);

    // Look-ups by time, path and element ID.
    EXPECT_EQ(TPUtilities::effectContainersForTimeInDocument(1, *host.doc).size(), 1u);
    // Without the fixture photographs, slides 1 and 2 share the same path, so the look-up has to
    // return the first match.
    EXPECT_EQ(
        TPUtilities::slideForPathInDocument(String(photos[1]), *host.doc), effect->slides()[1]);
    // The number in the element ID counts from zero: "text1" is the second text.
    EXPECT_EQ(TPUtilities::textForElementIDWithTCContainerEffectInDocument(
                  String("text1"), effect->container().get(), *host.doc),
        effect->texts()[1]);

    // The saved model, read back, rebuilds the same show.
    auto data = host.doc->montage()->data();
    ASSERT_NE(data, nullptr);
    auto stored = TCMontage::createWithData(*data);
    ASSERT_NE(stored, nullptr);
    auto reader = TPDocument::document();
    // The montage must be in place before recreate, which builds the producer's objects from it.
    reader->setMontage(stored);
    reader->recreate();
    ASSERT_EQ(reader->layers().size(), 1u);
    const auto& readLayer = reader->layers()[0];
    ASSERT_EQ(readLayer->filters().size(), 1u);
    // The model holds {-0.5, 0.5} for the layer's filter; reading applies (v + 1) / 2 and gives
    // the producer's form back.
    EXPECT_EQ(
        readLayer->filters()[0]->filterAttributeForKey(String("inputCenter")).stringValue().str(),
        "{0.25, 0.75}");
    ASSERT_EQ(readLayer->effectContainers().size(), 1u);
    ASSERT_EQ(readLayer->effectContainers()[0]->effects().size(), 1u);
    const auto readEffect = readLayer->effectContainers()[0]->effects()[0];
    ASSERT_EQ(readEffect->slides().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(*readEffect->slides()[i]->path(), String(photos[i])) << i;
    const auto readSlide = readEffect->slides()[0];
    ASSERT_NE(readSlide->frame(), nullptr);
    EXPECT_EQ(readSlide->frame()->frameID()->str(), "Thin");
    // The frame was never edited, so this 4 is the width in the "Default" preset of "Thin".
    EXPECT_EQ(readSlide->frame()->frameAttributeForKey(String("width")).integerValue(), 4);
    ASSERT_EQ(readSlide->filters().size(), 1u);
    EXPECT_EQ(
        readSlide->filters()[0]->filterAttributeForKey(String("inputCenter")).stringValue().str(),
        "{0.25, 0.75}");
    ASSERT_EQ(readEffect->filters().size(), 1u);
    EXPECT_EQ(
        readEffect->filters()[0]->filterAttributeForKey(String("inputCenter")).stringValue().str(),
        "{0.25, 0.75}");
    ASSERT_EQ(readEffect->texts().size(), 2u);
    ASSERT_NE(readEffect->texts()[0]->attributedString(), nullptr);
    EXPECT_EQ(readEffect->texts()[0]->attributedString()->string().str(), "Title");
    auto readFont = readEffect->texts()[0]
                        ->attributedString()
                        ->attributeAtIndex(String(appkit::NSFontAttributeName), 0)
                        .as<appkit::Font>();
    ASSERT_NE(readFont, nullptr) << "the saved text keeps its font";
    // The limited size was saved, not the 48 points the title was created with.
    EXPECT_EQ(readFont->pointSize(), 36);
    // Looked up by the literal key instead of the constant used when setting the path, which ties
    // down the key's spelling.
    auto readCentre = readSlide->animationPathForKey(String("center"));
    ASSERT_NE(readCentre, nullptr);
    auto readKeys = readCentre->orderedKeyframes();
    ASSERT_EQ(readKeys.size(), 2u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(fnd::dynamicRefCast<TPAnimationKeyframe2D>(readKeys[1])->point(),
        (fnd::Point { 0.25, 0.75 }));
    ASSERT_NE(readSlide->animationPathForKey(String("scale")), nullptr);
    reader->close();

    // Undo to the start.
    while (host.undo->canUndo())
        host.undo->undo();
    // The loop stops only when no step is left, so an empty document means that adding the layer
    // was itself undoable and that no later edit escaped the undo stack.
    EXPECT_TRUE(host.doc->layers().empty());
    fs::remove_all(folder);
}
