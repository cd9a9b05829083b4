#pragma once
// The numbers and keys shared by job control: work-order states and stages,
// progress formats, the JobControl tasks (category 9), the default tasks of
// the worker protocol (object messages, category 0xEFF) and the payload keys
// of every job-control message and reply. The numbers are shared with the
// task view and must not change.
// Every header of the jobs folder shares one rule for raw pointer
// parameters: they are borrowed for the call, never taken; a pointer that
// is kept is not retained, and its member says so.
// Threads: immutable.

#include <cstdint>
#include <string_view>

/// Work-order states.
enum : int32_t {
    XTWOStateInitial = 0,
    XTWOStateBeginning = 1,
    XTWOStateRunning = 2,
    XTWOStateCompleting = 3,
    XTWOStatePausing = 4,
    XTWOStatePaused = 5,
    XTWOStateUnused = 6,
    XTWOStateResuming = 7,
    XTWOStateCanceling = 8,
    XTWOStateCanceled = 9,
    XTWOStatePendingCancel = 10,
    XTWOStateQueued = 11,
    XTWOStateCanceledWhileQueued = 12,
};

/// Stages of the worker protocol.
enum : int32_t {
    XTWOStageBeginWork = 0,
    XTWOStageCreateBatch = 1,
    XTWOStageBeginBatch = 2,
    XTWOStagePerformJobs = 3,
    XTWOStageEndBatch = 4,
    XTWOStageEndWork = 5,
    XTWOStageWaitingForChildren = 6,
    XTWOStageManual = 7,
};

/// Progress formats.
enum : uint32_t {
    XTProgressFormatNone = 0,
    XTProgressFormatCountOfTotal = 1,
    XTProgressFormatCount = 2,
    XTProgressFormatPercent = 3,
    XTProgressFormatRemaining = 4,
};

/// JobControl tasks (category 9).
enum : uint32_t {
    kXTJCTaskPlaceholder = 4048, // category 0: the controller's own placeholder replies
    kXTJCTaskCancelWorkOrders = 4050,
    kXTJCTaskSuspendWorkOrders = 4051,
    kXTJCTaskResumeWorkOrders = 4052,
    kXTJCTaskNewWorkOrder = 4053,
    kXTJCTaskListWorkOrders = 4054,
    kXTJCTaskProgressRequest = 4055,
    kXTJCTaskProgressReport = 4056,
    kXTJCTaskWorkOrderAdded = 4057,
    kXTJCTaskStateChanged = 4058,
    kXTJCTaskProgress = 4059,
    kXTJCTaskDescriptionChanged = 4060,
    kXTJCTaskWorkOrderRemoved = 4061,
    kXTJCTaskNewManualWorkOrder = 4074,
    kXTJCTaskManualWorkOrderEnded = 4075,
    kXTJCTaskManualStatusUpdate = 4076,
    kXTJCTaskManualProgressUpdate = 4077,
    kXTJCTaskManualDescriptionUpdate = 4078,
    kXTJCTaskNewSequentialManager = 4079,
    kXTJCTaskNewContext = 4082,
    kXTJCTaskContextAdmitted = 4083,
    kXTJCTaskContextLeft = 4084,
    kXTJCTaskContextQueued = 4085,
    kXTJCTaskContextDropped = 4086,
    kXTJCTaskContextStarted = 4087,
    kXTJCTaskContextRequeued = 4088,
    kXTJCTaskPauseContexts = 4089,
    kXTJCTaskResumeContexts = 4090,
    kXTJCTaskCancelContexts = 4091,
    kXTJCTaskRemoveItemsFromContext = 4092,
    kXTJCTaskRemoveItemsFromWorkOrder = 4093,
    kXTJCTaskDoneWithContextWork = 4094,
    kXTJCTaskSetContextConcurrency = 4095,
};

/// Default tasks of the worker protocol (object messages aimed at the worker).
enum : uint32_t {
    kXTWTaskNotification = 4048,
    kXTWTaskShouldCancel = 4049,
    kXTWTaskCancelWork = 4050,
    kXTWTaskSuspendWork = 4051,
    kXTWTaskResumeWork = 4052,
    kXTWTaskProgress = 4055,
    kXTWTaskCreateBatch = 4067,
    kXTWTaskBeginBatch = 4068,
    kXTWTaskEndBatch = 4069,
    kXTWTaskBeginWork = 4070,
    kXTWTaskEndWork = 4071,
    kXTWTaskPerformJob = 4072,
    kXTWTaskHadError = 4073,
};

