// The gallery plug-in's principal class against the gallery fake over TLS:
// its view identifiers, keychain records and server information, signing in
// from the keychain or the system account, the credentials a session is made
// of, and the listings of albums, album contents and secondary users, which
// answer later on the caller's thread.
#include "TruthFixture.hpp"

#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/MemoryHost.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"
#include "fnd/URL.hpp"
#include "net/URLError.hpp"
#include "svkit/MemberAccount.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <vector>

namespace plugintest {

// A list target that keeps each answer and the thread it arrived on.
class ListAnswers final : public fnd::Object {
    FND_CLASS(ListAnswers, fnd::Object)
    ListAnswers() = default;

    // The values stand in the order of the selector "listed:records:error:context:", with the
    // plug-in itself first. The thread is the one on which the answer was delivered.
    struct Answer {
        fnd::Value plugin, records, error, context;
        fnd::Ref<XTThread> thread;
    };
    // Reads four arguments unchecked, relying on the selector's four parts. The promise is
    // fulfilled for the first answer alone, because a second set_value() would throw; further
    // answers are still stored, so count() can reveal them.
    void keep(std::span<const fnd::Value> arguments)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({ arguments[0], arguments[1], arguments[2], arguments[3], XTThread::currentThread() });
        if (answers.size() == 1)
            arrived.set_value();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.size();
    }
    // Throws when nothing has arrived, so callers wait for firstAnswer or check count() first.
    Answer first()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.at(0);
    }

    // Answers are written on the thread that delivers them and read on the test's thread.
    std::mutex mutex;
    std::vector<Answer> answers;
    // Has to stand before firstAnswer: members are initialised in the order of declaration, and
    // the future is taken from this promise.
    std::promise<void> arrived;
    std::shared_future<void> firstAnswer = arrived.get_future().share();
};

// Registers keep() under the selector's text so that the plug-in can call a target it knows
// nothing about. The method has no result to give and answers an empty value.
void setUpListAnswers(fnd::ClassBuilder<ListAnswers>& builder)
{
    builder.method("listed:records:error:context:", [](ListAnswers& self, std::span<const fnd::Value> arguments) {
        self.keep(arguments);
        return fnd::Value();
    });
}

} // namespace plugintest

FND_DEFINE_CLASS_NAMED(plugintest::ListAnswers, "GalleryPluginTestListAnswers", plugintest::setUpListAnswers)

