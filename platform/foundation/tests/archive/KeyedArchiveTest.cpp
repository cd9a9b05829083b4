// Keyed archives: identity and cycles, class-name mapping, allow-lists,
// typed values by key, coders registered from outside, and failures that
// become errors instead of exceptions.

#include "ArchiveTestSupport.hpp"
#include "fnd/Exception.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/SequentialArchiver.hpp"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace fnd;
using archivetest::describe;

/// The serial layer of a test document: archived under the old name "TPLayer".
class ArchiveTestSerialLayer final : public Object, public Coding {
    FND_CLASS(ArchiveTestSerialLayer, Object)
    ArchiveTestSerialLayer() = default;
    // ArchiveTestAnimatedLayer reads this same key, which is what lets an archive of one class be
    // decoded as the other.
    void encodeWithCoder(Coder& coder) const override { coder.encodeObject(Value(title), "title"); }
    bool initWithCoder(Coder& coder) override
    {
        title = coder.decodeObject("title").asString();
        return true;
    }
    String title;
};

/// Another layer kind that one decoding maps the old name to.
class ArchiveTestAnimatedLayer final : public Object, public Coding {
    FND_CLASS(ArchiveTestAnimatedLayer, Object)
    ArchiveTestAnimatedLayer() = default;
    // Writes nothing: where the tests archive this class, they look only at the class name in the
    // result. The titles it decodes come from archives of ArchiveTestSerialLayer.
    void encodeWithCoder(Coder&) const override { }
    bool initWithCoder(Coder& coder) override
    {
        title = coder.decodeObject("title").asString();
        return true;
    }
    String title;
};

FND_DEFINE_CLASS(ArchiveTestSerialLayer)
FND_DEFINE_CLASS(ArchiveTestAnimatedLayer)

namespace {

// Lists only the node class. The strings, arrays and dictionaries inside the nodes are accepted
// without being named.
const std::vector<const ClassInfo*> kKeyedTestNodeClasses = { &ArchiveTestNode::staticClass() };

// Finds the first entry of $objects whose class is stored under the given name, or answers nil if
// there is none. It expects the archive read as a plain property list, so it sees the names as
// written, before a mapping on the decoding side can change them.
Value keyedTestEntryNamed(const Value& archive, const std::string& className)
{
    Ref<Array> objects = archive.asDictionary()->objectForKey(Value("$objects")).asArray();
    for (const Value& entry : *objects) {
        Ref<Dictionary> d = entry.asDictionary();
        // Skips "$null" and other plain values, which are no dictionaries, and also the class
        // dictionaries, which have $classname but no $class.
        if (!d || !d->containsKey(Value("$class")))
            continue;
        auto* classRef
            = dynamic_cast<plist::UID*>(d->objectForKey(Value("$class")).objectPointer());
        // The UID under $class is a position in $objects. If it holds 4, the fifth entry is the
        // class dictionary whose $classname is compared.
        if (objects->objectAtIndex(classRef->value())
                .asDictionary()
                ->objectForKey(Value("$classname"))
                .asString()
                .str()
            == className)
            return entry;
    }
    return Value();
}

} // namespace

