// The order pages' contexts: installing them, processing what they report,
// the upload start and server messages (see PSOrderCoordinator.hpp).

#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/bundle/ISWorkspace.hpp"
#include "pressmark/context/PSResponseContext.hpp"
#include "keychain/Keychain.hpp"
#include "pressmark/keychain/ISKeychainEntry.hpp"
#include "pressmark/keychain/PSKeychainAccess.hpp"
#include "pressmark/model/PSOrderKeys.hpp"
#include "pressmark/upload/PSOrderUploader.hpp"

#include "fnd/Log.hpp"

#include <algorithm>

using namespace fnd;

namespace {
// The service properties a page may change.
bool isSettableServiceKey(const String& key)
{
    // A fixed allow-list with exact, case-sensitive matches. processUpdatedContext() asks it about
    // each key a page sends, so a property left out here cannot be changed from a page. Adding a
    // name opens that property to the order pages.
    return key == "displayName" || key == "toolTipString";
}

// Turns a missing or non-string value into nullopt, so a number under the host key counts as no
// host at all and beginUploadProcessForBackgroundResponse() then starts nothing.
std::optional<String> optionalString(const Value& value)
{
    return value.isString() ? std::optional<String>(value.asString()) : std::nullopt;
}
} // namespace

void PSOrderCoordinator::processWebScriptInResponse(web::WebScriptObject& window, web::WebFrame& frame)
{
    // Only the main frame of a page from the order server gets the bridge.
    Ref<web::WebDataSource> source = frame.dataSource();
    Ref<URL> url;
    // The response's URL goes first because it names what really answered; the request's URL is
    // used only when there is no response or it has no URL. If neither gives one, url stays null
    // and the page gets no context.
    if (source) {
        url = source->response() && source->response()->URL() ? source->response()->URL() : nullptr;
        if (!url && source->request())
            url = source->request()->URL();
    }
    // The former page's contexts went with its window: so do their observations.
    contextObservers_.clear();
    observedContexts_.clear();
    if (!frame.name().isEmpty() || !url || !isOrderServerPage(*url))
        return;
    // A new context is made for each accepted page and tied to this coordinator. Pages reach the
    // coordinator through this window value, so it must be set under the key the page scripts look
    // for.
    window.setValue(Value(PSResponseContext::create(*this)), PSResponseContextKey);
}

Ref<web::WebScriptObject> PSOrderCoordinator::addressBookWindowScriptObject()
{
    // Applies the same URL choice and the same isOrderServerPage() test as
    // processWebScriptInResponse(), but to the page now in the main frame. Callers must expect
    // null, both for a foreign page and when nothing is loaded yet.
    Ref<web::WebDataSource> source = webView_->mainFrame().dataSource();
    Ref<URL> url = source && source->response() ? source->response()->URL() : nullptr;
    if (!url && source && source->request())
        url = source->request()->URL();
    return url && isOrderServerPage(*url) ? webView_->windowScriptObject() : nullptr;
}

void PSOrderCoordinator::processResponseFromServer()
{
    if (!response_)
        return;
    // response_ is dropped only after the page's function has returned, so it is still held while
    // that function runs. Once cleared, a second call returns at the test above, and the page
    // hears about each response once.
    callPageFunction(PSLoadResponseContextMethodName);
    response_ = nullptr;
}

Value PSOrderCoordinator::callPageFunction(std::string_view name, const std::vector<Value>& arguments)
{
    // Without a window object the result is an empty Value, which looks the same as a page
    // function that returned nothing. A caller that depends on the answer cannot tell the two
    // apart; the callers in this file ignore it.
    Ref<web::WebScriptObject> window = webView_->windowScriptObject();
    return window ? window->callWebScriptMethod(name, arguments) : Value();
}