inline constexpr std::string_view kXTJC_WorkIDsKey = "XTWorkIDsKey";
inline constexpr std::string_view kXTJC_WorkOrderIdKey = "XTWorkIdKey";
inline constexpr std::string_view kXTJC_WorkOrderKey = "XTWorkOrderKey";
inline constexpr std::string_view kXTJC_SeqWorkOrderMgrKey = "XTSeqWorkOrderMgrKey";
inline constexpr std::string_view kXTJC_WorkOrderNameKey = "XTWorkOrderNameKey";
inline constexpr std::string_view kXTJC_WorkOrderDescriptionKey = "XTWorkOrderDescriptionKey";
inline constexpr std::string_view kXTJC_WorkOrderStatusKey = "XTWorkOrderStatusKey";
inline constexpr std::string_view kXTJC_WorkOrderProgressKey = "XTWorkOrderProgressKey";
inline constexpr std::string_view kXTJC_WorkBatchKey = "XTWorkBatchKey";
inline constexpr std::string_view kXTJC_JobIdxKey = "XTJobIdxKey";
inline constexpr std::string_view kXTJC_JobKey = "Job";
inline constexpr std::string_view kXTJC_BatchIdKey = "XTBatchIdKey";
inline constexpr std::string_view kXTJC_JobIncrementKey = "XTJobIncrementKey";
inline constexpr std::string_view kXTJC_ProgressFormatKey = "XTProgressFormatKey";
inline constexpr std::string_view kXTJC_ContextIDsKey = "kXTJC_ContextIDsKey";
inline constexpr std::string_view kXTJC_ContextIDKey = "kXTJC_ContextIDKey";
inline constexpr std::string_view kXTJC_AggregateProgressKey = "kXTJC_AggregateProgressKey";
inline constexpr std::string_view kXTJC_ResultKey = "kXTJC_ResultKey";
inline constexpr std::string_view kXTJC_ResultsKey = "kXTJC_ResultsKey";
inline constexpr std::string_view kXTJC_ErrorKey = "kXTJC_ErrorKey";
inline constexpr std::string_view kXTJC_ErrorsKey = "kXTJC_ErrorsKey";
inline constexpr std::string_view kXTJCWO_IsVisibleKey = "kXTJCWO_IsVisibleKey";
inline constexpr std::string_view kXTJCWO_StateKey = "kXTJCWO_StateKey";
inline constexpr std::string_view kXTJCWO_DescriptionKey = "kXTJCWO_DescriptionKey";

// Keys that are not exported.
namespace xtjc {
inline constexpr std::string_view kForceCancelKey = "XTJC_ForceCancel";
inline constexpr std::string_view kIncludeHiddenTasksKey = "includeHiddenTasks";
inline constexpr std::string_view kTasksKey = "tasks";
inline constexpr std::string_view kShouldCancelKey = "shouldCancel";
inline constexpr std::string_view kProgressKey = "progress";
inline constexpr std::string_view kTotalJobsKey = "totalJobs";
inline constexpr std::string_view kCompletedJobsKey = "completedJobs";
inline constexpr std::string_view kItemsKey = "kXTW_Items";
inline constexpr std::string_view kItemKey = "kXTW_Item";
inline constexpr std::string_view kItemEnumeratorKey = "kXTW_ItemEnumerator";
inline constexpr std::string_view kOperationKey = "kXTW_Operation";
inline constexpr std::string_view kConcurrencyKey = "kXTJC_JobControlConcurrency";
inline constexpr std::string_view kContextNameKey = "kXTJC_JobControlContextName";
inline constexpr std::string_view kContextDescriptionKey = "kXTJC_JobControlContextDescription";
inline constexpr std::string_view kContextKey = "kXTJC_JobControlContext";
inline constexpr std::string_view kNewConcurrencyKey = "concurrency";
inline constexpr std::string_view kProgressTimerName = "Task Progress Timer";
} // namespace xtjc
