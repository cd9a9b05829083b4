// The account API and the PIN calls against the gallery fake over TLS with
// Digest, and credentials kept from other hosts.
#include "svkit/BrennetSession.hpp"
#include "svkit/MemberAccount.hpp"

#include "net/NetSettings.hpp"
#include "testing/peers/GalleryFake.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Drives the account and pin calls end to end against a fake service that each test starts anew.
// SetUp points the process-wide endpoints and the extra CA file at the fake, so this has to happen
// before an account or session sends anything. The calls are synchronous, which lets a test read a
// transaction's result on the next line. The last two tests look at what leaves the client: which
// host sees a credential, and what reaches the logs and error texts.
class Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = fake_.start())
            GTEST_SKIP() << *reason;
        ::setenv(net::kExtraCAFileVariable.data(), fake_.certificateAuthorityFile().c_str(), 1);
        // The endpoints are global to the process, so the old ones are kept here and put back in
        // TearDown for the tests that follow.
        saved_ = sv::serviceEndpoints();
        sv::setServiceEndpoints({ fnd::String(fake_.origin() + "/account/v1"), fnd::String(fake_.origin() + "/signup") });
    }
    void TearDown() override
    {
        sv::setServiceEndpoints(saved_);
        ::unsetenv(net::kExtraCAFileVariable.data());
    }
    fnd::Ref<sv::MemberAccount> account(const std::string& password)
    {
        auto a = sv::MemberAccount::accountWithName(fnd::String(fake_.user()), fnd::String(password), "LUMA");
        EXPECT_TRUE(a);
        // In synchronous mode a call returns a finished transaction, so the tests need no run loop
        // of their own.
        a->setIsSynchronous(true);
        return a;
    }

    lumtest::GalleryFake fake_;
    sv::ServiceEndpoints saved_;
};

TEST_F(Service, AccountInfoAndSecondaryUsers)
{
    // A refused password gives 0 and an accepted one 1. The refused case goes first, on an account
    // object of its own, so it also shows that a failure does not spoil the next account.
    EXPECT_EQ(account("wrong")->validateCredentials(), 0);
    auto a = account(fake_.password());
    EXPECT_EQ(a->validateCredentials(), 1);
    auto info = a->_accountInfo();
    ASSERT_TRUE(info->isSuccessful()) << info->errorType();
    EXPECT_EQ(info->result().asDictionary()->objectForKey("lastname").stringValue(), "Liddell");

    EXPECT_TRUE(a->createSecondaryUserWithName("bob", "b0b-pass")->isSuccessful());
    // The name is already taken, so the service's conflict is expected even though the password
    // differs. The first user stays, and the count of 2 below depends on that.
    EXPECT_EQ(a->createSecondaryUserWithName("bob", "again")->errorType(), sv::kSVErrorConflict);
    EXPECT_TRUE(a->createSecondaryUserWithName("carol smith", "c-pass")->isSuccessful());
    // The service lists only names; this lookup supplies the passwords. A name it does not know
    // must show up in the map as null and not be left out.
    a->setSecondaryPasswordLookup([](const fnd::String& name) -> std::optional<fnd::String> {
        if (name == "bob")
            return fnd::String("kept-in-keychain");
        return std::nullopt;
    });
    auto users = a->_secondaryUserInfo();
    ASSERT_TRUE(users->isSuccessful());
    auto map = users->result().asDictionary();
    ASSERT_EQ(map->count(), 2u);
    EXPECT_EQ(map->objectForKey("bob").stringValue(), "kept-in-keychain"); // names only from the service
    EXPECT_TRUE(map->objectForKey("carol smith").isNull());
    // The name holds a space, so this succeeds only if it is escaped on the way out and decoded to
    // the same user by the service.
    EXPECT_TRUE(a->resetPassword("new-pass", "carol smith")->isSuccessful());
    EXPECT_EQ(a->resetPassword("x", "nobody")->errorType(), sv::kSVErrorNotFound);
    EXPECT_TRUE(a->removeSecondaryUserNamed("bob")->isSuccessful());
    // Deleting twice is an error and not a silent success: the second call finds no such user.
    EXPECT_EQ(a->removeSecondaryUserNamed("bob")->errorType(), sv::kSVErrorNotFound);
    // The space becomes %20 and the ampersand %26. Left raw, the ampersand would end the "app"
    // value and start a second query parameter.
    EXPECT_EQ(sv::MemberAccount::signUpURLWithApplicationID("Lumetra & co"), fnd::String(fake_.origin() + "/signup?app=Lumetra%20%26%20co"));
    EXPECT_EQ(sv::SecondaryUser::principalIDWithName("bob", "alice"), "/principals/alice/bob");

    // The log holds no password and no Digest response.
    std::string log = fake_.requests();
    EXPECT_EQ(log.find(fake_.password()), std::string::npos);
    EXPECT_EQ(log.find("b0b-pass"), std::string::npos);
    EXPECT_EQ(log.find("response="), std::string::npos);
}

