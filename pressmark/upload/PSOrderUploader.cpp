// The order's file upload (see PSOrderUploader.hpp).

#include "pressmark/upload/PSOrderUploader.hpp"

#include "pressmark/additions/ISDataEncoding.hpp"
#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/http/ISNewMessenger.hpp"
#include "pressmark/responses/ISServerResponse.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Sends an order's files one at a time through the coordinator's messenger. uploadOrderFilesToURL
// resets the state and calls sendFileToURL, which starts a put for the next pending file that can
// be read, or waits on a timer if there is none. The messenger's notifications lead to
// didSendChunk, which updates the progress, and to didSendFile, which starts the next file or
// reports the outcome to the coordinator. The key lists, the file index and the sizes carry the
// state between these callbacks and have to stay in step.
FND_DEFINE_CLASS(PSOrderUploader)

namespace {
// No value for an empty path, a missing file or anything but a regular file. An empty regular file
// gives 0, which is a size and not the same as none.
std::optional<uint64_t> fileSize(const String& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return uint64_t(info.st_size);
}

bool isReadableFile(const String& path)
{
    // Tests whether there is a size, not its value, so a readable file of 0 bytes counts as
    // readable.
    return fileSize(path) && ::access(path.c_str(), R_OK) == 0;
}
} // namespace

Ref<PSOrderUploader> PSOrderUploader::create(PSOrderCoordinator& coordinator)
{
    return Ref<PSOrderUploader>::adopt(new PSOrderUploader(coordinator));
}

PSOrderUploader::PSOrderUploader(PSOrderCoordinator& coordinator)
    : coordinator_(&coordinator)
    , computedSizes_(Dictionary::createMutable())
{
    // Listens for a cancellation from any sender. After it, late notifications about files or
    // chunks no longer move the upload on.
    cancelObserver_ = NotificationCenter::defaultCenter().addObserver(this, String(ISTransactionDidCancelNotification),
        nullptr, [this](const Notification&) { dropTransferSubscriptions(); });
}

PSOrderUploader::~PSOrderUploader()
{
    // The timer's block uses this without holding a reference, so a pending wait must not outlive
    // the object.
    if (waitTimer_)
        waitTimer_->invalidate();
}

PSOrder* PSOrderUploader::order() const
{
    return coordinator_ ? coordinator_->workingOrder().get() : nullptr;
}

void PSOrderUploader::uploadOrderFilesToURL(const String& destination, const String& username, const String& password)
{
    // A wait left over from an earlier upload would otherwise fire into the new one, with the old
    // destination.
    if (waitTimer_)
        waitTimer_->invalidate();
    waitTimer_ = nullptr;
    fileIndex_ = 0;
    sentFilesCount_ = 0;
    transferringFirstFile_ = true;
    username_ = username;
    password_ = password;
    PSOrder* working = order();
    // An empty dictionary stands in when there is no order, so the loops below need no null check.
    filesDictionary_ = working ? working->filesDictionary() : Dictionary::create();
    fileKeys_.clear();
    for (const auto& entry : *filesDictionary_)
        fileKeys_.push_back(entry.key.stringValue());
    // fileKeys_ keeps its order for the whole upload, as fileIndex_ points into it; pendingKeys_
    // starts equal and shrinks with each put that is started.
    pendingKeys_ = fileKeys_;
    // Counted for a file as long as its real size is not known.
    estimatedFileSize_ = working && working->service() ? working->service()->requestedPhotoFileSize() : 0;
    computedSizes_ = Dictionary::createMutable();
    totalFileSizes_ = 0; // each upload sums its own files
    waits_ = 0;
    // Kept for didSendFile and retryFile, which are given no destination of their own.
    destination_ = destination;
    if (fileKeys_.empty()) {
        // Nothing to send: the upload is complete.
        report(Dictionary::create({ { "Status", Value(ISUserInfoSuccessStatusValue) } }));
        return;
    }
    sendFileToURL(destination);
}

void PSOrderUploader::subscribeToTransfers()
{
    if (!coordinator_)
        return;
    const Object* messenger = coordinator_->messenger().get();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Called before every put, so an observer that is still active is left alone; a second one
    // would handle each notification twice.
    if (!fileObserver_.isActive())
        fileObserver_ = center.addObserver(this, String(ISSendFileNotification), messenger,
            [this](const Notification& note) { didSendFile(note.userInfo().get()); });
    if (!chunkObserver_.isActive())
        chunkObserver_ = center.addObserver(this, String(ISSendChunkNotification), messenger,
            [this](const Notification& note) { didSendChunk(note.userInfo().get()); });
}

