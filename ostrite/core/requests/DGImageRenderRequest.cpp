// Render requests: the fields the render factory reads, their copy and text.

#include "ostrite/core/requests/DGImageRenderRequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGImageRenderRequest)

namespace {

// A copy of an opaque object: its own copy(), or the object itself when it does not copy.
fnd::Ref<fnd::Object> dgRenderRequestCopyObject(const fnd::Ref<fnd::Object>& object)
{
    // A null field stays null in the copy.
    if (!object)
        return nullptr;
    // An object counts as not copying in two ways: its copy() returns null, or it throws an
    // fnd::Exception. Both lead to the return below, so the two requests then share one object.
    // Exceptions of other types pass through to the caller.
    try {
        if (fnd::Ref<fnd::Object> copy = object->copy())
            return copy;
    } catch (const fnd::Exception&) {
    }
    return object;
}

} // namespace

fnd::Ref<DGImageRenderRequest> DGImageRenderRequest::createWithKey(const fnd::Ref<XTCacheKey>& key)
{
    auto request = fnd::Ref<DGImageRenderRequest>::adopt(new DGImageRenderRequest());
    if (!request->initWithKey(key))
        return nullptr;
    return request;
}

DGImageRenderRequest::~DGImageRenderRequest() = default;

bool DGImageRenderRequest::initWithKey(const fnd::Ref<XTCacheKey>& key)
{
    if (!DGImageRequest::initWithKey(key))
        return false;
    // Sets the tier-3 flag bit, so it has to follow the base initialiser, which sets up the
    // request first.
    setIsRenderRequest(true);
    accelerated_ = false;
    return true;
}

void DGImageRenderRequest::setMasterImageRequest(DGImageRequest* request)
{
    // Takes a reference of its own, so the caller may drop its own afterwards; null clears the
    // field.
    masterImageRequest_ = fnd::Ref<DGImageRequest>::retain(request);
}

void DGImageRenderRequest::setRenderDescription(fnd::Object* description)
{
    renderDescription_ = fnd::Ref<fnd::Object>::retain(description);
}

void DGImageRenderRequest::setRawDictionary(fnd::Dictionary* dictionary)
{
    rawDictionary_ = fnd::Ref<fnd::Dictionary>::retain(dictionary);
}

int32_t DGImageRenderRequest::scaleQuality() const
{
    fnd::Ref<DGImageKey> key = imageKey();
    return key ? key->scaleQuality() : 0;
}

void DGImageRenderRequest::setIsAborted(bool aborted) { DGImageRequest::setIsAborted(aborted); }

bool DGImageRenderRequest::initCopyOfRequest(const DGImageRequest& source)
{
    // The base copy calls the virtual initWithKey, so the override above runs on the copy first;
    // the flag word of the source then replaces the flags it set.
    if (!DGImageRequest::initCopyOfRequest(source))
        return false;
    // A source of another request class still gives a valid copy, with the three fields below left
    // null.
    if (const auto* other = dynamic_cast<const DGImageRenderRequest*>(&source)) {
        // The master is copied through its virtual copyRequest, so a subclass of DGImageRequest
        // keeps its class and the two render requests do not share one master.
        if (other->masterImageRequest_)
            masterImageRequest_
                = fnd::dynamicRefCast<DGImageRequest>(other->masterImageRequest_->copyRequest());
        renderDescription_ = dgRenderRequestCopyObject(other->renderDescription_);
        if (other->rawDictionary_)
            rawDictionary_ = fnd::dynamicRefCast<fnd::Dictionary>(other->rawDictionary_->copy());
    }
    // These three describe one particular render rather than what is asked for, so they are not
    // taken from the source.
    setMasterROI(DGZeroRect);
    masterImageSize_ = DGZeroSize;
    accelerated_ = false;
    return true;
}

fnd::Ref<XTCacheRequest> DGImageRenderRequest::copyRequest() const
{
    auto copy = fnd::Ref<DGImageRenderRequest>::adopt(new DGImageRenderRequest());
    if (!copy->initCopyOfRequest(*this))
        return nullptr;
    return copy;
}

fnd::String DGImageRenderRequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    // Labels sit one tab deeper than the prefix and nested objects two: with an empty prefix,
    // "Render Description:" follows one tab and the description's own text two. The base class
    // text gets the prefix unchanged, as it indents itself.
    const fnd::String inner = prefix.appending("\t");
    const fnd::String nested = prefix.appending("\t\t");
    const fnd::String descriptionText = renderDescription_
        ? renderDescription_->descriptionWithPrefix(nested)
        : nested.appending("(null)");
    const fnd::String masterText = masterImageRequest_
        ? masterImageRequest_->descriptionWithPrefix(nested)
        : nested.appending("(null)");
    return fnd::String::format(
        "%@<DGImageRenderRequest:%p\n%@Render Description:\n%@\n%@Master Image Request:\n%@\n%@>",
        prefix, static_cast<const void*>(this), inner, descriptionText, inner, masterText,
        DGImageRequest::descriptionWithPrefix(prefix));
}
