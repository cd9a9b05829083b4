// The operation registry: the built-in table, registration, creation by
// identifier and from stored dictionaries, the identifier questions, and the
// plug-in load with its announcements.

#include "ostrite/pipeline/operations/DGOperationMgr.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/plugins/XTLoader.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "ostrite/core/facade/DGNumber.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGOperationKeys.hpp"

#include <algorithm>

namespace {

// One built-in kind as loadBuiltInOperations registers it. The rows are filled by position and the
// four flags are all bool, so two swapped flags would still compile. For example, the Gamma row
// ends in true, false, false, true: it supports multiple adjustments and is excluded from the
// adjustments menu.
struct DGBuiltInOperationRow {
    // Becomes the registry key, and is what isBuiltInIdentifier compares against.
    const char* identifier;
    // Looked up in fnd::ClassRegistry at load time; the row is skipped if no class has registered
    // under this name.
    const char* className;
    bool multiple; // "DGMultipleAdjustmentSupport"
    bool quickBrush; // "DGQuickBrush"
    bool multipleImages; // "DGMultipleImageInputs"
    bool exclude; // "DGExcludeFromAdjustmentsMenu"
};

// The built-in table, in registration order.
constexpr DGBuiltInOperationRow kDGBuiltInOperationRows[] = {
    { kDGOperationIdentifier_ChromaticAberration, kDGOperationClassName_ChromaticAberration, true,
        false, false, false },
    { kDGOperationIdentifier_RawDecode, kDGOperationClassName_RawDecode, false, false, false,
        true },
    { kDGOperationIdentifier_ColorSpaceTest, kDGOperationClassName_ColorSpaceTest, false, false,
        false, true },
    { kDGOperationIdentifier_ExtendedRangeTest, kDGOperationClassName_ExtendedRangeTest, false,
        false, false, true },
    { kDGOperationIdentifier_Crop, kDGOperationClassName_Crop, false, false, false, false },
    { kDGOperationIdentifier_Devignette, kDGOperationClassName_Devignette, true, false, false,
        false },
    { kDGOperationIdentifier_Flip, kDGOperationClassName_Flip, false, false, false, false },
    { kDGOperationIdentifier_Gamma, kDGOperationClassName_Gamma, true, false, false, true },
    { kDGOperationIdentifier_ImageCompositeScaled, kDGOperationClassName_ImageCompositeScaled, true,
        false, true, true },
    { kDGOperationIdentifier_LinearVignette, kDGOperationClassName_LinearVignette, false, false,
        false, true },
    { kDGOperationIdentifier_MonochromeMixer, kDGOperationClassName_MonochromeMixer, true, false,
        false, false },
    { kDGOperationIdentifier_NoiseReduction, kDGOperationClassName_NoiseReduction, true, false,
        false, false },
    { kDGOperationIdentifier_PostCrop, kDGOperationClassName_PostCrop, false, false, false, true },
    { kDGOperationIdentifier_PostRotate, kDGOperationClassName_PostRotate, false, false, false,
        true },
    { kDGOperationIdentifier_ProEdgeSharpen, kDGOperationClassName_ProEdgeSharpen, true, false,
        false, false },
    { kDGOperationIdentifier_SepiaTone, kDGOperationClassName_SepiaTone, true, false, false,
        false },
    { kDGOperationIdentifier_ColorMonochrome, kDGOperationClassName_ColorMonochrome, true, false,
        false, false },
    { kDGOperationIdentifier_ShadowHighlight, kDGOperationClassName_ShadowHighlight, true, false,
        false, false },
    { kDGOperationIdentifier_Sharpen, kDGOperationClassName_Sharpen, true, false, false, false },
    { kDGOperationIdentifier_Straighten, kDGOperationClassName_Straighten, false, false, false,
        false },
    { kDGOperationClassName_Unavailable, kDGOperationClassName_Unavailable, true, false, false,
        true },
    { kDGOperationIdentifier_Vignette, kDGOperationClassName_Vignette, true, false, false, false },
    { kDGOperationIdentifier_Dodge, kDGVRXOperationClassName_Dodge, true, true, false, false },
    { kDGOperationIdentifier_Burn, kDGVRXOperationClassName_Burn, true, true, false, false },
    { kDGOperationIdentifier_Vibrancy, kDGVRXOperationClassName_Vibrancy, true, true, false,
        false },
    { kDGOperationIdentifier_Blur, kDGVRXOperationClassName_Blur, true, true, false, false },
    { kDGOperationIdentifier_Contrast, kDGVRXOperationClassName_Contrast, true, true, false,
        false },
    { kDGOperationIdentifier_Definition, kDGVRXOperationClassName_Definition, true, true, false,
        false },
    { kDGOperationIdentifier_Defringe, kDGVRXOperationClassName_Defringe, true, true, false,
        false },
    { kDGOperationIdentifier_Multiply, kDGVRXOperationClassName_Multiply, true, true, false,
        false },
    { kDGOperationIdentifier_Noise, kDGVRXOperationClassName_Noise, true, true, false, false },
    { kDGOperationIdentifier_OverlayBlend, kDGVRXOperationClassName_OverlayBlend, true, true, false,
        false },
    { kDGOperationIdentifier_Saturation, kDGVRXOperationClassName_Saturation, true, true, false,
        false },
    { kDGOperationIdentifier_SharpenBrush, kDGOperationClassName_SharpenBrush, true, true, false,
        false },
    { kDGOperationIdentifier_SkinSmoothing, kDGVRXOperationClassName_SkinSmoothing, true, true,
        false, false },
    { kDGOperationIdentifier_Tint, kDGVRXOperationClassName_Tint, true, true, false, false },
};

// The kinds that keep their place in the stack.
constexpr const char* kDGNonReorderableIdentifiers[] = {
    kDGOperationIdentifier_Crop,
    kDGOperationIdentifier_Exposure,
    kDGOperationIdentifier_Flip,
    kDGOperationIdentifier_RawDecode,
    kDGOperationIdentifier_RedEye,
    kDGOperationIdentifier_Retouch,
    kDGOperationIdentifier_SpotPatch,
    kDGOperationIdentifier_Straighten,
    kDGOperationIdentifier_WhiteBalance,
};

// Where makeOperation puts the new instance in its start record, and where mainThreadStartHandler
// takes it out again.
constexpr std::string_view kDGOperationMgrPluginInstanceKey = "XTPluginInstance";
// One of the two results of start() that mainThreadStartHandler counts as success; the other is 0.
constexpr uint32_t kDGOperationMgrStartSuccess = 0x10010000u;

// Publishes the handlers under the selector names that the subscriptions and replies in this class
// use. The strings must match those given to fnd::Selector below, colon included; the compiler
// does not check them against each other.
void setUpDGOperationMgrClass(fnd::ClassBuilder<DGOperationMgr>& builder)
{
    builder.method("pluginLoaded:", &DGOperationMgr::pluginLoaded)
        .method("loadOperationsCompleted:", &DGOperationMgr::loadOperationsCompleted)
        .method("loadOperationsAnnounced:", &DGOperationMgr::loadOperationsAnnounced)
        .method("mainThreadStartHandler:", &DGOperationMgr::mainThreadStartHandler);
}

// Turns a missing or non-string entry into an empty string, so callers need a single isEmpty test
// for absent and malformed values.
fnd::String dgOperationMgrString(const fnd::Value& value)
{
    return value.isString() ? value.asString() : fnd::String();
}

} // namespace