// Checks identity by comparing pointers, since equal copies would pass a comparison by value. It
// also shows that decoding ends although the graph leads back to itself.
TEST(KeyedArchive, SharedObjectsAndCyclesKeepIdentity)
{
    // a and b refer to each other; both hold the same child node and the same
    // dictionary; the root lists a twice.
    Ref<ArchiveTestNode> a = ArchiveTestNode::create("a");
    Ref<ArchiveTestNode> b = ArchiveTestNode::create("b");
    Ref<ArchiveTestNode> child = ArchiveTestNode::create("child");
    Ref<Dictionary> settings = Dictionary::createMutable({ { Value("k"), Value(1) } });
    // From here a and b keep each other alive through their references, until one of the links is
    // cleared.
    a->peer = Value(b);
    b->peer = Value(a);
    a->children = Value(Array::create({ Value(child), Value(settings) }));
    // This is a second array, not the one a holds. Only the child and the settings inside are
    // shared, so the identity checks below compare elements and not the arrays.
    b->children = Value(Array::create({ Value(child), Value(settings) }));
    Ref<Error> error;
    Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(
        Value(Array::create({ Value(a), Value(b), Value(a) })), &error);
    // Done before the assertion, which could leave the test early with the cycle intact. Clearing
    // one of the two links is enough.
    a->peer = Value(); // break the cycle of the originals
    ASSERT_TRUE(data) << describe(error);

    Value root = KeyedUnarchiver::unarchive(*data, kKeyedTestNodeClasses, &error);
    ASSERT_TRUE(root) << describe(error);
    Ref<Array> list = root.asArray();
    ASSERT_EQ(list->count(), 3u);
    auto* ra = dynamic_cast<ArchiveTestNode*>(list->objectAtIndex(0).objectPointer());
    auto* rb = dynamic_cast<ArchiveTestNode*>(list->objectAtIndex(1).objectPointer());
    // Both casts must have worked before the pointers are used below.
    ASSERT_TRUE(ra && rb);
    // The root listed a at positions 0 and 2, so both must hold one instance.
    EXPECT_EQ(list->objectAtIndex(2).objectPointer(), ra);
    EXPECT_EQ(ra->name, "a");
    EXPECT_EQ(rb->name, "b");
    // The cycle is closed with the same instances.
    EXPECT_EQ(ra->peer.objectPointer(), rb);
    EXPECT_EQ(rb->peer.objectPointer(), ra);
    // Shared children are one object each.
    Ref<Array> aChildren = ra->children.asArray();
    Ref<Array> bChildren = rb->children.asArray();
    ASSERT_TRUE(aChildren && bChildren);
    EXPECT_EQ(
        aChildren->objectAtIndex(0).objectPointer(), bChildren->objectAtIndex(0).objectPointer());
    EXPECT_EQ(
        aChildren->objectAtIndex(1).objectPointer(), bChildren->objectAtIndex(1).objectPointer());
    // The settings were created mutable, and the archive has to carry that along with the
    // contents.
    EXPECT_TRUE(aChildren->objectAtIndex(1).asDictionary()->isMutable());
    EXPECT_TRUE(aChildren->objectAtIndex(1).isEqual(Value(settings)));
    ra->peer = Value(); // break the decoded cycle
}

// Reads the archive as an ordinary property list to check how it is stored. A round trip alone
// would not show a layout that only our own reader understands.
TEST(KeyedArchive, ContainerLayout)
{
    Ref<Array> inner = Array::create({ Value("x"), Value("x") });
    Ref<Dictionary> root = Dictionary::createMutable(
        { { Value("list"), Value(inner) }, { Value("again"), Value(inner) } });
    Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(Value(root));
    ASSERT_TRUE(data);
    plist::Format format {};
    // The third argument receives the format that the reader recognised, which the next line
    // checks.
    Value archive = plist::read(*data, plist::Mutability::Immutable, &format);
    ASSERT_EQ(format, plist::Format::Binary);
    Ref<Dictionary> container = archive.asDictionary();
    EXPECT_EQ(container->objectForKey(Value("$archiver")).asString(), "NSKeyedArchiver");
    EXPECT_EQ(container->objectForKey(Value("$version")).integerValue(), 100000);
    Ref<Array> objects = container->objectForKey(Value("$objects")).asArray();
    EXPECT_EQ(objects->objectAtIndex(0).asString(), "$null");
    auto* rootRef = dynamic_cast<plist::UID*>(container->objectForKey(Value("$top"))
                                                  .asDictionary()
                                                  ->objectForKey(Value("root"))
                                                  .objectPointer());
    ASSERT_TRUE(rootRef);
    // Entry 0 is "$null", so the root takes the first free position, 1, ahead of the objects it
    // contains.
    EXPECT_EQ(rootRef->value(), 1u);
    // The dictionary's class dictionary names its superclasses; the array is
    // written once although referenced twice; equal strings are one entry.
    Value dictionaryEntry = keyedTestEntryNamed(archive, "NSMutableDictionary");
    ASSERT_TRUE(dictionaryEntry);
    auto* classRef = dynamic_cast<plist::UID*>(
        dictionaryEntry.asDictionary()->objectForKey(Value("$class")).objectPointer());
    Ref<Dictionary> classDictionary = objects->objectAtIndex(classRef->value()).asDictionary();
    EXPECT_TRUE(classDictionary->objectForKey(Value("$classes"))
                    .isEqual(Value(Array::create({ Value("NSMutableDictionary"),
                        Value("NSDictionary"), Value("NSObject") }))));
    Ref<Array> values = dictionaryEntry.asDictionary()->objectForKey(Value("NS.objects")).asArray();
    ASSERT_EQ(values->count(), 2u);
    // Both values are UIDs, which are equal only if they name the same entry. Two separate copies
    // of the array would have different UIDs, even with equal contents.
    EXPECT_TRUE(values->objectAtIndex(0).isEqual(values->objectAtIndex(1)));
    size_t stringEntries = 0;
    // Adds 1 for an entry that is the string "x" and 0 otherwise. The array lists "x" twice and is
    // itself referenced twice, yet the total must be 1.
    for (const Value& entry : *objects)
        stringEntries += entry.isString() && entry.asString() == "x";
    EXPECT_EQ(stringEntries, 1u);
}

