#pragma once
// The threads of the factories that own them: starting one by name and
// priority, and stopping a factory's two fulfilment threads at shutdown.
// Threads: run wherever the factory is made and shut down.

#include "fnd/Ref.hpp"

class XTCacheFactory;
class XTThread;

namespace dgfactories {

/// A started factory thread of that name and priority (0 keeps the thread's
/// default); null when the thread cannot be made.
fnd::Ref<XTThread> startFactoryThread(const char* name, int priority);

/// Shuts the factory down, then stops its fulfilment and user-interaction
/// threads, except the one the caller runs on.
void shutdownFactoryAndItsThreads(XTCacheFactory& factory);

} // namespace dgfactories
