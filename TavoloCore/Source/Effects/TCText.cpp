// TCText: a styled string or a keyed text of an asset.

#include "TavoloCore/Source/Effects/TCText.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

void setUpTCTextClass(fnd::ClassBuilder<TCText>& builder)
{
    builder.property("attributedString", &TCText::attributedString)
        .property("keyInAsset", tc::detail::optionalStringProperty(&TCText::keyInAsset, &TCText::setKeyInAsset))
        .property("asset", &TCText::asset)
        .property("index", &TCText::index, &TCText::setIndex);
}

} // namespace

FND_DEFINE_CLASS(TCText, setUpTCTextClass)

TCText::TCText() = default;
TCText::~TCText() = default;

fnd::Ref<fnd::AttributedString> TCText::attributedString() const
{
    std::lock_guard guard(modelMonitor());
    return mAttributedString;
}

void TCText::setAttributedString(const fnd::Ref<fnd::AttributedString>& text)
{
    ChangeGuard change(*this, "attributedString");
    fnd::Ref<fnd::AttributedString> copy = text ? fnd::staticRefCast<fnd::AttributedString>(text->copy()) : nullptr;
    std::lock_guard guard(modelMonitor());
    mAttributedString = std::move(copy);
}

std::optional<fnd::String> TCText::keyInAsset() const
{
    std::lock_guard guard(modelMonitor());
    return mKeyInAsset;
}

void TCText::setKeyInAsset(const std::optional<fnd::String>& key)
{
    ChangeGuard change(*this, "keyInAsset");
    std::lock_guard guard(modelMonitor());
    mKeyInAsset = key;
}

fnd::Ref<TCAsset> TCText::asset() const
{
    std::lock_guard guard(modelMonitor());
    return mAsset;
}

void TCText::setAsset(const fnd::Ref<TCAsset>& asset)
{
    ChangeGuard change(*this, "asset");
    std::lock_guard guard(modelMonitor());
    if (asset == mAsset)
        return;
    if (mAsset)
        mAsset->forgetText(*this);
    mAsset = asset;
    if (mAsset)
        mAsset->learnText(*this);
}

void TCText::setIndex(uint32_t index)
{
    ChangeGuard guard(*this, "index");
    mIndex = index;
}

void TCText::demolish()
{
    fnd::Ref<TCAsset> asset;
    {
        std::lock_guard guard(modelMonitor());
        mAttributedString = nullptr;
        mKeyInAsset.reset();
        asset = std::move(mAsset);
        mAsset = nullptr;
    }
    if (asset)
        asset->forgetText(*this);
    mContainer = nullptr;
    TCObject::demolish();
}
