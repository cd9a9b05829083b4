// The glyph-range renderer.

#include "TavoloRenderer/Source/effects/text/TRQCAttributedGlyphRangeRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCAttributedTextPatches.hpp"
#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "fnd/Log.hpp"
#include "qc/Image.hpp"

// Lays out an attributed-text structure in a box and outputs a picture of a glyph range together
// with the range's rectangle. The work happens in execute, which reloads the text into one shared
// TRTextLayout, scales it, fits the box, possibly shortens the text, and only then asks for the
// rectangle and picture. Each of those steps changes the layout that the next one measures, so
// their order matters. The layout object lives between runs, but its text is replaced on each run
// that has a text. This predicate keeps the text input out of saved state, and both state and
// setState pass it on.
bool trtext::skipsAttributedText(const qc::Port& port)
{
    return treffects::skipsByDefault(port) || port.key() == "inputAttributedText";
}

// Defined here rather than in the header because mLayout is a unique_ptr to a type the header only
// forward-declares; creating and destroying it needs the full TRTextLayout.
TRQCAttributedGlyphRangeRenderer::TRQCAttributedGlyphRangeRenderer() = default;

TRQCAttributedGlyphRangeRenderer::~TRQCAttributedGlyphRangeRenderer()
{
    mInputAttributedText = mInputIndex = mInputLength = mInputContainerWidth = mInputContainerHeight = nullptr;
    mInputResolution = mInputTruncateToFit = mInputTruncateFromCenter = mInputCropToWidth = nullptr;
    mInputCropToHeight = mInputIsEditing = nullptr;
    mOutputImage = mOutputOriginX = mOutputOriginY = mOutputPixelWidth = mOutputPixelHeight = nullptr;
    mOutputTextWidth = mOutputTextHeight = nullptr;
}

fnd::Ref<TRQCAttributedGlyphRangeRenderer> TRQCAttributedGlyphRangeRenderer::createWithIdentifier(
    const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAttributedGlyphRangeRenderer>("TRQCAttributedGlyphRangeRenderer", identifier);
}

bool TRQCAttributedGlyphRangeRenderer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mInputAttributedText = createInput(PortType::Structure, "inputAttributedText");
    mInputIndex = createInput(PortType::Index, "inputIndex");
    mInputLength = createInput(PortType::Index, "inputLength");
    mInputContainerWidth = createInput(PortType::Number, "inputContainerWidth");
    mInputContainerHeight = createInput(PortType::Number, "inputContainerHeight");
    mInputResolution = createInput(PortType::Number, "inputResolution");
    mInputTruncateToFit = createInput(PortType::Boolean, "inputTruncateToFit");
    mInputTruncateFromCenter = createInput(PortType::Boolean, "inputTruncateFromCenter");
    mInputCropToWidth = createInput(PortType::Boolean, "inputCropToWidth");
    mInputCropToHeight = createInput(PortType::Boolean, "inputCropToHeight");
    mInputIsEditing = createInput(PortType::Boolean, "inputIsEditing");
    mOutputImage = createOutput(PortType::Image, "outputImage");
    mOutputOriginX = createOutput(PortType::Index, "outputOriginX");
    mOutputOriginY = createOutput(PortType::Index, "outputOriginY");
    mOutputPixelWidth = createOutput(PortType::Index, "outputPixelWidth");
    mOutputPixelHeight = createOutput(PortType::Index, "outputPixelHeight");
    mOutputTextWidth = createOutput(PortType::Index, "outputTextWidth");
    mOutputTextHeight = createOutput(PortType::Index, "outputTextHeight");
    // A port added above must also join this list, or a failure to create it would go unnoticed
    // here and execute would use a null pointer.
    return treffects::allMade({ mInputAttributedText, mInputIndex, mInputLength, mInputContainerWidth,
        mInputContainerHeight, mInputResolution, mInputTruncateToFit, mInputTruncateFromCenter, mInputCropToWidth,
        mInputCropToHeight, mInputIsEditing, mOutputImage, mOutputOriginX, mOutputOriginY, mOutputPixelWidth,
        mOutputPixelHeight, mOutputTextWidth, mOutputTextHeight });
}

bool TRQCAttributedGlyphRangeRenderer::setup(qc::Context&)
{
    mLayout = std::make_unique<TRTextLayout>();
    return true;
}

void TRQCAttributedGlyphRangeRenderer::cleanup(qc::Context&) { mLayout.reset(); }

// Covers the run without a text structure; execute then still returns true, so an unconnected
// input is not an error.
void TRQCAttributedGlyphRangeRenderer::clearOutputs()
{
    mOutputImage->setImageValue(nullptr);
    for (qc::Port* port :
        { mOutputOriginX, mOutputOriginY, mOutputPixelWidth, mOutputPixelHeight, mOutputTextWidth, mOutputTextHeight })
        port->setIndexValue(0);
}