// Goes from the narrowest mapping to the widest. The order matters: the attempt that must fail
// comes before setDefaultClassForClassName, because afterwards the name is known for the rest of
// the process.
TEST(KeyedArchive, ClassNamesMapBothWays)
{
    // Default mappings last for the process: each run takes a name of its own.
    static int round = 0;
    // The first run uses "TPLayer1" and a repeated run "TPLayer2", so a mapping left by one run
    // can't satisfy the failing decode of the next.
    const std::string name = "TPLayer" + std::to_string(++round);
    Ref<ArchiveTestSerialLayer> layer = make<ArchiveTestSerialLayer>();
    layer->title = "Intro";
    KeyedArchiver archiver;
    // This sets the name for one archiver only. The class itself is unchanged, and the unarchiver
    // learns nothing of the new name.
    archiver.setClassName(name, ArchiveTestSerialLayer::staticClass());
    Ref<Error> error;
    Ref<Data> data = archiver.archivedData(Value(layer), &error);
    ASSERT_TRUE(data) << describe(error);
    ASSERT_TRUE(keyedTestEntryNamed(plist::read(*data), name));

    const std::vector<const ClassInfo*> layers
        = { &ArchiveTestSerialLayer::staticClass(), &ArchiveTestAnimatedLayer::staticClass() };
    // No class has that name in this process yet.
    EXPECT_FALSE(KeyedUnarchiver::unarchive(*data, layers, &error));
    // The message has to quote the name as it stands in the archive, since that is what a caller
    // needs in order to register it.
    EXPECT_NE(describe(error).find("\"" + name + "\""), std::string::npos) << describe(error);

    // Registered once per process.
    KeyedUnarchiver::setDefaultClassForClassName(ArchiveTestSerialLayer::staticClass(), name);
    // Cleared so that a failure below prints its own error and not the one expected above.
    error = nullptr;
    Value decoded = KeyedUnarchiver::unarchive(*data, layers, &error);
    ASSERT_TRUE(decoded) << describe(error);
    ASSERT_TRUE(decoded.is<ArchiveTestSerialLayer>());
    EXPECT_EQ(decoded.as<ArchiveTestSerialLayer>()->title, "Intro");

    // One decoding maps the name to another class.
    KeyedUnarchiver unarchiver(*data, layers);
    // The default set above maps the same name to ArchiveTestSerialLayer. The mapping on this
    // unarchiver has to win over it, for this decoding only.
    unarchiver.setClassForClassName(ArchiveTestAnimatedLayer::staticClass(), name);
    Value mapped = unarchiver.decodeRootObject(&error);
    ASSERT_TRUE(mapped.is<ArchiveTestAnimatedLayer>()) << describe(error);
    EXPECT_EQ(mapped.as<ArchiveTestAnimatedLayer>()->title, "Intro");

    // A mapped class must still be allowed.
    error = nullptr;
    // The default mapping finds the class, but the empty list does not include it. Mapping a name
    // gives no permission to decode the class.
    EXPECT_FALSE(KeyedUnarchiver::unarchive(*data, {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), String(NSCocoaErrorDomain));
    EXPECT_EQ(error->code(), 4864);
    EXPECT_NE(describe(error).find("not among the allowed classes"), std::string::npos)
        << describe(error);

    // The archiver's process-wide name applies to archivers that set none.
    KeyedArchiver::setDefaultClassName("TPLayer", ArchiveTestAnimatedLayer::staticClass());
    // The static call offers no place to set a name, so the one found below can only come from the
    // process-wide default.
    Ref<Data> animated
        = KeyedArchiver::archivedDataWithRootObject(Value(make<ArchiveTestAnimatedLayer>()));
    ASSERT_TRUE(animated);
    EXPECT_TRUE(keyedTestEntryNamed(plist::read(*animated), "TPLayer"));
}

// An allow-list applies to the whole graph and not just to the root, while decodeObjectOfClass
// widens it for a single key.
TEST(KeyedArchive, AllowListCoversNestedObjectsAndPerKeyClasses)
{
    Ref<ArchiveTestNode> node = ArchiveTestNode::create("n");
    // The root is a dictionary, which is accepted without being listed. Only the node one level
    // down can make the decode fail.
    Ref<Data> nested = KeyedArchiver::archivedDataWithRootObject(
        Value(Dictionary::create({ { Value("node"), Value(node) } })));
    ASSERT_TRUE(nested);
    Ref<Error> error;
    // Value classes alone are allowed; the node inside the dictionary is not.
    EXPECT_FALSE(KeyedUnarchiver::unarchive(*nested, {}, &error));
    EXPECT_NE(describe(error).find("ArchiveTestNode"), std::string::npos) << describe(error);
    // A superclass in the list allows its subclasses.
    error = nullptr;
    // ArchiveTestNode descends from Object, so naming Object admits it. A list with Object in it
    // is therefore a very wide one.
    EXPECT_TRUE(KeyedUnarchiver::unarchive(*nested, { &Object::staticClass() }, &error))
        << describe(error);

    // decodeObjectOfClass both allows its class and requires it.
    Ref<Data> data;
    {
        // Hooks supply what the probe encodes or decodes, and the block limits how long they last.
        // The encoding hooks are gone before the decoding ones are set, while data is declared
        // outside and survives.
        ProbeHooks hooks(
            [&](const ArchiveTestProbe&, Coder& c) {
                c.encodeObject(Value(node), "node");
                c.encodeObject(Value("text"), "text");
            },
            nullptr);
        data = KeyedArchiver::archivedDataWithRootObject(Value(make<ArchiveTestProbe>()));
    }
    ASSERT_TRUE(data);
    // Names the probe and not the node, so the node can be decoded below only because its key asks
    // for that class.
    const std::vector<const ClassInfo*> probes = { &ArchiveTestProbe::staticClass() };
    {
        ProbeHooks hooks(nullptr, [](ArchiveTestProbe& self, Coder& c) {
            self.payload = c.decodeObjectOfClass("node", ArchiveTestNode::staticClass());
            // If the payload were missing or of another class, this would answer false and the
            // decode would fail.
            return self.payload.is<ArchiveTestNode>();
        });
        error = nullptr;
        EXPECT_TRUE(KeyedUnarchiver::unarchive(*data, probes, &error)) << describe(error);
    }
    {
        ProbeHooks hooks(nullptr, [](ArchiveTestProbe& self, Coder& c) {
            // A string is acceptable in itself, but it is not the array asked for. The hook still
            // answers true, so the failure comes from the error that the coder recorded.
            self.payload = c.decodeObjectOfClass("text", Array::staticClass());
            return true;
        });
        error = nullptr;
        EXPECT_FALSE(KeyedUnarchiver::unarchive(*data, probes, &error));
        EXPECT_NE(describe(error).find("not NSArray"), std::string::npos) << describe(error);
    }
}

// Writes one value of each kind and reads them by key, in an order that need not be the order of
// writing. Then it looks at the stored form of the two that need special treatment.
TEST(KeyedArchive, TypedValuesByKey)
{
    // Starts with a zero byte and ends with 0xFF, so code that took the bytes for text would cut
    // them short or change them.
    const uint8_t raw[] = { 0, 1, 2, 0xFF };
    Ref<Data> payload = Data::create(raw, sizeof raw);
    Ref<Data> data;
    {
        ProbeHooks hooks(
            [&](const ArchiveTestProbe&, Coder& c) {
                // The same four bytes are written in two ways below: as a Data object under
                // "data", which decodeObject reads, and as raw bytes under "bytes", which
                // decodeBytes reads.
                c.encodeInt32(1, "version");
                c.encodeDouble(4.5, "radius");
                c.encodeDouble(0.25, "softness");
                c.encodeFloat(0.3f, "opacity");
                c.encodeObject(Value(payload), "data");
                c.encodeBool(true, "enabled");
                c.encodeInt64(int64_t(1) << 40, "big");
                c.encodeBytes(raw, sizeof raw, "bytes");
                c.encodeInt32(7, "$weird"); // a key that looks like the archive's own
            },
            nullptr);
        data = KeyedArchiver::archivedDataWithRootObject(Value(make<ArchiveTestProbe>()));
    }
    ASSERT_TRUE(data);
    const std::vector<const ClassInfo*> probes = { &ArchiveTestProbe::staticClass() };
    // The expectations sit inside the hook, so they would pass unnoticed if it were never called.
    // This flag proves that it ran to its end.
    bool checked = false;
    ProbeHooks hooks(nullptr, [&](ArchiveTestProbe&, Coder& c) {
        EXPECT_TRUE(c.allowsKeyedCoding());
        EXPECT_EQ(c.decodeInt32("version"), 1);
        EXPECT_EQ(c.decodeDouble("radius"), 4.5);
        EXPECT_EQ(c.decodeDouble("softness"), 0.25);
        EXPECT_EQ(c.decodeFloat("opacity"), 0.3f);
        EXPECT_EQ(c.decodeDouble("opacity"), double(0.3f)); // kept in single precision
        EXPECT_TRUE(c.decodeObject("data").isEqual(Value(payload)));
        EXPECT_TRUE(c.decodeBool("enabled"));
        EXPECT_EQ(c.decodeInt64("big"), int64_t(1) << 40);
        // A span has no equality operator, so its contents are copied into a vector for the
        // comparison.
        std::span<const uint8_t> bytes = c.decodeBytes("bytes");
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
            std::vector<uint8_t>(raw, raw + sizeof raw));
        EXPECT_EQ(c.decodeInt32("$weird"), 7);
        EXPECT_TRUE(c.containsValueForKey("version"));
        EXPECT_FALSE(c.containsValueForKey("missing"));
        // Missing keys answer 0 or nil, and are no error.
        EXPECT_EQ(c.decodeInt32("missing"), 0);
        EXPECT_EQ(c.decodeDouble("missing"), 0.0);
        EXPECT_FALSE(c.decodeBool("missing"));
        EXPECT_FALSE(c.decodeObject("missing"));
        EXPECT_TRUE(c.decodeBytes("missing").empty());
        // Still no error after the five lookups of a missing key. A key of the wrong type is
        // different, as TypeMismatchFailsTheDecode shows.
        EXPECT_FALSE(c.error());
        checked = true;
        return true;
    });
    Ref<Error> error;
    EXPECT_TRUE(KeyedUnarchiver::unarchive(*data, probes, &error)) << describe(error);
    EXPECT_TRUE(checked);
    // The float is stored as a 4-byte real.
    Value entry = keyedTestEntryNamed(plist::read(*data), "ArchiveTestProbe");
    EXPECT_TRUE(entry.asDictionary()->objectForKey(Value("opacity")).isSingle());
    // A leading dollar sign is doubled in the archive and taken off again by the lookup. Without
    // this, a coder's own key "$class" would collide with the reference to the entry's class.
    EXPECT_TRUE(entry.asDictionary()->containsKey(Value("$$weird")));
}

