#include "TavoloProducer/model/base/TPFilter.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"

FND_DEFINE_CLASS(TPFilter)

fnd::Ref<TPFilter> TPFilter::filterWithID(const fnd::String& filterID)
{
    auto filter = fnd::make<TPFilter>();
    filter->mFilterID = filterID;
    return filter;
}

void TPFilter::setParent(TPFilterSupport* owner)
{
    TPCheckOneParent(mParent, owner, TPChildKind::Filter);
    mParent = owner;
}

fnd::Ref<fnd::Object> TPFilter::copy() const
{
    auto filter = fnd::make<TPFilter>();
    filter->mFilterID = mFilterID;
    return filter;
}

void TPFilter::encodeWithCoder(fnd::Coder& coder) const
{
    auto attributes = fnd::Dictionary::createMutable();
    if (mFilterID)
        attributes->setObject(fnd::Value(*mFilterID), fnd::Value("filterID"));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
}

bool TPFilter::initWithCoder(fnd::Coder& coder)
{
    mFilterID = TPArchivedString(coder.decodeObject("attributes").as<fnd::Dictionary>().get(), "filterID");
    return true;
}
