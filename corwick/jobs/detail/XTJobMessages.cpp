/*
 * Builds job-control messages and picks the thread whose send call carries each of them. The hub
 * routes use sendMessage; the direct routes use sendLocalMessage with the controller's thread as
 * the destination, and they look that thread up on each call, so a message sent before the
 * controller exists is logged and dropped, not kept for later.
 */
#include "corwick/jobs/detail/XTJobMessages.hpp"

#include "corwick/jobs/XTJobController.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Log.hpp"

namespace xtjc::detail {

fnd::Ref<XTMessage> makeMessage(uint32_t task, std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    // Entries with a nil value are left out, so a receiver sees a missing key, never a key with a
    // nil value.
    auto message = XTMessage::createWithCategory(kXTCategoryJobControl, task);
    if (entries.size() > 0) {
        auto payload = message->payload();
        for (const auto& [key, value] : entries)
            if (!value.isNil())
                payload->setObject(value, key);
    }
    return message;
}

void sendFromGeneralThread(const fnd::Ref<XTMessage>& message)
{
    if (auto general = XTThread::generalThread())
        general->sendMessage(message);
}

void sendFromControllerThread(const fnd::Ref<XTMessage>& message)
{
    // Without a controller the message still goes out, from the general thread; the direct routes
    // below drop it instead.
    if (auto thread = XTJobController::thread())
        thread->sendMessage(message);
    else
        sendFromGeneralThread(message);
}

void sendGeneralToController(const fnd::Ref<XTMessage>& message)
{
    auto controller = XTJobController::thread();
    if (!controller) {
        fnd::log("XTJobController: no job controller; %@ not sent", describeMsgCode(message->msgCode()));
        return;
    }
    XTThread::generalThread()->sendLocalMessage(message, controller);
}

void sendCallerToController(const fnd::Ref<XTMessage>& message)
{
    auto controller = XTJobController::thread();
    if (!controller) {
        fnd::log("XTJobController: no job controller; %@ not sent", describeMsgCode(message->msgCode()));
        return;
    }
    // currentThread is null when the caller runs on no XTThread.
    fnd::Ref<XTThread> sender = XTThread::currentThread();
    if (!sender)
        sender = XTThread::generalThread();
    sender->sendLocalMessage(message, controller);
}

fnd::Ref<fnd::Array> idArray(uint32_t id) { return fnd::Array::create({ fnd::Value(id) }); }

} // namespace xtjc::detail