FND_DEFINE_CLASS(DGOperationMgr, setUpDGOperationMgrClass)

DGOperationMgr::DGOperationMgr()
    : synchronizationID_(XTID::create())
{
}

DGOperationMgr::~DGOperationMgr() = default;

// The initialiser of the local static runs once, and concurrent first callers wait for it, so the
// subscriptions are made a single time. A thread that does not exist at that moment gets no
// subscription later, which is why the threads must be set up before the first call.
DGOperationMgr& DGOperationMgr::sharedInstance()
{
    static DGOperationMgr* const sShared = [] {
        // The engine's category and tasks are registered once, here at the latest.
        DGInitializeMessages();
        auto* made = fnd::make<DGOperationMgr>().leak(); // lives for the process
        const auto self = fnd::Ref<fnd::Object>::retain(made);
        // Plug-in announcements are handled on the general thread, the one through which
        // loadOperationPlugIns also sends its load request.
        if (fnd::Ref<XTThread> general = XTThread::generalThread())
            general->addSubscriber(self, fnd::Selector("pluginLoaded:"),
                XTHandlerFor(&DGOperationMgr::pluginLoaded), kXTCategoryPluginNotification,
                kXTPluginNotificationPluginLoaded);
        // The receiving end of the start messages that makeOperation sends.
        if (fnd::Ref<XTThread> main = XTThread::mainThread())
            main->addSubscriber(self, fnd::Selector("mainThreadStartHandler:"),
                XTHandlerFor(&DGOperationMgr::mainThreadStartHandler), kXTCategoryMainThread,
                kXTMainThreadStartPlugin);
        return made;
    }();
    return *sShared;
}

