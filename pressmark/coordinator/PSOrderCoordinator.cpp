// The order coordinator's life cycle, panel and web view handling (see
// PSOrderCoordinator.hpp).

#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/bundle/ISWorkspace.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/context/PSResponseContext.hpp"
#include "pressmark/model/PSOrderKeys.hpp"
#include "pressmark/resources/PSAssetThumbnailProtocol.hpp"
#include "pressmark/upload/PSOrderUploader.hpp"

#include "fnd/AtomicFile.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/UserDefaults.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Runs one order at a time in a panel around a web view. create builds the object and attaches it
// as the view's delegate; initializeOrder then checks the service's configuration, shows a
// connecting screen and sends the first request. From there the load callbacks drive it: the first
// good response swaps in the web view, later ones are processed, and failures alert and may close
// the panel. Blocks and page contexts reach the coordinator through link_, which the destructor
// clears first. Calls that may release the coordinator keep a reference to it while they run.
FND_DEFINE_CLASS(PSOrderCoordinator)
FND_DEFINE_CLASS(PSFinalResponseHandler)

namespace {
const char* const kConnectionTitle = "A connection could not be established at this time.";
const char* const kConnectionMessage = "Please ensure your network connection is active and try again.";

// The scheme is compared in lower case, so HTTPS counts, and a URL without a scheme does not.
bool isWebScheme(const std::optional<String>& scheme)
{
    if (!scheme)
        return false;
    String lower = scheme->lowercaseString();
    return lower == "http" || lower == "https";
}
} // namespace

void PSOrderCoordinator::installMainInterface()
{
    // The factory ignores the service it is given: the coordinator takes its service from the
    // order later, in initializeOrder.
    PSMainInterfaceDescription::setFactory([](PSServerDrivenService&) {
        return Ref<PSServiceOrderCoordinator>(PSOrderCoordinator::create());
    });
}

Ref<PSOrderCoordinator> PSOrderCoordinator::create(Ref<Dictionary> properties)
{
    Ref<PSOrderCoordinator> coordinator = Ref<PSOrderCoordinator>::adopt(new PSOrderCoordinator(std::move(properties)));
    // The delegates are set here and not in the constructor, so a coordinator made without create
    // would get no load or policy callbacks.
    coordinator->awakeFromNib();
    return coordinator;
}

// webView_ is taken from panel_, so panel_ must be initialised first. Members are initialised in
// the order they are declared, not in the order of this list.
PSOrderCoordinator::PSOrderCoordinator(Ref<Dictionary> properties)
    : link_(std::make_shared<PSOrderCoordinator*>(this))
    , panel_(PSOrderPanel::create())
    , webView_(Ref<web::WebView>::retain(&panel_->webHostView().webView()))
    , properties_(std::move(properties))
{
    addressBookBridge_ = std::make_unique<PSAddressBookBridge>(*this);
    observeCancellationNotifications();
    messenger_ = ISNewMessenger::initWithCoordinator(this);
    uploader_ = PSOrderUploader::create(*this);
    activeOrders_ = Array::createMutable();
}

// The link goes null first, so contexts and notification blocks that run during the rest of the
// teardown find no coordinator. The web view loses its delegates before it is stopped, because
// stopping could otherwise call back into a half-destroyed object. Handlers, uploader, messenger
// and window may be retained elsewhere and outlive this object, so each one's pointer back is
// cleared.
PSOrderCoordinator::~PSOrderCoordinator()
{
    *link_ = nullptr;
    stopPolling();
    cancellationObservers_.clear();
    contextObservers_.clear();
    webView_->setFrameLoadDelegate(nullptr);
    webView_->setUIDelegate(nullptr);
    webView_->setPolicyDelegate(nullptr);
    webView_->setResourceLoadDelegate(nullptr);
    webView_->stopLoading();
    for (const auto& handler : runningHandlers_)
        handler->setDelegate(nullptr);
    if (uploader_) {
        uploader_->stop();
        uploader_->setOrderCoordinator(nullptr);
    }
    if (messenger_)
        messenger_->setCoordinator(nullptr);
    panel_->window()->setOrderCoordinator(nullptr);
    // The order may have passed to another coordinator meanwhile; its pointer is cleared only
    // while it still names this one.
    if (workingOrder_ && workingOrder_->coordinator() == this)
        workingOrder_->setCoordinator(nullptr);
    registerAssetsWithThumbnailScheme(false);
}

