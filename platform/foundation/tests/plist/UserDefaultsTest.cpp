// User defaults: the search list's order, typed getters, persistence through
// the domain files (under the test's temporary XDG_CONFIG_HOME), refused
// domain names and values, and concurrent use.

#include "fnd/UserDefaults.hpp"

#include "fnd/Error.hpp"
#include "fnd/Exception.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace fnd;

namespace {

// Turns a domain name into the path its file is expected at, so "com.example.persist" becomes
// com.example.persist.plist inside the defaults folder. Tests use it both to look for files the
// class wrote and to plant files for it to read, so it must follow the class's own naming.
std::string domainFile(const String& domain)
{
    return UserDefaults::defaultsFolder().str() + "/" + domain.str() + ".plist";
}

} // namespace

TEST(UserDefaults, FolderFollowsXDGConfigHome)
{
    // XDG_CONFIG_HOME has to be set before this runs, because a std::string can't be built from
    // the null pointer getenv returns for an unset variable.
    EXPECT_EQ(UserDefaults::defaultsFolder().str(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/fnd-defaults");
    EXPECT_FALSE(UserDefaults::standard().applicationDomainName().isEmpty());
}

TEST(UserDefaults, TypedGettersConvert)
{
    Ref<UserDefaults> d = UserDefaults::create();
    // Registered values are converted when they are read, so a single dictionary can feed the
    // getters strings, numbers and arrays.
    d->registerDefaults(*Dictionary::create({
        { Value("yesText"), Value("YES") },
        { Value("noText"), Value("NO") },
        { Value("one"), Value(1) },
        { Value("zero"), Value(0.0) },
        { Value("numberText"), Value(" 42") },
        { Value("real"), Value(2.5) },
        { Value("words"), Value(Array::create({ Value("a"), Value("b") })) },
        { Value("mixed"), Value(Array::create({ Value("a"), Value(1) })) },
    }));
    EXPECT_TRUE(d->boolForKey("yesText"));
    EXPECT_FALSE(d->boolForKey("noText"));
    EXPECT_TRUE(d->boolForKey("one"));
    EXPECT_FALSE(d->boolForKey("zero"));
    // A missing key reads as false, just like a stored "NO" or 0.0; only objectForKey can tell
    // them apart.
    EXPECT_FALSE(d->boolForKey("absent"));
    // The leading space in " 42" is skipped rather than making the text unparsable.
    EXPECT_EQ(d->integerForKey("numberText"), 42);
    EXPECT_EQ(d->integerForKey("real"), 2);
    EXPECT_EQ(d->doubleForKey("real"), 2.5);
    EXPECT_EQ(d->stringForKey("real"), "2.5");
    EXPECT_EQ(d->stringForKey("absent"), "");
    // stringArrayForKey is all or nothing: the single number in "mixed" makes it return null,
    // while arrayForKey still hands out that same array.
    EXPECT_TRUE(d->stringArrayForKey("words"));
    EXPECT_FALSE(d->stringArrayForKey("mixed"));
    EXPECT_TRUE(d->arrayForKey("mixed"));
    EXPECT_FALSE(d->dictionaryForKey("words"));
}

TEST(UserDefaults, SearchListOrder)
{
    // A "-key value" pair becomes an entry under the key without its dash. The list text is parsed
    // as a property list, giving two elements, the second being "b c" without its quotes. "loose"
    // has no dash, and "-order.flag" comes last with nothing after it.
    Ref<UserDefaults> d = UserDefaults::create({ String("-order.color"), String("red"), String("-order.list"),
        String("(a, \"b c\")"), String("loose"), String("-order.flag") });
    d->setPersistentDomain(*Dictionary::create({ { Value("order.color"), Value("blue") }, { Value("order.size"), Value(3) } }),
        String(NSGlobalDomain));
    // Two of these keys collide on purpose: order.size is also in the global domain (3 against 1)
    // and order.app is also set on the application domain. order.shape exists only here, so it
    // shows that the search reaches the last layer.
    d->registerDefaults(*Dictionary::create({ { Value("order.size"), Value(1) }, { Value("order.shape"), Value("round") },
        { Value("order.app"), Value("registered") } }));
    d->setObject(Value("application"), "order.app");

    EXPECT_EQ(d->stringForKey("order.color"), "red"); // arguments win
    ASSERT_TRUE(d->arrayForKey("order.list"));
    EXPECT_EQ(d->arrayForKey("order.list")->objectAtIndex(1).asString(), "b c");
    EXPECT_FALSE(d->objectForKey("order.flag")); // a flag without a value
    EXPECT_EQ(d->stringForKey("order.app"), "application"); // application before registration
    EXPECT_EQ(d->integerForKey("order.size"), 3); // global before registration
    EXPECT_EQ(d->stringForKey("order.shape"), "round");

    // The merged dictionary has to resolve collisions exactly as the single-key getters do, so the
    // same winners are expected again.
    Ref<Dictionary> all = d->dictionaryRepresentation();
    EXPECT_EQ(all->objectForKey(Value("order.color")).asString(), "red");
    EXPECT_EQ(all->objectForKey(Value("order.size")).integerValue(), 3);
    EXPECT_EQ(all->objectForKey(Value("order.app")).asString(), "application");
    EXPECT_FALSE(all->isMutable());
}

TEST(UserDefaults, SynchronizeWritesADomainThatAFreshObjectReads)
{
    // Changes live in the object that made them until synchronize, which both writes them out and
    // reads in what others wrote. The test uses separate objects so that a value can only pass
    // between them through the file.
    const String name("com.example.persist");
    {
        Ref<UserDefaults> writer = UserDefaults::create();
        // The non-ASCII string checks that text encoding survives the trip through the XML file.
        writer->setPersistentDomain(*Dictionary::create({ { Value("n"), Value(7) }, { Value("s"), Value("é") } }), name);
        EXPECT_FALSE(std::filesystem::exists(domainFile(name))); // nothing written before synchronize
        Ref<Error> error;
        ASSERT_TRUE(writer->synchronize(&error)) << (error ? error->localizedDescription().str() : "");
    }
    plist::Format format {};
    Value stored = plist::readFile(String(domainFile(name)), plist::Mutability::Immutable, &format);
    EXPECT_EQ(format, plist::Format::XML);
    ASSERT_TRUE(stored.asDictionary());

    Ref<UserDefaults> reader = UserDefaults::create();
    Ref<Dictionary> domain = reader->persistentDomainForName(name);
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->objectForKey(Value("n")).integerValue(), 7);
    EXPECT_EQ(domain->objectForKey(Value("s")).asString(), "é");

    // A long-lived object picks up another writer's change after synchronize.
    Ref<UserDefaults> other = UserDefaults::create();
    other->setPersistentDomain(*Dictionary::create({ { Value("n"), Value(8) } }), name);
    ASSERT_TRUE(other->synchronize());
    // The file already holds 8 here, but reader keeps answering from what it loaded earlier until
    // its own synchronize.
    EXPECT_EQ(reader->persistentDomainForName(name)->objectForKey(Value("n")).integerValue(), 7);
    ASSERT_TRUE(reader->synchronize());
    EXPECT_EQ(reader->persistentDomainForName(name)->objectForKey(Value("n")).integerValue(), 8);

    // Removing the domain deletes its file.
    other->removePersistentDomainForName(name);
    // Removal is pending like any other change; the file goes away only with this call.
    ASSERT_TRUE(other->synchronize());
    EXPECT_FALSE(std::filesystem::exists(domainFile(name)));
    EXPECT_FALSE(UserDefaults::create()->persistentDomainForName(name));
}

TEST(UserDefaults, ApplicationDomainRoundTrip)
{
    Ref<UserDefaults> d = UserDefaults::create();
    d->setBool(true, "app.flag");
    d->setInteger(-3, "app.count");
    // 0.25 is exact in binary, so the value read back can be compared with plain equality.
    d->setDouble(0.25, "app.ratio");
    ASSERT_TRUE(d->synchronize());
    Ref<UserDefaults> fresh = UserDefaults::create();
    EXPECT_TRUE(fresh->boolForKey("app.flag"));
    EXPECT_EQ(fresh->integerForKey("app.count"), -3);
    EXPECT_EQ(fresh->doubleForKey("app.ratio"), 0.25);
    fresh->removeObjectForKey("app.count");
    fresh->setObject(Value(), "app.ratio"); // nil removes too
    ASSERT_TRUE(fresh->synchronize());
    // A third object proves that the removals reached the disk. app.flag stays stored when the
    // test ends, so a test sharing this folder must not expect that key to be absent.
    Ref<UserDefaults> last = UserDefaults::create();
    EXPECT_TRUE(last->boolForKey("app.flag"));
    EXPECT_FALSE(last->objectForKey("app.count"));
    EXPECT_FALSE(last->objectForKey("app.ratio"));
}

TEST(UserDefaults, StoredValuesAreCopies)
{
    Ref<UserDefaults> d = UserDefaults::create();
    Ref<Array> list = Array::createMutable();
    list->addObject(Value("first"));
    d->setObject(Value(list), "copy.list");
    // Changing the caller's array after the set must not reach the stored value, hence the count
    // of 1 below.
    list->addObject(Value("second"));
    Ref<Array> stored = d->arrayForKey("copy.list");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->count(), 1u);
    EXPECT_FALSE(stored->isMutable());
}

