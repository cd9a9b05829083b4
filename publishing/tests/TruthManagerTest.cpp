// The truth manager against the gallery fake over TLS: requests served one
// at a time in arrival order, the read's depth, owner and error rules, the
// worker's lifetime, challenges and redirects, and no secret in any log.
#include "TruthFixture.hpp"

#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"

#include "fnd/Error.hpp"
#include "net/NetSettings.hpp"
#include "net/URLError.hpp"
#include "svkit/MemberAccount.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"
#include "testing/peers/GalleryFake.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

namespace truthtest {
namespace {

// Delays the fake's answers by 100 ms, long enough for a second request to reach it while the
// first is pending if the manager let the two overlap.
class SlowTruthManager : public TruthManager {
protected:
    std::vector<std::string> fakeArguments() const override { return { "--delay-ms", "100" }; }
};

TEST_F(SlowTruthManager, TwoReadsFromTwoThreadsAreServedOneAfterTheOther)
{
    fake_.writeTree("/alice/Web/Sites/_gallery/100001/.props.json", R"({"guid": "A1"})");
    fake_.writeTree("/carol/Web/Sites/_gallery/100002/.props.json", R"({"guid": "C2"})");
    // A synchronous send holds its calling thread, so the second request needs a thread of its
    // own. Two sends from sender_ would be serialised by that thread and prove nothing about the
    // manager.
    gallerytest::CoreThread other("Truth Test Other Sender");
    auto first = read("100001", "alice", 1, account());
    auto second = read("100002", "carol", 1, account());
    // Both sends are started before either is waited for. The lambdas hold their own references to
    // the messages, which the checks below read once the waits are over.
    auto a = sender_.start([first] { KVWSkyvaultTruthSendSynchronously(first); });
    auto b = other.start([second] { KVWSkyvaultTruthSendSynchronously(second); });
    ASSERT_TRUE(gallerytest::CoreThread::wait(a));
    ASSERT_TRUE(gallerytest::CoreThread::wait(b));
    // Each message must get back its own path and owner. Answers handed to the wrong waiting
    // thread would show up here as swapped values.
    EXPECT_EQ(KVWSkyvaultTruthPayloadValue(*first, KVWSVTruthPathKey).stringValue(), "100001");
    EXPECT_EQ(KVWSkyvaultTruthPayloadValue(*first, KVWSVTruthUsernameKey).stringValue(), "alice");
    EXPECT_EQ(KVWSkyvaultTruthPayloadValue(*second, KVWSVTruthPathKey).stringValue(), "100002");
    EXPECT_EQ(KVWSkyvaultTruthPayloadValue(*second, KVWSVTruthUsernameKey).stringValue(), "carol");
    EXPECT_FALSE(errorOf(*first));
    EXPECT_FALSE(errorOf(*second));
    ASSERT_TRUE(resultOf(*first));
    EXPECT_EQ(resultOf(*first)->arrayResult()->count(), 1u);
    // Whichever came first, the other arrived only after it was answered.
    auto served = listings(fake_);
    // Indexing served[1] needs two entries, so the count is asserted and not merely expected.
    ASSERT_EQ(served.size(), 2u);
    EXPECT_GE(served[1]["arrived"].get<double>(), served[0]["answered"].get<double>());
}

TEST_F(TruthManager, DepthTextsAndTheOwnerOfTheCredential)
{
    // One depth value and the text the query must hold for it. The closing & pins the whole value:
    // "depth=1&" would not match a query with depth=10, and "depth=&" shows that 7 is sent as an
    // empty value.
    struct Case {
        int64_t depth;
        const char* text;
    };
    for (const Case& c : { Case { 0, "depth=0&" }, Case { 1, "depth=1&" }, Case { 2, "depth=infinity&" }, Case { 7, "depth=&" } }) {
        // The fake keeps adding to its record, so it is emptied for each depth. Otherwise the
        // count of 1 below would fail from the second case on.
        fake_.clearRequests();
        auto m = read("", "alice", c.depth, account());
        send(m);
        auto served = listings(fake_);
        ASSERT_EQ(served.size(), 1u) << c.depth;
        EXPECT_NE(served[0]["query"].get<std::string>().find(c.text), std::string::npos) << served[0]["query"];
        // An empty path reads the gallery folder itself, with no trailing slash or further
        // component.
        EXPECT_EQ(served[0]["path"], "/alice/Web/Sites/_gallery");
    }
    // A secondary user owned by the account read reads as the account itself...
    fake_.clearRequests();
    send(read("", "alice", 0, fnd::Value(sv::SecondaryUser::initWithName("bob", "pw", "alice", "LUMA"))));
    ASSERT_EQ(listings(fake_).size(), 1u);
    EXPECT_EQ(listings(fake_)[0]["path"], "/alice/Web/Sites/_gallery");
    // ...one owned by another account reads the owner's public gallery.
    fake_.clearRequests();
    send(read("", "alice", 0, fnd::Value(sv::SecondaryUser::initWithName("bob", "pw", "dave", "LUMA"))));
    // Takes the plain request lines instead of listings(), and looks only at the first, since this
    // read goes to the owner's public path and not to the _gallery folder.
    auto served = lines(fake_.requests());
    ASSERT_FALSE(served.empty());
    const std::string path = served[0]["path"];
    EXPECT_TRUE(path == "/dave" || path == "//dave") << path; // the gallery host's public path
    // The public read must not offer bob's credential, not even on its first request.
    EXPECT_EQ(served[0]["authorization"], false);
}

TEST_F(TruthManager, NotFoundBodiesAndErrorStatuses)
{
    // A missing folder sets both halves of the answer: an error with the file-does-not-exist code,
    // and a result whose array is empty and not null.
    auto missing = read("nothing-here", "alice", 1, account());
    send(missing);
    ASSERT_TRUE(errorOf(*missing));
    EXPECT_EQ(errorOf(*missing)->code(), net::NSURLErrorFileDoesNotExist);
    ASSERT_TRUE(resultOf(*missing));
    EXPECT_EQ(resultOf(*missing)->arrayResult()->count(), 0u);

    // The text "Not Found." with its full stop must not be taken for a missing folder, so this
    // read ends without an error.
    fake_.writeTree("/alice/Web/Sites/_gallery/dotted.body", "Not Found.");
    auto dotted = read("dotted", "alice", 1, account());
    send(dotted);
    EXPECT_FALSE(errorOf(*dotted));

    // An error page is an error, with its status, never an empty listing.
    fake_.writeTree("/alice/Web/Sites/_gallery/broken.status", "500");
    auto broken = read("broken", "alice", 1, account());
    send(broken);
    ASSERT_TRUE(errorOf(*broken));
    EXPECT_EQ(errorOf(*broken)->code(), net::NSURLErrorBadServerResponse);
    // The error code only says that the server answered badly. The status itself travels in the
    // user info, which is where a caller can tell a 500 from another failure.
    EXPECT_EQ(errorOf(*broken)->userInfo()->objectForKey(fnd::String(sv::kSVHTTPStatusCodeKey)).integerValue(), 500);
}

class GuardedTruthManager : public TruthManager {
protected:
    std::vector<std::string> fakeArguments() const override { return { "--listing-needs-auth" }; }
};

TEST_F(GuardedTruthManager, ChallengesAreAnsweredTwiceAndNeverForAnotherHost)
{
    // Capturing starts before the first request, so the search for secrets at the end covers the
    // wrong password, the redirect and the right password alike.
    lumtest::LogCapture log;
    fake_.writeTree("/alice/Web/Sites/_gallery/100001/.props.json", R"({"guid": "A1"})");
    auto wrong = read("100001", "alice", 1, account("not the password"));
    send(wrong);
    ASSERT_TRUE(errorOf(*wrong));
    EXPECT_EQ(errorOf(*wrong)->code(), net::NSURLErrorUserAuthenticationRequired);
    // Counts only requests for this album's path, each comparison adding 0 or 1, so requests for
    // other paths do not disturb the expected three.
    size_t tries = 0;
    for (auto& line : lines(fake_.requests()))
        tries += line["path"] == "/alice/Web/Sites/_gallery/100001";
    EXPECT_EQ(tries, 3u); // the first, and the two answers

    // A redirect to another server gets no credential.
    lumtest::GalleryFake elsewhere("alice", "wonder land", "127.0.0.2");
    // The second server may be unable to start on its own address. The test is then skipped with
    // the reason, because the redirect has nowhere to go.
    if (auto reason = elsewhere.start({ "--listing-needs-auth" }))
        GTEST_SKIP() << *reason;
    // The redirect's target exists on the second server, so the error expected below comes from
    // the withheld credential and not from a missing file.
    elsewhere.writeTree("/alice/x/.props.json", R"({"guid": "X"})");
    fake_.writeTree("/alice/Web/Sites/_gallery/moved.redirect",
        elsewhere.origin() + "/alice/x?webdav-method=TRUTHGET&depth=0");
    auto moved = read("moved", "alice", 0, account());
    send(moved);
    EXPECT_TRUE(errorOf(*moved)); // the other server's 401 is an error status
    for (auto& line : lines(elsewhere.requests()))
        EXPECT_EQ(line["authorization"], false) << line;
    // Besides the two passwords this looks for "response=", the field of a Digest Authorization
    // header that carries the computed hash. A logged header is caught that way even though the
    // password is not readable in it.
    for (const auto& line : log.lines())
        for (const char* secret : { "wonder land", "not the password", "response=" })
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(TruthManager, APatchWithoutNamespaceIsAnsweredAtOnceAndTheWorkerComesAndGoes)
{
    auto session = utils_->sharedTruthSession();
    auto patch = KVWSkyvaultTruthRequest(KVWSkyvaultTruthPatch);
    patch->setValue(fnd::Value(fnd::String("/Web/Sites/_gallery/100001")), KVWSVTruthPathKey);
    patch->setValue(fnd::Value(fnd::Dictionary::create({ { "title", "T" } })), KVWSVTruthPropertiesKey);
    // The session key is set only when the fixture has a session to give, so the message never
    // carries an empty one.
    if (session)
        patch->setValue(fnd::Value(session), KVWSVTruthSessionKey);
    // Emptied after the session was fetched, so any request found below was caused by the patch
    // alone.
    fake_.clearRequests();
    send(patch);
    // The patch comes back with no transaction, its path unchanged and nothing sent to the server,
    // which shows that it was answered locally.
    EXPECT_TRUE(KVWSkyvaultTruthPayloadValue(*patch, KVWSVTruthTransactionKey).isNil());
    EXPECT_EQ(KVWSkyvaultTruthPayloadValue(*patch, KVWSVTruthPathKey).stringValue(), "/Web/Sites/_gallery/100001");
    EXPECT_TRUE(lines(fake_.requests()).empty());
    // Nothing in flight or waiting: the worker stops; the next request makes a new one.
    ASSERT_TRUE(lumtest::eventually([] { return truthWorkers() == 0; }, std::chrono::seconds(60)));
    // The count has reached zero, so this read can only be served by a worker started for it. That
    // one must go away again too.
    auto again = read("", "alice", 0, account());
    send(again);
    EXPECT_TRUE(resultOf(*again));
    ASSERT_TRUE(lumtest::eventually([] { return truthWorkers() == 0; }, std::chrono::seconds(60)));
}

TEST(TruthManagerSending, IsRefusedWhereTheWaitCouldNeverEnd)
{
    lumtest::LogCapture log;
    auto m = KVWSkyvaultTruthRequest(KVWSkyvaultTruthRead);
    // Starts as true, so the false expected below can only have come from the call.
    bool sent = true;
    // The lambda writes to locals by reference. That holds because the thread is joined before
    // they are read or go out of scope.
    std::thread plain([&] { sent = KVWSkyvaultTruthSendSynchronously(m); }); // not a core-services thread
    plain.join();
    EXPECT_FALSE(sent);
    EXPECT_GE(log.count("not sent"), 1u);
    // A refused message must stay unanswered: either it has no payload or the payload is empty.
    EXPECT_FALSE(m->hasPayload() && m->payload()->count() > 0);
}

} // namespace
} // namespace truthtest
