// One table of WebDAV cases run against Apache's mod_dav and against the
// gallery fake, so the fake cannot drift from a real server: collections,
// writes whole and in ranges, moves, property patches read back, locks and
// the multi-resource patch. The service's own extensions (overlay, access
// lists) run against the fake alone.
#include "svkit/BrennetSession.hpp"
#include "svkit/MemberAccount.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"
#include "net/NetSettings.hpp"
#include "testing/ApacheDAVServer.hpp"
#include "testing/TestAuthority.hpp"
#include "testing/peers/GalleryFake.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace webdav_table {
namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "correct horse";

// Opens in binary so the bytes compare exactly. A file that cannot be opened yields an empty
// string, so a comparison with expected content fails instead of throwing.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The length is passed explicitly rather than found by a terminator. Callers dereference the
// returned reference inside the call expression, which keeps the data alive until that full
// expression ends.
fnd::Ref<fnd::Data> bytes(const std::string& text) { return fnd::Data::create(text.data(), text.size()); }

// Lets a test write a property or access dictionary as a literal. setObject takes the value before
// the key, the reverse of the pairs given here.
fnd::Ref<fnd::Dictionary> dictionary(std::initializer_list<std::pair<const char*, fnd::Value>> entries)
{
    auto d = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : entries)
        d->setObject(value, fnd::String(key));
    return d;
}

// A server the table runs against: its storage root, and where a path of it lies on disk.
struct Peer {
    // The table's fixture deletes its peer through a Peer pointer, so the destructor must be
    // virtual for a derived peer's cleanup to run.
    virtual ~Peer() = default;
    // Empty on success; otherwise the reason the server could not start, which the fixtures turn
    // into a skipped test.
    virtual std::optional<std::string> start() = 0;
    // The URL a session is created on; the paths in the tests are relative to it.
    virtual std::string root() const = 0;
    // Appends the path as it stands, so it must begin with a slash. It lets a test check what was
    // stored without going through the server.
    virtual std::string local(const std::string& path) const = 0;
};

// Builds in a fixed order: temporary folder, certificates made in it, then the server that is
// given those certificate files.
struct ApachePeer final : Peer {
    // mkdtemp overwrites the X's in the buffer it is given, so the pattern is a writable local
    // string, and the result is copied out before that local goes away.
    std::string folder = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/svkit-table-XXXXXX";
        return std::string(::mkdtemp(pattern.data()));
    }();
    lumtest::TestAuthority authority;
    // Optional because its options name the certificate and key files, which are there to name
    // only after authority.make has succeeded in start().
    std::optional<lumtest::ApacheDAVServer> server;
    std::optional<std::string> start() override
    {
        if (auto reason = authority.make(folder, "DNS:localhost,IP:127.0.0.1"))
            return reason;
        server.emplace(lumtest::ApacheDAVOptions { "gallery", kUser, kPassword, {}, true, authority.serverCertificateFile(),
            authority.serverKeyFile() });
        if (auto reason = server->start())
            return reason;
        ::setenv(net::kExtraCAFileVariable.data(), authority.certificateAuthorityFile().c_str(), 1);
        // The CA variable is set only once the server runs, so a failed start leaves the
        // environment as it was. The fixture's TearDown removes it again.
        return std::nullopt;
    }
    std::string root() const override { return server->url("/upload"); }
    // Must name the same place as root(): "/album/photo.jpg" becomes "/upload/album/photo.jpg"
    // under the document root.
    std::string local(const std::string& path) const override { return server->documentRoot() + "/upload" + path; }
    ~ApachePeer() override
    {
        // The server has to go before its folder does. Left to member destruction, it would
        // outlive the remove_all below, because members are destroyed after the destructor body.
        server.reset();
        // Selects the overload that reports file system errors through the code; an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

struct FakePeer final : Peer {
    lumtest::GalleryFake fake { kUser, kPassword };
    std::optional<std::string> start() override
    {
        if (auto reason = fake.start())
            return reason;
        // The user's home directory must exist before the first request, since root() points
        // sessions straight at it. The literal "alice" here, in root() and in local() has to stay
        // equal to kUser.
        std::filesystem::create_directories(fake.root() + "/tree/alice");
        ::setenv(net::kExtraCAFileVariable.data(), fake.certificateAuthorityFile().c_str(), 1);
        return std::nullopt;
    }
    std::string root() const override { return fake.origin() + "/alice"; }
    std::string local(const std::string& path) const override { return fake.root() + "/tree/alice" + path; }
};

enum class Server { Apache, Fake };

// GoogleTest builds a new fixture for each test and parameter, so each case gets its own peer, and
// paths such as "/album" can be reused between tests.
class WebDAVTable : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        if (GetParam() == Server::Apache)
            peer_ = std::make_unique<ApachePeer>();
        else
            peer_ = std::make_unique<FakePeer>();
        // A skip in SetUp keeps the test body from running, so a machine without a usable server
        // reports a skip rather than a failure. TearDown still runs, and unsetting an unset
        // variable does no harm.
        if (auto reason = peer_->start())
            GTEST_SKIP() << *reason;
    }
    void TearDown() override { ::unsetenv(net::kExtraCAFileVariable.data()); }

    // Each call makes a separate session with the same credentials; the lock test depends on that
    // separation.
    fnd::Ref<sv::BrennetSession> session()
    {
        auto s = sv::BrennetSession::create(fnd::String(peer_->root()), sv::Credential(kUser, kPassword));
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // compile only in functions returning void.
        EXPECT_TRUE(s);
        // The tests read a task's outcome on the same line as the call, which requires the request
        // to have finished by then.
        s->setIsSynchronous(true);
        return s;
    }

    std::unique_ptr<Peer> peer_;
};