void PSOrderCoordinator::awakeFromNib()
{
    webView_->setFrameLoadDelegate(this);
    webView_->setUIDelegate(this);
    webView_->setPolicyDelegate(this);
    webView_->setResourceLoadDelegate(this);
    webView_->setMaintainsBackForwardList(false);
    panel_->window()->setOrderCoordinator(this);
    panel_->setShowsResizeIndicator(false);
}

void PSOrderCoordinator::observeCancellationNotifications()
{
    // This runs from the constructor and again for each modal transaction. Clearing first leaves
    // one observer for each name, where otherwise a single notification would call
    // transactionDidCancel several times.
    cancellationObservers_.clear();
    for (std::string_view name : { ISServiceDidEndNotification, ISTransactionDidCancelNotification }) {
        // The block captures the link and not this, so it holds no reference to the coordinator
        // and finds null after its end. The null object means that the notification counts whoever
        // posts it.
        cancellationObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
            this, String(name), nullptr, [link = link_](const Notification&) {
                if (PSOrderCoordinator* coordinator = *link)
                    coordinator->transactionDidCancel();
            }));
    }
}

void PSOrderCoordinator::stopObservingCancellationNotifications()
{
    cancellationObservers_.clear();
}

// Releases the previous order's pointer to this coordinator but does not set the new order's;
// addOrderToGroup does that. Setting the same order again changes nothing.
void PSOrderCoordinator::setWorkingOrder(Ref<PSOrder> order)
{
    if (order.get() == workingOrder_.get())
        return;
    if (workingOrder_ && workingOrder_->coordinator() == this)
        workingOrder_->setCoordinator(nullptr);
    workingOrder_ = std::move(order);
}

const Ref<Array>& PSOrderCoordinator::activeOrders()
{
    if (!activeOrders_)
        activeOrders_ = Array::createMutable();
    return activeOrders_;
}

void PSOrderCoordinator::setOrderUploader(Ref<PSOrderUploader> uploader)
{
    if (uploader.get() == uploader_.get())
        return;
    // The old uploader is stopped before it is replaced, so two uploads do not run for one
    // coordinator.
    if (uploader_)
        uploader_->stop();
    uploader_ = std::move(uploader);
}

void PSOrderCoordinator::setWindowForSheet(ISWindowModel* window)
{
    windowForSheet_ = Ref<ISWindowModel>::retain(window);
}

int PSOrderCoordinator::runAlert(const String& title, const String& message, const String& defaultButton,
    const String& alternateButton, const String& otherButton)
{
    return ISAlertPanel::runAlertPanelWithTitle(title, message, defaultButton, alternateButton, otherButton, nullptr);
}

void PSOrderCoordinator::showConnectionAlert(const char* message)
{
    // A null message selects the general advice about the network connection.
    runAlert(kConnectionTitle, message ? message : kConnectionMessage, "OK");
}

// MARK: - Starting an order

void PSOrderCoordinator::initializeOrder(const Ref<PSOrder>& order)
{
    if (!order)
        return;
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    // The cast gives null for a service of another kind. The order then goes on without
    // configuration lookup or service callbacks, which is why service_ is tested before each use.
    setService(dynamic_cast<PSServerDrivenService*>(order->service().get()));
    addOrderToGroup(order);
    hasFinalizedOrder_ = false;
    setIsCancelled(false); // a new order; the service check below may cancel it
    if (service_)
        getURLsForService(*service_);
    if (PSOrderConfiguration::sharedInstance().didLoadInvalidConfig()) {
        showConnectionAlert();
        return;
    }
    messenger_->clearContextOperationBus();
    // This test has to come before beginModalTransaction, which resets the cancelled state itself
    // and would start an order the service check had just cancelled.
    if (!isCancelled())
        beginModalTransaction();
}

void PSOrderCoordinator::addOrderToGroup(const Ref<PSOrder>& order)
{
    // A null order is allowed: it detaches the current order and leaves none.
    if (order)
        order->setCoordinator(this);
    setWorkingOrder(order);
}