void PSOrderCoordinator::responseContextDidFinishLoading(PSResponseContext& context)
{
    // Holds the context until the end of the method, since the processing below runs delegate and
    // page code that may drop the other references to it.
    Ref<PSResponseContext> keep = Ref<PSResponseContext>::retain(&context);
    // observedContexts_ is searched by address so that a context that finishes loading more than
    // once gets a single observer. A second one would run didUpdateOrderInResponseContext() twice
    // for each posted update. The two vectors grow together here and are emptied together in
    // processWebScriptInResponse().
    if (std::find(observedContexts_.begin(), observedContexts_.end(), &context) == observedContexts_.end()) {
        observedContexts_.push_back(&context);
        contextObservers_.push_back(NotificationCenter::defaultCenter().addObserver(this,
        String(PSResponseContextDidUpdateOrderNotification), &context, [link = link_](const Notification& note) {
            // The block captures link_ instead of this and reads the coordinator through it when
            // the notification arrives. A notification that comes when the link holds no
            // coordinator is therefore ignored, as is one whose object is not a response context.
            PSOrderCoordinator* coordinator = *link;
            auto* posted = dynamic_cast<PSResponseContext*>(const_cast<Object*>(note.object()));
            if (coordinator && posted)
                coordinator->didUpdateOrderInResponseContext(*posted);
        }));
    }
    processUpdatedContext(context);
    response_ = nullptr;
}

void PSOrderCoordinator::processUpdatedContext(PSResponseContext& context)
{
    // The steps below call delegates, may cancel the order when an upload is refused, and may
    // finalize it. Both objects are retained so that they last until the final line even if one of
    // those calls releases them.
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    Ref<PSResponseContext> keepContext = Ref<PSResponseContext>::retain(&context);
    if (ISResponseContextDebugEnabled)
        fnd::log("Processing %@", context.description()); // keys only
    panel_->window()->setDoesWebViewHaveModalDialogVisible(context.hasModalDialogVisible());
    escapeJustClosesPanel_ = context.doesEscapeKeyJustClosePanelAtThisStage();
    // Account data is stored before the order steps. Scraping also empties the cached record, so
    // an authenticationDictionary() call made later in this pass reads the new keychain entry and
    // not the former one.
    if (context.hasUpdatedAccountInfo())
        scrapeAccountInfoFromResponseContext(context);
    // The number is written only when the page sent one, an order is in work and the value
    // differs. A context without a number leaves the order's present number alone.
    if (std::optional<String> number = context.stringForKey(PSResponseContextPurchaseOrderNumberKey);
        number && workingOrder_ && workingOrder_->orderNumber() != number)
        workingOrder_->setOrderNumber(number);
    if (context.hasUpdatedParametersForService() && service_) {
        if (Ref<Dictionary> info = context.updatedServiceInfo()) {
            // Each entry must pass two tests: its key is on the allow-list and its value is a
            // string. For example, displayName with a string is set, displayName with a number is
            // passed over silently, and any other key is logged by name, without its value.
            for (const auto& entry : *info) {
                String key = entry.key.stringValue();
                if (!isSettableServiceKey(key)) {
                    fnd::log("The order page may not set the service's %@: skipped", key);
                    continue;
                }
                if (entry.value.isString())
                    service_->setValue(entry.value, key.utf8());
            }
        }
        if (Ref<Dictionary> attributes = context.assetCreationAttributes())
            service_->setAssetCreationAttributes(attributes);
    }
    if (context.hasUpdatedOrderInfo())
        didUpdateOrderInResponseContext(context);
    if (context.requiredKeyPathsFromClient())
        didRequireMissingPathsInfo(context);
    // The upload comes after the order number and the asset values have been taken over, and
    // finalizing comes last, so a context that reports everything at once is worked through in
    // that order.
    beginUploadProcessForContext(context);
    if (context.hasFinalizedOrder())
        finalizeOrder();
}

void PSOrderCoordinator::updateAccountInfoFromResponseContext(PSResponseContext& context)
{
    scrapeAccountInfoFromResponseContext(context);
}

void PSOrderCoordinator::scrapeAccountInfoFromResponseContext(PSResponseContext& context)
{
    String environment = properties_ ? properties_->objectForKey(Value(ISEnvironmentKey)).asString() : String();
    // The person id may arrive as a string or as a number. A stored number 4711 is turned into the
    // string "4711", so both forms take the same path below; any other type leaves person empty.
    std::optional<String> person = context.stringForKey(PSResponseContextAuthPersonIdKey);
    if (!person) {
        Value number = context.storedValue(PSResponseContextAuthPersonIdKey);
        if (number.isNumber())
            person = String(std::to_string(number.integerValue()));
    }
    std::optional<String> token = context.stringForKey(PSResponseContextAuthTokenKey);
    PSKeychainAccess& keychain = PSKeychainAccess::sharedInstance();
    // Both halves are needed for an entry. If either the id or the token is missing, the stored
    // entry for this environment is removed, so a context that reports account info without them
    // acts like signOut().
    if (person && token) {
        Ref<ISKeychainEntry> entry = ISKeychainEntry::create();
        entry->setPersonId(int32_t(person->intValue()));
        entry->setToken(*token);
        keychain.saveKeychainEntry(*entry, String(PSAccountKeychainService), environment);
    } else {
        keychain.removeKeychainEntryForService(String(PSAccountKeychainService), environment);
    }
    // Cleared on both branches, because the cache mirrors the keychain entry just saved or
    // removed. authenticationDictionary() reads the keychain again at its next call.
    cachedAuthDictionary_ = nullptr;
}

