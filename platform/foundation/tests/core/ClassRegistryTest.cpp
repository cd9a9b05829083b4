// ClassInfo and ClassRegistry: classes by name, kind and exact-class tests,
// protocols, factories, method tables, property tables (key-value coding),
// the loading owner and the monitor.

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

using fnd::Value;

// Gives the class registry three small classes and checks what can be done with them by name:
// lookup, creation, protocol and kind tests, calling methods and reading or writing properties. A
// set-up function per class fills its tables through a builder, and the tests then work through
// strings and selectors that are resolved against those tables. A subclass adds little of its own,
// which shows what is inherited. The last two tests cover the owner recorded for a class at
// registration, which depends on the registering thread, and the monitor of an object.
class TestCacheRequest : public fnd::Object {
    FND_CLASS(TestCacheRequest, fnd::Object)
    TestCacheRequest() = default;

    double opacity() const { return opacity_; }
    void setOpacity(double v) { opacity_ = v; }
    fnd::String title() const { return title_; }
    void setTitle(fnd::String t) { title_ = std::move(t); }
    int64_t doubled(int64_t v) const { return 2 * v; }
    void poke() { ++pokes; }

    // Counts calls of poke(). It is not registered as a property, so the tests read it directly.
    int pokes = 0;
    // Registered through its member pointer, so key-value coding reads and writes it without
    // accessors.
    int32_t count = 3;

private:
    // The starting value matters: a test reads 1.0 from a fresh subclass instance through the
    // inherited table.
    double opacity_ = 1.0;
    fnd::String title_;
};

// Registers one protocol and no properties or methods, so whatever else it answers to comes from
// TestCacheRequest.
class TestCOWRequest final : public TestCacheRequest {
    FND_CLASS(TestCOWRequest, TestCacheRequest)
    TestCOWRequest() = default;
    // Reached when no property table in the class chain has the key. "anything" gives "anything!",
    // whereas the base class throws for such a key.
    Value valueForUndefinedKey(std::string_view key) const override { return Value(fnd::String(key) + "!"); }
};

// Its constructor is private and needs an id, so the registry cannot make one without arguments
// and has to go through a named factory.
class TestFactoryOnly final : public fnd::Object {
    FND_CLASS(TestFactoryOnly, fnd::Object)
    static fnd::Ref<TestFactoryOnly> create(fnd::String id) { return fnd::Ref<TestFactoryOnly>::adopt(new TestFactoryOnly(std::move(id))); }
    fnd::String id;

private:
    explicit TestFactoryOnly(fnd::String i) : id(std::move(i)) { }
};

namespace {
// The order of the property and member calls is visible from outside: ownPropertyKeys() is
// expected to return opacity, title, count.
void setUpRequest(fnd::ClassBuilder<TestCacheRequest>& c)
{
    c.protocol("XTCacheKey");
    c.protocol("XTLoadable");
    c.property("opacity", &TestCacheRequest::opacity, &TestCacheRequest::setOpacity);
    c.property("title", &TestCacheRequest::title, &TestCacheRequest::setTitle);
    c.member("count", &TestCacheRequest::count);
    // The colon is part of the selector name and stands for the one argument; "poke" takes none
    // and has no colon.
    c.method("doubled:", &TestCacheRequest::doubled);
    c.method("poke", &TestCacheRequest::poke);
}
// XTCacheKey and XTLoadable are not repeated here, since conformance is inherited from the
// superclass.
void setUpCOW(fnd::ClassBuilder<TestCOWRequest>& c)
{
    c.protocol("XTCacheCOWing");
}
void setUpFactoryOnly(fnd::ClassBuilder<TestFactoryOnly>& c)
{
    // The signature is part of the lookup, so callers must ask with exactly this type. That is why
    // the lambda returns a Ref to Object instead of the concrete class.
    c.namedFactory<fnd::Ref<fnd::Object>(fnd::String)>("initWithIdentifier",
        [](fnd::String id) { return fnd::Ref<fnd::Object>(TestFactoryOnly::create(std::move(id))); });
}
} // namespace

// Ties each class to its set-up function. The third is registered as DGTestFactoryOnly, so a
// lookup by its C++ name would not use the right string.
FND_DEFINE_CLASS(TestCacheRequest, setUpRequest)
FND_DEFINE_CLASS(TestCOWRequest, setUpCOW)
FND_DEFINE_CLASS_NAMED(TestFactoryOnly, "DGTestFactoryOnly", setUpFactoryOnly)

