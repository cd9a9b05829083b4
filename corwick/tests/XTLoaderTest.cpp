// The plug-in loader over bundles built by the test: records and their
// states, the order of starts and notices, failures in the records and in
// the answer, dependency cycles, and the refusals of the safe form.

#include "MessagingTestSupport.hpp"
#include "corwick/plugins/XTLoader.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#ifndef CORWICK_TEST_PLUGIN_MODULE
#error "CORWICK_TEST_PLUGIN_MODULE must name the test bundles' module"
#endif

namespace fs = std::filesystem;

namespace {

/// Where the test plug-ins record their starts ("A@main", ...); reached by name.
class LoaderTestJournal final : public fnd::Object {
    FND_CLASS(LoaderTestJournal, fnd::Object)
    static LoaderTestJournal& shared()
    {
        // Allocated once and never deleted, so plug-in code that runs late in the process still
        // finds a live journal.
        static LoaderTestJournal* const journal = new LoaderTestJournal();
        return *journal;
    }
    // Locked because plug-ins may start on the hub's thread while a test runs on the main one.
    void record(const fnd::String& text)
    {
        std::lock_guard guard(mutex_);
        entries_.push_back(text.str());
    }
    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex_);
        // Returns the entries and leaves the journal empty in one locked step, so the next take()
        // sees only later starts.
        return std::exchange(entries_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

void setupJournal(fnd::ClassBuilder<LoaderTestJournal>& b)
{
    // Creating the class by name must yield the shared object; with a fresh one, the plug-ins'
    // entries would never reach the take() of the tests.
    b.factory([] { return fnd::Ref<fnd::Object>::retain(&LoaderTestJournal::shared()); });
    b.method("record:", &LoaderTestJournal::record);
}

} // namespace

FND_DEFINE_CLASS(LoaderTestJournal, setupJournal)

namespace {

using Entries = std::vector<std::pair<const char*, fnd::Value>>;

fnd::Ref<fnd::Array> names(std::initializer_list<const char*> list)
{
    auto array = fnd::Array::createMutable();
    for (const char* n : list)
        array->addObject(fnd::Value(n));
    return array;
}

// Gives folders mode 755 and files mode 644 whatever the umask, because the loader refuses folders
// and modules that others can write. It has to run after the last file is added and before a test
// weakens a mode on purpose.
void tidyModes(const fs::path& root)
{
    const auto folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
        | fs::perms::others_exec;
    const auto file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    // The iterator below does not visit the root itself, so its mode is set here.
    fs::permissions(root, folder);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        fs::permissions(entry.path(), entry.is_directory() ? folder : file);
}

class XTLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Configured plug-in folders are static state of XTLoader and outlive a test. A new folder
        // for each test keeps one that an earlier test configured from counting as configured
        // here.
        static int counter = 0;
        // TMPDIR must be set in the environment.
        folder_ = fs::path(std::getenv("TMPDIR")) / ("plugins-" + std::to_string(++counter));
        fs::create_directories(folder_);
        recorder_ = msgtest::NoticeRecorder::create();
        // The recorder takes the place of the thread, so the loader's notices end up in
        // recorder_->sent in the order they were sent.
        loader_ = XTLoader::initWithThread(recorder_);
        // The journal is shared by the whole process; this drops what earlier tests left in it.
        LoaderTestJournal::shared().take();
    }

