#pragma once
// The host's two delegates of a print service: the delegate, told of the
// order's steps, and the UI delegate, asked about windows and alerts. Every
// message is optional: a host answers answers(selector) with YES for the
// messages it takes, and the library sends a message (or asks a question)
// only after that test. A question the delegate does not answer keeps the
// library's own answer. Selectors are the messages' platform names
// ("rezIrazuvavVersionedDataClientVersionValue"); each method below names
// the selector it stands for.
// Ownership: the library never owns a delegate; the host keeps it alive while
// a service or an order may talk to it.
// Threads: main thread.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string_view>

class PSOrder;
class PSServerDrivenService;
class PSServiceOrderCoordinator;

/// The service delegate (the host's `printService:` receiver).
class PSServiceDelegate {
public:
    virtual ~PSServiceDelegate() = default;
    /// respondsToSelector: for the messages below (and those the order adds).
    virtual bool answers(std::string_view /*selector*/) const { return false; }
    /// The client version that versioned data files must carry; asked only
    /// when answers("rezIrazuvavVersionedDataClientVersionValue").
    virtual fnd::String rezIrazuvavVersionedDataClientVersionValue() { return fnd::String(); }

    /// printService:didReceiveServerStatus:
    virtual void printServiceDidReceiveServerStatus(PSServerDrivenService&, const fnd::Dictionary&) { }
    /// printService:didReceiveServerUnavailableStatus:
    virtual void printServiceDidReceiveServerUnavailableStatus(PSServerDrivenService&, const fnd::Dictionary&) { }
    /// printServiceDidBeginModalTransaction:
    virtual void printServiceDidBeginModalTransaction(PSServerDrivenService&) { }
    /// shouldCloseSheetForContext: ({"frame", "error", "sender"}).
    virtual bool shouldCloseSheetForContext(const fnd::Dictionary&) { return true; }
    /// printServiceShouldShowActivityWindow:
    virtual void printServiceShouldShowActivityWindow(PSServerDrivenService&) { }
    /// printService:didUpdateOrder:withContext: (the context is the page's PSResponseContext).
    virtual void printServiceDidUpdateOrderWithContext(PSServerDrivenService&, PSOrder&, fnd::Object&) { }
    /// printService:valuesForKeyPaths:forAssets: answers the formatted assets (null: none).
    virtual fnd::Ref<fnd::Array> printServiceValuesForKeyPathsForAssets(PSServerDrivenService&,
        const fnd::Array& /*keyPaths*/, const fnd::Array& /*assets*/)
    {
        return nullptr;
    }
    /// printService:didAskForPreviewForAssets:
    virtual void printServiceDidAskForPreviewForAssets(PSServerDrivenService&, const fnd::Array&) { }
    /// printService:didUploadAssetsForOrder:
    virtual void printServiceDidUploadAssetsForOrder(PSServerDrivenService&, PSOrder&) { }
    /// printService:didFinalizeOrder:
    virtual void printServiceDidFinalizeOrder(PSServerDrivenService&, PSOrder&) { }
    /// willCancelOrder: (the coordinator).
    virtual void willCancelOrder(PSServiceOrderCoordinator&) { }
    /// printService:didCancelOrder:
    virtual void printServiceDidCancelOrder(PSServerDrivenService&, PSOrder&) { }
    /// creditCardAuthStatusForPrintService: (nil: no status).
    virtual fnd::Value creditCardAuthStatusForPrintService(PSServerDrivenService&) { return fnd::Value(); }
    /// creditCardAuthTokenForPrintService: (nil: no token).
    virtual fnd::Value creditCardAuthTokenForPrintService(PSServerDrivenService&) { return fnd::Value(); }
    /// VellappVersion, VellappBuildVersion: the host's version and build.
    virtual fnd::String VellappVersion() { return fnd::String(); }
    virtual fnd::String VellappBuildVersion() { return fnd::String(); }
    /// preferredLanguageCode, languages.
    virtual fnd::String preferredLanguageCode() { return fnd::String(); }
    virtual fnd::Ref<fnd::Array> languages() { return nullptr; }
    /// userAgent (empty: none).
    virtual fnd::String userAgent() { return fnd::String(); }
};

/// The UI delegate (windows, progress and alert panels of the order).
class PSServiceUIDelegate {
public:
    virtual ~PSServiceUIDelegate() = default;
    /// respondsToSelector: for the UI messages of the order.
    virtual bool answers(std::string_view /*selector*/) const { return false; }

    /// printService:willStopModalTransaction:
    virtual void printServiceWillStopModalTransaction(PSServerDrivenService&, PSServiceOrderCoordinator&) { }
    /// printService:didEndModalTransaction:
    virtual void printServiceDidEndModalTransaction(PSServerDrivenService&, PSServiceOrderCoordinator&) { }
    /// printService:didStartProvisionalLoadForFrame: (the web view's frame).
    virtual void printServiceDidStartProvisionalLoadForFrame(PSServerDrivenService&, fnd::Object&) { }
    /// printService:didFinishLoadForFrame:
    virtual void printServiceDidFinishLoadForFrame(PSServerDrivenService&, fnd::Object&) { }
    /// runJavaScriptAlertPanelWithMessage:sender:
    virtual void runJavaScriptAlertPanelWithMessage(const fnd::String&, PSServiceOrderCoordinator&) { }
    /// shouldCloseSheetForContext:
    virtual bool shouldCloseSheetForContext(const fnd::Dictionary&) { return true; }
    /// printService:didBeginUploadingAssets:uploader: (the PSOrderUploader).
    virtual void printServiceDidBeginUploadingAssets(PSServerDrivenService&, const fnd::Array&, fnd::Object&) { }
    /// printService:didUpdateUploadMessageWithNumberOfBytesTransferred:uploader:
    virtual void printServiceDidUpdateUploadMessage(PSServerDrivenService&, const fnd::String&, fnd::Object&) { }
};

/// The selector of the version question.
inline constexpr std::string_view PSVersionedDataClientVersionSelector = "rezIrazuvavVersionedDataClientVersionValue";
