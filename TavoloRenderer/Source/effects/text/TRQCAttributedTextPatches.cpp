// The attributed-text structure patches.

#include "TavoloRenderer/Source/effects/text/TRQCAttributedTextPatches.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextRules.hpp"
#include "appkit/TextStorage.hpp"
#include "fnd/Array.hpp"

namespace {

using qc::PortType;

// Five patches that make, read, cut and measure attributed text passed between ports as
// structures. The ones that take a structure turn it into an attributed string through
// trAttributedStringOfPort, work on that, and write a string, a number or a new structure to their
// output. Most keep nothing between runs; the glyph counter holds a small text system, built in
// setup or on first use and released in cleanup. The string converter and the subrange patch also
// save their plain input values under short keys of their own. This helper wraps text as a value
// for dictionary keys and entries.
fnd::Value trString(std::string_view text) { return fnd::Value(fnd::String(text)); }

} // namespace

// An unset port yields a new empty string instead of null, so the patches below need no test of
// their own and simply work on a length of 0. The glyph-range renderer uses it too, but checks for
// a missing structure first.
fnd::Ref<fnd::AttributedString> trAttributedStringOfPort(const qc::Port& port)
{
    if (fnd::Ref<qc::Structure> text = port.structureValue())
        return TRUtilities::attributedStringWithAttributedText(*text);
    return fnd::AttributedString::createMutable();
}

// String to attributed text.

TRQCStringToAttributedText::~TRQCStringToAttributedText() { mInputString = mOutputAttributedText = nullptr; }

fnd::Ref<TRQCStringToAttributedText> TRQCStringToAttributedText::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCStringToAttributedText>("TRQCStringToAttributedText", identifier);
}

// The base class must be initialised before ports are created on the patch. The port keys are what
// compositions connect to, so renaming one breaks existing connections.
bool TRQCStringToAttributedText::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputString = createInput(PortType::String, "inputString");
    mOutputAttributedText = createOutput(PortType::Structure, "outputAttributedText");
    return treffects::allMade({ mInputString, mOutputAttributedText });
}

// Gives the whole string one set of attributes: the system font at 48 and white. The glyph-range
// renderer later scales lengths by resolution / 640, so at 1280 this text is drawn at 96.
bool TRQCStringToAttributedText::execute(qc::Context&, double, const fnd::Value&)
{
    auto attributes = fnd::Dictionary::createMutable();
    // Without a system font the entry is left out, and the text carries only its colour.
    if (fnd::Ref<appkit::Font> font = appkit::Font::systemFontOfSize(48))
        attributes->setObject(fnd::Value(font), trString(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(appkit::Color::whiteColor()), trString(appkit::NSForegroundColorAttributeName));
    auto text = fnd::AttributedString::create(fnd::String(mInputString->stringValue()), attributes);
    mOutputAttributedText->setStructureValue(TRUtilities::attributedTextWithAttributedString(*text));
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCStringToAttributedText::state() const
{
    auto state = qc::Patch::state();
    // An empty string is not written, so a saved state without the "string" key stands for an
    // empty input.
    if (!mInputString->stringValue().empty())
        state->setObject(trString(mInputString->stringValue()), trString("string"));
    return state;
}

bool TRQCStringToAttributedText::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer())) {
        const fnd::Value string = dictionary->objectForKey(trString("string"));
        // A missing key or a value of another type leaves the port as the base class left it; this
        // code does not clear it.
        if (string.isString())
            mInputString->setStringValue(string.asString().utf8());
    }
    return ok;
}

// Attributed text to string.

TRQCAttributedTextToString::~TRQCAttributedTextToString() { mInputAttributedText = mOutputString = nullptr; }

fnd::Ref<TRQCAttributedTextToString> TRQCAttributedTextToString::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAttributedTextToString>("TRQCAttributedTextToString", identifier);
}