    /// A bundle "<file>.brick" with the principal class and Info.plist entries;
    /// `module` false leaves out its code.
    fs::path makeBundle(const std::string& file, const std::string& principal, const Entries& extra = {},
        bool module = true)
    {
        const fs::path bundle = folder_ / (file + ".brick");
        fs::create_directories(bundle / "Contents/Linux");
        auto info = fnd::Dictionary::createMutable();
        // Identifier and version together form the record's signature: file "Alpha" gives
        // "org.example.loader.Alpha.3". recordNamed() relies on this prefix.
        info->setObject(fnd::Value("org.example.loader." + file), fnd::Value("CFBundleIdentifier"));
        info->setObject(fnd::Value("3"), fnd::Value("CFBundleVersion"));
        info->setObject(fnd::Value(file), fnd::Value("CFBundleExecutable"));
        info->setObject(fnd::Value(principal), fnd::Value("NSPrincipalClass"));
        // Set after the standard entries, so an extra entry with the same key replaces the
        // standard one.
        for (const auto& [key, value] : extra)
            info->setObject(value, fnd::Value(key));
        EXPECT_TRUE(fnd::plist::writeFile(
            fnd::String((bundle / "Contents/Info.plist").string()), fnd::Value(info), fnd::plist::Format::XML, true));
        // Each bundle gets a copy of the same module; only the principal class decides how the
        // plug-in behaves.
        if (module)
            fs::copy_file(CORWICK_TEST_PLUGIN_MODULE, bundle / "Contents/Linux" / (file + ".so"));
        // Resets the whole folder, not just the new bundle. A mode weakened before a later
        // makeBundle() is therefore lost.
        tidyModes(folder_);
        return bundle;
    }

    // Runs one "brick" request over the test's folder. Left empty, name and protocol do not narrow
    // it.
    fnd::Ref<XTError> loadAll(const fnd::Value& name = {}, const fnd::Value& protocol = {})
    {
        // Must come before load(), which answers kXTPL_ErrorUntrustedFolder for a folder that is
        // not configured. Repeated calls add the same folder again, and the tests rely on that
        // doing no harm to the result.
        XTLoader::addPluginFolder(fnd::String(folder_.string()));
        return loader_->load(fnd::Value("brick"), fnd::Value(), name, fnd::Value(folder_.string()), protocol);
    }

    /// "task:record name" (or "task") of each message sent so far; cleared.
    std::vector<std::string> takeNotices()
    {
        std::vector<std::string> out;
        for (const auto& m : recorder_->sent) {
            // The text starts with the category, then the task: "6/7:Alpha.so" is category 6, task
            // 7 and the record's name. A message without a record in its payload, such as the
            // first and last of a request, stays at "6/5" or "6/6".
            std::string text = std::to_string(m->category()) + "/" + std::to_string(m->task());
            if (auto record = m->payload()->objectForKey(fnd::Value(kXTPL_PluginKey)).as<fnd::Dictionary>())
                text += ":" + record->objectForKey(fnd::Value(kXTPL_NameKey)).asString().str();
            out.push_back(text);
        }
        // Cleared so that each call reports only the messages sent since the previous one.
        recorder_->sent.clear();
        return out;
    }

    /// The record of the bundle made by makeBundle(file, ...).
    fnd::Ref<fnd::Dictionary> recordNamed(const std::string& file)
    {
        // Searches by identifier, in order of discovery, and gives null when no record matches.
        // flag() and errorOf() dereference their record, so a caller that is unsure has to check
        // first.
        auto list = loader_->plugins();
        for (size_t i = 0; i < list->count(); ++i) {
            auto r = list->objectAtIndex(i).as<fnd::Dictionary>();
            if (r->objectForKey(fnd::Value(kXTPL_IdentifierKey)).asString().str() == "org.example.loader." + file)
                return r;
        }
        return nullptr;
    }
    static bool flag(const fnd::Ref<fnd::Dictionary>& r, std::string_view key) { return r->objectForKey(fnd::Value(key)).boolValue(); }
    static uint32_t errorOf(const fnd::Ref<fnd::Dictionary>& r)
    {
        auto e = r->objectForKey(fnd::Value(kXTPL_ErrorKey)).as<XTError>();
        // 0 stands for a record that holds no error.
        return e ? e->errorCode() : 0;
    }

    fs::path folder_;
    fnd::Ref<msgtest::NoticeRecorder> recorder_;
    fnd::Ref<XTLoader> loader_;
};

