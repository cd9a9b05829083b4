// The print service (see PSServerDrivenService.hpp).

#include "pressmark/services/PSServerDrivenService.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/additions/PressmarkWindow.hpp"
#include "pressmark/bundle/ISWorkspace.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/model/PSOrder.hpp"
#include "pressmark/productdata/PSServiceProductData.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include "net/NetSettings.hpp"

#include <atomic>
#include <ctime>
#include <mutex>

using namespace fnd;

namespace {

// Turns a service definition dictionary into a configured object, then runs its orders through a
// replaceable coordinator. Keys of the definition are applied as named properties, and
// invokeService later builds an order, gets a coordinator from the installed factory and copies
// the stored settings into it. From then on cancelling, closing, progress and size calls go to
// that coordinator, while the fields keep values for the next one. A factory has to be installed
// with setFactory before invokeService can open a panel. The factory and the development switch
// are shared by all services in the process.
std::atomic<bool> gServiceDevelopmentEnvironmentAllowed { false };

// A function-local static is built on first use, so setFactory can be called even from another
// file's static initializer, before this file's globals are ready.
std::mutex& serviceFactoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

PSMainInterfaceDescription::Factory& serviceMainFactory()
{
    static PSMainInterfaceDescription::Factory factory;
    return factory;
}

// Wraps a getter and setter pair as a text property. The getters are non-const members, hence the
// const_cast. The static_casts are unchecked, so such a property may be registered only on
// PSServerDrivenService or a class derived from it.
Property serviceTextProperty(String (PSServerDrivenService::*getter)(), void (PSServerDrivenService::*setter)(const String&))
{
    Property p;
    p.getter = [getter](const Object& o) {
        return Value((const_cast<PSServerDrivenService&>(static_cast<const PSServerDrivenService&>(o)).*getter)());
    };
    p.setter = [setter](Object& o, const Value& v) { (static_cast<PSServerDrivenService&>(o).*setter)(v.asString()); };
    return p;
}

// The names registered here are the keys a definition dictionary may use at this level, because
// initWithDictionary sets each entry by property name. Renaming one makes existing definitions
// that use the old name fail.
void setUpServerDrivenService(ClassBuilder<PSServerDrivenService>& c)
{
    using Service = PSServerDrivenService;
    // serviceName reads through serviceNameText because the underlying name is optional and a text
    // property needs a plain String; a missing name reads as "".
    c.property("serviceName", serviceTextProperty(&Service::serviceNameText, &Service::setServiceName))
        .property("displayName", serviceTextProperty(&Service::displayName, &Service::setDisplayName))
        .property("toolTipString", serviceTextProperty(&Service::toolTipString, &Service::setToolTipString))
        .property("iconName", serviceTextProperty(&Service::iconName, &Service::setIconName));
    Property attributes;
    attributes.getter = [](const Object& o) { return Value(static_cast<const Service&>(o).assetCreationAttributes()); };
    attributes.setter = [](Object& o, const Value& v) { static_cast<Service&>(o).setAssetCreationAttributes(v.asDictionary()); };
    c.property("assetCreationAttributes", attributes);
    Property details;
    // Reading this property can do real work: productDetails() builds a product-data model while
    // no details are held, and it stores the result, which is why const is cast away.
    details.getter = [](const Object& o) { return Value(const_cast<Service&>(static_cast<const Service&>(o)).productDetails()); };
    // The setter exists so that a definition containing "productDetails" is accepted;
    // setProductDetails drops the value.
    details.setter = [](Object& o, const Value& v) { static_cast<Service&>(o).setProductDetails(v.asDictionary()); };
    c.property("productDetails", details);
    Property tag;
    tag.getter = [](const Object& o) { return Value(const_cast<Service&>(static_cast<const Service&>(o)).tag()); };
    c.property("tag", tag);
}

// "host:port" or "[v6]:port" without the port, for the loopback test.
std::string serviceHostWithoutPort(std::string_view hostAndPort)
{
    // "[::1]:8080" has its bracket at index 4, so substr(1, 3) gives "::1". Without a closing
    // bracket the text is returned whole.
    if (!hostAndPort.empty() && hostAndPort.front() == '[') {
        size_t close = hostAndPort.find(']');
        return std::string(close == std::string_view::npos ? hostAndPort : hostAndPort.substr(1, close - 1));
    }
    size_t colon = hostAndPort.find(':');
    // Only a single colon is taken as a port separator: "localhost:8080" gives "localhost", while
    // a bare "::1" has two colons and is kept whole instead of being cut to "".
    if (colon != std::string_view::npos && hostAndPort.find(':', colon + 1) == std::string_view::npos)
        return std::string(hostAndPort.substr(0, colon));
    return std::string(hostAndPort);
}

} // namespace