TEST_P(WebDAVTable, CollectionsWritesAndDeletes)
{
    auto s = session();
    // The flag asks for missing parents too: "/a" does not exist yet and is made along with
    // "/a/b".
    ASSERT_TRUE(s->makeCollectionAtPath("/a/b", true)->isSuccessful());
    // Making parents does not make the call idempotent: an existing target is still reported as an
    // error.
    EXPECT_EQ(s->makeCollectionAtPath("/a/b", true)->errorType(), sv::kSVErrorCollectionExists);
    // Without the flag, the missing parent "/x" is a conflict, distinct from the not-found error
    // that the deletes below expect.
    EXPECT_EQ(s->makeCollectionAtPath("/x/y", false)->errorType(), sv::kSVErrorConflict);
    ASSERT_TRUE(s->putDataToPath(*bytes("first"), "/a/b/photo.jpg")->isSuccessful());
    ASSERT_TRUE(s->putDataToPath(*bytes("second"), "/a/b/photo.jpg")->isSuccessful()); // replaced
    EXPECT_EQ(readFile(peer_->local("/a/b/photo.jpg")), "second");
    EXPECT_TRUE(s->resourceExistsAtPath("/a/b/photo.jpg")->isSuccessful());
    // Deleting the collection takes its members with it; the last check asks for the photo inside
    // to prove it.
    EXPECT_TRUE(s->deleteResourceAtPath("/a")->isSuccessful());
    EXPECT_EQ(s->deleteResourceAtPath("/a")->errorType(), sv::kSVErrorNotFound);
    EXPECT_EQ(s->resourceExistsAtPath("/a/b/photo.jpg")->errorType(), sv::kSVErrorNotFound);
}

