// The service account: where name and password come from, the validated
// account and session, reachability, account changes and the prompt window.
#include "GalleryTestSupport.hpp"

#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"

#include "ipc/DistributedNotificationCenter.hpp"

#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "net/NetSettings.hpp"
#include "net/Reachability.hpp"
#include "svkit/MemberAccount.hpp"
#include "testing/Eventually.hpp"
#include "testing/peers/GalleryFake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The blocks build their Worlds one after another, never two at once, because the World
// constructor empties the defaults domains that all Worlds in the process share. A name set in one
// block therefore cannot decide the outcome of the next.
TEST(KVWNimbrelAccount, WhereTheAccountComesFrom)
{
    {
        gallerytest::World world;
        world.member("member1");
        world.systemPassword("member1", "member-pass");
        world.defaults->setObject("override", "NimbrelUserName");
        world.systemPassword("override", "override-pass");
        fnd::String name, password;
        world.utils()->getNimbrelLogin(&name, &password);
        // Both names have a password here, so this result shows precedence, not a fallback.
        EXPECT_EQ(name, "override"); // "NimbrelUserName" wins with a password
        EXPECT_EQ(password, "override-pass");
    }
    {
        gallerytest::World world;
        world.member("member1");
        world.systemPassword("member1", "member-pass");
        world.defaults->setObject("override", "NimbrelUserName"); // no password for it
        fnd::String name;
        // The password output may be null when just the name is wanted. "override" has no keychain
        // item, so the search goes on to the member name in the global domain and returns
        // "member1".
        world.utils()->getNimbrelLogin(&name, nullptr);
        EXPECT_EQ(name, "member1");
    }
    {
        gallerytest::World world;
        world.member("ab"); // two characters: no account
        // The password is present, so the length of the name is the one thing left that can make
        // the account unusable.
        world.systemPassword("ab", "pw");
        EXPECT_FALSE(world.utils()->isNimbrelConfigured());
    }
    {
        gallerytest::World world;
        world.member("member2");
        world.systemPassword("member2", ""); // an empty password: no account
        EXPECT_FALSE(world.utils()->isNimbrelConfigured());
    }
    {
        gallerytest::World world; // nothing at all
        // The seed "x" makes the check meaningful: the name ends up empty only if getNimbrelLogin
        // writes to its output even when it finds no account.
        fnd::String name = "x";
        world.utils()->getNimbrelLogin(&name, nullptr);
        EXPECT_TRUE(name.isEmpty());
    }
}

TEST(KVWNimbrelAccount, EachPasswordIsReadOnceWhenLookingForTheAccount)
{
    // (preferred name, its password, member, its password): an empty
    // password means no account, and is not read a second time to be sure.
    struct Case { const char* preferred; const char* preferredPassword; const char* member; const char* memberPassword; bool configured; };
    // An empty preferred name means "NimbrelUserName" is not set at all. For the passwords,
    // nullptr means no keychain item exists, while "" means an item exists and holds an empty
    // password; both count as no account, but they take different paths through the keychain read.
    const Case cases[] = {
        { "", nullptr, "member1", "", false },
        { "", nullptr, "member1", nullptr, false },
        { "member1", "", "member1", "", false }, // the same account under both names
        { "member1", nullptr, "member1", nullptr, false },
        { "other", "", "member1", "", false },
        { "other", "", "member1", "pw", true },
        { "member1", "pw", "member1", "pw", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preferred) + " / " + c.member);
        gallerytest::World world;
        world.member(c.member);
        if (c.memberPassword)
            world.systemPassword(c.member, c.memberPassword);
        if (*c.preferred) {
            world.defaults->setObject(c.preferred, "NimbrelUserName");
            if (c.preferredPassword)
                world.systemPassword(c.preferred, c.preferredPassword);
        }
        std::vector<std::string> reads;
        // The observer has to be in the settings before utils() hands them to create(). It writes
        // to reads by reference, and reads is declared before utils so that it is destroyed after
        // it.
        world.settings.keychainReadObserver = [&](const fnd::String& account) { reads.emplace_back(account.utf8()); };
        auto utils = world.utils();
        EXPECT_EQ(utils->isNimbrelConfigured(), c.configured);
        // Sorting a copy puts equal names side by side, where adjacent_find can see them; reads
        // keeps its original order for the failure message. Reads of "other" then "member1" sort
        // to "member1", "other" and give no pair, whereas "member1" read twice would give one.
        std::vector<std::string> once = reads;
        std::sort(once.begin(), once.end());
        EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end()) << "an account read twice: " << ::testing::PrintToString(reads);
        // Without this, an observer that is never called would let the duplicate check pass on an
        // empty list.
        EXPECT_FALSE(reads.empty());
    }
}

