// The glyph extractor and the text size patch.

#include "TavoloRenderer/Source/effects/text/TRQCTextMeasures.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCAttributedGlyphRangeRenderer.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCAttributedTextPatches.hpp"
#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "appkit/StringDrawing.hpp"
#include "fnd/Log.hpp"

#include <cmath>

namespace {

using qc::PortType;

// The fallback is a fresh empty string, so a missing special structure, or one without a structure
// under "attributedText", is laid out as a text of length 0 and the glyph lookup returns zeros.
fnd::Ref<fnd::AttributedString> trSpecialText(const fnd::Ref<qc::Structure>& special)
{
    if (special)
        if (auto text = special->memberForKey("attributedText").as<qc::Structure>())
            return TRUtilities::attributedStringWithAttributedText(*text);
    return fnd::AttributedString::createMutable();
}

// Clamping comes before the narrowing to float: 40000 becomes 32768 and -5 becomes 0. The upper
// bound also keeps the growth limit in rectForGlyphAtIndex() from going below 0, and whole numbers
// in this range are exact in a float.
float trSpecialDimension(const fnd::Ref<qc::Structure>& special, const char* key)
{
    if (!special)
        return 0;
    const double value = double(special->memberForKey(key).integerValue());
    return float(std::clamp(value, 0.0, TRQCRenderedTextGlyphExtractor::kLargestContainer));
}

} // namespace

// Glyph extractor.

TRQCRenderedTextGlyphExtractor::TRQCRenderedTextGlyphExtractor() = default;

TRQCRenderedTextGlyphExtractor::~TRQCRenderedTextGlyphExtractor()
{
    mInputSpecial = mInputIndex = mOutputOriginX = mOutputOriginY = mOutputPixelWidth = mOutputPixelHeight = nullptr;
}

fnd::Ref<TRQCRenderedTextGlyphExtractor> TRQCRenderedTextGlyphExtractor::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCRenderedTextGlyphExtractor>("TRQCRenderedTextGlyphExtractor", identifier);
}

// The names given here are the keys that state() and setState() use to reach the ports, so
// renaming "inputIndex" means changing both tables too.
bool TRQCRenderedTextGlyphExtractor::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputSpecial = createInput(PortType::Structure, "inputSpecial");
    mInputIndex = createInput(PortType::Index, "inputIndex");
    mOutputOriginX = createOutput(PortType::Index, "outputOriginX");
    mOutputOriginY = createOutput(PortType::Index, "outputOriginY");
    mOutputPixelWidth = createOutput(PortType::Index, "outputPixelWidth");
    mOutputPixelHeight = createOutput(PortType::Index, "outputPixelHeight");
    return treffects::allMade(
        { mInputSpecial, mInputIndex, mOutputOriginX, mOutputOriginY, mOutputPixelWidth, mOutputPixelHeight });
}

bool TRQCRenderedTextGlyphExtractor::setup(qc::Context&)
{
    mLayout = std::make_unique<TRTextLayout>(0);
    return true;
}

// A later execute() finds no layout and builds a new one, so running after clean-up needs no
// second set-up.
void TRQCRenderedTextGlyphExtractor::cleanup(qc::Context&) { mLayout.reset(); }