// Scans the constant table rather than the registry. A kind that loadBuiltInOperations skipped
// because its class is absent therefore still counts as built in, and a plug-in cannot take its
// identifier. No lock is needed, since the table does not change.
bool DGOperationMgr::isBuiltInIdentifier(std::string_view identifier)
{
    return std::any_of(std::begin(kDGBuiltInOperationRows), std::end(kDGBuiltInOperationRows),
        [&](const DGBuiltInOperationRow& row) { return identifier == row.identifier; });
}

// The common end of the three ways into the registry: the built-in table, the public registration
// and plug-ins. It needs a non-null info, which its callers ensure. A later entry for the same
// identifier replaces the earlier one.
void DGOperationMgr::registerInfo(
    const fnd::Ref<fnd::Dictionary>& info, const fnd::String& identifier)
{
    // A copy is stored so that later changes to the caller's dictionary do not reach the registry.
    // It is made before locking to keep the locked part short.
    fnd::Ref<fnd::Dictionary> stored = fnd::dynamicRefCast<fnd::Dictionary>(info->copy());
    std::lock_guard guard(lock_);
    // The dictionary is created by the first registration, so the readers below must allow for
    // null.
    if (!operationInfoByIdentifier_)
        operationInfoByIdentifier_ = fnd::Dictionary::createMutable();
    operationInfoByIdentifier_->setObject(fnd::Value(stored), fnd::Value(identifier));
}

void DGOperationMgr::loadBuiltInOperations()
{
    const fnd::ClassRegistry& classes = fnd::ClassRegistry::shared();
    for (const DGBuiltInOperationRow& row : kDGBuiltInOperationRows) {
        // A kind whose class has not registered gets no entry; unless it is registered another
        // way, a request for it then falls through to the placeholder.
        if (!classes.classNamed(row.className))
            continue;
        auto info = fnd::Dictionary::create({
            { fnd::Value(kDGPrincipalClassKey), fnd::Value(row.className) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(row.identifier) },
            { fnd::Value(kDGMultipleAdjustmentSupportKey), fnd::Value(row.multiple) },
            { fnd::Value(kDGQuickBrushKey), fnd::Value(row.quickBrush) },
            { fnd::Value(kDGMultipleImageInputsKey), fnd::Value(row.multipleImages) },
            { fnd::Value(kDGExcludeFromAdjustmentsMenuKey), fnd::Value(row.exclude) },
        });
        // Running the load again writes the same entries again, and replaces whatever was
        // registered under a built-in identifier in the meantime.
        registerInfo(info, fnd::String(row.identifier));
    }
}

// Ignores a null dictionary or an empty identifier. Unlike pluginLoaded, it accepts a built-in
// identifier and replaces the table's entry.
void DGOperationMgr::registerOperationInfoDictionary(
    const fnd::Ref<fnd::Dictionary>& info, const fnd::String& identifier)
{
    if (!info || identifier.isEmpty())
        return;
    registerInfo(info, identifier);
}

