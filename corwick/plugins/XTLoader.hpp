#pragma once
// XTLoader: loads plug-in bundles on request. A load request scans one
// configured plug-in folder for bundles of a type (their extension), turns
// each bundle's Info.plist into a plug-in record (a mutable dictionary, one
// per bundle signature "identifier.version", kept for the loader's life),
// loads the code, makes an instance of the principal class (XTLoadable, or
// the loadable proxy of an XTHasLoadableProxy class), starts it after the
// plug-ins it depends on ("XTDependencies"), on the hub thread or, when the
// bundle asks, on the main thread, and announces each step with
// PluginNotification messages: 6/5 load starting and 6/6 load finished
// (priority 3), 6/7 plug-in loaded and 6/8 plug-in started (priority 0).
// The loader never stops or unloads a plug-in.
//
// Code is loaded only from the configured plug-in folders: the main
// bundle's built-in plug-ins folder and those given to addPluginFolder. A
// request for another folder, or for a folder that group or others can
// write or that another user owns, is refused (0x30030002). A bundle whose
// folder, Info.plist or module is writable by group or others, owned by
// another user, or placed outside the bundle, is not loaded (0x3003000E in
// its record). When a request names a protocol, the bundle must declare it
// in its Info.plist ("XTProtocols", an array of names, or one name) before
// its code is loaded; the class must then adopt it as well. Dependency
// cycles are found while starting: each record of the cycle gets
// 0x30030010 and none of them starts. A load request answers the first
// error found in the records it covered, success when there is none.
// Entries of a plug-in folder are taken in name order.
//
// Ownership: the loader retains its thread (the hub), its records and, in
// them, the bundles and the retained instances.
// Threads: loading and starting run on the hub thread (the PluginControl
// handlers), the main-thread start on the main thread. Reads and writes of
// the plug-in list and of the records take the loader's record lock; start
// is called without it. The directory scan is serialised by the scan lock.
// The configured folders are process-wide, guarded by their own lock.

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "fnd/Array.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Lock.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

// Keys of records, requests and notices (those the hub reads are declared
// with it: "XTPluginList", "XTProvides", "XTName", "XTPluginInstance",
// "XTType", "XTPath", "XTProtocol").
inline constexpr std::string_view kXTPL_DependendsKey = "XTDependencies";
inline constexpr std::string_view kXTPL_LoadOnlyKey = "XTLoadOnly";
inline constexpr std::string_view kXTPL_RetainInstanceKey = "XTRetainInstance";
inline constexpr std::string_view kXTPL_MainThreadStart = "XTStartOnMainThread";
inline constexpr std::string_view kXTPL_SignatureKey = "XTSignature";
inline constexpr std::string_view kXTPL_BundleKey = "XTBundle";
inline constexpr std::string_view kXTPL_VersionKey = "XTVersion";
inline constexpr std::string_view kXTPL_IdentifierKey = "XTIdentifier";
inline constexpr std::string_view kXTPL_PrincipalClassKey = "XTPrincipalClass";
inline constexpr std::string_view kXTPL_IsLoadedKey = "XTIsBundleLoaded";
inline constexpr std::string_view kXTPL_IsStartedKey = "XTIsStarted";
inline constexpr std::string_view kXTPL_ErrorKey = "XTErrorKey";
inline constexpr std::string_view kXTPL_PluginKey = "XTPluginKey";
inline constexpr std::string_view kXTPL_ModDateKey = "XTModDate";
/// Info.plist: the protocols the principal class declares it adopts.
inline constexpr std::string_view kXTPL_ProtocolsKey = "XTProtocols";

/// PluginNotification and MainThread tasks.
enum : uint32_t {
    kXTPluginNotificationLoadStarting = 5,
    kXTPluginNotificationLoadFinished = 6,
    kXTPluginNotificationPluginLoaded = 7,
    kXTPluginNotificationPluginStarted = 8,
    kXTMainThreadStartPlugin = 3,
};

/// "Error, Plugins, Invalid Argument": the folder is not a configured plug-in folder or is unsafe.
inline constexpr uint32_t kXTPL_ErrorUntrustedFolder = 0x30030002u;
/// "Error, Plugins, Unable to Load Code".
inline constexpr uint32_t kXTPL_ErrorUnableToLoadCode = 0x3003000Eu;
/// "Error, Plugins, Unable to Create Instance".
inline constexpr uint32_t kXTPL_ErrorUnableToCreateInstance = 0x3003000Fu;
/// "Error, Plugins, 16": the plug-in is part of a dependency cycle.
inline constexpr uint32_t kXTPL_ErrorDependencyCycle = 0x30030010u;

class XTLoader : public XTObject, public XTHubPluginLoader {
    FND_CLASS(XTLoader, XTObject)
    /// initWithThread: the thread (an XTThreadProtocol, normally the hub)
    /// through which the loader sends its messages.
    static fnd::Ref<XTLoader> initWithThread(const fnd::Ref<fnd::Object>& thread);
    /// init: no thread; the loader then sends nothing.
    static fnd::Ref<XTLoader> create();

    // Configured plug-in folders (process-wide).
    /// Trusts a folder for loading; it is kept in canonical form. Answers
    /// false when the path is not an existing folder.
    static bool addPluginFolder(const fnd::String& folder);
    /// The configured folders (canonical), the default folder first when there is one.
    static std::vector<std::filesystem::path> pluginFolders();

    /// Subscribes mainThreadStartHandler on the main thread to MainThread 1/3.
    void addSubscriptions();

