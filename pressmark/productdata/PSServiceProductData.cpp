// The product catalogue model (see PSServiceProductData.hpp).

#include "pressmark/productdata/PSServiceProductData.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/responses/ISTranslator.hpp"
#include "pressmark/services/PSServerDrivenService.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/URL.hpp"

#include "net/NetSettings.hpp"
#include "net/URLRequest.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

using namespace fnd;

namespace {

// Models whose request runs: kept alive until it ends.
std::vector<Ref<PSServiceProductData>>& productDataRunningModels()
{
    // Allocated once and never deleted, so no static destructor releases models at process exit.
    // The list has no lock and relies on the models being used from the main thread.
    static auto* models = new std::vector<Ref<PSServiceProductData>>(); // lives for the process
    return *models;
}

// Guards the pointer and the string behind it. The setter and getter are static and both take it,
// so they do not depend on the main-thread rule of the models.
std::mutex gProductDataURLMutex;
// Null until the first setRequestPackageURLString. Null and an empty string both select the
// default address.
String* gProductDataURL = nullptr;

Ref<Dictionary> productDataClientVersions()
{
    // Goes into the package twice, at the top level and in the checkClientVersions request, so one
    // edit here keeps both in step.
    return Dictionary::create({ { "CardsService", "5" }, { "RezIrazuvav", "11" } });
}

Ref<Dictionary> productDataRequest(const char* method, std::initializer_list<std::pair<Value, Value>> extra)
{
    Ref<Dictionary> request = Dictionary::createMutable();
    request->setObject(Value("no"), Value("delayUpdate"));
    request->setObject(Value(method), Value("method"));
    request->setObject(Value("CardsService"), Value("service"));
    // The pairs hold the key first, while setObject takes the value first. Extras are written
    // last, so a pair keyed "service" would replace the common entry.
    for (const auto& [key, value] : extra)
        request->setObject(value, key);
    return request;
}

Ref<Dictionary> productDataRequestPackage()
{
    Ref<Array> languages = Array::create({ "en", "ja", "fr", "de", "es", "it", "nl", "sv", "nb", "da", "fi", "pt",
        "zh-Hans", "zh-Hant", "ko", "ru" });
    Ref<Array> requests = Array::create({
        Value(productDataRequest("checkClientVersions", { { "versions", Value(productDataClientVersions()) } })),
        Value(productDataRequest("checkDataVersions",
            { { "data", Value(Dictionary::create({ { "hasUpdates", "yes" } })) }, { "versions", Value(Dictionary::create()) } })),
        Value(productDataRequest("checkTranslations",
            { { "versions", Value(Dictionary::create({ { "updateTime", "2008-04-03 11:10:36:000 -0700" } })) } })),
        Value(productDataRequest("checkForAutomaticCoupon", {})),
        Value(productDataRequest("checkForBannerImages", { { "versions", Value(Dictionary::create()) } })),
    });
    // Flags and numbers are given as strings ("no", "7"), not as booleans or integers.
    return Dictionary::create({
        { "clientVersions", Value(productDataClientVersions()) },
        { "compressResponse", "no" },
        { "languages", Value(languages) },
        { "preferredLanguage", "en" },
        { "protocolVersion", "7" },
        { "requests", Value(requests) },
        { "timezone", "EDT" },
    });
}

// https to a trusted host, or http to this machine (a local test server).
bool productDataURLIsAllowed(const URL& url)
{
    // A URL without a scheme or with a missing or empty host, such as a relative path, is refused
    // before any comparison.
    std::optional<String> scheme = url.scheme();
    std::optional<String> host = url.host();
    if (!scheme || !host || host->isEmpty())
        return false;
    // Schemes are case-insensitive, so "HTTPS" must pass the same test as "https".
    String lower = scheme->lowercaseString();
    if (lower == "https")
        return ISNSStringExtensions::isCorvaneHost(*host);
    // Any scheme other than these two, such as ftp, fails the left operand and is refused whatever
    // its host.
    return lower == "http" && net::isLoopbackHost(host->utf8());
}

} // namespace

FND_DEFINE_CLASS(PSServiceProductData)