TEST_P(WebDAVTable, RangesAssembleAStagingFileThatMovesIntoPlace)
{
    auto s = session();
    ASSERT_TRUE(s->makeCollectionAtPath("/stage", true)->isSuccessful());
    ASSERT_TRUE(s->makeCollectionAtPath("/album", true)->isSuccessful());
    // The letters repeat every 26 bytes and the range size is no multiple of 26, so the ranges
    // start on different letters: offset 0 on 'a', 1000 on 'm', 2000 on 'y'. Ranges stored in the
    // wrong order would therefore show in the final comparison.
    std::string whole;
    for (int i = 0; i < 2500; ++i)
        whole += char('a' + i % 26);
    // The sizes must add up to the 2500 bytes of the text; the shorter last one covers an uneven
    // tail.
    const uint64_t sizes[] = { 1000, 1000, 500 };
    uint64_t offset = 0;
    for (uint64_t size : sizes) {
        // The last offset is inclusive, hence the minus one: the ranges sent are 0-999, 1000-1999
        // and 2000-2499.
        auto t = s->putDataToPath(*bytes(whole.substr(offset, size)), "/stage/upload", nullptr, offset, offset + size - 1);
        ASSERT_TRUE(t->isSuccessful()) << "range at " << offset << ": " << t->errorType() << " " << t->httpStatusCode();
        offset += size;
    }
    // Puts a file at the destination first, so the move has to replace it and not merely create
    // it.
    ASSERT_TRUE(s->putDataToPath(*bytes("old"), "/album/photo.jpg")->isSuccessful());
    auto moved = s->moveResourceAtPath("/stage/upload", "/album/photo.jpg");
    ASSERT_TRUE(moved->isSuccessful()) << moved->errorType() << " " << moved->httpStatusCode();
    EXPECT_EQ(readFile(peer_->local("/album/photo.jpg")), whole);
    EXPECT_FALSE(std::filesystem::exists(peer_->local("/stage/upload")));
    // A range whose length is not the data's is refused before any request.
    EXPECT_EQ(s->putDataToPath(*bytes("abc"), "/stage/x", nullptr, 0, 9)->errorType(), sv::kSVErrorForbidden);
    // Here the end lies before the start. In unsigned arithmetic 3 - 5 + 1 wraps to a huge length,
    // so this is a separate case from a plain mismatch.
    EXPECT_EQ(s->putDataToPath(*bytes("abc"), "/stage/x", nullptr, 5, 3)->errorType(), sv::kSVErrorForbidden);
    EXPECT_EQ(s->moveResourceAtPath("/nothing-here", "/album/other")->errorType(), sv::kSVErrorNotFound);
}

TEST_P(WebDAVTable, PatchedPropertiesReadBackAsTheSameText)
{
    auto s = session();
    ASSERT_TRUE(s->putDataToPath(*bytes("x"), "/photo.jpg")->isSuccessful());
    // Holds characters that are special in XML, so the text survives only if it is escaped in the
    // request and unescaped once when read back.
    const std::string markup = "<include>a&b</include>";
    auto patch = s->_issuePropPatchAtPath("/photo.jpg",
        *dictionary({ { "discoverable", fnd::Value(fnd::String(markup)) }, { "viewIdentifier", fnd::Value(int64_t(3)) } }),
        "urn:nimbrel:property");
    ASSERT_TRUE(patch->isSuccessful()) << patch->errorType() << " " << patch->httpStatusCode();
    auto read = s->propertiesOfResourceAtPath("/photo.jpg");
    ASSERT_TRUE(read->isSuccessful()) << read->errorType();
    // The result is nested: namespace first, then property name, then value.
    auto namespaces = read->result().as<fnd::Dictionary>();
    ASSERT_TRUE(namespaces);
    auto values = namespaces->objectForKey(fnd::String("urn:nimbrel:property")).as<fnd::Dictionary>();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->objectForKey(fnd::String("discoverable")).stringValue().str(), markup);
    // Sent as an integer but compared as text, the form in which property values travel in XML.
    EXPECT_EQ(values->objectForKey(fnd::String("viewIdentifier")).stringValue().str(), "3");
    // Names that are no XML names and an empty namespace are refused before any request.
    EXPECT_EQ(s->_issuePropPatchAtPath("/photo.jpg", *dictionary({ { "1bad", fnd::Value(true) } }), "urn:x")->errorType(),
        sv::kSVErrorForbidden);
    EXPECT_EQ(s->_issuePropPatchAtPath("/photo.jpg", *dictionary({ { "good", fnd::Value(true) } }), "")->errorType(),
        sv::kSVErrorForbidden);
}

