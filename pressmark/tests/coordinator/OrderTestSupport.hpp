#pragma once
// Helpers of the order tests: a host that is both delegates and records the
// messages it is sent, a scripted alert presenter, a recording workspace,
// a bounded main-loop wait, and the order server fixture (the fake print
// server as configuration server and order server, with a "PrintsService"
// whose order server is that fake server in the development environment;
// over plain http on the local development switch, or over https with a
// test authority and the switch off).

#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/bundle/ISWorkspace.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/model/PSOrder.hpp"
#include "pressmark/services/PSServerDrivenService.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/fixtures/FakePrintServer.hpp"
#include "testing/RunLoopWait.hpp"
#include "testing/TestAuthority.hpp"

#include "net/NetSettings.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pmtest {

/// Runs the main run loop until `condition` holds (bounded; real time).
inline bool runMainLoopUntil(const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return lumtest::runLoopUntil(fnd::RunLoop::main(), condition, limit);
}

/// Every delegate message of the order, recorded as "selector" in order.
class OrderTestHost final : public fnd::Object, public PSServiceDelegate, public PSServiceUIDelegate {
public:
    /// Answers every message unless told which ones.
    explicit OrderTestHost(std::optional<std::set<std::string>> answered = std::nullopt) : answered_(std::move(answered)) { }
    bool answers(std::string_view selector) const override
    {
        return !answered_ || answered_->count(std::string(selector)) != 0;
    }
    void printServiceDidReceiveServerStatus(PSServerDrivenService&, const fnd::Dictionary&) override
    {
        record("printService:didReceiveServerStatus:");
    }
    void printServiceDidReceiveServerUnavailableStatus(PSServerDrivenService&, const fnd::Dictionary&) override
    {
        record("printService:didReceiveServerUnavailableStatus:");
    }
    void printServiceDidBeginModalTransaction(PSServerDrivenService&) override { record("printServiceDidBeginModalTransaction:"); }
    bool shouldCloseSheetForContext(const fnd::Dictionary&) override
    {
        record("shouldCloseSheetForContext:");
        return closeAnswer;
    }
    void printServiceShouldShowActivityWindow(PSServerDrivenService&) override { record("printServiceShouldShowActivityWindow:"); }
    void printServiceDidUpdateOrderWithContext(PSServerDrivenService&, PSOrder&, fnd::Object&) override
    {
        record("printService:didUpdateOrder:withContext:");
    }
    fnd::Ref<fnd::Array> printServiceValuesForKeyPathsForAssets(PSServerDrivenService&, const fnd::Array& keyPaths,
        const fnd::Array&) override
    {
        record("printService:valuesForKeyPaths:forAssets:");
        askedKeyPaths = fnd::Ref<fnd::Array>::retain(const_cast<fnd::Array*>(&keyPaths));
        return formattedAssets;
    }
    void printServiceDidAskForPreviewForAssets(PSServerDrivenService&, const fnd::Array&) override
    {
        record("printService:didAskForPreviewForAssets:");
    }
    void printServiceDidUploadAssetsForOrder(PSServerDrivenService&, PSOrder&) override { record("printService:didUploadAssetsForOrder:"); }
    void printServiceDidFinalizeOrder(PSServerDrivenService&, PSOrder&) override { record("printService:didFinalizeOrder:"); }
    void willCancelOrder(PSServiceOrderCoordinator&) override { record("willCancelOrder:"); }
    void printServiceDidCancelOrder(PSServerDrivenService&, PSOrder&) override { record("printService:didCancelOrder:"); }
    fnd::Value creditCardAuthStatusForPrintService(PSServerDrivenService&) override { return cardStatus; }
    fnd::Value creditCardAuthTokenForPrintService(PSServerDrivenService&) override { return cardToken; }
    fnd::String VellappVersion() override { return "9.9"; }
    fnd::String VellappBuildVersion() override { return "99A1"; }
    fnd::String userAgent() override { return "OrderTestHost/1"; }
    void printServiceWillStopModalTransaction(PSServerDrivenService&, PSServiceOrderCoordinator&) override
    {
        record("printService:willStopModalTransaction:");
    }
    void printServiceDidEndModalTransaction(PSServerDrivenService&, PSServiceOrderCoordinator&) override
    {
        record("printService:didEndModalTransaction:");
    }
    void printServiceDidStartProvisionalLoadForFrame(PSServerDrivenService&, fnd::Object&) override
    {
        record("printService:didStartProvisionalLoadForFrame:");
    }
    void printServiceDidFinishLoadForFrame(PSServerDrivenService&, fnd::Object&) override
    {
        record("printService:didFinishLoadForFrame:");
    }
    void runJavaScriptAlertPanelWithMessage(const fnd::String& message, PSServiceOrderCoordinator&) override
    {
        record("runJavaScriptAlertPanelWithMessage:sender:");
        pageAlerts.push_back(message.str());
    }
    void printServiceDidBeginUploadingAssets(PSServerDrivenService&, const fnd::Array&, fnd::Object&) override
    {
        record("printService:didBeginUploadingAssets:uploader:");
    }
    void printServiceDidUpdateUploadMessage(PSServerDrivenService&, const fnd::String& text, fnd::Object&) override
    {
        uploadMessages.push_back(text.str());
    }

