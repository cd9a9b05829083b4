// The operation registry: the built-in table, creation by identifier and
// from stored dictionaries (with the legacy form), the identifier questions,
// plug-in notices and the load announcements that release waitTillReady.

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/plugins/XTLoader.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fixtures/OperationTestKinds.hpp"
#include "fixtures/StoredFormFixtures.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "testing/Eventually.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// Drives the process-wide operation registry through registration, creation and plug-in loading,
// with test kinds beside the built-in rows. Most tests reach it through registry(), which
// registers the test kinds first, so a test finds them also when it runs alone. Rows stay in the
// table from one test to the next, so two tests that load or rewrite it register the test kinds
// again at their end. Announcements arrive on the general thread; tests that need them subscribe a
// sink before the triggering call and then poll it.
DGOperationMgr& registry()
{
    opstest::registerTestKinds();
    return DGOperationMgr::sharedInstance();
}

// Collects the payload value of every message of one engine task that reaches the general thread.
class AnnouncementSink : public fnd::Object {
public:
    // The task picks the messages to receive and the key names the one payload entry kept from
    // each. Nothing is collected until subscribe() is called.
    AnnouncementSink(uint32_t task, std::string_view key)
        : task_(task)
        , key_(key)
    {
    }
    void subscribe()
    {
        // Subscribing hands out a reference to this object, so it is a step of its own after
        // construction, when the Ref from fnd::make already owns the sink.
        auto self = fnd::Ref<fnd::Object>::retain(this);
        XTThread::generalThread()->addSubscriber(
            self, fnd::Selector("announced:"),
            [](fnd::Object& target, const fnd::Ref<XTMessage>& message) {
                auto& sink = static_cast<AnnouncementSink&>(target);
                // The handler runs on the general thread while the test thread polls values(), so
                // both take this lock.
                std::lock_guard guard(sink.lock_);
                sink.values_.push_back(message->payload()->objectForKey(fnd::Value(sink.key_)));
            },
            kDGCategory, task_);
    }
    void unsubscribe()
    {
        XTThread::generalThread()->removeSubscriber(fnd::Ref<fnd::Object>::retain(this));
    }
    std::vector<fnd::Value> values() const
    {
        // The copy is made under the lock, so a caller can walk the result while further messages
        // are being added.
        std::lock_guard guard(lock_);
        return values_;
    }

private:
    uint32_t task_;
    std::string key_;
    mutable std::mutex lock_;
    std::vector<fnd::Value> values_;
};

