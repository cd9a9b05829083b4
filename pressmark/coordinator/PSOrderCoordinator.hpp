#pragma once
// PSOrderCoordinator runs one print order, from the service's invocation to
// its finalization or cancellation: it owns the order panel (the headless
// PSOrderPanel) and its web view, sends the order server's requests, hands
// each order page a fresh "orderContext" (and "addressBook"), processes what
// the pages report, starts the upload, completes, polls and cancels the
// order, sizes the panel, and tells the host of every step through the
// PSServiceDelegate messages (each only after answers()).
//
// What leaves the machine, and where:
//  - the panel follows links only within the order server's origin (https,
//    or the local development origin); other http(s) links go to the
//    workspace hook, any other scheme nowhere; "orderContext" (with the
//    account record) and "addressBook" exist only in pages of that origin;
//  - the update, complete and next-action requests, and uploads, go only to
//    https URLs of hosts that pass the maker-host test (plain http only with
//    the service's development switch, to a server on this machine);
//  - the form's boundary is checked against the values; names are escaped;
//  - tokens, passwords and the account record are never logged.
// The source files split the class by concern: PSOrderCoordinator.cpp (life
// cycle, panel and web view), PSOrderCoordinatorRequests.cpp (forms and
// requests), PSOrderCoordinatorSizing.cpp (frames and the progress overlay),
// PSOrderCoordinatorContext.cpp (page contexts and server messages),
// PSOrderCoordinatorResponses.cpp (upload result, completion, polling,
// cancellation).
// Ownership: the coordinator owns its panel, web view, messenger, uploader,
// working order, properties and handlers; it does not own the host's
// delegates (the host keeps them alive), nor its service (which owns the
// coordinator of its latest invocation; the working order owns the service).
// A host that is done with an order lets the coordinator drop it with
// setWorkingOrder(nullptr), which ends the service-order-coordinator cycle.
// Page contexts and the completion handler reach the coordinator through a
// link that the coordinator clears when it goes.
// Threads: main thread only.

#include "pressmark/addressbook/PSAddressBookBridge.hpp"
#include "pressmark/coordinator/PSOrderFlowSettings.hpp"
#include "pressmark/coordinator/PSOrderPanel.hpp"
#include "pressmark/http/ISNewMessenger.hpp"
#include "pressmark/http/PSRequestHandler.hpp"
#include "pressmark/model/PSCustomerMessageButton.hpp"
#include "pressmark/model/PSOrder.hpp"
#include "pressmark/services/PSServerDrivenService.hpp"
#include "pressmark/services/PSServiceOrderCoordinator.hpp"

#include "web/WebView.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/String.hpp"
#include "fnd/Timer.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

class PSFinalResponseHandler;
class PSOrderUploader;
class PSResponseContext;

inline constexpr std::string_view PSDefaultOrderEntryAction = "wa/initializeOrder";
inline constexpr std::string_view PSDefaultOrderUpdateAction = "wa/updateOrder";
inline constexpr std::string_view PSDefaultOrderCancelAction = "wa/cancelOrder";
inline constexpr std::string_view PSZQSIDCookieName = "zqsid";
inline constexpr std::string_view PSZQINSTCookieName = "zqinst";
inline constexpr std::string_view PSLoadResponseContextMethodName = "loadContext";
inline constexpr std::string_view PSLoadedRequiredKeyPathsForAssetsMethodName = "loadedRequiredKeyPathsForAssetsMethodName";
inline constexpr std::string_view PSDataUploadFailedStatusMessage = "dataUploadFailed";
inline constexpr std::string_view PSAssetGenerationFailedStatusMessage = "assetGenerationFailed";
inline constexpr std::string_view PSCustomerCancelledUploadStatusMessage = "customerCancelledUpload";
inline constexpr std::string_view PSResponseWebOrderNumberKey = "webOrderNumber";
inline constexpr std::string_view PSResponseErrorMessageKey = "errorMessage";
inline constexpr std::string_view PSResponseNextActionURLKey = "nextActionURL";
inline constexpr std::string_view PSResponseNextActionSleepTimeKey = "nextActionSleepTime";
inline constexpr std::string_view PSResponseAttemptNumberKey = "attempt";
inline constexpr std::string_view PSInitialPanelWidth = "InitialPanelWidth";
inline constexpr std::string_view PSInitialPanelHeight = "InitialPanelHeight";
inline constexpr std::string_view PSRequestDateKey = "RequestDate";
inline constexpr std::string_view ISServiceKey = "service";
inline constexpr std::string_view ISSystemVersionsKey = "systemVersions";
inline constexpr std::string_view ISAuthenticationKey = "authentication";
inline constexpr std::string_view ISTransactionDidCancelNotification = "ISTransactionDidCancelNotification";
/// The keychain service of the commerce account record.
inline constexpr std::string_view PSAccountKeychainService = "RezIrazuvav";
/// The multipart boundary used while no value contains it.
inline constexpr std::string_view PSDefaultFormBoundary = "------------0xKhTmLbOuNdArY";
/// The application "View Source" opens pages with when the defaults name none.
inline constexpr std::string_view PSDefaultViewSourceApplication = "SubEthaEdit";
inline constexpr std::string_view PSDefaultViewSourceAppKey = "DefaultViewSourceApp";

