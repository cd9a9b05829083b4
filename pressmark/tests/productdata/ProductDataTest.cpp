// The product catalogue model: the versioned cache file, the refresh
// notifications and the request package sent to a local commerce server.

#include "pressmark/productdata/PSServiceProductData.hpp"
#include "pressmark/services/PSServerDrivenService.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/fixtures/FakePrintServer.hpp"
#include "pressmark/tests/services/ServiceTestDoubles.hpp"

#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace fnd;

namespace {

// The request package, as the standard XML property-list writer lays it out.
const char kProductDataRequestBody[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist SYSTEM "PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>clientVersions</key>
	<dict>
		<key>CardsService</key>
		<string>5</string>
		<key>RezIrazuvav</key>
		<string>11</string>
	</dict>
	<key>compressResponse</key>
	<string>no</string>
	<key>languages</key>
	<array>
		<string>en</string>
		<string>ja</string>
		<string>fr</string>
		<string>de</string>
		<string>es</string>
		<string>it</string>
		<string>nl</string>
		<string>sv</string>
		<string>nb</string>
		<string>da</string>
		<string>fi</string>
		<string>pt</string>
		<string>zh-Hans</string>
		<string>zh-Hant</string>
		<string>ko</string>
		<string>ru</string>
	</array>
	<key>preferredLanguage</key>
	<string>en</string>
	<key>protocolVersion</key>
	<string>7</string>
	<key>requests</key>
	<array>
		<dict>
			<key>delayUpdate</key>
			<string>no</string>
			<key>method</key>
			<string>checkClientVersions</string>
			<key>service</key>
			<string>CardsService</string>
			<key>versions</key>
			<dict>
				<key>CardsService</key>
				<string>5</string>
				<key>RezIrazuvav</key>
				<string>11</string>
			</dict>
		</dict>
		<dict>
			<key>delayUpdate</key>
			<string>no</string>
			<key>method</key>
			<string>checkDataVersions</string>
			<key>service</key>
			<string>CardsService</string>
			<key>data</key>
			<dict>
				<key>hasUpdates</key>
				<string>yes</string>
			</dict>
			<key>versions</key>
			<dict/>
		</dict>
		<dict>
			<key>delayUpdate</key>
			<string>no</string>
			<key>method</key>
			<string>checkTranslations</string>
			<key>service</key>
			<string>CardsService</string>
			<key>versions</key>
			<dict>
				<key>updateTime</key>
				<string>2008-04-03 11:10:36:000 -0700</string>
			</dict>
		</dict>
		<dict>
			<key>delayUpdate</key>
			<string>no</string>
			<key>method</key>
			<string>checkForAutomaticCoupon</string>
			<key>service</key>
			<string>CardsService</string>
		</dict>
		<dict>
			<key>delayUpdate</key>
			<string>no</string>
			<key>method</key>
			<string>checkForBannerImages</string>
			<key>service</key>
			<string>CardsService</string>
			<key>versions</key>
			<dict/>
		</dict>
	</array>
	<key>timezone</key>
	<string>EDT</string>
</dict>
</plist>
)";

// A model that records what its population step is handed.
class RecordingProductData final : public PSServiceProductData {
public:
    // Hands a newly allocated object to adopt, in contrast to the retain used below for a
    // dictionary that somebody else already holds.
    static Ref<RecordingProductData> create(Ref<PSServerDrivenService> service)
    {
        return Ref<RecordingProductData>::adopt(new RecordingProductData(std::move(service)));
    }
    // Stands in for the model's population step and does not call the base version, so whatever
    // that would do with the data is left out in these tests. A null dictionary is recorded as a
    // null entry, so the size of populated counts the calls even when there was no data.
    void workerPopulateFromDictionary(const Dictionary* dictionary) override
    {
        // The list holds references to non-const dictionaries, hence the cast; nothing is changed
        // through it. Retaining keeps the dictionary alive after the caller lets go of it, so that
        // a test can look inside later.
        populated.push_back(dictionary ? Ref<Dictionary>::retain(const_cast<Dictionary*>(dictionary)) : nullptr);
    }
    // One entry per call, in call order. Tests read the size as the number of population steps
    // that ran.
    std::vector<Ref<Dictionary>> populated;

private:
    using PSServiceProductData::PSServiceProductData;
};

// Records the model's refresh notifications in order.
class RefreshRecorder {
public:
    // Passing the model as the observed object limits the recorder to that model's notifications.
    // It has to be created after the model, whose pointer it needs, and before the populate call,
    // because earlier notifications are not recorded.
    explicit RefreshRecorder(const Object* model)
    {
        // Both registrations append to the same list, so the list shows the order in which the two
        // notifications arrived and not just that they did.
        for (std::string_view name : { ISServiceModelWillRefreshNotification, ISServiceModelDidRefreshNotification }) {
            // Registering under this lets the destructor drop both registrations with one call.
            // The callback also captures this, so a recorder has to stay at one address for its
            // whole life; a copy or a move would leave the callback writing to the old object.
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(this, String(name), model,
                [this](const Notification& n) { names.push_back(n.name().str()); }));
        }
    }
    // The default center outlives the test. Without this call it would still hold callbacks that
    // point to a destroyed recorder.
    ~RefreshRecorder() { NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> names;

private:
    // Keeps what addObserver returned for as long as the recorder lives. Removal goes by the
    // observer pointer and does not use these.
    std::vector<ObserverToken> tokens_;
};

// Points the service's data directory at the test's own folder, so the cache file a model reads is
// the one the test wrote there, or none. Only the path text is passed on, so the folder object
// must live as long as the service is used.
Ref<PSServerDrivenService> productDataService(const pmtest::TempFolder& folder)
{
    Ref<PSServerDrivenService> service
        = PSServerDrivenService::createWithDictionary(*Dictionary::create({ { "serviceName", "CardsService" } }));
    service->setServiceDataDirectory(String(folder.path().string()));
    return service;
}

// Reads in binary mode so that the comparison with the expected package is byte for byte. A file
// that can't be opened gives an empty string, which then shows up as a mismatch.
std::string productDataFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The version entry is raw XML placed ahead of a fixed currencies entry; an empty string gives a
// well-formed file with no version at all. Since the rest of the text is constant, caches built
// here differ only in their version.
std::string productDataCache(const char* versionEntry)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") + versionEntry
        + "<key>currencies</key><dict><key>USD</key><string>$</string></dict></dict></plist>\n";
}

} // namespace