// Runs the main run loop between checks, so messages to the main thread are handled.
bool eventuallyOnMain(const std::function<bool()>& condition)
{
    return lumtest::eventually([&] {
        // The condition is tested before the run loop is, so one that already holds returns at
        // once without handling more messages.
        if (condition())
            return true;
        // Each pass gives the loop about 5 ms. On another thread this step is skipped, and the
        // main thread has to run its own loop.
        if (fnd::Thread::isMainThread())
            fnd::RunLoop::main().runMode(
                fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
        // False even if the run just handled the awaited message; the next check picks up the
        // change.
        return false;
    });
}

// The temporary folders of the bundles a test wrote; removed when it ends.
struct TemporaryFolders {
    ~TemporaryFolders()
    {
        // The overload that takes an error code reports failure through it, so a folder that is
        // already gone or cannot be removed does not make the destructor throw on a file system
        // error.
        std::error_code ignored;
        for (const std::filesystem::path& folder : folders)
            std::filesystem::remove_all(folder, ignored);
    }
    std::vector<std::filesystem::path> folders;
};

// A bundle folder "<name>" with an Info.plist, in a fresh temporary folder.
fnd::Ref<fnd::Bundle> writeBundle(
    TemporaryFolders& temporary, const std::string& name, const fnd::Ref<fnd::Dictionary>& info)
{
    const std::string base
        = (std::filesystem::temp_directory_path() / "ops-bundle-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer with
    // its own terminating null. The returned pointer points into this buffer.
    std::vector<char> pattern(base.begin(), base.end());
    pattern.push_back('\0');
    const char* folder = mkdtemp(pattern.data());
    EXPECT_TRUE(folder);
    if (!folder)
        return nullptr;
    // Recorded before anything is written below it, so the folder is also removed when a later
    // step fails.
    temporary.folders.emplace_back(folder);
    // The information dictionary goes to <name>/Contents/Info.plist, while the bundle is opened at
    // <name> itself. The suffix of the name therefore stays visible in the bundle's path, which
    // the plug-in test relies on.
    const std::filesystem::path contents = std::filesystem::path(folder) / name / "Contents";
    std::filesystem::create_directories(contents);
    EXPECT_TRUE(fnd::plist::writeFile(fnd::String((contents / "Info.plist").string()),
        fnd::Value(info), fnd::plist::Format::XML, true));
    return fnd::Bundle::bundleWithPath(
        fnd::String((std::filesystem::path(folder) / name).string()));
}

// Builds a plug-in notice by hand, so that pluginLoaded can be called without the loader. The name
// and the bundle travel in a record inside the message; for a null bundle the key is left out
// rather than set to null.
fnd::Ref<XTMessage> pluginLoadedMessage(const fnd::Ref<fnd::Bundle>& bundle, const char* name)
{
    auto record = fnd::Dictionary::createMutable();
    if (bundle)
        record->setObject(fnd::Value(bundle), fnd::Value(kXTPL_BundleKey));
    record->setObject(fnd::Value(name), fnd::Value(kXTPL_NameKey));
    auto message = XTMessage::createWithCategory(
        kXTCategoryPluginNotification, kXTPluginNotificationPluginLoaded);
    message->setValue(fnd::Value(record), kXTPL_PluginKey);
    return message;
}

} // namespace

// The expected strings are written out because stored dictionaries refer to operations by them: a
// changed constant would no longer match settings saved earlier. An identifier and its class name
// often differ, as with KMDustRemovalOperation and DGSpotPatchOperation, so neither can be derived
// from the other.
TEST(OperationMgr, IdentifierConstantsKeepTheStoredNames)
{
    struct Case {
        const char* constant;
        const char* expected;
    };
    const Case cases[] = {
        { kDGOperationIdentifier_RawDecode, "KMRawDecodeOperation" },
        { kDGOperationClassName_RawDecode, "DGRawDecodeOperation" },
        { kDGOperationIdentifier_MonochromeMixer, "KMChannelMixerOperation" },
        { kDGOperationIdentifier_ProEdgeSharpen, "KMProSharpenOperation" },
        { kDGOperationIdentifier_SepiaTone, "CISepiaTone" },
        { kDGOperationIdentifier_Straighten, "KMStraightenCropOperation" },
        { kDGOperationClassName_Unavailable, "DGUnavailableOperation" },
        { kDGVRXOperationClassName_Tint, "DGVRXTintOperation" },
        { kDGOperationIdentifier_SharpenBrush, "DGVRXSharpenOperation" },
        { kDGOperationClassName_SharpenBrush, "DGVRXSharpenOperation" },
        { kDGOperationIdentifier_SpotPatch, "KMDustRemovalOperation" },
        { kDGOperationClassName_SpotPatch, "DGSpotPatchOperation" },
        { kDGOperationIdentifier_WhiteBalance, "KMWhiteBalanceOperation" },
        { kDGOperationIdentifier_Exposure, "KMExposureOperation" },
    };
    // The table holds plain C strings, so the text has to be compared; EXPECT_EQ would compare the
    // addresses.
    for (const Case& c : cases)
        EXPECT_STREQ(c.constant, c.expected);
    EXPECT_EQ(kDGAttributeActionName, "DGAttributActionName");
    EXPECT_EQ(kDGAttributeClass, "CIAttributeClass");
    EXPECT_EQ(kDGOperationLongDisplayName, "DGOperationDisplayNameLong");
}

// A row registers only when its class exists; a class made now registers its row.
TEST(OperationMgr, BuiltInRowsRegisterWhenTheirClassExists)
{
    fnd::ClassRegistry& classes = fnd::ClassRegistry::shared();
    // If the program has no class of this name, one is made under it on top of ScalarOperation.
    // This has to come before loadBuiltInOperations, which passes over a row whose class it cannot
    // find.
    if (!classes.classNamed(kDGVRXOperationClassName_Tint)) {
        auto* info = new fnd::ClassInfo(
            kDGVRXOperationClassName_Tint, &opstest::ScalarOperation::staticClass());
        info->setFactory(
            [] { return fnd::Ref<fnd::Object>(fnd::make<opstest::ScalarOperation>()); });
        classes.registerClass(*info); // lives for the process
    }
    DGOperationMgr& mgr = DGOperationMgr::sharedInstance();
    mgr.loadBuiltInOperations();
    mgr.loadBuiltInOperations(); // a second registration replaces the first unchanged
    fnd::Ref<fnd::Dictionary> tint
        = mgr.registeredInfoDictionaryForIdentifier(kDGOperationIdentifier_Tint);
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->objectForKey("NSPrincipalClass").asString(), kDGVRXOperationClassName_Tint);
    EXPECT_TRUE(tint->objectForKey("DGMultipleAdjustmentSupport").boolValue());
    EXPECT_TRUE(tint->objectForKey("DGQuickBrush").boolValue());
    EXPECT_FALSE(tint->objectForKey("DGMultipleImageInputs").boolValue());
    EXPECT_FALSE(tint->objectForKey("DGExcludeFromAdjustmentsMenu").boolValue());
    EXPECT_TRUE(mgr.allowsMultipleAdjustmentsForIdentifier(kDGOperationIdentifier_Tint));
    // No class is made for these three. The check is only that the row and the class are present
    // or absent together, so it holds whichever of them the program contains.
    for (auto [identifier, cls] :
        { std::pair { kDGOperationIdentifier_Gamma, kDGOperationClassName_Gamma },
            std::pair { kDGOperationIdentifier_Blur, kDGVRXOperationClassName_Blur },
            std::pair { kDGOperationIdentifier_ChromaticAberration,
                kDGOperationClassName_ChromaticAberration } }) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(static_cast<bool>(mgr.registeredInfoDictionaryForIdentifier(identifier)),
            classes.classNamed(cls) != nullptr);
    }
    EXPECT_TRUE(mgr.registeredOperationIdentifiers()->containsObject(
        fnd::Value(kDGOperationIdentifier_Tint)));
}