// Expects mLayout to exist with its text and starting container size already set, as execute()
// does. The search may leave the container larger than it was, and the returned rectangle is
// measured in that final container.
fnd::Rect TRQCRenderedTextGlyphExtractor::rectForGlyphAtIndex(size_t k)
{
    TRTextLayout& layout = *mLayout;
    if (k >= layout.storage().length())
        return {};
    appkit::LayoutManager& manager = layout.layoutManager();
    const fnd::Size start = layout.container().containerSize();
    // Whether the glyph is laid out with the container grown by `g` points.
    fnd::Rect used;
    fnd::Range line;
    // Each probe resizes the container and overwrites both `used` and `line`. The code after the
    // search reads these, so the last probe has to be the one for the chosen growth.
    auto laidOutAt = [&](double g) {
        layout.setContainerSize({ start.width + g, start.height + g });
        used = layout.laidOutUsedRect(k, &line);
        return used.size.width != 0 || used.size.height != 0;
    };
    // Growing a point per pass until the glyph is laid out finds the least
    // such growth; the same growth is found here by doubling and halving,
    // which takes logarithmically many layouts. Growth stops at the largest
    // container (an image that size holds no more text).
    const double limit = kLargestContainer - std::max(start.width, start.height);
    if (!laidOutAt(0)) {
        // `low` is the largest growth known to fail, starting with the 0 just tried, and `high` is
        // the next one to try. If 5 points are needed, 1, 2 and 4 fail and 8 succeeds, leaving low
        // 4 and high 8.
        double low = 0, high = 1;
        while (high <= limit && !laidOutAt(high)) {
            low = high;
            high *= 2;
        }
        // Doubling can step over the limit without trying it. With a starting side of 32000 the
        // limit is 768: 512 fails, 1024 is too large, so 768 itself is tried. When the limit
        // equals `low`, it has already failed and is not laid out again.
        if (high > limit) {
            if (!(limit > low) || !laidOutAt(limit)) {
                fnd::logText(fnd::format("Glyph %zu is not laid out in a container of %.0f points", k,
                    kLargestContainer).utf8());
                return {};
            }
            high = limit;
        }
        // Halving keeps `low` failing and `high` succeeding until they are a point apart, which
        // relies on a larger container still laying out the glyph. From 4 and 8 with 5 needed: 6
        // succeeds, 5 succeeds, and the loop stops with high 5.
        while (high - low > 1) {
            const double middle = std::floor((low + high) / 2);
            if (laidOutAt(middle))
                high = middle;
            else
                low = middle;
        }
        // The last probe may have been a failing one. With 6 needed, the halving tries 6 and then
        // 5, so the container, `used` and `line` belong to 5 until this call lays the text out at
        // 6 again.
        laidOutAt(high);
    }
    if (!line.found())
        return {};
    // Read after the search, because the flip to y up must use the height of the container the
    // glyph was finally laid out in. With a height of 100 and a used rectangle at y 10, 20 high, y
    // becomes 99 - 10 - 20 = 69.
    const float ch = float(layout.container().containerSize().height);
    const float x = float(used.origin.x + manager.locationForGlyphAtIndex(k).x);
    const float y = (ch - 1) - float(used.origin.y) - float(used.size.height);
    const float height = float(used.size.height);
    // The right edge defaults to that of the line's used rectangle, which serves the last glyph of
    // the line. When another glyph follows on the same line, its left edge is taken instead: a
    // next glyph at 30.4 gives trunc(31.4) = 31, so a glyph starting at 12.25 is 18.75 wide.
    float right = std::trunc(float(used.origin.x + used.size.width + 1));
    if (k + 1 < line.max())
        right = std::trunc(float(used.origin.x + manager.locationForGlyphAtIndex(k + 1).x + 1));
    return { { x, y }, { right - x, height } };
}

// The text and the container size are set anew on each run, before the lookup, so growth left by
// the previous search does not carry over into this one.
bool TRQCRenderedTextGlyphExtractor::execute(qc::Context&, double, const fnd::Value&)
{
    if (!mLayout)
        mLayout = std::make_unique<TRTextLayout>(0);
    fnd::Ref<qc::Structure> special = mInputSpecial->structureValue();
    mLayout->storage().setAttributedString(*trSpecialText(special));
    mLayout->setContainerSize({ trSpecialDimension(special, "width"), trSpecialDimension(special, "height") });
    const fnd::Rect rect = rectForGlyphAtIndex(mInputIndex->indexValue());
    mOutputOriginX->setIndexValue(trPixelCount(rect.origin.x));
    mOutputOriginY->setIndexValue(trPixelCount(rect.origin.y));
    mOutputPixelWidth->setIndexValue(trPixelCount(rect.size.width));
    mOutputPixelHeight->setIndexValue(trPixelCount(rect.size.height));
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCRenderedTextGlyphExtractor::state() const
{
    auto state = qc::Patch::state();
    treffects::addNamedKeys(*this, *state, { { "index", "inputIndex" } });
    return state;
}

// The base result is returned unchanged, and "index" is applied even when the base reports
// failure. A state that is not a dictionary leaves the index to the base class.
bool TRQCRenderedTextGlyphExtractor::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyNamedKeys(*this, *dictionary, { { "index", "inputIndex" } });
    return ok;
}

// Text size.

TRQCAttributedTextSize::TRQCAttributedTextSize() = default;

TRQCAttributedTextSize::~TRQCAttributedTextSize()
{
    mInputAttributedText = mInputIndex = mInputLength = mInputContainerWidth = mInputContainerHeight = nullptr;
    mInputResolution = mInputCropToWidth = mInputCropToHeight = mOutputPixelWidth = mOutputPixelHeight = nullptr;
}

fnd::Ref<TRQCAttributedTextSize> TRQCAttributedTextSize::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAttributedTextSize>("TRQCAttributedTextSize", identifier);
}

