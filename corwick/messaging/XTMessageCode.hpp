#pragma once
// Message codes: the 32-bit word that says what a message asks and how it
// travels. Task in bits 0-11, category in bits 12-23, priority in bits 24-26
// (0-7, 7 most urgent, 3 by default), the reply flag in bit 27 and the
// synchronous flag in bit 28. Subscriptions match bits 0-23 only.
// Categories 0-12 belong to the core services, 0xEFF addresses one object
// (the message's target), 0xF01-0xF05 are debugging tools, 0xFFF marks the
// all-receiver copies, and named categories are numbered from 0xA00 by the
// registry (XTMessage::registerMessageCategoryForName).
// Threads: pure values and functions; describeMsgCode reads the registry
// under its lock.

#include "fnd/String.hpp"

#include <cstdint>

/// Fixed message categories.
enum : uint32_t {
    kXTCategoryInvalid = 0,
    kXTCategoryMainThread = 1,
    kXTCategoryMessageHub = 2,
    kXTCategoryThreadControl = 3,
    kXTCategoryThreadNotification = 4,
    kXTCategoryPluginControl = 5,
    kXTCategoryPluginNotification = 6,
    kXTCategoryTask = 7,
    kXTCategoryCron = 8,
    kXTCategoryJobControl = 9,
    kXTCategoryFileManager = 10,
    kXTCategoryTaskView = 11,
    kXTCategoryCache = 12,
    kXTCategoryFirstRegistered = 0xA00,
    kXTCategoryLocalObject = 0xEFF,
    kXTCategoryDebug = 0xF01,
    kXTCategorySandbox = 0xF02,
    kXTCategoryHistogram = 0xF03,
    kXTCategoryCPUMonitor = 0xF04,
    kXTCategoryPerformance = 0xF05,
    kXTCategoryAllReceiver = 0xFFF,
};

/// The first task number a named category hands out.
inline constexpr uint32_t kXTFirstRegisteredTask = 0x7FF;
/// The highest task or category number that fits a code's 12-bit field.
inline constexpr uint32_t kXTMaxCodeField = 0xFFF;

/// Message states.
enum : uint32_t {
    kXTMessageStateCleared = 0,
    kXTMessageStateCreated = 1,
    kXTMessageStateQueued = 2,
    kXTMessageStateReceived = 3,
    kXTMessageStateDistributing = 4,
    kXTMessageStateUnused = 5,
    kXTMessageStateCancelled = 6,
    kXTMessageStateDistributed = 7,
};

inline constexpr uint32_t kXTDefaultMessagePriority = 3;
inline constexpr uint32_t kXTReplyFlag = 1u << 27;
inline constexpr uint32_t kXTSynchronousFlag = 1u << 28;

/// The code with the reply flag (bit 27) set or cleared.
constexpr uint32_t setReply(uint32_t code, bool reply) noexcept
{
    return reply ? (code | kXTReplyFlag) : (code & ~kXTReplyFlag);
}

/// The code with the synchronous flag (bit 28) set or cleared.
constexpr uint32_t setIsSynchronous(uint32_t code, bool synchronous) noexcept
{
    return synchronous ? (code | kXTSynchronousFlag) : (code & ~kXTSynchronousFlag);
}

/// "S:<synch>, R:<reply>, P:<priority>, C:<category>, T:<task>" with the
/// registered category and task names, or their numbers when unregistered.
fnd::String describeMsgCode(uint32_t code);