TEST(UserDefaults, RefusesBadValuesAndDomainNames)
{
    Ref<UserDefaults> d = UserDefaults::create();
    try {
        d->setObject(Value(Array::create({ Value::null() })), "bad");
        // FAIL returns from the test, so the checks below run only if the exception was thrown.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
    }
    // The refused set must leave no trace of the key.
    EXPECT_FALSE(d->objectForKey("bad"));

    // Domain names end up in a file name.
    const std::string tooLong(242, 'n');
    for (const std::string& name : { std::string(), std::string("."), std::string(".."), std::string("../escape"),
             std::string("a/b"), std::string(".hidden"), tooLong }) {
        SCOPED_TRACE(name);
        // Unlike a bad value, a bad domain name raises no exception: the call is ignored and the
        // domain stays absent.
        d->setPersistentDomain(*Dictionary::create({ { Value("k"), Value("v") } }), String(name));
        EXPECT_FALSE(d->persistentDomainForName(String(name)));
        d->removePersistentDomainForName(String(name)); // ignored too
    }
    // Refused names leave nothing pending that could make this fail.
    EXPECT_TRUE(d->synchronize());
    EXPECT_FALSE(std::filesystem::exists(UserDefaults::defaultsFolder().str() + "/../escape.plist"));
    EXPECT_FALSE(std::filesystem::exists(UserDefaults::defaultsFolder().str() + "/.hidden.plist"));
    // The longest name that fits a file name works.
    const String longest(std::string(241, 'n'));
    // 241 characters are accepted and 242 refused above, so these two lengths pin the limit from
    // both sides.
    d->setPersistentDomain(*Dictionary::create({ { Value("k"), Value("v") } }), longest);
    ASSERT_TRUE(d->synchronize());
    EXPECT_TRUE(UserDefaults::create()->persistentDomainForName(longest));
    d->removePersistentDomainForName(longest);
    ASSERT_TRUE(d->synchronize());
}