TEST(KVWNimbrelAccount, PromptWindowShowsOnceUntilCleared)
{
    gallerytest::World world;
    int shown = 0;
    // The presenter stands in for the window, so the count tells how often it would have appeared.
    world.settings.upsellPresenter = [&] { ++shown; };
    auto utils = world.utils();
    // The suppression is set and cleared through a static function, not per object, so an earlier
    // test may have left it on. After this clear, two display calls give a count of 1; the clear
    // further down allows one more, giving 2.
    KVWNimbrelUtilsImpl::clearUpsellSuppress();
    utils->displayUpsellWindow();
    utils->displayUpsellWindow();
    EXPECT_EQ(shown, 1);
    KVWNimbrelUtilsImpl::clearUpsellSuppress();
    utils->displayUpsellWindow();
    EXPECT_EQ(shown, 2);
}

// Runs the utilities against a local fake of the service. SetUp starts the fake, points the
// service endpoints and the configuration at it, and stores the fake's own user and password as
// the member account. The configuration URL and the account must be in place before a test calls
// world_.utils(), which passes the settings on.
class Account : public ::testing::Test {
protected:
    void SetUp() override
    {
        // fakeOptions() is called here and not in a constructor, so that the override of a derived
        // fixture is the one that runs. A reason returned by start() skips the test instead of
        // failing it.
        if (auto reason = fake_.start(fakeOptions()))
            GTEST_SKIP() << *reason;
        ::setenv(net::kExtraCAFileVariable.data(), fake_.certificateAuthorityFile().c_str(), 1);
        // The endpoints are process-wide, so the current ones are copied before they are replaced,
        // for TearDown to put back.
        saved_ = sv::serviceEndpoints();
        sv::setServiceEndpoints({ fnd::String(fake_.origin() + "/account/v1"), fnd::String(fake_.origin() + "/signup") });
        // The configuration names the fake as every host.
        auto configuration = fnd::Dictionary::create({ { "web.host", "127.0.0.1" }, { "pub.host", "127.0.0.1" },
            { "share.host", "127.0.0.1" }, { "pub.port", fake_.port() }, { "share.port", fake_.port() } });
        // The property list goes through HTTP like a real configuration: serialized as XML, served
        // as a static page, then fetched by URL. The string is built with an explicit length, so
        // it does not depend on a terminating zero.
        auto data = fnd::plist::write(fnd::Value(configuration), fnd::plist::Format::XML);
        fake_.writeStatic("/config.plist", std::string(reinterpret_cast<const char*>(data->bytes()), data->length()));
        world_.settings.configurationURL = fnd::String(fake_.origin() + "/config.plist");
        world_.member(fake_.user());
        world_.systemPassword(fake_.user(), fake_.password());
    }
    void TearDown() override
    {
        // A test can leave early through a failed ASSERT while its own probe is still installed,
        // so the probe is removed here as well as in the test.
        net::setReachabilityProbeForTesting(nullptr);
        sv::setServiceEndpoints(saved_);
        ::unsetenv(net::kExtraCAFileVariable.data());
    }

    virtual std::vector<std::string> fakeOptions() const { return {}; }

    lumtest::GalleryFake fake_;
    gallerytest::World world_;
    sv::ServiceEndpoints saved_;
};

