#pragma once
// The types of threads: an informational number each thread carries (and
// reports in its thread information), set by the class or factory that made
// it. newThreadWithType also takes it to choose the class.
// Threads: constants; use from any thread.

#include <cstdint>

/// Thread types.
enum : int32_t {
    kXTThreadTypeQueue = 0,
    kXTThreadTypePlain = 1,
    kXTThreadTypeRunLoop = 2,
    kXTThreadTypePool = 3,
    kXTThreadTypeSendOnlyDetached = 5,
};
