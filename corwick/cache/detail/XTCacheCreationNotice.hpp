#pragma once
// The creation notice of stores and warehouses: a message of category 12
// ("Cache"), task 1, carrying the new object under kXTCacheKey
// ("XTCacheKey"), sent to the general thread.
// Ownership: the message retains the object until it is handled.
// Threads: any thread.

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

namespace cache_detail {

/// Task of the creation notice in the cache category.
inline constexpr uint32_t kXTCacheCreatedTask = 1;

/// `key` is kXTCacheKey (XTCacheStore.hpp).
inline void sendCreationNotice(fnd::Object* created, const char* key)
{
    auto payload = fnd::Dictionary::createMutable();
    payload->setObject(fnd::Ref<fnd::Object>::retain(created), fnd::String(key));
    XTMessage::sendMessageWithCategory(kXTCategoryCache, kXTCacheCreatedTask, payload);
}

} // namespace cache_detail