void PSOrderCoordinator::getURLsForService(PSServerDrivenService& service)
{
    PSOrderConfiguration& configuration = PSOrderConfiguration::sharedInstance();
    String name = service.serviceNameText();
    Ref<Dictionary> dictionary = configuration.configurationForServiceName(name);
    // The two packages have different weight. A non-empty status is only reported to the delegate,
    // and the order goes on; a non-empty unavailable package also cancels the order, whether or
    // not a delegate listens.
    if (configuration.hasServerMessagesForService(name)) {
        Ref<Dictionary> status = configuration.serverStatusPackageForService(name);
        Ref<Dictionary> unavailable = configuration.serverUnavailableStatusPackageForService(name);
        if (status && status->count() && delegateAnswers("printService:didReceiveServerStatus:"))
            delegate_->printServiceDidReceiveServerStatus(service, *status);
        if (unavailable && unavailable->count()) {
            if (delegateAnswers("printService:didReceiveServerUnavailableStatus:"))
                delegate_->printServiceDidReceiveServerUnavailableStatus(service, *unavailable);
            cancelOrder();
        }
    }
    // The properties are replaced even after a cancellation and may become null, so readers such
    // as beginTransactionForSheetModal test them first.
    setProperties(dictionary);
}

void PSOrderCoordinator::beginModalTransaction()
{
    setIsCancelled(false);
    modalSessionIsInProgress_ = true;
    observeCancellationNotifications();
    beginTransactionForSheetModal();
    if (service_ && delegateAnswers("printServiceDidBeginModalTransaction:"))
        delegate_->printServiceDidBeginModalTransaction(*service_);
}

void PSOrderCoordinator::beginTransactionForSheetModal()
{
    Value title = properties_ ? properties_->objectForKey(Value("WindowTitle")) : Value();
    if (title.isString()) {
        panel_->setTitle(title.asString());
        // The title is used up here: properties holding WindowTitle and one other entry keep just
        // the other. The entry is removed from a copy, so the dictionary given to setProperties
        // stays as it was.
        Ref<Dictionary> rest = dynamicRefCast<Dictionary>(properties_->mutableCopy());
        rest->removeObjectForKey(Value("WindowTitle"));
        properties_ = rest;
    } else if (service_) {
        panel_->setTitle(service_->displayName());
    }
    // The size is applied before the connecting screen, which centres its views by the panel's
    // content width. The thumbnails are registered before the request goes out, so they are known
    // by the time a page can ask for them.
    applyInitialPanelSize();
    loadConnectingScreen();
    registerAssetsWithThumbnailScheme(true);
    sendInitialRequest();
    PressmarkWindow& window = *panel_->window();
    // With a parent window the panel opens as its sheet, otherwise as a visible key window of its
    // own.
    if (windowForSheet_) {
        window.beginSheetOf(windowForSheet_.get());
    } else {
        window.makeKeyWindow();
        window.setVisible(true);
    }
}

void PSOrderCoordinator::loadConnectingScreen()
{
    panel_->webViewView()->setHidden(true);
    PSPanelView& placeholder = *panel_->placeholderView();
    placeholder.setHidden(false);
    PSPanelView& text = *panel_->placeholderTextField();
    text.setText(ISLocalizedStringFromTableInBundle("Connecting...", String(), nullptr));
    text.sizeToFit();
    panel_->placeholderProgressIndicator()->setRunning(true);
    PSPanelView& cancel = *panel_->placeholderCancelButton();
    cancel.setText(ISLocalizedStringFromTableInBundle("Cancel", String(), nullptr));
    cancel.sizeToFit();
    panel_->webViewView()->setFrameOrigin({ 0, 0 });
    placeholder.setFrameOrigin({ 0, 0 });
    double width = panel_->contentWidth();
    // This comes after sizeToFit, since the final widths are needed: in a panel 600 wide, a view
    // 200 wide is placed at x = 200. The vertical position is kept.
    for (PSPanelView* view : { &text, panel_->placeholderProgressIndicator().get() })
        view->setFrameOrigin({ (width - view->frame().size.width) / 2, view->frame().origin.y });
    panel_->setContentView(panel_->placeholderView());
}