fnd::Ref<fnd::Dictionary> DGOperationMgr::registeredInfoDictionaryForIdentifier(
    const fnd::String& identifier) const
{
    // The lock covers the lookup alone. The returned reference keeps the dictionary alive after
    // that, but it is the registry's own object: copy it before changing it, as makeOperation
    // does.
    std::lock_guard guard(lock_);
    if (!operationInfoByIdentifier_)
        return nullptr;
    return operationInfoByIdentifier_->objectForKey(fnd::Value(identifier)).asDictionary();
}

fnd::Ref<fnd::Set> DGOperationMgr::registeredOperationIdentifiers() const
{
    std::lock_guard guard(lock_);
    // Before the first registration the answer is an empty set, not null, so callers can iterate
    // without a check.
    if (!operationInfoByIdentifier_)
        return fnd::Set::create();
    return fnd::Set::setWithArray(*operationInfoByIdentifier_->allKeys());
}

// An identifier without an entry gives false for whichever flag is asked. An unknown kind is thus
// reported as not excluded from the menu and as not allowing multiple adjustments.
bool DGOperationMgr::infoFlag(const fnd::String& identifier, std::string_view key) const
{
    fnd::Ref<fnd::Dictionary> info = registeredInfoDictionaryForIdentifier(identifier);
    return info && info->objectForKey(fnd::Value(key)).boolValue();
}

bool DGOperationMgr::shouldExcludeFromAdjustmentsMenuForIdentifier(
    const fnd::String& identifier) const
{
    return infoFlag(identifier, kDGExcludeFromAdjustmentsMenuKey);
}

bool DGOperationMgr::allowsMultipleAdjustmentsForIdentifier(const fnd::String& identifier) const
{
    return infoFlag(identifier, kDGMultipleAdjustmentSupportKey);
}

// Answers from a fixed list, not from the registry, so the result is the same before and after
// plug-ins load. An identifier outside the list counts as reorderable: "KMCropOperation" gives
// false, "DGGammaOperation" gives true.
bool DGOperationMgr::canReorderOperationWithIdentifier(const fnd::String& identifier) const
{
    std::lock_guard guard(lock_);
    // Built on first use in a const method; the lock held here keeps two threads from building it
    // together.
    if (!nonReorderableOperationIds_) {
        std::vector<fnd::Value> members;
        for (const char* id : kDGNonReorderableIdentifiers)
            members.emplace_back(id);
        nonReorderableOperationIds_ = fnd::Set::create(members);
    }
    return !nonReorderableOperationIds_->containsObject(fnd::Value(identifier));
}

// Creation

fnd::Ref<DGOperation> DGOperationMgr::makeOperation(const fnd::String& identifier)
{
    // Goes from identifier to entry to class name to instance, for example "KMCropOperation" to
    // "DGCropOperation". Null means that one of these steps or init() failed, and
    // operationWithIdentifier answers that with a placeholder.
    fnd::Ref<fnd::Dictionary> info = registeredInfoDictionaryForIdentifier(identifier);
    if (!info)
        return nullptr;
    const fnd::String className
        = dgOperationMgrString(info->objectForKey(fnd::Value(kDGPrincipalClassKey)));
    if (className.isEmpty())
        return nullptr;
    auto operation = fnd::dynamicRefCast<DGOperation>(
        fnd::ClassRegistry::shared().createInstance(className.utf8()));
    // init() must succeed before start() is called or requested; an instance that fails it is
    // dropped here.
    if (!operation || !operation->init())
        return nullptr;
    // An entry with this flag has its operation started by the main thread. The caller may then
    // receive the operation before start() has run.
    if (info->objectForKey(fnd::Value(kXTPL_MainThreadStart)).boolValue()) {
        // The record names the instance, so the main thread can start it.
        auto record = fnd::dynamicRefCast<fnd::Dictionary>(info->mutableCopy());
        record->setObject(fnd::Value(operation), fnd::Value(kDGOperationMgrPluginInstanceKey));
        {
            // Recorded before the message is sent, because mainThreadStartHandler ignores records
            // it does not find in this list. The lock is released before sending, since the
            // handler takes it too.
            std::lock_guard guard(lock_);
            pendingMainThreadStarts_.push_back(record);
        }
        auto message
            = XTMessage::createWithCategory(kXTCategoryMainThread, kXTMainThreadStartPlugin);
        message->setValue(fnd::Value(record), kXTPL_PluginKey);
        if (fnd::Ref<XTThread> main = XTThread::mainThread())
            main->sendMessage(message);
    } else {
        operation->start();
    }
    return operation;
}