    /// The recorded messages, without the page-load ones.
    std::vector<std::string> orderMessages() const
    {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (m.find("LoadForFrame") == std::string::npos)
                out.push_back(m);
        return out;
    }
    int count(const std::string& selector) const { return int(std::count(messages.begin(), messages.end(), selector)); }

    std::vector<std::string> messages;
    std::vector<std::string> pageAlerts;
    std::vector<std::string> uploadMessages;
    bool closeAnswer = true;
    fnd::Value cardStatus;
    fnd::Value cardToken;
    fnd::Ref<fnd::Array> formattedAssets;
    fnd::Ref<fnd::Array> askedKeyPaths;

private:
    void record(const char* selector) { messages.emplace_back(selector); }
    std::optional<std::set<std::string>> answered_;
};

/// Records every alert and answers from a queue (1, the default button, when empty).
class ScriptedAlerts final : public ISAlertPresenter {
public:
    ScriptedAlerts() { ISAlertPanel::setPresenter(this); }
    ~ScriptedAlerts() override { ISAlertPanel::setPresenter(nullptr); }
    int runModalAlert(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
        const fnd::String& alternateButton, const fnd::String& otherButton) override
    {
        shown.push_back({ title.str(), message.str(), defaultButton.str(), alternateButton.str(), otherButton.str() });
        if (answers.empty())
            return 1;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    struct Alert {
        std::string title, message, defaultButton, alternateButton, otherButton;
    };
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const auto& a : shown)
            out.push_back(a.title);
        return out;
    }
    std::vector<Alert> shown;
    std::deque<int> answers;
};

/// Records what the workspace would open.
class RecordingWorkspace {
public:
    RecordingWorkspace()
    {
        ISWorkspace::setOpener([this](const fnd::String& target) {
            opened.push_back(target.str());
            return true;
        });
        ISWorkspace::setApplicationOpener([this](const fnd::String& path, const fnd::String& application) {
            openedWith.push_back({ path.str(), application.str() });
            return true;
        });
    }
    ~RecordingWorkspace()
    {
        ISWorkspace::setOpener(nullptr);
        ISWorkspace::setApplicationOpener(nullptr);
    }
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> openedWith;
};

/// The fake print server as configuration and order server of "PrintsService".
/// Over TLS, the server's certificate (for localhost and 127.0.0.1) comes
/// from a test authority made in the test's own folder and trusted through
/// NET_EXTRA_CA_FILE, and the local development switch stays off, so every
/// request must pass the https rules a user's would.
class OrderServerFixture : public ::testing::Test {
protected:
    explicit OrderServerFixture(bool overTLS = false) : overTLS_(overTLS) { }