PSServiceProductData::PSServiceProductData(Ref<PSServerDrivenService> service) : service_(std::move(service)) { }

PSServiceProductData::~PSServiceProductData()
{
    // The connection got this object as its delegate, so it is cancelled before the object goes
    // away.
    if (connection_)
        connection_->cancel();
}

void PSServiceProductData::setService(Ref<PSServerDrivenService> service)
{
    service_ = std::move(service);
}

Ref<PSServiceProductData> PSServiceProductData::create(Ref<PSServerDrivenService> service)
{
    return Ref<PSServiceProductData>::adopt(new PSServiceProductData(std::move(service)));
}

Ref<Dictionary> PSServiceProductData::productDetails()
{
    // Null and an empty dictionary both count as no details, so the disk read and the request run
    // again on each call until a non-empty dictionary is stored.
    if (!productDetails_ || productDetails_->count() == 0) {
        populateProductDetailsFromDisk();
        if (checkForUpdates())
            fetchProductDetails();
    }
    // The request is asynchronous and its answer cannot be in this value. Callers must expect
    // null.
    return productDetails_;
}

void PSServiceProductData::populateProductDetailsFromDisk()
{
    if (service_)
        populateProductDetailsFromDiskForService(*service_);
}

bool PSServiceProductData::checkForUpdates()
{
    // Without a service the answer is false, so productDetails starts no request.
    return service_ ? checkForUpdatesForService(*service_) : false;
}

void PSServiceProductData::fetchProductDetails()
{
    if (service_)
        fetchProductDetailsForService(*service_);
}

String PSServiceProductData::expectedClientVersion() const
{
    PSServiceDelegate* delegate = service_ ? service_->delegate() : nullptr;
    // The delegate is asked whether it answers the selector before the call. No service, no
    // delegate and a delegate that does not answer all lead to the default below.
    if (delegate && delegate->answers(PSVersionedDataClientVersionSelector))
        return delegate->rezIrazuvavVersionedDataClientVersionValue();
    return String(ISRezIrazuvavVersionedDataClientVersionValue);
}

void PSServiceProductData::populateProductDetailsFromDiskForService(PSServerDrivenService& service)
{
    String path = service.dataFilePath();
    // A missing file is skipped silently, while a readable file with the wrong content is logged
    // below.
    if (!FileManager::defaultManager().isReadableFileAtPath(path))
        return;
    Ref<Error> error;
    // The containers must be mutable because the version entry is removed in place further down.
    Ref<Dictionary> contents = plist::readFile(path, plist::Mutability::MutableContainers, nullptr, &error).asDictionary();
    if (!contents) {
        fnd::log("The product data file %@ is not a property-list dictionary; ignored", path);
        return;
    }
    // The type is tested before asString, and only a string matches: with the expected version
    // "400", a file that stores the integer 400 is ignored.
    Value version = contents->objectForKey(Value(ISRezIrazuvavVersionedDataClientVersionKey));
    if (!version.isString() || version.asString() != expectedClientVersion())
        return; // written by another client version
    // Removed only after the comparison, so the population step does not see the version as
    // catalogue data.
    contents->removeObjectForKey(Value(ISRezIrazuvavVersionedDataClientVersionKey));
    populateFromDictionary(contents.get());
}

void PSServiceProductData::populateFromDictionary(const Dictionary* dictionary)
{
    // Observers run during the posts and may drop the last outside reference. This one keeps the
    // model valid until the second post has returned.
    Ref<PSServiceProductData> keepAlive = Ref<PSServiceProductData>::retain(this);
    if (shouldPostModelRefreshNotifications_)
        NotificationCenter::defaultCenter().post(String(ISServiceModelWillRefreshNotification), this);
    // The virtual step where a subclass can fill the catalogue, between the two posts. The
    // dictionary is only borrowed: the caller must hold it for the whole call, as the disk path
    // does with its local reference.
    workerPopulateFromDictionary(dictionary);
    // The switch is read again, so an observer that turns it off during the first post suppresses
    // the second.
    if (shouldPostModelRefreshNotifications_)
        NotificationCenter::defaultCenter().post(String(ISServiceModelDidRefreshNotification), this);
}

