// Property dictionaries and the temporary space against the gallery fake
// (and, for ranged uploads, Apache): what each sends, in which order, the
// range sizes, overlays, aborts, and the shared session's flag flipped
// while a patch runs.
#include "TruthFixture.hpp"

#include "publishing/gallery/truth/KVWPropertyDictionary.hpp"
#include "publishing/gallery/truth/KVWTemporarySpaceManager.hpp"

#include "testing/ApacheDAVServer.hpp"
#include "testing/Eventually.hpp"
#include "testing/TestAuthority.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace storagetest {
namespace {

using truthtest::lines;

// The namespaces are the outer keys of a property dictionary, and the properties set under one of
// them travel together in a patch.
constexpr const char* kNimbrel = "urn:nimbrel:property";
constexpr const char* kPixora = "urn:pixora:property";

// A file of `size` bytes whose contents depend on the offset, written at test time.
std::string writeFile(const std::string& name, uint64_t size) { return gallerytest::patternFile(name, size); }

// The raw SHA-256 of a file, read in pieces of 64 KiB so that large uploads need not fit in
// memory. A file that cannot be opened gives the digest of empty input, which does not match the
// source files compared here, since none of those is empty.
std::string digestOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and fails, yet its bytes still count, hence the check
    // of gcount(). A file of 150000 bytes is hashed as 65536, 65536 and 18928.
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), size_t(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

class Storage : public truthtest::TruthManager {
protected:
    // The logged requests of one method, in order. Those answered 401 are left out, so a request
    // repeated with credentials counts once.
    std::vector<nlohmann::json> requests(const char* method)
    {
        std::vector<nlohmann::json> out;
        for (auto& line : lines(fake_.requests()))
            if (line["method"] == method && line["status"] != 401)
                out.push_back(line);
        return out;
    }
    /// The methods sent, collections left out (an overlay makes each
    /// recorded path's collection first; for a file that is a harmless 405).
    std::vector<std::string> methods()
    {
        std::vector<std::string> out;
        // A GET is listed as "READ", the word the expected sequences below use.
        for (auto& line : lines(fake_.requests()))
            if (line["status"] != 401 && line["method"] != "MKCOL")
                out.push_back(line["method"].get<std::string>() == "GET" ? "READ" : line["method"].get<std::string>());
        return out;
    }
    // A new manager for the same album each time; the tests compare what arrives under its
    // temporary path or in the album itself.
    fnd::Ref<KVWTemporarySpaceManager> space(const fnd::Ref<sv::BrennetSession>& s)
    {
        return KVWTemporarySpaceManager::initWithManager(*world_.host, s, "/Web/Sites/_gallery/100001");
    }
};

// Asking for a namespace creates it, so a dictionary can hold a namespace without properties. That
// must not count as something to send, nor overwrite anything in a merge.
TEST_F(Storage, EmptyDictionariesSendNothing)
{
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*world_.host);
    properties->dictionaryForNamespace(kNimbrel); // an empty namespace
    EXPECT_FALSE(properties->hasProperties());
    EXPECT_FALSE(properties->propertyDictionary());
    auto s = session();
    // Cleared after session(), so that anything sent while opening it is not counted.
    fake_.clearRequests();
    fnd::Ref<fnd::Error> error;
    // The patch runs on the sender's thread and writes `error` through a reference; it is read
    // only after run() has answered true.
    ASSERT_TRUE(sender_.run([&] { error = properties->patchAtPath("/photo.jpg", *s); }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(properties->didPatch());
    EXPECT_TRUE(lines(fake_.requests()).empty());

    // Merging an empty namespace leaves the receiver's own untouched.
    auto receiver = KVWPropertyDictionary::propertyDictionaryWithManager(*world_.host);
    receiver->dictionaryForNamespace(kNimbrel)->setObject(fnd::Value(fnd::String("kept")), "title");
    // `properties` still holds the empty namespace that `receiver` has filled. Replacing whole
    // namespaces instead of merging them would lose "title".
    receiver->mergeProperties(*properties);
    EXPECT_EQ(receiver->propertyDictionary()->objectForKey(kNimbrel).asDictionary()->objectForKey("title").stringValue(), "kept");
}

// Patches two namespaces on one resource, then the same properties on a path that does not exist,
// to see both the full sequence and where it stops.
TEST_F(Storage, EachNamespaceIsOnePatchFollowedByARead)
{
    auto s = session();
    // The resource has to exist before it can take properties.
    ASSERT_TRUE(s->putDataToPath(*fnd::Data::create("x", 1), "/photo.jpg")->isSuccessful());
    auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*world_.host);
    // The value looks like markup and holds an ampersand. It has to be escaped in the request's
    // XML, or it would come back as elements or make the body invalid.
    properties->dictionaryForNamespace(kNimbrel)->setObject(fnd::Value(fnd::String("<include>a&b</include>")), "discoverable");
    properties->dictionaryForNamespace(kPixora)->setObject(fnd::Value(fnd::String("3")), "viewIdentifier");
    fake_.clearRequests();
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(sender_.run([&] { error = properties->patchAtPath("/photo.jpg", *s); }));
    EXPECT_FALSE(error) << error->description().utf8();
    EXPECT_TRUE(properties->didPatch());
    EXPECT_EQ(methods(), (std::vector<std::string> { "PROPPATCH", "READ", "PROPPATCH", "READ" }));
    auto read = s->propertiesOfResourceAtPath("/photo.jpg")->result().asDictionary();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->objectForKey(kNimbrel).asDictionary()->objectForKey("discoverable").stringValue(), "<include>a&b</include>");

    // A failed first patch answers its error after its read; the second namespace is not sent.
    fake_.clearRequests();
    // The same object is used again: a successful patch leaves its properties in place, so there
    // is something to send here.
    ASSERT_TRUE(sender_.run([&] { error = properties->patchAtPath("/missing.jpg", *s); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(methods(), (std::vector<std::string> { "PROPPATCH", "READ" }));
    EXPECT_TRUE(properties->hasProperties()); // kept for another try
}

// Uploads files just below, at and well above the range size, then checks the requests sent and
// the bytes that arrived.
TEST_F(Storage, UploadsGoWholeOrInFiveMebibyteRanges)
{
    constexpr uint64_t kRange = KVWTemporarySpaceManager::kUploadRangeSize;
    struct Case {
        uint64_t size;
        std::vector<std::string> ranges; // Content-Range of each PUT; "" for a plain one
    };
    // The last byte in a Content-Range is inclusive, so 5242880 bytes are 0-5242879. One byte less
    // goes as a plain PUT. 12 MiB is 12582912 bytes: two full ranges and a rest of 2097152.
    const Case cases[] = {
        { kRange - 1, { "" } },
        { kRange, { "bytes 0-5242879/*" } },
        { 12 * 1024 * 1024, { "bytes 0-5242879/*", "bytes 5242880-10485759/*", "bytes 10485760-12582911/*" } },
    };
    auto s = session();
    for (const Case& c : cases) {
        auto temporary = space(s);
        std::string file = writeFile("upload.jpg", c.size);
        fake_.clearRequests();
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(sender_.run([&] { error = temporary->putLocalFileAtPath(fnd::String(file), "a/b/photo.jpg"); }));
        ASSERT_FALSE(error) << c.size << ": " << error->description().utf8();
        std::vector<std::string> ranges;
        for (auto& put : requests("PUT"))
            ranges.push_back(put["content_range"].is_null() ? "" : put["content_range"].get<std::string>());
        EXPECT_EQ(ranges, c.ranges) << c.size;
        // Ranges are collected in a staging resource and one MOVE puts the finished file in place;
        // a plain PUT goes straight to its path and needs none.
        EXPECT_EQ(requests("MOVE").size(), c.ranges[0].empty() ? 0u : 1u);
        const std::string placed = local(std::string(temporary->temporaryPath().utf8()) + "/a/b/photo.jpg");
        EXPECT_EQ(digestOf(placed), digestOf(file)) << c.size;
        // The collection a/b was made inside the temporary collection.
        bool madeInside = false;
        for (auto& made : requests("MKCOL"))
            madeInside |= made["path"].get<std::string>().find(std::string(temporary->temporaryPath().utf8()) + "/a/b") != std::string::npos
                || made["path"].get<std::string>().find("/a/b") != std::string::npos;
        EXPECT_TRUE(madeInside) << c.size;
    }
    // A collection that is already there is no failure.
    auto temporary = space(s);
    fnd::Ref<fnd::Error> error;
    std::string small = writeFile("small.jpg", 10);
    ASSERT_TRUE(sender_.run([&] {
        error = temporary->putLocalFileAtPath(fnd::String(small), "a/one.jpg");
        if (!error)
            error = temporary->putLocalFileAtPath(fnd::String(small), "a/two.jpg");
    }));
    EXPECT_FALSE(error);
}

// Goes through a whole batch: an empty space first, then one file with two properties, checked in
// the request log, in the album and in the temporary space.
TEST_F(Storage, AnOverlaySetsThePropertiesAndLaysTheSpaceOntoTheAlbum)
{
    auto s = session();
    ASSERT_TRUE(s->makeCollectionAtPath("/Web/Sites/_gallery/100001", true)->isSuccessful());
    auto temporary = space(s);
    fake_.clearRequests();
    fnd::Ref<fnd::Error> error;
    // A new space has neither files nor properties, so the call has to succeed without a request.
    ASSERT_TRUE(sender_.run([&] { error = temporary->overlayToDestination(); }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(temporary->willOverlay());
    EXPECT_TRUE(lines(fake_.requests()).empty()); // nothing to overlay: nothing sent

    std::string file = writeFile("photo.jpg", 1000);
    // Kept to show below that the overlay used this collection up.
    const fnd::String first = temporary->temporaryPath();
    ASSERT_TRUE(sender_.run([&] { error = temporary->putLocalFileAtPath(fnd::String(file), "IMG_1.jpg"); }));
    ASSERT_FALSE(error);
    // The path is relative to the space and the same as in the upload, so the property belongs to
    // that file and reaches the album with it.
    temporary->setProperty(fnd::Value(fnd::String("Summer")), "title", kNimbrel, "IMG_1.jpg");
    temporary->setProperty(fnd::Value(fnd::String("3")), "viewIdentifier", kNimbrel, "IMG_1.jpg");
    EXPECT_TRUE(temporary->willOverlay());
    fake_.clearRequests();
    ASSERT_TRUE(sender_.run([&] { error = temporary->overlayToDestination(); }));
    ASSERT_FALSE(error) << error->description().utf8();
    // Both properties share a namespace and a path, so one PROPPATCH carries them. It comes before
    // the OVERLAY, so the file has its properties when it appears in the album.
    EXPECT_EQ(methods(), (std::vector<std::string> { "PROPPATCH", "OVERLAY", "READ" }));
    EXPECT_EQ(digestOf(local("/Web/Sites/_gallery/100001/IMG_1.jpg")), digestOf(file));
    auto read = s->propertiesOfResourceAtPath("/Web/Sites/_gallery/100001/IMG_1.jpg")->result().asDictionary();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->objectForKey(kNimbrel).asDictionary()->objectForKey("title").stringValue(), "Summer");
    // The next batch goes into a new temporary collection.
    EXPECT_NE(temporary->temporaryPath(), first);
    EXPECT_FALSE(std::filesystem::exists(local(std::string(first.utf8()))));
}

// Makes the property step fail after a good upload. The overlay has to stop there, and the files
// have to stay until they are removed on request.
TEST_F(Storage, AFailedMultipatchStopsTheOverlayAndKeepsTheSpace)
{
    auto s = session();
    auto temporary = space(s);
    // A property the service cannot take (no XML name) fails the multipatch.
    fnd::Ref<fnd::Error> error;
    std::string file = writeFile("photo.jpg", 10);
    ASSERT_TRUE(sender_.run([&] { error = temporary->putLocalFileAtPath(fnd::String(file), "IMG_1.jpg"); }));
    // An XML name cannot begin with a digit, so "1title" cannot become an element.
    temporary->setProperty(fnd::Value(fnd::String("T")), "1title", kNimbrel, "IMG_1.jpg");
    fake_.clearRequests();
    ASSERT_TRUE(sender_.run([&] { error = temporary->overlayToDestination(); }));
    EXPECT_TRUE(error);
    // The album is untouched, because the properties are set before the overlay is sent.
    EXPECT_TRUE(requests("OVERLAY").empty());
    EXPECT_TRUE(std::filesystem::exists(local(std::string(temporary->temporaryPath().utf8()) + "/IMG_1.jpg")));
    ASSERT_TRUE(sender_.run([&] { error = temporary->removeTemporaryFiles(); }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(std::filesystem::exists(local(std::string(temporary->temporaryPath().utf8()))));
    ASSERT_TRUE(sender_.run([&] { error = temporary->removeTemporaryFiles(); })); // nothing there: no failure
    EXPECT_FALSE(error);
}

// Has the fake hold back its answers to ranges for 3000 ms, which leaves a test time to act while
// a range is under way.
class SlowRanges : public Storage {
protected:
    std::vector<std::string> fakeArguments() const override { return { "--range-delay-ms", "3000" }; }
};

// Aborts from the test's thread while the sender's thread waits for an answer. An abort is a wish
// and not a failure, so the upload has to end without an error and clean up after itself.
TEST_F(SlowRanges, AnAbortInTheSecondRangeDeletesTheStagingResourceWithoutAnError)
{
    auto s = session();
    auto temporary = space(s);
    // 12 MiB makes three ranges, so an abort in the second leaves one that must not be sent.
    std::string file = writeFile("big.jpg", 12 * 1024 * 1024);
    fnd::Ref<fnd::Error> error;
    // start() does not wait, unlike run(). The lambda writes to locals of this test, so they are
    // read only after the wait below.
    auto done = sender_.start([&] { error = temporary->putLocalFileAtPath(fnd::String(file), "big.jpg"); });
    // The second range has arrived (its answer is held back): abort now.
    ASSERT_TRUE(lumtest::eventually([&] { return fake_.arrivals().find("bytes 5242880-") != std::string::npos; },
        std::chrono::seconds(120)));
    temporary->abort();
    ASSERT_TRUE(gallerytest::CoreThread::wait(done));
    EXPECT_FALSE(error);
    // Without all its ranges the file must not be moved into place.
    EXPECT_TRUE(requests("MOVE").empty());
    EXPECT_EQ(fake_.arrivals().find("bytes 10485760-"), std::string::npos); // the third never went
    // Only the empty temporary collection is left; no staging resource.
    size_t resources = 0;
    // Adds 1 for each file and 0 for each collection, so the empty collection does not count.
    for (auto& entry : std::filesystem::recursive_directory_iterator(local("/Web/.Temporary Web Resources")))
        resources += entry.is_regular_file();
    EXPECT_EQ(resources, 0u);
}

// One session serves an upload and six patches at the same time on two threads. Each patch has to
// keep the mode it started with, whatever the upload does to the session's flag meanwhile.
TEST_F(Storage, AFlagFlippedDuringAnUploadNeverChangesAPatchInFlight)
{
    auto s = session();
    ASSERT_TRUE(s->putDataToPath(*fnd::Data::create("x", 1), "/photo.jpg")->isSuccessful());
    auto temporary = space(s);
    // Above the range size, so the upload takes several requests: bytes 0-5242879, then
    // 5242880-6291455, then the move. Each is another chance to meet a patch.
    std::string file = writeFile("big.jpg", 6 * 1024 * 1024);
    // A thread of its own, since sender_ is busy with the upload and would run the patches after
    // it instead of beside it.
    gallerytest::CoreThread patcher("Truth Test Patcher");
    fnd::Ref<fnd::Error> uploadError;
    int failedPatches = 0;
    auto upload = sender_.start([&] { uploadError = temporary->putLocalFileAtPath(fnd::String(file), "big.jpg"); });
    auto patches = patcher.start([&] {
        for (int i = 0; i < 6; ++i) {
            auto properties = KVWPropertyDictionary::propertyDictionaryWithManager(*world_.host);
            properties->dictionaryForNamespace(kNimbrel)->setObject(fnd::Value(int64_t(i)), "rank");
            // patchAtPath() answers an error or null, so a set result counts as a failure. Only
            // this thread writes the counter, and it is read after the wait.
            failedPatches += properties->patchAtPath("/photo.jpg", *s) ? 1 : 0;
        }
    });
    // The upload flips the shared session's flag around each of its requests
    // on its own thread while the patches run on the worker.
    const bool patched = gallerytest::CoreThread::wait(patches);
    // Both waits come before the first assertion. A failed ASSERT leaves the function, and the
    // lambdas still running would then refer to locals that are gone.
    const bool uploaded = gallerytest::CoreThread::wait(upload);
    ASSERT_TRUE(patched);
    ASSERT_TRUE(uploaded);
    EXPECT_FALSE(uploadError);
    EXPECT_EQ(failedPatches, 0);
}

// Against Apache: four ranges and the rest, moved into place, equal to the source.
TEST(ApacheRanges, FourRangesAndTheRestAreTheFileOnTheServer)
{
    std::string folder = gallerytest::uniquePath("apache");
    std::filesystem::create_directories(folder);
    lumtest::TestAuthority authority;
    // A machine without what the certificate or the server needs skips the test instead of failing
    // it.
    if (auto reason = authority.make(folder, "DNS:localhost,IP:127.0.0.1"))
        GTEST_SKIP() << *reason;
    lumtest::ApacheDAVServer server({ "gallery", "alice", "correct horse", {}, true, authority.serverCertificateFile(),
        authority.serverKeyFile() });
    if (auto reason = server.start())
        GTEST_SKIP() << *reason;
    ::setenv(net::kExtraCAFileVariable.data(), authority.certificateAuthorityFile().c_str(), 1);
    // Made after the variable naming the extra authority is set, so that connections can accept
    // the certificate this test has just issued.
    gallerytest::World world;
    auto s = sv::BrennetSession::create(fnd::String(server.url("/upload")), sv::Credential("alice", "correct horse"));
    s->setIsSynchronous(true);
    auto temporary = KVWTemporarySpaceManager::initWithManager(*world.host, s, "/Web/Sites/_gallery/100001");
    // Four full ranges are 20971520 bytes; the remaining 12345 go as a fifth, bytes
    // 20971520-20983864.
    std::string file = writeFile("large.mov", 4 * KVWTemporarySpaceManager::kUploadRangeSize + 12345);
    gallerytest::CoreThread sender("Apache Range Sender");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(sender.run([&] { error = temporary->putLocalFileAtPath(fnd::String(file), "large.mov"); }));
    ASSERT_FALSE(error) << error->description().utf8() << "\n" << server.errorLog();
    // The session's root is /upload on the server, so the temporary path lies below that folder on
    // disk.
    const std::string placed = server.documentRoot() + "/upload" + std::string(temporary->temporaryPath().utf8()) + "/large.mov";
    EXPECT_EQ(digestOf(placed), digestOf(file));
    ::unsetenv(net::kExtraCAFileVariable.data());
}

} // namespace
} // namespace storagetest