TEST_F(Account, CanTalkToNimbrelChecksAccountReachabilityAndValidation)
{
    auto utils = world_.utils();
    // Zero means that no reachability flag is set, which makes the host count as unreachable
    // although the fake is running.
    net::setReachabilityProbeForTesting([](const fnd::String&) { return 0u; });
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(utils->canTalkToNimbrel(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KVWNimbrelErrorUnreachable);
    // The account is valid and the fake would answer, so the absence of this request shows that
    // reachability is checked before validation.
    EXPECT_EQ(fake_.requests().find("/account/v1/info"), std::string::npos); // not validated

    net::setReachabilityProbeForTesting(nullptr); // 127.0.0.1 is reachable
    // The error is cleared before it is passed again, so that a later check cannot be satisfied by
    // the error of an earlier call.
    error = nullptr;
    EXPECT_TRUE(utils->canTalkToNimbrel(&error)) << (error ? error->description().utf8() : "");
    EXPECT_NE(fake_.requests().find("/account/v1/info"), std::string::npos);

    // No account: 110.
    gallerytest::World empty;
    // This World shares the configuration, so it differs from the fixture's in having no account.
    empty.settings.configurationURL = world_.settings.configurationURL;
    error = nullptr;
    EXPECT_FALSE(empty.utils()->canTalkToNimbrel(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KVWNimbrelErrorAccount);

    // A wrong password: the account does not validate.
    world_.systemPassword(fake_.user(), "wrong");
    error = nullptr;
    EXPECT_FALSE(world_.utils()->canTalkToNimbrel(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KVWNimbrelErrorAccount);
}

TEST_F(Account, AnAccountChangeDropsTheSession)
{
    auto utils = world_.utils();
    auto session = utils->sharedTruthSession();
    ASSERT_TRUE(session);
    // Two calls return the same object, so the session is kept between calls; the comparison at
    // the end of the test relies on this.
    EXPECT_EQ(session.get(), utils->sharedTruthSession().get());
    EXPECT_EQ(session->urlForPath("/"), fake_.origin() + "/alice/");

    int changes = 0;
    // The observer is limited to notifications sent by this utils object, so changes announced by
    // another one are not counted.
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(this, fnd::String(KVWNimbrelConfigurationChangedNotification),
        utils.get(), [&](const fnd::Notification&) { ++changes; });
    ipc::DistributedNotificationCenter::defaultCenter().postNotification(world_.settings.accountChangedNotificationName);
    // The distributed notification arrives through the run loop, not inside the post call, so the
    // loop is turned in slices of 0.01 s until the local notification has been counted.
    ASSERT_TRUE(lumtest::eventually([&] {
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.01));
        return changes == 1;
    }));
    auto fresh = utils->sharedTruthSession();
    ASSERT_TRUE(fresh);
    // The old session is still referenced by the local variable, so its memory cannot be reused
    // for the new one and different addresses really mean different objects.
    EXPECT_NE(fresh.get(), session.get());
}

TEST_F(Account, NoSecretInLogsOrErrors)
{
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Log lines may come from other threads, hence the mutex. The earlier sink is kept so that it
    // can be reinstalled.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.emplace_back(line);
    });
    auto utils = world_.utils();
    fnd::Ref<fnd::Error> error;
    EXPECT_TRUE(utils->canTalkToNimbrel(&error));
    // systemPassword deletes the stored item before it adds the new one, so this replaces the
    // right password. A second utils object then starts without the validation result of the
    // first.
    world_.systemPassword(fake_.user(), "wrong secret");
    auto other = world_.utils();
    EXPECT_FALSE(other->canTalkToNimbrel(&error));
    // The sink is put back before the lines are read without the lock, and before the locals its
    // lambda refers to go out of scope.
    fnd::setLogSinkForTesting(previous);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(fake_.password()), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong secret"), std::string::npos) << line;
        // "response=" is the field of a Digest Authorization header that carries the computed
        // hash, so finding it would mean the header was logged.
        EXPECT_EQ(line.find("response="), std::string::npos) << line;
    }
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description().contains(fnd::String(fake_.password())));
    EXPECT_FALSE(error->description().contains("wrong secret"));
    std::string log = fake_.requests();
    EXPECT_EQ(log.find(fake_.password()), std::string::npos);
}

// Listings need the account's Digest credentials, as the service's do.
class Listing : public Account {
protected:
    std::vector<std::string> fakeOptions() const override { return { "--listing-needs-auth" }; }