    // Requests.
    fnd::Ref<XTError> load(const fnd::Value& type, const fnd::Value& provides, const fnd::Value& name,
        const fnd::Value& folder, const fnd::Value& protocol) override;
    fnd::Ref<XTError> load(const fnd::String& type, const fnd::String& folder)
    {
        return load(fnd::Value(type), fnd::Value(), fnd::Value(), fnd::Value(folder), fnd::Value());
    }
    fnd::Ref<XTError> load(const fnd::String& type, const fnd::String& folder, const fnd::String& protocol)
    {
        return load(fnd::Value(type), fnd::Value(), fnd::Value(), fnd::Value(folder), fnd::Value(protocol));
    }
    fnd::Ref<XTError> loadPluginsWithProperties(
        const fnd::Ref<fnd::Array>& records, const fnd::Value& provides, const fnd::Value& protocol);
    void loadCode(const fnd::Ref<fnd::Array>& records, const fnd::Value& protocol);
    void startWithDependencies(const fnd::Ref<fnd::Array>& records, const fnd::Value& provides);
    void startDependenciesForPlugin(const fnd::Ref<fnd::Dictionary>& record);
    void startPlugin(const fnd::Ref<fnd::Dictionary>& record, bool override);
    fnd::Ref<XTError> startPluginByProvides(const fnd::Value& provides, const fnd::Value& instance) override;
    /// No effect; success.
    fnd::Ref<XTError> startPluginByName(const fnd::Value& name) override;
    /// No effect; success.
    fnd::Ref<XTError> startPlugins(const fnd::Value& list) override;
    /// The MainThread 1/3 handler (on the main thread): starts the record
    /// when it is one of this loader's, has an instance and is not started.
    void mainThreadStartHandler(const fnd::Ref<XTMessage>& message);

    // Finding bundles and making records.
    /// Paths of the folder's top-level entries of the type (all entries
    /// without one); with a name, only the first whose file name without
    /// extension equals it. Empty for a folder that is not configured.
    fnd::Ref<fnd::Array> pathsForPluginsOfType(
        const fnd::Value& type, const fnd::Value& folder, const fnd::Value& optionalName);
    fnd::Ref<fnd::Array> propertiesForPluginPaths(const fnd::Ref<fnd::Array>& paths);
    /// The known record of the bundle's signature, else a new record appended to the list.
    fnd::Ref<fnd::Dictionary> propertiesForBundle(const fnd::Ref<fnd::Bundle>& bundle);
    /// The first loaded record that provides the name; null when none.
    fnd::Ref<fnd::Dictionary> propertiesForPluginThatProvides(const fnd::Value& provides);
    fnd::String signatureForBundle(const fnd::Bundle& bundle) const;
    /// The main bundle's built-in plug-ins folder.
    static fnd::String defaultPluginsFolder();

    // The directory scan.
    void beginDirectoryIterForFolder(const fnd::Value& folder);
    /// The next entry (of the type, when given); nil at the end, which ends the scan.
    fnd::Value nextPathForFolder(const fnd::Value& folder, const fnd::Value& type);
    void endDirectoryIter();
    bool inDirectoryIter() const;

    // Notices.
    void dispatchPluginLoadedNotification(const fnd::Ref<fnd::Dictionary>& record);
    void dispatchPluginStartedNotification(const fnd::Ref<fnd::Dictionary>& record);
    void dispatchPluginUnloadedNotification(const fnd::Ref<fnd::Dictionary>&) { }
    void dispatchPluginStoppedNotification(const fnd::Ref<fnd::Dictionary>&) { }
    void sendPluginNotification(uint32_t task, const fnd::Value& type, const fnd::Value& provides,
        const fnd::Value& name, const fnd::Value& folder);

    /// The plug-in list itself (records in order of discovery).
    fnd::Ref<fnd::Array> plugins() override;
    /// A value of a record, read under the record lock.
    fnd::Value recordValue(const fnd::Ref<fnd::Dictionary>& record, std::string_view key) const;

    /// "PluginMgr: Plugins: \n" and one "\tPlugin: %@\n" per record.
    fnd::String description() const override;
    size_t sizeOf() const override;

protected:
    explicit XTLoader(const fnd::Ref<fnd::Object>& thread);
    ~XTLoader() override;

    /// XTHubPluginLoader: the hub's initComplete.
    void makeSubscriptions() override { addSubscriptions(); }

private:
    struct Scan {
        std::vector<std::filesystem::path> entries; // top level only, in name order
        size_t next = 0;
    };
    void send(const fnd::Ref<XTMessage>& message);
    void setRecordValue(const fnd::Ref<fnd::Dictionary>& record, std::string_view key, const fnd::Value& value);
    bool recordFlag(const fnd::Ref<fnd::Dictionary>& record, std::string_view key) const;
    bool recordHasError(const fnd::Ref<fnd::Dictionary>& record) const;
    void setRecordError(const fnd::Ref<fnd::Dictionary>& record, uint32_t code);
    bool isOwnRecord(const fnd::Ref<fnd::Dictionary>& record) const;
    /// Loads the record's code and makes its instance (steps of loadCode).
    void loadRecord(const fnd::Ref<fnd::Dictionary>& record, const fnd::Value& protocol);
    /// Starts the dependencies of the last record of `chain`, depth first.
    void startDependencies(std::vector<fnd::Ref<fnd::Dictionary>>& chain);
    /// start of the instance, made into an error.
    static fnd::Ref<XTError> callStart(const fnd::Value& instance);

    fnd::Ref<fnd::Object> thread_; // an XTThreadProtocol; retained
    fnd::Ref<fnd::Array> plugins_; // mutable; every record ever made
    mutable std::recursive_mutex recordLock_; // guards plugins_ and the records' contents
    fnd::Ref<fnd::Lock> scanLock_; // held from the first entry to the end of one scan
    std::unique_ptr<Scan> scan_; // the scan in progress; null when none
};