namespace plugintest {
namespace {

// The text must equal the one registered in setUpListAnswers() letter for letter, or the answer
// finds no method.
const fnd::Selector kListed("listed:records:error:context:");

TEST(SkyvaultViewIdentifiers, DefaultsAndTheConfigurationsTable)
{
    // One table mixes usable and unusable entries: an integer, a decimal text, a text that is no
    // number and a negative number. The last two must leave the defaults in place. "album" changes
    // the Pixora album class from 2 to 12 but leaves the Lumetra one at 6.
    auto configuration = fnd::Dictionary::create({ { "viewIdentifiers",
        fnd::Dictionary::create({ { "album", int64_t(12) }, { "asset", "31" }, { "movie", "many" }, { "pixora.video", int64_t(-4) } }) } });
    // plain is the identifier without a configuration and configured the one with the table above;
    // a null type means that the class has no type text.
    struct Case {
        std::string_view assetClass;
        uint64_t plain, configured;
        const char* type;
    };
    const Case cases[] = {
        { SkyvaultViewIdentifierIndex, 1, 1, nullptr },
        { SkyvaultViewIdentifierAlbumPixora, 2, 12, "Album" },
        { SkyvaultViewIdentifierPhoto, 3, 31, "Photo" }, // a decimal text counts
        { SkyvaultViewIdentifierVideo, 4, 4, "Video" }, // a negative number keeps the default
        { SkyvaultViewIdentifierMovie, 5, 5, "Movie" }, // a text that is no number too
        { SkyvaultViewIdentifierSlideshow, 5, 5, "Slideshow" },
        { SkyvaultViewIdentifierAlbumLumetra, 6, 6, "Album" },
        { SkyvaultViewIdentifierNone, 0, 0, nullptr },
        { "SomethingElse", 0, 0, nullptr },
    };
    // Whether there is a type is compared first, and the text only when both sides have one, so a
    // null pointer is never compared as a string.
    for (const Case& c : cases) {
        EXPECT_EQ(KVWViewIdentifierForAssetClass(c.assetClass, nullptr), c.plain) << c.assetClass;
        EXPECT_EQ(KVWViewIdentifierForAssetClass(c.assetClass, configuration.get()), c.configured) << c.assetClass;
        auto type = KVWAssetTypeStringForAssetClass(c.assetClass);
        EXPECT_EQ(type.has_value(), c.type != nullptr) << c.assetClass;
        if (type && c.type)
            EXPECT_EQ(*type, c.type);
    }
    // The text form follows the configuration as well: 12, not the default 2.
    EXPECT_EQ(KVWViewIdentifierStringForAssetClass(SkyvaultViewIdentifierAlbumPixora, configuration.get()), "12");
}

class GalleryPlugin : public truthtest::TruthManager {
protected:
    // Points the account service at the fake and gives the host a member name with a system
    // password, so that a plug-in can sign in without a keychain record. The shared utilities are
    // set before the first plug-in is made.
    void SetUp() override
    {
        truthtest::TruthManager::SetUp();
        if (IsSkipped())
            return;
        // The endpoints are shared by the whole process, so they are kept here and put back in
        // TearDown(); otherwise later tests would talk to this fixture's fake.
        savedEndpoints_ = sv::serviceEndpoints();
        sv::setServiceEndpoints({ fnd::String(fake_.origin() + "/account/v1"), fnd::String(fake_.origin() + "/signup") });
        world_.member(fake_.user());
        world_.systemPassword(fake_.user(), fake_.password());
        KVWNimbrelPlugin::setNimbrelUtils(utils_.get());
        plugin_ = makePlugin(*world_.host);
    }
    void TearDown() override
    {
        // Empty when SetUp() stopped early at a skip, in which case nothing was changed and
        // nothing needs restoring.
        if (savedEndpoints_)
            sv::setServiceEndpoints(*savedEndpoints_);
        // Detached before the base class is torn down, because the utilities come from the base
        // fixture and the plug-in class must not go on using them.
        KVWNimbrelPlugin::setNimbrelUtils(nullptr);
        truthtest::TruthManager::TearDown();
    }
    // Uses EXPECT because an ASSERT returns without a value and so cannot stand in a function that
    // has a result.
    static fnd::Ref<KVWNimbrelPlugin> makePlugin(phost::MemoryHost& host)
    {
        auto plugin = fnd::make<KVWNimbrelPlugin>();
        EXPECT_TRUE(host.initPlugin(*plugin));
        return plugin;
    }
    // Writes a folder's sidecar straight into the fake's tree. The two arguments are JSON objects
    // pasted in as they are, so they have to be well formed. A nested name such as "100001/p1"
    // makes an item inside an album.
    void album(const std::string& folder, const std::string& nimbrel, const std::string& pixora = "")
    {
        std::string properties = "\"urn:nimbrel:property\": " + nimbrel;
        if (!pixora.empty())
            properties += ", \"urn:pixora:property\": " + pixora;
        fake_.writeTree("/alice/Web/Sites/_gallery/" + folder + "/.props.json", "{\"guid\": \"G\", \"properties\": {" + properties + "}}");
    }
    // Starts a listing on the sender's thread and waits for its one answer.
    ListAnswers::Answer list(const std::function<void(KVWNimbrelPlugin&, ListAnswers&)>& start, KVWNimbrelPlugin* plugin = nullptr)
    {
        // The listing is started on the sender's thread but answers later, so running the block is
        // not enough: the helper waits for the first answer, then checks that it was the only one.
        // Without an answer it returns an empty record, since first() would throw. A null plugin
        // means the fixture's own.
        auto target = fnd::make<ListAnswers>();
        KVWNimbrelPlugin& p = plugin ? *plugin : *plugin_;
        EXPECT_TRUE(sender_.run([&] { start(p, *target); }));
        // The main thread's run loop turns meanwhile: the utilities read the
        // account there.
        EXPECT_TRUE(gallerytest::CoreThread::wait(target->firstAnswer));
        EXPECT_EQ(target->count(), 1u);
        return target->count() ? target->first() : ListAnswers::Answer {};
    }
    // Collects one key from the records in their order. A value that is no array gives an empty
    // list, so a nil answer and an empty one look alike here; cases that care check the records
    // themselves. Every element has to be a dictionary.
    static std::vector<std::string> field(const fnd::Value& records, std::string_view key)
    {
        std::vector<std::string> out;
        if (auto array = records.asArray())
            for (const auto& value : *array)
                out.push_back(std::string(value.asDictionary()->objectForKey(fnd::String(key)).stringValue().utf8()));
        return out;
    }