    // Returns the finished transaction, which the callers inspect at once; this needs a
    // synchronous session. Depth "1" asks for the collection and its direct children.
    fnd::Ref<sv::Transaction> list(sv::BrennetSession& session, const fnd::String& path, const fnd::Dictionary* headers = nullptr)
    {
        auto query = fnd::Dictionary::create({ { "webdav-method", "TRUTHGET" }, { "depth", "1" }, { "sortkey", "href" },
            { "synchronize", "true" }, { "feedfmt", "atom" } });
        return session.getDataAtPath(path, headers, query.get());
    }
};

// Every text in a value: strings, keys, data, numbers, and inside
// collections and errors.
void collectTexts(const fnd::Value& value, std::vector<std::string>& out)
{
    // Walks the value recursively and appends what it finds to out. An error is opened up through
    // its domain and user info, because its description alone could leave out texts nested there,
    // such as those of an underlying error. Nil adds nothing.
    if (auto dictionary = value.asDictionary()) {
        for (const auto& [key, item] : *dictionary) {
            collectTexts(key, out);
            collectTexts(item, out);
        }
    } else if (auto array = value.asArray()) {
        for (const auto& item : *array)
            collectTexts(item, out);
    } else if (auto error = value.as<fnd::Error>()) {
        out.emplace_back(error->domain().utf8());
        collectTexts(fnd::Value(error->userInfo()), out);
    } else if (auto data = value.asData()) {
        // The bytes are taken as they are, so a secret inside an answer body kept in an error is
        // found too.
        out.emplace_back(reinterpret_cast<const char*>(data->bytes()), data->length());
    } else if (!value.isNil()) {
        out.emplace_back(value.description().utf8());
    }
}

TEST_F(Listing, AnswersOutside2xxFailWithTheirStatus)
{
    fake_.writeTree("/alice/Web/Sites/_gallery/100001/IMG_1.jpg", "jpeg bytes");
    auto session = world_.utils()->sharedTruthSession();
    ASSERT_TRUE(session);
    auto fine = list(*session, "/Web/Sites/_gallery/100001");
    ASSERT_TRUE(fine->isSuccessful()) << fine->errorType();
    // The count is 2 for one image: the album's own entry plus IMG_1.jpg. This first listing
    // succeeds, so the failures below come from the status set for them.
    EXPECT_EQ(KVWNBTruthFeed::initWithData(*fine->result().asData())->resources()->count(), 2u);

    // A listing is never conditional: a 304 is no listing, with or without If-Modified-Since.
    auto conditional = fnd::Dictionary::create({ { "If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT" } });
    struct Case { int status; int64_t errorType; const fnd::Dictionary* headers; };
    // The headers are raw pointers into the dictionary above, which must outlive this table.
    // Statuses without a kind of their own, here 300 and 304, map to the unknown error.
    const Case cases[] = { { 500, sv::kSVErrorServer, nullptr }, { 503, sv::kSVErrorServer, nullptr },
        { 403, sv::kSVErrorForbidden, nullptr }, { 404, sv::kSVErrorNotFound, nullptr }, { 304, sv::kSVErrorUnknown, nullptr },
        { 304, sv::kSVErrorUnknown, conditional.get() }, { 300, sv::kSVErrorUnknown, nullptr } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A file named after the folder with ".status" added makes the fake answer with the number
        // it holds; each round overwrites the last.
        fake_.writeTree("/alice/Web/Sites/_gallery/100001.status", std::to_string(c.status));
        auto listing = list(*session, "/Web/Sites/_gallery/100001", c.headers);
        EXPECT_FALSE(listing->isSuccessful());
        EXPECT_EQ(listing->errorType(), c.errorType);
        EXPECT_TRUE(listing->result().isNil());
        auto error = listing->error();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.errorType);
        // The error code alone cannot tell 500 from 503, since both become kSVErrorServer, so the
        // exact status has to travel in the user info.
        EXPECT_EQ(error->userInfo()->objectForKey(fnd::String(sv::kSVHTTPStatusCodeKey)).integerValue(), c.status);
    }
}

