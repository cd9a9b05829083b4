// The read hop of the factories that own threads.

#include "ostrite/core/factories/detail/DGFactoryReadMessages.hpp"

#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Dictionary.hpp"

#include <string_view>

namespace {

// Hands a cache read to another thread and waits for it there. The sender packs the request and
// the page reference into the message under two keys, and the receiver unpacks them with the same
// request key.
constexpr std::string_view kReadPageRefKey = "XTCachePageRef";

} // namespace

bool dgfactories::sendReadToThread(fnd::Ref<XTMessage> message, XTThread& current, const fnd::Ref<XTThread>& target,
    XTCacheRequest* request, XTCachePageRef* pageRef, std::string_view requestKey)
{
    XTCachePage* page = pageRef->page();
    request->beginBackground();
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>::retain(request)), requestKey);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>::retain(pageRef)), kReadPageRefKey);
    // The page is unlocked for the synchronous send, because a receiver needing its lock would
    // otherwise wait on a sender that is waiting on it.
    page->unlock();
    current.sendLocalMessageSynch(message, target);
    const bool ready = page->isReady();
    page->lock();
    // This drops the function's own hold on the message before the request's background phase
    // ends.
    message = nullptr;
    request->endBackground();
    return ready;
}

bool dgfactories::readMessagePayload(
    const XTMessage& message, fnd::Ref<XTCacheRequest>* request, fnd::Ref<XTCachePageRef>* pageRef,
    std::string_view requestKey)
{
    fnd::Ref<fnd::Dictionary> payload = message.hasPayload() ? message.payload() : nullptr;
    if (!payload)
        return false;
    *request = payload->objectForKey(fnd::String(requestKey)).as<XTCacheRequest>();
    *pageRef = payload->objectForKey(fnd::String(kReadPageRefKey)).as<XTCachePageRef>();
    return *request && *pageRef;
}