    std::optional<sv::ServiceEndpoints> savedEndpoints_;
    fnd::Ref<KVWNimbrelPlugin> plugin_;
};

TEST_F(GalleryPlugin, KeychainURLsEscapeTheNameAndServerInformation)
{
    // Without a name there is no record to point at, so the URL is empty too.
    EXPECT_EQ(plugin_->keychainURLForUsername(""), "");
    EXPECT_EQ(plugin_->keychainURLForUsername("alice"), "https://alice@lumetra.publish.nimbrel.lumetra.net/");
    // A name cannot add a host or a path to the record's URL.
    EXPECT_EQ(plugin_->keychainURLForUsername("eve@evil.test/x"), "https://eve%40evil.test%2Fx@lumetra.publish.nimbrel.lumetra.net/");
    phost::MemoryHost::Settings plain;
    // With an empty keychain host the "lumetra." part of the host name falls away.
    plain.keychainHost = fnd::String();
    auto host = phost::MemoryHost::create(plain, keychain::Keychain::open(fnd::String(gallerytest::uniquePath("plain.keychain"))));
    EXPECT_EQ(makePlugin(*host)->keychainURLForUsername("alice"), "https://alice@publish.nimbrel.lumetra.net/");

    auto bare = plugin_->propertiesForLocation("", "alice");
    // Without a location there are three entries. A location adds three more, the feed's URL under
    // two keys and the set's UID, which makes the six expected at the end.
    EXPECT_EQ(bare->count(), 3u);
    EXPECT_EQ(bare->objectForKey(fnd::String(KVWPublishServerUsernameKey)).stringValue(), "alice");
    EXPECT_EQ(bare->objectForKey(fnd::String(KVWPublishServerBaseURLKey)).stringValue(), fnd::String("http://") + utils_->uploadHostName());
    auto located = plugin_->propertiesForLocation("100001", "alice");
    const fnd::String feed = located->objectForKey(fnd::String(KVWSubscribeURLKey)).stringValue();
    EXPECT_FALSE(feed.isEmpty());
    EXPECT_EQ(located->objectForKey(fnd::String(WDPhotoAlbumSubscribeURL)).stringValue(), feed);
    // The UID is the last path component of the feed's URL, so the two cannot disagree.
    EXPECT_EQ(located->objectForKey(fnd::String(KVWPublishServerSetUIDKey)).stringValue(), fnd::path::lastPathComponent(feed));
    EXPECT_EQ(located->count(), 6u);
}

TEST_F(GalleryPlugin, SignsInFromTheSystemAccountAndKeepsThePasswordInTheKeychain)
{
    // No service user name: the system account is used and, once valid, kept.
    bool valid = false;
    ASSERT_TRUE(sender_.run([&] { valid = plugin_->validateCredentials(); }));
    ASSERT_TRUE(valid) << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    EXPECT_EQ(plugin_->username(), fnd::String(fake_.user()));
    EXPECT_EQ(plugin_->displayName(), "Alice Liddell");
    // The password is looked up under the same URL the plug-in builds for the name, which shows
    // that a later sign-in will find it.
    EXPECT_EQ(world_.host->loadKeychainInformationForURL(plugin_->keychainURLForUsername(fnd::String(fake_.user()))),
        fnd::String(fake_.password()));
    // Searches the whole printed defaults, so the password would be found under any key.
    EXPECT_FALSE(world_.defaults->dictionaryRepresentation()->description().utf8().find(fake_.password()) != std::string::npos);

    // Another service user name without a keychain record never takes the
    // system account's password.
    auto other = makePlugin(*world_.host);
    other->setServiceUsername("zed");
    ASSERT_TRUE(sender_.run([&] { valid = other->validateCredentials(); }));
    EXPECT_FALSE(valid);
    // A failed sign-in leaves the name unset; the host must not take it for a signed-in user.
    EXPECT_NE(other->username(), "zed");

    // A wrong keychain password fails, and the keychain keeps its record.
    auto wrong = makePlugin(*world_.host);
    // The record is saved under the URL for bob before signing in, so this attempt does have a
    // password and fails on the server's answer.
    const fnd::String url = wrong->keychainURLForUsername("bob");
    world_.host->saveKeychainInformationForURL(url, "not bobs");
    wrong->setServiceUsername("bob");
    ASSERT_TRUE(sender_.run([&] { valid = wrong->validateCredentials(); }));
    EXPECT_FALSE(valid);
    EXPECT_TRUE(wrong->error());
    // The record is left as it was: a failure neither deletes nor replaces what the user stored.
    EXPECT_EQ(world_.host->loadKeychainInformationForURL(url), fnd::String("not bobs"));
}

TEST_F(GalleryPlugin, SessionsOfTheAccountOfASecondaryUserAndOfNoName)
{
    // The account, validated unless the operation runs in the background.
    plugin_->setUsername(fnd::String(fake_.user()), fnd::String(fake_.password()));
    bool made = false;
    ASSERT_TRUE(sender_.run([&] { made = plugin_->initSession(); }));
    ASSERT_TRUE(made);
    EXPECT_TRUE(plugin_->credentials().is<sv::MemberAccount>());
    // rfind with position 0 tests for a prefix: the session's URLs must start at the account's own
    // folder.
    EXPECT_EQ(plugin_->session()->urlForPath("/Web").rfind(fake_.origin() + "/alice/Web", 0), 0u) << plugin_->session()->urlForPath("/Web");

    auto rejected = makePlugin(*world_.host);
    // The right name with a wrong password, so only validation can turn this down.
    rejected->setUsername(fnd::String(fake_.user()), "not the password");
    ASSERT_TRUE(sender_.run([&] { made = rejected->initSession(); }));
    EXPECT_FALSE(made);
    ASSERT_TRUE(rejected->error());
    EXPECT_EQ(rejected->error()->domain(), fnd::String(sv::SVKitErrorDomain));

    // In the background the account is not validated: no request is made.
    auto background = makePlugin(*world_.host);
    auto operation = phost::MemoryOperation::create(2);
    background->setParentOperation(operation.get());
    background->setUsername(fnd::String(fake_.user()), "not the password");
    // Cleared right before the call, so the empty log below speaks for this session alone.
    fake_.clearRequests();
    ASSERT_TRUE(sender_.run([&] { made = background->initSession(); }));
    // The password is wrong and the answer still true: in the background, success says that a
    // session was made, not that its credentials are good.
    EXPECT_TRUE(made);
    EXPECT_TRUE(truthtest::lines(fake_.requests()).empty());

    // A secondary user of an owner; no name at all: an unnamed secondary
    // user, never validated.
    auto secondary = makePlugin(*world_.host);
    // The authentication domain names the owner. Set to carol with the user bob, it makes a
    // secondary user whose paths start at /carol, not /bob.
    secondary->setAuthenticationDomain("carol");
    secondary->setUsername("bob", "pw");
    ASSERT_TRUE(sender_.run([&] { made = secondary->initSession(); }));
    ASSERT_TRUE(made);
    ASSERT_TRUE(secondary->credentials().is<sv::SecondaryUser>());
    EXPECT_EQ(secondary->session()->urlForPath("/Web").rfind(fake_.origin() + "/carol/Web", 0), 0u);
    auto unnamed = makePlugin(*world_.host);
    unnamed->setAuthenticationDomain("carol");
    fake_.clearRequests();
    ASSERT_TRUE(sender_.run([&] { made = unnamed->initSession(); }));
    ASSERT_TRUE(made);
    ASSERT_TRUE(unnamed->credentials().is<sv::SecondaryUser>());
    // An empty name with an owner still gives a usable secondary user instead of an error, and the
    // log below shows that nothing was asked of the server.
    EXPECT_EQ(unnamed->credentials().as<sv::SecondaryUser>()->credential().name(), "");
    EXPECT_TRUE(truthtest::lines(fake_.requests()).empty());
}

TEST_F(GalleryPlugin, AlbumListingsKeepOnlyTheApplicationsTitledAlbums)
{
    // Six folders and a loose file, of which three may be listed. The title is stored with an
    // escaped ampersand and must come out as "Summer & Sun".
    album("100001", R"({"viewIdentifier": "6", "title": "Summer &amp; Sun", "useritemguid": "U-1"})");
    // Identifier 2 is the Pixora album class, so this folder is left out here and is the only one
    // found by the Pixora host below.
    album("100002", R"({"viewIdentifier": "2", "title": "Theirs", "useritemguid": "U-2"})");
    album("100003", R"({"viewIdentifier": "6", "useritemguid": "U-3"})"); // no title
    // A guid of two parts holds no identifier, and there is no useritemguid to use instead, so the
    // album drops out even though its title and view are right.
    album("100004", R"({"viewIdentifier": "6", "title": "Two parts"})", R"({"guid": "a:b"})");
    // The third part of the guid is taken and the fourth ignored: "a:b:G-5:d" gives "G-5".
    album("100005", R"({"viewIdentifier": "6", "title": "Three parts"})", R"({"guid": "a:b:G-5:d"})");
    // The view identifier is missing from the first namespace and is found in the second, as is
    // the guid, whose third part is "G-6".
    album("100006", R"({"title": "No view"})", R"({"viewIdentifier": "6", "guid": "x:y:G-6"})");
    fake_.writeTree("/alice/Web/Sites/_gallery/loose.jpg", "not a folder");

    auto answer = list([](KVWNimbrelPlugin& p, ListAnswers& t) {
        p.listPublishedAlbumsToTarget(&t, kListed, fnd::Value(fnd::String("ctx")));
    });
    EXPECT_EQ(answer.thread.get(), static_cast<XTThread*>(sender_.thread().get())); // the caller's thread
    EXPECT_TRUE(answer.error.isNil());
    EXPECT_EQ(answer.context.stringValue(), "ctx");
    EXPECT_EQ(answer.plugin.as<KVWNimbrelPlugin>().get(), plugin_.get());
    EXPECT_EQ(field(answer.records, KVWPublishSetLocationKey), (std::vector<std::string> { "100001", "100005", "100006" }));
    EXPECT_EQ(field(answer.records, KVWPublishSetNameKey), (std::vector<std::string> { "Summer & Sun", "Three parts", "No view" }));
    EXPECT_EQ(field(answer.records, KVWPublishSetUIDKey), (std::vector<std::string> { "U-1", "G-5", "G-6" }));
    EXPECT_EQ(field(answer.records, KVWPublishSetOwnerKey), (std::vector<std::string>(3, fake_.user())));

    // Another application lists the other album class.
    gallerytest::World elsewhere("Pixora");
    // The application is decided by the host the plug-in was initialised with; both plug-ins read
    // the same gallery.
    auto theirs = makePlugin(*elsewhere.host);
    auto other = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listPublishedAlbumsToTarget(&t, kListed, {}); }, theirs.get());
    EXPECT_EQ(field(other.records, KVWPublishSetLocationKey), (std::vector<std::string> { "100002" }));
}

