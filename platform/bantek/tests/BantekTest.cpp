// The kit: switches read from its own defaults domain (wrong types ignored
// with a log line), looks compared by identity, posing by class and by name,
// method replacement answering the previous implementation.

#include "bantek/Bantek.hpp"
#include "bantek/Posing.hpp"

#include "appkit/Image.hpp"
#include "appkit/View.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace bantektest {

// Exercises the kit's switches, looks, strings, class posing and method replacement. The switch
// and look tests write the kit's defaults domain through setKitDomain and read it back through
// Bantek. The fixture clears that domain and the chosen look after each test, while the posing and
// method replacement tests put back their own changes. KitPanel and its subclass ProKitPanel serve
// the posing test: kind() is virtual, so its answer tells which class was really allocated.
class KitPanel : public appkit::View {
    APPKIT_CLASS(KitPanel, appkit::View)
    virtual std::string kind() const { return "platform"; }

protected:
    KitPanel() = default;
};

// Derives from KitPanel so that an allocation asking for a KitPanel can hand one of these out in
// its place.
class ProKitPanel : public KitPanel {
    APPKIT_CLASS(ProKitPanel, KitPanel)
    std::string kind() const override { return "pro"; }

protected:
    ProKitPanel() = default;
};

} // namespace bantektest

// The posing test finds the class by this string, so the two must stay the same.
APPKIT_DEFINE_CLASS(bantektest::KitPanel, "BantekTestKitPanel", nullptr)
APPKIT_DEFINE_CLASS(bantektest::ProKitPanel, "BantekTestProKitPanel", nullptr)

namespace bantektest {
namespace {

using bantek::Bantek;

void setKitDomain(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    fnd::UserDefaults::standard().setPersistentDomain(*fnd::Dictionary::create(entries), Bantek::defaultsDomainName());
}

class BantekTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so values from one test cannot reach the next.
        fnd::UserDefaults::standard().removePersistentDomainForName(Bantek::defaultsDomainName());
        Bantek::setCurrentSystemThemeLook(nullptr);
    }
};

TEST_F(BantekTest, SwitchesReadTheKitsDomainAndIgnoreOtherTypes)
{
    // expected is the answer of boolForDefaultsKey; logged tells whether a line naming the key
    // must appear.
    struct Case {
        fnd::Value value;
        bool expected;
        bool logged;
    };
    const Case cases[] = {
        { fnd::Value(true), true, false },
        { fnd::Value(false), false, false },
        { fnd::Value(int64_t(1)), true, false },
        { fnd::Value(int64_t(0)), false, false },
        { fnd::Value(fnd::String("YES")), false, true },
        { fnd::Value(fnd::Dictionary::create()), false, true },
    };
    for (const Case& c : cases) {
        setKitDomain({ { fnd::Value(fnd::String("Kit.feature")), c.value } });
        // Opened after the domain is written and anew for each case, so only the two reads below
        // are counted.
        lumtest::LogCapture log;
        // A value of the wrong type still exists: the string "YES" is reported as present, yet
        // reads as false.
        EXPECT_TRUE(Bantek::defaultExistsForKey(fnd::String("Kit.feature")));
        EXPECT_EQ(Bantek::boolForDefaultsKey(fnd::String("Kit.feature")), c.expected) << c.value.description().utf8();
        EXPECT_EQ(log.count("Kit.feature"), c.logged ? 1u : 0u);
    }
    EXPECT_FALSE(Bantek::defaultExistsForKey(fnd::String("Kit.absent")));
    EXPECT_FALSE(Bantek::boolForDefaultsKey(fnd::String("Kit.absent")));
    // The application's own domain is not the kit's.
    fnd::UserDefaults::standard().setBool(true, fnd::String("Kit.elsewhere"));
    EXPECT_FALSE(Bantek::defaultExistsForKey(fnd::String("Kit.elsewhere")));
    // Removed by hand, because TearDown clears only the kit's domain and this key went into the
    // application's.
    fnd::UserDefaults::standard().removeObjectForKey(fnd::String("Kit.elsewhere"));
}

TEST_F(BantekTest, LooksCompareByIdentity)
{
    // With no entry in the domain, the gray look is the answer.
    EXPECT_EQ(Bantek::currentSystemThemeLook(), &bantek::NSProGrayLook);
    setKitDomain({ { fnd::Value(fnd::String(bantek::kCurrentLookKey)), fnd::Value(fnd::String("Graphite")) } });
    const bantek::LookRecord* graphite = Bantek::currentSystemThemeLook();
    EXPECT_STREQ(graphite->name, "Graphite");
    // Pointer equality shows that the name led to the table's own record and not to a copy with
    // the same name.
    EXPECT_EQ(graphite, bantek::gThemeLookRefs[2]);
    // A look the table lacks keeps one record of its own.
    setKitDomain({ { fnd::Value(fnd::String(bantek::kCurrentLookKey)), fnd::Value(fnd::String("Neon")) } });
    const bantek::LookRecord* neon = Bantek::currentSystemThemeLook();
    EXPECT_STREQ(neon->name, "Neon");
    // A second read must give the same address, or comparing looks by pointer would fail for names
    // outside the table.
    EXPECT_EQ(neon, Bantek::currentSystemThemeLook());
    // The table ends with a null pointer, which stops the loop.
    for (const bantek::LookRecord* const* look = bantek::gThemeLookRefs; *look; ++look)
        EXPECT_NE(*look, neon);
    // A record with the gray look's name is not the gray look.
    static const bantek::LookRecord twin { "Gray" };
    Bantek::setCurrentSystemThemeLook(&twin);
    EXPECT_NE(Bantek::currentSystemThemeLook(), &bantek::NSProGrayLook);
}