TEST_P(WebDAVTable, AMultiResourcePatchStopsAtTheFirstFailureAndNamesIt)
{
    auto s = session();
    ASSERT_TRUE(s->putDataToPath(*bytes("x"), "/a.jpg")->isSuccessful());
    // Gives each path properties in two namespaces, so the checks on "/a.jpg" also prove that one
    // patch can carry both.
    auto props = [](const char* title) {
        return dictionary({ { "urn:nimbrel:property", fnd::Value(dictionary({ { "title", fnd::Value(fnd::String(title)) } })) },
            { "urn:pixora:property", fnd::Value(dictionary({ { "rank", fnd::Value(fnd::String("1")) } })) } });
    };
    // Paths in order: /a.jpg exists, /b.jpg does not, /c.jpg is never reached.
    auto all = dictionary({ { "/a.jpg", fnd::Value(props("A")) }, { "/b.jpg", fnd::Value(props("B")) },
        { "/c.jpg", fnd::Value(props("C")) } });
    // "/c.jpg" has to exist. Otherwise its missing properties at the end could come from a missing
    // file rather than from the patch having stopped at "/b.jpg".
    ASSERT_TRUE(s->putDataToPath(*bytes("x"), "/c.jpg")->isSuccessful());
    auto t = s->_setPropertiesForResourcesAtPaths(*all);
    EXPECT_FALSE(t->isSuccessful());
    // Exactly one path: the one that failed, without the later "/c.jpg" that was not attempted.
    ASSERT_EQ(t->failedPaths(), std::vector<std::string> { "/b.jpg" });
    ASSERT_TRUE(t->error());
    EXPECT_TRUE(t->error()->userInfo()->objectForKey(fnd::String(sv::kSVFailedPathsKey)).as<fnd::Array>());
    auto a = s->propertiesOfResourceAtPath("/a.jpg")->result().as<fnd::Dictionary>();
    ASSERT_TRUE(a); // a server may add live properties of its own namespaces
    EXPECT_TRUE(a->objectForKey(fnd::String("urn:nimbrel:property")).as<fnd::Dictionary>());
    EXPECT_TRUE(a->objectForKey(fnd::String("urn:pixora:property")).as<fnd::Dictionary>());
    auto c = s->propertiesOfResourceAtPath("/c.jpg")->result().as<fnd::Dictionary>();
    // Either no result or a result without this namespace passes, since a server may still report
    // live properties for an unpatched file.
    EXPECT_TRUE(!c || !c->objectForKey(fnd::String("urn:nimbrel:property")).as<fnd::Dictionary>());
}

TEST_P(WebDAVTable, ALockRefusesWritesWithoutItsToken)
{
    auto owner = session();
    ASSERT_TRUE(owner->putDataToPath(*bytes("v1"), "/doc.txt")->isSuccessful());
    ASSERT_TRUE(owner->lockResourceAtPath("/doc.txt")->isSuccessful());
    // Same user and password as the owner, so the refusal below shows that the lock belongs to the
    // session holding the token, not to the account.
    auto other = session();
    EXPECT_EQ(other->putDataToPath(*bytes("v2"), "/doc.txt")->errorType(), sv::kSVErrorLocked);
    // No token is passed here; the owner's session supplies the one it got from the lock.
    EXPECT_TRUE(owner->putDataToPath(*bytes("v3"), "/doc.txt")->isSuccessful());
    EXPECT_TRUE(owner->unlockResourceAtPath("/doc.txt")->isSuccessful());
    EXPECT_TRUE(other->putDataToPath(*bytes("v4"), "/doc.txt")->isSuccessful());
    EXPECT_EQ(readFile(peer_->local("/doc.txt")), "v4");
}

