#pragma once
// PSServiceProductData: the product catalogue model of one print service
// (currencies, payment types, countries, vendor services and their lookup
// tables). The model reads the service's versioned cache file (accepted only
// when written by the expected client version) and asks the commerce server
// for fresh data with a fixed request package. Populating posts
// ISServiceModelWillRefreshNotification and ISServiceModelDidRefreshNotification
// (object: the model) around the population step, while the notification
// switch is on. The population step fills nothing yet and the server's answer
// is read and dropped, so the catalogue stays empty.
// The request goes only to an https address of a trusted host (plain http
// only to this machine, for a local test server).
// Ownership: the model owns its service and catalogue values; while its
// request runs the model is kept alive by the library (and released when the
// request ends), the connection by the model.
// Threads: main thread; the request runs on the main run loop.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Set.hpp"
#include "fnd/String.hpp"

#include "net/URLConnection.hpp"
#include "net/URLResponse.hpp"

#include <optional>
#include <string_view>

class PSServerDrivenService;

inline constexpr std::string_view ISServiceModelWillRefreshNotification = "ISServiceModelWillRefreshNotification";
inline constexpr std::string_view ISServiceModelDidRefreshNotification = "ISServiceModelDidRefreshNotification";
/// The direct action of the commerce server's request packages.
inline constexpr std::string_view ISServerRequestCommerceServerDirectActionName = "wa/processRequestPackage";

class PSServiceProductData : public fnd::Object, private net::URLConnectionDelegate {
    FND_CLASS(PSServiceProductData, fnd::Object)
    /// initWithService:: notifications on, catalogue empty.
    static fnd::Ref<PSServiceProductData> create(fnd::Ref<PSServerDrivenService> service);
    ~PSServiceProductData() override;

    const fnd::Ref<PSServerDrivenService>& service() const noexcept { return service_; }
    void setService(fnd::Ref<PSServerDrivenService> service);

    /// While no details are held: reads the cache file, then (checkForUpdates
    /// answering YES) sends the commerce request. Answers the details.
    fnd::Ref<fnd::Dictionary> productDetails();
    void setProductDetails(fnd::Ref<fnd::Dictionary> details) { productDetails_ = std::move(details); }
    bool shouldPostModelRefreshNotifications() const noexcept { return shouldPostModelRefreshNotifications_; }
    void setShouldPostModelRefreshNotifications(bool post) noexcept { shouldPostModelRefreshNotifications_ = post; }

    void populateProductDetailsFromDisk();
    bool checkForUpdates();
    void fetchProductDetails();
    /// Reads the service's cache file; a missing, unreadable or non-dictionary
    /// file, or one of another client version, is ignored. Else the version
    /// entry is removed and the rest populates the model.
    void populateProductDetailsFromDiskForService(PSServerDrivenService& service);
    bool checkForUpdatesForService(PSServerDrivenService&) { return true; }
    /// Sends the request package asynchronously (nothing when the address is refused).
    void fetchProductDetailsForService(PSServerDrivenService& service);
    /// Posts will-refresh, runs workerPopulateFromDictionary, posts did-refresh.
    void populateFromDictionary(const fnd::Dictionary* dictionary);
    virtual void workerPopulateFromDictionary(const fnd::Dictionary*) { }

    /// The client version that cache files must carry: the service
    /// delegate's answer when it answers the question, else "400".
    fnd::String expectedClientVersion() const;
    /// The request package's body (the same for every service).
    static fnd::Ref<fnd::Data> requestPackageBody();
    /// The commerce server's request-package address (a setting): a URL
    /// ending in ISServerRequestCommerceServerDirectActionName; an empty text
    /// restores the default.
    static void setRequestPackageURLString(const fnd::String& url);
    static fnd::String requestPackageURLString();