void PSOrderCoordinator::registerAssetsWithThumbnailScheme(bool registering)
{
    // Registering without a working order also ends up here and clears. Unregistering takes no
    // path list, so it is called only when this coordinator has registered something and does not
    // disturb files it did not add.
    if (!registering || !workingOrder_) {
        if (!registeredThumbnailPaths_.empty())
            PSAssetThumbnailProtocol::unregisterFilesForRunningOrder();
        registeredThumbnailPaths_.clear();
        return;
    }
    // Earlier files are dropped first, so the list matches the present assets. The nested call
    // passes false and returns in the branch above, so it goes no deeper.
    registerAssetsWithThumbnailScheme(false);
    for (const Value& value : *workingOrder_->assets()) {
        Ref<PSOrderAsset> asset = value.as<PSOrderAsset>();
        if (!asset)
            continue;
        // The asset's file, and its thumbnail (a path, or a dictionary with one).
        Value thumbnail = asset->objectForKey(Value(PSAssetThumbnailKey));
        if (Ref<Dictionary> described = thumbnail.asDictionary())
            thumbnail = described->objectForKey(Value(PSAssetPathKey));
        // Only non-empty strings are registered, so an asset without a thumbnail, or with one of
        // another kind, adds just its own file.
        for (const Value& path : { asset->objectForKey(Value(PSAssetPathKey)), thumbnail }) {
            if (path.isString() && !path.asString().isEmpty()) {
                PSAssetThumbnailProtocol::registerFileForRunningOrder(path.asString());
                registeredThumbnailPaths_.push_back(path.asString());
            }
        }
    }
}

void PSOrderCoordinator::endModalTransaction()
{
    if (service_ && uiDelegateAnswers("printService:willStopModalTransaction:"))
        uiDelegate_->printServiceWillStopModalTransaction(*service_, *this);
    // The flag changes between the two callbacks: a delegate still finds the session in progress
    // in the first and finds it over in the second. Without a service the flag is cleared
    // silently.
    if (modalSessionIsInProgress_)
        modalSessionIsInProgress_ = false;
    if (service_ && uiDelegateAnswers("printService:didEndModalTransaction:"))
        uiDelegate_->printServiceDidEndModalTransaction(*service_, *this);
}

// MARK: - Panel

void PSOrderCoordinator::showOrderWindow()
{
    panel_->window()->setVisible(true);
    panel_->window()->makeKeyWindow();
}

void PSOrderCoordinator::showActivityWindow()
{
    if (service_ && delegateAnswers("printServiceShouldShowActivityWindow:"))
        delegate_->printServiceShouldShowActivityWindow(*service_);
}

void PSOrderCoordinator::closeSheet()
{
    // A load still under way would report its end or failure to a closed panel, so the delegates
    // are detached before it is stopped. A web view still hidden behind the connecting screen is
    // detached but not stopped.
    if (webView_->isLoading()) {
        webView_->setFrameLoadDelegate(nullptr);
        webView_->setUIDelegate(nullptr);
        webView_->setPolicyDelegate(nullptr);
        webView_->setResourceLoadDelegate(nullptr);
        if (!panel_->webViewView()->isHidden())
            webView_->stopLoading();
    }
    closePanel();
}

void PSOrderCoordinator::closePanel()
{
    // The sheet is ended before the window is hidden. This touches the window alone: the load, the
    // delegates and the modal flag are left to the callers.
    panel_->window()->endSheet();
    panel_->window()->setVisible(false);
    panel_->window()->resignKeyWindow();
}

void PSOrderCoordinator::closeSheetForSender(Object* sender)
{
    // A window closes itself. A view closes the panel when the placeholder has a descendant of the
    // same name, so the match is by name and not by identity. Other senders, null included, close
    // nothing.
    if (auto* window = dynamic_cast<ISWindowModel*>(sender)) {
        window->endSheet();
        window->setVisible(false);
    } else if (auto* view = dynamic_cast<PSPanelView*>(sender); view && panel_->placeholderView()->descendantNamed(view->name())) {
        closePanel(); // a control of the panel: its window is the panel
    }
}