TEST_F(GalleryPlugin, ContentListingsErrorsAndMissingTargets)
{
    album("100001", R"({"viewIdentifier": "6", "title": "Album", "useritemguid": "U-1"})");
    album("100001/p1", R"({"viewIdentifier": "3", "title": "Photo", "useritemguid": "P-1"})");
    album("100001/v1", R"({"viewIdentifier": "4", "title": "Video", "useritemguid": "V-1"})");
    // Identifier 5 is the movie class, which the contents listing leaves out: two of the three
    // items are expected.
    album("100001/m1", R"({"viewIdentifier": "5", "title": "Movie", "useritemguid": "M-1"})");
    auto contents = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listContentsOfPublishedAlbum("100001", &t, kListed, {}); });
    EXPECT_TRUE(contents.error.isNil());
    EXPECT_EQ(field(contents.records, KVWPublicationUIDKey), (std::vector<std::string> { "P-1", "V-1" })); // a video lists as a photo
    // The items are fetched with the album in one request of infinite depth.
    EXPECT_NE(truthtest::listings(fake_).back()["query"].get<std::string>().find("depth=infinity"), std::string::npos);

    // Nothing there yet: an empty answer without an error.
    auto missing = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listContentsOfPublishedAlbum("100099", &t, kListed, {}); });
    EXPECT_TRUE(missing.error.isNil());
    // The records are an empty array here and nil in the failing case below, which is how a target
    // tells "nothing yet" from "could not read".
    ASSERT_TRUE(missing.records.asArray());
    EXPECT_EQ(missing.records.asArray()->count(), 0u);

    // A failing read is an error worded by the host, and no records.
    fake_.writeTree("/alice/Web/Sites/_gallery/broken.status", "500");
    auto broken = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listContentsOfPublishedAlbum("broken", &t, kListed, {}); });
    ASSERT_TRUE(broken.error.as<fnd::Error>());
    EXPECT_EQ(broken.error.as<fnd::Error>()->code(), net::NSURLErrorBadServerResponse);
    // A single entry is left in the user info handed to the target.
    EXPECT_EQ(broken.error.as<fnd::Error>()->userInfo()->count(), 1u);
    EXPECT_TRUE(broken.records.isNil());
    ASSERT_TRUE(plugin_->error());
    EXPECT_EQ(plugin_->error()->code(), net::NSURLErrorBadServerResponse);

    // No target or no selector: nothing is read and nothing answers.
    fake_.clearRequests();
    auto target = fnd::make<ListAnswers>();
    // Each call lacks one half of the callback: the first has no target, the second no selector.
    ASSERT_TRUE(sender_.run([&] {
        plugin_->listPublishedAlbumsToTarget(nullptr, kListed, {});
        plugin_->listContentsOfPublishedAlbum("100001", target.get(), fnd::Selector(), {});
    }));
    // Answers are delivered through the same thread, so an empty block run behind the two calls
    // gives a stray one time to arrive before the count is read.
    ASSERT_TRUE(sender_.run([] { })); // the thread's queue has turned since
    EXPECT_EQ(target->count(), 0u);
    EXPECT_TRUE(truthtest::listings(fake_).empty());
}