void DGOperationMgr::mainThreadStartHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    // The payload carries the record itself, not the operation; the instance is read from it
    // further down.
    auto record = message->payload()->objectForKey(fnd::Value(kXTPL_PluginKey)).asDictionary();
    if (!record)
        return;
    {
        // Finding and erasing under one lock means that a second message with the same record
        // finds nothing and does not start the operation twice.
        std::lock_guard guard(lock_);
        auto it
            = std::find(pendingMainThreadStarts_.begin(), pendingMainThreadStarts_.end(), record);
        if (it == pendingMainThreadStarts_.end())
            return; // another registry's or the loader's record
        pendingMainThreadStarts_.erase(it);
    }
    auto operation
        = record->objectForKey(fnd::Value(kDGOperationMgrPluginInstanceKey)).as<DGOperation>();
    if (!operation || record->objectForKey(fnd::Value(kXTPL_IsStartedKey)).boolValue())
        return;
    // Called after the lock is released, so start() can itself use the registry. A result other
    // than the two accepted ones leaves the record without its started mark.
    const uint32_t result = operation->start();
    if (result == 0 || result == kDGOperationMgrStartSuccess)
        record->setObject(fnd::Value(true), fnd::Value(kXTPL_IsStartedKey));
}

fnd::Ref<DGOperation> DGOperationMgr::makePlaceholder(const fnd::String& identifier)
{
    // Created straight from the class registry, so a placeholder is available even before
    // loadBuiltInOperations has run.
    auto placeholder = fnd::dynamicRefCast<DGOperation>(
        fnd::ClassRegistry::shared().createInstance(kDGOperationClassName_Unavailable));
    if (!placeholder || !placeholder->init()) {
        fnd::log("DGOperationMgr: no operation of kind \"%@\", and no placeholder", identifier);
        return nullptr;
    }
    // A settings dictionary with this single entry hands the placeholder the identifier that was
    // asked for, in place of its own class name.
    auto settings = fnd::Dictionary::create(
        { { fnd::Value(kDGOperationIdentifier), fnd::Value(identifier) } });
    placeholder->applySettingsDictionary(settings.get());
    return placeholder;
}

// For a non-empty identifier the result is null only if the placeholder cannot be made either.
// Callers that must tell a real operation from a missing one cannot rely on a null test.
fnd::Ref<DGOperation> DGOperationMgr::operationWithIdentifier(const fnd::String& identifier)
{
    if (identifier.isEmpty())
        return nullptr;
    if (fnd::Ref<DGOperation> operation = makeOperation(identifier))
        return operation;
    return makePlaceholder(identifier);
}

fnd::Ref<DGOperation> DGOperationMgr::operationWithDictionary(
    const fnd::Dictionary* dictionary, bool archive)
{
    if (!dictionary)
        return nullptr;
    // The identifier is sought in three steps: the current key, then the legacy class-name key,
    // then the legacy name key. For example, a dictionary with "KMImageOperationClassName" set to
    // "KMImageOperation" and "KMImageOperationName" set to "CISepiaTone" resolves to "CISepiaTone"
    // and so to DGSepiaToneOperation.
    fnd::String identifier
        = dgOperationMgrString(dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)));
    if (identifier.isEmpty())
        identifier = dgOperationMgrString(
            dictionary->objectForKey(fnd::Value(kDGLegacyOperationClassNameKey)));
    // The generic class name says nothing about the kind, so the name key decides. If that entry
    // is missing the identifier becomes empty and no operation is made.
    if (identifier == kDGLegacyGenericOperationClassName)
        identifier
            = dgOperationMgrString(dictionary->objectForKey(fnd::Value(kDGLegacyOperationNameKey)));
    if (identifier.isEmpty())
        return nullptr;
    fnd::Ref<DGOperation> operation = operationWithIdentifier(identifier);
    if (!operation)
        return nullptr;
    // The full dictionary is applied to a placeholder as well, after the short one that
    // makePlaceholder gave it.
    if (archive)
        operation->applyArchiveDictionary(dictionary);
    else
        operation->applySettingsDictionary(dictionary);
    return operation;
}