FND_DEFINE_CLASS(PSServiceOrderCoordinator)
FND_DEFINE_CLASS(PSServerDrivenService, setUpServerDrivenService)

void PSMainInterfaceDescription::setFactory(Factory factory)
{
    std::lock_guard lock(serviceFactoryMutex());
    serviceMainFactory() = std::move(factory);
}

Ref<PSServiceOrderCoordinator> PSMainInterfaceDescription::instantiate(PSServerDrivenService& owner)
{
    // The factory is copied under the lock and called after its release, so a factory that itself
    // calls setFactory does not deadlock on this non-recursive mutex. With none installed the
    // result is null, which invokeService handles.
    Factory factory;
    {
        std::lock_guard lock(serviceFactoryMutex());
        factory = serviceMainFactory();
    }
    return factory ? factory(owner) : nullptr;
}

PSServerDrivenService::PSServerDrivenService() = default;
PSServerDrivenService::~PSServerDrivenService() = default;

Ref<PSServerDrivenService> PSServerDrivenService::createWithDictionary(const Dictionary& dictionary)
{
    Ref<PSServerDrivenService> service = Ref<PSServerDrivenService>::adopt(new PSServerDrivenService());
    if (!service->initWithDictionary(dictionary))
        return nullptr;
    return service;
}

bool PSServerDrivenService::initWithDictionary(const Dictionary& dictionary)
{
    // The dictionary itself is retained, not a copy, so a change the caller makes later would show
    // in initialDefinition().
    initialDefinition_ = Ref<Dictionary>::retain(const_cast<Dictionary*>(&dictionary)); // kept, never changed
    // Entries are applied in the dictionary's own iteration order, so no property setter may rely
    // on another key having been set first.
    for (const auto& entry : dictionary)
        setValue(entry.value, entry.key.asString().utf8()); // an unknown key raises NSUnknownKeyException
    return true;
}

String PSServerDrivenService::serviceNameText()
{
    std::optional<String> name = serviceName();
    return name ? *name : String();
}

int PSServerDrivenService::tagForService(const String& serviceName)
{
    if (serviceName == "PrintsService")
        return PSPrintsServiceTag;
    if (serviceName == "BookService")
        return PSBookServiceTag;
    return -1;
}

// Worked out from the current name on each call, so it follows a later setServiceName.
int PSServerDrivenService::tag()
{
    return tagForService(serviceNameText());
}

// Once a coordinator exists its value wins over the stored field, so the two can differ if the
// coordinator's limit was changed directly.
Size PSServerDrivenService::minimumWindowSize() const
{
    return coordinator_ ? coordinator_->minWindowSize() : minimumWindowSize_;
}

// Stores the size as well as forwarding it, so the open panel changes now and the next invocation
// starts with the same limit. A zero size is forwarded to the current coordinator, but
// invokeService does not pass it to a new one.
void PSServerDrivenService::setMinimumWindowSize(Size size)
{
    minimumWindowSize_ = size;
    if (coordinator_)
        coordinator_->setMinWindowSize(size);
}

