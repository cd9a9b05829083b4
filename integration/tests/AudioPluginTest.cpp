// The audio source: loading asks the host's data source once, the songs come
// back as a root group with a library and a project child, the same list
// twice builds the groups once, an empty list still shows the three groups,
// and dragged songs and groups go out as paths and song identifiers.
#include "integration/audio/WDLumetraAudioPlugin.hpp"

#include "appkit/Image.hpp"
#include "cg/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/Bundle.hpp"

#include <gtest/gtest.h>

namespace {

/// Delivers its songs when asked (at once, or when the test says).
class HostSongs final : public WDLumetraAudioDataSource {
public:
    // The plugin is kept by reference, so it must outlive this object; building one does not
    // register it, each test passes it to setDataSource itself.
    explicit HostSongs(WDLumetraAudioPlugin& plugin) : plugin_(plugin) { }
    void loadLibraryAudio() override
    {
        // Counted before the delivery check, so a request shows up even when the songs are held
        // back.
        ++asked;
        // Delivery happens inside the plugin's own loadData call: setLibrarySongs runs before
        // loadLibraryAudio returns.
        if (deliverAtOnce)
            plugin_.setLibrarySongs(songs);
    }
    int asked = 0;
    bool deliverAtOnce = true;
    std::vector<fnd::Ref<wd::MediaObject>> songs;

private:
    WDLumetraAudioPlugin& plugin_;
};

// Path and identifier are both set because the drag test reads each of them back from the
// pasteboard.
fnd::Ref<wd::MediaObject> song(const char* name, const char* path, const char* id)
{
    auto object = wd::MediaObject::create(wd::WDMediaTypeAudio, fnd::String(name));
    object->setPath(fnd::String(path));
    object->setID(fnd::String(id));
    return object;
}

class AudioPluginTest : public ::testing::Test {
protected:
    // The bundle path comes from the build as a macro. If the bundle can't be opened, the fatal
    // assertion makes googletest skip the test body, so tests may use plugin_ without checking it.
    void SetUp() override
    {
        auto bundle = fnd::Bundle::bundleWithPath(fnd::String(AUDIO_PLUGIN_BUNDLE_PATH));
        ASSERT_TRUE(bundle);
        resources_ = appkit::ResourceBundle::forBundle(bundle);
        plugin_ = WDLumetraAudioPlugin::create(resources_.get());
    }
    // Flattens one level only: a value that is no array gives an empty vector, and an element that
    // is no string becomes "(array)". A list of "A1" and a nested array thus gives {"A1",
    // "(array)"}, so a wrong nesting shows in the failure message.
    std::vector<std::string> strings(const fnd::Value& list)
    {
        std::vector<std::string> out;
        if (auto array = list.as<fnd::Array>())
            for (size_t i = 0; i < array->count(); ++i)
                out.push_back(array->objectAtIndex(i).isString() ? array->objectAtIndex(i).asString().str() : "(array)");
        return out;
    }
    // Declared before plugin_ and so destroyed after it, since create was handed only a raw
    // pointer to these resources.
    fnd::Ref<appkit::ResourceBundle> resources_;
    fnd::Ref<WDLumetraAudioPlugin> plugin_;
};

TEST_F(AudioPluginTest, LoadingAsksTheHostOnceAndShowsThreeGroups)
{
    EXPECT_FALSE(plugin_->canLoadData());
    plugin_->loadData(); // no data source: nothing
    EXPECT_FALSE(plugin_->isLoading());

    HostSongs host(*plugin_);
    // Holding the songs back keeps the plugin between request and answer, the one state where
    // isLoading can be seen as true.
    host.deliverAtOnce = false;
    host.songs = { song("Intro", "/music/intro.m4a", "S1"), song("Outro", "/music/outro.m4a", "S2") };
    plugin_->setDataSource(&host);
    EXPECT_TRUE(plugin_->needsReload());
    EXPECT_TRUE(plugin_->canLoadData());
    plugin_->loadData();
    plugin_->loadData(); // already loading
    EXPECT_EQ(host.asked, 1);
    EXPECT_TRUE(plugin_->isLoading());

    // Plays the host's late answer by hand; it is this call, not loadData, that ends the loading
    // state.
    plugin_->setLibrarySongs(host.songs);
    EXPECT_FALSE(plugin_->isLoading());
    auto root = plugin_->rootMediaGroup();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ID().str(), std::string(WDLumetraAudioPlugin::kRootGroupIdentifier));
    EXPECT_EQ(root->name().str(), "Lumetra");
    EXPECT_EQ(plugin_->rootMediaGroupTitle().str(), "Lumetra");
    ASSERT_EQ(root->childGroups().size(), 2u);
    EXPECT_EQ(root->childGroups()[0]->typeIdentifier().str(), std::string(WDLumetraAudioPlugin::kLibraryGroupIdentifier));
    EXPECT_EQ(root->childGroups()[0]->name().str(), "Library");
    EXPECT_EQ(root->childGroups()[1]->typeIdentifier().str(), std::string(WDLumetraAudioPlugin::kProjectGroupIdentifier));
    EXPECT_EQ(root->childGroups()[1]->name().str(), "Projects");
    // The same two songs are expected in the root and in both children, so the list is repeated in
    // each group and not divided among them.
    for (const auto& g : { root, root->childGroups()[0], root->childGroups()[1] })
        EXPECT_EQ(g->mediaObjects().size(), 2u);

