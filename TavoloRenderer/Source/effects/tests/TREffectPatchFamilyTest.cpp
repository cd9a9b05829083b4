// The effect patch family: the input-snapshot and named-key state forms
// (every kind of port, colour archives, outside data), the layer walk and
// the context test.

#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "appkit/Font.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "qc/Context.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using fnd::String;
using fnd::Value;

// A patch with one port of each kind the snapshot keeps or skips.
class SnapshotPatch final : public qc::Patch {
public:
    // The sprite effect's description stands in here, so the test patch needs none of its own.
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<SnapshotPatch> make() { return trpatches::instantiate<SnapshotPatch>("TestSnapshotPatch", {}); }
    // The snapshot is added to the dictionary the base class built, so one state holds both the
    // base patch's keys and the port values.
    fnd::Ref<fnd::Dictionary> state() const override
    {
        auto state = qc::Patch::state();
        treffects::addInputSnapshot(*this, *state);
        return state;
    }
    // The result is the base class's answer alone. The snapshot is applied even when that answer
    // is false, and a value that fits no port does not change it. A state that is not a dictionary
    // skips the snapshot, so the ports keep their values.
    bool setState(const fnd::Value& state) override
    {
        const bool ok = qc::Patch::setState(state);
        if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
            treffects::applyInputSnapshot(*this, *dictionary);
        return ok;
    }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!qc::Patch::initWithIdentifier(identifier))
            return false;
        // The defaults 1, 3 and true matter below: the tests compare against them to tell a
        // restored port from an untouched one. The image port and the port with the leading
        // underscore are there to be left out of the snapshot.
        return treffects::allMade({ treffects::numberInput(*this, "inputWidth", 1, 0),
            treffects::indexInput(*this, "inputCount", 3), treffects::booleanInput(*this, "inputFlag", true),
            createInput(qc::PortType::String, "inputText"), createInput(qc::PortType::GLColor, "inputColor"),
            createInput(qc::PortType::GLImage, "inputImage"), createInput(qc::PortType::Number, "_hidden") });
    }
};

} // namespace

TEST(EffectPatchFamily, AnInputSnapshotRoundTripsEveryValuePortAndTheColour)
{
    auto a = SnapshotPatch::make();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->portForKey("inputWidth")->doubleValue(), 1);
    // Each value set here differs from the port's default, for example 2.25 against 1 and 7
    // against 3, so the second patch can only get it from the state. 2.25 and the colour
    // components are exact in binary, which lets the checks below use plain equality.
    a->portForKey("inputWidth")->setDoubleValue(2.25);
    a->portForKey("inputCount")->setIndexValue(7);
    a->portForKey("inputFlag")->setBooleanValue(false);
    a->portForKey("inputText")->setStringValue("résumé");
    a->portForKey("inputColor")->setColorValue(0.25f, 0.5f, 0.75f, 0.5f);
    auto state = a->state();
    EXPECT_FALSE(state->objectForKey(Value(String("inputImage"))));
    EXPECT_FALSE(state->objectForKey(Value(String("_hidden"))));
    // The colour is kept as an archive in a data object, not as bare components. The cast also
    // gives null when the key is absent, so this one check covers both cases.
    ASSERT_TRUE(dynamic_cast<fnd::Data*>(state->objectForKey(Value(String("inputColor"))).objectPointer()));

    auto b = SnapshotPatch::make();
    EXPECT_TRUE(b->setState(Value(state)));
    EXPECT_EQ(b->portForKey("inputWidth")->doubleValue(), 2.25);
    EXPECT_EQ(b->portForKey("inputCount")->indexValue(), 7u);
    EXPECT_FALSE(b->portForKey("inputFlag")->booleanValue());
    EXPECT_EQ(b->portForKey("inputText")->stringValue(), "résumé");
    EXPECT_EQ(b->portForKey("inputColor")->colorValue(), (qc::Color { 0.25f, 0.5f, 0.75f, 0.5f }));
}

