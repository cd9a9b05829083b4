#pragma once
// PSOrderUploader sends an order's files to the destination the order pages
// name, one at a time, through the coordinator's messenger. The files are
// the working order's file map (upload name -> local path) in the map's own
// order; a file the host has not finished writing (not readable yet) is
// skipped and picked up when the cyclic walk comes back to it; while no file
// is ready the uploader waits on a run-loop timer (10 s, up to seven waits
// in a row, then "Terminate"). Each file's URL is the destination joined to
// its name with exactly one "/". Progress goes to the UI delegate as a
// localized text; every end of the upload (all sent: "OK", a failure: the
// messenger's user info unchanged, giving up: "Terminate") goes to the
// coordinator's responseFromUploadFiles:. An empty file map ends at once
// with "OK". stop() (cancellation) drops the subscriptions and the pending
// wait. Credentials are held for the upload and never logged.
// Ownership: the coordinator owns the uploader; the uploader points at the
// coordinator without retaining it (the coordinator stops it when it goes).
// Threads: main thread; waits run on the main run loop's timers (and so on
// fnd's manual clock in tests).

#include "fnd/Dictionary.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Timer.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class ISNewMessengerContext;
class PSOrder;
class PSOrderCoordinator;

inline constexpr std::string_view ISOrderHandlerWillUploadFileNotification = "ISOrderHandlerWillUploadFileNotification";

class PSOrderUploader final : public fnd::Object {
    FND_CLASS(PSOrderUploader, fnd::Object)
    /// initWithCoordinator:.
    static fnd::Ref<PSOrderUploader> create(PSOrderCoordinator& coordinator);
    ~PSOrderUploader() override;

    /// Seconds of one wait for a readable file, and the waits made before giving up.
    static constexpr double kWaitSeconds = 10.0;
    static constexpr int kMostWaits = 6; // more than this many waits in a row: "Terminate"

    void uploadOrderFilesToURL(const fnd::String& destination, const fnd::String& username, const fnd::String& password);
    void sendFileToURL(const fnd::String& destination);
    void retryFile();
    void retryChunkWithContext(const fnd::Ref<ISNewMessengerContext>& context);
    /// Cancellation: drops the subscriptions and invalidates the pending wait.
    void stop();

    void didSendFile(const fnd::Dictionary* userInfo);
    void didSendChunk(const fnd::Dictionary* userInfo);
    void didSendData(const fnd::Dictionary* userInfo);

    /// Percent of totalFileSizes sent: 0 while the total is 0, never above 100.
    double progressPercent();
    uint64_t totalFileSizes();
    uint64_t totalBytesUploaded();
    int64_t sentFilesCount() const noexcept { return sentFilesCount_; }
    int64_t totalFilesToSend() const noexcept { return filesDictionary_ ? int64_t(filesDictionary_->count()) : 0; }
    fnd::String pathOfCurrentFile() const;
    uint64_t sizeOfFileAtPath(const fnd::String& path) const;
    uint64_t sizeOfCurrentFile() const { return sizeOfFileAtPath(pathOfCurrentFile()); }
    PSOrder* order() const;

    PSOrderCoordinator* orderCoordinator() const noexcept { return coordinator_; }
    void setOrderCoordinator(PSOrderCoordinator* coordinator) noexcept { coordinator_ = coordinator; }
    const std::optional<fnd::String>& destinationURLString() const noexcept { return destination_; }
    void setDestinationURLString(std::optional<fnd::String> destination) { destination_ = std::move(destination); }
    void setFilesDictionary(fnd::Ref<fnd::Dictionary> files) { filesDictionary_ = std::move(files); }
    void setFileKeys(std::vector<fnd::String> keys) { fileKeys_ = std::move(keys); }
    uint64_t estimatedFileSize() const noexcept { return estimatedFileSize_; }
    void setEstimatedFileSize(uint64_t size) noexcept { estimatedFileSize_ = size; }
    bool shouldHandleResponse() const noexcept { return shouldHandleResponse_; }
    void setShouldHandleResponse(bool handle) noexcept { shouldHandleResponse_ = handle; }
    const fnd::String& responseMethodContainingDataForModel() const noexcept { return responseMethod_; }
    void setResponseMethodContainingDataForModel(const fnd::String& method) { responseMethod_ = method; }
    const fnd::String& responseKeyContainingDataForModel() const noexcept { return responseKey_; }
    void setResponseKeyContainingDataForModel(const fnd::String& key) { responseKey_ = key; }
    const fnd::Ref<fnd::Object>& brennetSession() const noexcept { return brennetSession_; }
    void setBrennetSession(fnd::Ref<fnd::Object> session) { brennetSession_ = std::move(session); }
    /// Waits made in a row for a readable file.
    int64_t attemptsToUploadFileAtNextPath() const noexcept { return waits_; }
    bool isWaiting() const noexcept { return waitTimer_ && waitTimer_->isValid(); }
    /// The URL of `name` below `destination` (exactly one "/" between).
    static fnd::String fileURL(const fnd::String& destination, const fnd::String& name);
    static fnd::String fullFileUploadURLFromBase(const fnd::String& base) { return base; }
    void updateUploadMessageWithNumberOfBytesTransferred(uint64_t bytes);
    fnd::String description() const override;

private:
    explicit PSOrderUploader(PSOrderCoordinator& coordinator);
    void subscribeToTransfers();
    void dropTransferSubscriptions();
    void report(fnd::Ref<fnd::Dictionary> result);
    void updateComputedSizes();
    bool isPending(const fnd::String& key) const;

    PSOrderCoordinator* coordinator_; // not owned
    fnd::ObserverToken fileObserver_;
    fnd::ObserverToken chunkObserver_;
    fnd::ObserverToken dataObserver_;
    fnd::ObserverToken cancelObserver_;
    int64_t fileIndex_ = 0;
    int64_t sentFilesCount_ = 0;
    bool transferringFirstFile_ = false;
    fnd::Ref<fnd::Dictionary> filesDictionary_;
    fnd::Ref<fnd::Object> brennetSession_;
    fnd::String username_;
    fnd::String password_;
    std::optional<fnd::String> destination_;
    int64_t waits_ = 0;
    std::vector<fnd::String> fileKeys_;
    std::vector<fnd::String> pendingKeys_;
    uint64_t estimatedFileSize_ = 0;
    uint64_t totalFileSizes_ = 0;
    fnd::Ref<fnd::Dictionary> computedSizes_;
    uint64_t bytesTransferred_ = 0;
    fnd::String responseMethod_;
    fnd::String responseKey_;
    bool shouldHandleResponse_ = true;
    fnd::Ref<fnd::Timer> waitTimer_;
};
