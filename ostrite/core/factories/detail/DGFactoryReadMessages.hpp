#pragma once
// The read hop of the factories that own threads: a miss on another
// core-services thread travels to a factory thread as a synchronous local
// message carrying the request ("Request") and the page reference
// ("XTCachePageRef"); the sender's page lock is let go while it waits, and
// the answer is whether the page became ready.
// Ownership: the message retains the request and page reference until it
// is released. Pointer parameters are borrowed for the call.
// Threads: sendReadToThread runs on the sending core-services thread with
// the page locked; readMessagePayload on the receiving thread.

#include "fnd/Ref.hpp"

#include <string_view>

class XTCachePageRef;
class XTCacheRequest;
class XTMessage;
class XTThread;

namespace dgfactories {

/// The payload key of the request in the file-read and tier-2 read messages.
inline constexpr std::string_view kReadRequestKey = "Request";

/// Puts the request (under `requestKey`) and page reference into `message`,
/// tells the request its background work begins, unlocks the page, sends
/// the message from `current` to `target` and waits for the reply, locks the
/// page again and tells the request the work ended. YES when the page is ready.
bool sendReadToThread(fnd::Ref<XTMessage> message, XTThread& current, const fnd::Ref<XTThread>& target,
    XTCacheRequest* request, XTCachePageRef* pageRef, std::string_view requestKey = kReadRequestKey);

/// The request (under `requestKey`) and page reference of a read message;
/// false when either is missing.
bool readMessagePayload(const XTMessage& message, fnd::Ref<XTCacheRequest>* request, fnd::Ref<XTCachePageRef>* pageRef,
    std::string_view requestKey = kReadRequestKey);

} // namespace dgfactories