TEST_F(XTLoaderTest, LoadsAndStartsDependenciesFirstWithNoticesInOrder)
{
    // Alpha depends on what Zeta provides; Zeta comes later in the scan.
    makeBundle("Alpha", "LoaderPlugB", { { "XTProvides", fnd::Value("pb") }, { "XTDependencies", fnd::Value(names({ "pa", "nobody" })) }, { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("Zeta", "LoaderPlugA", { { "XTProvides", fnd::Value("pa") }, { "XTRetainInstance", fnd::Value(true) } });
    // A plain file among the bundles must be passed over: it gets no record, and the count below
    // stays at 2.
    std::ofstream(folder_ / "Readme.txt") << "not a bundle";
    tidyModes(folder_);

    // Alpha also names "nobody", which no bundle provides. A missing dependency neither fails the
    // request nor keeps Alpha from starting.
    auto result = loadAll();
    EXPECT_FALSE(result->hasError());
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "A@main", "B@main" }));
    // All loading comes before any start. The 6/7 notices follow the scan, Alpha then Zeta,
    // whereas the 6/8 notices follow the dependencies, Zeta then Alpha. 6/5 and 6/6 enclose the
    // request.
    EXPECT_EQ(takeNotices(), (std::vector<std::string> { "6/5", "6/7:Alpha.so", "6/7:Zeta.so", "6/8:Zeta.so", "6/8:Alpha.so", "6/6" }));

    auto list = loader_->plugins();
    ASSERT_EQ(list->count(), 2u); // in order of discovery
    auto alpha = list->objectAtIndex(0).as<fnd::Dictionary>();
    EXPECT_EQ(alpha->objectForKey(fnd::Value(kXTPL_NameKey)).asString(), "Alpha.so");
    EXPECT_EQ(alpha->objectForKey(fnd::Value(kXTPL_SignatureKey)).asString(), "org.example.loader.Alpha.3");
    EXPECT_EQ(alpha->objectForKey(fnd::Value(kXTPL_PrincipalClassKey)).asString(), "LoaderPlugB");
    EXPECT_TRUE(flag(alpha, kXTPL_IsLoadedKey));
    EXPECT_TRUE(flag(alpha, kXTPL_IsStartedKey));
    EXPECT_TRUE(alpha->objectForKey(fnd::Value(kXTPL_InstanceKey)).hasValue());

    // A second request finds the known records: nothing loads or starts again.
    EXPECT_FALSE(loadAll()->hasError());
    EXPECT_TRUE(LoaderTestJournal::shared().take().empty());
    EXPECT_EQ(takeNotices(), (std::vector<std::string> { "6/5", "6/6" }));
    EXPECT_EQ(loader_->plugins()->count(), 2u);
    EXPECT_NE(loader_->description().str().find("PluginMgr: Plugins: \n\tPlugin: "), std::string::npos);
}

TEST_F(XTLoaderTest, OneRecordPerBundleAndNamedRequests)
{
    makeBundle("Copy1", "LoaderPlugA", { { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("Other", "LoaderPlugB", { { "XTRetainInstance", fnd::Value(true) } });
    // The same identifier and version under another path.
    fs::copy(folder_ / "Copy1.brick", folder_ / "Copy2.brick", fs::copy_options::recursive);
    // The copy was made after makeBundle() had set the modes, so they are set once more.
    tidyModes(folder_);

    EXPECT_FALSE(loadAll(fnd::Value("Copy2"))->hasError()); // the named bundle only
    ASSERT_EQ(loader_->plugins()->count(), 1u);
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "A@main" }));
    // This request covers all three bundles, yet only B starts: Copy1 shares identifier and
    // version with the record made from Copy2, which has already started.
    EXPECT_FALSE(loadAll()->hasError());
    EXPECT_EQ(loader_->plugins()->count(), 2u); // Copy1 is the known record; Other is new
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "B@main" }));
}

