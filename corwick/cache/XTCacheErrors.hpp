#pragma once
// The cache errors: XTErrors of family 14 ("Cache"), severity 3 ("Error").
// Code 7: the page belongs in the next store (a policy's addPage). Code 8:
// another page of the key is already filed. Code 11: backing memory for a
// page could not be allocated (set on the request).
// Threads: constants and a factory of immutable errors; share freely.

#include "corwick/base/XTError.hpp"

#include <cstdint>

inline constexpr uint32_t kXTCacheErrorFamily = 14;
inline constexpr uint32_t kXTCacheErrorSeverity = 3;
inline constexpr uint32_t kXTCacheExceededCapacity = 7;
inline constexpr uint32_t kXTCacheDuplicateKey = 8;
inline constexpr uint32_t kXTCacheAllocationFailed = 11;

/// A new cache error (severity 3, family 14) with the code.
inline fnd::Ref<XTError> XTCacheError(uint32_t code)
{
    return XTError::errorWithSeverity(kXTCacheErrorSeverity, kXTCacheErrorFamily, code);
}

/// The error is the cache error of that code.
inline bool XTIsCacheError(const XTError* error, uint32_t code)
{
    return error && error->family() == kXTCacheErrorFamily && error->code() == code;
}