TEST(EffectPatchFamily, SavedSnapshotsAreOutsideData)
{
    // The capture has to exist before setState runs, or the messages counted below would be
    // missed.
    lumtest::LogCapture log;
    auto patch = SnapshotPatch::make();
    auto state = fnd::Dictionary::createMutable();
    state->setObject(Value(3.0), Value(String("inputRemovedLongAgo"))); // ignored
    state->setObject(Value(String("wide")), Value(String("inputWidth"))); // wrong kind
    // The port holds an unsigned index, and converting NaN to an integer is undefined in C++, so
    // the value has to be caught before any conversion.
    state->setObject(Value(std::nan("")), Value(String("inputCount"))); // not a number
    // A colour archive holding another class (a font) is refused, as is one
    // that does not read at all.
    state->setObject(Value(fnd::KeyedArchiver::archivedDataWithRootObject(Value(appkit::Font::fontWithName("Sans", 12)))),
        Value(String("inputColor")));
    state->setObject(Value(fnd::Data::create(std::vector<uint8_t> { 1, 2, 3 })), Value(String("inputText")));
    // The result is not checked, because it comes from the base class and says nothing about how
    // the snapshot fared. The ports and the log show that instead.
    patch->setState(Value(state));
    EXPECT_EQ(patch->portForKey("inputWidth")->doubleValue(), 1);
    EXPECT_EQ(patch->portForKey("inputCount")->indexValue(), 3u);
    EXPECT_EQ(patch->portForKey("inputColor")->colorValue(), qc::Color {});
    EXPECT_EQ(patch->portForKey("inputText")->stringValue(), "");
    // Four entries do not fit: the text for a number, the NaN, the font archive and the bytes for
    // a string. The bound asks for three messages with this wording and allows more.
    EXPECT_GE(log.count("does not fit its port"), 3u);

    auto garbage = fnd::Data::create(std::vector<uint8_t>(64, 0xff));
    EXPECT_FALSE(treffects::unarchivedColor(*garbage));
    // A real archive must still read back, which shows that the refusal above is not simply a
    // refusal of everything.
    auto colour = treffects::archivedColor({ 1, 0, 0, 1 });
    ASSERT_TRUE(colour);
    EXPECT_EQ(treffects::unarchivedColor(*colour), (qc::Color { 1, 0, 0, 1 }));
}

TEST(EffectPatchFamily, NamedKeysMirrorTheirPorts)
{
    auto a = SnapshotPatch::make();
    a->portForKey("inputWidth")->setDoubleValue(4);
    a->portForKey("inputColor")->setColorValue(1, 0, 0, 1);
    auto state = fnd::Dictionary::createMutable();
    // Each pair gives the key in the state first and the port's key second. No port is called
    // inputNone, so that pair adds nothing and the count stays at 2.
    treffects::addNamedKeys(*a, *state, { { "width", "inputWidth" }, { "color", "inputColor" }, { "none", "inputNone" } });
    EXPECT_EQ(state->count(), 2u);
    auto b = SnapshotPatch::make();
    treffects::applyNamedKeys(*b, *state, { { "width", "inputWidth" }, { "color", "inputColor" } });
    EXPECT_EQ(b->portForKey("inputWidth")->doubleValue(), 4);
    EXPECT_EQ(b->portForKey("inputColor")->colorValue(), (qc::Color { 1, 0, 0, 1 }));
}

TEST(EffectPatchFamily, TheLayerWalkAndTheContextTest)
{
    auto macro = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto patch = SnapshotPatch::make();
    ASSERT_TRUE(macro && macro->addSubpatch(patch, "p"));
    // The patch does have a parent, but a plain macro does not count as a layer, so the walk ends
    // with null.
    EXPECT_EQ(treffects::enclosingLayer(*patch), nullptr); // no layer macro above
    auto layer = TRQCLayer::createWithIdentifier();
    ASSERT_TRUE(layer);
    auto inner = qc::PatchManager::shared().createPatchWithName("QCPatch");
    // The plain macro between the layer and the deep patch makes the walk climb two levels.
    // Looking only at the direct parent would find no layer.
    ASSERT_TRUE(layer->addSubpatch(inner, "inner"));
    auto deep = SnapshotPatch::make();
    ASSERT_TRUE(inner->addSubpatch(deep, "deep"));
    EXPECT_EQ(treffects::enclosingLayer(*deep), layer.get());

    // A context created without arguments has no OpenGL behind it, so the test must answer false
    // rather than fail.
    auto headless = qc::Context::create();
    ASSERT_TRUE(headless);
    EXPECT_FALSE(treffects::isOpenGLContext(*headless));
}
