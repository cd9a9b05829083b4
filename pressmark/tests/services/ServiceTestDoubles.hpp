#pragma once
// Doubles for the print-service tests: an order coordinator that records what
// the service hands it, installed as the "Main" interface description for a
// scope, and a host that is both delegates and answers the messages it is
// told to.

#include "pressmark/model/PSOrder.hpp"
#include "pressmark/services/PSServerDrivenService.hpp"

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <set>
#include <string>
#include <vector>

namespace pmtest {

class RecordingCoordinator final : public PSServiceOrderCoordinator {
public:
    PSServiceDelegate* delegate() const override { return delegate_; }
    void setDelegate(PSServiceDelegate* delegate) override { delegate_ = delegate; }
    PSServiceUIDelegate* uiDelegate() const override { return uiDelegate_; }
    void setUIDelegate(PSServiceUIDelegate* delegate) override { uiDelegate_ = delegate; }
    void setWindowForSheet(ISWindowModel* window) override { windowForSheet = window; }
    void setShowsResizeIndicator(bool shows) override { showsResizeIndicator = shows; }
    fnd::Size minWindowSize() const override { return min_; }
    void setMinWindowSize(fnd::Size size) override { min_ = size; }
    fnd::Size maxWindowSize() const override { return max_; }
    void setMaxWindowSize(fnd::Size size) override { max_ = size; }
    // Orders are recorded, not kept: an order owns its service, which owns this.
    void initializeOrder(const fnd::Ref<PSOrder>& order) override { orders.push_back(order.get()); }
    void cancelOrder() override { calls.push_back("cancelOrder"); }
    void finalizeOrder() override { calls.push_back("finalizeOrder"); }
    void closePanel() override { calls.push_back("closePanel"); }
    void displayProgressIndicator(bool, const std::optional<fnd::String>& text) override
    {
        calls.push_back("displayProgressIndicator:" + (text ? text->str() : std::string("nil")));
    }
    void finishProgressDisplay() override { calls.push_back("finishProgressDisplay"); }
    void setKeyPathsForOrderUpdateNotification(const fnd::Ref<fnd::Array>& keyPaths) override
    {
        calls.push_back("keyPaths:" + std::to_string(keyPaths ? keyPaths->count() : 0));
    }

    ISWindowModel* windowForSheet = nullptr;
    bool showsResizeIndicator = false;
    std::vector<const PSOrder*> orders;
    std::vector<std::string> calls;

private:
    PSServiceDelegate* delegate_ = nullptr;
    PSServiceUIDelegate* uiDelegate_ = nullptr;
    fnd::Size min_ {};
    fnd::Size max_ {};
};

/// Installs a "Main" factory that makes RecordingCoordinators and keeps them.
class ScopedMainInterface {
public:
    ScopedMainInterface()
    {
        PSMainInterfaceDescription::setFactory([this](PSServerDrivenService&) {
            made.push_back(fnd::make<RecordingCoordinator>());
            return fnd::Ref<PSServiceOrderCoordinator>(made.back());
        });
    }
    ~ScopedMainInterface() { PSMainInterfaceDescription::setFactory(nullptr); }
    std::vector<fnd::Ref<RecordingCoordinator>> made;
};

class ServiceTestHost final : public fnd::Object, public PSServiceDelegate, public PSServiceUIDelegate {
public:
    explicit ServiceTestHost(std::set<std::string> answered = {}) : answered_(std::move(answered)) { }
    bool answers(std::string_view selector) const override { return answered_.count(std::string(selector)) != 0; }
    fnd::String rezIrazuvavVersionedDataClientVersionValue() override
    {
        ++versionQuestions;
        return version;
    }
    fnd::String version = "400";
    int versionQuestions = 0;

private:
    std::set<std::string> answered_;
};

} // namespace pmtest