class PSOrderCoordinator final : public PSServiceOrderCoordinator,
                                 public PressmarkWindowCoordinator,
                                 public PSRequestHandlerDelegate,
                                 public PSAddressBookPage,
                                 private web::WebFrameLoadDelegate,
                                 private web::WebUIDelegate,
                                 private web::WebPolicyDelegate,
                                 private web::WebResourceLoadDelegate {
    FND_CLASS(PSOrderCoordinator, PSServiceOrderCoordinator)
    /// initWithProperties: with its panel and web view, wired as after the
    /// interface description loaded (awakeFromNib).
    static fnd::Ref<PSOrderCoordinator> create(fnd::Ref<fnd::Dictionary> properties = nullptr);
    ~PSOrderCoordinator() override;
    /// Installs the "Main" interface description that makes coordinators.
    static void installMainInterface();

    // Accessors.
    PSServiceDelegate* delegate() const override { return delegate_; }
    void setDelegate(PSServiceDelegate* delegate) override { delegate_ = delegate; }
    PSServiceUIDelegate* uiDelegate() const override { return uiDelegate_; }
    void setUIDelegate(PSServiceUIDelegate* delegate) override { uiDelegate_ = delegate; }
    const fnd::Ref<PSOrder>& workingOrder() const noexcept { return workingOrder_; }
    void setWorkingOrder(fnd::Ref<PSOrder> order);
    const fnd::Ref<fnd::Array>& activeOrders();
    void setActiveOrders(fnd::Ref<fnd::Array> orders) { activeOrders_ = std::move(orders); }
    const fnd::Ref<PSOrderUploader>& orderUploader() const noexcept { return uploader_; }
    void setOrderUploader(fnd::Ref<PSOrderUploader> uploader);
    const fnd::Ref<ISNewMessenger>& messenger() const noexcept { return messenger_; }
    PSServerDrivenService* service() const noexcept { return service_; }
    /// Not retained: the service owns the coordinator of its latest
    /// invocation, and the working order owns its service.
    void setService(PSServerDrivenService* service) { service_ = service; }
    const fnd::Ref<fnd::Dictionary>& properties() const noexcept { return properties_; }
    void setProperties(fnd::Ref<fnd::Dictionary> properties) { properties_ = std::move(properties); }
    const std::optional<fnd::String>& completeOrderCallbackURL() const noexcept { return completeOrderCallbackURL_; }
    void setCompleteOrderCallbackURL(std::optional<fnd::String> url) { completeOrderCallbackURL_ = std::move(url); }
    bool forceFetchKeychain() const noexcept { return forceFetchKeychain_; }
    void setForceFetchKeychain(bool force) noexcept { forceFetchKeychain_ = force; }
    bool modalSessionIsInProgress() const noexcept { return modalSessionIsInProgress_; }
    bool serviceIsLoaded() const noexcept { return false; }
    bool serviceIsActive() const noexcept { return false; }
    bool isUploading() const noexcept { return isUploading_; }
    void setIsUploading(bool uploading) noexcept { isUploading_ = uploading; }
    bool hasSentOffInitialRequest() const noexcept { return hasSentOffInitialRequest_; }
    bool hasReceivedInitialResponse() const noexcept { return hasReceivedInitialResponse_; }
    fnd::Size minWindowSize() const override { return minWindowSize_; }
    void setMinWindowSize(fnd::Size size) override { minWindowSize_ = size; }
    fnd::Size maxWindowSize() const override { return maxWindowSize_; }
    void setMaxWindowSize(fnd::Size size) override { maxWindowSize_ = size; }
    ISWindowModel* windowForSheet() const noexcept { return windowForSheet_.get(); }
    void setWindowForSheet(ISWindowModel* window) override;
    PressmarkWindow* orderWindow() const override { return panel_->window().get(); }
    fnd::Object* placeholderView() const override { return panel_->placeholderView().get(); }
    const fnd::Ref<PSOrderPanel>& panel() const noexcept { return panel_; }
    web::WebView& webView() const noexcept { return *webView_; }
    const std::optional<fnd::String>& cancellationReason() const noexcept { return cancellationReason_; }
    void setCancellationReason(std::optional<fnd::String> reason) { cancellationReason_ = std::move(reason); }
    const fnd::Ref<fnd::Array>& keyPathsForOrderUpdateNotification() const noexcept { return keyPaths_; }
    void setKeyPathsForOrderUpdateNotification(const fnd::Ref<fnd::Array>& keyPaths) override { keyPaths_ = keyPaths; }
    bool doesEscapeKeyJustClosePanelAtThisStage() override { return escapeJustClosesPanel_; }
    const fnd::Rect& previousWebViewFrame() const noexcept { return previousWebViewFrame_; }
    PSOrderCoordinator* asOrderCoordinator() override { return this; }
    /// The link page contexts hold: it points at this coordinator until it goes.
    using Link = std::shared_ptr<PSOrderCoordinator*>;
    const Link& link() const noexcept { return link_; }

    // Life cycle and panel (18.102).
    void initializeOrder(const fnd::Ref<PSOrder>& order) override;
    void getURLsForService(PSServerDrivenService& service);
    void beginModalTransaction();
    void endModalTransaction();
    void addOrderToGroup(const fnd::Ref<PSOrder>& order);
    void processInvocationData() { }
    void showOrderWindow();
    void showActivityWindow();
    void closeSheet();
    void closePanel() override;
    void closeSheetForSender(fnd::Object* sender);
    void setShowsResizeIndicator(bool shows) override;
    void loadHTMLString(const fnd::String& html);
    bool shouldCloseSheetForContext(const fnd::Dictionary& context);
    void cancelAction(fnd::Object* sender);
    void signOut();
    void createAccount() { }
    void velquarAction() { }
    /// The "View Source" item's action for an element of the page.
    void viewSource(const fnd::Dictionary& element);

    // Requests (18.103).
    /// The order server's POST of the form; null (logged) when no multipart
    /// boundary could be chosen safely, and then nothing is sent.
    fnd::Ref<net::URLRequest> setupURLRequestWithURL(const fnd::Ref<fnd::URL>& url, const fnd::Dictionary& form);
    fnd::String customUserAgent();
    static fnd::String frameworkUserAgent();
    std::optional<fnd::String> hostURLForOrderInitialize();
    fnd::Ref<fnd::Dictionary> validatedPropertiesForRequest();
    fnd::Ref<fnd::Dictionary> validatedPropertiesForInitialTransaction() { return validatedPropertiesForRequest(); }
    fnd::Ref<fnd::Dictionary> validatedPropertiesForUpdatedAccount() { return validatedPropertiesForRequest(); }
    fnd::Ref<fnd::Dictionary> validatedPropertiesForCancelTransaction();
    fnd::Ref<fnd::Dictionary> validatedPropertiesForCompleteTransaction();
    fnd::Ref<fnd::Dictionary> systemVersionsDictionary();
    fnd::Ref<fnd::Dictionary> clientVersionDictionary();
    fnd::Ref<fnd::Dictionary> localizationDictionary();
    /// The account record (read once unless forceFetchKeychain); null when none.
    fnd::Ref<fnd::Dictionary> authenticationDictionary();
    fnd::Ref<net::URLRequest> completeOrderRequestWithURLString(const fnd::String& url);
    void sendCancelNotificationToServer();
    /// A URL that order data (and the account record) may be sent to.
    bool isTrustedOrderURL(const fnd::URL& url);
    void connectionDidFailWithErrorFromHandler(net::URLConnection&, const fnd::Ref<fnd::Error>&,
        PSRequestHandler&) override;

    // Sizing and progress overlay (18.107).
    static fnd::Rect liveFrameForWindow(const ISWindowModel& window);
    double servicePanelTitleBarHeight() const;
    /// webView:setFrame: (the page asks for a window frame).
    void requestPanelFrame(const fnd::Rect& frame);
    void displayProgressIndicator(const fnd::Ref<PSPanelView>& view, const std::optional<fnd::String>& text);
    void displayProgressIndicator(bool display, const std::optional<fnd::String>& text) override;
    void finishProgressDisplay() override;

    // Page contexts and the script bridge (18.104).
    void processWebScriptInResponse(web::WebScriptObject& window, web::WebFrame& frame);
    void processResponseFromServer();
    void responseContextDidFinishLoading(PSResponseContext& context);
    void processUpdatedContext(PSResponseContext& context);
    void updateAccountInfoFromResponseContext(PSResponseContext& context);
    void scrapeAccountInfoFromResponseContext(PSResponseContext& context);
    void didUpdateOrderInResponseContext(PSResponseContext& context);
    void didRequireMissingPathsInfo(PSResponseContext& context);
    void beginUploadProcessForContext(PSResponseContext& context);
    void beginUploadProcessForBackgroundResponse(const fnd::Dictionary& answer);
    void beginUploadProcessToHost(const std::optional<fnd::String>& host, const std::optional<fnd::String>& path,
        const std::optional<fnd::String>& username, const std::optional<fnd::String>& password,
        const std::optional<fnd::String>& completedUploadURL);
    void beganTransferringFirstFile(PSOrderUploader& uploader);
    void handleServerMessage(const std::optional<fnd::String>& message);
    void handleServerMessage(const std::optional<fnd::String>& message, const std::optional<fnd::String>& title,
        const std::optional<fnd::String>& defaultButton, const std::optional<fnd::String>& defaultActionURL,
        const std::optional<fnd::String>& alternateButton, const std::optional<fnd::String>& alternateActionURL);
    void handleServerMessage(const std::optional<fnd::String>& message, const std::optional<fnd::String>& title,
        const PSCustomerMessageButton* defaultButton, const PSCustomerMessageButton* alternateButton,
        const PSCustomerMessageButton* otherButton);
    bool displayChoice(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
        const fnd::String& alternateButton);
    /// The page asks for "addressBook" (the bridge installs a fresh one).
    void loadAddressBook();
    /// The order page's window, for the address book: only the main frame
    /// of a page from the order server (null otherwise).
    fnd::Ref<web::WebScriptObject> addressBookWindowScriptObject() override;
    PSAddressBookBridge& addressBookBridge() noexcept { return *addressBookBridge_; }
    /// Calls a function of the current page by name (nil when there is no page).
    fnd::Value callPageFunction(std::string_view name, const std::vector<fnd::Value>& arguments = {});
    static const std::vector<std::string>& webScriptSelectors();
    static bool isSelectorExcludedFromWebScript(std::string_view selector);
    static bool isKeyExcludedFromWebScript(std::string_view) { return true; }

    // Upload result, completion, polling, cancellation (18.105).
    void responseFromUploadFiles(const fnd::Dictionary& result);
    void completeOrder();
    /// Tells the host once per order.
    void finalizeOrder() override;
    void connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler& handler) override;
    /// An update or next-action answer: HTML is shown, a property list is
    /// acted on (error message, order number, next action, upload start).
    void handleOrderServerAnswer(const fnd::Data* data, bool isPropertyList);
    void cancelOrder() override { cancelOrderFromServer(false); }
    void cancelOrderFromServer(bool fromServer);
    void transactionDidCancel() { cancelOrder(); }
    /// Next-action requests sent in the current polling loop.
    int nextActionAnswers() const noexcept { return pollAnswers_; }
    bool hasPendingNextAction() const noexcept { return pollTimer_ && pollTimer_->isValid(); }

    /// Keeps a handler while its load runs and lets it go after its callback.
    void startHandler(const fnd::Ref<PSRequestHandler>& handler, const net::URLRequest& request,
        PSRequestHandlerDelegate* delegate);
    void releaseHandlerLater(PSRequestHandler& handler);
    /// Runs an alert and answers its result (1 default, 0 alternate, -1 other).
    static int runAlert(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
        const fnd::String& alternateButton = fnd::String(), const fnd::String& otherButton = fnd::String());
    void showConnectionAlert(const char* message = nullptr);
    /// The delegate answers the selector (a null delegate answers nothing).
    bool delegateAnswers(std::string_view selector) const { return delegate_ && delegate_->answers(selector); }
    bool uiDelegateAnswers(std::string_view selector) const { return uiDelegate_ && uiDelegate_->answers(selector); }

