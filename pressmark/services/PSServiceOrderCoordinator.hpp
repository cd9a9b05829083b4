#pragma once
// What a print service needs of the order coordinator that runs one order:
// its delegates, the panel's sheet and size settings, the start of the order
// and the operations the service forwards. The order coordinator implements
// this interface; the service only ever talks to it through it.
// The "Main" interface description is the factory that makes a coordinator
// with its panel for a service; the coordinator's library installs it (tests
// install a double). Without one, invoking a service starts no order.
// Ownership: the service owns the coordinator of its latest invocation; the
// coordinator does not own its delegates (see PSServiceDelegate.hpp).
// Threads: main thread.

#include "pressmark/http/PSCoordinatorOwnedObject.hpp"
#include "pressmark/services/PSServiceDelegate.hpp"

#include "fnd/Array.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <optional>

class ISWindowModel;
class PSOrder;
class PSOrderCoordinator;
class PSServerDrivenService;
class PressmarkWindow;

class PSServiceOrderCoordinator : public PSOrderCoordinatorBase {
    FND_CLASS(PSServiceOrderCoordinator, PSOrderCoordinatorBase)
    ~PSServiceOrderCoordinator() override = default;

    virtual PSServiceDelegate* delegate() const = 0;
    virtual void setDelegate(PSServiceDelegate* delegate) = 0;
    virtual PSServiceUIDelegate* uiDelegate() const = 0;
    virtual void setUIDelegate(PSServiceUIDelegate* delegate) = 0;

    /// The window the panel runs on as a sheet (not owned by the service).
    virtual void setWindowForSheet(ISWindowModel* window) = 0;
    virtual void setShowsResizeIndicator(bool shows) = 0;
    /// Panel size limits, in points.
    virtual fnd::Size minWindowSize() const = 0;
    virtual void setMinWindowSize(fnd::Size size) = 0;
    virtual fnd::Size maxWindowSize() const = 0;
    virtual void setMaxWindowSize(fnd::Size size) = 0;

    /// Starts the order (shows the panel and sends the first request).
    virtual void initializeOrder(const fnd::Ref<PSOrder>& order) = 0;
    virtual void cancelOrder() = 0;
    virtual void finalizeOrder() = 0;
    virtual void closePanel() = 0;
    virtual void displayProgressIndicator(bool display, const std::optional<fnd::String>& progressText) = 0;
    virtual void finishProgressDisplay() = 0;
    virtual void setKeyPathsForOrderUpdateNotification(const fnd::Ref<fnd::Array>& keyPaths) = 0;

    /// The panel's placeholder view and window (null before they exist).
    virtual fnd::Object* placeholderView() const { return nullptr; }
    virtual PressmarkWindow* orderWindow() const { return nullptr; }
    /// The coordinator as the library's order coordinator class (null for doubles).
    virtual PSOrderCoordinator* asOrderCoordinator() { return nullptr; }

protected:
    PSServiceOrderCoordinator() = default;
};

/// The "Main" interface description: makes a coordinator with its panel for
/// the owning service.
class PSMainInterfaceDescription {
public:
    using Factory = std::function<fnd::Ref<PSServiceOrderCoordinator>(PSServerDrivenService& owner)>;
    /// Installs the factory (an empty one removes it).
    static void setFactory(Factory factory);
    /// Loads the description: a new coordinator, or null without a factory.
    static fnd::Ref<PSServiceOrderCoordinator> instantiate(PSServerDrivenService& owner);
};
