#pragma once
// What threads send and answer: the tasks of the ThreadControl and
// ThreadNotification categories, their payload keys, and the result codes
// with which a thread answers a message it could not serve.
// Threads: constants; use from any thread.

#include <cstdint>
#include <string_view>

/// ThreadControl and ThreadNotification tasks.
enum : uint32_t {
    kXTThreadControlListThreads = 1,
    kXTThreadControlStatusThreads = 2,
    kXTThreadControlStop = 3,
    kXTThreadControlPerformSelector = 4,
    kXTThreadControlSynchronize = 5,
    kXTThreadNotificationRunning = 2,
    kXTThreadNotificationEnded = 4,
};

/// Payload key of the thread notices: the thread.
inline constexpr std::string_view kXTThreadKey = "XTThread";
/// Payload keys of a perform request (ThreadControl 3/4).
inline constexpr std::string_view kXTPerformSelectorTargetKey = "XTPerformTarget";
inline constexpr std::string_view kXTPerformSelectorSelectorKey = "XTPerformSelector";
inline constexpr std::string_view kXTPerformSelectorObjectKey = "XTPerformObject";

/// "Critical, Thread, 9": a handler raised an exception (the reply carries it
/// under kXTExceptionKey, XTExceptionObject.hpp).
inline constexpr uint32_t kXTErrorHandlerRaised = 0x40050009u;
/// "Error, Thread, Not Exist": the destination thread stopped before it
/// handled the message.
inline constexpr uint32_t kXTErrorThreadGone = 0x30050005u;
/// "Error, General, Internal": not running (stop, start of the main thread).
inline constexpr uint32_t kXTErrorNotRunning = 0x30010001u;
/// "Error, Thread, Exceeded Capacity": start could not get an operating-system
/// thread (the system's limit on threads or memory); the thread stays as it was.
inline constexpr uint32_t kXTErrorThreadNotStarted = 0x30050007u;
