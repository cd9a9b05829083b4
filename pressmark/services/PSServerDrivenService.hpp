#pragma once
// PSServerDrivenService: the host's handle for one print-product service
// (prints, books, cards, calendars) whose order pages come from the order
// server. It carries the display data read from the service list, the
// panel's settings, the host's delegates and the data folders, and starts an
// order with invokeService: each invocation makes a new order coordinator
// through the "Main" interface description and hands it the delegates, the
// sheet settings and the new order.
// The order server is reached only over https and only at a host that passes
// the trusted-host test. A configuration that names the "Development"
// environment selects plain http only when the host enabled the local
// development switch and the server is on this machine.
// Ownership: the service owns its definition, display data, product details,
// parent window and the coordinator of its latest invocation; delegates and
// the sender are not owned (the host keeps them alive).
// Threads: main thread.

#include "pressmark/bundle/ISBundle.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/services/PSServiceDelegate.hpp"
#include "pressmark/services/PSServiceOrderCoordinator.hpp"

#include "fnd/Array.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <string_view>

class ISWindowModel;
class PSOrder;

inline constexpr std::string_view PSDevelopmentEnvironmentValue = "Development";
/// The product-data cache file of a service's data folder.
inline constexpr std::string_view ISRezIrazuvavVersionsFileName = "versioned-data";
/// The host tags of the services that have one (every other service: -1).
inline constexpr int PSPrintsServiceTag = 5001;
inline constexpr int PSBookServiceTag = 5002;

class PSServerDrivenService : public ISBundle {
    FND_CLASS(PSServerDrivenService, ISBundle)
    /// initWithDictionary:: keeps the dictionary, then sets every key of it
    /// as the property of that name. A key that names no property raises
    /// NSUnknownKeyException (the service is not made).
    static fnd::Ref<PSServerDrivenService> createWithDictionary(const fnd::Dictionary& dictionary);
    ~PSServerDrivenService() override;

    // Display data.
    fnd::String displayName() override { return displayName_; }
    void setDisplayName(const fnd::String& name) { displayName_ = name; }
    fnd::String toolTipString() override { return toolTipString_; }
    void setToolTipString(const fnd::String& text) { toolTipString_ = text; }
    fnd::String iconName() override { return iconName_; }
    void setIconName(const fnd::String& name) { iconName_ = name; }
    const fnd::Ref<fnd::Dictionary>& assetCreationAttributes() const noexcept { return assetCreationAttributes_; }
    void setAssetCreationAttributes(fnd::Ref<fnd::Dictionary> attributes) { assetCreationAttributes_ = std::move(attributes); }
    const fnd::Ref<fnd::Dictionary>& initialDefinition() const noexcept { return initialDefinition_; }
    /// The service's name ("" when it has none).
    fnd::String serviceNameText();

    /// 5001 for "PrintsService", 5002 for "BookService", -1 for every other name.
    static int tagForService(const fnd::String& serviceName);
    int tag() override;

    // Panel settings, kept here and handed to each new coordinator.
    /// Panel size limits in points; forwarded to the coordinator when there
    /// is one, else kept for the next invocation.
    fnd::Size minimumWindowSize() const;
    void setMinimumWindowSize(fnd::Size size);
    fnd::Size maximumWindowSize() const;
    void setMaximumWindowSize(fnd::Size size);
    void setShowsResizeIndicator(bool shows) { allowsResizableSheet_ = shows; }
    bool allowsResizableSheet() const noexcept { return allowsResizableSheet_; }
    const fnd::Ref<ISWindowModel>& parentWindow() const noexcept { return parentWindow_; }
    void setParentWindow(fnd::Ref<ISWindowModel> window);
    void setParentWindow(fnd::Ref<ISWindowModel> window, bool shouldDisplayAsSheet);
    bool willDisplayAsSheet() const noexcept { return willDisplayAsSheet_; }

    /// The coordinator of the latest invocation (null before the first).
    PSServiceOrderCoordinator* coordinator() const noexcept { return coordinator_.get(); }
    fnd::Object* placeholderView() const;
    PressmarkWindow* serviceWindow() const;

    /// The shared configuration's dictionary for this service, without
    /// fetching; null before the configuration was loaded.
    fnd::Ref<fnd::Dictionary> config();
    /// Hands the key paths whose changes the delegate hears of to the coordinator.
    void observeUpdatesToOrdersforKeyPaths(const fnd::Ref<fnd::Array>& keyPaths);