fnd::Ref<DGOperation> DGOperationMgr::operationWithSettingsDictionary(
    const fnd::Dictionary* dictionary)
{
    return operationWithDictionary(dictionary, false);
}

fnd::Ref<DGOperation> DGOperationMgr::operationWithArchiveDictionary(
    const fnd::Dictionary* dictionary)
{
    return operationWithDictionary(dictionary, true);
}

// Names

fnd::String DGOperationMgr::_localizedStringForKey(
    const fnd::String& key, const fnd::String& identifier) const
{
    // Resolves the identifier to its class, then looks the key up in the strings of the bundle
    // that class came from, so a plug-in's names come from the plug-in. With no entry, class or
    // bundle the key itself is returned.
    fnd::Ref<fnd::Dictionary> info = registeredInfoDictionaryForIdentifier(identifier);
    const fnd::String className = info
        ? dgOperationMgrString(info->objectForKey(fnd::Value(kDGPrincipalClassKey)))
        : fnd::String();
    const fnd::ClassInfo* cls
        = className.isEmpty() ? nullptr : fnd::ClassRegistry::shared().classNamed(className.utf8());
    if (!cls)
        return key;
    fnd::String table = "Plugin";
    // The class names its table; an instance answers it.
    if (auto probe = fnd::dynamicRefCast<DGOperation>(cls->createInstance()))
        table = probe->_stringsTableName();
    if (fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleForClass(*cls))
        return bundle->localizedStringForKey(key, fnd::String(), table);
    return key;
}

fnd::String DGOperationMgr::displayNameForIdentifier(const fnd::String& identifier) const
{
    return _localizedStringForKey(identifier, identifier);
}

fnd::String DGOperationMgr::longDisplayNameForIdentifier(const fnd::String& identifier) const
{
    // A returned key is taken to mean that no long name exists. For "KMCropOperation" the key is
    // "KMCropOperationLong"; if that comes back unchanged, the ordinary display name is used.
    const fnd::String key = fnd::String::format("%@Long", identifier);
    fnd::String found = _localizedStringForKey(key, identifier);
    return found == key ? displayNameForIdentifier(identifier) : found;
}

// Plug-ins

fnd::Ref<fnd::Number> DGOperationMgr::loadOperationPlugIns()
{
    // Done directly, before any message is sent, so the built-in kinds can be created as soon as
    // this method returns, while plug-ins may still be loading.
    loadBuiltInOperations();
    // Identifies this load. The caller gets the number, and it travels with the messages as their
    // toBeReturned value until announceLoadComplete publishes it, so a listener can match the
    // completion to its request.
    fnd::Ref<fnd::Number> number = DGNumber(synchronizationID_->nextID());
    auto message = XTMessage::createWithCategory(kXTCategoryPluginControl, kXTPluginControlLoad);
    message->setValue(fnd::Value(kDGOperationPlugInType), kXTPL_TypeKey);
    message->setToBeReturned(number);
    if (fnd::Ref<XTThread> general = XTThread::generalThread())
        general->sendMessage(message, fnd::Ref<fnd::Object>::retain(this),
            fnd::Selector("loadOperationsCompleted:"));
    else
        fnd::log("DGOperationMgr: no general thread; operation plug-ins not loaded");
    return number;
}