    // Catalogue (nil while nothing was filled).
    const fnd::Ref<fnd::Dictionary>& currencies() const noexcept { return currencies_; }
    void setCurrencies(fnd::Ref<fnd::Dictionary> v) { currencies_ = std::move(v); }
    const fnd::Ref<fnd::Dictionary>& paymentTypes() const noexcept { return paymentTypes_; }
    void setPaymentTypes(fnd::Ref<fnd::Dictionary> v) { paymentTypes_ = std::move(v); }
    const fnd::Ref<fnd::Dictionary>& countries() const noexcept { return countries_; }
    void setCountries(fnd::Ref<fnd::Dictionary> v) { countries_ = std::move(v); }
    const fnd::Ref<fnd::Dictionary>& countriesByName() const noexcept { return countriesByName_; }
    void setCountriesByName(fnd::Ref<fnd::Dictionary> v) { countriesByName_ = std::move(v); }
    const fnd::Ref<fnd::Array>& vendorServices() const noexcept { return vendorServices_; }
    void setVendorServices(fnd::Ref<fnd::Array> v) { vendorServices_ = std::move(v); }
    const fnd::Value& dataVersion() const noexcept { return dataVersion_; }
    void setDataVersion(fnd::Value v) { dataVersion_ = std::move(v); }
    const fnd::Ref<fnd::Dictionary>& vendorServicesByVendorServiceId() const noexcept { return vendorServicesByVendorServiceId_; }
    void setVendorServicesByVendorServiceId(fnd::Ref<fnd::Dictionary> v) { vendorServicesByVendorServiceId_ = std::move(v); }
    const fnd::Ref<fnd::Array>& unlocalizedCountryDisplayNamesInLocalizedOrder() const noexcept { return unlocalizedCountryNames_; }
    void setUnlocalizedCountryDisplayNamesInLocalizedOrder(fnd::Ref<fnd::Array> v) { unlocalizedCountryNames_ = std::move(v); }
    const fnd::Value& customerVendorService() const noexcept { return customerVendorService_; }
    void setCustomerVendorService(fnd::Value v) { customerVendorService_ = std::move(v); }
    const fnd::Ref<fnd::Dictionary>& vendorServicesByBillToCountryCode() const noexcept { return vendorServicesByBillTo_; }
    void setVendorServicesByBillToCountryCode(fnd::Ref<fnd::Dictionary> v) { vendorServicesByBillTo_ = std::move(v); }
    const fnd::Ref<fnd::Set>& supportedBillToCountries() const noexcept { return supportedBillToCountries_; }
    void setSupportedBillToCountries(fnd::Ref<fnd::Set> v) { supportedBillToCountries_ = std::move(v); }
    const fnd::Ref<fnd::Dictionary>& shipToCountriesByBillToCountryCode() const noexcept { return shipToCountriesByBillTo_; }
    void setShipToCountriesByBillToCountryCode(fnd::Ref<fnd::Dictionary> v) { shipToCountriesByBillTo_ = std::move(v); }
    const fnd::Ref<fnd::Dictionary>& unlocalizedShipToCountryDisplayNamesInLocalizedOrderByBillToCountryCode() const noexcept
    {
        return unlocalizedShipToNamesByBillTo_;
    }
    void setUnlocalizedShipToCountryDisplayNamesInLocalizedOrderByBillToCountryCode(fnd::Ref<fnd::Dictionary> v)
    {
        unlocalizedShipToNamesByBillTo_ = std::move(v);
    }
    /// For model classes made from dictionaries (`T::createWithDictionary`,
    /// answering null when it refuses one): one object per dictionary of the
    /// array, those that were made, in order; nil for nil. Elements that are
    /// not dictionaries are skipped.
    template<class T>
    static fnd::Ref<fnd::Array> objectsWithDictionaries(const fnd::Array* dictionaries)
    {
        if (!dictionaries)
            return nullptr;
        fnd::Ref<fnd::Array> objects = fnd::Array::createMutable(dictionaries->count());
        for (size_t i = 0; i < dictionaries->count(); ++i) {
            fnd::Ref<fnd::Dictionary> dictionary = dictionaries->objectAtIndex(i).asDictionary();
            if (!dictionary)
                continue;
            if (fnd::Ref<T> object = T::createWithDictionary(*dictionary))
                objects->addObject(fnd::Value(object));
        }
        return objects;
    }

    /// No country table is filled yet: always nil.
    std::optional<fnd::String> countryCodeForCountryName(const fnd::String&) const { return std::nullopt; }

    /// The running request's body so far (null when none runs).
    const fnd::Ref<fnd::Data>& receivedData() const noexcept { return receivedData_; }
    const fnd::Ref<net::URLResponse>& response() const noexcept { return response_; }

protected:
    explicit PSServiceProductData(fnd::Ref<PSServerDrivenService> service);

private:
    void didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override;
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override;
    void didFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>&) override;
    void endRequest();

    fnd::Ref<PSServerDrivenService> service_;
    bool shouldPostModelRefreshNotifications_ = true;
    fnd::Ref<fnd::Dictionary> currencies_;
    fnd::Ref<fnd::Dictionary> paymentTypes_;
    fnd::Ref<fnd::Dictionary> countries_;
    fnd::Ref<fnd::Dictionary> countriesByName_;
    fnd::Ref<fnd::Array> vendorServices_;
    fnd::Value dataVersion_;
    fnd::Ref<fnd::Dictionary> vendorServicesByVendorServiceId_;
    fnd::Ref<fnd::Array> unlocalizedCountryNames_;
    fnd::Value customerVendorService_;
    fnd::Ref<fnd::Dictionary> vendorServicesByBillTo_;
    fnd::Ref<fnd::Set> supportedBillToCountries_;
    fnd::Ref<fnd::Dictionary> shipToCountriesByBillTo_;
    fnd::Ref<fnd::Dictionary> unlocalizedShipToNamesByBillTo_;
    fnd::Ref<fnd::Dictionary> productDetails_;
    fnd::Ref<fnd::Data> receivedData_;
    fnd::Ref<net::URLResponse> response_;
    fnd::Ref<net::URLConnection> connection_;
};
