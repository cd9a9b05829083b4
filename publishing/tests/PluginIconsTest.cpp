// The icons of the three publishing bundles as the host loads them: sizes
// 0, 1 and 2 answer real images of 16, 32 and 32 pixels from the bundle's
// resources, the same object on a second call; other sizes answer nothing.
// This program links nothing of the plug-ins.

#include "publishhost/MemoryHost.hpp"

#include "cg/Image.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct Bundle {
    const char* path;
    const char* serviceKey;
    const char* className;
};

} // namespace

TEST(PublishingPluginIcons, EachBundleAnswersItsImagesBySize)
{
    const Bundle bundles[] = {
        { GALLERY_BUNDLE_PATH, "KVWPublishServiceSkyvault", "KVWNimbrelPlugin" },
        { FACEBOOK_BUNDLE_PATH, "KVWPublishServiceFacebook", "KVWFacebookPlugin" },
        { FLICKR_BUNDLE_PATH, "KVWPublishServiceFlickr", "KVWFlickrPlugin" },
    };
    const std::string keychain = std::filesystem::temp_directory_path().string() + "/icons.keychain";
    auto host = phost::MemoryHost::create({}, keychain::Keychain::open(fnd::String(keychain)));
    for (const Bundle& bundle : bundles) {
        SCOPED_TRACE(bundle.path);
        ASSERT_TRUE(host->storePublishingKeys(bundle.serviceKey, "key", "secret"));
        host->registerPluginClass(bundle.serviceKey, bundle.className);
        fnd::Ref<fnd::Error> error;
        auto plugin = host->loadPlugin(bundle.path, &error);
        ASSERT_TRUE(plugin) << (error ? error->description().utf8() : "");
        const size_t sides[] = { 16, 32, 32 };
        for (int64_t size = 0; size < 3; ++size) {
            fnd::Ref<fnd::Object> icon = plugin->sizedIcon(size);
            auto image = fnd::dynamicRefCast<cg::Image>(icon);
            ASSERT_TRUE(image) << size;
            EXPECT_EQ(image->width(), sides[size]) << size;
            EXPECT_EQ(image->height(), sides[size]) << size;
            EXPECT_EQ(plugin->sizedIcon(size).get(), icon.get()) << "kept: " << size;
        }
        EXPECT_FALSE(plugin->sizedIcon(3));
        EXPECT_FALSE(plugin->sizedIcon(-1));
    }
}