TEST_F(GalleryPlugin, SecondaryUsersListWithTheirKeptPasswords)
{
    auto account = sv::MemberAccount::accountWithName(fnd::String(fake_.user()), fnd::String(fake_.password()), "LUMA");
    // Makes the two creations below finish before they return, so both users exist when the
    // listing starts.
    account->setIsSynchronous(true);
    ASSERT_TRUE(account->createSecondaryUserWithName("bob", "bobs secret")->isSuccessful());
    ASSERT_TRUE(account->createSecondaryUserWithName("carol", "carols secret")->isSuccessful());
    // Only bob's password was kept here, in the record of his name under the account.
    const std::string accountHost = fnd::URL::URLWithString(sv::serviceEndpoints().accountServiceURL)->host()->str();
    world_.host->saveKeychainInformationForURL(fnd::String("https://bob@" + accountHost + "/secondary/" + fake_.user()), "bobs secret");

    auto answer = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listSecondaryUsersToTarget(&t, kListed, fnd::Value(int64_t(7))); });
    EXPECT_TRUE(answer.error.isNil());
    EXPECT_EQ(answer.context.integerValue(), 7);
    EXPECT_EQ(field(answer.records, KVWUSERNAME), (std::vector<std::string> { "bob", "carol" }));
    // Carol is listed although her password is unknown here; the empty text keeps the record and
    // leaves the password to be asked for.
    EXPECT_EQ(field(answer.records, KVWPASSWORD), (std::vector<std::string> { "bobs secret", "" }));
}

} // namespace
} // namespace plugintest

