// The reference host: keychain records by URL, publishing keys from the
// keychain handed over scrambled, file sizes.
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/MemoryHost.hpp"
#include "publishhost/Scrambler.hpp"
#include "svkit/BrennetSession.hpp"

#include "cg/Image.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "Fixtures.hpp"
#include "svkit/Transaction.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Exercises the in-memory host through the answers a publishing plug-in would ask of it. Keychain
// records are found by a URL split into service and account, and stored publishing keys come back
// scrambled under the plug-in's class name. Other tests cover file sizes, naming, album lookups
// and the error taken from a failed storage call. The last follows an image file through scaling,
// conversion and removal. Tests that need files put them under TMPDIR, which must be set.
TEST(KeychainByURL, SplitSaveLoadRemove)
{
    struct Case { const char* url; const char* service; const char* account; };
    const Case cases[] = {
        { "https://alice@host.publishhost/", "https://host.publishhost/", "alice" },
        { "http://KVWPublishServiceX@lumetra.publishhost", "http://lumetra.publishhost", "KVWPublishServiceX" },
        { "https://host/path", "https://host/path", "" },
        { "https://a@b@host/x?y", "https://host/x?y", "a@b" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto [service, account] = phost::KeychainByURL::split(c.url);
        EXPECT_EQ(service, c.service);
        EXPECT_EQ(account, c.account);
    }
    phost::KeychainByURL records;
    EXPECT_FALSE(records.load("https://alice@h/"));
    EXPECT_TRUE(records.save("https://alice@h/", "one"));
    EXPECT_TRUE(records.save("https://alice@h/", "two"));
    EXPECT_EQ(records.load("https://alice@h/").value(), "two");
    EXPECT_FALSE(records.load("https://bob@h/"));
    records.remove("https://alice@h/");
    records.remove("https://alice@h/"); // absent: no effect
    EXPECT_FALSE(records.load("https://alice@h/"));
}

// An entry needs both stored keys and a registered class, because the class name is the scrambling
// key.
TEST(MemoryHost, PublishingKeysComeScrambledFromTheKeychain)
{
    auto host = phost::MemoryHost::create({});
    EXPECT_EQ(host->serviceAuthorizationDictionary()->count(), 0u);
    ASSERT_TRUE(host->storePublishingKeys("KVWPublishServiceX", "throwaway-key", "throwaway-secret"));
    host->registerPluginClass("KVWPublishServiceX", "KVWXPlugin");
    host->registerPluginClass("KVWPublishServiceY", "KVWYPlugin"); // no keys stored
    auto authorization = host->serviceAuthorizationDictionary();
    // KVWPublishServiceY has a class but no keys, so it is left out rather than listed with empty
    // values.
    ASSERT_EQ(authorization->count(), 1u);
    auto entry = authorization->objectForKey("KVWPublishServiceX").asDictionary();
    ASSERT_TRUE(entry);
    fnd::String key = entry->objectForKey(fnd::String(KVWPublishServiceAPIKey)).stringValue();
    fnd::String secret = entry->objectForKey(fnd::String(KVWPublishServiceSecret)).stringValue();
    // Checks that the plain key is not handed over; the next lines recover it with the class name,
    // not the service name.
    EXPECT_NE(key, "throwaway-key");
    EXPECT_EQ(kvw::unscramble(key.utf8(), "KVWXPlugin"), "throwaway-key");
    EXPECT_EQ(kvw::unscramble(secret.utf8(), "KVWXPlugin"), "throwaway-secret");
}

// Covers the host's small lookups; the sizes come from real files of 1000 and 3000 bytes, one of
// them in a subfolder.
TEST(MemoryHost, ManagerAnswers)
{
    auto host = phost::MemoryHost::create({});
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/sizes";
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(folder + "/a") << std::string(1000, 'a');
    std::ofstream(folder + "/sub/b") << std::string(3000, 'b');
    // A lower bound, since a folder's total may count more than the 4000 bytes of file content.
    EXPECT_GE(host->sizeAtPath(fnd::String(folder), false), 4000u);
    EXPECT_EQ(host->sizeAtPath(fnd::String(folder + "/a"), false), 1000u);
    // The flag may change how a file is measured, so only the lower bound of 1000 is fixed here.
    EXPECT_GE(host->sizeAtPath(fnd::String(folder + "/a"), true), 1000u);
    // A missing path answers 0 rather than throwing.
    EXPECT_EQ(host->sizeAtPath("/nonexistent/x", false), 0u);
    // A name without a trailing number gets the given 2; "Album 2" already has one and moves on to
    // 3.
    EXPECT_EQ(host->incrementTrailingCount("Album", " ", 2), "Album 2");
    EXPECT_EQ(host->incrementTrailingCount("Album 2", " ", 2), "Album 3");
    EXPECT_EQ(host->extensionForImageFormat(0x4A504547), "jpg");
    // The upper-case extension checks that the lookup ignores case.
    EXPECT_EQ(host->mimeTypeForExtension("JPG").value(), "image/jpeg");
    EXPECT_EQ(host->supportedPhotoSizes()->count(), 4u);
    auto album = phost::MemoryAlbum::create();
    auto photo = phost::MemoryPhoto::create("p1");
    photo->setPublicationUID("pub1");
    album->addPhoto(photo);
    // Comparing pointers shows the album returns the stored photo itself, not a copy.
    EXPECT_EQ(album->photoWithPublicationUID("pub1").get(), photo.get());
    EXPECT_FALSE(album->photoWithUID("p2"));
    photo->setInformation("x", "k");
    // Setting nil clears the value stored under "k" just before.
    photo->setInformation(fnd::Value(), "k");
    EXPECT_TRUE(photo->informationForKey("k").isNil());
}

TEST(MemoryHost, ErrorsFromFailedServiceCalls)
{
    auto host = phost::MemoryHost::create({});
    // A refused path fails at once, without a peer.
    auto session = sv::BrennetSession::create("http://127.0.0.1:1/alice", sv::Credential("alice", "pw"));
    ASSERT_TRUE(session);
    // Set before the call, since the session reads the flag once per call; the transaction is then
    // finished when it returns.
    session->setIsSynchronous(true);
    // The ".." segments would climb out of the storage root, so the session refuses the path
    // itself.
    auto refused = session->deleteResourceAtPath("/Web/../..");
    ASSERT_TRUE(refused->isFinished());
    auto error = host->errorFromServiceTransaction(*refused);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), sv::SVKitErrorDomain);
    EXPECT_EQ(error->code(), sv::kSVErrorForbidden);
}

