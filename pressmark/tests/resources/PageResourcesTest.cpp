// The order pages' local schemes: scheme matching, JPEG answers, the
// running order's files, the resource folder's confinement, registration.

#include "pressmark/resources/PSAssetThumbnailProtocol.hpp"
#include "pressmark/resources/PSStaticResourceProtocol.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageSource.hpp"
#include "net/URLConnection.hpp"
#include "net/URLError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

using namespace fnd;

namespace {

/// Writes a 40 × 30 half-transparent PNG with the real encoder.
void writeTestPNG(const std::string& path)
{
    // The encoder writes to a path in a folder such as "order" that may not exist yet, so the
    // parents are created first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Ref<cg::Context> context = cg::Context::createBitmap(nullptr, 40, 30, 8, 0, cg::ColorSpace::createDeviceRGB(), 1);
    // The alpha of 0.5 matters: JPEG has no alpha channel, so the handlers have to turn a
    // transparent picture into an opaque one. An opaque test image would not exercise that step.
    context->setRGBFillColor(0.2, 0.6, 0.9, 0.5);
    context->fillRect(Rect { { 0, 0 }, { 40, 30 } });
    Ref<iio::ImageDestination> png = iio::ImageDestination::createWithURL(path, iio::kUTTypePNG, 1);
    png->addImage(context->createImage());
    // ASSERT macros need a function returning void and leave only that function, so the calling
    // test carries on after a failure here.
    ASSERT_TRUE(png->finalize());
}

/// Records what a handler reports.
struct RecordingClient final : net::URLProtocolClient {
    void didReceiveResponse(Ref<net::URLResponse> r) override { response = std::move(r); }
    // Appends, because a handler may deliver its body in several pieces.
    void didLoadData(const Data& data) override { body.append(reinterpret_cast<const char*>(data.bytes()), data.length()); }
    void didFinishLoading() override { finished = true; }
    // Kept apart from the response, so that a test can tell a clean failure from one that came
    // after a response had already been reported.
    void didFailWithError(Ref<Error> e) override { error = std::move(e); }
    Ref<net::URLResponse> response;
    std::string body;
    bool finished = false;
    Ref<Error> error;
};

Ref<net::URLRequest> requestFor(const std::string& url)
{
    return net::URLRequest::create(URL::URLWithString(String(url)));
}

// Works only with handlers that report everything before startLoading returns: the client is a
// local object, and its recorded state is returned straight away.
RecordingClient load(net::URLSchemeHandler& handler, const std::string& url)
{
    RecordingClient client;
    handler.startLoading(*requestFor(url), client);
    return client;
}

// Defines a good answer for both schemes. Beyond the headers it decodes the body, so a wrong
// format under the right MIME type, or a scaled picture, fails as well.
void expectJPEGOfSize(const RecordingClient& client, size_t width, size_t height)
{
    // The checks below use the response, so a reported error ends the helper here and its
    // description goes into the failure message.
    ASSERT_FALSE(client.error) << client.error->description().str();
    ASSERT_TRUE(client.response);
    EXPECT_TRUE(client.finished);
    EXPECT_EQ(client.response->MIMEType(), "image/jpeg");
    // -1 is the URL response's value for an unknown length: the handler doesn't announce a size in
    // advance.
    EXPECT_EQ(client.response->expectedContentLength(), -1);
    EXPECT_TRUE(client.response->textEncodingName().isEmpty());
    ASSERT_GT(client.body.size(), 3u);
    // A JPEG starts with the marker FF D8, followed by the FF that opens the next marker.
    EXPECT_EQ(client.body.substr(0, 3), "\xFF\xD8\xFF");
    auto source = iio::ImageSource::createWithData(Data::create(client.body.data(), client.body.size()));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), iio::kUTTypeJPEG);
    auto image = source->createImageAtIndex(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), width);
    EXPECT_EQ(image->height(), height);
}

// A refusal carries the error alone. A response or any body bytes before it would mean that part
// of an answer had already gone out.
void expectUnavailable(const RecordingClient& client)
{
    ASSERT_TRUE(client.error);
    EXPECT_EQ(client.error->code(), net::NSURLErrorResourceUnavailable);
    EXPECT_FALSE(client.response);
    EXPECT_TRUE(client.body.empty());
}

} // namespace

