// The ends of an order: the upload result, the completion request and its
// handler, the answers of the update and next-action requests with the
// polling loop, and cancellation (see PSOrderCoordinator.hpp).

#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/model/PSOrderKeys.hpp"
#include "pressmark/upload/PSOrderUploader.hpp"

#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>

using namespace fnd;

namespace {

// Takes an order from the end of its upload to its close. A successful upload sends the completion
// request, whose answer goes to PSFinalResponseHandler and ends in finalizeOrder. Answers to the
// other requests reach handleOrderServerAnswer, which shows a page, reports an error or starts the
// next timed request, so polling is a chain of answer, timer and request. That chain shares
// pollTimer_, pollAnswers_ and pollStartedAt_, and stopPolling ends it. Methods that call the host
// or run alerts first retain the coordinator, because such a call may drop the last other
// reference to it.
Ref<Dictionary> parsePropertyList(const Data* data)
{
    if (!data || data->length() == 0)
        return nullptr;
    std::optional<String> text = String::fromBytes(data->bytes(), data->length(), StringEncoding::UTF8);
    if (!text)
        return nullptr;
    std::string utf8 = text->str();
    return plist::read(utf8.data(), utf8.size()).asDictionary();
}

String utf8Text(const Data& data)
{
    // Bytes that are not valid UTF-8 become an empty string, so the caller loads an empty page
    // instead of failing.
    return String::fromBytes(data.bytes(), data.length(), StringEncoding::UTF8).value_or(String());
}
} // namespace

void PSOrderCoordinator::responseFromUploadFiles(const Dictionary& result)
{
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    // Cleared before any callback, so the host sees the upload as over; the retry branch sets it
    // again.
    isUploading_ = false;
    String status = result.objectForKey(Value("Status")).asString();
    if (status == ISUserInfoSuccessStatusValue) {
        if (service_ && workingOrder_ && delegateAnswers("printService:didUploadAssetsForOrder:"))
            delegate_->printServiceDidUploadAssetsForOrder(*service_, *workingOrder_);
        // Runs whether or not a delegate took the upload message.
        completeOrder();
        return;
    }
    // This status offers no retry: the order is cancelled first, then the user is told and the
    // service ended. The reason is stored before cancelOrder so that it is in place while the
    // cancellation runs.
    if (status == "Terminate") {
        setCancellationReason(String(PSAssetGenerationFailedStatusMessage));
        cancelOrder();
        runAlert("There was a problem with one of your files.", "Please try again.", "OK");
        if (service_)
            service_->endService(Value::retain(this));
        return;
    }
    int choice = runAlert("An error occurred while uploading one of your files.",
        "Please check your network connection and click Retry to resend your file.", "Retry", "Cancel");
    // Choice 1 is the first button, Retry; every other result cancels the order.
    if (choice == 1) {
        isUploading_ = true;
        // A file error sends the whole file again. Other failures repeat just the chunk, using the
        // messenger context that the failed attempt left in the result.
        if (status == ISUserInfoFileErrorStatusValue)
            uploader_->retryFile();
        else
            uploader_->retryChunkWithContext(result.objectForKey(Value("MessengerContext")).as<ISNewMessengerContext>());
    } else {
        setCancellationReason(String(PSDataUploadFailedStatusMessage));
        cancelOrder();
    }
}

void PSOrderCoordinator::completeOrder()
{
    // Without a completion URL nothing is sent, and the order is not finalized from here.
    if (!completeOrderCallbackURL_)
        return;
    Ref<URL> url = URL::URLWithString(*completeOrderCallbackURL_);
    // The URL is checked before a request is built from it. A text that does not parse is handled
    // like an address outside the order server: alert, closed sheet, no request.
    if (!url || !isTrustedOrderURL(*url)) {
        fnd::log("The completion request goes only to the order server over https: not sent");
        showConnectionAlert();
        closeSheet();
        return;
    }
    Ref<net::URLRequest> request = completeOrderRequestWithURLString(*completeOrderCallbackURL_);
    // Held in a member because startHandler receives just a raw pointer, and the handler has to
    // outlive the request.
    finalResponseHandler_ = PSFinalResponseHandler::create(*this);
    startHandler(PSRequestHandler::create(), *request, finalResponseHandler_.get());
}