void PSOrderUploader::dropTransferSubscriptions()
{
    fileObserver_.reset();
    chunkObserver_.reset();
    dataObserver_.reset();
}

void PSOrderUploader::stop()
{
    // A put already handed to the messenger is not cancelled here; its outcome is just no longer
    // heard.
    dropTransferSubscriptions();
    if (waitTimer_)
        waitTimer_->invalidate();
    waitTimer_ = nullptr;
}

bool PSOrderUploader::isPending(const String& key) const
{
    return std::find(pendingKeys_.begin(), pendingKeys_.end(), key) != pendingKeys_.end();
}

void PSOrderUploader::updateComputedSizes()
{
    // Sizes are stored by path. If two keys share a path the count stays below the number of keys,
    // and the loop runs again without changing anything.
    if (computedSizes_->count() >= fileKeys_.size())
        return;
    for (const String& key : fileKeys_) {
        String path = filesDictionary_->objectForKey(Value(key)).stringValue();
        if (computedSizes_->objectForKey(Value(path)).hasValue())
            continue;
        // A file that does not exist yet gets no entry, so the next call tries it again.
        if (std::optional<uint64_t> size = fileSize(path))
            computedSizes_->setObject(Value(*size), Value(path));
    }
}

void PSOrderUploader::sendFileToURL(const String& destination)
{
    subscribeToTransfers();
    updateComputedSizes();
    size_t n = fileKeys_.size();
    std::optional<size_t> found;
    for (size_t step = 0; step < n; ++step) {
        // Starts at the current index and wraps around: with three files and index 2 it looks at
        // 2, 0 and 1.
        size_t index = (size_t(fileIndex_) + step) % n;
        const String& key = fileKeys_[index];
        // A pending file that cannot be read yet is passed over, so one further on that is ready
        // goes first.
        if (isPending(key) && isReadableFile(filesDictionary_->objectForKey(Value(key)).stringValue())) {
            found = index;
            break;
        }
    }
    if (!found) {
        // waits_ counts the waits in a row and goes back to 0 when a file is found. It is 0 at the
        // first wait, so a limit of 3 would allow four waits before the upload is given up.
        if (waits_ > kMostWaits) {
            report(Dictionary::create({ { "Status", "Terminate" } }));
            return;
        }
        // destination is captured by value, because the caller's reference may be gone when the
        // timer fires. The timer fires once; a further wait makes a new one.
        waitTimer_ = Timer::timerWithTimeInterval(kWaitSeconds, false, [this, destination](Timer&) {
            waitTimer_ = nullptr;
            ++waits_;
            sendFileToURL(destination);
        });
        RunLoop::current().addTimer(waitTimer_, RunLoopMode::defaultMode());
        return;
    }
    waits_ = 0;
    fileIndex_ = int64_t(*found);
    // A copy and not a reference into fileKeys_, since the calls below run other code while the
    // key is still needed.
    const String key = fileKeys_[*found];
    // A file stops being pending when its put starts, not when it succeeds. totalBytesUploaded
    // therefore counts the current file in full, and didSendChunk takes it off again.
    std::erase(pendingKeys_, key);
    String path = filesDictionary_->objectForKey(Value(key)).stringValue();
    if (transferringFirstFile_) {
        transferringFirstFile_ = false;
        if (coordinator_)
            coordinator_->beganTransferringFirstFile(*this);
    } else {
        updateUploadMessageWithNumberOfBytesTransferred(totalBytesUploaded());
    }
    String url = fileURL(destination, key);
    // Posted before the put, so observers learn the path before the file goes to the messenger.
    NotificationCenter::defaultCenter().post(String(ISOrderHandlerWillUploadFileNotification), this,
        Dictionary::create({ { "Path", Value(path) } }));
    if (ISOrderProgressDebugEnabled)
        fnd::log("Uploading %@ to %@", key, url); // never the credentials
    if (coordinator_)
        coordinator_->messenger()->putFile(path, url, username_, password_);
}