// A typed call that doesn't fit its value answers 0 or nil and records an error on the coder. That
// error fails the whole decode, even though the hook reports success.
TEST(KeyedArchive, TypeMismatchFailsTheDecode)
{
    Ref<Data> data;
    {
        ProbeHooks hooks(
            [](const ArchiveTestProbe&, Coder& c) {
                c.encodeObject(Value("text"), "string");
                // 2^40 is far above the largest 32-bit integer, 2147483647. Its low 32 bits are
                // all zero, so cutting it down would also give 0; only the recorded error shows
                // that the range was checked.
                c.encodeInt64(int64_t(1) << 40, "big");
                // Not a whole number, so reading it as an integer would lose the fraction. The
                // call must answer 0, not 2.
                c.encodeDouble(2.5, "real");
                c.encodeBytes("ab", 2, "bytes");
            },
            nullptr);
        data = KeyedArchiver::archivedDataWithRootObject(Value(make<ArchiveTestProbe>()));
    }
    ASSERT_TRUE(data);
    struct Case {
        const char* label;
        std::function<bool(Coder&)> decode; // answers whether the typed call answered 0 or nil
    };
    const Case cases[] = {
        { "int32 of a string", [](Coder& c) { return c.decodeInt32("string") == 0; } },
        { "int32 of a 64-bit value out of range",
            [](Coder& c) { return c.decodeInt32("big") == 0; } },
        { "int64 of a real", [](Coder& c) { return c.decodeInt64("real") == 0; } },
        { "bool of a string", [](Coder& c) { return !c.decodeBool("string"); } },
        { "double of bytes", [](Coder& c) { return c.decodeDouble("bytes") == 0; } },
        { "bytes of a real", [](Coder& c) { return c.decodeBytes("real").empty(); } },
        { "object of inline bytes", [](Coder& c) { return c.decodeObject("bytes").isNil(); } },
        { "object of the wrong class",
            [](Coder& c) { return c.decodeObjectOfClass("string", Data::staticClass()).isNil(); } },
    };
    // Each case decodes the archive anew, because an error recorded by one would otherwise hide
    // whether the next one records its own.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        bool answeredZero = false;
        bool sawError = false;
        ProbeHooks hooks(nullptr, [&](ArchiveTestProbe&, Coder& c) {
            answeredZero = testCase.decode(c);
            // Read inside the hook to show that the coder can see the error straight after the
            // call, before the decode as a whole has ended.
            sawError = static_cast<bool>(c.error());
            return true; // the recorded error fails the decode anyway
        });
        Ref<Error> error;
        EXPECT_FALSE(
            KeyedUnarchiver::unarchive(*data, { &ArchiveTestProbe::staticClass() }, &error));
        // Both flags start as false, so they also prove that the hook was called and the decode
        // did not fail earlier for another reason.
        EXPECT_TRUE(answeredZero);
        EXPECT_TRUE(sawError);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 4864);
        EXPECT_FALSE(describe(error).empty());
    }
    // Numbers are objects, so decodeObject of an inline number answers it.
    ProbeHooks hooks(nullptr, [](ArchiveTestProbe& self, Coder& c) {
        // Succeeds where the same call on "bytes" fails above: both values are stored inline, but
        // only the number is an object in its own right.
        self.payload = c.decodeObject("real");
        return self.payload.isReal();
    });
    EXPECT_TRUE(KeyedUnarchiver::unarchive(*data, { &ArchiveTestProbe::staticClass() }));
}