bool TRQCAttributedTextToString::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputAttributedText = createInput(PortType::Structure, "inputAttributedText");
    mOutputString = createOutput(PortType::String, "outputString");
    return treffects::allMade({ mInputAttributedText, mOutputString });
}

// Only the characters survive; fonts, colours and other attributes are dropped. With no structure
// connected the output is an empty string.
bool TRQCAttributedTextToString::execute(qc::Context&, double, const fnd::Value&)
{
    mOutputString->setStringValue(trAttributedStringOfPort(*mInputAttributedText)->string().utf8());
    return true;
}

// Subrange.

TRQCAttributedTextSubrange::~TRQCAttributedTextSubrange()
{
    mInputAttributedText = mInputIndex = mInputLength = mOutputAttributedText = nullptr;
}

fnd::Ref<TRQCAttributedTextSubrange> TRQCAttributedTextSubrange::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAttributedTextSubrange>("TRQCAttributedTextSubrange", identifier);
}

bool TRQCAttributedTextSubrange::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputAttributedText = createInput(PortType::Structure, "inputAttributedText");
    mInputIndex = createInput(PortType::Index, "inputIndex");
    mInputLength = createInput(PortType::Index, "inputLength");
    mOutputAttributedText = createOutput(PortType::Structure, "outputAttributedText");
    return treffects::allMade({ mInputAttributedText, mInputIndex, mInputLength, mOutputAttributedText });
}

bool TRQCAttributedTextSubrange::execute(qc::Context&, double, const fnd::Value&)
{
    auto text = trAttributedStringOfPort(*mInputAttributedText);
    const uint64_t length = text->length();
    uint64_t index = mInputIndex->indexValue(), count = mInputLength->indexValue();
    // Fits the range to the text instead of failing. For a text of length 10, index 7 with count 5
    // keeps index 7 and cuts the count to 3, while index 10 with count 1 becomes an empty range at
    // 0. Index 10 with count 0 passes unchanged, being an empty range at the end. A length of 0
    // gives an empty part here, whereas the glyph-range renderer reads 0 as 1.
    if (index + count > length) {
        if (index >= length)
            index = count = 0;
        else
            count = length - index;
    }
    auto part = text->attributedSubstring({ size_t(index), size_t(count) });
    mOutputAttributedText->setStructureValue(TRUtilities::attributedTextWithAttributedString(*part));
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCAttributedTextSubrange::state() const
{
    auto state = qc::Patch::state();
    // These key pairs must match the ones in setState; changing a key on one side means saved
    // values are no longer found.
    treffects::addNamedKeys(*this, *state, { { "index", "inputIndex" }, { "length", "inputLength" } });
    return state;
}

bool TRQCAttributedTextSubrange::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyNamedKeys(*this, *dictionary, { { "index", "inputIndex" }, { "length", "inputLength" } });
    return ok;
}

// Word ranges.

TRQCAttributedTextWordRanges::~TRQCAttributedTextWordRanges() { mInputAttributedText = mOutputWordRanges = nullptr; }

fnd::Ref<TRQCAttributedTextWordRanges> TRQCAttributedTextWordRanges::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAttributedTextWordRanges>("TRQCAttributedTextWordRanges", identifier);
}

bool TRQCAttributedTextWordRanges::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputAttributedText = createInput(PortType::Structure, "inputAttributedText");
    mOutputWordRanges = createOutput(PortType::Structure, "outputWordRanges");
    return treffects::allMade({ mInputAttributedText, mOutputWordRanges });
}