// Joins the two with one slash, using the one at the end of the destination if it is there.
String PSOrderUploader::fileURL(const String& destination, const String& name)
{
    return destination.hasSuffix("/") ? destination + name : destination + "/" + name;
}

// Sends the file at fileIndex_ again. Its key left pendingKeys_ at the first try and
// sentFilesCount_ was not raised, so neither changes here.
void PSOrderUploader::retryFile()
{
    if (fileKeys_.empty() || !destination_ || !coordinator_)
        return;
    // didSendFile dropped both observers when the failure came in; without new ones the outcome of
    // this put would go unheard.
    subscribeToTransfers();
    const String& key = fileKeys_[size_t(fileIndex_) % fileKeys_.size()];
    String path = filesDictionary_->objectForKey(Value(key)).stringValue();
    updateUploadMessageWithNumberOfBytesTransferred(totalBytesUploaded());
    coordinator_->messenger()->putFile(path, fileURL(*destination_, key), username_, password_);
}

void PSOrderUploader::retryChunkWithContext(const Ref<ISNewMessengerContext>& context)
{
    if (!coordinator_)
        return;
    subscribeToTransfers();
    updateUploadMessageWithNumberOfBytesTransferred(totalBytesUploaded());
    // Without a context nothing is sent again, though the progress has been refreshed.
    if (context)
        coordinator_->messenger()->retryChunkWithContext(context);
}

void PSOrderUploader::report(Ref<Dictionary> result)
{
    if (coordinator_) {
        // The coordinator may let go of the uploader while it handles the result; this reference
        // keeps the object alive until the call returns.
        Ref<PSOrderUploader> keep = Ref<PSOrderUploader>::retain(this);
        coordinator_->responseFromUploadFiles(*result);
    }
}

void PSOrderUploader::didSendFile(const Dictionary* userInfo)
{
    Ref<PSOrderUploader> keep = Ref<PSOrderUploader>::retain(this);
    fileObserver_.reset();
    chunkObserver_.reset();
    // A missing userInfo becomes an empty dictionary, which has no Status and so takes the failure
    // branch.
    Ref<Dictionary> info = userInfo ? Ref<Dictionary>::retain(const_cast<Dictionary*>(userInfo)) : Dictionary::create();
    if (info->objectForKey(Value("Status")).asString() == ISUserInfoSuccessStatusValue) {
        ++sentFilesCount_;
        updateUploadMessageWithNumberOfBytesTransferred(totalBytesUploaded());
        // With three files the count is 1 and then 2 after the first successes, and the next file
        // is sent. The third goes on to the report, so the coordinator gets one success for the
        // whole upload.
        if (size_t(sentFilesCount_) < fileKeys_.size()) {
            if (destination_)
                sendFileToURL(*destination_);
            return;
        }
        // Back to the start after the last file. After a failure the index stays on the file that
        // failed, where retryFile picks it up.
        fileIndex_ = 0;
    } else {
        brennetSession_ = nullptr;
    }
    report(info);
}

void PSOrderUploader::didSendChunk(const Dictionary* userInfo)
{
    // A negative count is raised to 0 before the conversion, as it would become a huge unsigned
    // number; a missing userInfo counts as 0 too.
    uint64_t sent = userInfo ? uint64_t(std::max<int64_t>(0, userInfo->objectForKey(Value("BytesSent")).integerValue())) : 0;
    uint64_t before = totalBytesUploaded();
    uint64_t current = sizeOfCurrentFile();
    // before holds the current file in full, so its size is replaced by the bytes sent. With a
    // finished file of 100 and a current one of 50, of which 20 are sent, this gives 150 - 50 + 20
    // = 120. The min keeps the unsigned subtraction from going below zero.
    updateUploadMessageWithNumberOfBytesTransferred(before - std::min(before, current) + sent);
}