// Renditions keep the photo's proportions and own their temporary file, while an original that
// already fits is used directly.
TEST(MemoryHost, RenditionsFitTheAskedSize)
{
    const std::string path = std::string(std::getenv("TMPDIR")) + "/photo.jpg";
    {
        auto bytes = iiotest::writeJPEG(400, 200, 3, 90, [](size_t x, size_t y, size_t c) { return uint32_t((x + y * 2 + c * 40) & 0xFF); });
        // The temporary stream closes with this statement, so the JPEG is fully on disk before the
        // album reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto album = phost::MemoryAlbum::create();
    auto photo = phost::MemoryPhoto::create("p1");
    photo->originalFilePath_ = fnd::String(path);
    constexpr uint32_t kJPEG = 0x4A504547, kPNG = 0x504E4766;

    // Already fitting in its format: the original itself.
    auto same = album->refForPhoto(*photo, kJPEG, 0.8, { 1024, 1024 });
    ASSERT_TRUE(same);
    EXPECT_EQ(same->path(), fnd::String(path));
    // The 400 x 200 original is below 1024 both ways and is not enlarged.
    EXPECT_EQ(same->imageSize(), (fnd::Size { 400, 200 }));

    struct Case {
        uint32_t format;
        fnd::Size max;
        fnd::Size expected;
        std::string_view type;
    };
    // The tighter side sets the scale: 100 x 100 gives 100 / 400 = 0.25, so 100 x 50; 300 x 60
    // gives 60 / 200 = 0.3, so 120 x 60. A maximum of 0 x 0 sets no limit, but the change to PNG
    // still needs a new file.
    for (const Case& c : { Case { kJPEG, { 100, 100 }, { 100, 50 }, iio::kUTTypeJPEG }, Case { kJPEG, { 300, 60 }, { 120, 60 }, iio::kUTTypeJPEG },
             Case { kPNG, { 0, 0 }, { 400, 200 }, iio::kUTTypePNG } }) {
        auto rendition = album->refForPhoto(*photo, c.format, 0.7, c.max);
        ASSERT_TRUE(rendition);
        // Copied out because the path is still needed after the rendition has been released.
        const std::string file(rendition->path().utf8());
        EXPECT_NE(file, path);
        EXPECT_EQ(rendition->imageSize(), c.expected);
        auto source = iio::ImageSource::createWithURL(file);
        ASSERT_TRUE(source);
        // Reads the type from the written file, so a wrong encoder fails even if the size is
        // right.
        EXPECT_EQ(source->type(), c.type);
        auto image = source->createImageAtIndex(0);
        ASSERT_TRUE(image);
        EXPECT_EQ(double(image->width()), c.expected.width);
        rendition = nullptr; // the host's file goes with its rendition
        EXPECT_FALSE(std::filesystem::exists(file));
    }

    // Not an image, or no file: no rendition.
    std::ofstream(path) << "not an image";
    // The same path now holds plain text, so decoding fails and the result is null.
    EXPECT_FALSE(album->refForPhoto(*photo, kJPEG, 0.8, { 100, 100 }));
    // The suffix names a file that was never created, which must also give null.
    photo->originalFilePath_ = fnd::String(path + ".missing");
    EXPECT_FALSE(album->refForPhoto(*photo, kJPEG, 0.8, { 100, 100 }));
}

} // namespace
