// Ports, conversions, proxies, macros, connections, publications, registry.

#include "platform/patches/tests/core/TestPatches.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Structure.hpp"

#include <gtest/gtest.h>

namespace {

// Registers on every call, so each test can run alone or in any order; the work behind it happens
// once per process.
fnd::Ref<qc::Patch> makePatch(std::string_view name)
{
    qctest::registerTestPatches();
    return qc::PatchManager::shared().createPatchWithName(name);
}

TEST(Port, ConversionsBetweenIndexNumberAndBoolean)
{
    auto macro = makePatch("QCPatch");
    auto a = makePatch("QCPatch");
    auto* number = a->createOutput(qc::PortType::Number, "n");
    auto* index = a->createInput(qc::PortType::Index, "i");
    auto* boolean = a->createInput(qc::PortType::Boolean, "b");
    // The table covers each edge of the index conversion: 3.9 loses its fraction and gives 3, -2.5
    // stops at 0, and 1e12, far beyond uint32_t, stops at the maximum of 7 set below. The boolean
    // asks only whether the number is nonzero, so -2.5 is true although its index is 0.
    struct Case {
        double in;
        uint32_t index;
        bool boolean;
    } cases[] = { { 3.9, 3, true }, { -2.5, 0, true }, { 0.0, 0, false }, { 1e12, 7, true } };
    index->setMaxIndexValue(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        number->setDoubleValue(c.in);
        // takeValueFrom() converts straight from one port to another, so this test needs neither a
        // connection nor a pass.
        index->takeValueFrom(*number);
        boolean->takeValueFrom(*number);
        EXPECT_EQ(index->indexValue(), c.index);
        EXPECT_EQ(boolean->booleanValue(), c.boolean);
    }
    boolean->setBooleanValue(true);
    number->takeValueFrom(*boolean);
    EXPECT_EQ(number->doubleValue(), 1.0);
}

TEST(Port, MinMaxAndChangeCounter)
{
    auto p = makePatch("QCPatch");
    auto* n = p->createInput(qc::PortType::Number, "n");
    n->setMinDoubleValue(0);
    n->setMaxDoubleValue(10);
    // Read after the limits are set, so that whatever they do to the counter stays out of the
    // comparison.
    uint64_t before = n->changeCount();
    // 20 is over the maximum and is stored as 10, which counts as one change. Setting 10 next
    // matches the stored value, so the counter stands still. Passes rely on this to leave patches
    // with unchanged inputs alone.
    n->setDoubleValue(20);
    EXPECT_EQ(n->doubleValue(), 10);
    EXPECT_EQ(n->changeCount(), before + 1);
    n->setDoubleValue(10); // same value: no change
    EXPECT_EQ(n->changeCount(), before + 1);
    auto* c = p->createInput(qc::PortType::Color, "c");
    EXPECT_EQ(c->colorValue(), (qc::Color { 1, 1, 1, 1 }));
    // A value of the wrong kind is reported by the return value, not by an exception.
    EXPECT_FALSE(c->setValue(fnd::Value("red")));
    // 0.5 and 0.25 are exact in both double and float, so the colour can be compared with plain
    // equality after narrowing.
    EXPECT_TRUE(c->setValue(fnd::Value(fnd::Dictionary::create(
        { { "red", 0.5 }, { "green", 0.25 }, { "blue", 0.0 }, { "alpha", 1.0 } }))));
    EXPECT_EQ(c->colorValue(), (qc::Color { 0.5f, 0.25f, 0.0f, 1.0f }));
    EXPECT_EQ(p->createInput(qc::PortType::Number, "n"), nullptr); // key taken
}

TEST(Port, ProxySharesItsOriginalsValue)
{
    auto macro = makePatch("QCPatch");
    auto inner = makePatch("TestPass");
    ASSERT_TRUE(macro->addSubpatch(inner, "inner"));
    // The link runs both ways: the inner port knows its proxy and the proxy knows its original.
    auto* proxy = macro->createProxyPort(inner->portForKey("in"), "in");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(inner->portForKey("in")->proxyPort(), proxy);
    EXPECT_EQ(proxy->originalPort(), inner->portForKey("in"));
    // Writes are tried from both ends and show at the other at once, with no pass in between: 3.5
    // goes in through the proxy, then 1 through the original.
    proxy->setDoubleValue(3.5);
    EXPECT_EQ(inner->portForKey("in")->doubleValue(), 3.5);
    inner->portForKey("in")->setDoubleValue(1);
    EXPECT_EQ(proxy->doubleValue(), 1);
    // The key "again" is free; the refusal comes from the original, which can have one proxy at a
    // time.
    EXPECT_EQ(macro->createProxyPort(inner->portForKey("in"), "again"), nullptr); // already published
}

TEST(Patch, EnablePortOnConsumersAndMacrosOnly)
{
    auto processor = makePatch("TestPass");
    EXPECT_EQ(processor->portForKey("_enable"), nullptr);
    auto consumer = makePatch("TestConsumer");
    EXPECT_NE(consumer->portForKey("_enable"), nullptr);
    auto macro = makePatch("QCPatch");
    auto child = makePatch("TestPass");
    macro->addSubpatch(child, "child");
    // Kept to compare with at the end: deleting the publication must bring back this same port,
    // not a new one with the same key.
    auto* builtIn = macro->portForKey("_enable");
    ASSERT_NE(builtIn, nullptr);
    EXPECT_TRUE(builtIn->booleanValue());
    // A publication under "_enable" hides the built-in one.
    auto holder = makePatch("QCPatch");
    auto* flag = child->createInput(qc::PortType::Boolean, "flag");
    auto* published = macro->createProxyPort(flag, "_enable");
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(macro->portForKey("_enable"), published);
    size_t enables = 0;
    // Counted by walking the list, because a lookup by key returns a single port even if the
    // hidden one were listed as well.
    for (auto* p : macro->inputPorts())
        enables += p->key() == "_enable";
    EXPECT_EQ(enables, 1u);
    EXPECT_TRUE(macro->deleteProxyPortForKey("_enable"));
    EXPECT_EQ(macro->portForKey("_enable"), builtIn);
}

TEST(Patch, TimebaseTwoAddsTime)
{
    auto macro = makePatch("QCPatch");
    // The port comes and goes with the timebase right away, without a pass, so the test looks it
    // up afresh instead of keeping a pointer.
    macro->setTimebase(qc::Timebase::TimeInput);
    ASSERT_NE(macro->portForKey("_time"), nullptr);
    EXPECT_EQ(macro->portForKey("_time")->portType(), qc::PortType::Number);
    macro->setTimebase(qc::Timebase::Parent);
    EXPECT_EQ(macro->portForKey("_time"), nullptr);
}

TEST(Patch, ConnectionsReplaceAndRefuse)
{
    auto macro = makePatch("QCPatch");
    auto a = makePatch("TestPass"), b = makePatch("TestPass"), c = makePatch("TestPass");
    macro->addSubpatch(a, "a");
    macro->addSubpatch(b, "b");
    macro->addSubpatch(c, "c");
    // c's "in" is the contested input. It takes one connection at a time, so "k2" below pushes out
    // "k1" although the keys differ.
    auto* first = macro->createConnection(a->portForKey("out"), c->portForKey("in"), "k1");
    ASSERT_NE(first, nullptr);
    // A second connection into one input wins.
    auto* second = macro->createConnection(b->portForKey("out"), c->portForKey("in"), "k2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(macro->connectionForKey("k1"), nullptr);
    EXPECT_EQ(c->portForKey("in")->connectedPort(), b->portForKey("out"));
    // Reusing a key replaces that connection.
    auto* d = b->createInput(qc::PortType::Number, "in2");
    ASSERT_NE(macro->createConnection(a->portForKey("out"), d, "k2"), nullptr);
    EXPECT_EQ(c->portForKey("in")->connection(), nullptr);
    // Three connections were made: "k1" lost its input and the first "k2" lost its key, which
    // leaves the last one.
    EXPECT_EQ(macro->connections().size(), 1u);
    // Missing ports, wrong directions and foreign nodes make nothing.
    EXPECT_EQ(macro->createConnection(a->portForKey("nope"), c->portForKey("in")), nullptr);
    EXPECT_EQ(macro->createConnection(a->portForKey("in"), c->portForKey("in")), nullptr);
    auto stranger = makePatch("TestPass");
    EXPECT_EQ(macro->createConnection(stranger->portForKey("out"), c->portForKey("in")), nullptr);
    // Types matter too: a Number output does not connect to a String input.
    auto* text = c->createInput(qc::PortType::String, "text");
    EXPECT_EQ(macro->createConnection(a->portForKey("out"), text), nullptr);
    // Still the one from before, so a refused connection neither leaves a trace nor drops an
    // existing one.
    EXPECT_EQ(macro->connections().size(), 1u);
}

TEST(Patch, RemoveSubpatchDropsItsLinks)
{
    auto root = makePatch("QCPatch");
    auto macro = makePatch("QCPatch");
    auto source = makePatch("TestPass"), inner = makePatch("TestPass"), consumer = makePatch("TestConsumer");
    root->addSubpatch(source, "source");
    root->addSubpatch(macro, "macro");
    root->addSubpatch(consumer, "consumer");
    macro->addSubpatch(inner, "inner");
    // The root's connections end at these proxies, not at the inner patch's own ports. Removing
    // the inner patch therefore has to reach one level up: the proxies go, and the root's
    // connections to them go too.
    auto* in = macro->createProxyPort(inner->portForKey("in"), "in");
    auto* out = macro->createProxyPort(inner->portForKey("out"), "out");
    ASSERT_TRUE(root->createConnection(source->portForKey("out"), in, "toMacro"));
    ASSERT_TRUE(root->createConnection(out, consumer->portForKey("value"), "fromMacro"));
    // The local reference keeps the removed patch alive, so its cleared parent and proxy links can
    // still be checked below.
    macro->removeSubpatch(*inner);
    EXPECT_EQ(macro->portForKey("in"), nullptr);
    EXPECT_EQ(macro->portForKey("out"), nullptr);
    EXPECT_TRUE(root->connections().empty());
    EXPECT_EQ(consumer->portForKey("value")->connection(), nullptr);
    EXPECT_EQ(inner->parentPatch(), nullptr);
    EXPECT_EQ(inner->portForKey("in")->proxyPort(), nullptr);
}

TEST(Patch, ConsumerOrderFollowsSetOrderThenInsertion)
{
    auto macro = makePatch("QCPatch");
    std::vector<fnd::Ref<qc::Patch>> consumers;
    for (int i = 0; i < 4; ++i) {
        consumers.push_back(makePatch("TestConsumer"));
        macro->addSubpatch(consumers.back(), "c" + std::to_string(i));
    }
    // A processor among the consumers, to show that consumerSubpatches() leaves it out.
    macro->addSubpatch(makePatch("TestPass"), "processor");
    macro->setOrder(5, *consumers[0]);
    // c3 gets its order before c2 does, so a tie settled by the order of the calls would put c3
    // first and fail.
    macro->setOrder(1, *consumers[3]);
    macro->setOrder(1, *consumers[2]);
    std::vector<std::string> keys;
    for (auto* p : macro->consumerSubpatches())
        keys.push_back(p->key());
    // c1 keeps its insertion index 1; c2 and c3 tie at 1 in insertion order.
    EXPECT_EQ(keys, (std::vector<std::string> { "c1", "c2", "c3", "c0" }));
}

TEST(PatchManager, CreatesExactlyWhatItDescribes)
{
    qctest::registerTestPatches();
    auto& m = qc::PatchManager::shared();
    for (const char* name : { "QCPatch", "QCClear", "QCScreenInfo", "QCFPSDisplay", "QCRenderInImage", "QCMultiplexer",
             "QCImageDimensions", "QCImageCrop", "QCTime", "TestPass", "Unknown", "QCImageFilter:NoSuchFilter", "" }) {
        SCOPED_TRACE(name);
        auto patch = m.createPatchWithName(name);
        // Attributes and creation must agree for every name, known or not. Agreement alone would
        // also hold if both always came back empty, so the checks after the loop pin down some
        // definite answers.
        EXPECT_EQ(bool(patch), bool(m.patchAttributesWithName(name)));
        if (patch) {
            EXPECT_EQ(patch->className(), name);
        }
    }
    EXPECT_FALSE(m.createPatchWithName("Unknown"));
    EXPECT_TRUE(m.createPatchWithName("QCClear")->isConsumer());
    EXPECT_FALSE(m.createPatchWithName("QCRenderInImage")->isConsumer());
}

TEST(Structure, KeyedPositionalAndNested)
{
    // An array becomes a structure whose members answer to their position and to that position as
    // a text key, "0" and "1". The dictionary inside becomes a structure of its own.
    auto list = fnd::Value(fnd::Array::create({ fnd::Value(1), fnd::Value(fnd::Dictionary::create({ { "x", 2.5 } })) }));
    auto s = qc::Structure::fromPropertyList(list);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count(), 2u);
    EXPECT_EQ(s->memberForKey("0").intValue(), 1);
    auto nested = s->memberAtIndex(1).as<qc::Structure>();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->memberForKey("x").doubleValue(), 2.5);
    EXPECT_TRUE(s->dictionaryRepresentation()->containsKey("1"));
    // The way back gives an array again, not a dictionary with the keys "0" and "1". This has to
    // come before the replacement below, which makes the structure differ from the list.
    EXPECT_TRUE(s->propertyList().isEqual(list));
    s->replaceMemberAtIndex(0, fnd::Value(9));
    EXPECT_EQ(s->memberAtIndex(0).intValue(), 9);
    // Nesting beyond the limit is refused.
    fnd::Value deep = fnd::Value(fnd::Array::create());
    // One empty array wrapped 70 times makes 71 levels.
    for (int i = 0; i < 70; ++i)
        deep = fnd::Value(fnd::Array::create({ deep }));
    EXPECT_FALSE(qc::Structure::fromPropertyList(deep));
}

} // namespace