    void SetUp() override
    {
        if (overTLS_) {
            if (auto reason = authority_.make(certificates_.path().string(), "DNS:localhost,IP:127.0.0.1"))
                GTEST_SKIP() << *reason;
            const char* previous = std::getenv(net::kExtraCAFileVariable.data());
            savedExtraCAFile_ = previous ? std::optional<std::string>(previous) : std::nullopt;
            ::setenv(net::kExtraCAFileVariable.data(), authority_.certificateAuthorityFile().c_str(), 1);
            extraCAFileSet_ = true;
        }
        if (auto reason = overTLS_ ? server_.start(authority_.serverCertificateFile(), authority_.serverKeyFile())
                                   : server_.start())
            GTEST_SKIP() << *reason;
        saved_ = pressmark::settings();
        pressmark::PressmarkSettings local = saved_;
        port_ = server_.hostAndPort().substr(server_.hostAndPort().find(':') + 1);
        local.configurationServerHost = "localhost:" + port_;
        local.configurationServerScheme = overTLS_ ? "https" : "http";
        pressmark::setSettings(local);
        savedFlow_ = pressmark::orderFlowSettings();
        PSServerDrivenService::setDevelopmentEnvironmentAllowed(!overTLS_);
        PSOrderCoordinator::installMainInterface();
        writeConfiguration({});
        service_ = PSServerDrivenService::createWithDictionary(
            *fnd::Dictionary::create({ { "serviceName", "PrintsService" }, { "displayName", "Prints" } }));
    }
    void TearDown() override
    {
        for (const auto& coordinator : coordinators_)
            coordinator->setWorkingOrder(nullptr);
        coordinators_.clear();
        PSServerDrivenService::setDevelopmentEnvironmentAllowed(false);
        pressmark::setOrderFlowSettings(savedFlow_);
        pressmark::setSettings(saved_);
        PSOrderConfiguration::sharedInstance().setConfigurationsDictionary(nullptr);
        if (extraCAFileSet_) {
            if (savedExtraCAFile_)
                ::setenv(net::kExtraCAFileVariable.data(), savedExtraCAFile_->c_str(), 1);
            else
                ::unsetenv(net::kExtraCAFileVariable.data());
        }
    }

    /// The service's configuration: the fake order server and `extra` entries.
    void writeConfiguration(const std::vector<std::pair<fnd::Value, fnd::Value>>& extra)
    {
        fnd::Ref<fnd::Dictionary> prints = fnd::Dictionary::createMutable({ { "CommerceServerHost", "localhost:" + port_ },
            { "CommerceServerPath", "/orders" }, { "ISEnvironment", "Development" } });
        for (const auto& [key, value] : extra)
            prints->setObject(value, key);
        fnd::Ref<fnd::Dictionary> all = fnd::Dictionary::create({ { "default", fnd::Dictionary::create() },
            { "PrintsService", prints } });
        fnd::Ref<fnd::Data> xml = fnd::plist::write(fnd::Value(all), fnd::plist::Format::XML);
        std::string text(reinterpret_cast<const char*>(xml->bytes()), xml->length());
        server_.writeFile("configurations/interrezirazuvav/orderinitializer/400/clientConfiguration.plist", text);
        server_.writeFile("configurations/interrezirazuvav/orderinitializer/clientConfiguration.plist", text);
        PSOrderConfiguration::sharedInstance().setConfigurationsDictionary(nullptr);
        PSOrderConfiguration::sharedInstance().forceConfigurationRefresh();
    }