bool TRQCAttributedTextSize::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputAttributedText = createInput(PortType::Structure, "inputAttributedText");
    mInputIndex = createInput(PortType::Index, "inputIndex");
    mInputLength = createInput(PortType::Index, "inputLength");
    mInputContainerWidth = createInput(PortType::Number, "inputContainerWidth");
    mInputContainerHeight = createInput(PortType::Number, "inputContainerHeight");
    mInputResolution = createInput(PortType::Number, "inputResolution");
    mInputCropToWidth = createInput(PortType::Boolean, "inputCropToWidth");
    mInputCropToHeight = createInput(PortType::Boolean, "inputCropToHeight");
    mOutputPixelWidth = createOutput(PortType::Index, "outputPixelWidth");
    mOutputPixelHeight = createOutput(PortType::Index, "outputPixelHeight");
    return treffects::allMade({ mInputAttributedText, mInputIndex, mInputLength, mInputContainerWidth,
        mInputContainerHeight, mInputResolution, mInputCropToWidth, mInputCropToHeight, mOutputPixelWidth,
        mOutputPixelHeight });
}

bool TRQCAttributedTextSize::setup(qc::Context&)
{
    mLayout = std::make_unique<TRTextLayout>(0);
    return true;
}

void TRQCAttributedTextSize::cleanup(qc::Context&) { mLayout.reset(); }

// Scales the fonts to the output resolution, chooses a container from the box and the crop flags,
// then measures the requested glyphs in it. The container is chosen after scaling because the box
// is compared with the scaled text.
bool TRQCAttributedTextSize::execute(qc::Context&, double, const fnd::Value&)
{
    if (!mLayout)
        mLayout = std::make_unique<TRTextLayout>(0);
    TRTextLayout& layout = *mLayout;
    const size_t k = mInputIndex->indexValue();
    const size_t n = mInputLength->indexValue() == 0 ? 1 : mInputLength->indexValue();
    const double W = mInputContainerWidth->doubleValue(), H = mInputContainerHeight->doubleValue();
    double R = mInputResolution->doubleValue();
    const bool cropWidth = mInputCropToWidth->booleanValue(), cropHeight = mInputCropToHeight->booleanValue();
    // Written as a negation so that NaN is caught along with 0 and negative values; the font
    // factor then comes out as 1.
    if (!(R > 0))
        R = trtext::kReferenceWidth;
    // The unscaled input text is put back before each scaling, so factors do not build up from run
    // to run. A resolution of twice the reference width doubles the input's font sizes, however
    // often the patch runs.
    layout.storage().setAttributedString(*trAttributedStringOfPort(*mInputAttributedText));
    TRTextLayout::resizeTextStorage(layout.storage(), R / trtext::kReferenceWidth);

    double w = TRTextLayout::kUnbounded, h = TRTextLayout::kUnbounded;
    // Without cropping, a usable width limits the container at once. Zero, negative, NaN and
    // oversized values leave it unbounded, as does cropping, which is settled below once the
    // natural size is known.
    if (!cropWidth && W > 0 && W < TRTextLayout::kUnbounded)
        w = W;
    if (!cropHeight && H > 0 && H < TRTextLayout::kUnbounded)
        h = H;
    layout.setContainerSize({ w, h });
    const fnd::Size natural = appkit::attributedStringSize(layout.storage().attributedString());
    // Cropping narrows the container for a text wider than the box and leaves others unbounded: at
    // W 200, a natural width of 300 gives 200, while 150 changes nothing. The new `w` is kept
    // because the height step sets both dimensions again.
    if (cropWidth && W > 0 && natural.width > W) {
        w = W;
        layout.setContainerSize({ w, h });
    }
    // The height compared is the natural one, taken before any narrowing, so lines added by
    // wrapping at W do not count towards it.
    if (cropHeight && H > 0 && natural.height > H)
        layout.setContainerSize({ w, H });
    const fnd::Size size = layout.renderedSizeForGlyphRange(k, n);
    mOutputPixelWidth->setIndexValue(trPixelCount(size.width));
    mOutputPixelHeight->setIndexValue(trPixelCount(size.height));
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCAttributedTextSize::state() const
{
    auto state = qc::Patch::state();
    treffects::addInputSnapshot(*this, *state, trtext::skipsAttributedText);
    return state;
}

// The filter must be the one state() uses, so that the inputs read back are the same set that was
// written.
bool TRQCAttributedTextSize::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(*this, *dictionary, trtext::skipsAttributedText);
    return ok;
}
