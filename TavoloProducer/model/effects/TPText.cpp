/*
 * Keeps one styled string for an effect, cuts oversized fonts in it to the limit the effect
 * catalogue gives for its slot, and hands the result to the bound model text. Attaching to an
 * effect and setting a string both run the limit, which needs the effect link, an effect ID and a
 * slot index. Binding writes the held string as it stands, so the limit has to run before it.
 * Decoding stores the string directly, with no undo step, change notice or limit; the limit then
 * waits for the attachment.
 */
#include "TavoloProducer/model/effects/TPText.hpp"

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Log.hpp"

FND_DEFINE_CLASS(TPText)

namespace {

// The styled strings of texts carry fonts, colours, paragraph styles and
// shadows; the model's texts read them back only when their classes are allowed.
const bool gTextAttributeClassesAllowed = [] {
    for (const fnd::ClassInfo* cls : { &appkit::Font::staticClass(), &appkit::Color::staticClass(),
             &appkit::ParagraphStyle::staticClass(), &appkit::MutableParagraphStyle::staticClass(),
             &appkit::TextTab::staticClass(), &appkit::Shadow::staticClass() })
        TCText::allowAttributeValueClass(*cls);
    // The value itself carries nothing; initialising it makes the lambda run once, during static
    // initialisation.
    return true;
}();

} // namespace

TPText::TPText() = default;

TPText::TPText(fnd::Ref<fnd::AttributedString> string)
    : mString(std::move(string))
{
}

fnd::Ref<TPText> TPText::textWithAttributedString(const fnd::Ref<fnd::AttributedString>& string)
{
    return fnd::make<TPText>(string);
}

void TPText::setParentEffect(TPEffect* effect)
{
    TPCheckOneParent(mParentEffect, effect, TPChildKind::Text);
    mParentEffect = effect;
    // Must follow the assignment, because the limit is looked up through the new effect; after a
    // detach it returns at once.
    checkForMaxFontSize();
}

int64_t TPText::index() const
{
    if (!mParentEffect)
        return -1;
    if (mModelText)
        return static_cast<int64_t>(mModelText->index());
    // Unbound, the slot is found by object identity, so a text that is not yet in its effect's
    // list gets -1.
    const auto& texts = mParentEffect->texts();
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].get() == this)
            return static_cast<int64_t>(i);
    return -1;
}

void TPText::setAttributedString(const fnd::Ref<fnd::AttributedString>& string)
{
    // Undoing calls this setter again, which registers the string being replaced and so provides
    // the redo.
    TPRegisterUndo(mParentEffect ? mParentEffect->undoManager() : nullptr, *this,
        [old = mString](TPText& text) { text.setAttributedString(old); });
    if (string == mString)
        return;
    {
        // The guard's scope includes the font limit, so the string is in its final form when the
        // guard ends.
        ChangeGuard guard(*this, "attributedString");
        mString = string;
        checkForMaxFontSize();
    }
    if (mModelText && mString)
        mModelText->setAttributedString(mString);
}

void TPText::checkForMaxFontSize()
{
    if (!mParentEffect || !mString || !mParentEffect->effectID())
        return;
    const int64_t at = index();
    // Tested before the cast below, where -1 would turn into a huge unsigned slot number.
    if (at < 0)
        return;
    const double limit = TPEffectManager::sharedManager()->maxFontSizeInEffectID(
        *mParentEffect->effectID(), mParentEffect->presetID(), static_cast<size_t>(at));
    // Written as a negation so that NaN, like a negative limit, means no limit.
    if (!(limit >= 0))
        return;
    // Works on a copy, since the caller and the undo steps may share the held string.
    auto copy = fnd::dynamicRefCast<fnd::AttributedString>(mString->mutableCopy());
    const fnd::String fontKey(appkit::NSFontAttributeName);
    bool changed = false;
    for (size_t position = 0; position < copy->length();) {
        fnd::Range run {};
        auto font = copy->attributeAtIndex(fontKey, position, &run).as<appkit::Font>();
        if (run.length == 0)
            break;
        // A run without a font counts as size 0 and is left alone. With a limit of 48, a run at 72
        // drops to 48, while one at exactly 48 stays.
        const double size = font ? font->pointSize() : 0;
        if (size > limit) {
            changed = true;
            if (auto smaller
                = font ? appkit::Font::fontWithName(font->fontName().utf8(), limit) : nullptr)
                copy->addAttribute(fontKey, fnd::Value(smaller), run);
        }
        position = run.location + run.length;
    }
    if (changed)
        mString = copy;
}

void TPText::setText(fnd::Ref<TCText> text)
{
    mModelText = std::move(text);
    if (mModelText && mString)
        mModelText->setAttributedString(mString);
}

fnd::Ref<fnd::Object> TPText::copy() const
{
    return fnd::make<TPText>(
        mString ? fnd::dynamicRefCast<fnd::AttributedString>(mString->copy()) : nullptr);
}

void TPText::encodeWithCoder(fnd::Coder& coder) const
{
    auto attributes = fnd::Dictionary::createMutable();
    // A text without a string is archived without the key.
    if (mString)
        attributes->setObject(
            fnd::Value(fnd::Ref<fnd::Object>(mString)), fnd::Value("attributedString"));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
}

namespace {

// The string with its runs' attribute maps as decoded value maps: an
// archived object among the attributes could hold the text itself (a cycle).
fnd::Ref<fnd::AttributedString> decodedString(const fnd::Ref<fnd::AttributedString>& string)
{
    if (!string)
        return nullptr;
    // Runs are collected end to end: in a string of 10 characters, a first run of length 4 makes
    // the next lookup start at 4.
    std::vector<fnd::AttributedString::Run> runs;
    for (size_t at = 0; at < string->length();) {
        fnd::Range range {};
        auto attributes = string->attributesAtIndex(at, &range);
        if (range.length == 0)
            break;
        runs.push_back({ range, TPDecodedTable(attributes.get()) });
        at = range.location + range.length;
    }
    auto rebuilt = fnd::AttributedString::createWithRuns(string->string(), runs);
    // If the runs cannot be put back together, the plain characters survive without their
    // attributes.
    return rebuilt ? rebuilt : fnd::AttributedString::create(string->string());
}

} // namespace

bool TPText::initWithCoder(fnd::Coder& coder)
{
    // Without an "attributes" dictionary the string stays as it was, and decoding still succeeds.
    if (auto attributes = coder.decodeObject("attributes").asDictionary())
        mString = decodedString(
            attributes->objectForKey(fnd::Value("attributedString")).as<fnd::AttributedString>());
    return true;
}

fnd::String TPText::description() const
{
    std::string text = fnd::String::format(
        "============================== Text %d Description =============================\n",
        static_cast<int>(index()))
                           .str();
    text += fnd::String::format("\t                        String: %@\n",
        mString ? mString->string() : fnd::String("(null)"))
                .str();
    return fnd::String(text);
}

void TPText::dump() const { fnd::log("%@", fullDebugLog()); }