void PSOrderCoordinator::setShowsResizeIndicator(bool shows)
{
    panel_->setShowsResizeIndicator(shows);
    if (shows && panel_->contentView())
        panel_->contentView()->setNeedsDisplay();
}

void PSOrderCoordinator::loadHTMLString(const String& html)
{
    // The null base URL makes such pages appear as about:blank, which the navigation policy below
    // lets into the panel.
    webView_->mainFrame().loadHTMLString(html, nullptr);
}

bool PSOrderCoordinator::shouldCloseSheetForContext(const Dictionary& context)
{
    // The last answer wins. By default the sheet closes only until a first response has arrived;
    // the UI delegate can override that, and the delegate can override both. With a default of
    // true, false from the first and true from the second, it closes.
    bool answer = !hasReceivedInitialResponse_;
    if (uiDelegateAnswers("shouldCloseSheetForContext:"))
        answer = uiDelegate_->shouldCloseSheetForContext(context);
    // One object may serve as both delegates through different base classes, whose pointers can
    // differ. Casting to void* gives the address of the whole object, so the comparison holds and
    // the object is not asked twice.
    bool sameObject = delegate_ && uiDelegate_ && dynamic_cast<void*>(delegate_) == dynamic_cast<void*>(uiDelegate_);
    if (delegateAnswers("shouldCloseSheetForContext:") && !sameObject)
        answer = delegate_->shouldCloseSheetForContext(context);
    return answer;
}

void PSOrderCoordinator::cancelAction(Object* sender)
{
    // The panel closes before the delegate hears of the cancellation, so the delegate may already
    // show something else.
    closeSheetForSender(sender);
    if (service_ && workingOrder_ && delegateAnswers("printService:didCancelOrder:"))
        delegate_->printServiceDidCancelOrder(*service_, *workingOrder_);
}

void PSOrderCoordinator::viewSource(const Dictionary& element)
{
    Ref<web::WebDataSource> source = webView_->mainFrame().dataSource();
    if (!source)
        return;
    String folder = FileManager::defaultManager().temporaryDirectory();
    String file = path::appendingPathComponent(folder, ISNSStringExtensions::uuid() + ".html");
    std::string text(source->documentSource().utf8());
    // Mode 0600 lets only the owner read and write the copy, since the temporary directory may be
    // shared. The unique name keeps repeated views from replacing each other's file.
    if (!fs::writeFileAtomically(file, text.data(), text.size(), nullptr, 0600)) {
        fnd::log("View Source: the page could not be written to %@", file);
        return;
    }
    String application(PSDefaultViewSourceApplication);
    Ref<Dictionary> defaults = UserDefaults::standard().persistentDomainForName(String(pressmark::settings().userDefaultsDomain));
    Value named = defaults ? defaults->objectForKey(Value(PSDefaultViewSourceAppKey)) : Value();
    // An absent, empty or non-string setting keeps the default application.
    if (named.isString() && !named.asString().isEmpty())
        application = named.asString();
    (void)element;
    ISWorkspace::openFileWithApplication(file, application);
}

// MARK: - Web view delegates

void PSOrderCoordinator::didStartProvisionalLoadForFrame(web::WebView&, web::WebFrame& frame)
{
    if (service_ && uiDelegateAnswers("printService:didStartProvisionalLoadForFrame:"))
        uiDelegate_->printServiceDidStartProvisionalLoadForFrame(*service_, frame);
}

void PSOrderCoordinator::didFinishLoadForFrame(web::WebView&, web::WebFrame& frame)
{
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    Ref<web::WebDataSource> source = frame.dataSource();
    response_ = source ? source->response() : nullptr;
    // An HTTP error page also arrives as a finished load, so a status such as 404 is caught here.
    // The initial response flag then stays unset and the page is not processed. A response that is
    // not HTTP, or none at all, passes.
    if (auto* http = dynamic_cast<net::HTTPURLResponse*>(response_.get()); http && http->statusCode() >= 400) {
        runAlert(kConnectionTitle, "Please try again later.", "OK");
        closeSheet();
        return;
    }
    if (!hasReceivedInitialResponse_) {
        // Set before the swap and never for a failed status, so the connecting screen is replaced
        // once, by the first good page.
        hasReceivedInitialResponse_ = true;
        finishInitialLoad();
    }
    processResponseFromServer();
    if (service_ && uiDelegateAnswers("printService:didFinishLoadForFrame:"))
        uiDelegate_->printServiceDidFinishLoadForFrame(*service_, frame);
    panel_->makeFirstResponder("webView");
}