private:
    explicit PSOrderCoordinator(fnd::Ref<fnd::Dictionary> properties);
    void awakeFromNib();
    void observeCancellationNotifications();
    void stopObservingCancellationNotifications();
    void beginTransactionForSheetModal();
    void loadConnectingScreen();
    void finishInitialLoad();
    void sendInitialRequest();
    void applyInitialPanelSize();
    void showFinalPage(const fnd::Data& data);
    void scheduleNextAction(const fnd::String& url, fnd::Ref<fnd::Dictionary> form, double seconds);
    void stopPolling();
    void registerAssetsWithThumbnailScheme(bool registering);
    bool isOrderServerPage(const fnd::URL& url);
    std::optional<fnd::String> orderServerOrigin();
    friend class PSFinalResponseHandler;

    // Web view delegates.
    void didStartProvisionalLoadForFrame(web::WebView&, web::WebFrame& frame) override;
    void didFinishLoadForFrame(web::WebView&, web::WebFrame& frame) override;
    void didFailProvisionalLoadWithError(web::WebView&, const fnd::Ref<fnd::Error>& error, web::WebFrame& frame) override;
    void didClearWindowObject(web::WebView&, web::WebScriptObject& window, web::WebFrame& frame) override;
    void runJavaScriptAlertPanelWithMessage(web::WebView&, const fnd::String& message, web::WebFrame&) override;
    void setFrame(web::WebView&, fnd::Rect frame) override { requestPanelFrame(frame); }
    fnd::Rect webViewFrame(web::WebView&) override { return liveFrameForWindow(*panel_->window()); }
    fnd::Ref<fnd::Array> contextMenuItemsForElement(web::WebView&, const fnd::Dictionary& element,
        fnd::Ref<fnd::Array> defaultMenuItems) override;
    void decidePolicyForNavigationAction(web::WebView&, const fnd::Dictionary&, const net::URLRequest& request,
        web::WebFrame&, web::WebPolicyDecisionListener& listener) override;
    void decidePolicyForNewWindowAction(web::WebView&, const fnd::Dictionary&, const net::URLRequest& request,
        const fnd::String&, web::WebPolicyDecisionListener& listener) override;

    Link link_;
    fnd::Ref<PSOrderPanel> panel_;
    fnd::Ref<web::WebView> webView_;
    std::unique_ptr<PSAddressBookBridge> addressBookBridge_;
    bool isUploading_ = false;
    bool modalSessionIsInProgress_ = false;
    bool forceFetchKeychain_ = false;
    fnd::Ref<ISWindowModel> windowForSheet_;
    bool hasSentOffInitialRequest_ = false;
    bool hasReceivedInitialResponse_ = false;
    bool escapeJustClosesPanel_ = false;
    bool hasFinalizedOrder_ = false;
    std::optional<fnd::String> completeOrderCallbackURL_;
    fnd::Ref<fnd::Array> activeOrders_;
    fnd::Ref<PSOrder> workingOrder_;
    fnd::Ref<PSOrderUploader> uploader_;
    fnd::Ref<ISNewMessenger> messenger_;
    fnd::Ref<fnd::Dictionary> properties_;
    PSServiceUIDelegate* uiDelegate_ = nullptr; // not owned
    PSServiceDelegate* delegate_ = nullptr;     // not owned
    PSServerDrivenService* service_ = nullptr; // not owned
    fnd::Ref<PSFinalResponseHandler> finalResponseHandler_;
    fnd::Ref<fnd::Dictionary> cachedAuthDictionary_;
    fnd::Ref<net::URLResponse> response_;
    std::optional<fnd::String> cancellationReason_;
    fnd::Size minWindowSize_ {};
    fnd::Size maxWindowSize_ {};
    fnd::Rect previousWebViewFrame_ {};
    fnd::Ref<fnd::Array> keyPaths_;
    std::vector<fnd::ObserverToken> cancellationObservers_;
    std::vector<fnd::ObserverToken> contextObservers_; // the current page's contexts
    std::vector<const PSResponseContext*> observedContexts_; // identities only, never used
    std::vector<fnd::Ref<PSRequestHandler>> runningHandlers_;
    fnd::Ref<fnd::Timer> pollTimer_;
    int pollAnswers_ = 0;
    double pollStartedAt_ = 0;
    std::vector<fnd::String> registeredThumbnailPaths_;
};

/// The completion request's handler delegate.
class PSFinalResponseHandler final : public fnd::Object, public PSRequestHandlerDelegate {
    FND_CLASS(PSFinalResponseHandler, fnd::Object)
    static fnd::Ref<PSFinalResponseHandler> create(PSOrderCoordinator& coordinator);
    /// Null once the coordinator went.
    PSOrderCoordinator* coordinator() const noexcept { return *link_; }
    void connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler& handler) override;
    void connectionDidFailWithErrorFromHandler(net::URLConnection&, const fnd::Ref<fnd::Error>&,
        PSRequestHandler& handler) override;
    void displayHTMLAlertForResponseData(const fnd::Data& data);

private:
    explicit PSFinalResponseHandler(PSOrderCoordinator::Link link) : link_(std::move(link)) { }
    PSOrderCoordinator::Link link_;
};