TEST(OperationMgr, CreatesAndStartsByIdentifier)
{
    auto op = fnd::dynamicRefCast<opstest::ScalarOperation>(
        registry().operationWithIdentifier(opstest::kScalarIdentifier));
    ASSERT_TRUE(op);
    // The test never starts the operation itself: the registry has done so, exactly once, before
    // handing it out.
    EXPECT_EQ(op->starts.load(), 1);
    EXPECT_FALSE(op->isEnabled());
    EXPECT_EQ(op->renderDescription(), nullptr);
    // An empty identifier gives no operation at all, whereas an unknown but non-empty one gives a
    // placeholder, as the next test shows.
    EXPECT_FALSE(registry().operationWithIdentifier(""));
}

TEST(OperationMgr, UnknownIdentifierGivesAPlaceholderKeepingIt)
{
    // The placeholder's class has to exist before the lookup, since the registry makes an instance
    // of it when no row matches.
    opstest::ensurePlaceholderClass();
    fnd::Ref<DGOperation> placeholder = registry().operationWithIdentifier("KMNoSuchOperation");
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->identifier(), "KMNoSuchOperation");
    // The unknown name is also written back to the settings, so storing them again does not lose
    // which operation was meant.
    EXPECT_EQ(placeholder->settingsDictionary()->objectForKey("DGOperationIdentifier").asString(),
        "KMNoSuchOperation");
}

