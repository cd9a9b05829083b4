/*
 * Builds, copies and prints requests for the decoded pixels of JPEG data. Both create functions
 * start from an empty request, run one shared initialiser that derives the decode key and sets the
 * flags, and attach their data source after that has succeeded. Copying starts from an empty
 * request too: the image request part is copied first, then the data source is shared rather than
 * duplicated.
 */
#include "ostrite/core/requests/DGJPEGDecodeRequest.hpp"

#include "ostrite/core/keys/DGJPEGDecodeKey.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <cstring>
#include <new>

FND_DEFINE_CLASS(DGJPEGDecodeRequest)

fnd::Ref<DGJPEGDecodeRequest> DGJPEGDecodeRequest::createWithJPEGDataRef(const fnd::Ref<XTCachePageRef>& jpegDataRef)
{
    if (!jpegDataRef || !jpegDataRef->page())
        return nullptr;
    // The cast gives null for a page whose key is of another type, and the initialiser then
    // decides on that null.
    auto dataKey = fnd::dynamicRefCast<DGImageKey>(jpegDataRef->page()->key());
    auto request = fnd::Ref<DGJPEGDecodeRequest>::adopt(new DGJPEGDecodeRequest());
    if (!request->initWithJPEGDataKey(dataKey.get()))
        return nullptr;
    request->jpegDataRef_ = jpegDataRef;
    return request;
}

fnd::Ref<DGJPEGDecodeRequest> DGJPEGDecodeRequest::createWithJPEGKey(
    const DGImageKey* key, const void* data, uint32_t length)
{
    if (!key || !data || length == 0)
        return nullptr;
    // The nothrow form turns a failed buffer allocation into a null result instead of an
    // exception.
    std::shared_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
    if (!copy)
        return nullptr;
    std::memcpy(copy.get(), data, length);
    auto request = fnd::Ref<DGJPEGDecodeRequest>::adopt(new DGJPEGDecodeRequest());
    if (!request->initWithJPEGDataKey(key))
        return nullptr;
    request->jpegData_ = std::move(copy);
    request->length_ = length;
    return request;
}

bool DGJPEGDecodeRequest::initWithJPEGDataKey(const DGImageKey* dataKey)
{
    fnd::Ref<DGJPEGDecodeKey> key = DGJPEGDecodeKey::createWithJPEGDataKey(dataKey);
    if (!key || !initWithKey(key))
        return false;
    setIsSynchronous(true);
    setIsTier3Request(true);
    return true;
}

bool DGJPEGDecodeRequest::jpegData(const uint8_t** data, uint32_t* length) const
{
    // On false the out arguments are left unwritten. A request over a page reference also ends
    // here, and its bytes are reached through jpegDataPage().
    if (!jpegData_ || length_ == 0 || !data || !length)
        return false;
    *data = jpegData_.get();
    *length = length_;
    return true;
}

fnd::Ref<XTCacheRequest> DGJPEGDecodeRequest::copyRequest() const
{
    auto copy = fnd::Ref<DGJPEGDecodeRequest>::adopt(new DGJPEGDecodeRequest());
    if (!copy->initCopyOfRequest(*this))
        return nullptr;
    return copy;
}

bool DGJPEGDecodeRequest::initCopyOfRequest(const DGImageRequest& source)
{
    if (!DGImageRequest::initCopyOfRequest(source))
        return false;
    // A source of another image request type still copies successfully but brings no data source.
    // The bytes are const, so sharing the pointer is enough.
    if (const auto* other = dynamic_cast<const DGJPEGDecodeRequest*>(&source)) {
        jpegDataRef_ = other->jpegDataRef_;
        jpegData_ = other->jpegData_;
        length_ = other->length_;
    }
    return true;
}

fnd::String DGJPEGDecodeRequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String tab = fnd::format("%@\t", prefix);
    return fnd::format("%@<DGJPEGDecodeRequest:%p\n%@\n%@>", prefix, static_cast<const void*>(this),
        jpegDataRef_ ? jpegDataRef_->descriptionWithPrefix(tab) : fnd::String("(null)"),
        DGImageRequest::descriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