void DGOperationMgr::pluginLoaded(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    auto record = message->payload()->objectForKey(fnd::Value(kXTPL_PluginKey)).asDictionary();
    if (!record)
        return;
    auto bundle = record->objectForKey(fnd::Value(kXTPL_BundleKey)).as<fnd::Bundle>();
    const fnd::String name = dgOperationMgrString(record->objectForKey(fnd::Value(kXTPL_NameKey)));
    // Bundles with another extension are not registered as operations.
    if (bundle
        && fnd::path::pathExtension(fnd::path::lastPathComponent(bundle->bundlePath()))
            == kDGOperationPlugInType) {
        fnd::Ref<fnd::Dictionary> info = bundle->infoDictionary();
        // A missing information dictionary leads to an empty identifier and so to the log below;
        // registerInfo is therefore not reached with a null info.
        const fnd::String identifier = info
            ? dgOperationMgrString(info->objectForKey(fnd::Value(kDGOperationIdentifier)))
            : fnd::String();
        if (identifier.isEmpty()) {
            fnd::log("DGOperationMgr: plug-in \"%@\" names no operation identifier; not registered",
                bundle->bundlePath());
        } else if (isBuiltInIdentifier(identifier.utf8())) {
            fnd::log("DGOperationMgr: plug-in \"%@\" may not replace the built-in operation "
                     "\"%@\"; refused",
                bundle->bundlePath(), identifier);
        } else {
            fnd::log("DGOperationMgr: plug-in \"%@\" registers operation \"%@\"",
                bundle->bundlePath(), identifier);
            // Two plug-ins that name the same identifier do not conflict here: the one announced
            // later replaces the entry.
            registerInfo(info, identifier);
        }
    }
    // This notification depends on the record's name alone, not on whether the bundle was
    // registered above.
    if (!name.isEmpty()) {
        auto loaded = XTMessage::createWithCategory(kDGCategory, kDG_OperationLoadedNotification);
        loaded->setValue(fnd::Value(name), kDG_OperationNameKey);
        if (fnd::Ref<XTThread> general = XTThread::generalThread())
            general->sendMessage(loaded);
    }
}

void DGOperationMgr::loadOperationsCompleted(const fnd::Ref<XTMessage>& reply)
{
    // Also after a failed load: the host and the facade wait for this.
    fnd::Ref<fnd::Object> number = reply ? reply->toBeReturned() : nullptr;
    // An error is logged and the sequence goes on, so the completion also follows a failed load.
    if (reply && reply->hasError())
        fnd::log("DGOperationMgr: loading operation plug-ins failed: %@", reply->error());
    // The loader's "plug-in loaded" notifications may still wait in the hub's
    // queue, or in this thread's, when its reply arrives here. A request queued
    // behind them comes back after they have reached this thread, so the
    // completion follows the registrations. Queues serve higher priorities
    // first and keep order only within one, so the request and its reply
    // travel at the notifications' priority (the loader posts them at 0).
    fnd::Ref<XTThread> general = XTThread::generalThread();
    // With no general thread there is no queue to wait behind, so the completion is announced at
    // once.
    if (!general) {
        announceLoadComplete(number);
        return;
    }
    // Must stay equal to the priority of the loader's notifications: a higher one would let this
    // request overtake them, and the completion could then precede a registration.
    constexpr uint32_t kPluginLoadedPriority = 0;
    // The list request serves as a marker in the queue; loadOperationsAnnounced takes the number
    // from its reply and ignores the rest.
    auto behind = XTMessage::createWithCategory(
        kXTCategoryPluginControl, kXTPluginControlList, kPluginLoadedPriority);
    behind->setToBeReturned(number);
    general->sendMessage(behind, fnd::Ref<fnd::Object>::retain(this), fnd::Selector("loadOperationsAnnounced:"));
}

void DGOperationMgr::loadOperationsAnnounced(const fnd::Ref<XTMessage>& reply)
{
    announceLoadComplete(reply ? reply->toBeReturned() : nullptr);
}

// The last step of a load. Without a number the notification is still sent, with an empty payload,
// so listeners must allow for the missing entry.
void DGOperationMgr::announceLoadComplete(const fnd::Ref<fnd::Object>& number)
{
    auto payload = fnd::Dictionary::createMutable();
    if (number)
        payload->setObject(fnd::Value(number), fnd::Value(kDG_OperationSynchronizationIDKey));
    XTMessage::sendMessageWithCategory(kDGCategory, kDG_OperationLoadCompleteNotification, payload);
}