void PSOrderCoordinator::finalizeOrder()
{
    if (hasFinalizedOrder_)
        return; // the host hears of each order's end once
    // Set before the delegate is called, so a nested call from the host returns at the test above.
    hasFinalizedOrder_ = true;
    stopPolling();
    registerAssetsWithThumbnailScheme(false);
    if (service_ && workingOrder_ && delegateAnswers("printService:didFinalizeOrder:"))
        delegate_->printServiceDidFinalizeOrder(*service_, *workingOrder_);
}

void PSOrderCoordinator::connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler& handler)
{
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    // The handler is about to be given up by the coordinator, yet its data is still read below;
    // this reference covers the rest of the method.
    Ref<PSRequestHandler> keepHandler = Ref<PSRequestHandler>::retain(&handler);
    releaseHandlerLater(handler);
    if (dynamic_cast<PSOrderCancellationDelegate*>(&handler))
        return; // the cancel request's answer is read and dropped
    handleOrderServerAnswer(handler.receivedData().get(), handler.isPlistResponse());
}

// Sorts an answer into one of four cases: not a property list (shown as a page), unreadable
// (polling stops), an error message (alert, service ended), or a normal answer that may carry an
// order number, a next action and an upload host. Each case without a next action stops the
// polling loop.
void PSOrderCoordinator::handleOrderServerAnswer(const Data* data, bool isPropertyList)
{
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    if (!isPropertyList) {
        if (data)
            webView_->mainFrame().loadHTMLString(utf8Text(*data), nullptr);
        stopPolling();
        return;
    }
    Ref<Dictionary> answer = parsePropertyList(data);
    if (!answer) {
        stopPolling();
        return;
    }
    if (Value error = answer->objectForKey(Value(PSResponseErrorMessageKey)); error.isString()) {
        stopPolling(); // the loop ends with the message
        runAlert(ISLocalizedStringFromTableInBundle("Error", String(), nullptr), error.asString(), "OK");
        if (service_)
            service_->endService(Value::retain(this));
        // The order number is recorded even when the answer reports an error.
        if (Value number = answer->objectForKey(Value(PSResponseWebOrderNumberKey)); number.isString() && workingOrder_)
            workingOrder_->setWebOrderNumber(number.asString());
        return;
    }
    if (Value number = answer->objectForKey(Value(PSResponseWebOrderNumberKey)); number.isString() && workingOrder_)
        workingOrder_->setWebOrderNumber(number.asString());
    if (Value next = answer->objectForKey(Value(PSResponseNextActionURLKey)); next.isString()) {
        Ref<Dictionary> form = Dictionary::createMutable();
        // The next request echoes these values back to the server; keys absent from the answer are
        // left out of the form.
        for (std::string_view key : { PSResponseWebOrderNumberKey, PSOrderNumberKey, PSResponseAttemptNumberKey }) {
            Value echoed = answer->objectForKey(Value(key));
            if (echoed.hasValue())
                form->setObject(echoed, Value(key));
        }
        // Just for this action may the host supply the card status itself. The token is asked for
        // only once a status was given, so a token is never sent alone.
        if (next.asString().hasSuffix("checkCreditCardStatus") && service_
            && delegateAnswers("creditCardAuthStatusForPrintService:")) {
            Value status = delegate_->creditCardAuthStatusForPrintService(*service_);
            if (status.hasValue()) {
                form->setObject(status, Value("ForceCreditCardStatus"));
                if (delegateAnswers("creditCardAuthTokenForPrintService:")) {
                    Value token = delegate_->creditCardAuthTokenForPrintService(*service_);
                    if (token.hasValue())
                        form->setObject(token, Value("ForceCCStatusToken"));
                }
            }
        }
        // The sleep time is divided by 1000 as an integer, so fractions are lost: 2500 gives 2
        // seconds and 999 gives 0. Zero and negative values give 0, which scheduleNextAction
        // raises to the minimum pause.
        int64_t sleep = answer->objectForKey(Value(PSResponseNextActionSleepTimeKey)).integerValue();
        double seconds = sleep > 0 ? double(sleep / 1000) : 0.0;
        scheduleNextAction(next.asString(), form, seconds);
    } else {
        stopPolling();
    }
    // Independent of the next action: one answer can both continue the polling loop and start the
    // upload.
    if (answer->objectForKey(Value(PSResponseContextUploadHostKey)).isString())
        beginUploadProcessForBackgroundResponse(*answer);
}