// The static archive and unarchive calls turn a failure into an empty result with an error, even
// when a coder throws. The direct calls at the end have no such layer, and their exceptions reach
// the caller.
TEST(KeyedArchive, FailuresBecomeErrorsNotExceptions)
{
    Ref<Error> error;
    // Objects that nothing can archive.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(
        Value(Array::create({ Value(make<ArchiveTestPlain>()) })), &error));
    ASSERT_TRUE(error);
    // Failing to write has a code of its own, different from the 4864 that the failed decodes
    // report.
    EXPECT_EQ(error->code(), 4866);
    EXPECT_NE(describe(error).find("ArchiveTestPlain"), std::string::npos) << describe(error);
    error = nullptr;
    // A UID is a valid property-list value, but an archive uses UIDs for its own references, so
    // one can't be archived as an object.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(plist::UID::create(3)), &error));
    EXPECT_TRUE(error);

    // A coder that calls the sequential interface, or throws, fails the archive.
    {
        // encodeObject without a key belongs to the sequential interface. The keyed archiver
        // raises, and the name of the exception has to survive in the error text.
        ProbeHooks hooks(
            [](const ArchiveTestProbe&, Coder& c) { c.encodeObject(Value(1)); }, nullptr);
        error = nullptr;
        EXPECT_FALSE(
            KeyedArchiver::archivedDataWithRootObject(Value(make<ArchiveTestProbe>()), &error));
        EXPECT_NE(describe(error).find("NSInvalidArgumentException"), std::string::npos)
            << describe(error);
    }
    // With no hooks set, the probe archives without trouble. This one archive serves the decodes
    // below, so their failures come from the hooks.
    Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(Value(make<ArchiveTestProbe>()));
    ASSERT_TRUE(data);
    const std::vector<const ClassInfo*> probes = { &ArchiveTestProbe::staticClass() };
    {
        // The return type is spelled out because the body has no return statement, and the lambda
        // would otherwise return void.
        ProbeHooks hooks(nullptr, [](ArchiveTestProbe&, Coder&) -> bool {
            raise(NSInternalInconsistencyException, String("bad state"));
        });
        error = nullptr;
        EXPECT_FALSE(KeyedUnarchiver::unarchive(*data, probes, &error));
        EXPECT_NE(describe(error).find("bad state"), std::string::npos) << describe(error);
    }
    {
        // Answering false without recording an error is a failure too, and the unarchiver supplies
        // the message itself.
        ProbeHooks hooks(nullptr, [](ArchiveTestProbe&, Coder&) { return false; });
        error = nullptr;
        EXPECT_FALSE(KeyedUnarchiver::unarchive(*data, probes, &error));
        EXPECT_NE(describe(error).find("refused"), std::string::npos) << describe(error);
    }
    {
        ProbeHooks hooks(nullptr, [](ArchiveTestProbe&, Coder& c) {
            // The coder's own error must reach the caller as it is, with code 7 and not the
            // general decoding code. It counts although the hook answers true.
            c.failWithError(Error::create(String("TestDomain"), 7));
            return true;
        });
        error = nullptr;
        EXPECT_FALSE(KeyedUnarchiver::unarchive(*data, probes, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 7);
    }

    // Called directly, the wrong kind of call throws, as the platform raises.
    KeyedArchiver archiver;
    EXPECT_THROW(archiver.encodeObject(Value(1)), Exception);
    // An archiver only writes, so asking it to decode raises whatever the key is.
    EXPECT_THROW(archiver.decodeObject("k"), Exception);
    SequentialArchiver sequential;
    // The sequential format stores no keys, so the mistake is tested in this direction too.
    EXPECT_THROW(sequential.encodeInt32(1, "k"), Exception);
    // The data is good, so the two exceptions below come from the calls: the first is a sequential
    // read, the second a write on a reader.
    KeyedUnarchiver unarchiver(*data);
    int32_t x = 0;
    EXPECT_THROW(unarchiver.decodeValueOfObjCType("i", &x, sizeof x), Exception);
    EXPECT_THROW(unarchiver.encodeInt32(1, "k"), Exception);
}