TEST(OperationMgr, CreatesFromStoredAndLegacyDictionaries)
{
    auto inputs = fnd::Value(fnd::Dictionary::create({ { "inputAmount", 0.2 } }));
    auto current = fnd::Dictionary::create(
        { { "DGOperationIdentifier", opstest::kScalarIdentifier }, { "inputKeys", inputs } });
    // In the legacy form the class name is the general KMImageOperation and a second entry names
    // the operation. The shorter variant below has no such entry, and the class name itself serves
    // as the identifier.
    auto legacy = fnd::Dictionary::create({ { "KMImageOperationClassName", "KMImageOperation" },
        { "KMImageOperationName", opstest::kScalarIdentifier }, { "inputKeys", inputs },
        { "enabled", true } });
    auto legacyByClass
        = fnd::Dictionary::create({ { "KMImageOperationClassName", opstest::kScalarIdentifier } });
    for (const fnd::Ref<fnd::Dictionary>& stored : { current, legacy, legacyByClass }) {
        SCOPED_TRACE(stored->description().utf8());
        auto op = fnd::dynamicRefCast<opstest::ScalarOperation>(
            registry().operationWithSettingsDictionary(stored.get()));
        ASSERT_TRUE(op);
        EXPECT_EQ(op->lastApplied.get(), stored.get()); // the whole dictionary is handed on
    }
    auto fromLegacy = fnd::dynamicRefCast<opstest::ScalarOperation>(
        registry().operationWithArchiveDictionary(legacy.get()));
    ASSERT_TRUE(fromLegacy);
    // A new operation is disabled, as the creation test shows, so this can only be true if the
    // legacy "enabled" entry was applied.
    EXPECT_TRUE(fromLegacy->isEnabled());
    EXPECT_DOUBLE_EQ(fromLegacy->amount(), 0.2);
    // Three inputs that name no operation: no identifier, a number in its place, and no
    // dictionary. Each gives null and not a placeholder, because there is no name for a
    // placeholder to keep.
    EXPECT_FALSE(registry().operationWithSettingsDictionary(
        fnd::Dictionary::create({ { "inputKeys", inputs } }).get()));
    EXPECT_FALSE(registry().operationWithSettingsDictionary(
        fnd::Dictionary::create({ { "DGOperationIdentifier", int64_t(4) } }).get()));
    EXPECT_FALSE(registry().operationWithSettingsDictionary(nullptr));
}

// Covers the two legacy forms again, this time parsed from property list text, so the value types
// are those the parser gives and not those of a dictionary built in code. One fixture goes through
// the settings call and the other through the archive call.
TEST(OperationMgr, ReadsTheLegacyFixtures)
{
    auto read
        = [](const char* text) { return fnd::plist::read(text, std::strlen(text)).asDictionary(); };
    auto byName = fnd::dynamicRefCast<opstest::ScalarOperation>(
        registry().operationWithSettingsDictionary(read(opstest::kLegacyByNameFixture).get()));
    ASSERT_TRUE(byName);
    EXPECT_TRUE(byName->isEnabled());
    EXPECT_DOUBLE_EQ(byName->amount(), 0.2);
    auto byClass = fnd::dynamicRefCast<opstest::ScalarOperation>(
        registry().operationWithArchiveDictionary(read(opstest::kLegacyByClassFixture).get()));
    ASSERT_TRUE(byClass);
    EXPECT_EQ(byClass->label(), "old");
    // What the operation writes back is the current form.
    fnd::Ref<fnd::Dictionary> current = byClass->settingsDictionary();
    EXPECT_EQ(
        current->objectForKey("DGOperationIdentifier").asString(), opstest::kScalarIdentifier);
    EXPECT_FALSE(current->containsKey("KMImageOperationClassName"));
}

TEST(OperationMgr, IdentifierQuestions)
{
    DGOperationMgr& mgr = registry();
    EXPECT_FALSE(mgr.canReorderOperationWithIdentifier("KMExposureOperation"));
    EXPECT_FALSE(mgr.canReorderOperationWithIdentifier("KMDustRemovalOperation"));
    // An identifier without a row still gets answers: it may be reordered, is not excluded from
    // the menu and does not allow multiple adjustments.
    EXPECT_TRUE(mgr.canReorderOperationWithIdentifier("KMNoSuchOperation"));
    EXPECT_TRUE(mgr.canReorderOperationWithIdentifier(opstest::kScalarIdentifier));
    EXPECT_FALSE(mgr.shouldExcludeFromAdjustmentsMenuForIdentifier("KMNoSuchOperation"));
    EXPECT_FALSE(mgr.allowsMultipleAdjustmentsForIdentifier("KMNoSuchOperation"));
    EXPECT_TRUE(mgr.allowsMultipleAdjustmentsForIdentifier(opstest::kScalarIdentifier));
    // No table holds the names: the key itself, and the display name for the long one.
    EXPECT_EQ(mgr.displayNameForIdentifier(opstest::kScalarIdentifier), opstest::kScalarIdentifier);
    EXPECT_EQ(
        mgr.longDisplayNameForIdentifier(opstest::kScalarIdentifier), opstest::kScalarIdentifier);
}