TEST(ClassRegistry, ClassesByName)
{
    auto& registry = fnd::ClassRegistry::shared();
    const fnd::ClassInfo* cls = registry.classNamed("TestCOWRequest");
    ASSERT_NE(cls, nullptr);
    // Compares addresses: a lookup by name and staticClass() must give the same ClassInfo, as
    // class tests are made against that object.
    EXPECT_EQ(cls, &TestCOWRequest::staticClass());
    EXPECT_EQ(cls->superclass(), &TestCacheRequest::staticClass());
    EXPECT_EQ(registry.classNamed("NoSuchClass"), nullptr);
    EXPECT_NE(registry.classNamed("NSObject"), nullptr);
    EXPECT_NE(registry.classNamed("NSMutableDictionary"), nullptr);
    EXPECT_NE(registry.classNamed("NSString"), nullptr);
    auto instance = registry.createInstance("TestCOWRequest");
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->className(), "TestCOWRequest");
    EXPECT_FALSE(registry.createInstance("DGTestFactoryOnly")); // no plain factory
    // Yields a pointer to the stored factory, or null if there is none, hence the check before it
    // is called.
    const auto* named = registry.classNamed("DGTestFactoryOnly")->namedFactory<fnd::Ref<fnd::Object>(fnd::String)>("initWithIdentifier");
    ASSERT_NE(named, nullptr);
    auto made = fnd::dynamicRefCast<TestFactoryOnly>((*named)(fnd::String("id-1")));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id, "id-1");
    // Same name but another signature: the lookup gives null instead of a factory that would be
    // called with the wrong arguments.
    EXPECT_EQ(registry.classNamed("DGTestFactoryOnly")->namedFactory<fnd::Ref<fnd::Object>()>("initWithIdentifier"), nullptr);
    auto dict = registry.createInstance("NSMutableDictionary");
    ASSERT_TRUE(dict);
    // The registered name decides the state of the new object: asked for as NSMutableDictionary,
    // the Dictionary comes out mutable.
    EXPECT_TRUE(fnd::dynamicRefCast<fnd::Dictionary>(dict)->isMutable());
}

TEST(ClassRegistry, KindExactClassAndProtocols)
{
    auto cow = fnd::make<TestCOWRequest>();
    auto plain = fnd::make<TestCacheRequest>();
    EXPECT_TRUE(cow->isKindOfClass(TestCacheRequest::staticClass()));
    EXPECT_TRUE(cow->isKindOfClass(fnd::Object::staticClass()));
    // The kind test accepts superclasses, the member test accepts the exact class only.
    EXPECT_FALSE(cow->isMemberOfClass(TestCacheRequest::staticClass()));
    EXPECT_TRUE(cow->isMemberOfClass(TestCOWRequest::staticClass()));
    EXPECT_FALSE(plain->isKindOfClass(TestCOWRequest::staticClass()));
    EXPECT_TRUE(cow->conformsTo("XTLoadable")); // inherited
    EXPECT_TRUE(cow->conformsTo("XTCacheCOWing"));
    EXPECT_FALSE(plain->conformsTo("XTCacheCOWing"));
    EXPECT_FALSE(plain->conformsTo("NSDiscardableContent"));
    auto loadable = fnd::ClassRegistry::shared().classesConformingTo("XTLoadable");
    // The subclass never names XTLoadable itself, so the search by protocol must take inherited
    // conformance into account.
    EXPECT_NE(std::find(loadable.begin(), loadable.end(), &TestCOWRequest::staticClass()), loadable.end());
    EXPECT_EQ(fnd::stringFromClass(plain->objectClass()), "TestCacheRequest");
}

TEST(ClassRegistry, MethodTablesOnly)
{
    auto request = fnd::make<TestCOWRequest>();
    EXPECT_TRUE(request->respondsToSelector(fnd::Selector("doubled:")));
    // Names that are not in a method table are refused, however familiar they are from
    // Objective-C.
    EXPECT_FALSE(request->respondsToSelector(fnd::Selector("dealloc")));
    const Value args[] = { Value(21) };
    // The argument travels as a Value, is converted to int64_t for doubled() and the result is
    // boxed again: 21 gives 42.
    EXPECT_EQ(request->perform(fnd::Selector("doubled:"), args).integerValue(), 42);
    request->perform(fnd::Selector("poke"));
    EXPECT_EQ(request->pokes, 1);
    std::vector<std::string> lines;
    // The sink writes into the local `lines`, so the previous one must be put back before the test
    // can return.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
    // An unknown selector does not throw: it gives nil and writes one log line.
    EXPECT_TRUE(request->perform(fnd::Selector("system:")).isNil());
    // Comes before the ASSERT, which would leave the test with the sink still pointing at a dead
    // vector.
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("unrecognized selector"), std::string::npos);
    // One name is put together at run time, so equality cannot rest on both sides sharing one
    // string literal.
    EXPECT_EQ(fnd::Selector("poke"), fnd::selectorFromString(std::string("po") + "ke"));
    EXPECT_EQ(fnd::Selector("poke").name(), "poke");
}