bool TRQCAttributedGlyphRangeRenderer::execute(qc::Context&, double, const fnd::Value&)
{
    fnd::Ref<qc::Structure> structure = mInputAttributedText->structureValue();
    if (!structure) {
        clearOutputs();
        return true;
    }
    if (!mLayout)
        mLayout = std::make_unique<TRTextLayout>();
    TRTextLayout& layout = *mLayout;
    auto text = trAttributedStringOfPort(*mInputAttributedText);
    const size_t k = mInputIndex->indexValue();
    const size_t n = mInputLength->indexValue() == 0 ? 1 : mInputLength->indexValue();
    const double W = mInputContainerWidth->doubleValue(), H = mInputContainerHeight->doubleValue();
    double R = mInputResolution->doubleValue();
    const bool cropWidth = mInputCropToWidth->booleanValue(), cropHeight = mInputCropToHeight->booleanValue();
    // Written as a negated test so that a NaN resolution also falls back to the reference width,
    // which gives a scale of 1.
    if (!(R > 0))
        R = trtext::kReferenceWidth;

    // Reloading the text on each run matters because scaling and truncation both edit the storage
    // in place. At a resolution of 1280 the factor is 2; without the reload a second run would
    // scale the already doubled text again, to 4.
    layout.storage().setAttributedString(*text);
    TRTextLayout::resizeTextStorage(layout.storage(), R / trtext::kReferenceWidth);

    // A side that is to be cropped starts out unbounded, so that the text's natural size can be
    // measured first. An uncropped side takes its given limit at once.
    double w = TRTextLayout::kUnbounded, h = TRTextLayout::kUnbounded;
    if (!cropWidth && W > 0 && W < TRTextLayout::kUnbounded)
        w = float(W);
    if (!cropHeight && H > 0 && H < TRTextLayout::kUnbounded)
        h = float(H);
    layout.setContainerSize({ w, h });
    fnd::Size size = layout.renderedSizeForGlyphRange(0, n);
    // The limit is applied only when the text reaches it. With W = 300, a text measuring 420 is
    // laid out again in a box 300 wide, while one measuring 200 keeps the unbounded width. The new
    // measurement is needed because wrapping to W changes the height tested next.
    if (cropWidth && W > 0 && size.width >= W) {
        w = W;
        layout.setContainerSize({ w, h });
        size = layout.renderedSizeForGlyphRange(0, n);
    }
    if (cropHeight && H > 0 && size.height >= H) {
        h = H;
        layout.setContainerSize({ w, h });
    }
    // m is the glyph length used from here on. It stays at n unless truncation reports a change;
    // then it becomes the length of the shortened text, so 40 requested and 25 left gives 25.
    size_t m = n;
    if (mInputTruncateToFit->booleanValue()
        && layout.truncateTextToFitContainer(mInputTruncateFromCenter->booleanValue(), mInputIsEditing->booleanValue()))
        m = layout.storage().length();
    // Shortened text may no longer fill the box, so a cropped side is pulled in to the new size:
    // with W = 300 and a text now 280 wide, w becomes 280. Width goes first and is measured again,
    // since the height test below depends on the lines that result.
    if (m != n) {
        size = layout.renderedSizeForGlyphRange(0, m);
        if (cropWidth && W > 0 && W > size.width) {
            w = size.width;
            layout.setContainerSize({ w, h });
            size = layout.renderedSizeForGlyphRange(0, m);
        }
        if (cropHeight && H > 0 && H > size.height) {
            h = size.height;
            layout.setContainerSize({ w, h });
        }
    }

    // The rectangle and the picture are requested with the same k and m, after the last change to
    // the box, so that both describe the same layout.
    fnd::Rect rect = layout.rectForGlyphRange(k, m);
    fnd::Ref<appkit::Image> picture = layout.imageForGlyphRange(k, m);
    fnd::Ref<qc::Image> image;
    bool made = true;
    // No picture at all is a normal result and still returns true. A picture that cannot be turned
    // into a bitmap image is logged and makes execute return false, after the outputs have been
    // written.
    if (picture) {
        auto* rep = picture->bestRepresentationForDevice();
        fnd::Ref<cg::Image> bitmap = rep ? rep->CGImage() : nullptr;
        image = bitmap ? qc::Image::withBitmap(bitmap) : nullptr;
        if (!image) {
            made = false;
            fnd::logText("Glyph range image could not be made");
        }
    }
    // Without an image the rectangle is zeroed, so the outputs never give a position for a picture
    // that is absent.
    if (!image)
        rect = {};
    mOutputImage->setImageValue(image);
    mOutputOriginX->setIndexValue(trPixelCount(rect.origin.x));
    mOutputOriginY->setIndexValue(trPixelCount(rect.origin.y));
    mOutputPixelWidth->setIndexValue(trPixelCount(rect.size.width));
    mOutputPixelHeight->setIndexValue(trPixelCount(rect.size.height));
    // The text size comes from the whole image, not from the range: a range 40 wide inside an
    // image 300 wide gives a pixel width of 40 and a text width of 300.
    const fnd::Rect bounds = image ? image->bounds() : fnd::Rect {};
    mOutputTextWidth->setIndexValue(trPixelCount(bounds.size.width));
    mOutputTextHeight->setIndexValue(trPixelCount(bounds.size.height));
    return made;
}

fnd::Ref<fnd::Dictionary> TRQCAttributedGlyphRangeRenderer::state() const
{
    auto state = qc::Patch::state();
    treffects::addInputSnapshot(*this, *state, trtext::skipsAttributedText);
    return state;
}

// Uses the same skip rule as state, so the two agree on which inputs are saved. A value that is
// not a dictionary leaves the inputs as the base class left them, and the base class's result is
// returned either way.
bool TRQCAttributedGlyphRangeRenderer::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(*this, *dictionary, trtext::skipsAttributedText);
    return ok;
}