// A kind that asks to be started on the main thread is started there.
TEST(OperationMgr, MainThreadStartStartsTheInstance)
{
    // The wait below runs the main run loop only when called on the main thread; elsewhere the
    // start might never be handled.
    ASSERT_TRUE(fnd::Thread::isMainThread());
    auto info = fnd::Dictionary::create({ { "NSPrincipalClass", "OpsTestMainThreadOperation" },
        { "DGOperationIdentifier", "OpsTestMainThread" }, { "XTStartOnMainThread", true } });
    registry().registerOperationInfoDictionary(info, "OpsTestMainThread");
    auto op = fnd::dynamicRefCast<opstest::ScalarOperation>(
        registry().operationWithIdentifier("OpsTestMainThread"));
    ASSERT_TRUE(op);
    // The start may still be queued when the operation is returned, so the count is polled while
    // the run loop handles messages.
    EXPECT_TRUE(eventuallyOnMain([&] { return op->starts.load() == 1; }));
}

TEST(OperationMgr, BrickPlugInsRegisterAndEveryPlugInIsAnnounced)
{
    DGOperationMgr& mgr = registry();
    TemporaryFolders temporary;
    auto sink = fnd::make<AnnouncementSink>(kDG_OperationLoadedNotification, kDG_OperationNameKey);
    // Subscribed before the first notice, as an announcement sent earlier would be missed and the
    // count of five never reached.
    sink->subscribe();
    auto withIdentifier = [](const char* identifier) {
        return fnd::Dictionary::create({ { "NSPrincipalClass", "OpsTestScalarOperation" },
            { "DGOperationIdentifier", identifier } });
    };
    mgr.pluginLoaded(pluginLoadedMessage(
        writeBundle(temporary, "Tone.brick", withIdentifier("OpsTestPlugInTone")), "Tone"));
    // This dictionary is as complete as the one for Tone; the bundle's suffix, .plugin instead of
    // .brick, is what keeps it out of the table.
    mgr.pluginLoaded(pluginLoadedMessage(
        writeBundle(temporary, "Other.plugin", withIdentifier("OpsTestPlugInOther")), "Other"));
    // The suffix is right, but without DGOperationIdentifier there is nothing to register the row
    // under.
    mgr.pluginLoaded(
        pluginLoadedMessage(writeBundle(temporary, "NoId.brick",
                                fnd::Dictionary::create({ { "NSPrincipalClass", "X" } })),
            "NoId"));
    // A plug-in may not take a built-in identifier.
    mgr.pluginLoaded(pluginLoadedMessage(
        writeBundle(temporary, "Crop.brick", withIdentifier("KMCropOperation")), "Crop"));
    // With no bundle there is no dictionary to read, yet the name in the record is enough for an
    // announcement.
    mgr.pluginLoaded(pluginLoadedMessage(nullptr, "Bare"));

    EXPECT_TRUE(mgr.registeredInfoDictionaryForIdentifier("OpsTestPlugInTone"));
    EXPECT_FALSE(mgr.registeredInfoDictionaryForIdentifier("OpsTestPlugInOther"));
    // The plug-in's dictionary names OpsTestScalarOperation, so finding the test kind's class here
    // shows that the existing row was not replaced.
    EXPECT_EQ(mgr.registeredInfoDictionaryForIdentifier("KMCropOperation")
                  ->objectForKey("NSPrincipalClass")
                  .asString(),
        "OpsTestCropKind");
    // Five notices give five announcements, although only Tone was registered.
    EXPECT_TRUE(lumtest::eventually([&] { return sink->values().size() == 5; }));
    std::vector<std::string> names;
    for (const fnd::Value& v : sink->values())
        names.push_back(v.stringValue().str());
    // Sorted so that the comparison does not depend on the order of arrival.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "Bare", "Crop", "NoId", "Other", "Tone" }));
    sink->unsubscribe();
}