// The lambda ends each test name in "Apache" or "Fake" instead of an index. GoogleTest requires
// these suffixes to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Servers, WebDAVTable, ::testing::Values(Server::Apache, Server::Fake),
    [](const ::testing::TestParamInfo<Server>& info) { return info.param == Server::Apache ? "Apache" : "Fake"; });

// Holds a FakePeer directly instead of choosing a server by parameter, so these tests run once
// each.
class ServiceExtensions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = peer_.start())
            GTEST_SKIP() << *reason;
    }
    void TearDown() override { ::unsetenv(net::kExtraCAFileVariable.data()); }
    fnd::Ref<sv::BrennetSession> session()
    {
        auto s = sv::BrennetSession::create(fnd::String(peer_.root()), sv::Credential(kUser, kPassword));
        s->setIsSynchronous(true);
        return s;
    }
    FakePeer peer_;
};

TEST_F(ServiceExtensions, AnOverlayLaysMembersAndPropertiesOntoTheDestination)
{
    auto s = session();
    ASSERT_TRUE(s->makeCollectionAtPath("/tmp/space/sub", true)->isSuccessful());
    ASSERT_TRUE(s->makeCollectionAtPath("/album", true)->isSuccessful());
    // The four files cover the cases of an overlay: one name on both sides, one only in the
    // destination, and one in a subcollection the destination lacks.
    ASSERT_TRUE(s->putDataToPath(*bytes("old"), "/album/photo.jpg")->isSuccessful());
    ASSERT_TRUE(s->putDataToPath(*bytes("kept"), "/album/other.jpg")->isSuccessful());
    ASSERT_TRUE(s->putDataToPath(*bytes("new"), "/tmp/space/photo.jpg")->isSuccessful());
    ASSERT_TRUE(s->putDataToPath(*bytes("deep"), "/tmp/space/sub/thumb.jpg")->isSuccessful());
    // Patched on the staged copy, so finding the title on "/album/photo.jpg" afterwards proves
    // that properties move with the content.
    ASSERT_TRUE(s->_issuePropPatchAtPath("/tmp/space/photo.jpg", *dictionary({ { "title", fnd::Value(fnd::String("T")) } }),
                     "urn:nimbrel:property")
                    ->isSuccessful());
    auto t = s->overlayResourceAtPath("/tmp/space", "/album", sv::BrennetSession::CallMode::Synchronous);
    ASSERT_TRUE(t->isSuccessful()) << t->errorType() << " " << t->httpStatusCode();
    EXPECT_EQ(readFile(peer_.local("/album/photo.jpg")), "new");
    EXPECT_EQ(readFile(peer_.local("/album/other.jpg")), "kept");
    EXPECT_EQ(readFile(peer_.local("/album/sub/thumb.jpg")), "deep");
    // A successful overlay consumes its source, unlike the failed one in the next test.
    EXPECT_FALSE(std::filesystem::exists(peer_.local("/tmp/space")));
    auto props = s->propertiesOfResourceAtPath("/album/photo.jpg")->result().as<fnd::Dictionary>();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->objectForKey(fnd::String("urn:nimbrel:property")).as<fnd::Dictionary>()->objectForKey(fnd::String("title")).stringValue().str(), "T");
}