    /// Writes an answer of the order server ("wa/initializeOrder", ...).
    void serve(const std::string& path, const std::string& body, const std::string& type = "text/html")
    {
        server_.writeFile("orders/" + path, body);
        server_.writeFile("orders/" + path + ".type", type);
    }
    /// The Nth answer (from 1) of a path.
    void serveNth(const std::string& path, int n, const std::string& body, const std::string& type = "text/html")
    {
        server_.writeFile("orders/" + path + "." + std::to_string(n), body);
        server_.writeFile("orders/" + path + "." + std::to_string(n) + ".type", type);
    }
    /// The body of the Nth request (from 1) of a path, once the server kept
    /// it (bounded wait: it is counted before it is kept); "" when none.
    std::string requestBody(const std::string& path, int n) const
    {
        std::string file = server_.root() + "/requests/orders/" + path + "." + std::to_string(n);
        // The main loop runs meanwhile: it sends the request's body.
        runMainLoopUntil([&] { return std::filesystem::exists(file); }, std::chrono::seconds(5));
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int requests(const std::string& path) const { return server_.count("/orders/" + path); }
    std::string orderURL(const std::string& path) const
    {
        return std::string(overTLS_ ? "https" : "http") + "://localhost:" + port_ + "/orders/" + path;
    }

    static std::string plistText(const fnd::Value& value)
    {
        fnd::Ref<fnd::Data> xml = fnd::plist::write(value, fnd::plist::Format::XML);
        return std::string(reinterpret_cast<const char*>(xml->bytes()), xml->length());
    }

    /// A coordinator for the service with a new order, wired to the host.
    fnd::Ref<PSOrderCoordinator> makeCoordinator(OrderTestHost* host, const fnd::Array* assets = nullptr)
    {
        fnd::Ref<PSOrderCoordinator> coordinator = PSOrderCoordinator::create();
        coordinator->setDelegate(host);
        coordinator->setUIDelegate(host);
        order_ = PSOrder::create(fnd::Ref<ISBundle>::retain(service_.get()));
        order_->takeValuesFromAssets(assets, nullptr);
        coordinators_.push_back(coordinator);
        return coordinator;
    }

    const bool overTLS_;
    TempFolder certificates_;
    lumtest::TestAuthority authority_;
    std::optional<std::string> savedExtraCAFile_;
    bool extraCAFileSet_ = false;
    FakePrintServer server_;
    std::string port_;
    pressmark::PressmarkSettings saved_;
    pressmark::PSOrderFlowSettings savedFlow_;
    fnd::Ref<PSServerDrivenService> service_;
    fnd::Ref<PSOrder> order_;
    std::vector<fnd::Ref<PSOrderCoordinator>> coordinators_;
};

/// The order page of most tests: it loads its context and runs what the
/// test hands it (as global script).
inline const char* const kScriptedOrderPage = R"(<html><body><script>
function loadContext() { orderContext.didFinishLoading(); }
function run(source) { return (0, eval)(source); }
</script></body></html>)";

/// The order server fixture serving kScriptedOrderPage as the first page.
class ScriptedOrderFixture : public OrderServerFixture {
protected:
    void SetUp() override
    {
        OrderServerFixture::SetUp();
        if (IsSkipped())
            return;
        serve("wa/initializeOrder", kScriptedOrderPage);
    }
    /// A coordinator with its first page loaded.
    fnd::Ref<PSOrderCoordinator> loadedCoordinator(OrderTestHost* host, const fnd::Array* assets = nullptr)
    {
        fnd::Ref<PSOrderCoordinator> coordinator = makeCoordinator(host, assets);
        coordinator->initializeOrder(order_);
        EXPECT_TRUE(runMainLoopUntil([&] { return coordinator->hasReceivedInitialResponse(); }));
        return coordinator;
    }
    /// Runs script in the coordinator's page.
    static fnd::Value run(PSOrderCoordinator& coordinator, const std::string& source)
    {
        return coordinator.callPageFunction("run", { fnd::Value(source) });
    }
    /// Lets the loop run a little (for what must not happen).
    static void settle() { runMainLoopUntil([] { return false; }, std::chrono::milliseconds(150)); }
};

} // namespace pmtest