TEST_F(BantekTest, CongruencyAndPanelSwitch)
{
    // The answers with an empty domain are checked first, so the change after writing both keys
    // must come from the domain.
    EXPECT_EQ(Bantek::lookCongruencyForObject(nullptr), 0);
    EXPECT_FALSE(Bantek::shouldDisableProSystemPanels());
    setKitDomain({ { fnd::Value(fnd::String(bantek::kLookCongruencyKey)), fnd::Value(int64_t(1)) },
        { fnd::Value(fnd::String(bantek::kDisableProSystemPanelsKey)), fnd::Value(true) } });
    EXPECT_EQ(Bantek::lookCongruencyForObject(nullptr), bantek::kAquaLookCongruency);
    EXPECT_TRUE(Bantek::shouldDisableProSystemPanels());
}

TEST_F(BantekTest, StringsAnswerTheKitsTextOrTheKey)
{
    EXPECT_EQ(bantek::BantekString("Bantek", "BNDontWarnAgain"), fnd::String("Do not show this message again"));
    // An unknown key comes back as its own text, so a caller still has something to show.
    EXPECT_EQ(bantek::BantekString("Bantek", "BNUnknown"), fnd::String("BNUnknown"));
}

TEST_F(BantekTest, PosingGivesThePoserByClassAndByName)
{
    // Reset at the start as well as at the end, so the outcome does not depend on posing done
    // earlier in the process.
    appkit::ClassPosing::resetForTesting(KitPanel::staticClass());
    ASSERT_TRUE(bantek::proPoseAsClassNamed(ProKitPanel::staticClass(), "BantekTestKitPanel"));
    // The two allocations take different routes, by C++ type and by registered name, and both must
    // arrive at the poser.
    auto byClass = appkit::ClassPosing::allocate<KitPanel>();
    auto byName = fnd::dynamicRefCast<KitPanel>(appkit::ClassPosing::allocateNamed("BantekTestKitPanel"));
    ASSERT_TRUE(byClass && byName);
    EXPECT_EQ(byClass->kind(), "pro");
    EXPECT_EQ(byName->kind(), "pro");
    {
        lumtest::LogCapture log;
        // An unknown target is refused with false and one log line that names it.
        EXPECT_FALSE(bantek::proPoseAsClassNamed(ProKitPanel::staticClass(), "NoSuchPlatformClass"));
        EXPECT_EQ(log.count("NoSuchPlatformClass"), 1u);
    }
    appkit::ClassPosing::resetForTesting(KitPanel::staticClass());
}

TEST_F(BantekTest, SetImpAnswersThePreviousAndRefusesNamesWithoutSlot)
{
    auto first = bantek::setImp(
        [](fnd::Object*, fnd::Selector, std::span<const fnd::Value>) { return fnd::Value(); }, "_findSystemImageNamed:",
        "NSImage", true);
    ASSERT_TRUE(first);
    int calls = 0;
    // Captures calls by reference, so it must be uninstalled before this test returns; otherwise a
    // later image lookup would write to a dead variable.
    auto mine = [&calls](fnd::Object*, fnd::Selector, std::span<const fnd::Value>) {
        ++calls;
        return fnd::Value();
    };
    auto previous = bantek::setImp(mine, "_findSystemImageNamed:", "NSImage", true);
    ASSERT_TRUE(previous);
    const fnd::Value arguments[] = { fnd::Value(fnd::String("X")) };
    // The null receiver does no harm here, since the function being called ignores its arguments.
    previous(nullptr, fnd::Selector("_findSystemImageNamed:"), arguments);
    EXPECT_EQ(calls, 0); // the previous one is the first replacement, not ours
    // A name no image has makes the lookup reach the replaced method, which raises the count from
    // 0 to 1.
    appkit::Image::imageNamed("BantekNoSuchImage");
    EXPECT_EQ(calls, 1);
    // Puts back the implementation saved by the first call, so later image lookups work as before.
    bantek::setImp(first, "_findSystemImageNamed:", "NSImage", true);
    {
        lumtest::LogCapture log;
        // Two refusals: a selector with no slot, then a known selector whose last argument is
        // false instead of true. Together they must log at least two lines.
        EXPECT_FALSE(bantek::setImp(mine, "noSuchSelector:", "NSImage", true));
        EXPECT_FALSE(bantek::setImp(mine, "_findSystemImageNamed:", "NSImage", false));
        EXPECT_GE(log.lines().size(), 2u);
    }
}

} // namespace
} // namespace bantektest
