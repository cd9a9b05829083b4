#pragma once
// XTFileManager: the core services' file manager. It does copies, moves,
// deletes, directory creations and property-list writes and reads, one
// request at a time on its own thread "XTFileManager", each request described
// by an XTFileOperation. A set of blocked paths keeps it away from places the
// host is using: a blocked path covers itself and everything inside it
// (compared on whole components after normalising both paths), and is checked
// for the source and the destination of every operation before anything is
// touched. Copies and moves never follow links inside the item, and new
// permissions reach only the item and its contents.
// It is a worker of the job controller: a work order of operations runs them
// as its jobs, batch by batch, with success and failure arrays, and a delegate
// may filter source paths and cancel the work order after a job or a batch.
// The synchronous createDirectory needs no manager and no thread; the streams
// use it before they open a file.
// Ownership: one shared instance exists from start() until stop(); operations
// are retained by the messages and work orders that carry them.
// Threads: the class operations are safe from any thread (the instance is
// guarded by a lock); the handlers, the worker steps and the blocked set are
// confined to the manager's thread (the work functions, called directly, run
// on the caller's thread, one caller at a time).

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/files/XTFileOperation.hpp"
#include "corwick/jobs/XTWorker.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

class XTMessage;
class XTThread;
class XTWorkOrder;

/// The mode of folders that streams make above their file (octal 755).
extern const uint32_t XTFM_DEFAULT_DIR_PERMISSIONS;

// Payload and work-order keys.
inline constexpr std::string_view kXTFM_OperationKey = "XTFMOperationKey";
inline constexpr std::string_view kXTFM_SourceKey = "kXTFM_SourceKey";
inline constexpr std::string_view kXTFM_SourcePathKey = "kXTFM_SourcePathKey";
inline constexpr std::string_view kXTFM_DestinationKey = "kXTFM_DestinationKey";
inline constexpr std::string_view kXTFM_DestinationPathKey = "kXTFM_DestinationPathKey";
inline constexpr std::string_view kXTFM_FilePermissionsKey = "XTFMFilePermissionsKey";
inline constexpr std::string_view kXTFM_DirPermissionsKey = "XTFMDirPermissionsKey";
inline constexpr std::string_view kXTFM_DelegatetKey = "XTFMDelegatetKey";
inline constexpr std::string_view kXTFM_DictionaryKey = "XTFMDictionaryKey";
inline constexpr std::string_view kXTFM_OptionsKey = "XTFMOptionsKey";
inline constexpr std::string_view kXTFM_ResultKey = "XTFMResultKey";
inline constexpr std::string_view kXTFM_SuccessArrayKey = "XTFMSuccessArrayKey";
inline constexpr std::string_view kXTFM_FailureArrayKey = "XTFMFailureArrayKey";
inline constexpr std::string_view kXTFM_SkipResultNotification = "XTFMSkipResultNotification";
inline constexpr std::string_view kXTFM_FilePathKey = "XTFMFilePathKey";
inline constexpr std::string_view XTFMErrorDomain = "XTFMErrorDomain";
inline constexpr std::string_view kXTFileSource = "file";

/// The message category of the manager's notices ("FileManager").
inline constexpr uint32_t kXTFMCategory = 10;
/// Notice tasks: an operation with the notify option failed; a path was
/// blocked; a path was unblocked.
inline constexpr uint32_t kXTFMOperationFailedNotice = 7;
inline constexpr uint32_t kXTFMPathBlockedNotice = 11;
inline constexpr uint32_t kXTFMPathUnblockedNotice = 12;
/// The delete option that deletes a directory's contents before it.
inline constexpr uint32_t kXTFMDeleteContentsOption = 32;

/// Codes of the domain XTFMErrorDomain.
enum : int64_t {
    kXTFMErrorBlockedPath = 1, ///< the path is blocked; or writing a property list failed
    kXTFMErrorNoPropertyList = 4, ///< reading a property list gave nothing
    kXTFMErrorContentsNotDeleted = 6, ///< a directory's contents were not all deleted
    kXTFMErrorFilteredPath = 16, ///< the delegate refused the source path
};

