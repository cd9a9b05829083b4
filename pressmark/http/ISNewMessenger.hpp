#pragma once
// The print-ordering library's HTTP messenger. Each call returns at once and
// runs on a detached worker thread of its own: the thread builds the request
// (a data request over the HTTP read stream, or a file upload through a
// PSDAVRequest), runs its run loop until the transaction is complete, and
// reports the outcome as a notification posted on the main thread (object:
// the messenger), waiting until the main thread has posted it. A 401 with a
// challenge the authentication container understands is answered once;
// uploads are polled 12 times a second and report progress in chunks.
//
// Cancellation: terminateTransaction asks every transaction running at that
// moment to stop; each one then posts
// ISResponseForCancelledTransactionWasReceivedNotification instead of its
// outcome. A call made while the coordinator is cancelled starts nothing,
// clears the coordinator's flag and posts that same notification, so a
// waiting caller learns of it.
//
// Notification user info: "Status" ("OK", "ERROR", or "File Error" for an
// upload that could not start), "MessengerContext", "ResponseData" (only
// when not empty), "CompressedResponse" ("YES"/"NO" from the response header
// "x-rezirazuvav-compressed-response"), "UncompressedDataLength" (the header
// "x-rezirazuvav-uncompressed-data-length", 0 when absent or not a
// non-negative number), "Retry" ("YES" for uploads; "NO" when a retry could
// not be built), "StatusCode" (above 0 only), "BytesSent". A transaction that
// ends without any response is reported as an error (status 0). Response
// bodies longer than the library's maximum decompressed length (a setting)
// are reported as errors, not kept.
//
// Ownership: the coordinator owns the messenger; the messenger does not
// retain the coordinator. Each worker thread retains the messenger and its
// arguments until it ends. Contexts retain the messenger.
// Threads: calls from the main thread. The bus (the running transactions'
// cancel requests) is guarded by one lock, held only while it is read or
// changed; the chunk size is atomic. Workers read the coordinator's flag
// atomically and leave its writes to the main thread.

#include "pressmark/http/ISNewMessengerContext.hpp"
#include "pressmark/http/PSCoordinatorOwnedObject.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class ISHTTPAuthenticationContainer;

inline constexpr std::string_view ISSendDataNotification = "ISSendDataNotification";
inline constexpr std::string_view ISSendFileNotification = "ISSendFileNotification";
inline constexpr std::string_view ISSendChunkNotification = "ISSendChunkNotification";
inline constexpr std::string_view ISResponseForCancelledTransactionWasReceivedNotification
    = "ISResponseForCancelledTransactionWasReceivedNotification";
inline constexpr std::string_view ISUserInfoSuccessStatusValue = "OK";
inline constexpr std::string_view ISUserInfoErrorStatusValue = "ERROR";
inline constexpr std::string_view ISUserInfoFileErrorStatusValue = "File Error";
inline constexpr std::string_view ISUserAgentString = "ISRezIrazuvav/100";

namespace pmhttp::detail {
struct MessengerTransaction;
}

class ISNewMessenger final : public PSCoordinatorOwnedObject {
    FND_CLASS(ISNewMessenger, PSCoordinatorOwnedObject)
    /// A messenger with an empty bus and chunk size 32768.
    static fnd::Ref<ISNewMessenger> initWithCoordinator(PSOrderCoordinatorBase* coordinator);
    ~ISNewMessenger() override;

    /// POST of the data, no credentials.
    void postData(fnd::Ref<fnd::Data> data, const fnd::String& url);
    /// GET with the container's credentials (null: none).
    void getDataFromURL(const fnd::String& url, fnd::Ref<ISHTTPAuthenticationContainer> container);
    void deletePathAtURL(const fnd::String& url, fnd::Ref<ISHTTPAuthenticationContainer> container);
    void makeDirectoryPathAtURL(const fnd::String& url, fnd::Ref<ISHTTPAuthenticationContainer> container,
        fnd::Ref<fnd::Dictionary> userInfo);
    /// Upload of a local file; an empty path or URL posts ISSendFileNotification
    /// with "File Error".
    void putFile(const fnd::String& path, const fnd::String& url, const fnd::String& username,
        const fnd::String& password);
    /// Sends again the request of a context taken from a failure notification.
    void retryChunkWithContext(fnd::Ref<ISNewMessengerContext> context);
    /// Asks every running transaction to cancel.
    void terminateTransaction();
    /// Drops cancel requests not taken yet.
    void clearContextOperationBus();

    /// Progress granularity of uploads (bytes).
    uint64_t fileChunkSizeInBytes() const noexcept { return fileChunkSizeInBytes_.load(std::memory_order_relaxed); }
    void setFileChunkSizeInBytes(uint64_t bytes) noexcept { fileChunkSizeInBytes_.store(bytes, std::memory_order_relaxed); }
    bool fileUploadChunkSizeHasBeenOptimized() const noexcept { return chunkSizeOptimized_.load(); }
    void setFileUploadChunkSizeHasBeenOptimized(bool optimized) noexcept { chunkSizeOptimized_.store(optimized); }
    /// Transactions running now (started and not ended).
    size_t runningTransactionCount() const;

    /// Process-wide proxy use, read once (populateProxySettings).
    static bool usesProxy();
    static bool usesSecureProxy();
    static fnd::Ref<fnd::Dictionary> proxiesDictionary();

    // Used by the worker threads.
    /// Takes this thread's pending cancel request; YES when there was one
    /// (the context is then to cancel).
    bool processContextOperationBusOnContext(ISNewMessengerContext& context);
    /// Posts the context's notification by send type, unless it is to cancel.
    void notifyMainThreadUsingContext(ISNewMessengerContext& context, fnd::Ref<fnd::Dictionary> userInfo);
    /// Posts on the main thread and waits; the data and file notifications
    /// first mark this thread's transaction complete.
    void postNotificationOnMainThreadWithUserInfo(std::string_view name, fnd::Ref<fnd::Dictionary> userInfo);
    /// Sends the context's request again on this thread (see the file comment).
    void workerRetrySendWithContext(ISNewMessengerContext& context, bool blockAuthenticationRetry, bool runRunLoop);
    /// The coordinator's flag is cleared on the main thread when it is set.
    void clearCoordinatorCancellationIfSet();

private:
    explicit ISNewMessenger(PSOrderCoordinatorBase* coordinator) : PSCoordinatorOwnedObject(coordinator) { }

    /// Starts `work` on a new worker thread, unless the coordinator is
    /// cancelled; when no thread can be started, `failureNotification` is
    /// posted with "ERROR" and "Retry" "NO".
    void detachNewThreadAndInvoke(std::string_view failureNotification, std::function<void(ISNewMessenger&)> work);
    void workerMakeHTTPRequest(const fnd::String& method, const fnd::String& url, fnd::Ref<fnd::Data> body,
        fnd::Ref<ISHTTPAuthenticationContainer> container, fnd::Ref<fnd::Dictionary> userInfo);
    void workerPutFile(const fnd::String& path, const fnd::String& url, const fnd::String& username,
        const fnd::String& password);

    std::atomic<uint64_t> fileChunkSizeInBytes_ { 32768 };
    std::atomic<bool> chunkSizeOptimized_ { false };
    mutable std::mutex contextOperationBusLock_; // guards running_
    std::vector<std::shared_ptr<pmhttp::detail::MessengerTransaction>> running_;
};