// Walks the text from range to range as a double click would select them, and lists those that
// hold more than whitespace. For "Hi you" the ranges are 0–2, the space at 2, and 3–6, so the
// records are index 0 length 2 and index 3 length 3. An empty text gives an empty list rather than
// no structure.
bool TRQCAttributedTextWordRanges::execute(qc::Context&, double, const fnd::Value&)
{
    auto text = trAttributedStringOfPort(*mInputAttributedText);
    const fnd::String& string = text->string();
    const size_t length = text->length();
    auto records = fnd::Array::createMutable();
    size_t i = 0;
    while (i < length) {
        const fnd::Range word = appkit::doubleClickAtIndex(string, i);
        const size_t end = word.location + word.length;
        if (word.length == 0 || end <= i) { // never loop in place
            ++i;
            continue;
        }
        // Trimming serves only as a test; the record keeps the range as selected. Anything other
        // than whitespace passes, so a range of punctuation is listed as well.
        if (!string.substring(word).trimmingWhitespace().isEmpty()) {
            // Index and length count the same characters as the subrange patch's inputs, so a
            // record can be fed to it directly.
            auto record = fnd::Dictionary::create({ { trString("index"), fnd::Value(uint64_t(word.location)) },
                { trString("length"), fnd::Value(uint64_t(word.length)) } });
            records->addObject(fnd::Value(qc::Structure::createWithDictionary(*record)));
        }
        // Continues behind the range just handled. The check above guarantees that end is past i,
        // so the loop always finishes.
        i = end;
    }
    mOutputWordRanges->setStructureValue(qc::Structure::createWithArray(*records));
    return true;
}

// Glyph count.

TRQCAttributedTextGlyphCount::TRQCAttributedTextGlyphCount() = default;

TRQCAttributedTextGlyphCount::~TRQCAttributedTextGlyphCount() { mInputAttributedText = mOutputGlyphCount = nullptr; }

fnd::Ref<TRQCAttributedTextGlyphCount> TRQCAttributedTextGlyphCount::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCAttributedTextGlyphCount>("TRQCAttributedTextGlyphCount", identifier);
}

bool TRQCAttributedTextGlyphCount::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputAttributedText = createInput(PortType::Structure, "inputAttributedText");
    mOutputGlyphCount = createOutput(PortType::Index, "outputGlyphCount");
    return treffects::allMade({ mInputAttributedText, mOutputGlyphCount });
}

// Links storage, layout manager and container, so that text put into the storage is laid out in
// the container. The zero container size is only a start value, because execute sets the real one
// before counting.
void TRQCAttributedTextGlyphCount::buildTextSystem()
{
    mTextStorage = appkit::TextStorage::create();
    mTextContainer = appkit::TextContainer::initWithContainerSize({ 0, 0 });
    mLayoutManager = appkit::LayoutManager::create();
    // Keeps layout from running on its own between runs; it happens when execute asks for glyphs.
    mLayoutManager->setBackgroundLayoutEnabled(false);
    mLayoutManager->addTextContainer(mTextContainer);
    mTextStorage->addLayoutManager(mLayoutManager);
    // Execute makes the container exactly as large as the text. Padding at the line ends would
    // take away some of that width and could wrap lines that should fit.
    mTextContainer->setLineFragmentPadding(0);
}

bool TRQCAttributedTextGlyphCount::setup(qc::Context&)
{
    buildTextSystem();
    return true;
}

// All three objects go together, which is why execute can test the storage alone to decide whether
// the system must be built again.
void TRQCAttributedTextGlyphCount::cleanup(qc::Context&)
{
    mTextStorage = nullptr;
    mTextContainer = nullptr;
    mLayoutManager = nullptr;
}

bool TRQCAttributedTextGlyphCount::execute(qc::Context&, double, const fnd::Value&)
{
    if (!mTextStorage)
        buildTextSystem();
    auto text = trAttributedStringOfPort(*mInputAttributedText);
    mTextStorage->setAttributedString(*text);
    // The container follows the text just loaded, so a size left from a previous, shorter text
    // cannot limit the layout.
    mTextContainer->setContainerSize(appkit::attributedStringSize(*text));
    // Asks for the glyphs of all characters, since glyphs and characters need not match one to
    // one: a font with an "fi" ligature can draw those two characters as one glyph.
    const fnd::Range glyphs = mLayoutManager->glyphRangeForCharacterRange({ 0, text->length() });
    mOutputGlyphCount->setIndexValue(uint32_t(glyphs.length));
    return true;
}
