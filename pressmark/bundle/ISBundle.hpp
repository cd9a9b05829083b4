#pragma once
// ISBundle: the base of a loadable network service that the host lists,
// shows and invokes. It holds what every service shares (name, icon, client
// version numbers, the invocation dictionaries, the host delegate), the
// checks made before a service starts (system clock, server-supported
// versions), the terms and privacy links, and the framework's debug
// switches read once from the REZIRAZUVAV_ environment variables.
// Subclasses override iconName, tag, toolTipString and displayName; the base
// raises "RezIrazuvavException" for them.
// Ownership: the delegate is retained; invocation dictionaries are copies;
// the icon and images are kept once made.
// Threads: setDelegate may be called from any thread and delegate() blocks
// until one was set; everything else runs on the main thread.

#include "cg/Image.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <string_view>

class PSOrderCoordinator;

/// The name of the exceptions raised by abstract methods of the library's base classes.
inline constexpr std::string_view RezIrazuvavExceptionName = "RezIrazuvavException";
/// Posted (sender: the service) when a service ends.
inline constexpr std::string_view ISServiceDidEndNotification = "ISServiceDidEndNotification";

// Debug and tuning switches, set from the environment by ISBundle::initialize.
extern bool ISInvocationDebugEnabled;
extern bool ISMessengerDebugEnabled;
extern bool ISRegularExpressionDebugEnabled;
extern bool ISRequestDebugEnabled;
extern bool ISResponseDebugEnabled;
extern bool ISResponseContextDebugEnabled;
extern bool ISTaxRateDebugEnabled;
extern bool ISTranslationDebugEnabled;
extern bool ISVersionConversationCompressionEnabled;
extern bool ISMessengerFileUploadChunkSizeOptimizationEnabled;
extern bool ISOrderProgressDebugEnabled;

/// The host object a service reports to.
class ISImageHandling {
public:
    virtual ~ISImageHandling() = default;
    /// The info-dictionary key under which bundles keep their version number.
    virtual fnd::String versionKey() = 0;
};

/// What the host's service list calls on every loadable service.
class ISRezIrazuvavLoadableBundle {
public:
    virtual ~ISRezIrazuvavLoadableBundle() = default;
    virtual void setDelegate(fnd::Ref<fnd::Object> delegate) = 0;
    virtual fnd::Ref<cg::Image> icon() = 0;
    virtual bool shouldShow(const fnd::Value& sender) = 0;
    virtual int tag() = 0;
    virtual PSOrderCoordinator* orderCoordinator() const = 0;
    virtual fnd::String toolTipString() = 0;
    virtual fnd::String displayName() = 0;
    virtual void invokeService(const fnd::Value& service, const fnd::Ref<fnd::Dictionary>& dictionary) = 0;
    virtual fnd::Ref<fnd::Dictionary> requirementsDictionary(const fnd::Value& sender) = 0;
};

class ISBundle : public fnd::Object, public ISRezIrazuvavLoadableBundle {
    FND_CLASS(ISBundle, fnd::Object)
    /// Reads the REZIRAZUVAV_ switches once per process (later calls do nothing).
    static void initialize();
    /// Applies the eleven environment variables to the switches, in table
    /// order: "YES" sets a debug switch or clears a tuning switch; absent or
    /// any other value leaves the switch as it is.
    static void applyEnvironmentSwitches();

    ~ISBundle() override;

    /// Retains the delegate (an object that is also ISImageHandling) and
    /// wakes every thread waiting in delegate().
    void setDelegate(fnd::Ref<fnd::Object> delegate) override;
    /// Blocks until a delegate was set, then answers it.
    fnd::Ref<fnd::Object> delegate();
    PSOrderCoordinator* orderCoordinator() const override { return orderCoordinator_; }

    /// "CFBundleName" of the class's bundle, read on first use. Without one
    /// the service ends (endService) and nil (an empty optional) comes back.
    std::optional<fnd::String> serviceName();
    void setServiceName(const fnd::String& name) { serviceName_ = name; }
    /// The image named iconName() in the class's bundle, kept once loaded.
    fnd::Ref<cg::Image> icon() override;
    /// A 16 by 16 image for the help button, made once.
    fnd::Ref<cg::Image> helpButtonImage();