Size PSServerDrivenService::maximumWindowSize() const
{
    return coordinator_ ? coordinator_->maxWindowSize() : maximumWindowSize_;
}

void PSServerDrivenService::setMaximumWindowSize(Size size)
{
    maximumWindowSize_ = size;
    if (coordinator_)
        coordinator_->setMaxWindowSize(size);
}

// Leaves the sheet flag as it was; use the two-argument form to change both together.
void PSServerDrivenService::setParentWindow(Ref<ISWindowModel> window)
{
    parentWindow_ = std::move(window);
}

void PSServerDrivenService::setParentWindow(Ref<ISWindowModel> window, bool shouldDisplayAsSheet)
{
    parentWindow_ = std::move(window);
    willDisplayAsSheet_ = shouldDisplayAsSheet;
}

Object* PSServerDrivenService::placeholderView() const
{
    return coordinator_ ? coordinator_->placeholderView() : nullptr;
}

PressmarkWindow* PSServerDrivenService::serviceWindow() const
{
    return coordinator_ ? coordinator_->orderWindow() : nullptr;
}

Ref<Dictionary> PSServerDrivenService::config()
{
    const Ref<Dictionary>& all = PSOrderConfiguration::sharedInstance().configurationsDictionary();
    if (!all)
        return nullptr;
    return all->objectForKey(Value(serviceNameText())).asDictionary();
}

void PSServerDrivenService::observeUpdatesToOrdersforKeyPaths(const Ref<Array>& keyPaths)
{
    if (coordinator_)
        coordinator_->setKeyPathsForOrderUpdateNotification(keyPaths);
}

String PSServerDrivenService::applicationNameOfBundle(const Bundle& bundle)
{
    // The first key holding a string wins, even an empty one. A missing or non-string PSBundleName
    // falls through to CFBundleName.
    for (const char* key : { "PSBundleName", "CFBundleName" }) {
        Value name = bundle.objectForInfoDictionaryKey(key);
        if (name.isString())
            return name.asString();
    }
    return String();
}

String PSServerDrivenService::applicationDataDirectory()
{
    // Computed once and then held. Call setApplicationDataDirectory before the first read of
    // serviceDataDirectory, which builds on this path and keeps its own result.
    if (!applicationDataDirectory_) {
        Ref<Bundle> main = Bundle::mainBundle();
        applicationDataDirectory_
            = path::appendingPathComponent(ISRezIrazuvavDataDirectory(), main ? applicationNameOfBundle(*main) : String());
    }
    return *applicationDataDirectory_;
}

String PSServerDrivenService::serviceDataDirectory()
{
    // The service name is baked in at the first call; a later setServiceName does not move the
    // folder.
    if (!serviceDataDirectory_) {
        serviceDataDirectory_ = path::appendingPathComponent(
            path::appendingPathComponent(applicationDataDirectory(), "ProductData"), serviceNameText());
    }
    return *serviceDataDirectory_;
}

String PSServerDrivenService::dataFilePath()
{
    return path::appendingPathComponent(serviceDataDirectory(), String(ISRezIrazuvavVersionsFileName));
}

Ref<Dictionary> PSServerDrivenService::productDetails()
{
    // Held details are reused without being refreshed. An empty dictionary counts as none, so the
    // model is asked again.
    if (!productDetails_ || productDetails_->count() == 0) {
        Ref<PSServiceProductData> model = PSServiceProductData::create(Ref<PSServerDrivenService>::retain(this));
        Ref<Dictionary> details = model->productDetails();
        // Only a non-empty answer is stored. With zero entries the field stays null, yet the
        // caller still receives that empty dictionary, so callers must cope with both null and
        // empty results.
        productDetails_ = details && details->count() ? details : nullptr;
        return details;
    }
    return productDetails_;
}

