// Passes over a fixture graph: values, execution rules, time, "_enable",
// messages, the sweep, and setNeedsExecution from another thread.

#include "platform/patches/tests/core/TestPatches.hpp"

#include "qc/PatchManager.hpp"
#include "qc/Scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Casts to the test class, so that tests can read fields such as executions and seen directly.
template<class T>
fnd::Ref<T> make(std::string_view name)
{
    qctest::registerTestPatches();
    return fnd::dynamicRefCast<T>(qc::PatchManager::shared().createPatchWithName(name));
}

// root: macro (p1 -> p2, "in" and "out" published) -> consumers c1 and c2;
// a ticker feeding both consumers' "tick" inputs.
struct Graph {
    fnd::Ref<qc::Patch> root = make<qc::Patch>("QCPatch");
    fnd::Ref<qc::Patch> macro = make<qc::Patch>("QCPatch");
    fnd::Ref<qctest::PassPatch> p1 = make<qctest::PassPatch>("TestPass");
    fnd::Ref<qctest::PassPatch> p2 = make<qctest::PassPatch>("TestPass");
    fnd::Ref<qctest::ConsumerPatch> c1 = make<qctest::ConsumerPatch>("TestConsumer");
    fnd::Ref<qctest::ConsumerPatch> c2 = make<qctest::ConsumerPatch>("TestConsumer");
    fnd::Ref<qctest::TickerPatch> ticker = make<qctest::TickerPatch>("TestTicker");
    fnd::Ref<qc::Context> context = qc::Context::create();
    // Points at the macro's published "in" port, the one place where tests feed values into the
    // graph. It does not keep the port alive; the patches held above do.
    qc::Port* in = nullptr;

    Graph()
    {
        macro->addSubpatch(p1, "p1");
        macro->addSubpatch(p2, "p2");
        macro->createConnection(p1->portForKey("out"), p2->portForKey("in"), "p1p2");
        in = macro->createProxyPort(p1->portForKey("in"), "in");
        auto* out = macro->createProxyPort(p2->portForKey("out"), "out");
        root->addSubpatch(macro, "macro");
        root->addSubpatch(c1, "c1");
        root->addSubpatch(c2, "c2");
        root->addSubpatch(ticker, "ticker");
        // Both ends must already be subpatches of the root, because createConnection() refuses
        // ports of patches outside it. That is why all four are added first.
        root->createConnection(out, c1->portForKey("value"), "toC1");
        root->createConnection(out, c2->portForKey("value"), "toC2");
        // The consumers never read "tick". It exists to give the ticker someone who pulls it, and
        // two of them, so that a double run would show.
        c1->createInput(qc::PortType::Number, "tick");
        c2->createInput(qc::PortType::Number, "tick");
        root->createConnection(ticker->portForKey("time"), c1->portForKey("tick"), "tick1");
        root->createConnection(ticker->portForKey("time"), c2->portForKey("tick"), "tick2");
        // The log is shared by the whole process, so entries left by earlier tests are dropped
        // here.
        qctest::hookLog().clear();
    }
};