void PSOrderCoordinator::signOut()
{
    String environment = properties_ ? properties_->objectForKey(Value(ISEnvironmentKey)).asString() : String();
    // Service name and environment must match the pair used when the entry was saved in
    // scrapeAccountInfoFromResponseContext(); otherwise the entry would stay behind. Emptying the
    // cache afterwards keeps later forms from carrying the old record.
    PSKeychainAccess::sharedInstance().removeKeychainEntryForService(String(PSAccountKeychainService), environment);
    cachedAuthDictionary_ = nullptr;
}

void PSOrderCoordinator::didUpdateOrderInResponseContext(PSResponseContext& context)
{
    if (context.hasUpdatedOrderInfo()) {
        // Without keyPaths_ each order update is reported to the delegate. With keyPaths_ set, one
        // match is enough: for the paths "a" and "b", an update holding only "b" is reported and
        // one holding only "c" is not.
        bool tell = !keyPaths_;
        if (keyPaths_) {
            if (const Ref<Dictionary>& updated = context.updatedContextInfo()) {
                for (const Value& key : *keyPaths_) {
                    if (updated->objectForKey(key).hasValue()) {
                        tell = true;
                        break;
                    }
                }
            }
        }
        if (tell && service_ && workingOrder_ && delegateAnswers("printService:didUpdateOrder:withContext:"))
            delegate_->printServiceDidUpdateOrderWithContext(*service_, *workingOrder_, context);
    }
    // Checked apart from the delegate notice above, so a page that needs asset values is answered
    // even when none of the watched key paths changed.
    if (context.requiredKeyPathsFromClient())
        didRequireMissingPathsInfo(context);
}

void PSOrderCoordinator::didRequireMissingPathsInfo(PSResponseContext& context)
{
    Ref<Array> keyPaths = context.requiredKeyPathsFromClient();
    if (!keyPaths || keyPaths->isEmpty() || !workingOrder_)
        return;
    // Line item data goes into the assets first, so the delegate already sees it when it is asked
    // for values below. The delegate's formatted assets are then merged in before sendableAssets()
    // is read for the reply.
    if (Ref<Dictionary> lineItems = context.lineItems())
        workingOrder_->updateAssetsWithLineItemData(lineItems.get());
    if (!service_ || !delegateAnswers("printService:valuesForKeyPaths:forAssets:"))
        return;
    if (Ref<Array> formatted = delegate_->printServiceValuesForKeyPathsForAssets(*service_, *keyPaths, *workingOrder_->assets()))
        workingOrder_->updateAssetsWithFormattedAssets(formatted);
    if (context.shouldPreviewAsset() && delegateAnswers("printService:didAskForPreviewForAssets:"))
        delegate_->printServiceDidAskForPreviewForAssets(*service_, *workingOrder_->assets());
    Ref<Dictionary> reply = Dictionary::createMutable();
    if (Ref<Array> assets = workingOrder_->sendableAssets())
        reply->setObject(Value(assets), Value(PSAssetsKey));
    if (workingOrder_->orderNumber())
        reply->setObject(Value(*workingOrder_->orderNumber()), Value(PSOrderNumberKey));
    // The flag travels as the string "YES" and is left out entirely when not wanted; no "NO" is
    // ever sent.
    if (context.shouldRestoreOrder())
        reply->setObject(Value("YES"), Value(PSResponseContextShouldRestoreOrderKey));
    // The reply has two routes. With Ajax the page's own function gets it as one argument, an
    // array holding the single dictionary, and no request is made. Otherwise it is posted as a
    // form to the update URL.
    if (context.shouldUseAjaxForTalkBack()) {
        callPageFunction(PSLoadedRequiredKeyPathsForAssetsMethodName, { Value(Array::create({ Value(reply) })) });
        return;
    }
    // A URL named by the page wins; else the default update action is appended to the service's
    // host URL. Either one must pass isTrustedOrderURL() below, since the reply carries order
    // data.
    std::optional<String> target = context.stringForKey(PSResponseContextUpdateOrderURLKey);
    if (!target) {
        std::optional<String> base = hostURLForOrderInitialize();
        if (base)
            target = ISNSStringExtensions::stringByAppendingURLPathComponent(*base, String(PSDefaultOrderUpdateAction));
    }
    Ref<URL> url = target ? URL::URLWithString(*target) : nullptr;
    if (!url || !isTrustedOrderURL(*url)) {
        fnd::log("The order update goes only to the order server over https: not sent");
        return;
    }
    if (Ref<net::URLRequest> request = setupURLRequestWithURL(url, *reply))
        startHandler(PSLongResponseRequestHandler::create(), *request, this);
}