// Queues one next-action request, after checking its URL and the limits of the loop. The settings
// are read afresh for each answer, so changed limits also apply to a loop already running.
void PSOrderCoordinator::scheduleNextAction(const String& urlText, Ref<Dictionary> form, double seconds)
{
    pressmark::PSOrderFlowSettings settings = pressmark::orderFlowSettings();
    Ref<URL> url = URL::URLWithString(urlText);
    if (!url || !isTrustedOrderURL(*url)) {
        fnd::log("Next-action requests go only to the order server over https: the loop ends");
        stopPolling();
        return;
    }
    double now = Date::now().timeIntervalSinceReferenceDate();
    // A count of zero marks the first answer of a loop, and the clock starts here. stopPolling
    // resets the count, so a later loop gets its full time again.
    if (pollAnswers_ == 0)
        pollStartedAt_ = now;
    ++pollAnswers_;
    // Both limits are exclusive. With a maximum of 120, answers 1 to 120 are followed and answer
    // 121 ends the loop; the log then reports 120.
    if (pollAnswers_ > settings.maximumNextActionAnswers || now - pollStartedAt_ > settings.maximumNextActionSeconds) {
        // Logged before stopPolling, which sets the count to zero.
        fnd::log("The order server kept asking for next actions: the loop ends after %d answers", pollAnswers_ - 1);
        stopPolling();
        showConnectionAlert();
        closeSheet();
        return;
    }
    // The larger value wins: with a minimum of 1.0, a wish of 0 waits 1 second and a wish of 5
    // waits 5.
    double pause = std::max(seconds, settings.minimumNextActionPause);
    // At most one request is pending, so a timer left from an earlier answer is dropped before the
    // new one is set.
    if (pollTimer_)
        pollTimer_->invalidate();
    // The timer captures the link, not a reference, so a pending timer does not keep the
    // coordinator alive. When it fires, a null link or a cancelled order ends the chain quietly.
    pollTimer_ = Timer::scheduledTimerWithTimeInterval(pause, false, [link = link_, url, form](Timer&) {
        PSOrderCoordinator* coordinator = *link;
        if (!coordinator || coordinator->isCancelled())
            return;
        if (Ref<net::URLRequest> request = coordinator->setupURLRequestWithURL(url, *form))
            coordinator->startHandler(PSRequestHandler::create(), *request, coordinator);
    });
}

// Can be called with no timer pending. Besides stopping the timer it zeroes the answer count,
// which makes the next scheduled action begin a new loop.
void PSOrderCoordinator::stopPolling()
{
    if (pollTimer_)
        pollTimer_->invalidate();
    pollTimer_ = nullptr;
    pollAnswers_ = 0;
}

// Cancels in a fixed order: the host hears willCancelOrder first, then polling, upload and sheet
// are ended, and only then does it hear didCancelOrder. fromServer tells whether the server itself
// asked for the cancellation.
void PSOrderCoordinator::cancelOrderFromServer(bool fromServer)
{
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    stopObservingCancellationNotifications();
    if (delegateAnswers("willCancelOrder:"))
        delegate_->willCancelOrder(*this);
    // Set before the work is torn down, since the polling timer tests this flag before it sends
    // anything.
    setIsCancelled(true);
    stopPolling();
    if (uploader_)
        uploader_->stop();
    closeSheet();
    if (service_ && workingOrder_ && delegateAnswers("printService:didCancelOrder:"))
        delegate_->printServiceDidCancelOrder(*service_, *workingOrder_);
    messenger_->terminateTransaction();
    // The server is told only if it has already received the initial request and did not start the
    // cancellation itself.
    if (hasSentOffInitialRequest_ && !fromServer)
        sendCancelNotificationToServer();
    registerAssetsWithThumbnailScheme(false);
}

// MARK: - PSFinalResponseHandler

