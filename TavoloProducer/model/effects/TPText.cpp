#include "TavoloProducer/model/effects/TPText.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

FND_DEFINE_CLASS(TPText)

TPText::TPText() = default;

TPText::TPText(fnd::Ref<fnd::AttributedString> string) : mString(std::move(string)) { }

fnd::Ref<TPText> TPText::textWithAttributedString(const fnd::Ref<fnd::AttributedString>& string)
{
    return fnd::make<TPText>(string);
}

void TPText::setParentEffect(TPEffect* effect)
{
    TPCheckOneParent(mParentEffect, effect, TPChildKind::Text);
    mParentEffect = effect;
}

int64_t TPText::index() const
{
    if (!mParentEffect)
        return -1;
    const auto& texts = mParentEffect->texts();
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].get() == this)
            return static_cast<int64_t>(i);
    return -1;
}

void TPText::setAttributedString(const fnd::Ref<fnd::AttributedString>& string)
{
    TPRegisterUndo(mParentEffect ? mParentEffect->undoManager() : nullptr, *this,
        [old = mString](TPText& text) { text.setAttributedString(old); });
    {
        ChangeGuard guard(*this, "attributedString");
        mString = string;
    }
    if (mModelText && mString)
        mModelText->setAttributedString(mString);
}

fnd::Ref<fnd::Object> TPText::copy() const
{
    return fnd::make<TPText>(mString ? fnd::dynamicRefCast<fnd::AttributedString>(mString->copy()) : nullptr);
}

void TPText::encodeWithCoder(fnd::Coder& coder) const
{
    auto attributes = fnd::Dictionary::createMutable();
    if (mString)
        attributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(mString)), fnd::Value("attributedString"));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
}

namespace {

// The string with its runs' attribute maps as decoded value maps: an
// archived object among the attributes could hold the text itself (a cycle).
fnd::Ref<fnd::AttributedString> decodedString(const fnd::Ref<fnd::AttributedString>& string)
{
    if (!string)
        return nullptr;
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
    return rebuilt ? rebuilt : fnd::AttributedString::create(string->string());
}

} // namespace

bool TPText::initWithCoder(fnd::Coder& coder)
{
    if (auto attributes = coder.decodeObject("attributes").asDictionary())
        mString = decodedString(attributes->objectForKey(fnd::Value("attributedString")).as<fnd::AttributedString>());
    return true;
}