TEST_F(Service, PinCalls)
{
    // The session's root is the user's own folder, and the paths passed to the pin calls are given
    // relative to it.
    auto session = sv::BrennetSession::create(fnd::String(fake_.origin() + "/alice"), sv::Credential(fake_.user(), fake_.password()));
    ASSERT_TRUE(session);
    session->setIsSynchronous(true);
    auto info = fnd::Dictionary::create({ { fnd::String(sv::kSVResourceType), fnd::String(sv::kSVPhotoPage) } });
    auto created = session->createPinForResourceAtPath("/Web/Sites/_gallery/100001", info.get());
    ASSERT_TRUE(created->isSuccessful()) << created->errorType();
    fnd::String pin = created->result().asDictionary()->objectForKey(fnd::String(sv::kSVMobilePublishPin)).stringValue();
    EXPECT_FALSE(pin.isEmpty());
    // One path has a pin and the other has none. The call as a whole still succeeds, and the
    // second path comes back as null.
    auto listed = session->pinsForResourcesAtPaths({ "/Web/Sites/_gallery/100001", "/Web/Sites/_gallery/none" });
    ASSERT_TRUE(listed->isSuccessful()) << listed->errorType();
    auto map = listed->result().asDictionary();
    // The listing must give the same pin that the creation returned, which shows that the two
    // replies are decoded alike.
    EXPECT_EQ(map->objectForKey("/Web/Sites/_gallery/100001").asDictionary()->objectForKey(fnd::String(sv::kSVMobilePublishPin)).stringValue(), pin);
    EXPECT_TRUE(map->objectForKey("/Web/Sites/_gallery/none").isNull());
    EXPECT_TRUE(session->activatePin(pin)->isSuccessful());
    EXPECT_TRUE(session->deactivatePin(pin)->isSuccessful());
    EXPECT_TRUE(session->deletePin(pin)->isSuccessful());
    // The pin is gone after the first deletion, so the second reports not found. An empty pin gets
    // the same answer below.
    EXPECT_EQ(session->deletePin(pin)->errorType(), sv::kSVErrorNotFound);
    EXPECT_EQ(session->activatePin("")->errorType(), sv::kSVErrorNotFound);
}

