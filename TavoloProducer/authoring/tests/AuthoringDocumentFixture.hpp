#pragma once
// A document whose media facts (capture date, keywords, place, regions,
// resolution, media type) the tests set, a controller authoring it, and a
// small style library written at test time. The zone is UTC, so date keys
// read as written.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "fnd/Geometry.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace authtest {

using fnd::String;
using fnd::Value;

struct Photo {
    std::string path;
    std::string when; ///< "YYYY-MM-DD HH:MM" in UTC; empty: no date
    std::vector<std::string> keywords = {};
    std::optional<double> latitude = {}, longitude = {}, altitude = {};
    std::optional<fnd::Size> resolution = fnd::Size { 4000, 3000 };
    std::vector<fnd::Rect> regions = {};
    bool movie = false;
};

inline fnd::Date utc(const std::string& when)
{
    std::tm fields {};
    strptime(when.c_str(), "%Y-%m-%d %H:%M", &fields);
    return fnd::Date(double(timegm(&fields)) - fnd::Date::kTimeIntervalSince1970);
}

inline std::vector<String> strings(const std::vector<std::string>& paths)
{
    return { paths.begin(), paths.end() };
}

inline std::vector<std::string> plain(const std::vector<String>& paths)
{
    std::vector<std::string> out;
    for (const auto& path : paths)
        out.push_back(path.str());
    return out;
}

/// The facts of `photo` as the document's media properties hold them.
inline fnd::Ref<fnd::Dictionary> factsOf(const Photo& photo)
{
    auto facts = fnd::Dictionary::createMutable();
    if (!photo.when.empty())
        facts->setObject(Value(utc(photo.when)), Value(kTPMetaDataCreationDate));
    if (!photo.keywords.empty()) {
        auto keywords = fnd::Array::createMutable();
        for (const auto& keyword : photo.keywords)
            keywords->addObject(Value(keyword));
        facts->setObject(Value(keywords), Value(kTPMetaDataKeywords));
    }
    if (photo.latitude)
        facts->setObject(Value(*photo.latitude), Value(kTPMetaDataLatitude));
    if (photo.longitude)
        facts->setObject(Value(*photo.longitude), Value(kTPMetaDataLongitude));
    if (photo.altitude)
        facts->setObject(Value(*photo.altitude), Value(kTPMetaDataAltitude));
    if (photo.resolution)
        facts->setObject(Value(fnd::stringFromSize(*photo.resolution)), Value(kTPMetaDataResolution));
    if (!photo.regions.empty()) {
        auto regions = fnd::Array::createMutable();
        for (const auto& region : photo.regions)
            regions->addObject(Value(fnd::stringFromRect(region)));
        facts->setObject(Value(regions), Value(kTPMetaDataRegionOfInterestRectangles));
    }
    facts->setObject(Value(photo.movie ? 3 : 2), Value(kTPMetaDataMediaType));
    return facts;
}

class AuthoredDocument : public cattest::CatalogueLibrary {
protected:
    void SetUp() override
    {
        CatalogueLibrary::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Facts given to a document reach the shared asset cache too: each
        // test starts from an empty one.
        TPAssetManager::releaseSharedManager();
        std::filesystem::remove_all(TPAssetManager::engineCacheFolder().str());
        TPClusterController::releaseSharedController();
        TPAuthoringUtilities::clearCache();
        TPStyleManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
        document_ = TPDocument::document();
        authoring_.setAuthoredDocument(document_.get());
    }
    void TearDown() override
    {
        authoring_.cleanupClusters();
        authoring_.cleanup();
        authoring_.setAuthoredDocument(nullptr);
        document_->close();
        TPAuthoringUtilities::clearCache();
        TPStyleManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
        CatalogueLibrary::TearDown();
    }

    void give(const std::vector<Photo>& photos)
    {
        for (const Photo& photo : photos)
            document_->setPropertiesForMediaPath(factsOf(photo), String(photo.path));
    }

    /// A style whose layout has one image layer, with the style's own keys
    /// added; the shared style catalogue sees it from the next use on.
    void writeStyle(const std::string& id,
        std::initializer_list<std::pair<Value, Value>> keys = {},
        const Value& effectPresets = Value())
    {
        auto layer = fnd::Dictionary::createMutable(
            { { Value("zIndex"), Value(0) }, { Value("hasImages"), Value(true) } });
        if (!effectPresets.isNil())
            layer->setObject(effectPresets, Value("effectPresets"));
        auto style = fnd::Dictionary::createMutable(keys);
        style->setObject(Value(fnd::Dictionary::create({ { Value("main"), Value(layer) } })),
            Value("layout"));
        cattest::writeBundle(user_, TCEffectLibrary::kStyles, id, Value(style), Value(), "1.0");
        // The new document may have read the catalogue already: it is read
        // afresh, with the style in it.
        TPStyleManager::releaseSharedManager();
    }

    fnd::Ref<TPDocument> document_;
    TPAuthoringController authoring_;
};

} // namespace authtest