TEST(UserDefaults, GlobalDomainFileJoinsTheSearchList)
{
    // The global domain's file as another program would have written it.
    const std::string file = domainFile(String(NSGlobalDomain));
    // The test writes this file itself, so the folder must exist even if no synchronize has
    // created it yet.
    std::filesystem::create_directories(UserDefaults::defaultsFolder().str());
    ASSERT_TRUE(plist::writeFile(String(file),
        Value(Dictionary::create({ { Value("global.only"), Value("g") }, { Value("global.shared"), Value("from global") } })),
        plist::Format::XML, true));
    // Created after the file is in place, so the global values below come from disk.
    Ref<UserDefaults> d = UserDefaults::create({ String("-global.argument"), String("a") });
    d->setObject(Value("from application"), "global.shared");
    d->registerDefaults(*Dictionary::create({ { Value("global.only"), Value("registered") },
        { Value("global.registered"), Value("r") } }));

    EXPECT_EQ(d->stringForKey("global.only"), "g");
    // Asking for one domain by name bypasses the search list, so the application's value for
    // global.shared does not hide the global one here.
    Ref<Dictionary> global = d->persistentDomainForName(String(NSGlobalDomain));
    ASSERT_TRUE(global);
    EXPECT_EQ(global->objectForKey(Value("global.shared")).asString(), "from global");
    // ".GlobalPreferences" (the platform's file name of the global domain) reads the same domain.
    Ref<Dictionary> preferences = d->persistentDomainForName(".GlobalPreferences");
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->objectForKey(Value("global.only")).asString(), "g");
    // dictionaryRepresentation: arguments, application, global, registration.
    Ref<Dictionary> all = d->dictionaryRepresentation();
    EXPECT_EQ(all->objectForKey(Value("global.argument")).asString(), "a");
    EXPECT_EQ(all->objectForKey(Value("global.shared")).asString(), "from application");
    EXPECT_EQ(all->objectForKey(Value("global.only")).asString(), "g");
    EXPECT_EQ(all->objectForKey(Value("global.registered")).asString(), "r");
    // Dropped before synchronize so that the application domain isn't saved with this key.
    d->removeObjectForKey("global.shared");
    ASSERT_TRUE(d->synchronize());
    // A leftover global file would feed its keys into the search list of objects created by later
    // tests.
    std::filesystem::remove(file);
}

TEST(UserDefaults, DomainFileThatIsNoRegularFileReadsEmpty)
{
    // A pipe at a domain's file would block a reader forever.
    const String name("com.example.pipe");
    std::filesystem::create_directories(UserDefaults::defaultsFolder().str());
    // mkfifo fails if the path already exists, so the pipe has to be removed at the end for a
    // repeated run in the same folder.
    ASSERT_EQ(::mkfifo(domainFile(name).c_str(), 0600), 0);
    EXPECT_FALSE(UserDefaults::create()->persistentDomainForName(name));
    std::filesystem::remove(domainFile(name));
}

// Four threads share one object. Each writes its own key and reads its neighbour's, with thread 3
// wrapping round to thread.0, while synchronize runs in between.
TEST(UserDefaults, ConcurrentUse)
{
    Ref<UserDefaults> d = UserDefaults::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([d, t] {
            for (int i = 0; i < 200; ++i) {
                d->setInteger(i, String::format("thread.%d", t));
                (void)d->integerForKey(String::format("thread.%d", (t + 1) % 4));
                // True for i = 0, 50, 100 and 150, so 16 synchronize calls overlap with sets from
                // the other threads, and none of them may lose a pending value.
                if (i % 50 == 0)
                    d->synchronize();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each thread goes on setting values up to 199 after its own last synchronize at 150, so this
    // call after the joins is what guarantees the final values are on disk.
    ASSERT_TRUE(d->synchronize());
    Ref<UserDefaults> fresh = UserDefaults::create();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(fresh->integerForKey(String::format("thread.%d", t)), 199);
}
