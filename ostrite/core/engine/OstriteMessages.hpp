#pragma once
// The engine's message vocabulary: its named category "OstriteCategoryName"
// and the thirteen tasks registered in it (numbered from 2047 in the order
// below), their exported names, the number globals the engine reads, and the
// payload keys of the engine's messages. DGInitializeMessages registers them
// once, at the class initialisation of the facade; DGInitializeErrors makes
// the engine's two shared error objects (io/DGEngineErrors.hpp) at the same
// time.
// Threads: the number globals are written once, by the first
// DGInitializeMessages, before the engine sends or subscribes anything, and
// only read afterwards.

#include <cstdint>

inline constexpr const char* kDGCategoryName = "OstriteCategoryName";

inline constexpr const char* kDGOnlineNotificationName = "OstriteOnlineNotification";
inline constexpr const char* kDGOfflineNotificationName = "OstriteOfflineNotification";
inline constexpr const char* kDG_OperationLoadedNotificationName = "DGOperationLoadedNotification";
inline constexpr const char* kDG_OperationLoadCompleteNotificationName = "DGOperationLoadCompleteNotification";
inline constexpr const char* kDG_BackgroundRenderTaskName = "DGBackgroundRender";
inline constexpr const char* kDG_AsyncRenderImageTaskName = "DGAsyncRenderImage";
inline constexpr const char* kDG_ProxyRenderTaskName = "DGProxyRender";
inline constexpr const char* kDG_ProxyReadyNotificationName = "DGProxyReady";
inline constexpr const char* kDG_ImageIOReadTaskName = "DGImageIORead";
inline constexpr const char* kDG_Tier2CacheFulfillmentTaskName = "DGTier2CacheFulfillment";
/// The background-initialisation task (no exported name constant of its own).
inline constexpr const char* kDG_BackgroundInitializationTaskName = "OstriteBackgroundInitialization";
inline constexpr const char* kDG_PurgeAllCachesKey = "DGPurgeAllCaches";
inline constexpr const char* kDG_CleanupContextsTaskName = "DGContextMgrCleanup";

// Payload keys.
/// The render request of an async-render message.
inline constexpr const char* kDG_RenderRequestKey = "kDG_RenderRequestKey";
inline constexpr const char* kDG_ProxyReadyRequestKey = "kDG_ProxyReadyRequestKey";
/// Payload keys of the operation registry's messages.
inline constexpr const char* kDG_OperationNameKey = "OperationNameKey";
inline constexpr const char* kDG_OperationSynchronizationIDKey = "OperationSynchronizationIDKey";
/// The image of an async-render message.
inline constexpr const char* kDG_RenderImageKey = "renderImage";
/// The call of a background-initialisation message.
inline constexpr const char* kDG_InitInvocationKey = "initInvocation";

// The numbers, 0 until DGInitializeMessages has run.
extern uint32_t kDGCategory;
extern uint32_t kDGOnlineNotification;
extern uint32_t kDGOfflineNotification;
extern uint32_t kDG_OperationLoadedNotification;
extern uint32_t kDG_OperationLoadCompleteNotification;
extern uint32_t kDG_BackgroundRenderTask;
extern uint32_t kDG_AsyncRenderImageTask;
extern uint32_t kDG_ProxyRenderTask;
extern uint32_t kDG_ProxyReadyNotification;
extern uint32_t kDG_ImageIOReadTask;
extern uint32_t kDG_Tier2CacheFulfillment;
extern uint32_t kDG_BackgroundInitialization;
extern uint32_t kDG_PurgeAllCaches;
extern uint32_t kDG_CleanupContexts;

/// Makes the engine's shared error objects (idempotent).
void DGInitializeErrors();
/// Registers the category and its tasks and stores their numbers (the
/// first call only; later calls do nothing).
void DGInitializeMessages();
