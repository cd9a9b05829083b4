#pragma once
// PSResponseContext: the "orderContext" object of an order page. The page
// stores what it learnt from the order server under string keys and calls
// the context's script operations to tell the order coordinator of events
// (loaded, order or account updated, cancelled), to show server messages,
// to make message buttons and to manage the keyboard input source; native
// code reads the store through typed accessors.
// Page scripts reach exactly the selectors of webScriptSelectors(), under
// their default script names (each ":" an "_"), and no key: "kcToken" is
// read only through valueForKey_. Script values are not trusted: booleans
// are read with the platform's conversion (missing: NO), the property-list
// texts ("updatedServiceInfo", "assetCreationAttributes", "lineItems") are
// parsed once on first use into dictionaries (a failed parse answers nil and
// is tried again), and "requiredKeyPathsFromClient" keeps only the non-null
// elements of a script array (anything else: an empty array).
// Ownership: the page's window object keeps the context; the context reaches
// its coordinator through the coordinator's link (cleared when it goes: the
// coordinator owns the web view that holds the page, so retaining it would
// make a cycle); the coordinator keeps no reference to contexts.
// Threads: main thread (script calls arrive there).

#include "web/ScriptObject.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PSOrder;
class PSOrderCoordinator;

inline constexpr std::string_view PSResponseContextKey = "orderContext";
inline constexpr std::string_view PSResponseContextDidUpdateOrderNotification = "PSResponseContextDidUpdateOrder";
inline constexpr std::string_view PSResponseContextUpdatedValuesKey = "PSResponseContextUpdatedValues";
inline constexpr std::string_view PSResponseContextAuthPersonIdKey = "kcPersonId";
inline constexpr std::string_view PSResponseContextAuthTokenKey = "kcToken";
inline constexpr std::string_view PSResponseContextPurchaseOrderNumberKey = "purchaseOrderNumber";
inline constexpr std::string_view PSResponseContextUploadHostKey = "uploadHost";
inline constexpr std::string_view PSResponseContextUploadPathKey = "uploadPath";
inline constexpr std::string_view PSResponseContextUploadUsernameKey = "uploadUsername";
inline constexpr std::string_view PSResponseContextUploadPasswordKey = "uploadPassword";
inline constexpr std::string_view PSResponseContextUploadFinishedURLKey = "uploadFinishedURL";
inline constexpr std::string_view PSResponseContextShouldUploadThumbnailsKey = "shouldUploadThumbnails";
inline constexpr std::string_view PSResponseContextUpdateOrderURLKey = "updateOrderURL";
inline constexpr std::string_view PSResponseContextShouldRestoreOrderKey = "shouldRestoreOrder";
inline constexpr std::string_view PSResponseContextRequiredKeyPathsKey = "requiredKeyPathsFromClient";

class PSResponseContext final : public web::ScriptObject {
    FND_CLASS(PSResponseContext, fnd::Object)
    /// initWithCoordinator: seeds the account record's "kcPersonId" and
    /// "kcToken" when the coordinator holds both, and saves the current
    /// keyboard input source.
    static fnd::Ref<PSResponseContext> create(PSOrderCoordinator& coordinator);
    ~PSResponseContext() override;

    // Script table.
    const std::vector<std::string>& webScriptSelectors() const override;
    fnd::Value invokeWebScriptSelector(std::string_view selector, std::span<const fnd::Value> arguments) override;
    bool isSelectorExcludedFromWebScript(std::string_view selector) const override;
    bool isKeyExcludedFromWebScript(std::string_view) const override { return true; }

    // Native side.
    /// Null once the coordinator went (the page then talks to nobody).
    PSOrderCoordinator* orderCoordinator() const noexcept { return link_ ? *link_ : nullptr; }
    void setOrderCoordinator(PSOrderCoordinator& coordinator);
    PSOrder* order() const;
    const fnd::Ref<fnd::Dictionary>& contextInfo() const noexcept { return store_; }
    /// Stores a mutable copy (null: empty).
    void setContextInfo(const fnd::Dictionary* info);
    const fnd::Ref<fnd::Dictionary>& updatedContextInfo() const noexcept { return updated_; }
    void setUpdatedContextInfo(fnd::Ref<fnd::Dictionary> info) { updated_ = std::move(info); }
    bool didFinishInitialLoad() const noexcept { return didFinishInitialLoad_; }

    /// takeValue:forKey: (a nil value removes the key).
    void takeValueForKey(const fnd::Value& value, const fnd::String& key);
    /// The stored value (nil when none).
    fnd::Value storedValue(std::string_view key) const;
    /// The stored string (nil when none or not a string).
    std::optional<fnd::String> stringForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;

    bool hasUpdatedAccountInfo() const { return boolForKey("hasUpdatedAccountInfo"); }
    bool doesEscapeKeyJustClosePanelAtThisStage() const { return boolForKey("doesEscapeKeyJustClosePanel"); }
    bool hasModalDialogVisible() const { return boolForKey("hasModalDialogVisible"); }
    bool hasUpdatedOrderInfo() const { return boolForKey("hasUpdatedOrderInfo"); }
    bool hasFinalizedOrder() const { return boolForKey("didFinalizeOrder"); }
    bool hasUpdatedParametersForService() const { return boolForKey("hasUpdatedServiceInfo"); }
    bool shouldUseAjaxForTalkBack() const { return boolForKey("shouldUseAjax"); }
    bool shouldRestoreOrder() const { return boolForKey("shouldRestoreOrder"); }
    bool shouldPreviewAsset() const { return boolForKey("shouldPreviewAsset"); }
    /// The stored array, or null.
    fnd::Ref<fnd::Array> requiredKeyPathsFromClient() const;
    fnd::Ref<fnd::Dictionary> updatedServiceInfo();
    fnd::Ref<fnd::Dictionary> assetCreationAttributes();
    fnd::Ref<fnd::Dictionary> lineItems();

    /// The coordinator's beginUploadProcessForContext: (not for scripts).
    void shouldBeginUploadProcess();
    /// Enables and selects the source.
    static void changeToInputSource(const fnd::String& identifier);
    /// The non-null elements of a script array, in order; empty for anything else.
    static fnd::Ref<fnd::Array> parseJavaScriptArrayIntoNSArray(const fnd::Value& value);
    /// reselectOriginalInputSourceWithID:.
    void reselectOriginalInputSourceWithID(const fnd::Value& identifier);
    const std::optional<fnd::String>& originalInputSourceID() const noexcept { return savedInputSource_; }
    /// "PSResponseContext: <store>". Holds the store's keys only: values
    /// (tokens, passwords) are never written out.
    fnd::String description() const override;

private:
    PSResponseContext() = default;
    fnd::Ref<fnd::Dictionary> parsedPropertyList(std::string_view key, fnd::Ref<fnd::Dictionary>& cache);
    void didUpdateOrder();

    std::shared_ptr<PSOrderCoordinator*> link_;
    fnd::Ref<fnd::Dictionary> store_;
    bool didFinishInitialLoad_ = false;
    fnd::Ref<fnd::Dictionary> updated_;
    fnd::Ref<fnd::Dictionary> assetCreationAttributes_;
    fnd::Ref<fnd::Dictionary> lineItems_;
    fnd::Ref<fnd::Dictionary> updatedServiceInfo_;
    bool shouldTrackChanges_ = false;
    std::optional<fnd::String> savedInputSource_;
};