void PSOrderCoordinator::beginUploadProcessForContext(PSResponseContext& context)
{
    std::optional<String> host = context.stringForKey(PSResponseContextUploadHostKey);
    // A context without an upload host asks for no upload, which is the normal case for most
    // processing passes. The thumbnail setting is stored before the start so that it is in place
    // when the uploader begins.
    if (!host)
        return;
    if (workingOrder_)
        workingOrder_->setShouldUploadThumbnails(context.boolForKey(PSResponseContextShouldUploadThumbnailsKey));
    beginUploadProcessToHost(host, context.stringForKey(PSResponseContextUploadPathKey),
        context.stringForKey(PSResponseContextUploadUsernameKey), context.stringForKey(PSResponseContextUploadPasswordKey),
        context.stringForKey(PSResponseContextUploadFinishedURLKey));
}

void PSOrderCoordinator::beginUploadProcessForBackgroundResponse(const Dictionary& answer)
{
    // Does for a background answer what beginUploadProcessForContext() does for a page, reading
    // the same keys from a plain dictionary. Both end in beginUploadProcessToHost(), so the checks
    // there cover both sources.
    std::optional<String> host = optionalString(answer.objectForKey(Value(PSResponseContextUploadHostKey)));
    if (!host)
        return;
    if (workingOrder_)
        workingOrder_->setShouldUploadThumbnails(answer.objectForKey(Value(PSResponseContextShouldUploadThumbnailsKey)).boolValue());
    beginUploadProcessToHost(host, optionalString(answer.objectForKey(Value(PSResponseContextUploadPathKey))),
        optionalString(answer.objectForKey(Value(PSResponseContextUploadUsernameKey))),
        optionalString(answer.objectForKey(Value(PSResponseContextUploadPasswordKey))),
        optionalString(answer.objectForKey(Value(PSResponseContextUploadFinishedURLKey))));
}

void PSOrderCoordinator::beginUploadProcessToHost(const std::optional<String>& host, const std::optional<String>& path,
    const std::optional<String>& username, const std::optional<String>& password,
    const std::optional<String>& completedUploadURL)
{
    // Only one upload runs at a time: a page that reports its host again while isUploading_ is set
    // changes neither the destination nor the callback URL.
    if (isUploading_ || !host)
        return;
    // A bare host name is reached over https; a given scheme must pass the
    // same test as the order server's requests.
    String destination = host->hasPrefix("http") ? *host + path.value_or(String())
                                                 : String("https://") + *host + path.value_or(String());
    Ref<URL> url = URL::URLWithString(destination);
    if (!url || !isTrustedOrderURL(*url)) {
        fnd::log("Order files go only to a trusted host over https: the upload is not started");
        // The reason must be set before cancelOrder(), because
        // validatedPropertiesForCancelTransaction() reads cancellationReason_ when it builds the
        // form for the server.
        setCancellationReason(String(PSDataUploadFailedStatusMessage));
        cancelOrder();
        return;
    }
    // The flag and the callback URL are set before the uploader is called, so anything it reports
    // during the start already finds them.
    isUploading_ = true;
    completeOrderCallbackURL_ = completedUploadURL;
    uploader_->uploadOrderFilesToURL(destination, username.value_or(String()), password.value_or(String()));
}

void PSOrderCoordinator::beganTransferringFirstFile(PSOrderUploader& uploader)
{
    if (service_ && workingOrder_ && uiDelegateAnswers("printService:didBeginUploadingAssets:uploader:"))
        uiDelegate_->printServiceDidBeginUploadingAssets(*service_, *workingOrder_->assets(), uploader);
}

