// Class posing and the kit's class registry: creation by class and by name
// through the poser, the refusals (not derived, after the first instance, off
// the main thread, unknown names), poser chains, and reads from other threads
// while classes register and a poser is installed.

#include "appkit/ClassPosing.hpp"
#include "appkit/View.hpp"
#include "fnd/ClassInfo.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace posingtest {

// A platform-like class with a creation function, as kit panels have.
class Panel : public appkit::View {
    APPKIT_CLASS(Panel, appkit::View)
    static fnd::Ref<Panel> create()
    {
        auto panel = appkit::ClassPosing::allocate<Panel>();
        return panel && panel->initWithFrame(fnd::makeRect(0, 0, 10, 10)) ? panel : nullptr;
    }
    virtual std::string kind() const { return "panel"; }

protected:
    Panel() = default;
};

class PanelPoser : public Panel {
    APPKIT_CLASS(PanelPoser, Panel)
    std::string kind() const override { return "poser"; }

protected:
    PanelPoser() = default;
};

class PanelPoserPoser : public PanelPoser {
    APPKIT_CLASS(PanelPoserPoser, PanelPoser)
    std::string kind() const override { return "poser of poser"; }
};

// Derives from View, not from Panel.
class Stranger : public appkit::View {
    APPKIT_CLASS(Stranger, appkit::View)
};

// Abstract: registered, never made.
class AbstractPanel : public Panel {
    APPKIT_CLASS(AbstractPanel, Panel)
    std::string kind() const override = 0;
};

// A class of the foundation registry only: not a kit class.
class PlainModel : public fnd::Object {
    FND_CLASS(PlainModel, fnd::Object)
};

} // namespace posingtest

APPKIT_DEFINE_CLASS(posingtest::Panel, "LumPosingTestPanel", nullptr)
APPKIT_DEFINE_CLASS(posingtest::PanelPoser, "LumPosingTestPanelPoser", nullptr)
APPKIT_DEFINE_CLASS(posingtest::PanelPoserPoser, "LumPosingTestPanelPoserPoser", nullptr)
APPKIT_DEFINE_CLASS(posingtest::Stranger, "LumPosingTestStranger", nullptr)
APPKIT_DEFINE_CLASS(posingtest::AbstractPanel, "LumPosingTestAbstractPanel", nullptr)
FND_DEFINE_CLASS_NAMED(posingtest::PlainModel, "LumPosingTestPlainModel", nullptr)

namespace posingcases {

using appkit::ClassPosing;
using posingtest::Panel;
using posingtest::PanelPoser;
using posingtest::PanelPoserPoser;

// Every test starts with Panel unposed and never made, and leaves it so.
class ClassPosingTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        ClassPosing::resetForTesting(Panel::staticClass());
        ClassPosing::resetForTesting(PanelPoser::staticClass());
    }
};

TEST_F(ClassPosingTest, PoserIsMadeByClassAndByName)
{
    EXPECT_EQ(&ClassPosing::effectiveClass(Panel::staticClass()), &Panel::staticClass());
    ASSERT_TRUE(ClassPosing::poseAs(PanelPoser::staticClass(), Panel::staticClass()));

    EXPECT_EQ(&ClassPosing::effectiveClass(Panel::staticClass()), &PanelPoser::staticClass());
    EXPECT_EQ(ClassPosing::effectiveClassNamed("LumPosingTestPanel"), &PanelPoser::staticClass());
    auto panel = Panel::create();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->kind(), "poser");
    EXPECT_TRUE(panel->isMemberOfClass(PanelPoser::staticClass()));
    EXPECT_EQ(panel->frame().size.width, 10); // the platform class's initialiser ran

    auto byName = ClassPosing::allocateNamed("LumPosingTestPanel");
    ASSERT_TRUE(byName);
    EXPECT_TRUE(byName->isMemberOfClass(PanelPoser::staticClass()));
    // The poser itself, asked for by its own name, is itself.
    EXPECT_EQ(ClassPosing::effectiveClassNamed("LumPosingTestPanelPoser"), &PanelPoser::staticClass());
}

TEST_F(ClassPosingTest, PosersChain)
{
    ASSERT_TRUE(ClassPosing::poseAs(PanelPoser::staticClass(), Panel::staticClass()));
    ASSERT_TRUE(ClassPosing::poseAs(PanelPoserPoser::staticClass(), PanelPoser::staticClass()));
    EXPECT_EQ(&ClassPosing::effectiveClass(Panel::staticClass()), &PanelPoserPoser::staticClass());
    EXPECT_EQ(Panel::create()->kind(), "poser of poser");
    // The poser in the middle now has an instance too: it cannot be posed for.
    lumtest::LogCapture log;
    EXPECT_FALSE(ClassPosing::poseAs(PanelPoserPoser::staticClass(), PanelPoser::staticClass()));
    EXPECT_EQ(log.count("an instance of the class was already made"), 1u);
}