void PSOrderCoordinator::finishInitialLoad()
{
    panel_->runAnimation(); // the placeholder fades out, the web view in
    panel_->placeholderProgressIndicator()->setRunning(false);
    panel_->placeholderView()->setHidden(true);
    panel_->webViewView()->setHidden(false);
    panel_->webViewView()->setFrameOrigin({ 0, 0 });
    panel_->placeholderView()->setFrameOrigin({ 0, 0 });
    // The web view takes over as content view before the placeholder leaves its superview, so the
    // panel is not without content in between.
    panel_->setContentView(panel_->webViewView());
    panel_->placeholderView()->setHidden(true);
    panel_->placeholderView()->removeFromSuperview();
}

void PSOrderCoordinator::didFailProvisionalLoadWithError(web::WebView&, const Ref<Error>& error, web::WebFrame& frame)
{
    // An error with this code is dropped: no alert is shown and the panel stays as it is.
    if (error && error->code() == -999)
        return;
    String failing;
    if (error && error->userInfo()) {
        Value url = error->userInfo()->objectForKey(Value("NSErrorFailingURLStringKey"));
        failing = url.isString() ? url.asString() : String();
    }
    // The error's own URL is preferred. The request of the provisional load is used only when the
    // error names none, and the text stays empty when neither is known.
    if (failing.isEmpty()) {
        if (Ref<web::WebDataSource> source = frame.provisionalDataSource(); source && source->request() && source->request()->URL())
            failing = source->request()->URL()->absoluteString();
    }
    // A card file that the web view cannot show is no connection failure. It goes to the address
    // book, and the order page stays open without an alert.
    if (failing.hasSuffix(".vcf")) {
        if (Ref<URL> url = URL::URLWithString(failing))
            addressBookBridge_->handleVCardDragWithVCardAtURL(this, *url);
        return;
    }
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    showConnectionAlert();
    Ref<Dictionary> context = Dictionary::create({ { "frame", Value::retain(&frame) },
        { "error", error ? Value(Ref<Object>(error)) : Value() }, { "sender", Value::retain(this) } });
    // By default this closes the panel when the order never got its first page. Later failures
    // leave the page already shown in place unless a delegate says otherwise.
    if (shouldCloseSheetForContext(*context))
        closeSheet();
}

void PSOrderCoordinator::didClearWindowObject(web::WebView&, web::WebScriptObject& window, web::WebFrame& frame)
{
    processWebScriptInResponse(window, frame);
}

void PSOrderCoordinator::runJavaScriptAlertPanelWithMessage(web::WebView&, const String& message, web::WebFrame&)
{
    // A UI delegate that implements this replaces the built-in alert; the two never both appear.
    if (uiDelegateAnswers("runJavaScriptAlertPanelWithMessage:sender:")) {
        uiDelegate_->runJavaScriptAlertPanelWithMessage(message, *this);
        return;
    }
    runAlert("Error", message, ISLocalizedStringFromTableInBundle("OK", String(), nullptr));
}

Ref<Array> PSOrderCoordinator::contextMenuItemsForElement(web::WebView&, const Dictionary& element, Ref<Array> defaultMenuItems)
{
    // The web view's own array is copied, not changed. Without default items the menu holds just
    // View Source.
    Ref<Array> items = defaultMenuItems ? dynamicRefCast<Array>(defaultMenuItems->mutableCopy()) : Array::createMutable();
    items->addObject(Value(Dictionary::create({ { "title", "View Source" }, { "keyEquivalent", "" },
        { "representedObject", Value::retain(&element) } })));
    return items;
}