namespace plugintest {
namespace {

// Binary mode and stream buffer iterators keep every byte, white space and line ends included. A
// file that cannot be opened gives an empty string.
std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// As a host runs it: sign in, make the session, list, send a large photo in
// ranges into a temporary space, set its properties by multipatch, lay the
// space onto the album, and find the photo in the next listing.
TEST_F(GalleryPlugin, APhotoGoesUpInRangesAndListsWithItsProperties)
{
    album("100001", R"({"viewIdentifier": "6", "title": "Summer", "useritemguid": "U-1"})");
    bool ok = false;
    // The session is made only if the credentials were valid; either failure leaves ok false.
    ASSERT_TRUE(sender_.run([&] { ok = plugin_->validateCredentials() && plugin_->initSession(); }));
    ASSERT_TRUE(ok) << (plugin_->error() ? plugin_->error()->description().utf8() : "");

    auto albums = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listPublishedAlbumsToTarget(&t, kListed, {}); });
    EXPECT_EQ(field(albums.records, KVWPublishSetUIDKey), (std::vector<std::string> { "U-1" }));
    auto before = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listContentsOfPublishedAlbum("100001", &t, kListed, {}); });
    ASSERT_TRUE(before.records.asArray());
    EXPECT_EQ(before.records.asArray()->count(), 0u);

    // 12 MiB is 12,582,912 bytes, enough for the upload to be split into the three ranges counted
    // below.
    const std::string photo = gallerytest::patternFile("large.jpg", 12 * 1024 * 1024);
    // The destination is the album's folder, and paths given to the space are relative to it:
    // "200001/large.jpg" ends up inside the album as photo folder 200001.
    auto space = KVWTemporarySpaceManager::initWithManager(*world_.host, plugin_->session(), "/Web/Sites/_gallery/100001");
    fake_.clearRequests();
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(sender_.run([&] { error = space->putLocalFileAtPath(fnd::String(photo), "200001/large.jpg"); }));
    // The message is evaluated only when the assertion fails, so a null error is not dereferenced
    // on success.
    ASSERT_FALSE(error) << error->description().utf8();
    size_t ranges = 0;
    for (auto& line : truthtest::lines(fake_.requests()))
        ranges += line["method"] == "PUT" && line["status"] != 401 && !line["content_range"].is_null();
    EXPECT_EQ(ranges, 3u);
    // The value is handed over already escaped, and the listing at the end undoes it to "Beach &
    // sea".
    space->setProperty(fnd::Value(fnd::String("Beach &amp; sea")), "title", "urn:nimbrel:property", "200001");
    // Without identifier 3, the photo class, the contents listing would not take the folder for a
    // photo.
    space->setProperty(fnd::Value(fnd::String("3")), "viewIdentifier", "urn:nimbrel:property", "200001");
    space->setProperty(fnd::Value(fnd::String("P-1")), "useritemguid", "urn:nimbrel:property", "200001");
    // The properties go to the server and the space is laid onto the album here, so the album is
    // examined only after this step.
    ASSERT_TRUE(sender_.run([&] { error = space->overlayToDestination(); }));
    ASSERT_FALSE(error) << error->description().utf8();
    // Compares the whole file, which would show ranges that were lost, repeated or put together in
    // the wrong order.
    EXPECT_EQ(contentsOf(local("/Web/Sites/_gallery/100001/200001/large.jpg")), contentsOf(photo));

    auto after = list([](KVWNimbrelPlugin& p, ListAnswers& t) { p.listContentsOfPublishedAlbum("100001", &t, kListed, {}); });
    EXPECT_TRUE(after.error.isNil());
    EXPECT_EQ(field(after.records, KVWPublishSetLocationKey), (std::vector<std::string> { "200001" }));
    EXPECT_EQ(field(after.records, KVWPublishSetNameKey), (std::vector<std::string> { "Beach & sea" }));
    // The listing that was empty before the upload now has exactly this one record, with the UID
    // set above.
    EXPECT_EQ(field(after.records, KVWPublicationUIDKey), (std::vector<std::string> { "P-1" }));
}

} // namespace
} // namespace plugintest