TEST(Scheduler, PassRules)
{
    Graph g;
    qc::Scheduler scheduler(g.context, g.root);
    // 3.5 travels through the proxy to p1, on to p2, and out of the macro to both consumers, all
    // within one pass.
    g.in->setDoubleValue(3.5);
    ASSERT_TRUE(scheduler.runPass(0.5));
    EXPECT_EQ(g.c1->seen, 3.5);
    EXPECT_EQ(g.c2->seen, 3.5);
    EXPECT_EQ(g.ticker->executions, 1); // pulled by two consumers, once
    EXPECT_EQ(g.p1->executions, 1);
    EXPECT_EQ(g.c1->lastTime, 0.5);

    // The steps share one graph and build on each other: "same value set" repeats the 4 of the
    // step before it, so the port does not change and p1 stays idle. The last step hands p1 its
    // own state back, which makes it run although nothing differs.
    struct Step {
        const char* label;
        std::function<void(Graph&)> change;
        int p1Runs; // p1's executions in the pass after the change
    } steps[] = {
        { "nothing changed", [](Graph&) { }, 0 },
        { "input changed", [](Graph& g) { g.in->setDoubleValue(4); }, 1 },
        { "same value set", [](Graph& g) { g.in->setDoubleValue(4); }, 0 },
        { "setNeedsExecution", [](Graph& g) { g.p1->setNeedsExecution(); }, 1 },
        { "setState", [](Graph& g) { g.p1->setState(fnd::Value(g.p1->state())); }, 1 },
    };
    // The time moves on with every pass, so the steps that expect 0 also show that a new time
    // alone does not run p1.
    double time = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // The counters add up over the whole test, so each step compares with the numbers from
        // just before its change.
        int before = g.p1->executions, ticks = g.ticker->executions, consumer = g.c1->executions;
        step.change(g);
        ASSERT_TRUE(scheduler.runPass(time++));
        EXPECT_EQ(g.p1->executions - before, step.p1Runs);
        EXPECT_EQ(g.ticker->executions - ticks, 1); // time mode 1: every pass
        EXPECT_EQ(g.c1->executions - consumer, 1); // consumers: every pass
    }
    EXPECT_EQ(g.c1->seen, 4);
}

TEST(Scheduler, TimeBases)
{
    Graph g;
    // Must come before the lookup below, since this is what creates the "_time" port.
    g.macro->setTimebase(qc::Timebase::TimeInput);
    qc::Scheduler scheduler(g.context, g.root);
    g.macro->portForKey("_time")->setDoubleValue(7.25);
    g.in->setDoubleValue(1);
    scheduler.runPass(2);
    // Inside the macro the time is what "_time" holds, 7.25; outside it, c1 still gets the pass's
    // own time, 2.
    EXPECT_EQ(g.p1->lastTime, 7.25);
    EXPECT_EQ(g.c1->lastTime, 2);
    g.macro->setTimebase(qc::Timebase::Zero);
    // p1's input has not changed since the last pass. Without this request it might not run, and
    // lastTime would still read 7.25.
    g.p1->setNeedsExecution();
    scheduler.runPass(3);
    EXPECT_EQ(g.p1->lastTime, 0);
}

TEST(Scheduler, EnableOffSkipsSubtreeAndSweepsDisable)
{
    Graph g;
    // Move c1 into a consumer macro so that switching the macro off skips it.
    auto holder = make<qc::Patch>("QCPatch");
    auto inner = make<qctest::ConsumerPatch>("TestConsumer");
    holder->addSubpatch(inner, "inner");
    g.root->addSubpatch(holder, "holder");
    auto* value = holder->createProxyPort(inner->portForKey("value"), "value");
    // The macro's output now feeds a third consumer, one level down inside the holder.
    g.root->createConnection(g.macro->portForKey("out"), value, "toHolder");
    qc::Scheduler scheduler(g.context, g.root);
    g.in->setDoubleValue(2);
    scheduler.runPass(0);
    EXPECT_EQ(inner->executions, 1);
    EXPECT_TRUE(inner->isRendering());

    holder->portForKey("_enable")->setBooleanValue(false);
    // The input changes in the same pass that switches the holder off. If the inner consumer still
    // ran it would see 9, so the 2 below shows that it was skipped.
    g.in->setDoubleValue(9);
    qctest::hookLog().clear();
    scheduler.runPass(1);
    EXPECT_EQ(inner->executions, 1);
    EXPECT_EQ(inner->seen, 2); // outputs and values stand
    EXPECT_FALSE(inner->isRendering());
    auto& log = qctest::hookLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "TestConsumer:inner:disable"), log.end());
    // The disable comes in the sweep, after the pass's executions.
    EXPECT_EQ(log.back(), "TestConsumer:inner:disable");

    // A publication under "_enable" hides the built-in: the macro stays on.
    holder->portForKey("_enable")->setBooleanValue(true);
    auto* flag = inner->createInput(qc::PortType::Boolean, "flag");
    auto* published = holder->createProxyPort(flag, "_enable");
    // This false lands in the inner patch's ordinary "flag" input and does not control the holder,
    // so the inner consumer runs a second time.
    published->setBooleanValue(false);
    scheduler.runPass(2);
    EXPECT_EQ(inner->executions, 2);
}