// Follows a good cache from disk to the population step. The delegate names no version, and a file
// marked 400 is accepted. The version entry serves only this check and is gone from the dictionary
// that is handed on, while the currencies entry arrives intact.
TEST(PSServiceProductData, CacheOfTheExpectedVersionIsAcceptedWithoutItsVersionEntry)
{
    pmtest::TempFolder folder;
    Ref<PSServerDrivenService> service = productDataService(folder);
    auto host = make<pmtest::ServiceTestHost>(); // answers no version question
    service->setDelegate(host.get());
    pmtest::writeFile(folder.file("versioned-data"),
        productDataCache("<key>_RezIrazuvavClientVersion</key><string>400</string>"));

    Ref<RecordingProductData> model = RecordingProductData::create(service);
    RefreshRecorder recorder(model.get());
    model->populateProductDetailsFromDisk();
    // Fatal on purpose: the next lines index the first entry, which doesn't exist if the file was
    // refused.
    ASSERT_EQ(model->populated.size(), 1u);
    ASSERT_TRUE(model->populated[0]);
    EXPECT_FALSE(model->populated[0]->objectForKey("_RezIrazuvavClientVersion").hasValue());
    EXPECT_TRUE(model->populated[0]->objectForKey("currencies").asDictionary());
    // The host was built without the version selector, so the model must notice this and not ask
    // at all.
    EXPECT_EQ(host->versionQuestions, 0);
    const std::vector<std::string> expected = { "ISServiceModelWillRefreshNotification", "ISServiceModelDidRefreshNotification" };
    EXPECT_EQ(recorder.names, expected);
    EXPECT_FALSE(model->currencies()); // nothing is filled from the data yet
    EXPECT_FALSE(model->countryCodeForCountryName("France"));
}

