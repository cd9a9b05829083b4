// Archives of layers, playlists and songs: round trips through the keyed
// archiver and the allow-listed unarchiver, and damaged archives.

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/fuzz/ProducerArchiveSeeds.hpp"

#include "fnd/KeyedUnarchiver.hpp"

#include <gtest/gtest.h>

// An archive whose attributes hold values of the wrong types: they read as
// defaults and the object still decodes.
class ProducerArchiveWrongTypes : public fnd::Object, public fnd::Coding {
    // The class sits at global scope, so its definition macro stands after the unnamed namespace
    // closes at the end.
    FND_CLASS(ProducerArchiveWrongTypes, fnd::Object)
public:
    void encodeWithCoder(fnd::Coder& coder) const override
    {
        // Each entry misses in its own way: a number for the title, words for the loop count and
        // the duck level, and a point string whose x is not a number.
        auto attributes = fnd::Dictionary::createMutable({
            { fnd::Value("title"), fnd::Value(12) },
            { fnd::Value("numberOfLoops"), fnd::Value("many") },
            { fnd::Value("position"), fnd::Value("{nan, 1}") },
            { fnd::Value("duckLevel"), fnd::Value("loud") },
        });
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
        // A string where a list belongs. The songs entry after it is a real list, but its members
        // are a number and a string; both must read as empty lists.
        coder.encodeObject(fnd::Value("not a list"), "effectContainers");
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create({ fnd::Value(1), fnd::Value("x") }))), "songs");
    }
    // Reads nothing. The wrong-types test stores this object under the names of real classes, so
    // it is their decoders that meet the values.
    bool initWithCoder(fnd::Coder&) override { return true; }
};


namespace {

// Archives the object as the root, decodes it through the allow list and casts the result to T.
// Failures are recorded without stopping, so callers assert the returned reference before they use
// it.
template<class T>
fnd::Ref<T> roundTrip(const fnd::Ref<T>& object)
{
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Ref<fnd::Object>(object)));
    EXPECT_TRUE(data);
    fnd::Ref<fnd::Error> error;
    auto root = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses(), &error);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
    // result does not allow.
    EXPECT_FALSE(error) << (error ? error->description().utf8() : "");
    return root.as<T>();
}

TEST(Archive, ALayerKeepsItsScalarsAndContainers)
{
    auto layer = roundTrip(producerSeedLayer());
    ASSERT_TRUE(layer);
    // Checks the dynamic class, because the binding at the end of this test needs a
    // TPLayerSerializer and not just a layer.
    EXPECT_NE(dynamic_cast<TPLayerSerializer*>(layer.get()), nullptr);
    EXPECT_EQ(*layer->title(), fnd::String("Photos"));
    EXPECT_EQ(layer->numberOfLoops(), 3);
    // 0.3f widened to double is about 0.300000012, not 0.3, so this exact comparison pins a value
    // that has passed through a float.
    EXPECT_EQ(layer->opacity(), static_cast<double>(0.3f));
    EXPECT_EQ(layer->position(), (fnd::Point { 12.5, -4 }));
    EXPECT_EQ(layer->size(), (fnd::Size { 640, 480 }));
    EXPECT_EQ(layer->timeIn(), 1.25);
    EXPECT_EQ(layer->duration(), 17);
    EXPECT_EQ(*layer->layerID(), fnd::String("main"));
    ASSERT_EQ(layer->effectContainers().size(), 2u);
    // Parent links inside the archive are rebuilt and name the decoded layer, while the links
    // outward, to a document and a plug, stay null until the layer is added to a document.
    EXPECT_EQ(layer->effectContainers()[0]->parentLayer(), layer.get());
    EXPECT_EQ(layer->effectContainers()[0]->outroTransitionDuration(), 1);
    EXPECT_EQ(layer->parentDocument(), nullptr);
    EXPECT_EQ(layer->layerPlug(), nullptr);

    // An unarchived layer binds like a new one.
    ProducerTestHost host;
    host.doc->addLayer(layer);
    // Two plugs for the two containers checked above.
    EXPECT_EQ(fnd::dynamicRefCast<TPLayerSerializer>(layer)->layerSerializer()->countOfPlugs(), 2u);
}

TEST(Archive, APlaylistKeepsItsSongsAndSums)
{
    auto playlist = roundTrip(producerSeedPlaylist());
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->songs().size(), 2u);
    EXPECT_EQ(playlist->songs()[0]->parentPlaylist(), playlist.get());
    EXPECT_EQ(playlist->songs()[0]->storedStartTime(), 2);
    // The second song never had a start of its own, and the unset mark survives the trip instead
    // of turning into 0.
    EXPECT_EQ(playlist->songs()[1]->storedStartTime(), TPSong::kUnset);
    EXPECT_EQ(playlist->duration(), 75);
    EXPECT_EQ(playlist->fadeInDuration(), 0.5);
    EXPECT_EQ(playlist->duckLevel(), 0.25);
    // The copy's songs must name the copy as their parent; a pointer back to the decoded playlist
    // would tie the two together.
    auto copy = fnd::dynamicRefCast<TPAudioPlaylist>(playlist->copy());
    EXPECT_EQ(copy->duration(), 75);
    EXPECT_EQ(copy->songs()[0]->parentPlaylist(), copy.get());
}

TEST(Archive, WrongTypesReadAsDefaults)
{
    // Writes the wrong-typed object under the given class name, so the unarchiver picks the real,
    // listed class and hands it these values.
    auto archive = [](const char* className) {
        fnd::KeyedArchiver archiver;
        archiver.setClassName(className, ProducerArchiveWrongTypes::staticClass());
        return archiver.archivedData(fnd::Value(fnd::Ref<fnd::Object>(fnd::make<ProducerArchiveWrongTypes>())));
    };
    auto layer = fnd::KeyedUnarchiver::unarchive(*archive("TPLayerSerializer"), TPProducerArchiveClasses()).as<TPLayer>();
    ASSERT_TRUE(layer);
    EXPECT_FALSE(layer->title());
    EXPECT_EQ(layer->numberOfLoops(), 0);
    EXPECT_EQ(layer->position(), (fnd::Point {}));
    EXPECT_TRUE(layer->effectContainers().empty());
    auto playlist = fnd::KeyedUnarchiver::unarchive(*archive("TPAudioPlaylist"), TPProducerArchiveClasses()).as<TPAudioPlaylist>();
    ASSERT_TRUE(playlist);
    // The default here is full level, 1.0, so an unreadable value does not silence anything the
    // way 0 would.
    EXPECT_EQ(playlist->duckLevel(), 1.0);
    EXPECT_TRUE(playlist->songs().empty());
}

TEST(Archive, ClassesOutsideTheListAreRefused)
{
    // The same object as in the test above, but stored under its own name. The name alone now
    // decides, and the allow list does not hold it.
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::make<ProducerArchiveWrongTypes>())));
    fnd::Ref<fnd::Error> error;
    // Refusal shows twice, as an empty value and as a filled error; no exception is thrown.
    EXPECT_FALSE(fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses(), &error).hasValue());
    EXPECT_TRUE(error);
}

} // namespace

FND_DEFINE_CLASS(ProducerArchiveWrongTypes)