/// The delegate's protocol. Every method is optional: the bodies here are
/// what an object that does not answer the question stands for.
class XTFileManagerDelegate {
public:
    /// nil refuses the operation on the source path `path`.
    virtual fnd::Value xtFileManagerFilterPath(const fnd::String& path)
    {
        (void)path;
        return fnd::Value(true);
    }
    /// The boolean true cancels the whole work order.
    virtual fnd::Value xtFileManagerPerJobPostAction(const fnd::Ref<XTFileOperation>& operation)
    {
        (void)operation;
        return fnd::Value();
    }
    /// `arrays`: the batch's "XTFMSuccessArrayKey" and "XTFMFailureArrayKey";
    /// the boolean true cancels the work order.
    virtual fnd::Value xtFileManagerPerBatchPostAction(const fnd::Ref<fnd::Dictionary>& arrays)
    {
        (void)arrays;
        return fnd::Value();
    }

protected:
    ~XTFileManagerDelegate() = default;
};

class XTFileManager : public XTWorker {
    FND_CLASS(XTFileManager, XTWorker)
    /// Makes every missing folder of `path` with the mode `filePermissions`,
    /// from the top down: 0 when all exist afterwards, else the errno of the
    /// first folder that could not be made (EEXIST when something other than
    /// a folder has the name). The root alone makes nothing. A relative path
    /// is made below the working folder.
    static int32_t createDirectory(const fnd::String& path, uint32_t filePermissions);

    /// What a request takes from its payload (or its work order) when the
    /// operation does not say.
    struct Defaults {
        fnd::Ref<XTFile> source;
        fnd::Ref<XTFile> destination;
        uint32_t filePermissions = 0;
        uint32_t dirPermissions = 0;
        fnd::Ref<fnd::Object> delegate; ///< adopts XTFileManagerDelegate, else ignored
        fnd::Value dictionary; ///< the dictionary to write
        uint32_t deleteOptions = 0;
    };

    /// A failed step: the error's domain, code and user information.
    struct Failure {
        int64_t code = 0; ///< 0: no failure
        fnd::String domain;
        fnd::Ref<fnd::Dictionary> userInfo;
        explicit operator bool() const noexcept { return code != 0; }
    };

    // Class operations.
    /// Makes the shared instance and its started thread "XTFileManager"
    /// (priority 0), throttled; nothing when it exists.
    static void start();
    /// Takes the thread from the instance, stops it and drops the instance.
    static void stop();
    /// The shared instance; null outside start()..stop().
    static fnd::Ref<XTFileManager> sharedInstance();

    /// Sends the operation's request from the general thread; no reply routing.
    static void performOperation(const fnd::Ref<XTFileOperation>& operation);
    static void performOperation(const fnd::Ref<XTFileOperation>& operation,
        const fnd::Ref<XTThread>& replyThread, const fnd::Ref<fnd::Object>& replyTarget,
        fnd::Selector replySelector, const fnd::Ref<fnd::Object>& toBeReturned);
    /// Sends the request and waits for its answer; the operation then carries
    /// its error and final destination. Null without a running manager.
    static fnd::Ref<XTFileOperation> performSynchronousOperation(
        const fnd::Ref<XTFileOperation>& operation, const fnd::Ref<XTThread>& thread);
    /// A work order (owned by the caller, who runs it) of the operations for
    /// the shared instance, replying to the general thread without routing.
    static fnd::Ref<XTWorkOrder> newWorkOrderForOperations(const fnd::Ref<fnd::Array>& operations);
    /// Null without a running manager. The work order keeps its own copy of
    /// the list, whose operations it takes out batch by batch.
    static fnd::Ref<XTWorkOrder> newWorkOrderForOperations(const fnd::Ref<fnd::Array>& operations,
        const fnd::Ref<XTThread>& replyThread, const fnd::Ref<fnd::Object>& replyTarget,
        fnd::Selector replySelector, const fnd::Ref<fnd::Object>& toBeReturned);
    /// A create-directory request sent synchronously: its error, or the shared
    /// no-error object.
    static fnd::Ref<XTError> createDirectory(const fnd::String& path,
        const fnd::Value& filePermissions, const fnd::Ref<XTThread>& thread);

    /// A manager without a thread and with an empty blocked set.
    static fnd::Ref<XTFileManager> create();

    /// Subscribes the request handlers (tasks 1-6, 8-10, 13) on the thread.
    void addOtherSubscriptionsForThread(const fnd::Ref<XTThread>& thread) override;