TEST_F(ClassPosingTest, RefusalsAreLoggedAndChangeNothing)
{
    struct Case {
        const char* label;
        const fnd::ClassInfo& poser;
        const fnd::ClassInfo& platformClass;
    };
    const Case cases[] = {
        { "not derived", posingtest::Stranger::staticClass(), Panel::staticClass() },
        { "itself", Panel::staticClass(), Panel::staticClass() },
        { "base for subclass", Panel::staticClass(), PanelPoser::staticClass() },
        { "abstract poser", posingtest::AbstractPanel::staticClass(), Panel::staticClass() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        lumtest::LogCapture log;
        EXPECT_FALSE(ClassPosing::poseAs(c.poser, c.platformClass));
        EXPECT_EQ(log.count("ClassPosing: refused to pose"), 1u);
        EXPECT_EQ(&ClassPosing::effectiveClass(c.platformClass), &c.platformClass);
    }
}

TEST_F(ClassPosingTest, PosingAfterTheFirstInstanceIsRefused)
{
    ASSERT_TRUE(Panel::create());
    lumtest::LogCapture log;
    EXPECT_FALSE(ClassPosing::poseAs(PanelPoser::staticClass(), Panel::staticClass()));
    EXPECT_EQ(log.count("an instance of the class was already made"), 1u);
    EXPECT_EQ(Panel::create()->kind(), "panel");
}

TEST_F(ClassPosingTest, PosingOffTheMainThreadIsRefused)
{
    lumtest::LogCapture log;
    bool posed = true;
    std::thread([&] { posed = ClassPosing::poseAs(PanelPoser::staticClass(), Panel::staticClass()); }).join();
    EXPECT_FALSE(posed);
    EXPECT_EQ(log.count("main thread only"), 1u);
    EXPECT_EQ(&ClassPosing::effectiveClass(Panel::staticClass()), &Panel::staticClass());
}

TEST_F(ClassPosingTest, NamesOutsideTheKitGiveNil)
{
    EXPECT_EQ(ClassPosing::effectiveClassNamed("LumPosingTestNoSuchClass"), nullptr);
    EXPECT_EQ(ClassPosing::effectiveClassNamed(""), nullptr);
    // Registered with the foundation by the program, not with the kit.
    EXPECT_EQ(ClassPosing::effectiveClassNamed("LumPosingTestPlainModel"), nullptr);
    lumtest::LogCapture log;
    EXPECT_FALSE(ClassPosing::allocateNamed("LumPosingTestPlainModel"));
    EXPECT_FALSE(ClassPosing::allocateNamed("LumPosingTestNoSuchClass"));
    EXPECT_FALSE(ClassPosing::allocate(posingtest::AbstractPanel::staticClass()));
    EXPECT_EQ(log.count("ClassPosing: "), 3u);
    // Kit classes are found by their platform names.
    EXPECT_EQ(ClassPosing::effectiveClassNamed("NSView"), &appkit::View::staticClass());
    EXPECT_TRUE(ClassPosing::isRegistered(appkit::View::staticClass()));
}

// Readers look classes up and make instances while another thread registers
// new classes and the main thread installs a poser (run under ThreadSanitizer).
TEST_F(ClassPosingTest, ReadsFromTwoThreadsWhileOneRegisters)
{
    constexpr int kRegistered = 200;
    std::atomic<bool> stop { false };
    std::atomic<int> registered { 0 };
    std::vector<fnd::ClassInfo*> records; // the writer's records; they live for the process, as class records do
    std::atomic<int> readersStarted { 0 };
    static int generation = 0;           // distinct names per repetition of the test
    ++generation;

    std::thread writer([&] {
        while (readersStarted.load(std::memory_order_acquire) < 2)
            std::this_thread::yield();
        for (int i = 0; i < kRegistered; ++i) {
            auto& record = *records.emplace_back(new fnd::ClassInfo(
                "LumPosingTestDynamic" + std::to_string(generation) + "_" + std::to_string(i), &appkit::View::staticClass()));
            fnd::ClassRegistry::shared().registerClass(record);
            ClassPosing::registerClass(record, nullptr);
            registered.store(i + 1, std::memory_order_release);
        }
    });
    auto reader = [&] {
        size_t found = 0;
        readersStarted.fetch_add(1, std::memory_order_acq_rel);
        while (!stop.load(std::memory_order_acquire)) {
            const int known = registered.load(std::memory_order_acquire);
            if (known > 0) {
                const auto name = "LumPosingTestDynamic" + std::to_string(generation) + "_" + std::to_string(known - 1);
                found += ClassPosing::effectiveClassNamed(name) != nullptr;
            }
            const fnd::ClassInfo* panel = ClassPosing::effectiveClassNamed("LumPosingTestPanelPoserPoser");
            found += panel != nullptr;
            auto made = ClassPosing::allocate<PanelPoserPoser>();
            found += made != nullptr;
            (void)ClassPosing::effectiveClass(Panel::staticClass());
        }
        return found;
    };
    size_t foundA = 0, foundB = 0;
    std::thread readerA([&] { foundA = reader(); });
    std::thread readerB([&] { foundB = reader(); });

    EXPECT_TRUE(ClassPosing::poseAs(PanelPoser::staticClass(), Panel::staticClass()));
    writer.join();
    stop.store(true, std::memory_order_release);
    readerA.join();
    readerB.join();

    EXPECT_GT(foundA + foundB, 0u);
    for (int i = 0; i < kRegistered; ++i)
        EXPECT_TRUE(ClassPosing::isRegistered(*records[static_cast<size_t>(i)]));
    EXPECT_EQ(&ClassPosing::effectiveClass(Panel::staticClass()), &PanelPoser::staticClass());
}

} // namespace