TEST_F(Service, CredentialsGoOnlyToTheConfiguredHost)
{
    // A second loopback address makes this a different host for the credential check, while both
    // servers run on the same machine.
    lumtest::GalleryFake other("alice", "wonder land", "127.0.0.2");
    if (auto reason = other.start())
        GTEST_SKIP() << *reason;
    // Both fakes' authorities are trusted: the second one's through its own file.
    std::string bundle = fake_.root() + "/both-ca.pem";
    {
        // The inner scope closes the streams, so the bundle is completely written before the
        // variable names it.
        std::ofstream out(bundle);
        std::ifstream a(fake_.certificateAuthorityFile()), b(other.certificateAuthorityFile());
        out << a.rdbuf() << b.rdbuf();
    }
    ::setenv(net::kExtraCAFileVariable.data(), bundle.c_str(), 1);
    auto session = sv::BrennetSession::create(fnd::String(fake_.origin() + "/_test"), sv::Credential(fake_.user(), fake_.password()));
    session->setIsSynchronous(true);
    auto query = fnd::Dictionary::create({ { "to", fnd::String(other.origin() + "/account/v1/info") } });
    // The first fake redirects the request to the address in "to". The other host then challenges,
    // gets no credential, and its 401 ends the transaction as an authentication error.
    auto t = session->getDataAtPath("/redirect", nullptr, query.get());
    ASSERT_TRUE(t->isFinished());
    EXPECT_EQ(t->errorType(), sv::kSVErrorAuthentication);
    std::string log = other.requests();
    // Shows that the redirect was really followed. Without this, the next check would also pass if
    // the other host had never been reached.
    EXPECT_NE(log.find("/account/v1/info"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"authorization\": true"), std::string::npos) << log;
}

TEST_F(Service, NoSecretInLogsOrErrors)
{
    // The sink may be called from other threads than the test's, so the list is guarded while it
    // is installed.
    std::mutex linesMutex;
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.emplace_back(line);
    });
    std::vector<fnd::Ref<fnd::Error>> errors;
    // Successful transactions have no error object and are skipped, so only failures end up in the
    // list.
    auto keep = [&](const fnd::Ref<sv::Transaction>& t) {
        if (auto e = t->error())
            errors.push_back(e);
    };
    EXPECT_EQ(account("wr0ng-pass")->validateCredentials(), 0);
    auto a = account(fake_.password());
    keep(a->createSecondaryUserWithName("bob", "b0b-pass"));
    // The repeated name, the unknown user, the second deletion of the pin and the session with the
    // wrong password are the failures the count below relies on.
    keep(a->createSecondaryUserWithName("bob", "b0b-again"));
    keep(a->resetPassword("n3w-pass", "nobody"));
    auto session = sv::BrennetSession::create(fnd::String(fake_.origin() + "/alice"), sv::Credential(fake_.user(), fake_.password()));
    session->setIsSynchronous(true);
    auto created = session->createPinForResourceAtPath("/Web/Sites/_gallery/100001", nullptr);
    ASSERT_TRUE(created->isSuccessful());
    // The pin is copied as plain text because it is one of the secrets searched for at the end.
    const std::string pin(created->result().asDictionary()->objectForKey(fnd::String(sv::kSVMobilePublishPin)).stringValue().utf8());
    keep(session->deletePin(fnd::String(pin)));
    keep(session->deletePin(fnd::String(pin)));
    keep(session->activatePin(fnd::String(pin)));
    auto wrong = sv::BrennetSession::create(fnd::String(fake_.origin() + "/alice"), sv::Credential(fake_.user(), "wr0ng-pass"));
    wrong->setIsSynchronous(true);
    keep(wrong->pinsForResourcesAtPaths({ "/Web/Sites/_gallery/100001" }));
    // The old sink is restored before the lines are read without the lock.
    fnd::setLogSinkForTesting(previous);

    // Guards against an empty search: with no errors collected, the loop over the texts would
    // prove nothing about them.
    EXPECT_GE(errors.size(), 4u);
    std::vector<std::string> texts = lines;
    for (const auto& e : errors)
        texts.emplace_back(e->description().utf8());
    // Each text is searched for each secret. Besides the passwords and the pin, the names of the
    // Digest response field and of the Authorization header are listed, so a logged header would
    // be caught even with its value changed.
    for (const auto& text : texts)
        for (const std::string secret : { fake_.password(), std::string("wr0ng-pass"), std::string("b0b-pass"),
                 std::string("b0b-again"), std::string("n3w-pass"), pin, std::string("response="), std::string("Authorization") })
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
}

} // namespace