    // The same list again builds nothing new.
    plugin_->setLibrarySongs({ host.songs[0], host.songs[1] });
    // The call above passes a fresh vector holding the same two song objects, so keeping the root
    // must depend on the contents and not on which vector is passed.
    EXPECT_EQ(plugin_->rootMediaGroup(), root);

    plugin_->unloadData();
    EXPECT_FALSE(plugin_->rootMediaGroup());
    // The host is a local and dies before the fixture's plugin, so the plugin has to let go of it
    // first.
    plugin_->setDataSource(nullptr);
}

TEST_F(AudioPluginTest, TheRootIconIsTheApplicationsAtSixteenPoints)
{
    // Named images are shared by the whole process. The missing-icon check can only run while no
    // one has registered the name, so it sits inside this branch.
    if (!appkit::Image::imageNamed("NSApplicationIcon")) { // registered once per process
        EXPECT_FALSE(plugin_->rootMediaGroupIcon());
        // Static, so this reference lasts as long as the process, like the name registered below.
        // The 64-point size differs from the expected 16, which shows that the icon is scaled.
        static auto icon = appkit::Image::initWithSize(fnd::Size { 64, 64 });
        icon->lockFocus();
        icon->unlockFocus();
        ASSERT_TRUE(icon->setName("NSApplicationIcon"));
    }
    auto small = plugin_->rootMediaGroupIcon();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 16u);
    EXPECT_EQ(small->height(), 16u);
}

TEST_F(AudioPluginTest, AnEmptyListShowsARootAndTwoEmptyChildren)
{
    HostSongs host(*plugin_);
    plugin_->setDataSource(&host);
    // With deliverAtOnce left true, the empty list has arrived by the time loadData returns, so
    // the root can be read on the next line.
    plugin_->loadData();
    auto root = plugin_->rootMediaGroup();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->mediaObjects().empty());
    ASSERT_EQ(root->childGroups().size(), 2u);
    EXPECT_TRUE(root->childGroups()[0]->mediaObjects().empty());
    EXPECT_TRUE(root->childGroups()[1]->mediaObjects().empty());
    plugin_->setDataSource(nullptr);
}

TEST_F(AudioPluginTest, DraggedSongsAndGroupsGoOutAsPathsAndIdentifiers)
{
    EXPECT_EQ(WDLumetraAudioPlugin::supportedPasteboardTypes(),
        (std::vector<fnd::String> { fnd::String("NSFilenamesPboardType"), fnd::String("WDLumetraAudioUUIDsPboardType") }));
    // Three songs allow groups of unequal size below, two in the first and one in the second, so
    // swapped or merged groups would be noticed.
    auto a = song("A", "/m/a.mp3", "A1"), b = song("B", "/m/b.mp3", "B1"), c = song("C", "/m/c.mp3", "C1");
    auto board = appkit::Pasteboard::pasteboardWithName("org.lumetra.test.audio-drag");
    // Both lists follow the order of the argument, so entry 0 of the paths and entry 0 of the
    // identifiers belong to the same song.
    ASSERT_TRUE(plugin_->writeMediaObjects({ a, b }, *board));
    EXPECT_EQ(strings(board->propertyListForType(fnd::String("NSFilenamesPboardType"))),
        (std::vector<std::string> { "/m/a.mp3", "/m/b.mp3" }));
    EXPECT_EQ(strings(board->propertyListForType(fnd::String("WDLumetraAudioUUIDsPboardType"))),
        (std::vector<std::string> { "A1", "B1" }));

    auto first = wd::MediaGroup::create(fnd::String("g1")), second = wd::MediaGroup::create(fnd::String("g2"));
    first->setMediaObjects({ a, b });
    second->setMediaObjects({ c });
    ASSERT_TRUE(plugin_->writeMediaGroups({ first, second }, *board));
    auto paths = board->propertyListForType(fnd::String("NSFilenamesPboardType")).as<fnd::Array>();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->count(), 2u); // one array of paths per group
    // The flat list written earlier to this board also had two entries, so the count alone proves
    // little; reading each entry as an array of its own shows the nesting.
    EXPECT_EQ(strings(paths->objectAtIndex(0)), (std::vector<std::string> { "/m/a.mp3", "/m/b.mp3" }));
    EXPECT_EQ(strings(paths->objectAtIndex(1)), (std::vector<std::string> { "/m/c.mp3" }));
    auto ids = board->propertyListForType(fnd::String("WDLumetraAudioUUIDsPboardType")).as<fnd::Array>();
    ASSERT_TRUE(ids && ids->count() == 2u);
    EXPECT_EQ(strings(ids->objectAtIndex(1)), (std::vector<std::string> { "C1" }));
    // The board still holds both types the plugin wrote, yet reading gives null: the plugin is a
    // source of drags and takes none back.
    EXPECT_FALSE(plugin_->mediaGroupsFromPasteboard(*board));
    EXPECT_FALSE(plugin_->mediaObjectsFromPasteboard(*board));
}

} // namespace
