#include "TavoloProducer/model/effects/TPSlide.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TPSlide)

TPSlide::TPSlide() : mAttributes(fnd::Dictionary::createMutable()) { }

TPSlide::TPSlide(std::optional<fnd::String> path) : TPSlide()
{
    mPath = std::move(path);
}

fnd::Ref<TPSlide> TPSlide::slide()
{
    return fnd::make<TPSlide>();
}

fnd::Ref<TPSlide> TPSlide::slideWithPath(const fnd::String& path)
{
    return fnd::make<TPSlide>(path);
}

void TPSlide::setParentEffect(TPEffect* effect)
{
    TPCheckOneParent(mParentEffect, effect, TPChildKind::Slide);
    mParentEffect = effect;
}

int64_t TPSlide::index() const
{
    if (!mParentEffect)
        return -1;
    const auto& slides = mParentEffect->slides();
    for (size_t i = 0; i < slides.size(); ++i)
        if (slides[i].get() == this)
            return static_cast<int64_t>(i);
    return -1;
}

fnd::Ref<fnd::Object> TPSlide::copy() const
{
    return fnd::make<TPSlide>(mPath);
}

void TPSlide::encodeWithCoder(fnd::Coder& coder) const
{
    if (mPath)
        coder.encodeObject(fnd::Value(*mPath), "path");
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAttributes)), "attributes");
}

bool TPSlide::initWithCoder(fnd::Coder& coder)
{
    fnd::Value path = coder.decodeObject("path");
    mPath = path.isString() ? std::optional<fnd::String>(path.stringValue()) : std::nullopt;
    mAttributes = TPDecodedTable(coder.decodeObject("attributes").asDictionary().get());
    return true;
}