// Decodes the server's answer in steps: uncompress, parse the XML, check the package status. A
// step that fails turns Status into an error, and the coordinator gets a report either way.
void PSOrderUploader::didSendData(const Dictionary* userInfo)
{
    dataObserver_.reset();
    // A mutable copy, because the decoded parts are added to it and the notification's own
    // dictionary is const.
    Ref<Dictionary> info = userInfo ? dynamicRefCast<Dictionary>(userInfo->mutableCopy()) : Dictionary::createMutable();
    Ref<Data> data = info->objectForKey(Value("ResponseData")).asData();
    if (info->objectForKey(Value("Status")).asString() == ISUserInfoSuccessStatusValue && data) {
        if (info->objectForKey(Value("CompressedResponse")).asString() == "YES") {
            uint64_t hint = uint64_t(std::max<int64_t>(0, info->objectForKey(Value("UncompressedDataLength")).integerValue()));
            data = ISNSDataCompressionExtensions::dataByUncompressingWithZlib(*data, hint);
        }
        // Data that could not be uncompressed is null here and ends in the same error as XML that
        // could not be parsed.
        Ref<Dictionary> dictionary = data ? ISXMLEncoding::dictionaryWithXMLData(*data) : nullptr;
        if (!dictionary) {
            info->setObject(Value(ISUserInfoErrorStatusValue), Value("Status"));
        } else {
            info->setObject(Value(dictionary), Value("ResponseDictionary"));
            Ref<ISServerResponsePackage> package = ISServerResponsePackage::responsePackageWithDictionary(dictionary.get());
            if (!package || !package->statusIsSuccess()) {
                info->setObject(Value(ISUserInfoErrorStatusValue), Value("Status"));
            } else {
                info->setObject(Value(package), Value("ResponsePackage"));
                if (shouldHandleResponse_)
                    (void)package->responseForMethod(Value(responseMethod_));
            }
        }
        // The raw bytes are taken out once decoding has been tried; the receiver gets the parsed
        // entries instead.
        info->removeObjectForKey(Value("ResponseData"));
    }
    report(info);
}

uint64_t PSOrderUploader::sizeOfFileAtPath(const String& path) const
{
    Value size = computedSizes_->objectForKey(Value(path));
    return size.hasValue() ? size.unsignedIntegerValue() : estimatedFileSize_;
}

String PSOrderUploader::pathOfCurrentFile() const
{
    if (fileKeys_.empty() || !filesDictionary_)
        return String();
    return filesDictionary_->objectForKey(Value(fileKeys_[size_t(fileIndex_) % fileKeys_.size()])).stringValue();
}

uint64_t PSOrderUploader::totalBytesUploaded()
{
    uint64_t total = 0;
    for (const String& key : fileKeys_)
        if (!isPending(key))
            total += sizeOfFileAtPath(filesDictionary_->objectForKey(Value(key)).stringValue());
    return total;
}

uint64_t PSOrderUploader::totalFileSizes()
{
    // The sum is made on first use and then kept. 0 stands for not yet summed, which is why a new
    // upload sets it back.
    if (totalFileSizes_ == 0) {
        for (const String& key : fileKeys_)
            totalFileSizes_ += sizeOfFileAtPath(filesDictionary_->objectForKey(Value(key)).stringValue());
    }
    return totalFileSizes_;
}

double PSOrderUploader::progressPercent()
{
    uint64_t total = totalFileSizes();
    if (total == 0)
        return 0;
    // Capped at 100, since an estimated size in the total can be smaller than what is really sent.
    return std::min(100.0, double(bytesTransferred_) / double(total) * 100.0);
}

void PSOrderUploader::updateUploadMessageWithNumberOfBytesTransferred(uint64_t bytes)
{
    // Stored before the checks below, so progressPercent is current even without a UI delegate to
    // tell.
    bytesTransferred_ = bytes;
    if (!coordinator_ || !coordinator_->uiDelegate() || !coordinator_->service()
        || !coordinator_->uiDelegateAnswers("printService:didUpdateUploadMessageWithNumberOfBytesTransferred:uploader:"))
        return;
    String format = ISLocalizedStringFromTableInBundle("Transferred %@ of %@", "Wait panel", nullptr);
    String text = String::format(format.utf8(), ISNSStringExtensions::stringDescribingTheNumberOfBytes(bytes),
        ISNSStringExtensions::stringDescribingTheNumberOfBytes(totalFileSizes()));
    coordinator_->uiDelegate()->printServiceDidUpdateUploadMessage(*coordinator_->service(), text, *this);
}

String PSOrderUploader::description() const
{
    // The dictionary is null until the first upload, so "{}" stands in for it.
    return String::format("%@: sent files (%d), total file sizes (%d), files: %@", Object::description(),
        int(sentFilesCount_), int(totalFileSizes_), filesDictionary_ ? filesDictionary_->description() : String("{}"));
}