    // Worker steps (each ends with the base step or its own answer).
    /// Turns path defaults into files and gives the work order its result arrays.
    void beginWork(const fnd::Ref<XTMessage>& request) override;
    /// Takes up to batchSize operations from the front of the items.
    void createBatch(const fnd::Ref<XTMessage>& request) override;
    /// Adds the batch's arrays to the work order's and asks the delegate.
    void endBatch(const fnd::Ref<XTMessage>& request) override;
    /// Marks every operation not yet done cancelled and failed.
    void cancelWork(const fnd::Ref<XTMessage>& request) override;

    // Request handlers (on the manager's thread).
    void performCopyMove(const fnd::Ref<XTMessage>& request);
    void performDelete(const fnd::Ref<XTMessage>& request);
    void performCreateDirectory(const fnd::Ref<XTMessage>& request);
    void performWritePList(const fnd::Ref<XTMessage>& request);
    void performReadPList(const fnd::Ref<XTMessage>& request);
    void performSyncPoint(const fnd::Ref<XTMessage>& request);
    void performBlockUnblockFilePath(const fnd::Ref<XTMessage>& request);
    /// Throttles the calling thread's disk input and output.
    void setIoPriorityThrottle(const fnd::Ref<XTMessage>& request);
    /// Gives the operation its error, marks the work order (when there is
    /// one) completed with errors and the operation failed, and answers the
    /// request with the error; false (nothing done) for code 0.
    bool handlePerformJobError(int64_t code, const fnd::String& domain,
        const fnd::Ref<XTFileOperation>& operation, XTWorkOrder* workOrder,
        const fnd::Ref<XTMessage>& reply,
        const fnd::Ref<fnd::Object>& delegate, const fnd::Ref<fnd::Dictionary>& userInfo);

    // The work of each request, done on the calling thread. Each fills the
    // operation (final destination, context) and answers the failure, if any.
    Failure copyMoveItem(XTFileOperation& operation, const Defaults& defaults);
    Failure deleteItem(XTFileOperation& operation, const Defaults& defaults);
    /// For a delete with kXTFMDeleteContentsOption of a directory that passes
    /// the checks: a delete operation for each visible entry (in the
    /// directory's order); empty otherwise.
    std::vector<fnd::Ref<XTFileOperation>> contentDeleteOperations(
        XTFileOperation& operation, const Defaults& defaults, Failure& failure);
    Failure createDirectoryItem(XTFileOperation& operation, const Defaults& defaults);
    Failure writePListItem(XTFileOperation& operation, const Defaults& defaults);
    Failure readPListItem(XTFileOperation& operation, const Defaults& defaults);
    /// Adds (code 9) or removes (code 10) the source path; `changed` tells
    /// whether the source existed and the request took effect.
    Failure blockUnblockItem(XTFileOperation& operation, const Defaults& defaults, bool& changed);

    // Blocked paths.
    /// Some blocked path is `path` or contains it (normalised, whole components).
    bool isFilePathBlocked(const fnd::String& path) const;
    /// Some blocked path lies inside `path` (or is it).
    bool holdsBlockedPath(const fnd::String& path) const;
    const std::vector<fnd::String>& blockedFilePaths() const noexcept { return blockedFilePathSet_; }

protected:
    XTFileManager() = default;
    ~XTFileManager() override = default;

private:
    /// A delegate's answer is YES only when it is the boolean true.
    static bool isYes(const fnd::Value& answer) { return answer.isBool() && answer.boolValue(); }
    /// What a handler reads from its request: in a work order the job's
    /// operation and the work order's defaults, else the payload's.
    struct Request {
        fnd::Ref<XTFileOperation> operation;
        Defaults defaults;
        fnd::Ref<XTWorkOrder> workOrder; ///< null outside a work order
        fnd::Ref<XTMessage> reply; ///< null when nobody wants one
    };
    Request requestOf(const fnd::Ref<XTMessage>& request) const;
    /// Ends a handler: the failure's error handling, or the success close
    /// (the success array when `listed`, the post action, the reply).
    void finish(Request& request, const Failure& failure, bool listed);
    Failure filterSource(const XTFileOperation& operation, const Defaults& defaults) const;
    /// Asks the delegate's per-job post action; true cancels the work order.
    void askPerJobPostAction(const fnd::Ref<XTFileOperation>& operation, XTWorkOrder* workOrder,
        const fnd::Ref<fnd::Object>& delegate);
    void sendNotice(uint32_t task, const fnd::Ref<fnd::Dictionary>& payload,
        const fnd::Ref<XTError>& error) const;

    std::vector<fnd::String> blockedFilePathSet_; // as given, unique after normalising
};