// The order is created and filled before anything can stop the invocation, and it is returned on
// every path. A non-null result therefore does not show that a panel opened. On the two early
// returns coordinator_ still holds the previous invocation's coordinator, if there was one.
Ref<PSOrder> PSServerDrivenService::invokeService(Object* sender, const Array* assets, const Dictionary* attributes)
{
    Ref<PSOrder> order = PSOrder::create(Ref<ISBundle>::retain(this));
    order->takeValuesFromAssets(assets, attributes);

    if (!ISSystemTimeIsReasonable()) {
        int choice = ISAlertPanel::runAlertPanelWithTitle("Your system time is incorrect.",
            "Please set the current and correct time in System Preferences.", "Open System Preferences", "Cancel",
            String(), nullptr);
        if (choice == 1)
            ISWorkspace::openFile(String(ISDateAndTimePreferencesPath));
        return order;
    }
    ::tzset(); // the time zone may have changed since it was last read

    Ref<PSServiceOrderCoordinator> coordinator = PSMainInterfaceDescription::instantiate(*this);
    if (!coordinator) {
        fnd::log("No order panel is installed; the order for %@ is not started", serviceNameText());
        return order;
    }
    // The local reference keeps this coordinator alive to the end of the method, even if a
    // callback starts another invocation that replaces coordinator_.
    coordinator_ = coordinator;
    setOrderCoordinator(coordinator->asOrderCoordinator());

    // A delegate the factory already set is kept. Otherwise the service's own delegate is used,
    // and failing that the sender; the dynamic_cast yields null when the sender is null or is not
    // a PSServiceDelegate.
    if (!coordinator->delegate()) {
        PSServiceDelegate* fromSender = dynamic_cast<PSServiceDelegate*>(sender);
        coordinator->setDelegate(delegate_ ? delegate_ : fromSender);
    }
    if (!coordinator->uiDelegate() && uiDelegate_)
        coordinator->setUIDelegate(uiDelegate_);
    else
        coordinator->setUIDelegate(dynamic_cast<PSServiceUIDelegate*>(sender));

    // A zero Size means no limit was set here, so the coordinator keeps its own default instead of
    // being given 0 by 0.
    if (minimumWindowSize_ != Size {})
        coordinator->setMinWindowSize(minimumWindowSize_);
    if (maximumWindowSize_ != Size {})
        coordinator->setMaxWindowSize(maximumWindowSize_);
    // The parent window is handed over only for a sheet; otherwise it stays stored and has no
    // effect on this invocation.
    if (willDisplayAsSheet_)
        coordinator->setWindowForSheet(parentWindow_.get());
    coordinator->setShowsResizeIndicator(allowsResizableSheet_);
    // Must come last, so that the order starts with its delegates, size limits and sheet window
    // already in place.
    coordinator->initializeOrder(order);
    return order;
}

void PSServerDrivenService::cancelOrder(const Value&)
{
    if (coordinator_)
        coordinator_->cancelOrder();
}

void PSServerDrivenService::endService(const Value& sender)
{
    // The base call notifies observers, and one of them may drop the last reference to this
    // service. Without this extra reference, reading coordinator_ afterwards could touch a
    // destroyed object.
    Ref<PSServerDrivenService> keepAlive = Ref<PSServerDrivenService>::retain(this);
    ISBundle::endService(sender);
    // The coordinator is finalized but not cleared, so coordinator() and the forwarding calls
    // still reach it after the service has ended.
    if (coordinator_)
        coordinator_->finalizeOrder();
}

void PSServerDrivenService::closeOrderPanel(const Value&)
{
    if (coordinator_)
        coordinator_->closePanel();
}

void PSServerDrivenService::displayProgressIndicator(bool display, const std::optional<String>& progressText)
{
    if (coordinator_)
        coordinator_->displayProgressIndicator(display, progressText);
}

void PSServerDrivenService::finishProgressDisplay()
{
    if (coordinator_)
        coordinator_->finishProgressDisplay();
}