// The expected version is the delegate's answer if it gives one, and 400 otherwise. So a file
// marked 400 is refused when the delegate says 500, and a file marked 500 is accepted in that same
// setting. The entry must also be a string: the integer 400 is refused.
TEST(PSServiceProductData, CacheOfAnotherVersionOrBadFileIsIgnoredSilently)
{
    struct Case {
        const char* label;
        // An optional keeps "no file on disk" apart from a file with unusable contents.
        std::optional<std::string> contents; // none: no file
        const char* delegateVersion; // nullptr: the delegate does not answer
        // Decides both counts at the end of the loop: an accepted file means one population call
        // and two notifications, a refused one means none of either.
        bool accepted;
    } cases[] = {
        { "delegate names another version", productDataCache("<key>_RezIrazuvavClientVersion</key><string>400</string>"), "500", false },
        { "delegate names the file's version", productDataCache("<key>_RezIrazuvavClientVersion</key><string>500</string>"), "500", true },
        { "file of another version", productDataCache("<key>_RezIrazuvavClientVersion</key><string>399</string>"), nullptr, false },
        { "no version entry", productDataCache(""), nullptr, false },
        { "version as a number", productDataCache("<key>_RezIrazuvavClientVersion</key><integer>400</integer>"), nullptr, false },
        { "not a property list", "\x01\x02garbage", nullptr, false },
        { "an array, not a dictionary", "(\"400\")", nullptr, false },
        { "no file", std::nullopt, nullptr, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder, service, host and model. With a shared folder, the last
        // case, which needs the file to be absent, would find the one written before it.
        pmtest::TempFolder folder;
        Ref<PSServerDrivenService> service = productDataService(folder);
        // The set lists the selectors the host claims to answer. Without it the host stays silent
        // about versions, which is how the rows with a null delegateVersion get the default.
        auto host = c.delegateVersion ? make<pmtest::ServiceTestHost>(std::set<std::string> { std::string(PSVersionedDataClientVersionSelector) })
                                      : make<pmtest::ServiceTestHost>();
        if (c.delegateVersion)
            host->version = c.delegateVersion;
        service->setDelegate(host.get());
        if (c.contents)
            pmtest::writeFile(folder.file("versioned-data"), *c.contents);
        Ref<RecordingProductData> model = RecordingProductData::create(service);
        RefreshRecorder recorder(model.get());
        model->populateProductDetailsFromDisk();
        EXPECT_EQ(model->populated.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(recorder.names.size(), c.accepted ? 2u : 0u);
    }
}

// Calls populateFromDictionary directly, with no cache file involved. The flag is on for a new
// model; turning it off silences both notifications but must not skip the population step itself.
TEST(PSServiceProductData, PopulatingWithNotificationsOffPostsNothing)
{
    pmtest::TempFolder folder;
    Ref<RecordingProductData> model = RecordingProductData::create(productDataService(folder));
    EXPECT_TRUE(model->shouldPostModelRefreshNotifications());
    model->setShouldPostModelRefreshNotifications(false);
    RefreshRecorder recorder(model.get());
    // The dictionary is a temporary that the test itself holds only for this statement; the
    // recording model retains its own reference.
    model->populateFromDictionary(Dictionary::create({ { "countries", 1 } }).get());
    EXPECT_EQ(model->populated.size(), 1u); // the step still runs
    EXPECT_TRUE(recorder.names.empty());
}

// Compares the whole body with the constant at the top, including tabs, key order and the final
// newline. A change to any version, language or request in the package therefore has to be made in
// both places.
TEST(PSServiceProductData, RequestPackageIsTheFixedXML)
{
    Ref<Data> body = PSServiceProductData::requestPackageBody();
    ASSERT_TRUE(body);
    // The length is passed explicitly because the body is a block of bytes, not a string with a
    // terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->bytes()), body->length()), kProductDataRequestBody);
}

// Runs the real path: productDetails on the service leads to a request, the local server stores
// each body in a numbered file, and the test reads those files back. Two calls must give two
// requests, so an earlier call may not stand in for a later one.
TEST(PSServiceProductData, EachDetailsCallSendsTheRequestPackage)
{
    pmtest::FakePrintServer server;
    // start returns a reason when the server can't run here, and the test is then skipped instead
    // of failed.
    if (auto reason = server.start())
        GTEST_SKIP() << *reason;
    std::string port = server.hostAndPort().substr(server.hostAndPort().find(':') + 1);
    PSServiceProductData::setRequestPackageURLString(String("http://localhost:" + port + "/wa/processRequestPackage"));

    pmtest::TempFolder folder;
    // A service-list entry with details has no effect on them.
    Ref<PSServerDrivenService> service = PSServerDrivenService::createWithDictionary(*Dictionary::create({
        { "serviceName", "PrintsService" }, { "productDetails", Value(Dictionary::create({ { "sizes", "4x6" } })) } }));
    service->setServiceDataDirectory(String(folder.path().string()));

    // The details come back null or empty although the service entry lists sizes. Sending
    // continues after the call returns, which is why the test waits below.
    for (int call = 0; call < 2; ++call) {
        Ref<Dictionary> details = service->productDetails();
        EXPECT_TRUE(!details || details->count() == 0);
    }
    // Runs the main run loop for 0.05 seconds per try, so that work scheduled on it can proceed
    // while the test waits. Sleeping instead would hold that work up.
    bool sent = lumtest::eventually([&] {
        RunLoop::main().runMode(RunLoopMode::defaultMode(), Date::dateWithTimeIntervalSinceNow(0.05));
        return std::filesystem::exists(server.root() + "/requests/processRequestPackage-0.xml")
            && std::filesystem::exists(server.root() + "/requests/processRequestPackage-1.xml");
    });
    ASSERT_TRUE(sent);
    // The two files prove at least two requests; the count also rules out a third.
    EXPECT_EQ(server.count("/wa/processRequestPackage"), 2);
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(productDataFileText(server.root() + "/requests/processRequestPackage-" + std::to_string(n) + ".xml"),
            kProductDataRequestBody);
    }
    // The address belongs to the class and not to one model, so this test's value would otherwise
    // stay in force for later tests.
    PSServiceProductData::setRequestPackageURLString(String());
}

// Each address fails for its own reason: plain http to a remote host, https to a host that is not
// accepted, localhost with the wrong scheme, and text that is no URL. Plain http to localhost does
// go out, as the test above shows.
TEST(PSServiceProductData, RequestGoesOnlyToHttpsTrustedOrLocalAddresses)
{
    pmtest::TempFolder folder;
    Ref<PSServerDrivenService> service = productDataService(folder);
    for (const char* address : { "http://commerce.corvane.com/wa/processRequestPackage",
             "https://commerce.example.org/wa/processRequestPackage", "ftp://localhost/wa/processRequestPackage",
             "not a url" }) {
        SCOPED_TRACE(address);
        PSServiceProductData::setRequestPackageURLString(address);
        // A new model per address, so received data could only come from this round's fetch.
        Ref<PSServiceProductData> model = PSServiceProductData::create(service);
        model->fetchProductDetails();
        EXPECT_FALSE(model->receivedData()); // no request was started
    }
    PSServiceProductData::setRequestPackageURLString(String());
}

namespace {
// A model class made from dictionaries: refuses those without "id".
class ProductDataTestVendor final : public Object {
public:
    // Null means that the dictionary can't be used. The test below relies on such a result being
    // left out of the array, not stored as a gap.
    static Ref<ProductDataTestVendor> createWithDictionary(const Dictionary& d)
    {
        if (!d.objectForKey("id").hasValue())
            return nullptr;
        auto vendor = make<ProductDataTestVendor>();
        vendor->id = d.objectForKey("id").integerValue();
        return vendor;
    }
    int64_t id = 0;
};
} // namespace

// A null input gives null, not an empty array. Of the four entries, the empty dictionary is
// refused by the class and the string is no dictionary, which leaves ids 3 and 1. They stay in
// input order; sorting would put 1 first.
TEST(PSServiceProductData, ObjectsWithDictionariesKeepsThoseMadeInOrder)
{
    EXPECT_FALSE(PSServiceProductData::objectsWithDictionaries<ProductDataTestVendor>(nullptr));
    Ref<Array> input = Array::create({ Value(Dictionary::create({ { "id", 3 } })), Value(Dictionary::create()),
        "not a dictionary", Value(Dictionary::create({ { "id", 1 } })) });
    Ref<Array> vendors = PSServiceProductData::objectsWithDictionaries<ProductDataTestVendor>(input.get());
    ASSERT_EQ(vendors->count(), 2u);
    EXPECT_EQ(vendors->objectAtIndex(0).as<ProductDataTestVendor>()->id, 3);
    EXPECT_EQ(vendors->objectAtIndex(1).as<ProductDataTestVendor>()->id, 1);
}