TEST(KeyValueCoding, PropertyTablesAndUndefinedKeys)
{
    auto request = fnd::make<TestCacheRequest>();
    // 0.25 is exact in binary, so passing from float to double loses nothing.
    request->setValue(Value(0.25f), "opacity");
    EXPECT_DOUBLE_EQ(request->opacity(), 0.25);
    EXPECT_DOUBLE_EQ(request->valueForKey("opacity").doubleValue(), 0.25);
    request->setValue(Value("7"), "count"); // strings convert to scalars
    EXPECT_EQ(request->count, 7);
    request->setValue(Value("Hello"), "title");
    EXPECT_EQ(request->valueForKey("title").asString(), "Hello");
    try {
        request->valueForKey("missing");
        FAIL();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), "NSUnknownKeyException");
        EXPECT_TRUE(e.reason().contains("this class is not key value coding-compliant for the key missing."));
        // The exception also carries the missing key in its user info, so a handler need not parse
        // the reason.
        EXPECT_EQ(e.userInfo()->objectForKey(Value(fnd::NSUnknownUserInfoKey)).asString(), "missing");
    }
    EXPECT_THROW(request->setValue(Value(1), "missing"), fnd::Exception);
    try {
        // A double has no way to hold nil, so the setter is refused with an exception. The title
        // below does accept nil and becomes empty.
        request->setValue(Value(), "opacity");
        FAIL();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    }
    request->setValue(Value(), "title"); // nil on an object key is a plain set
    EXPECT_EQ(request->title(), "");
    auto cow = fnd::make<TestCOWRequest>();
    EXPECT_EQ(cow->valueForKey("anything").asString(), "anything!");
    EXPECT_DOUBLE_EQ(cow->valueForKey("opacity").doubleValue(), 1.0); // inherited table
    // The dictionary holds the request itself, so the write through "req.opacity" further down
    // shows up in request->opacity().
    auto holder = fnd::Dictionary::create({ { Value("req"), Value(request) } });
    EXPECT_EQ(holder->valueForKeyPath("req.title").asString(), "");
    EXPECT_EQ(holder->valueForKeyPath("req.count").intValue(), 7);
    holder->setValueForKeyPath(Value(0.5), "req.opacity");
    EXPECT_DOUBLE_EQ(request->opacity(), 0.5);
    EXPECT_EQ(TestCacheRequest::staticClass().ownPropertyKeys(), (std::vector<std::string> { "opacity", "title", "count" }));
}

TEST(ClassRegistry, LoadingOwnerIsRecorded)
{
    // Only its address is used, as the identity of the owner.
    static int bundleMarker;
    auto& registry = fnd::ClassRegistry::shared();
    // Allocated and never deleted, because the registry still refers to the class after the test
    // has ended.
    static fnd::ClassInfo& loaded = *new fnd::ClassInfo("TestLoadedFromBundle", &fnd::Object::staticClass());
    registry.setLoadingBundle(&bundleMarker);
    EXPECT_EQ(registry.loadingBundle(), &bundleMarker);
    registry.registerClass(loaded);
    // Registers a class while the main thread has a loading bundle set. Its owner stays null, so
    // the setting applies per thread.
    std::thread other([&] {
        static fnd::ClassInfo& elsewhere = *new fnd::ClassInfo("TestRegisteredElsewhere", &fnd::Object::staticClass());
        registry.registerClass(elsewhere);
    });
    // Joining before the reset below makes sure the other registration happened while the marker
    // was still set.
    other.join();
    registry.setLoadingBundle(nullptr);
    auto classes = registry.classesRegisteredBy(&bundleMarker);
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0]->name(), "TestLoadedFromBundle");
    EXPECT_EQ(loaded.owner(), &bundleMarker);
    EXPECT_EQ(registry.classNamed("TestRegisteredElsewhere")->owner(), nullptr);
    EXPECT_EQ(TestCacheRequest::staticClass().owner(), nullptr);
}

TEST(Object, DefaultsAndMonitor)
{
    auto object = fnd::make<TestCacheRequest>();
    EXPECT_TRUE(object->description().hasPrefix("<TestCacheRequest: 0x"));
    EXPECT_EQ(object->descriptionWithPrefix("\t"), fnd::String("\t") + object->description());
    EXPECT_TRUE(object->isEqual(*object));
    // By default equality is identity: two objects with equal fields are not equal.
    EXPECT_FALSE(object->isEqual(*fnd::make<TestCacheRequest>()));
    EXPECT_THROW(object->copy(), fnd::Exception);
    EXPECT_GE(object->sizeOf(), sizeof(TestCacheRequest));
    // A fresh object has no side table. Using the monitor creates one, as the last check shows.
    EXPECT_EQ(object->existingSideTable(), nullptr);
    // A plain int is enough: it is changed and read under the monitor, and read again after the
    // join.
    int counter = 0;
    // Zero means that the thread has not started yet. The id is stored before the thread tries the
    // monitor, so the main thread knows whom to watch.
    std::atomic<pid_t> other { 0 };
    // Declared outside the block so that it can be joined after both guards are gone. A join
    // inside the block would wait for a thread that is itself waiting for the monitor.
    std::thread t;
    {
        fnd::Synchronized outer(*object);
        fnd::Synchronized inner(*object); // recursive on one thread
        t = std::thread([&] {
            other = static_cast<pid_t>(::gettid());
            fnd::Synchronized guard(*object);
            ++counter;
        });
        // The other thread sleeps on the monitor rather than entering it.
        EXPECT_TRUE(lumtest::eventually([&] { return other != 0 && lumtest::isAsleep(other); }));
        // Still zero while the main thread holds the monitor, so the other thread has not entered.
        EXPECT_EQ(counter, 0);
    }
    t.join();
    EXPECT_EQ(counter, 1);
    EXPECT_NE(object->existingSideTable(), nullptr);
}