TEST(PageResourceSchemes, SchemesMatchInAnyCase)
{
    auto thumbnail = PSAssetThumbnailProtocol::sharedHandler();
    auto resource = PSStaticResourceProtocol::sharedHandler();
    EXPECT_EQ(PSAssetThumbnailProtocol::protocolScheme(), "ps-asset-thumbnail");
    EXPECT_EQ(PSStaticResourceProtocol::protocolScheme(), "ps-static-resource");
    struct Case {
        const char* url;
        bool thumbnail, resource;
    } const cases[] = {
        { "ps-asset-thumbnail:///tmp/a.png", true, false },
        { "PS-ASSET-THUMBNAIL:///tmp/a.png", true, false },
        { "Ps-Static-Resource:///images/a.png", false, true },
        { "ps-static-resource:///a.png", false, true },
        { "file:///tmp/a.png", false, false },
        { "https://example.com/ps-asset-thumbnail", false, false },
    };
    // Both handlers see every URL, so a row that one accepts also proves that the other refuses
    // it. The last row has the scheme's name in its path only, which must not count as a match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(thumbnail->canInitWithRequest(*requestFor(c.url)), c.thumbnail);
        EXPECT_EQ(resource->canInitWithRequest(*requestFor(c.url)), c.resource);
    }
    auto request = requestFor("ps-asset-thumbnail:///x");
    EXPECT_EQ(PSAssetThumbnailProtocol::canonicalRequestForRequest(request), request);
}

// An answer needs two things: the path is registered, and at load time it still leads to a
// readable image of its own. The test breaks these one at a time. Paths are compared after
// resolving dots, so "order/./../order/photo.png" finds the file registered as "order/photo.png".
TEST(PSAssetThumbnailProtocol, AnswersRegisteredImagesAsJPEGAndNothingElse)
{
    pmtest::TempFolder folder;
    std::string png = folder.file("order/photo.png");
    std::string other = folder.file("private/secret.png");
    std::string text = folder.file("order/notes.png");
    writeTestPNG(png);
    writeTestPNG(other);
    pmtest::writeFile(text, "not an image");
    PSAssetThumbnailProtocol::registerFileForRunningOrder(String(png));
    // The text file and the missing file are registered too, so that their refusals come from
    // their state on disk and not from a lack of registration.
    PSAssetThumbnailProtocol::registerFileForRunningOrder(String(text));
    PSAssetThumbnailProtocol::registerFileForRunningOrder(String(folder.file("order/gone.png")));
    PSAssetThumbnailProtocol::registerFileForRunningOrder("relative/photo.png"); // ignored
    auto& handler = *PSAssetThumbnailProtocol::sharedHandler();

    // The path starts with "/", so joining it to the prefix gives three slashes: an empty host
    // followed by an absolute path.
    expectJPEGOfSize(load(handler, "ps-asset-thumbnail://" + png), 40, 30);
    // The same file by another spelling of its path.
    expectJPEGOfSize(load(handler, "PS-ASSET-THUMBNAIL://" + folder.file("order/./../order/photo.png")), 40, 30);

    // This is a valid image and it exists; only its registration is missing.
    expectUnavailable(load(handler, "ps-asset-thumbnail://" + other)); // not the order's
    expectUnavailable(load(handler, "ps-asset-thumbnail://" + text)); // not an image
    expectUnavailable(load(handler, "ps-asset-thumbnail://" + folder.file("order/gone.png"))); // missing
    // Registering the relative path had no effect, so a URL that names it finds nothing.
    expectUnavailable(load(handler, "ps-asset-thumbnail:relative/photo.png"));

    // A registered name that later turns into a link to another file is refused.
    std::filesystem::remove(png);
    // The registered path still exists and now leads to a real image, so comparing names alone
    // would let it through. The refusal depends on looking at where the link goes.
    std::filesystem::create_symlink(other, png);
    expectUnavailable(load(handler, "ps-asset-thumbnail://" + png));
    std::filesystem::remove(png);
    // Puts a proper image back at the path, so that the last refusal can only come from the
    // unregistering.
    writeTestPNG(png);

    PSAssetThumbnailProtocol::unregisterFilesForRunningOrder();
    EXPECT_FALSE(PSAssetThumbnailProtocol::isFileRegisteredForRunningOrder(String(png)));
    expectUnavailable(load(handler, "ps-asset-thumbnail://" + png));
}

// Builds a small framework folder and loads from its Contents/Resources. URL paths are taken
// relative to that folder, and everything that resolves to a place outside it is refused with the
// same error as a missing file.
TEST(PSStaticResourceProtocol, ReadsOnlyBelowTheResourceFolder)
{
    pmtest::TempFolder folder;
    std::string bundle = folder.file("Pressmark.framework");
    std::string resources = bundle + "/Contents/Resources";
    pmtest::writeFile(bundle + "/Contents/Info.plist", "{ CFBundleIdentifier = \"com.corvane.Pressmark\"; }");
    writeTestPNG(resources + "/images/logo.png");
    // A valid image outside the resources. The link and the absolute path below both lead to it,
    // so their refusal is not due to an unreadable file.
    writeTestPNG(folder.file("outside.png"));
    // The link itself lies inside the images folder; only following it shows that its target does
    // not.
    std::filesystem::create_symlink(folder.file("outside.png"), resources + "/images/link.png");
    // Sets the framework path while this object is in scope, so it must be declared before the
    // loads and outlive them.
    pmtest::ScopedEnv frameworkPath("PRESSMARK_FRAMEWORK_PATH", bundle.c_str());
    auto& handler = *PSStaticResourceProtocol::sharedHandler();

    expectJPEGOfSize(load(handler, "ps-static-resource:///images/logo.png"), 40, 30);
    expectJPEGOfSize(load(handler, "PS-STATIC-RESOURCE:///images/./logo.png"), 40, 30);

    // In the third row %2E%2E decodes to "..", which makes it the same path as the row before; the
    // check therefore has to see the decoded path. The last row names the folder itself and no
    // file in it.
    const std::string refused[] = {
        "ps-static-resource:///../outside.png",
        "ps-static-resource:///images/../../outside.png",
        "ps-static-resource:///images/%2E%2E/%2E%2E/outside.png",
        "ps-static-resource:////" + folder.file("outside.png"), // absolute once the "/" is off
        "ps-static-resource:///images/link.png", // a link out of the folder
        "ps-static-resource:///images/missing.png",
        "ps-static-resource:///",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        expectUnavailable(load(handler, url));
    }
}

