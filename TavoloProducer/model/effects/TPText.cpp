#include "TavoloProducer/model/effects/TPText.hpp"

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

bool TPText::initWithCoder(fnd::Coder& coder)
{
    if (auto attributes = coder.decodeObject("attributes").asDictionary())
        mString = attributes->objectForKey(fnd::Value("attributedString")).as<fnd::AttributedString>();
    return true;
}
