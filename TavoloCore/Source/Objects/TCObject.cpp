// TCObject: identity, montage link, base imprint keys and the demolish-then-free rule.

#include "TavoloCore/Source/Objects/TCObject.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/UUID.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"

FND_DEFINE_CLASS(TCObject)

void TCObject::initFromScratchWithMontage(TCMontage* montage)
{
    mObjectID = fnd::UUID::create().string();
    setMontageLink(montage);
}

bool TCObject::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    fnd::Value identifier = tc::detail::imprintValue(imprint, "id");
    if (identifier.isString())
        mObjectID = identifier.asString();
    else if (!identifier.isNil())
        tc::detail::logImprintFault("TCObject", "id", "not a string; the object gets no identifier");
    setMontageLink(montage);
    return true;
}

void TCObject::demolish()
{
    setMontageLink(nullptr);
}

fnd::Ref<fnd::Dictionary> TCObject::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = fnd::Dictionary::createMutable(16);
    result->setObject(tc::detail::imprintKey(className()), tc::detail::imprintKey("type")); // the class name shared as keys are
    if (mObjectID)
        result->setObject(*mObjectID, tc::detail::imprintKey("id"));
    return result;
}

void TCObject::observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change*, void*)
{
}

void TCObject::lastReleased() const
{
    // The first time the count reaches zero the object is brought back to
    // one reference so that demolish can run with every subclass still in
    // place (it may retain and release the object while it announces); the
    // release after it frees the object.
    if (!mFinalising.exchange(true)) {
        resurrect();
        const_cast<TCObject*>(this)->demolish();
        release();
        return;
    }
    delete this;
}