    // Data folders (computed on first use, never created here).
    /// The library's data folder plus the host application's name.
    fnd::String applicationDataDirectory();
    void setApplicationDataDirectory(const fnd::String& path) { applicationDataDirectory_ = path; }
    /// applicationDataDirectory()/ProductData/<service name>.
    fnd::String serviceDataDirectory();
    void setServiceDataDirectory(const fnd::String& path) { serviceDataDirectory_ = path; }
    /// serviceDataDirectory()/versioned-data.
    fnd::String dataFilePath();
    /// The bundle's "PSBundleName", else its "CFBundleName", else "".
    static fnd::String applicationNameOfBundle(const fnd::Bundle& bundle);

    /// The product details, asked of a new product-data model while none are held.
    fnd::Ref<fnd::Dictionary> productDetails();
    /// Ignores its argument: details come only from the product-data model.
    void setProductDetails(const fnd::Ref<fnd::Dictionary>&) { }

    /// Starts an order: a new order filled from the assets and attributes,
    /// then (when the clock is plausible) a new coordinator, its delegates
    /// and panel settings, and initializeOrder. Answers the new order. With
    /// an implausible clock only the time alert runs. `sender` (not owned)
    /// stands in for missing delegates when it is one.
    fnd::Ref<PSOrder> invokeService(fnd::Object* sender, const fnd::Array* assets,
        const fnd::Dictionary* attributes = nullptr);
    using ISBundle::invokeService;

    void cancelOrder(const fnd::Value& sender = fnd::Value());
    /// Posts ISServiceDidEndNotification, then finalizes the coordinator's order.
    void endService(const fnd::Value& sender = fnd::Value());
    void closeOrderPanel(const fnd::Value& sender = fnd::Value());
    void displayProgressIndicator(bool display, const std::optional<fnd::String>& progressText = std::nullopt);
    void finishProgressDisplay();
    void setupOrderCoordinator() { }

    // Delegates: the coordinator's when there is one, else the service's own.
    PSServiceDelegate* delegate() const;
    void setDelegate(PSServiceDelegate* delegate);
    void setDelegate(std::nullptr_t) { setDelegate(static_cast<PSServiceDelegate*>(nullptr)); }
    /// The loadable-bundle form: retains the object and uses it when it is a PSServiceDelegate.
    void setDelegate(fnd::Ref<fnd::Object> delegate) override;
    PSServiceUIDelegate* uiDelegate() const;
    void setUIDelegate(PSServiceUIDelegate* delegate);

    /// https://<host><path> of the configuration's "CommerceServerHost"
    /// ("localhost" when missing or empty) and "CommerceServerPath"; nil
    /// when the host fails the trusted-host test.
    std::optional<fnd::String> hostURLForOrderInitialize();
    /// The same host and path for a given configuration, followed by "/wa/".
    std::optional<fnd::String> hostURLForConfigDictionary(const fnd::Dictionary* configuration);

    /// The local development switch (off by default): while on, a
    /// configuration naming the "Development" environment selects plain http
    /// for an order server on this machine. Downloaded data alone never does.
    static void setDevelopmentEnvironmentAllowed(bool allowed);
    static bool developmentEnvironmentAllowed();

protected:
    PSServerDrivenService();
    bool initWithDictionary(const fnd::Dictionary& dictionary);

private:
    std::optional<fnd::String> orderServerURL(const fnd::Dictionary* configuration, std::string_view suffix);

    PSServiceUIDelegate* uiDelegate_ = nullptr; // not owned
    PSServiceDelegate* delegate_ = nullptr; // not owned
    fnd::Ref<fnd::Object> retainedDelegate_; // set through the loadable-bundle form
    fnd::Ref<fnd::Dictionary> initialDefinition_;
    fnd::String displayName_;
    fnd::String toolTipString_;
    fnd::String iconName_;
    fnd::Ref<fnd::Dictionary> productDetails_;
    std::optional<fnd::String> applicationDataDirectory_;
    std::optional<fnd::String> serviceDataDirectory_;
    fnd::Ref<ISWindowModel> parentWindow_;
    bool willDisplayAsSheet_ = false;
    bool allowsResizableSheet_ = false;
    fnd::Ref<fnd::Dictionary> assetCreationAttributes_;
    fnd::Size minimumWindowSize_ {};
    fnd::Size maximumWindowSize_ {};
    fnd::Ref<PSServiceOrderCoordinator> coordinator_;
};