Ref<PSFinalResponseHandler> PSFinalResponseHandler::create(PSOrderCoordinator& coordinator)
{
    // The handler gets the link instead of a reference: the coordinator holds this handler in
    // finalResponseHandler_, and a reference back would form a cycle that keeps both alive.
    return Ref<PSFinalResponseHandler>::adopt(new PSFinalResponseHandler(coordinator.link()));
}

// Handles the answer to the completion request. A property list may bring an error or an order
// number, and other data is shown as a page. While the coordinator exists, each of these paths
// ends in finalizeOrder, the error case included.
void PSFinalResponseHandler::connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler& handler)
{
    PSOrderCoordinator* coordinator = this->coordinator();
    if (!coordinator)
        return;
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(coordinator);
    // The coordinator's member may be this handler's only owner, and the calls below could release
    // it.
    Ref<PSFinalResponseHandler> keepSelf = Ref<PSFinalResponseHandler>::retain(this);
    coordinator->releaseHandlerLater(handler);
    Ref<Data> data = handler.receivedData();
    Ref<Dictionary> answer = parsePropertyList(data.get());
    if (!answer && data)
        displayHTMLAlertForResponseData(*data);
    if (answer) {
        if (Value error = answer->objectForKey(Value(PSResponseErrorMessageKey)); error.isString()) {
            PSOrderCoordinator::runAlert("Problem", error.asString(), "OK");
            if (coordinator->service())
                coordinator->service()->endService(Value::retain(coordinator));
        }
        if (Value number = answer->objectForKey(Value(PSResponseWebOrderNumberKey));
            number.isString() && coordinator->workingOrder())
            coordinator->workingOrder()->setWebOrderNumber(number.asString());
    }
    coordinator->finalizeOrder();
}

// A failed connection shows the alert and closes the sheet, but does not finalize the order.
void PSFinalResponseHandler::connectionDidFailWithErrorFromHandler(net::URLConnection&, const Ref<Error>&,
    PSRequestHandler& handler)
{
    PSOrderCoordinator* coordinator = this->coordinator();
    if (!coordinator)
        return;
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(coordinator);
    coordinator->releaseHandlerLater(handler);
    coordinator->showConnectionAlert();
    coordinator->closeSheet();
}

// Shows the answer as a page in the order panel, resized to the service's configured final size if
// there is one.
void PSFinalResponseHandler::displayHTMLAlertForResponseData(const Data& data)
{
    PSOrderCoordinator* coordinator = this->coordinator();
    if (!coordinator)
        return;
    PSOrderPanel& panel = *coordinator->panel();
    std::optional<Rect> frame;
    Ref<Dictionary> configuration = coordinator->service()
        ? PSOrderConfiguration::sharedInstance().configurationForServiceName(coordinator->service()->serviceNameText())
        : nullptr;
    Value width = configuration ? configuration->objectForKey(Value(PSFinalPanelWidth)) : Value();
    Value height = configuration ? configuration->objectForKey(Value(PSFinalPanelHeight)) : Value();
    // Both sides must be present and positive; otherwise the panel keeps its frame.
    if (width.hasValue() && height.hasValue() && width.integerValue() > 0 && height.integerValue() > 0) {
        int64_t w = width.integerValue();
        int64_t h = height.integerValue();
        Rect live = PSOrderCoordinator::liveFrameForWindow(*panel.window());
        // Keeps the top edge and the horizontal centre. A live frame at (100, 200) of 640 by 480
        // with a final size of 400 by 300 moves to x = 100 + 320 - 200 = 220 and y = 200 + 480 -
        // 300 = 380, so the top stays at 680.
        frame = Rect { { live.origin.x + live.size.width / 2 - double(w / 2), live.origin.y + live.size.height - double(h) },
            { double(w), double(h) } };
    }
    coordinator->webView().mainFrame().loadHTMLString(utf8Text(data), nullptr);
    // Read before the resize: only a panel already on screen is animated, and a hidden one is
    // shown afterwards at its final size.
    bool visible = panel.window()->isVisible();
    if (frame)
        panel.setFrame(*frame, visible);
    if (!visible) {
        panel.window()->setVisible(true);
        panel.window()->makeKeyWindow();
    }
}
