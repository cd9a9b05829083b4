// libFuzzer target over the text patches' saved states: the bytes become a
// text renderer's or a glyph-range renderer's state and its attributed text
// (raw archive bytes now and then, otherwise a text built from the bytes:
// unpaired surrogates, unknown fonts, sizes of 0, NaN or 10^6 points,
// negative kerning and spacing, boxes of 0 or 10^9), which is then laid out
// and rendered at a small size, twice, headless. Every input lays out within
// the kit's bounds or gives no image: no crash, no endless loop.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCAttributedGlyphRangeRenderer.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCTextRenderer.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "qc/Context.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Drives one of two text patches through setState, setup, execute and cleanup with a state built
// from the input. Bytes is the one cursor that all helpers advance; past the end it reads 0, so
// short input cannot fail and the loops stop by testing empty(). units makes the characters,
// attributes the styling of a run, and text joins runs into a structure. The first byte picks the
// patch and the second chooses raw archive bytes or a built text. The text renderer gets its text
// through the state, the glyph-range renderer through a port.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) { }
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return w;
    }
    // Half the selectors give 0 to 199.99, the range of ordinary font sizes. An exhausted input
    // selects case 0, so each further number is not-a-number.
    double number()
    {
        switch (byte() % 10) {
        case 0: return std::nan("");
        case 1: return 0;
        case 2: return 1e6;
        case 3: return 1e9;
        case 4: return -(word() % 100000) / 100.0;
        default: return (word() % 20000) / 100.0;
        }
    }
    /// The rest of the bytes, at most `count`.
    std::string take(size_t count)
    {
        // The inner min keeps the unsigned subtraction from wrapping. With 10 bytes, the cursor at
        // 7 and a count of 100, 3 bytes are returned.
        const size_t n = std::min(count, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::u16string units(Bytes& bytes)
{
    std::u16string text;
    // Three draws in four ask for at most 39 units, the rest for up to 1999, so that most runs
    // stay fast. The loop also ends with the input.
    const size_t count = bytes.byte() % 4 == 0 ? size_t(bytes.word() % 2000) : size_t(bytes.byte() % 40);
    for (size_t i = 0; i < count && !bytes.empty(); ++i) {
        switch (bytes.byte() % 12) {
        // Nothing pairs this half with the next unit on purpose, though case 1 straight after it
        // does form a valid pair.
        case 0: text.push_back(char16_t(0xD800 + bytes.byte())); break; // unpaired surrogates
        case 1: text.push_back(char16_t(0xDC00 + bytes.byte())); break;
        case 2: text.push_back(u'\n'); break;
        // A combining acute accent, which may also stand first in the text with no base character
        // before it.
        case 3: text.push_back(u'\u0301'); break;
        case 4: text.push_back(char16_t(bytes.word() & 0xFFFF)); break;
        default: text.push_back(char16_t(u'a' + bytes.byte() % 26)); break;
        }
    }
    return text;
}

// Builds the styling of one run. Apart from the font, each attribute is present only on some
// draws, so layout also meets runs that leave it out.
fnd::Ref<fnd::Dictionary> attributes(Bytes& bytes)
{
    static const char* kFonts[] = { "LiberationSans", "DejaVu Sans", "No Such Font", "" };
    auto d = fnd::Dictionary::createMutable();
    auto key = [](std::string_view name) { return fnd::Value(fnd::String(name)); };
    const double size = bytes.number();
    // The list mixes real names with an unknown and an empty one, so the lookup can fail and the
    // system font steps in.
    if (auto font = appkit::Font::fontWithName(kFonts[bytes.byte() % 4], size))
        d->setObject(fnd::Value(font), key(appkit::NSFontAttributeName));
    else if (auto fallback = appkit::Font::systemFontOfSize(std::fmod(std::fabs(size), 200) + 1))
        d->setObject(fnd::Value(fallback), key(appkit::NSFontAttributeName));
    if (bytes.byte() % 2)
        d->setObject(fnd::Value(float(bytes.number())), key(appkit::NSKernAttributeName));
    if (bytes.byte() % 3 == 0)
        d->setObject(fnd::Value(float(bytes.number())), key(appkit::NSBaselineOffsetAttributeName));
    if (bytes.byte() % 3 == 0) {
        auto style = appkit::MutableParagraphStyle::create();
        // The metrics are drawn independently, so the minimum line height may exceed the maximum
        // and an indent may be wider than the box.
        style->setLineSpacing(bytes.number());
        style->setHeadIndent(bytes.number());
        style->setFirstLineHeadIndent(bytes.number());
        style->setTailIndent(bytes.number());
        style->setLineHeightMultiple(bytes.number());
        style->setParagraphSpacing(bytes.number());
        style->setMinimumLineHeight(bytes.number());
        style->setMaximumLineHeight(bytes.number());
        style->setAlignment(appkit::TextAlignment(bytes.byte() % 5));
        d->setObject(fnd::Value(style), key(appkit::NSParagraphStyleAttributeName));
    }
    if (bytes.byte() % 4 == 0) {
        auto shadow = appkit::Shadow::create();
        shadow->setShadowOffset({ bytes.number(), bytes.number() });
        shadow->setShadowBlurRadius(bytes.number());
        d->setObject(fnd::Value(shadow), key(appkit::NSShadowAttributeName));
    }
    if (bytes.byte() % 2)
        d->setObject(fnd::Value(appkit::Color::colorWithCalibratedRed(1, 0, 0, 1)), key(appkit::NSForegroundColorAttributeName));
    return d;
}

fnd::Ref<qc::Structure> text(Bytes& bytes)
{
    auto string = fnd::AttributedString::createMutable();
    // With no bytes left not even the first run is made, and the text is empty.
    for (int runs = 1 + bytes.byte() % 4; runs > 0 && !bytes.empty(); --runs)
        string->appendAttributedString(*fnd::AttributedString::create(fnd::String::fromUTF16(units(bytes)), attributes(bytes)));
    return TRUtilities::attributedTextWithAttributedString(*string);
}

// Process-wide preparation. The entry point holds it as a static, so it runs once, before the
// first font lookup.
struct Setup {
    Setup()
    {
        (void)appkit::testing::testFontConfig(); // hermetic fonts, as the tests have them
        fnd::setLogSinkForTesting([](std::string_view) { }); // refused states log; keep the output readable
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size == 0)
        return 0;
    Bytes bytes(data, size);
    auto key = [](const char* name) { return fnd::Value(fnd::String(name)); };
    auto context = qc::Context::create();
    const bool textRenderer = bytes.byte() % 2;
    auto state = fnd::Dictionary::createMutable();
    // Stays null when raw archive bytes are used; both branches below test it to tell the two
    // cases apart.
    fnd::Ref<qc::Structure> structure;
    if (bytes.byte() % 5 == 0) {
        // The length is read first, then up to 4095 bytes are taken, fewer if the input ends
        // sooner.
        const std::string raw = bytes.take(bytes.word() % 4096);
        state->setObject(fnd::Value(fnd::Data::create(raw.data(), raw.size())), key("attributedText"));
    } else {
        structure = text(bytes);
    }
    if (textRenderer) {
        // A built text is archived under the same key that the raw bytes would occupy, so the
        // patch reads both the same way.
        if (structure)
            state->setObject(fnd::Value(trtext::archivedAttributedText(*structure)), key("attributedText"));
        // A box of 0 to 63 on each side keeps the rendering cheap and includes the empty box.
        state->setObject(fnd::Value(uint64_t(bytes.byte() % 64)), key("width"));
        state->setObject(fnd::Value(uint64_t(bytes.byte() % 64)), key("height"));
        state->setObject(fnd::Value(bool(bytes.byte() % 2)), key("fit"));
        auto patch = TRQCTextRenderer::createWithIdentifier();
        patch->setState(fnd::Value(state));
        patch->setup(*context);
        patch->execute(*context, 0, {});
        // Editing is switched on after a first plain execute, then a click and typed text follow,
        // so the second execute draws with the edit in place.
        patch->portForKey("editMode")->setBooleanValue(true);
        patch->mouseDownAt({ float(bytes.number()), float(bytes.number()) }, long(bytes.byte() % 4), 0);
        auto typing = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
        // The typed text comes from units too, so lone surrogates and line breaks also reach the
        // editing path.
        typing->setArgument(fnd::Value(fnd::String::fromUTF16(units(bytes))), 0);
        patch->propagateInvocationToEditingTextView(typing);
        patch->execute(*context, 0, {});
        patch->cleanup(*context);
    } else {
        for (const char* name : { "inputContainerWidth", "inputContainerHeight" })
            state->setObject(fnd::Value(bytes.number()), key(name));
        // The remainder keeps the resolution below 128, whatever the number: 10^6 gives 64 and
        // 10^9 gives 0. Not-a-number stays as it is.
        state->setObject(fnd::Value(std::fmod(std::fabs(bytes.number()), 128)), key("inputResolution"));
        // Start and length are each 0 to 2999 and take no account of the text, so the range may
        // begin or end beyond it.
        state->setObject(fnd::Value(uint64_t(bytes.word() % 3000)), key("inputIndex"));
        state->setObject(fnd::Value(uint64_t(bytes.word() % 3000)), key("inputLength"));
        for (const char* name : { "inputTruncateToFit", "inputTruncateFromCenter", "inputCropToWidth", "inputCropToHeight",
                 "inputIsEditing" })
            state->setObject(fnd::Value(bool(bytes.byte() % 2)), key(name));
        auto patch = TRQCAttributedGlyphRangeRenderer::createWithIdentifier();
        patch->setState(fnd::Value(state));
        patch->setup(*context);
        // The port takes a structure, not an archive, so raw bytes are unarchived here and the
        // result is handed on as it comes.
        if (structure)
            patch->portForKey("inputAttributedText")->setStructureValue(structure);
        else if (auto archive = state->objectForKey(key("attributedText")).as<fnd::Data>())
            patch->portForKey("inputAttributedText")->setStructureValue(trtext::unarchivedAttributedText(*archive));
        patch->execute(*context, 0, {});
        // The inputs are unchanged, so this run meets whatever the patch kept from the first.
        patch->execute(*context, 0, {});
        patch->cleanup(*context);
    }
    return 0;
}