TEST_F(ServiceExtensions, AnOverlayWhoseMembersFailNamesThem)
{
    auto s = session();
    ASSERT_TRUE(s->makeCollectionAtPath("/tmp/space", true)->isSuccessful());
    ASSERT_TRUE(s->makeCollectionAtPath("/album", true)->isSuccessful());
    ASSERT_TRUE(s->putDataToPath(*bytes("new"), "/tmp/space/photo.jpg")->isSuccessful());
    ASSERT_TRUE(s->putDataToPath(*bytes("old"), "/album/photo.jpg")->isSuccessful());
    // The fake keeps a file's properties beside it under the added suffix, and this flag makes it
    // refuse to replace the photo. The stream is a temporary, so it is flushed and closed at the
    // end of this statement, before the overlay is requested.
    std::ofstream(peer_.local("/album/photo.jpg") + ".props.json") << R"({"readonly": true})";
    auto t = s->overlayResourceAtPath("/tmp/space", "/album");
    EXPECT_FALSE(t->isSuccessful());
    EXPECT_EQ(t->errorType(), sv::kSVErrorForbidden);
    // The failure is named by its destination path, not by the path of the staged member.
    EXPECT_EQ(t->failedPaths(), std::vector<std::string> { "/album/photo.jpg" });
    EXPECT_TRUE(std::filesystem::exists(peer_.local("/tmp/space/photo.jpg"))); // kept for cleanup
}

TEST_F(ServiceExtensions, AccessListsGrantAndDenyByPrincipal)
{
    auto s = session();
    ASSERT_TRUE(s->makeCollectionAtPath("/album", true)->isSuccessful());
    auto rights = [](std::initializer_list<std::string_view> names) {
        auto array = fnd::Array::createMutable();
        for (auto n : names)
            array->addObject(fnd::Value(fnd::String(n)));
        return fnd::Value(array);
    };
    auto access = fnd::Dictionary::createMutable();
    access->setObject(fnd::Value(dictionary({ { "grant", rights({ sv::SV_kSVRead, sv::SV_kSVReadComments }) } })),
        sv::SecondaryUser::principalIDWithName("bob", kUser));
    // One principal with both kinds of entry. The checks below expect two separate records for it,
    // one for the denial and one for the grant.
    access->setObject(fnd::Value(dictionary({ { "deny", rights({ sv::SV_kSVRead, sv::SV_kSVReadComments }) },
                          { "grant", rights({ sv::SV_kSVDiscover }) } })),
        sv::SecondaryUser::principalIDWithName("unauthenticated", kUser));
    auto t = s->setAccessToEntity(*access, "/album");
    ASSERT_TRUE(t->isSuccessful()) << t->errorType();
    // A collection's properties lie inside it as "/album/.props.json", whereas a file's lie beside
    // the file.
    std::string side = readFile(peer_.local("/album") + "/.props.json");
    // Matches the stored text literally, so spacing and the order of the rights count. The name
    // "bob" is expected under the owner's principals, while "unauthenticated" below stays a bare
    // word although it went through the same helper.
    EXPECT_NE(side.find(R"("principal": "/principals/alice/bob", "grant": ["read", "read-comments"])"), std::string::npos) << side;
    EXPECT_NE(side.find(R"("principal": "unauthenticated", "deny": ["read", "read-comments"])"), std::string::npos) << side;
    EXPECT_NE(side.find(R"("principal": "unauthenticated", "grant": ["discover"])"), std::string::npos) << side;
    // Unknown rights and principals are refused before any request.
    auto bad = fnd::Dictionary::createMutable();
    // The principal is a known one, so the unknown right alone must cause the refusal.
    bad->setObject(fnd::Value(dictionary({ { "grant", rights({ "write" }) } })), fnd::String(sv::SV_kSVAllPrincipals));
    EXPECT_EQ(s->setAccessToEntity(*bad, "/album")->errorType(), sv::kSVErrorForbidden);
    auto stranger = fnd::Dictionary::createMutable();
    // The reverse case: "read" is a valid right, which leaves the principal as the reason for the
    // refusal.
    stranger->setObject(fnd::Value(dictionary({ { "grant", rights({ "read" }) } })), fnd::String("/etc/passwd"));
    EXPECT_EQ(s->setAccessToEntity(*stranger, "/album")->errorType(), sv::kSVErrorForbidden);
}

} // namespace
} // namespace webdav_table