// Archives the same colours in the keyed and the sequential format. The coder comes from
// registerTestCoder(), so registration has to be done before the first archive is made.
TEST(KeyedArchive, RegisteredCodersAndTheirSubclasses)
{
    ArchiveTestColor::registerTestCoder();
    Ref<ArchiveTestColor> red = ArchiveTestColor::create(1, 0, 0);
    Ref<ArchiveTestCalibratedColor> grey = make<ArchiveTestCalibratedColor>();
    grey->red = grey->green = grey->blue = 0.5;
    Value root(Array::create({ Value(red), Value(grey), Value(red) }));
    // Only the base class is listed. The calibrated colour in the middle of the array gets in as
    // its subclass.
    const std::vector<const ClassInfo*> colors = { &ArchiveTestColor::staticClass() };
    Ref<Error> error;
    Ref<Data> keyed = KeyedArchiver::archivedDataWithRootObject(root, &error);
    ASSERT_TRUE(keyed) << describe(error);
    Value decoded = KeyedUnarchiver::unarchive(*keyed, colors, &error);
    ASSERT_TRUE(decoded) << describe(error);
    EXPECT_TRUE(decoded.isEqual(root));
    // It has to come back as the subclass that was archived, not as the base class named in the
    // list.
    EXPECT_TRUE(decoded.asArray()->objectAtIndex(1).is<ArchiveTestCalibratedColor>());
    // The same red object was put in at both ends, and objects written by a registered coder must
    // keep their identity like the others.
    EXPECT_EQ(decoded.asArray()->objectAtIndex(0).objectPointer(),
        decoded.asArray()->objectAtIndex(2).objectPointer());
    // The coder wrote the platform-style keys.
    Value entry = keyedTestEntryNamed(plist::read(*keyed), "ArchiveTestColor");
    EXPECT_EQ(entry.asDictionary()->objectForKey(Value("NSRed")).doubleValue(), 1.0);

    // The registration made above serves this format too, with nothing further to set up.
    Ref<Data> sequential = SequentialArchiver::archivedDataWithRootObject(root, &error);
    ASSERT_TRUE(sequential) << describe(error);
    Value again = SequentialUnarchiver::unarchive(*sequential, colors, &error);
    ASSERT_TRUE(again) << describe(error);
    EXPECT_TRUE(again.isEqual(root));
}