void PSOrderCoordinator::handleServerMessage(const std::optional<String>& message)
{
    handleServerMessage(message, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void PSOrderCoordinator::handleServerMessage(const std::optional<String>& message, const std::optional<String>& title,
    const std::optional<String>& defaultButton, const std::optional<String>& defaultActionURL,
    const std::optional<String>& alternateButton, const std::optional<String>& alternateActionURL)
{
    // runAlert() gives 1 for the default button and 0 for the alternate one. Any other result
    // chooses nothing, and a button without an action URL merely closes the message.
    int choice = runAlert(title.value_or(String()), message.value_or(String()), defaultButton.value_or(String()),
        alternateButton.value_or(String()));
    std::optional<String> chosen = choice == 1 ? defaultActionURL : choice == 0 ? alternateActionURL : std::nullopt;
    if (!chosen || chosen->isEmpty())
        return;
    // The action text serves two purposes: with an "http" prefix it is loaded in the main frame,
    // otherwise it is taken as the name of a page function and called without arguments.
    if (chosen->hasPrefix("http")) {
        if (Ref<URL> url = URL::URLWithString(*chosen))
            webView_->mainFrame().loadRequest(*net::URLRequest::create(url));
    } else {
        callPageFunction(chosen->utf8());
    }
}

void PSOrderCoordinator::handleServerMessage(const std::optional<String>& message, const std::optional<String>& title,
    const PSCustomerMessageButton* defaultButton, const PSCustomerMessageButton* alternateButton,
    const PSCustomerMessageButton* otherButton)
{
    auto titleOf = [](const PSCustomerMessageButton* button) {
        return button && button->title() ? *button->title() : String();
    };
    // Keeps the coordinator through the alert and the cancellation that may follow. The button
    // pointers are not retained: they are read again after the alert returns, so the caller must
    // keep the buttons until this method ends.
    Ref<PSOrderCoordinator> keep = Ref<PSOrderCoordinator>::retain(this);
    int choice = runAlert(title.value_or(String()), message.value_or(String()), titleOf(defaultButton),
        titleOf(alternateButton), titleOf(otherButton));
    const PSCustomerMessageButton* pressed
        = choice == 1 ? defaultButton : choice == 0 ? alternateButton : choice == -1 ? otherButton : nullptr;
    if (!pressed)
        return;
    if (const std::optional<String>& action = pressed->actionToTake(); action && !action->isEmpty()) {
        // Type 1 loads the action in the order page, 2 calls it as a page function, 3 is only
        // logged and -1 does nothing. Every other type, 0 included, hands the action to the
        // workspace.
        switch (pressed->actionType()) {
        case 1:
            if (Ref<URL> url = URL::URLWithString(*action))
                webView_->mainFrame().loadRequest(*net::URLRequest::create(url));
            break;
        case 2:
            callPageFunction(action->utf8());
            break;
        case 3:
            fnd::log("A server message asked to open a local path: refused");
            break;
        case -1:
            break;
        default:
            ISWorkspace::openURL(*action);
            break;
        }
    }
    // Stands outside the action test, so a button with no action can still cancel the order. It
    // also comes after the action, which has been started by then.
    if (pressed->actionRequiresCancellationOfOrder())
        cancelOrder();
}

bool PSOrderCoordinator::displayChoice(const String& title, const String& message, const String& defaultButton,
    const String& alternateButton)
{
    // True only for the default button. The alternate button and any other way out of the alert
    // both give the page false.
    return runAlert(title, message, defaultButton, alternateButton) == 1;
}

void PSOrderCoordinator::loadAddressBook()
{
    addressBookBridge_->loadAddressBook();
}

const std::vector<std::string>& PSOrderCoordinator::webScriptSelectors()
{
    // These are the only two methods page scripts may call. isSelectorExcludedFromWebScript()
    // compares whole selector strings, colons included, so an entry must be spelled exactly and
    // anything not listed is excluded by default.
    static const std::vector<std::string> selectors { "displayChoice:message:defaultButton:alternateButton:", "cancelOrder" };
    return selectors;
}

bool PSOrderCoordinator::isSelectorExcludedFromWebScript(std::string_view selector)
{
    for (const auto& allowed : webScriptSelectors())
        if (allowed == selector)
            return false;
    return true;
}