// Covers registration with the URL loading system, where the tests above call the handlers
// directly. Each register function runs twice and must leave a single entry in the process-wide
// registry.
TEST(PageResourceSchemes, RegisteringTwiceRegistersOnceAndConnectionsUseIt)
{
    pmtest::TempFolder folder;
    std::string png = folder.file("photo.png");
    writeTestPNG(png);
    PSAssetThumbnailProtocol::registerFileForRunningOrder(String(png));
    PSAssetThumbnailProtocol::registerAssetThumbnailProtocol();
    PSAssetThumbnailProtocol::registerAssetThumbnailProtocol();
    PSStaticResourceProtocol::registerStaticResourceProtocol();
    PSStaticResourceProtocol::registerStaticResourceProtocol();

    // A connection is answered by the registered handler, scheme in capitals.
    Ref<net::URLResponse> response;
    Ref<Error> error;
    // The connection is given only a request, so an answer proves that the handler was found
    // through the registry, with the scheme in capitals.
    Ref<Data> body = net::URLConnection::sendSynchronousRequest(*requestFor("PS-ASSET-THUMBNAIL://" + png), &response, &error);
    ASSERT_TRUE(body) << (error ? error->description().str() : "");
    EXPECT_EQ(response->MIMEType(), "image/jpeg");
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*requestFor("ps-asset-thumbnail:///no/such.png"), nullptr, &error));
    EXPECT_EQ(error->code(), net::NSURLErrorResourceUnavailable);

    // One registration each: removing the handler once leaves none behind.
    for (Ref<net::URLSchemeHandler> handler : { Ref<net::URLSchemeHandler>(PSAssetThumbnailProtocol::sharedHandler()),
             Ref<net::URLSchemeHandler>(PSStaticResourceProtocol::sharedHandler()) }) {
        auto request = requestFor(handler == PSAssetThumbnailProtocol::sharedHandler() ? "ps-asset-thumbnail:///a" : "ps-static-resource:///a");
        ASSERT_EQ(net::URLProtocolRegistry::handlerForRequest(*request), handler);
        // A second entry would survive this call, and the lookup on the next line would still find
        // a handler.
        net::URLProtocolRegistry::unregisterHandler(*handler);
        EXPECT_FALSE(net::URLProtocolRegistry::handlerForRequest(*request));
        net::URLProtocolRegistry::registerHandler(handler); // as the process had it
    }
    // The list of registered files is shared by the whole process, so each test that adds to it
    // empties it again.
    PSAssetThumbnailProtocol::unregisterFilesForRunningOrder();
}

// Four threads load the same file while the main thread keeps changing the list that every load
// has to consult.
TEST(PSAssetThumbnailProtocol, LoadsOnSeveralThreadsWhileTheOrderChangesItsFiles)
{
    pmtest::TempFolder folder;
    std::string png = folder.file("photo.png");
    writeTestPNG(png);
    // Registered before the threads start and kept until they are joined, so each load is expected
    // to succeed.
    PSAssetThumbnailProtocol::registerFileForRunningOrder(String(png));
    // Atomic because four threads increment it.
    std::atomic<int> answered { 0 };
    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (!load(*PSAssetThumbnailProtocol::sharedHandler(), "ps-asset-thumbnail://" + png).error)
                    ++answered;
        });
    // The names cycle from other0 to other6, so from the eighth round on the path is already in
    // the list. None of these files exists: registering a path does not require one.
    for (int i = 0; i < 200; ++i) {
        String other(folder.file("other" + std::to_string(i % 7) + ".png"));
        PSAssetThumbnailProtocol::registerFileForRunningOrder(other);
        EXPECT_TRUE(PSAssetThumbnailProtocol::isFileRegisteredForRunningOrder(other));
    }
    // Joining comes before the check and the unregistering. The threads use the test's local
    // variables by reference, and a load after the list is emptied would be refused.
    for (std::thread& loader : loaders)
        loader.join();
    // 4 threads with 10 loads each; a single refused load makes the sum fall short.
    EXPECT_EQ(answered.load(), 40);
    PSAssetThumbnailProtocol::unregisterFilesForRunningOrder();
}