// One thread keeps changing the process-wide names while two others decode through them. A lookup
// that met a half-changed table could crash or miss the class.
TEST(KeyedArchive, MappingsAreThreadSafe)
{
    Ref<ArchiveTestSerialLayer> layer = make<ArchiveTestSerialLayer>();
    KeyedArchiver archiver;
    archiver.setClassName("TPThreadedLayer", ArchiveTestSerialLayer::staticClass());
    Ref<Data> data = archiver.archivedData(Value(layer));
    ASSERT_TRUE(data);
    // Registered before the threads start. Otherwise a reader could look the name up before the
    // mapper had set it, and the count would fall short.
    KeyedUnarchiver::setDefaultClassForClassName(
        ArchiveTestSerialLayer::staticClass(), "TPThreadedLayer");
    std::atomic<int> decoded { 0 };
    std::atomic<bool> stop { false };
    std::thread mapper([&] {
        // Runs until it is told to stop, so changes go on for as long as the readers decode.
        for (int i = 0; !stop.load(); ++i) {
            KeyedUnarchiver::setDefaultClassForClassName(
                ArchiveTestSerialLayer::staticClass(), "TPThreadedLayer");
            // i % 4 gives the names TPThreadedOther0 to TPThreadedOther3 in turn, so the table
            // stops growing while its entries are still being replaced.
            KeyedArchiver::setDefaultClassName(
                "TPThreadedOther" + std::to_string(i % 4), ArchiveTestPlain::staticClass());
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            // A failed decode just leaves the counter alone. The check is made once, after the
            // threads have been joined.
            for (int i = 0; i < 100; ++i)
                if (KeyedUnarchiver::unarchive(*data, { &ArchiveTestSerialLayer::staticClass() })
                        .is<ArchiveTestSerialLayer>())
                    ++decoded;
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    // Set only after the readers have finished, so the mapper is not stopped while they still
    // work. It has to come before the join, or the mapper's loop would never end.
    stop = true;
    mapper.join();
    // Two readers with 100 decodes each, and not one may have failed.
    EXPECT_EQ(decoded.load(), 200);
}
