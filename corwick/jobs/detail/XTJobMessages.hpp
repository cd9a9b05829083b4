#pragma once
// Helpers that build and send job-control messages by the routes job control
// uses: through the hub from the general thread or from the controller's
// thread, and straight to the controller's thread from the general or the
// calling thread. When the controller does not exist, the direct routes log
// and send nothing.
// Threads: thread-safe (any thread).

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace xtjc::detail {

/// A JobControl message (category 9) with the entries given.
fnd::Ref<XTMessage> makeMessage(uint32_t task, std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries = {});
/// Sends it from the general thread through the hub.
void sendFromGeneralThread(const fnd::Ref<XTMessage>& message);
/// Sends it from the controller's thread through the hub.
void sendFromControllerThread(const fnd::Ref<XTMessage>& message);
/// Posts it from the general thread straight to the controller's thread.
void sendGeneralToController(const fnd::Ref<XTMessage>& message);
/// Posts it from the calling thread (the general thread when the caller is
/// no XTThread) straight to the controller's thread.
void sendCallerToController(const fnd::Ref<XTMessage>& message);
/// An array holding one id number.
fnd::Ref<fnd::Array> idArray(uint32_t id);

} // namespace xtjc::detail
