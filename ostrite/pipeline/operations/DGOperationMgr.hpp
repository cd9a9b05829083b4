#pragma once
// DGOperationMgr: the one registry of operation kinds. It knows every kind by
// its identifier through an information dictionary that names the class
// implementing it ("NSPrincipalClass") and the flags of the host's menus. It
// fills itself from the built-in table of 36 kinds (a row registers when its
// class is in fnd::ClassRegistry) and from operation plug-ins, "brick"
// bundles that the core services' loader finds and loads; it creates
// operations by identifier and from stored dictionaries (a placeholder
// operation stands in for an unknown kind), answers the host's questions
// about an identifier, and announces on the engine's category each loaded
// plug-in and the end of every load request: the facade's waitTillReady
// waits for that end, which comes whether the load succeeded or failed.
// A plug-in may not replace a built-in identifier; every plug-in
// registration, and every refusal, is logged.
// Ownership: the shared registry lives for the process; it owns its table.
// Answered dictionaries and sets are the registry's immutable values, shared.
// Threads: thread-safe. One mutex guards the table and the non-reorderable
// set, held only for the dictionary operation itself (never while an
// operation is made or started). Plug-in notices and the load reply arrive
// on the core services' general thread; main-thread starts run there.

#include "corwick/base/XTID.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Set.hpp"
#include "fnd/String.hpp"

#include <mutex>
#include <string_view>
#include <vector>

class DGOperation;
class XTMessage;

class DGOperationMgr final : public fnd::Object {
    FND_CLASS(DGOperationMgr, fnd::Object)
    /// The one registry, made on first use; it subscribes to the plug-in-loaded
    /// notice on the general thread and to main-thread starts when made.
    static DGOperationMgr& sharedInstance();

    /// Registers the built-in table (replacing earlier built-in dictionaries).
    /// A host calls this (or loadOperationPlugIns) once at start-up: until it
    /// runs, every operation identifier silently becomes a placeholder that
    /// renders nothing.
    void loadBuiltInOperations();
    /// Registers the built-in table and asks the core services to load the
    /// "brick" plug-ins; answers the number the completion announcement carries.
    fnd::Ref<fnd::Number> loadOperationPlugIns();
    /// Stores (or replaces) the information dictionary of an identifier.
    void registerOperationInfoDictionary(
        const fnd::Ref<fnd::Dictionary>& info, const fnd::String& identifier);
    fnd::Ref<fnd::Dictionary> registeredInfoDictionaryForIdentifier(
        const fnd::String& identifier) const;
    fnd::Ref<fnd::Set> registeredOperationIdentifiers() const;

    /// A new operation of the kind, started (or sent to the main thread to be
    /// started); the placeholder that keeps the identifier for an unknown or
    /// unmakeable kind; null for an empty identifier.
    fnd::Ref<DGOperation> operationWithIdentifier(const fnd::String& identifier);
    /// A new operation filled from a settings dictionary (or its legacy form);
    /// null when the dictionary names no kind.
    fnd::Ref<DGOperation> operationWithSettingsDictionary(const fnd::Dictionary* dictionary);
    fnd::Ref<DGOperation> operationWithArchiveDictionary(const fnd::Dictionary* dictionary);

    fnd::String displayNameForIdentifier(const fnd::String& identifier) const;
    /// The "<identifier>Long" string, else the display name.
    fnd::String longDisplayNameForIdentifier(const fnd::String& identifier) const;
    bool shouldExcludeFromAdjustmentsMenuForIdentifier(const fnd::String& identifier) const;
    bool allowsMultipleAdjustmentsForIdentifier(const fnd::String& identifier) const;
    /// False for the nine kinds that keep their place in the stack.
    bool canReorderOperationWithIdentifier(const fnd::String& identifier) const;
    /// Whether the identifier is one of the built-in table's (plug-ins may not take it).
    static bool isBuiltInIdentifier(std::string_view identifier);

    // Message handlers.
    /// PluginNotification 6/7 on the general thread.
    void pluginLoaded(const fnd::Ref<XTMessage>& message);
    /// The reply of the load request; announces the completion in every case.
    void loadOperationsCompleted(const fnd::Ref<XTMessage>& reply);
    /// The reply of the request queued behind the loader's notifications.
    void loadOperationsAnnounced(const fnd::Ref<XTMessage>& reply);
    /// MainThread 1/3 on the main thread: starts an operation this registry sent.
    void mainThreadStartHandler(const fnd::Ref<XTMessage>& message);

    /// The key in the localisation table of the kind's class, in its bundle.
    fnd::String _localizedStringForKey(const fnd::String& key, const fnd::String& identifier) const;

    DGOperationMgr();

protected:
    ~DGOperationMgr() override;

private:
    void registerInfo(const fnd::Ref<fnd::Dictionary>& info, const fnd::String& identifier);
    void announceLoadComplete(const fnd::Ref<fnd::Object>& number);
    bool infoFlag(const fnd::String& identifier, std::string_view key) const;
    fnd::Ref<DGOperation> makeOperation(const fnd::String& identifier);
    fnd::Ref<DGOperation> makePlaceholder(const fnd::String& identifier);
    fnd::Ref<DGOperation> operationWithDictionary(const fnd::Dictionary* dictionary, bool archive);

    mutable std::mutex lock_; // guards the fields below
    fnd::Ref<fnd::Dictionary> operationInfoByIdentifier_; // mutable; made on the first registration
    fnd::Ref<XTID> synchronizationID_;
    mutable fnd::Ref<fnd::Set> nonReorderableOperationIds_; // made on the first question
    std::vector<fnd::Ref<fnd::Dictionary>>
        pendingMainThreadStarts_; // records sent, not yet started
};