TEST_F(XTLoaderTest, InstancesLoadOnlyProxiesAndFailures)
{
    makeBundle("Fail", "LoaderPlugFail", { { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("Kept", "LoaderPlugA", {}); // no XTRetainInstance
    makeBundle("LoadOnly", "LoaderPlugC", { { "XTProvides", fnd::Value("pc") }, { "XTLoadOnly", fnd::Value(true) }, { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("None", "LoaderPlugNone", { { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("NoCode", "LoaderPlugA", {}, false);
    makeBundle("Proxy", "LoaderPlugProxy", { { "XTRetainInstance", fnd::Value(true) } });

    auto result = loadAll();
    // Fail, None and NoCode each end with a code of their own, and the request answers with
    // Fail's. One failing bundle does not stop the others, since Proxy still starts.
    EXPECT_EQ(result->errorCode(), 0x30010001u); // the first failure of the request, not success
    // "Fail@main" shows that the plug-in's start was really called before it failed; the record
    // still counts as loaded but not started.
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "Fail@main", "Proxy@main" }));

    struct Case {
        const char* name;
        bool loaded, started;
        uint32_t error;
    };
    // Kept and LoadOnly stay loaded without being started, and neither counts as an error. NoCode
    // has a record although there was no module to load.
    const Case cases[] = {
        { "Fail", true, false, 0x30010001u },
        { "Kept", true, false, 0 },
        { "LoadOnly", true, false, 0 },
        { "None", true, false, 0x3003000Fu },
        { "NoCode", false, false, 0x3003000Eu },
        { "Proxy", true, true, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops here on a missing record, because the checks below dereference it.
        auto r = recordNamed(c.name);
        ASSERT_TRUE(r);
        EXPECT_EQ(flag(r, kXTPL_IsLoadedKey), c.loaded);
        EXPECT_EQ(flag(r, kXTPL_IsStartedKey), c.started);
        EXPECT_EQ(errorOf(r), c.error);
    }
    const auto notices = takeNotices();
    for (const char* loaded : { "6/7:Fail.so", "6/7:Kept.so", "6/7:LoadOnly.so", "6/7:None.so", "6/8:Proxy.so" })
        EXPECT_NE(std::find(notices.begin(), notices.end(), loaded), notices.end()) << loaded;
    // The notice 6/8 reports a start that succeeded, so a failed one must not send it.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "6/8:Fail.so"), 0);

    // A load-only plug-in starts only with an instance brought by the request.
    EXPECT_FALSE(loader_->startPluginByProvides(fnd::Value("pc"), fnd::Value())->hasError());
    EXPECT_TRUE(LoaderTestJournal::shared().take().empty());
    // The class can be created by name because its module was loaded by the request above, even
    // though the plug-in has not started.
    fnd::Ref<fnd::Object> instance = fnd::ClassRegistry::shared().createInstance("LoaderPlugC");
    ASSERT_TRUE(instance);
    EXPECT_FALSE(loader_->startPluginByProvides(fnd::Value("pc"), fnd::Value(instance))->hasError());
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "C@main" }));
    EXPECT_TRUE(flag(recordNamed("LoadOnly"), kXTPL_IsStartedKey));
    EXPECT_FALSE(loader_->startPluginByName(fnd::Value("Kept"))->hasError());
    // The list also holds the records that failed earlier, and the answer is still free of errors.
    // Kept has no retained instance, so neither its name nor the list gets it started.
    EXPECT_FALSE(loader_->startPlugins(fnd::Value(loader_->plugins()))->hasError());
    EXPECT_FALSE(flag(recordNamed("Kept"), kXTPL_IsStartedKey));
}

TEST_F(XTLoaderTest, DependencyCyclesAreReportedAndNotStarted)
{
    // X needs "py" from Y and Y needs "px" from X, a cycle of two. Self needs what it provides
    // itself, the shortest cycle. User needs "px" but nothing needs User, so it stands outside.
    makeBundle("X", "LoaderPlugA", { { "XTProvides", fnd::Value("px") }, { "XTDependencies", fnd::Value(names({ "py" })) }, { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("Y", "LoaderPlugB", { { "XTProvides", fnd::Value("py") }, { "XTDependencies", fnd::Value(names({ "px" })) }, { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("Self", "LoaderPlugC", { { "XTProvides", fnd::Value("ps") }, { "XTDependencies", fnd::Value(names({ "ps" })) }, { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("User", "LoaderPlugA", { { "XTDependencies", fnd::Value(names({ "px" })) }, { "XTRetainInstance", fnd::Value(true) } });

    EXPECT_EQ(loadAll()->errorCode(), kXTPL_ErrorDependencyCycle);
    for (const char* n : { "X", "Y", "Self" }) {
        SCOPED_TRACE(n);
        EXPECT_EQ(errorOf(recordNamed(n)), kXTPL_ErrorDependencyCycle);
        EXPECT_FALSE(flag(recordNamed(n), kXTPL_IsStartedKey));
    }
    // A plug-in that only depends on the cycle starts, as with a missing dependency.
    EXPECT_TRUE(flag(recordNamed("User"), kXTPL_IsStartedKey));
    // X and User share the class LoaderPlugA, so the journal alone cannot tell whose start this
    // is; the flags checked above show that it is User's.
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "A@main" }));
}

TEST_F(XTLoaderTest, RefusesFoldersAndBundlesOthersControl)
{
    makeBundle("Good", "LoaderPlugA", { { "XTRetainInstance", fnd::Value(true) } });
    // A folder that is not configured: nothing is scanned.
    auto refused = loader_->load(fnd::Value("brick"), fnd::Value(), fnd::Value(), fnd::Value(folder_.string()), fnd::Value());
    EXPECT_EQ(refused->errorCode(), kXTPL_ErrorUntrustedFolder);
    EXPECT_EQ(loader_->plugins()->count(), 0u);
    // A refused request still sends its opening and closing notices, so a listener can count on
    // the pair.
    EXPECT_EQ(takeNotices(), (std::vector<std::string> { "6/5", "6/6" }));

    // The built-in folder is configured; when it does not exist the request
    // ends with its two notices and success.
    ASSERT_FALSE(fs::exists(XTLoader::defaultPluginsFolder().str()));
    EXPECT_FALSE(loader_->load(fnd::Value("brick"), fnd::Value(), fnd::Value(), fnd::Value(), fnd::Value())->hasError());
    EXPECT_EQ(takeNotices(), (std::vector<std::string> { "6/5", "6/6" }));

    // A configured folder that others can write.
    XTLoader::addPluginFolder(fnd::String(folder_.string()));
    // The folder's own mode is enough for a refusal, although the bundle inside is unchanged.
    fs::permissions(folder_, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(loadAll()->errorCode(), kXTPL_ErrorUntrustedFolder);
    fs::permissions(folder_, fs::perms::others_write, fs::perm_options::remove);

    // A bundle whose module the group can write is not loaded.
    const fs::path weak = makeBundle("Weak", "LoaderPlugB", { { "XTRetainInstance", fnd::Value(true) } });
    // Has to follow makeBundle(), whose tidyModes() would set the module back to 644.
    fs::permissions(weak / "Contents/Linux/Weak.so", fs::perms::group_write, fs::perm_options::add);
    // Weak's refusal is the answer of the request, but it does not hold back Good, which starts in
    // this same request.
    EXPECT_EQ(loadAll()->errorCode(), kXTPL_ErrorUnableToLoadCode);
    EXPECT_EQ(errorOf(recordNamed("Weak")), kXTPL_ErrorUnableToLoadCode);
    // Asks the bundle as well as the record, to prove that no code of the module came in.
    EXPECT_FALSE(fnd::Bundle::bundleWithPath(fnd::String(weak.string()))->isLoaded());
    EXPECT_TRUE(flag(recordNamed("Good"), kXTPL_IsStartedKey));
}

TEST_F(XTLoaderTest, ARequestedProtocolMustBeDeclaredBeforeCodeLoads)
{
    const fs::path silent = makeBundle("Silent", "LoaderPlugA", { { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("Declared", "LoaderPlugB", { { "XTProtocols", fnd::Value(names({ "XTLoadable" })) }, { "XTRetainInstance", fnd::Value(true) } });
    // Lying names the protocol in its Info.plist, as a single string instead of an array, but its
    // principal class is LoaderPlugNone.
    makeBundle("Lying", "LoaderPlugNone", { { "XTProtocols", fnd::Value("XTLoadable") }, { "XTRetainInstance", fnd::Value(true) } });

    // A plug-in that does not fit the requested protocol is skipped and does not make the request
    // fail.
    EXPECT_FALSE(loadAll(fnd::Value(), fnd::Value("XTLoadable"))->hasError());
    // Checked on the bundle for Silent only: without a declaration its code must not be loaded at
    // all. For Lying the test looks at the record alone.
    EXPECT_FALSE(fnd::Bundle::bundleWithPath(fnd::String(silent.string()))->isLoaded());
    for (const char* n : { "Silent", "Lying" }) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(flag(recordNamed(n), kXTPL_IsLoadedKey)); // left not loaded, without error
        EXPECT_EQ(errorOf(recordNamed(n)), 0u);
    }
    EXPECT_TRUE(flag(recordNamed("Declared"), kXTPL_IsStartedKey));
}

TEST_F(XTLoaderTest, MainThreadStartGoesThroughTheMainThreadHandler)
{
    makeBundle("Main", "LoaderPlugA", { { "XTStartOnMainThread", fnd::Value(true) }, { "XTRetainInstance", fnd::Value(true) } });
    EXPECT_FALSE(loadAll()->hasError());
    // The request only posts a start message, 1/3, and returns; nothing has run yet.
    EXPECT_TRUE(LoaderTestJournal::shared().take().empty());
    // Must hold before sent[2] is read below.
    ASSERT_EQ(recorder_->sent.size(), 4u); // 6/5, 6/7, 1/3, 6/6
    // Keeps its own reference, since takeNotices() empties the recorder's list before the handler
    // gets the message.
    auto request = recorder_->sent[2];
    EXPECT_EQ(request->category(), kXTCategoryMainThread);
    EXPECT_EQ(request->task(), kXTMainThreadStartPlugin);
    takeNotices();

    // Another loader's handler leaves the record alone.
    XTLoader::initWithThread(msgtest::NoticeRecorder::create())->mainThreadStartHandler(request);
    EXPECT_FALSE(flag(recordNamed("Main"), kXTPL_IsStartedKey));

    loader_->mainThreadStartHandler(request);
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "A@main" }));
    EXPECT_TRUE(flag(recordNamed("Main"), kXTPL_IsStartedKey));
    // The start notice comes from the handler, after the request has already closed with 6/6.
    EXPECT_EQ(takeNotices(), (std::vector<std::string> { "6/8:Main.so" }));
}

TEST_F(XTLoaderTest, HubRequestsLoadListAndAnswerFailures)
{
    // The hub's loader lives for the whole process and keeps one record per
    // identifier, so each run uses identifiers of its own.
    static int run = 0;
    const std::string suffix = std::to_string(++run);
    makeBundle("HubA" + suffix, "LoaderPlugA", { { "XTRetainInstance", fnd::Value(true) } });
    makeBundle("HubFail" + suffix, "LoaderPlugFail", { { "XTRetainInstance", fnd::Value(true) } });
    // The request goes through the hub instead of loadAll(), so the folder has to be configured
    // here.
    XTLoader::addPluginFolder(fnd::String(folder_.string()));

    auto load = XTMessage::createWithCategory(kXTCategoryPluginControl, kXTPluginControlLoad);
    load->payload()->setObject(fnd::Value("brick"), fnd::Value(kXTPL_TypeKey));
    load->payload()->setObject(fnd::Value(folder_.string()), fnd::Value(kXTPL_PathKey));
    // Returns once the hub has answered, which is why the error code and the journal can be read
    // straight away.
    XTThread::mainThread()->sendMessageSynch(load);
    EXPECT_EQ(load->errorCode(), 0x30010001u);
    // Started on the hub thread.
    EXPECT_EQ(LoaderTestJournal::shared().take(), (std::vector<std::string> { "A@other", "Fail@other" }));

    auto list = XTMessage::createWithCategory(kXTCategoryPluginControl, kXTPluginControlList);
    XTThread::mainThread()->sendMessageSynch(list);
    auto records = list->payload()->objectForKey(fnd::Value(kXTPL_ListKey)).asArray();
    ASSERT_TRUE(records);
    // A lower bound only, because the hub's loader keeps the records of earlier runs.
    EXPECT_GE(records->count(), 2u);
}

} // namespace