TEST(Scheduler, IndexIntoNumberConverts)
{
    Graph g;
    auto* index = g.ticker->createOutput(qc::PortType::Index, "outputPixelsWide");
    auto* rect = g.c1->createInput(qc::PortType::Number, "inputRectangle_Z");
    ASSERT_TRUE(g.root->createConnection(index, rect));
    // Set by hand on an output the ticker's execute() never writes, so 640 stands until the pass
    // carries it over the connection and converts it.
    index->setIndexValue(640);
    qc::Scheduler scheduler(g.context, g.root);
    scheduler.runPass(0);
    EXPECT_EQ(rect->doubleValue(), 640);
}

TEST(Scheduler, ContextChangesReachEnabledPatchesBeforeThePass)
{
    Graph g;
    qc::Scheduler scheduler(g.context, g.root);
    // The first pass enables the patches; the messages checked below are for enabled ones.
    scheduler.runPass(0);
    struct Change {
        const char* message;
        std::function<void(qc::Context&)> apply;
    } changes[] = {
        { qc::kFrameDidChange, [](qc::Context& c) { c.setFrame({ { 0, 0 }, { 320, 200 } }); } },
        { qc::kBoundsDidChange, [](qc::Context& c) { c.setBounds({ { 0, 0 }, { 2, 1.25 } }); } },
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.message);
        // Cleared for each change, so that the positions compared below belong to this pass alone.
        qctest::hookLog().clear();
        g.p1->messages.clear();
        change.apply(*g.context);
        scheduler.runPass(1);
        auto& log = qctest::hookLog();
        std::string received = std::string("TestConsumer:c1:") + change.message;
        auto message = std::find(log.begin(), log.end(), received);
        auto executed = std::find(log.begin(), log.end(), "TestConsumer:c1:execute");
        ASSERT_NE(message, log.end());
        EXPECT_LT(message - log.begin(), executed - log.begin());
        // p1 does not log its messages but collects them. Exactly one entry means that the change
        // was announced once and nothing else came with it.
        EXPECT_EQ(g.p1->messages, std::vector<std::string> { change.message });
    }
}

TEST(Scheduler, RemovedPatchIsDisabledAndCleanedUp)
{
    Graph g;
    // Held by pointer so that the test can destroy the scheduler midway and watch what that does.
    auto scheduler = std::make_unique<qc::Scheduler>(g.context, g.root);
    scheduler->runPass(0);
    g.root->removeSubpatch(*g.c2);
    // Cleared after the removal, so the disable and cleanup expected below come from the next
    // pass.
    qctest::hookLog().clear();
    scheduler->runPass(1);
    // The whole log is compared: c2 does not execute again, and its two hooks follow c1's
    // execution. A removed patch has an empty key, hence the two colons in a row.
    EXPECT_EQ(qctest::hookLog(), (std::vector<std::string> { "TestConsumer:c1:execute", "TestConsumer::disable",
                                     "TestConsumer::cleanup" }));
    qctest::hookLog().clear();
    // Destroying the scheduler cleans up the patches still in the graph, such as c1.
    scheduler.reset();
    auto& log = qctest::hookLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "TestConsumer:c1:cleanup"), log.end());
}

TEST(Scheduler, SetNeedsExecutionFromAnotherThread)
{
    Graph g;
    qc::Scheduler scheduler(g.context, g.root);
    std::atomic<bool> done { false };
    // The other thread calls nothing but setNeedsExecution(); the graph and the passes stay on the
    // test's thread.
    std::thread waker([&] {
        while (!done.load())
            g.p1->setNeedsExecution();
    });
    for (int i = 0; i < 200; ++i)
        scheduler.runPass(i);
    // Has to come before the join, which would otherwise wait forever on the loop above.
    done = true;
    waker.join();
    // How many requests fall between two passes depends on timing, so only a lower bound can be
    // checked.
    EXPECT_GE(g.p1->executions, 1);
}

} // namespace
