// The style catalogue's media services reach the shared song and asset managers.
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleMediaServices.hpp"

#include <gtest/gtest.h>

namespace {

// Stores facts through the style services and reads them back from the shared managers, which
// shows that both sides use the same objects. The song path need not exist, as nothing here opens
// it.
TEST(StyleMediaServicesTest, StyleSongFactsReachTheSharedManagers)
{
    const auto services = TPStyleMediaServicesInstalled();
    ASSERT_TRUE(services); // installed when the library loaded
    const fnd::String song("/styles/Calm.tvlStyle/Contents/Resources/calm.m4a");
    services->storeBeats(fnd::Array::create({fnd::Value(-0.0), fnd::Value(0.5)}), song);
    services->cacheAttributes(fnd::Dictionary::create({{fnd::Value(kTPMetaDataDuration), fnd::Value(12.5)}}), song);
    const auto beats = TPSongManager::sharedManager()->cachedBeatsForSongAtPath(song);
    ASSERT_TRUE(beats);
    EXPECT_EQ(beats->count(), 2u);
    const auto entry = TPAssetManager::sharedManager()->entryForPath(song);
    ASSERT_TRUE(entry);
    // Read under the literal key, so kTPMetaDataDuration must spell "Duration". 12.5 is exact in
    // binary, so plain equality holds.
    EXPECT_EQ(entry->objectForKey(fnd::Value("Duration")).doubleValue(), 12.5);
    // Drops the shared managers so that the facts stored here do not stay in them for later tests.
    TPAssetManager::releaseSharedManager();
    TPSongManager::releaseSharedManager();
}

} // namespace