TEST_F(Listing, NoSecretInLogsOrErrorsOverTemplateAndListing)
{
    std::mutex linesMutex;
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.emplace_back(line);
    });
    std::vector<fnd::Value> errors;
    // A transaction without an error adds nothing, so successful listings can be passed in as
    // well.
    auto keep = [&](const fnd::Ref<sv::Transaction>& transaction) {
        if (auto error = transaction->error())
            errors.emplace_back(error);
    };

    // The template: fetched, then failing, then named as a local file.
    fake_.writeStatic("/email/announce.html", "<html>announce</html>");
    // Rewrites the served configuration with another template address. It has to run before the
    // utils object that should see it fetches the configuration.
    auto configuration = [&](const std::string& templateURL) {
        auto dictionary = fnd::Dictionary::create({ { "web.host", "127.0.0.1" }, { "pub.host", "127.0.0.1" },
            { "share.host", "127.0.0.1" }, { "pub.port", fake_.port() }, { "share.port", fake_.port() },
            { "pixora.announce.template.url", fnd::String(templateURL) } });
        auto data = fnd::plist::write(fnd::Value(dictionary), fnd::plist::Format::XML);
        fake_.writeStatic("/config.plist", std::string(reinterpret_cast<const char*>(data->bytes()), data->length()));
    };
    configuration(fake_.origin() + "/email/announce.html");
    auto utils = world_.utils();
    fnd::Ref<fnd::Error> error;
    EXPECT_EQ(utils->nimbrelAnnounceDictionary(&error), "<html>announce</html>");
    errors.emplace_back(error);
    for (const std::string& url : { fake_.origin() + "/email/missing.html", std::string("file:///etc/passwd") }) {
        gallerytest::World world;
        world.settings.configurationURL = world_.settings.configurationURL;
        // The default template is missing as well, so a fallback to it fails too and its error is
        // also collected.
        world.settings.defaultTemplateURL = fnd::String(fake_.origin() + "/email/default-missing.html");
        configuration(url);
        error = nullptr;
        world.utils()->nimbrelAnnounceDictionary(&error);
        errors.emplace_back(error);
    }
    // From here on the configuration itself answers 500, so a new utils object can no longer fetch
    // it. The listing part below goes on with the earlier utils, which already has it.
    fake_.writeStatic("/config.plist.status", "500");
    {
        gallerytest::World world;
        world.settings.configurationURL = world_.settings.configurationURL;
        error = nullptr;
        EXPECT_FALSE(world.utils()->nimbrelConfigurationDictionary(&error));
        EXPECT_TRUE(error);
        errors.emplace_back(error);
    }

    // The listing: with the account, then failing, then with a wrong password.
    fake_.writeTree("/alice/Web/Sites/_gallery/100001/IMG_1.jpg", "jpeg bytes");
    auto session = utils->sharedTruthSession();
    ASSERT_TRUE(session);
    auto listed = list(*session, "/Web/Sites/_gallery/100001");
    EXPECT_TRUE(listed->isSuccessful());
    keep(listed);
    fake_.writeTree("/alice/Web/Sites/_gallery/100001.status", "500");
    keep(list(*session, "/Web/Sites/_gallery/100001"));
    // Built directly, without the utilities, to send a wrong password to the same account path. It
    // must be made synchronous by hand, because list() results are read immediately.
    auto wrong = sv::BrennetSession::create(fnd::String(fake_.origin() + "/alice"), sv::Credential(fake_.user(), "wrong secret"));
    ASSERT_TRUE(wrong);
    wrong->setIsSynchronous(true);
    auto refused = list(*wrong, "/Web/Sites/_gallery/100001");
    // The folder is still set to answer 500, so the authentication error shows that the
    // credentials are refused before that status applies.
    EXPECT_EQ(refused->errorType(), sv::kSVErrorAuthentication);
    keep(refused);
    fnd::setLogSinkForTesting(previous);

    std::vector<std::string> texts;
    for (const auto& value : errors)
        collectTexts(value, texts);
    // Checked before the log lines are added, so that they cannot hide an empty collection of
    // error texts, on which the search below would prove nothing.
    EXPECT_FALSE(texts.empty());
    texts.insert(texts.end(), lines.begin(), lines.end());
    for (const auto& text : texts) {
        // Besides the two passwords, the search covers parts of a Digest Authorization header: the
        // scheme name, the hash field and the client nonce.
        for (const std::string& secret : { fake_.password(), std::string("wrong secret"), std::string("response="),
                 std::string("Digest "), std::string("cnonce") })
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
    }
    EXPECT_EQ(fake_.requests().find(fake_.password()), std::string::npos);
}

} // namespace