std::optional<String> PSOrderCoordinator::orderServerOrigin()
{
    std::optional<String> base = hostURLForOrderInitialize();
    Ref<URL> url = base ? URL::URLWithString(*base) : nullptr;
    if (!url || !url->scheme() || !url->host())
        return std::nullopt;
    // Scheme and host are lowered because their case has no meaning in a URL. The port is added
    // only when the URL gives one, so scheme HTTPS, host Shop and port 8443 end in shop:8443.
    String origin = url->scheme()->lowercaseString() + "://" + url->host()->lowercaseString();
    if (url->port())
        origin = origin + ":" + String(std::to_string(*url->port()));
    return origin;
}

bool PSOrderCoordinator::isOrderServerPage(const URL& url)
{
    std::optional<String> origin = orderServerOrigin();
    if (!origin || !url.scheme() || !url.host())
        return false;
    // This must build its text exactly as orderServerOrigin does, since the two are compared as
    // strings. Scheme, host and port all have to agree, and the path plays no part. Without a
    // known origin no page qualifies.
    String candidate = url.scheme()->lowercaseString() + "://" + url.host()->lowercaseString();
    if (url.port())
        candidate = candidate + ":" + String(std::to_string(*url.port()));
    return candidate == *origin;
}

void PSOrderCoordinator::decidePolicyForNavigationAction(web::WebView&, const Dictionary&, const net::URLRequest& request,
    web::WebFrame&, web::WebPolicyDecisionListener& listener)
{
    const Ref<URL>& url = request.URL();
    // The panel shows the order server's pages and what the coordinator
    // loads itself (HTML without a base: about:blank); every other link goes
    // to the browser when it is a web address, else nowhere.
    if (url && (url->absoluteString() == "about:blank" || isOrderServerPage(*url))) {
        listener.use();
        return;
    }
    // The panel's own navigation is refused first, and only then is the link handed to the address
    // book or the browser, so the order page stays loaded. For other schemes the log gets the
    // scheme alone, not the full address.
    listener.ignore();
    if (url && url->isFileURL() && url->absoluteString().hasSuffix(".vcf")) {
        // A business card dropped on the page: the address book reads it.
        addressBookBridge_->handleVCardDragWithVCardAtURL(this, *url);
        return;
    }
    if (url && isWebScheme(url->scheme()))
        ISWorkspace::openURL(url->absoluteString());
    else
        fnd::log("The order panel does not follow a link to %@", url ? url->scheme().value_or(String()) : String());
}

void PSOrderCoordinator::decidePolicyForNewWindowAction(web::WebView&, const Dictionary&, const net::URLRequest& request,
    const String&, web::WebPolicyDecisionListener& listener)
{
    // The panel never opens a second window, not even for the order server's own pages, which also
    // go to the browser here.
    listener.ignore();
    const Ref<URL>& url = request.URL();
    if (url && isWebScheme(url->scheme()))
        ISWorkspace::openURL(url->absoluteString());
    else
        fnd::log("The order panel opens no window for a link to %@", url ? url->scheme().value_or(String()) : String());
}

// MARK: - Handlers

void PSOrderCoordinator::startHandler(const Ref<PSRequestHandler>& handler, const net::URLRequest& request,
    PSRequestHandlerDelegate* delegate)
{
    // The list keeps the handler alive while it runs, and the destructor uses it to detach running
    // handlers. The handler is added before the start so that this also holds for a callback that
    // comes at once.
    runningHandlers_.push_back(handler);
    handler->getDataFromURLRequest(request, delegate);
}

void PSOrderCoordinator::releaseHandlerLater(PSRequestHandler& handler)
{
    // The handler is still in its callback: it goes on the next pass of the loop.
    Ref<PSRequestHandler> keep = Ref<PSRequestHandler>::retain(&handler);
    // It leaves the list now, so the list counts running handlers only. The copy captured by the
    // empty block then holds it until the main loop has run and destroyed the block.
    std::erase_if(runningHandlers_, [&](const Ref<PSRequestHandler>& h) { return h.get() == &handler; });
    RunLoop::main().perform([keep] { });
}

namespace {
// The library's "Main" interface description is in place once it is loaded.
[[maybe_unused]] const bool gMainInterfaceInstalled = [] {
    // Runs during static initialisation. The constant exists only to give the call an initialiser
    // to run in, and its value is never read.
    PSOrderCoordinator::installMainInterface();
    return true;
}();
} // namespace