// Each load request ends in its own announcement, also when loading fails,
// and the first one releases the facade's waitTillReady.
TEST(OperationMgr, EveryLoadRequestIsAnnouncedAndReleasesTheFacade)
{
    DGOperationMgr& mgr = registry(); // registers the engine's category before the sink subscribes
    OstriteInit();
    ASSERT_TRUE(Ostrite::sharedInstance());
    auto sink = fnd::make<AnnouncementSink>(
        kDG_OperationLoadCompleteNotification, kDG_OperationSynchronizationIDKey);
    sink->subscribe();
    // Two requests are made without waiting in between. Each gets its own number, and the
    // completion message carries it, so a caller can tell its own request from another's.
    fnd::Ref<fnd::Number> first = mgr.loadOperationPlugIns();
    fnd::Ref<fnd::Number> second = mgr.loadOperationPlugIns();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->integerValue(), second->integerValue());
    EXPECT_TRUE(lumtest::eventually([&] { return sink->values().size() == 2; }));
    std::vector<int64_t> numbers;
    for (const fnd::Value& v : sink->values())
        numbers.push_back(v.integerValue());
    std::sort(numbers.begin(), numbers.end());
    // Completions may arrive in either order, so both sides are put in ascending order: requests 7
    // and 8 compare as 7, 8 whichever finishes first.
    EXPECT_EQ(numbers,
        (std::vector<int64_t> { std::min(first->integerValue(), second->integerValue()),
            std::max(first->integerValue(), second->integerValue()) }));
    // The wait has a limit, so a facade that is never released fails the test instead of hanging
    // it.
    EXPECT_TRUE(Ostrite::sharedInstance()->waitTillReadyFor(std::chrono::seconds(10)));
    sink->unsubscribe();
    opstest::registerTestKinds();
}

// Lookups and creation on several threads while the table is written.
TEST(OperationMgr, ConcurrentLookupsAndRegistrations)
{
    DGOperationMgr& mgr = registry();
    std::atomic<bool> stop { false };
    std::atomic<int> missing { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                // This identifier stays registered throughout, so even one null result would mean
                // that a lookup had seen the table in an unfinished state.
                if (!mgr.operationWithIdentifier(opstest::kScalarIdentifier))
                    ++missing;
                (void)mgr.canReorderOperationWithIdentifier("KMCropOperation");
                (void)mgr.registeredOperationIdentifiers();
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // With i % 7 only seven identifiers are used: the first seven passes add rows and the
        // other 193 replace them under the readers. The built-in rows are written again in each
        // pass too.
        mgr.registerOperationInfoDictionary(
            fnd::Dictionary::create({ { "NSPrincipalClass", "OpsTestEmptyOperation" } }),
            fnd::String::format("OpsTestConcurrent%d", i % 7));
        mgr.loadBuiltInOperations();
    }
    stop.store(true);
    // The workers use this function's locals by reference, so they have to end before it returns,
    // and before the count is read for the final check.
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(missing.load(), 0);
    opstest::registerTestKinds();
}

// The whole road: the load request reaches the core services' loader, which
// finds the "brick" bundle in the program's built-in plug-ins folder, loads
// it and reports it; the registry registers its information dictionary.
TEST(OperationMgr, LoadsBrickBundlesThroughTheCoreServicesLoader)
{
    DGOperationMgr& mgr = registry(); // registers the engine's category before the sink subscribes
    const fnd::String builtIn = XTLoader::defaultPluginsFolder();
    // The bundle is a separate product that may not be in the plug-ins folder; without it there is
    // nothing to load, so the test is skipped and not failed.
    if (!std::filesystem::exists(std::filesystem::path(builtIn.str()) / "OpsTest.brick"))
        GTEST_SKIP() << "no test brick in " << builtIn.str();
    auto complete = fnd::make<AnnouncementSink>(kDG_OperationLoadCompleteNotification, kDG_OperationSynchronizationIDKey);
    complete->subscribe();
    fnd::Ref<fnd::Number> number = mgr.loadOperationPlugIns();
    EXPECT_TRUE(lumtest::eventually([&] {
        // The sink sees the completion of every load request, including one left over from another
        // test, so waiting for a first message would not do. Only the number returned above marks
        // this request as finished.
        for (const fnd::Value& v : complete->values())
            if (v.integerValue() == number->integerValue())
                return true;
        return false;
    }));
    // Read only after the completion message, because the row is added while the request is being
    // carried out, not when loadOperationPlugIns returns.
    fnd::Ref<fnd::Dictionary> info = registry().registeredInfoDictionaryForIdentifier("OpsTestBrickOperation");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey("NSPrincipalClass").asString(), "OpsTestScalarOperation");
    EXPECT_TRUE(registry().allowsMultipleAdjustmentsForIdentifier("OpsTestBrickOperation"));
    // The cast succeeds only if the class named in the bundle's dictionary was found and an
    // instance made; a placeholder for an unknown operation would not pass.
    EXPECT_TRUE(fnd::dynamicRefCast<opstest::ScalarOperation>(registry().operationWithIdentifier("OpsTestBrickOperation")));
    complete->unsubscribe();
}