Ref<Data> PSServiceProductData::requestPackageBody()
{
    // Built on the first call and then shared: all callers get the same Data object, so none may
    // change it.
    static const Ref<Data>* body = new Ref<Data>(plist::write(Value(productDataRequestPackage()), plist::Format::XML));
    return *body;
}

void PSServiceProductData::setRequestPackageURLString(const String& url)
{
    std::lock_guard lock(gProductDataURLMutex);
    if (!gProductDataURL)
        gProductDataURL = new String(); // lives for the process
    *gProductDataURL = url;
}

String PSServiceProductData::requestPackageURLString()
{
    std::lock_guard lock(gProductDataURLMutex);
    // The string is copied out while the lock is held, so a later set does not alter what the
    // caller got.
    if (gProductDataURL && !gProductDataURL->isEmpty())
        return *gProductDataURL;
    // The slash belongs to the first part because the action name starts without one.
    return String("https://commerce.corvane.com/") + String(ISServerRequestCommerceServerDirectActionName);
}

void PSServiceProductData::fetchProductDetailsForService(PSServerDrivenService&)
{
    // Read once, so the check, the log line and the request use the same address even if the
    // setting changes meanwhile.
    String address = requestPackageURLString();
    Ref<URL> url = URL::URLWithString(address);
    // The null test must come before the dereference. A refusal returns before any member changes,
    // so a request already running goes on.
    if (!url || !productDataURLIsAllowed(*url)) {
        fnd::log("The product data address %@ is refused (https to a trusted host only)", address);
        return;
    }
    // A model has one request at a time. The old one is cancelled before the buffer is replaced,
    // to keep its bytes out of the new body.
    if (connection_)
        connection_->cancel();
    Ref<net::URLRequest> request = net::URLRequest::create(url);
    request->setHTTPMethod("POST");
    request->setValueForHTTPHeaderField("text/xml; charset=utf-8", "Content-Type");
    request->setHTTPBody(requestPackageBody());
    // Set up before the connection exists, because didReceiveData drops bytes while the buffer is
    // null.
    receivedData_ = Data::createMutable();
    response_ = nullptr;
    connection_ = net::URLConnection::create(*request, this);
    auto& running = productDataRunningModels();
    // The model may be listed only once: endRequest removes a single entry, so a duplicate from a
    // repeated fetch would keep the model alive for good.
    if (std::none_of(running.begin(), running.end(), [this](const Ref<PSServiceProductData>& m) { return m.get() == this; }))
        running.push_back(Ref<PSServiceProductData>::retain(this));
}

void PSServiceProductData::didReceiveResponse(net::URLConnection&, const Ref<net::URLResponse>& response)
{
    response_ = response;
    receivedData_ = Data::createMutable(); // a new response starts the body again
}

void PSServiceProductData::didReceiveData(net::URLConnection&, const Data& data)
{
    if (receivedData_)
        receivedData_->appendData(data);
}

void PSServiceProductData::didFinishLoading(net::URLConnection&)
{
    // The catalogue is not filled from the answer yet: it is read and dropped.
    if (receivedData_ && !ISNSStringExtensions::stringWithData(*receivedData_, StringEncoding::UTF8))
        fnd::log("The product data answer is not UTF-8 text; dropped");
    // Keep this last: it can release the final reference to the model, after which no member may
    // be touched.
    endRequest();
}

void PSServiceProductData::didFailWithError(net::URLConnection&, const Ref<Error>&)
{
    // A failure ends the request just like success. The error is neither logged nor stored.
    endRequest();
}

void PSServiceProductData::endRequest()
{
    // The members are cleared before the list entry goes, since dropping that entry may destroy
    // the model. response_ is left in place and stays readable.
    receivedData_ = nullptr;
    connection_ = nullptr;
    auto& running = productDataRunningModels();
    auto it = std::find_if(running.begin(), running.end(), [this](const Ref<PSServiceProductData>& m) { return m.get() == this; });
    if (it != running.end()) {
        // Moved out first so that erase only destroys an empty reference and the model's
        // destructor cannot run while the vector is being changed.
        Ref<PSServiceProductData> last = std::move(*it); // released after this call returns to the loop
        running.erase(it);
    }
}