PSServiceDelegate* PSServerDrivenService::delegate() const
{
    return coordinator_ ? coordinator_->delegate() : delegate_;
}

void PSServerDrivenService::setDelegate(PSServiceDelegate* delegate)
{
    // Updates both places: the coordinator for the current order, and the field for later
    // invocations and for delegate() before any coordinator exists.
    if (coordinator_)
        coordinator_->setDelegate(delegate);
    delegate_ = delegate;
    // The raw-pointer form takes no ownership, so an object retained by the other overload is
    // released here.
    retainedDelegate_ = nullptr;
}

void PSServerDrivenService::setDelegate(Ref<Object> delegate)
{
    // This call clears retainedDelegate_, so the new object must be stored after it, not before.
    // An object that is not a PSServiceDelegate leaves the service with a null delegate but is
    // still retained and passed to the base.
    setDelegate(dynamic_cast<PSServiceDelegate*>(delegate.get()));
    retainedDelegate_ = delegate;
    ISBundle::setDelegate(std::move(delegate)); // also the base's host object (its version key)
}

PSServiceUIDelegate* PSServerDrivenService::uiDelegate() const
{
    return coordinator_ ? coordinator_->uiDelegate() : uiDelegate_;
}

void PSServerDrivenService::setUIDelegate(PSServiceUIDelegate* delegate)
{
    if (coordinator_)
        coordinator_->setUIDelegate(delegate);
    uiDelegate_ = delegate;
}

// Builds the server address from a configuration that may be null. Null gives host "localhost", an
// empty path and https. The optional result is whatever the URL helper answers, so callers must
// handle nullopt.
std::optional<String> PSServerDrivenService::orderServerURL(const Dictionary* configuration, std::string_view suffix)
{
    String host = configuration ? configuration->objectForKey(Value(ISCommerceServerHostKey)).asString() : String();
    String path = configuration ? configuration->objectForKey(Value(ISCommerceServerPathKey)).asString() : String();
    if (host.isEmpty())
        host = "localhost";
    if (!suffix.empty())
        path = ISNSStringExtensions::stringByAppendingURLPathComponent(path, String(suffix));
    // Plain http only on the host's own switch, for a server on this machine:
    // the downloaded configuration alone never turns https off.
    bool development = configuration
        && configuration->objectForKey(Value(ISEnvironmentKey)).asString() == PSDevelopmentEnvironmentValue;
    // Three conditions must hold together for http: the configuration names the development
    // environment, the host application turned the switch on, and the host is loopback. The port
    // is removed for this test only; the URL keeps it, so "localhost:8080" is tested as
    // "localhost".
    bool plain = development && developmentEnvironmentAllowed() && net::isLoopbackHost(serviceHostWithoutPort(host.utf8()));
    return ISURLStringWithProtocolToCorvaneHostWithPath(plain ? "http" : "https", host, path);
}

std::optional<String> PSServerDrivenService::hostURLForOrderInitialize()
{
    Ref<Dictionary> configuration = config();
    return orderServerURL(configuration.get(), {});
}

std::optional<String> PSServerDrivenService::hostURLForConfigDictionary(const Dictionary* configuration)
{
    std::optional<String> url = orderServerURL(configuration, "wa");
    // The slash is added only when absent, so a path already ending in one is not doubled. A
    // nullopt from orderServerURL passes through unchanged.
    if (url && !url->hasSuffix("/"))
        url = String(url->str() + "/");
    return url;
}

// Applies to every service in the process. The switch is read each time a URL is built, so a
// change affects the next URL and not those already handed out.
void PSServerDrivenService::setDevelopmentEnvironmentAllowed(bool allowed)
{
    gServiceDevelopmentEnvironmentAllowed.store(allowed);
}

bool PSServerDrivenService::developmentEnvironmentAllowed()
{
    return gServiceDevelopmentEnvironmentAllowed.load();
}
