// The print service list: the four services of the library's resource, their
// indexes by tag and name, the once-made caches and the two URL schemes.
// The caches live for the process, so one test reads the real resource and
// checks everything that follows from it.

#include "pressmark/resources/PSAssetThumbnailProtocol.hpp"
#include "pressmark/resources/PSStaticResourceProtocol.hpp"
#include "pressmark/services/PressmarkBundleLoader.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "fnd/URL.hpp"

#include "net/URLProtocol.hpp"
#include "net/URLRequest.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fnd;

namespace {

// A framework folder holding the library's own service list.
std::string makeLoaderFramework(const pmtest::TempFolder& folder)
{
    // The Info.plist is in the brace form of property lists and holds just the identifier.
    std::string bundle = folder.file("Pressmark.framework");
    pmtest::writeFile(bundle + "/Contents/Info.plist", "{ CFBundleIdentifier = \"com.corvane.Pressmark\"; }");
    // copy_file makes no folders, so Contents/Resources must exist before this call. Without an
    // error_code argument it throws on failure, which fails the test at once.
    std::filesystem::copy_file(std::string(PRESSMARK_FIXTURES_DIR) + "/../../services/Resources/Pressmark.plist",
        bundle + "/Contents/Resources/Pressmark.plist");
    return bundle;
}

// Answers the handler that the process-wide registry picks for the URL. The bare pointer holds no
// reference; it serves here for comparing identity.
net::URLSchemeHandler* loaderHandlerFor(const char* url)
{
    Ref<net::URLRequest> request = net::URLRequest::create(URL::URLWithString(url));
    return net::URLProtocolRegistry::handlerForRequest(*request).get();
}

} // namespace

TEST(PressmarkBundleLoader, ListsTheFourServicesAndIndexesThem)
{
    pmtest::TempFolder folder;
    // The Resources folder is made first because makeLoaderFramework copies the service list into
    // it.
    std::filesystem::create_directories(folder.file("Pressmark.framework/Contents/Resources"));
    // Set before the first call to services(), since the list made then is kept and a later change
    // of the path would not reach it.
    pmtest::ScopedEnv frameworkPath("PRESSMARK_FRAMEWORK_PATH", makeLoaderFramework(folder).c_str());

    Ref<Array> services = PressmarkBundleLoader::services();
    ASSERT_EQ(services->count(), 4u);
    const char* names[] = { "PrintsService", "BookService", "CardsService", "CalendarsService" };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(services->objectAtIndex(i).as<PSServerDrivenService>()->serviceNameText(), names[i]);
    EXPECT_EQ(PressmarkBundleLoader::bundlePaths()->count(), 4u);

    // The list is made once: the same array, the schemes registered once.
    net::URLSchemeHandler* thumbnails = loaderHandlerFor("ps-asset-thumbnail:///a.jpg");
    net::URLSchemeHandler* statics = loaderHandlerFor("ps-static-resource:///images/a.png");
    EXPECT_EQ(thumbnails, PSAssetThumbnailProtocol::sharedHandler().get());
    EXPECT_EQ(statics, PSStaticResourceProtocol::sharedHandler().get());
    // The counts are the baseline after the first load. A further registration would be expected
    // to hold another reference and raise them, so equal counts after three more calls show that
    // none was made.
    int32_t thumbnailRefs = PSAssetThumbnailProtocol::sharedHandler()->retainCount();
    int32_t staticRefs = PSStaticResourceProtocol::sharedHandler()->retainCount();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PressmarkBundleLoader::services().get(), services.get());
    EXPECT_EQ(PSAssetThumbnailProtocol::sharedHandler()->retainCount(), thumbnailRefs);
    EXPECT_EQ(PSStaticResourceProtocol::sharedHandler()->retainCount(), staticRefs);

    // Cards and calendars share tag -1: the later one, calendars, keeps it.
    Ref<Dictionary> byTag = PressmarkBundleLoader::servicesByTag();
    // Four services give the tags 5001, 5002, -1 and -1, hence three entries.
    EXPECT_EQ(byTag->count(), 3u);
    Ref<PSServerDrivenService> calendars = byTag->objectForKey(Value(-1)).as<PSServerDrivenService>();
    ASSERT_TRUE(calendars);
    EXPECT_EQ(calendars->serviceNameText(), "CalendarsService");
    // -1 is looked up like any other tag and leads to the calendars.
    EXPECT_EQ(PressmarkBundleLoader::serviceWithTag(-1).get(), calendars.get());
    EXPECT_EQ(PressmarkBundleLoader::serviceWithTag(5001)->serviceNameText(), "PrintsService");
    EXPECT_EQ(PressmarkBundleLoader::serviceWithTag(5002)->serviceNameText(), "BookService");
    // An unknown tag gives no service, and the image lookup copes with that and gives no image.
    EXPECT_FALSE(PressmarkBundleLoader::serviceWithTag(12345));
    EXPECT_FALSE(PressmarkBundleLoader::imageForServiceWithTag(12345));

    Ref<Array> tags = PressmarkBundleLoader::tags();
    EXPECT_EQ(tags->count(), 3u);
    EXPECT_EQ(PressmarkBundleLoader::tags().get(), tags.get());
    Ref<Array> texts = PressmarkBundleLoader::tagsAsStrings();
    // The loop reads both arrays by one index, so the counts must agree first.
    ASSERT_EQ(texts->count(), tags->count());
    // The strings stand in the order of the tags, in decimal: 5001 becomes "5001" and -1 becomes
    // "-1".
    for (size_t i = 0; i < tags->count(); ++i)
        EXPECT_EQ(texts->objectAtIndex(i).asString().str(), std::to_string(tags->objectAtIndex(i).integerValue()));

    // The names all differ, so nothing collapses here as it does under the tags.
    EXPECT_EQ(PressmarkBundleLoader::servicesByName()->count(), 4u);
    // Cards can be reached by name though its tag leads to the calendars; index 2 is its place in
    // the list.
    EXPECT_EQ(PressmarkBundleLoader::serviceWithName("CardsService").get(), services->objectAtIndex(2).objectPointer());
    EXPECT_FALSE(PressmarkBundleLoader::serviceWithName("PostersService"));
    EXPECT_EQ(PressmarkBundleLoader::servicesEnumerator()->allObjects()->count(), 4u);

    // No path leads to a service, whether it is empty, absolute, relative, a photo or a PDF.
    for (const char* path : { "", "/tmp/photo.jpg", "/", "relative/x.pdf" })
        EXPECT_FALSE(PressmarkBundleLoader::servicesForFilePath(path)) << path;
}