    // Abstract: subclasses answer these; the base raises RezIrazuvavException.
    virtual fnd::String iconName();
    int tag() override;
    fnd::String toolTipString() override;
    fnd::String displayName() override;

    /// Checks the clock (an alert and nothing else when it is not later than
    /// 2000), else stores the dictionary as both invocation dictionaries.
    /// Subclasses call this first and start their service when
    /// invocationDictionary() is the one given.
    void invokeService(const fnd::Value& service, const fnd::Ref<fnd::Dictionary>& dictionary) override;
    fnd::Ref<fnd::Dictionary> requirementsDictionary(const fnd::Value& sender) override;
    bool shouldShow(const fnd::Value& sender) override;
    /// Posts ISServiceDidEndNotification with this object as sender.
    void endService(const fnd::Value& sender);
    virtual bool validateInvocationDictionary() { return true; }
    virtual int maximumNumberOfImages() { return -1; }
    virtual std::optional<fnd::String> authorizationUsername() { return std::nullopt; }
    virtual std::optional<fnd::String> authorizationPassword() { return std::nullopt; }
    virtual std::optional<fnd::String> fileUploadPath() { return std::nullopt; }
    virtual fnd::Ref<fnd::Dictionary> urlDictionary() { return nullptr; }
    virtual uint64_t requestedPhotoFileSize() { return 0; }
    /// "FileUploadURL" of urlDictionary().
    fnd::Value fileUploadURL();

    const fnd::Ref<fnd::Dictionary>& invocationDictionary() const { return invocationDictionary_; }
    void setInvocationDictionary(const fnd::Ref<fnd::Dictionary>& dictionary);
    const fnd::Ref<fnd::Dictionary>& unvalidatedInvocationDictionary() const { return unvalidatedInvocationDictionary_; }
    void setUnvalidatedInvocationDictionary(const fnd::Ref<fnd::Dictionary>& dictionary);

    /// CFBundleName → version number (under the delegate's versionKey, -1
    /// when missing) for the class's bundle and the framework's; built once.
    /// Waits for the delegate.
    fnd::Ref<fnd::Dictionary> clientVersionsDictionary();
    void setClientVersionsDictionary(const fnd::Ref<fnd::Dictionary>& dictionary) { clientVersions_ = dictionary; }
    /// YES when the array under serviceName() holds the text form of this
    /// bundle's version number; NO when the entry is missing (see
    /// serverSupportsVersionListOnNil), not an array, or the number is missing.
    bool serverSupportsVersionList(const fnd::Dictionary* versions);
    virtual bool serverSupportsVersionListOnNil() { return false; }

    /// Opens the terms (or privacy) page, its address translated through the
    /// framework's "URL" table.
    void openTermsAndConditionsInBrowser(const fnd::Value& sender);
    void openPrivacyPolicyInBrowser(const fnd::Value& sender);

    /// Unscrambles printable text made with the library's repeating key.
    static fnd::String stringWithClass(const fnd::String& scrambled);
    /// The inverse of stringWithClass (for making such texts).
    static fnd::String scrambledStringWithClass(const fnd::String& plain);

protected:
    /// Registers the main bundle's help book and makes the delegate lock.
    ISBundle();
    /// The bundle that holds the object's class (overridable for hosts that
    /// load services without the class registry).
    virtual fnd::Ref<fnd::Bundle> classBundle() const;
    void setOrderCoordinator(PSOrderCoordinator* coordinator) { orderCoordinator_ = coordinator; }

private:
    PSOrderCoordinator* orderCoordinator_ = nullptr; // the subclass's, not retained
    fnd::Ref<fnd::Dictionary> invocationDictionary_;
    fnd::Ref<fnd::Dictionary> unvalidatedInvocationDictionary_;
    fnd::Ref<cg::Image> icon_;
    fnd::Ref<cg::Image> helpButtonImage_;
    std::optional<fnd::String> serviceName_;
    fnd::Ref<fnd::Dictionary> clientVersions_;
    fnd::Ref<fnd::ConditionLock> delegateIsPresentLock_;
    fnd::Ref<fnd::Object> delegate_;
};
